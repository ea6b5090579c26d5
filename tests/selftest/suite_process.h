#pragma once
// The real program started for one self-test suite: headless, with a home,
// configuration, data, cache and temporary folder of its own inside `scratch`,
// its isolated index there too, and its report written to `report`.

#include "base/child_process.h"

#include <string>

namespace orvane::test {

inline ChildProcessRequest suiteProcess(const std::string& scratch, const std::string& report) {
    ChildProcessRequest run;
    run.executable = ORVANE_BINARY;
    run.extraEnvironment = {{"ORVANE_QA_INDEX_DIR", scratch + "/index"},
                            {"ORVANE_QA_REPORT", report},
                            {"QT_QPA_PLATFORM", "offscreen"},
                            {"HOME", scratch},
                            {"TMPDIR", scratch},
                            {"XDG_CONFIG_HOME", scratch + "/config"},
                            {"XDG_DATA_HOME", scratch + "/data"},
                            {"XDG_CACHE_HOME", scratch + "/cache"}};
    return run;
}

}  // namespace orvane::test

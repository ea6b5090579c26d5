#include "base/child_process.h"
#include "base/temporary_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orvane {
namespace {

TEST(LaunchFailure, AnIndexThatCannotBeOpenedEndsTheProcess) {
    PrivateFolder scratch("orvane-launch-");
    // A file where the index folder should be: nothing can be created below it.
    const auto blocker = std::filesystem::path(scratch.path()) / "not-a-folder";
    { std::ofstream(blocker) << "x"; }
    const auto folder = blocker / "index";
    ChildProcessRequest request;
    request.executable = ORVANE_BINARY;
    request.extraEnvironment = {{"ORVANE_QA_INDEX_DIR", folder.string()},
                                {"QT_QPA_PLATFORM", "offscreen"},
                                {"XDG_CONFIG_HOME", scratch.path()},
                                {"XDG_DATA_HOME", scratch.path()}};
    request.timeoutSeconds = 120;  // a hang is a failure, never a pass
    const auto result = runChildProcess(request);
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    EXPECT_NE(result.exitCode, 0);
    const std::string expected = "Orvane could not open its index database at " + (folder / "index.db").string() + ": ";
    EXPECT_NE(result.standardError.find(expected), std::string::npos) << result.standardError;
}

}  // namespace
}  // namespace orvane

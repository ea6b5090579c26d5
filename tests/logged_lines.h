#pragma once
// The lines this test process has logged, oldest first, optionally only those
// starting with `prefix`. Each test runs in a process of its own, so these are
// the test's lines however long a busy machine made it take, where a window of
// a minute drops a line written early in a test that ran for two.

#include "base/log.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

inline std::vector<std::string> loggedLines(std::string_view prefix = {}) {
    return recentLogLines(std::chrono::hours(24 * 365), prefix);
}

}  // namespace orvane

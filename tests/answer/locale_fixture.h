#pragma once
// Sizes and dates in the listings follow the user's locale and time zone; the
// expected texts here are written for English in UTC. Set before the first
// formatter is made.

#include <cstdlib>

namespace orvane::testing {

inline const bool kEnglishInUTC = [] {
    setenv("LC_ALL", "en_US.UTF-8", 1);
    setenv("TZ", "UTC", 1);
    return true;
}();

}  // namespace orvane::testing

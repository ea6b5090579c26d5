#pragma once
// Relative dates in the user's language with spelled-out units ("3 hours ago",
// "in 2 days"), from one formatter made on first use and shared by the process.

#include <string>

namespace orvane {

// `when` relative to `now`, both seconds since 1970. Counts the largest whole
// unit (years down to seconds) that fits the distance; an unusable value or an
// unavailable formatter gives "".
std::string relativeDateText(double when, double now);

}  // namespace orvane

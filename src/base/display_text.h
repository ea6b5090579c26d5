#pragma once
// Sizes and dates as the user reads them in a listing, in the user's locale:
// one shared formatter each, made on first use, safe from any thread.

#include <cstdint>
#include <string>

namespace orvane {

// A file size in decimal units ("0 bytes", "1 byte", "512 bytes", "12 KB",
// "1.2 MB", "3.45 GB"): whole kilobytes, one decimal for megabytes, two for
// larger units, trailing zeros left out.
std::string byteCountText(std::int64_t bytes);

// A medium-style date without the time ("Mar 5, 2024" in English), in the
// local time zone; `when` is seconds since 1970. An unusable value gives "".
std::string mediumDateText(double when);
// The same date followed by its short time ("Mar 5, 2024, 10:15 AM" in English).
std::string mediumDateTimeText(double when);

}  // namespace orvane

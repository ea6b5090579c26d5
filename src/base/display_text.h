#pragma once
// Sizes and dates as the user reads them in a listing, in the user's locale:
// one shared formatter each, made on first use, safe from any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

// A file size in decimal units ("0 bytes", "1 byte", "512 bytes", "12 KB",
// "1.2 MB", "3.45 GB"): whole kilobytes, one decimal for megabytes, two for
// larger units, trailing zeros left out.
std::string byteCountText(std::int64_t bytes);

// What a date nobody knows reads as: a file held by another computer, a row
// from before the date was kept.
inline constexpr std::string_view kUnknownDateText = "\u2014";
// Whether `when` (seconds since 1970) is a date a file can have: 0 and
// earlier stand for a date nobody knows, never for the first of January 1970.
bool isKnownDate(double when);

// A medium-style date without the time ("Mar 5, 2024" in English), in the
// local time zone; `when` is seconds since 1970. An unknown date gives
// kUnknownDateText; an unusable one (not finite) gives "".
std::string mediumDateText(double when);
// The same date followed by its short time ("Mar 5, 2024, 10:15 AM" in English).
std::string mediumDateTimeText(double when);

}  // namespace orvane

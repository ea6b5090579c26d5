#pragma once
// The one conversion between the file system's modification times and the
// seconds-since-1970 doubles the index stores. Whoever writes a file's time into
// the index and whoever later compares it with the disk uses these, so the two
// never disagree in the last bits of the fraction.

#include <filesystem>
#include <optional>

#include <time.h>

namespace orvane {

// Whole seconds plus nanoseconds as the fraction.
double secondsSince1970(const timespec& time);

// The content modification time of the file at `path` (symbolic links
// followed); absent when the file cannot be reached.
std::optional<double> fileModificationTime(const std::filesystem::path& path);

}  // namespace orvane

/*
 * Turns a file's modification time, as stat reports it, into fractional seconds; a failed stat of
 * whatever cause gives no value.
 */
#include "platform/file_times.h"

#include <sys/stat.h>

namespace orvane {

double secondsSince1970(const timespec& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

std::optional<double> fileModificationTime(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return secondsSince1970(st.st_mtim);
}

}  // namespace orvane

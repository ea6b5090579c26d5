#pragma once
// Reading one kernel attribute file (sysfs): a short text, trailing newline and
// spaces removed. Only the platform layer's own files include this.

#include <filesystem>
#include <string>

namespace orvane {

// "" when the file cannot be read; at most kMaxSysfsAttributeBytes are read,
// since an attribute is a line or two and anything longer is not one.
inline constexpr std::size_t kMaxSysfsAttributeBytes = 256;
std::string readSysfsAttribute(const std::filesystem::path& path);

}  // namespace orvane

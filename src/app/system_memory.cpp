/*
 * Reads this machine's memory through sysinfo, undoes the small shortfall in the kernel's figure,
 * and decides from a memory size whether answering starts enabled.
 */
#include "app/system_memory.h"

#include <sys/sysinfo.h>

namespace orvane {

namespace {
// How far below its installed size the kernel's figure may fall.
constexpr double kReservedShare = 0.06;
}  // namespace

std::uint64_t roundedToInstalledSize(std::uint64_t reportedBytes) {
    const std::uint64_t whole = (reportedBytes + kGiB - 1) / kGiB * kGiB;
    if (whole == reportedBytes) return reportedBytes;
    // The margin grows with the rounded-up size: at 12 GiB it is 0.72 GiB, so 11.6 becomes 12
    // while 11.2 stays.
    if (static_cast<double>(whole - reportedBytes) <= kReservedShare * static_cast<double>(whole)) return whole;
    return reportedBytes;
}

std::uint64_t physicalMemory() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return 0;
    return roundedToInstalledSize(static_cast<std::uint64_t>(info.totalram) * info.mem_unit);
}

bool answeringEnabledByDefault(std::uint64_t memoryBytes, std::optional<std::string_view> forceLowMemory) {
    if (forceLowMemory && *forceLowMemory == "1") return false;
    return memoryBytes >= kAnsweringMemoryBytes;
}

}  // namespace orvane

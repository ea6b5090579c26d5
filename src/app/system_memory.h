#pragma once
// How much memory this machine has, for the rules that depend on it (answering
// on by default from 12 GiB, which local model fits).

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace orvane {

inline constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// The one source of the memory figure; tests install their own.
using MemoryFigure = std::function<std::uint64_t()>;

// The kernel reports installed memory less what firmware and the kernel keep
// for themselves, a little below the size of the modules (a 12 GiB machine
// shows about 11.6 GiB). A figure within 6 % below a whole number of GiB counts
// as that many GiB; anything else is taken as it is.
std::uint64_t roundedToInstalledSize(std::uint64_t reportedBytes);

// This machine's memory, rounded as above; 0 when it cannot be read.
std::uint64_t physicalMemory();

// Answering is on by default from this much memory.
inline constexpr std::uint64_t kAnsweringMemoryBytes = 12 * kGiB;
// The default of "orvane.ai.enabled": off when ORVANE_FORCE_LOWMEM is exactly
// "1", else on with at least 12 GiB.
bool answeringEnabledByDefault(std::uint64_t memoryBytes, std::optional<std::string_view> forceLowMemory);

}  // namespace orvane

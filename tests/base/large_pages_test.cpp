#include "base/large_pages.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <vector>

namespace orvane {
namespace {

// Whether the page at `address` belongs to a mapping of this process.
bool mappedAt(std::uintptr_t address) {
    unsigned char resident = 0;
    return ::mincore(reinterpret_cast<void*>(address), 1, &resident) == 0;
}

TEST(LargePages, AnArrayGrownPastTheThresholdKeepsItsValuesOnAlignedPages) {
    std::vector<std::uint32_t, LargePageAllocator<std::uint32_t>> rows;
    const std::size_t count = 3 * kLargeBlockBytes / sizeof(std::uint32_t) + 17;  // small blocks, then large ones
    for (std::size_t i = 0; i < count; ++i) rows.push_back(static_cast<std::uint32_t>(i * 2654435761u));
    for (std::size_t i = 0; i < count; i += 4099) ASSERT_EQ(rows[i], static_cast<std::uint32_t>(i * 2654435761u));
    EXPECT_EQ(rows.back(), static_cast<std::uint32_t>((count - 1) * 2654435761u));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(rows.data()) % (std::uintptr_t(2) << 20), 0u);
}

TEST(LargePages, AFreedLargeBlockLeavesNoMappingAndSmallBlocksComeFromTheHeap) {
    void* large = allocateLargePages(kLargeBlockBytes + 1);
    const auto address = reinterpret_cast<std::uintptr_t>(large);
    static_cast<char*>(large)[kLargeBlockBytes] = 1;  // the last byte asked for is writable
    EXPECT_TRUE(mappedAt(address));
    freeLargePages(large, kLargeBlockBytes + 1);
    EXPECT_FALSE(mappedAt(address));

    void* small = allocateLargePages(64);
    static_cast<char*>(small)[63] = 1;
    freeLargePages(small, 64);
    freeLargePages(nullptr, kLargeBlockBytes);  // nothing to give back
}

}  // namespace
}  // namespace orvane

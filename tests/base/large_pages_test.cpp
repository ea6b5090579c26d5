#include "base/large_pages.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <vector>

namespace orvane {
namespace {

// Whether the page at `address` belongs to a mapping of this process.
bool mappedAt(const void* address) {
    unsigned char resident = 0;
    const auto page = reinterpret_cast<std::uintptr_t>(address) & ~std::uintptr_t(4095);
    return ::mincore(reinterpret_cast<void*>(page), 1, &resident) == 0;
}

std::uint32_t valueAt(std::size_t i) { return static_cast<std::uint32_t>(i * 2654435761u); }

TEST(LargeArray, GrowingFromTheHeapToItsOwnMappingKeepsEveryValue) {
    LargeArray<std::uint32_t> rows;
    std::vector<std::uint32_t> expected;
    // Small blocks, then large ones grown several times over; appended in runs
    // of a row's length, with a zeroed stretch between.
    const std::size_t total = 5 * kLargeBlockBytes / sizeof(std::uint32_t);
    std::vector<std::uint32_t> run(384);
    while (expected.size() < total) {
        for (std::size_t j = 0; j < run.size(); ++j) run[j] = valueAt(expected.size() + j);
        rows.append(run.data(), run.size());
        expected.insert(expected.end(), run.begin(), run.end());
        if (expected.size() % 7 == 0) {
            rows.resize(rows.size() + 5);
            expected.insert(expected.end(), 5, 0u);
        }
    }
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(rows.data()[i], expected[i]) << i;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(rows.data()) % (std::uintptr_t(2) << 20), 0u);

    // Moved, emptied and given back.
    LargeArray<std::uint32_t> moved = std::move(rows);
    EXPECT_EQ(rows.size(), 0u);
    EXPECT_EQ(moved.data()[expected.size() - 1], expected.back());
    const void* block = moved.data();
    moved.clear();
    moved.shrinkToFit();
    EXPECT_EQ(moved.data(), nullptr);
    EXPECT_FALSE(mappedAt(block));
}

TEST(LargeArray, ALargeBlockGrownWhereNothingIsFreeAfterItIsMovedNotLost) {
    // A mapping right after the block forces the move to another place.
    LargeArray<std::uint8_t> bytes;
    bytes.resize(kLargeBlockBytes);
    bytes.data()[0] = 7;
    bytes.data()[kLargeBlockBytes - 1] = 9;
    auto* after = bytes.data() + kLargeBlockBytes;
    void* blocker = ::mmap(after, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    bytes.resize(3 * kLargeBlockBytes);
    EXPECT_EQ(bytes.data()[0], 7);
    EXPECT_EQ(bytes.data()[kLargeBlockBytes - 1], 9);
    EXPECT_EQ(bytes.data()[3 * kLargeBlockBytes - 1], 0);
    if (blocker != MAP_FAILED) {
        EXPECT_NE(bytes.data() + kLargeBlockBytes, after);
        ::munmap(blocker, 4096);
    }
}

}  // namespace
}  // namespace orvane

#include "base/heap_pages.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace orvane {
namespace {

// A file's text of 16 MiB comes from a heap, not from a mapping of its own,
// and once freed stays with the heap for the next one instead of being mapped
// and cleared afresh.
TEST(HeapPages, BlocksUpTo32MiBComeFromTheHeapsAndStayWhenFreed) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's allocator stands in for the C library's heaps, which this measures";
#endif
    HeapPages::tuneProcess();
    constexpr std::size_t kBytes = std::size_t{16} << 20;
    const auto mappedBlocks = mallinfo2().hblks;
    void* block = std::malloc(kBytes);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kBytes);
    EXPECT_EQ(mallinfo2().hblks, mappedBlocks);
    std::free(block);
    EXPECT_GE(mallinfo2().arena, kBytes);
}

}  // namespace
}  // namespace orvane

#include "base/heap_pages.h"

#include <malloc.h>

namespace orvane::HeapPages {

namespace {

// The step a heap grows by.
constexpr int kHeapStepBytes = 4 << 20;
// The size above which a block is mapped alone (the allocator's upper bound).
constexpr int kLargestHeapBlockBytes = 32 << 20;
// Freed memory a heap keeps at its top instead of handing it back to the system.
constexpr int kKeptHeapBytes = 32 << 20;

}  // namespace

void tuneProcess() {
    ::mallopt(M_TOP_PAD, kHeapStepBytes);
    ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlockBytes);
    ::mallopt(M_TRIM_THRESHOLD, kKeptHeapBytes);
}

}  // namespace orvane::HeapPages

#include "base/large_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace orvane {

namespace {

constexpr std::size_t kLargePage = std::size_t(2) << 20;

std::size_t mappedBytes(std::size_t bytes) { return (bytes + kLargePage - 1) & ~(kLargePage - 1); }

}  // namespace

void* allocateLargePages(std::size_t bytes) {
    if (bytes < kLargeBlockBytes) {
        if (void* block = std::malloc(bytes ? bytes : 1)) return block;
        throw std::bad_alloc();
    }
    const std::size_t size = mappedBytes(bytes);
    // Reserve a page more than needed, keep the aligned part, and give back
    // what lies before and after it.
    void* reserved = ::mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) throw std::bad_alloc();
    const auto base = reinterpret_cast<std::uintptr_t>(reserved);
    const std::uintptr_t aligned = (base + kLargePage - 1) & ~(kLargePage - 1);
    if (aligned > base) ::munmap(reserved, aligned - base);
    const std::uintptr_t end = base + size + kLargePage;
    if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void freeLargePages(void* block, std::size_t bytes) noexcept {
    if (!block) return;
    if (bytes < kLargeBlockBytes) {
        std::free(block);
        return;
    }
    ::munmap(block, mappedBytes(bytes));
}

}  // namespace orvane

#include "base/large_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace orvane {

namespace {

std::size_t mappedBytes(std::size_t bytes) { return (bytes + kLargePageBytes - 1) & ~(kLargePageBytes - 1); }

// An aligned range of `size` bytes (a multiple of kLargePageBytes), readable and writable.
void* mapAligned(std::size_t size) {
    void* block = reserveAlignedRange(size);
    if (!block) return nullptr;
    if (::mmap(block, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
        ::munmap(block, size);
        return nullptr;
    }
    return block;
}

}  // namespace

void* reserveAlignedRange(std::size_t bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = (bytes + page - 1) & ~(page - 1);
    // A large page more is reserved, the aligned part kept, and what lies
    // before and after it given back.
    void* reserved = ::mmap(nullptr, size + kLargePageBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(reserved);
    const std::uintptr_t aligned = (base + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    if (aligned > base) ::munmap(reserved, aligned - base);
    const std::uintptr_t end = base + size + kLargePageBytes;
    if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    return reinterpret_cast<void*>(aligned);
}

void* allocateLargeBlock(std::size_t bytes) {
    if (bytes < kLargeBlockBytes) {
        if (void* block = std::malloc(bytes ? bytes : 1)) return block;
        throw std::bad_alloc();
    }
    const std::size_t size = mappedBytes(bytes);
    void* block = mapAligned(size);
    if (!block) throw std::bad_alloc();
    return block;
}

void freeLargeBlock(void* block, std::size_t bytes) noexcept {
    if (!block) return;
    if (bytes < kLargeBlockBytes) {
        std::free(block);
        return;
    }
    ::munmap(block, mappedBytes(bytes));
}

void* growLargeBlock(void* block, std::size_t bytes, std::size_t usedBytes, std::size_t newBytes) {
    if (!block || bytes < kLargeBlockBytes) {
        if (newBytes < kLargeBlockBytes) {
            if (void* grown = std::realloc(block, newBytes ? newBytes : 1)) return grown;
            throw std::bad_alloc();
        }
        void* grown = allocateLargeBlock(newBytes);
        if (usedBytes) std::memcpy(grown, block, usedBytes);
        std::free(block);
        return grown;
    }
    const std::size_t from = mappedBytes(bytes), to = mappedBytes(newBytes);
    if (to <= from) return block;
    // In place when the addresses after the block are free ...
    if (::mremap(block, from, to, 0) != MAP_FAILED) return block;
    // ... or its pages moved, not copied, into an aligned range of the new
    // size, which keeps the block aligned (the range's placeholder is replaced).
    if (void* target = reserveAlignedRange(to)) {
        void* moved = ::mremap(block, from, to, MREMAP_MAYMOVE | MREMAP_FIXED, target);
        if (moved != MAP_FAILED) return moved;
        ::munmap(target, to);
    }
    // A copy, as a last resort.
    void* grown = allocateLargeBlock(newBytes);
    std::memcpy(grown, block, usedBytes);
    freeLargeBlock(block, bytes);
    return grown;
}

}  // namespace orvane

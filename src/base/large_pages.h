#pragma once
// LargePageAllocator: an allocator for big arrays that grow (the vector index's
// rows). A block of kLargeBlockBytes or more is its own mapping, aligned to and
// advised for the processor's 2 MiB pages: the block's memory then comes in
// 512 times fewer page faults, so growing a large array by copying it costs
// the copy and not tens of thousands of faults (on a virtual machine each one
// is dear), and a scan over it misses the translation cache far less often.
// Smaller blocks come from the ordinary heap.

#include <cstddef>
#include <new>

namespace orvane {

inline constexpr std::size_t kLargeBlockBytes = std::size_t(4) << 20;

// A block of `bytes` as described above; throws std::bad_alloc when there is no memory.
void* allocateLargePages(std::size_t bytes);
// Gives back a block from allocateLargePages of the same size.
void freeLargePages(void* block, std::size_t bytes) noexcept;

template <typename T>
struct LargePageAllocator {
    using value_type = T;
    LargePageAllocator() = default;
    template <typename U>
    LargePageAllocator(const LargePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocateLargePages(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { freeLargePages(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const LargePageAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace orvane

#pragma once
// Memory for big arrays that grow (the vector index's rows). A block of
// kLargeBlockBytes or more is its own mapping, aligned to the processor's
// 2 MiB pages, so that a system that backs memory in such pages backs it
// whole. They are not asked for: a fresh 2 MiB page is cleared whole at its
// first touch, and where the system hands its free large pages back to a host
// (a virtual machine reporting its free memory) that costs the kernel about
// six times the small pages it replaces, while a query's scan over small
// pages runs within a few per cent of one over large ones. Smaller blocks come
// from the ordinary heap.
//
// LargeArray grows such a block where it lies: the pages already filled are
// moved to the larger mapping by the kernel, never copied, so growing costs
// only the new pages and never holds its owner up for a copy of the whole.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace orvane {

inline constexpr std::size_t kLargeBlockBytes = std::size_t(4) << 20;
// The processor's large page.
inline constexpr std::size_t kLargePageBytes = std::size_t(2) << 20;

// An address range of `bytes` (rounded up to whole pages) starting at a 2 MiB
// boundary, reserved but unusable until something is mapped over it with
// MAP_FIXED (a file, so that its large folios map whole); munmap gives it back.
// Null when there is no address space.
void* reserveAlignedRange(std::size_t bytes);

// A block of `bytes` as described above; throws std::bad_alloc when there is no memory.
void* allocateLargeBlock(std::size_t bytes);
// Gives back a block from allocateLargeBlock (or growLargeBlock) of the same size.
void freeLargeBlock(void* block, std::size_t bytes) noexcept;
// The block of `bytes` (may be null when 0) made `newBytes` long, its first
// `usedBytes` kept; the old block is gone. Throws std::bad_alloc, leaving the
// old block as it was, when there is no memory.
void* growLargeBlock(void* block, std::size_t bytes, std::size_t usedBytes, std::size_t newBytes);

// A growing array of trivially copyable values in such a block.
template <typename T>
class LargeArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    LargeArray() = default;
    ~LargeArray() { freeLargeBlock(data_, capacity_ * sizeof(T)); }
    LargeArray(LargeArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    LargeArray& operator=(LargeArray&& other) noexcept {
        if (this != &other) {
            freeLargeBlock(data_, capacity_ * sizeof(T));
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    LargeArray(const LargeArray&) = delete;
    LargeArray& operator=(const LargeArray&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void reserve(std::size_t n) {
        if (n <= capacity_) return;
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        data_ = static_cast<T*>(growLargeBlock(data_, capacity_ * sizeof(T), size_ * sizeof(T), n * sizeof(T)));
        capacity_ = n;
    }
    // Appends n values.
    void append(const T* values, std::size_t n) {
        makeRoom(n);
        if (n) std::memcpy(data_ + size_, values, n * sizeof(T));
        size_ += n;
    }
    // Grows or shrinks to n values; new ones are zero.
    void resize(std::size_t n) {
        if (n > size_) {
            makeRoom(n - size_);
            std::memset(static_cast<void*>(data_ + size_), 0, (n - size_) * sizeof(T));
        }
        size_ = n;
    }
    void clear() { size_ = 0; }
    // Gives the memory back when empty.
    void shrinkToFit() {
        if (size_ != 0) return;
        freeLargeBlock(data_, capacity_ * sizeof(T));
        data_ = nullptr;
        capacity_ = 0;
    }

private:
    void makeRoom(std::size_t more) {
        if (size_ + more <= capacity_) return;
        reserve(std::max(size_ + more, 2 * capacity_));
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace orvane

#pragma once
// Reads as the kernel gives them under memory pressure, for
// `setDescriptorReaderForTests`: every third read is cut short (a copy that
// stopped at a page it could not bring in) and the next fails with
// `stagedReadError` without taking anything.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>

#include <unistd.h>

namespace orvane::testing {

inline std::atomic<int> stagedReadCalls{0};
inline std::atomic<int> stagedReadError{EFAULT};

inline ssize_t readCutShortThenFailing(int fd, void* buffer, std::size_t size) {
    switch (stagedReadCalls++ % 3) {
        case 0: return ::read(fd, buffer, std::min<std::size_t>(size, 233));
        case 1: errno = stagedReadError.load(); return -1;
        default: return ::read(fd, buffer, size);
    }
}

}  // namespace orvane::testing

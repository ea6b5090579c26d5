#pragma once
// Reading a pipe or a socket whose writer waits on the reader, under memory
// pressure: a read that fails for want of memory leaves the data where it was,
// so it is tried again after a pause, never taken for the end of the stream.

#include <cstddef>

#include <sys/types.h>

namespace orvane {

// One read of `descriptor` into `buffer`, as ::read.
ssize_t readDescriptor(int descriptor, void* buffer, std::size_t size);

// For tests: the call `readDescriptor` makes (::read when null), so that reads
// cut short and failed as under memory pressure can be staged. Set it while
// nothing reads.
using DescriptorReader = ssize_t (*)(int descriptor, void* buffer, std::size_t size);
void setDescriptorReaderForTests(DescriptorReader reader);

// A read that failed for want of memory: the kernel could not bring in a page
// of the buffer (EFAULT, after a read cut short at that page) or itself ran
// short (ENOMEM). The data is still there, and the writer waits on it.
bool isMemoryShortage(int error);

// The pause after a read or a poll that failed for want of memory: 1 ms,
// doubling up to `longestMs` while the shortage lasts; `reset` after a good read.
class MemoryShortagePause {
public:
    explicit MemoryShortagePause(int longestMs) : longestMs_(longestMs) {}
    void pause();
    void reset() { ms_ = 0; }

private:
    int longestMs_;
    int ms_ = 0;
};

}  // namespace orvane

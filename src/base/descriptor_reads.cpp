/*
 * Routes descriptor reads through one atomic, process-wide hook and spaces out retries after
 * memory shortages.
 */
#include "base/descriptor_reads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <unistd.h>

namespace orvane {
namespace {

std::atomic<DescriptorReader> stagedReader{nullptr};

}  // namespace

ssize_t readDescriptor(int descriptor, void* buffer, std::size_t size) {
    const DescriptorReader reader = stagedReader.load();
    return reader ? reader(descriptor, buffer, size) : ::read(descriptor, buffer, size);
}

void setDescriptorReaderForTests(DescriptorReader reader) { stagedReader.store(reader); }

bool isMemoryShortage(int error) { return error == EFAULT || error == ENOMEM; }

void MemoryShortagePause::pause() {
    // Doubling 0 gives 0, so the lower bound starts the series: 1, 2, 4 ms. longestMs_ must be at
    // least 1.
    ms_ = std::clamp(ms_ * 2, 1, longestMs_);
    ::usleep(static_cast<useconds_t>(ms_) * 1000);
}

}  // namespace orvane

#pragma once
// Byte helpers shared by the extraction worker's frames. Not for use outside indexing/.

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include <unistd.h>

namespace orvane::WorkerIO {

// Appends `value` as `bytes` little-endian bytes.
inline void putInteger(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Writes all of `data`, through interruptions; false when the other side is gone.
inline bool writeAll(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace orvane::WorkerIO

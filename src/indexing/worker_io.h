#pragma once
// Byte helpers shared by the extraction and transcription workers' frames and
// sockets. Not for use outside indexing/.

#include "base/descriptor_reads.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace orvane::WorkerIO {

// Appends `value` as `bytes` little-endian bytes.
inline void putInteger(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// The start of /proc/PID/NAME (a status file of one line, such as "stat" or
// "statm"); absent when the process is gone or the file cannot be read.
inline std::optional<std::string> processStatus(int pid, const char* name) {
    if (pid <= 0) return std::nullopt;
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    return std::string(text, static_cast<std::size_t>(n));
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

// Reads what a worker sends into a reply. A read that fails for want of memory
// is tried again after a pause: the reply is still in the socket, and taking
// the failure for the worker's end would count a sound file as a crash.
class SocketReader {
public:
    enum class Read { data, again, ended };
    // One read of `socket` appended to `reply`: `ended` only at the end of the
    // stream or on a broken socket.
    Read appendTo(int socket, std::string& reply) {
        const ssize_t n = readDescriptor(socket, buffer_.data(), buffer_.size());
        if (n > 0) {
            shortage_.reset();
            reply.append(buffer_.data(), static_cast<std::size_t>(n));
            return Read::data;
        }
        if (n < 0 && isMemoryShortage(errno)) {
            shortage_.pause();
            return Read::again;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Read::again;
        return Read::ended;
    }
    // After a poll that failed for want of memory.
    void waitForMemory() { shortage_.pause(); }

private:
    // On the heap and written once, so every page of it is in memory before
    // the first read.
    std::vector<char> buffer_ = std::vector<char>(64 * 1024, 0);
    MemoryShortagePause shortage_{50};
};

}  // namespace orvane::WorkerIO

/*
 * Answers HTTP requests for repositories held in memory, on a loopback port the system picks. One
 * thread accepts connections and gives each its own thread, which reads a single request, replies
 * with a file list, a file or a 404, and closes. The planned faults, the request log and the hold
 * flags are shared under one mutex, which is let go before data is sent so that a slow client
 * cannot block the others. One condition variable carries both hold signals: the transfer
 * reporting that its half is sent, and the test letting it end.
 */
#include "answer/loopback_hub.h"

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

namespace orvane::testing {

namespace {

// send may take only part of the data, so the loop goes on from what was accepted. MSG_NOSIGNAL
// matters when a client has hung up, as a paused download does: without it SIGPIPE would end the
// whole test program.
void sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// Each line in `headers` must bring its own \r\n, because the blank line that ends the header
// block follows directly after the Connection line.
std::string response(const std::string& status, const std::string& headers, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
           "Connection: close\r\n\r\n" + body;
}

// Writes two digits a byte, high half first: 0xa7 becomes "a7".
std::string hexDigest(const char* algorithm, const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD* md = EVP_MD_fetch(nullptr, algorithm, nullptr);
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr);
    EVP_MD_free(md);
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        static constexpr char kDigits[] = "0123456789abcdef";
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 15];
    }
    return text;
}

// A listing entry as the public hub writes it: weight files in large-file
// storage with their SHA-256, the others with their blob id.
std::string listingEntry(const std::string& path, const std::string& content) {
    const std::string size = std::to_string(content.size());
    std::string entry = "{\"rfilename\": \"" + path + "\", \"size\": " + size;
    // A blob id covers a short header as well as the content: for five bytes, "blob 5", a zero
    // byte, then the content. The hashes are taken from the repository's own content, so a damaged
    // or shortened transfer no longer matches its listing.
    if (path.ends_with(".safetensors"))
        entry += ", \"lfs\": {\"sha256\": \"" + hexDigest("SHA256", content) + "\", \"size\": " + size +
                 ", \"pointerSize\": 134}";
    else
        entry += ", \"blobId\": \"" + hexDigest("SHA1", "blob " + size + std::string(1, '\0') + content) + "\"";
    return entry + "}";
}

}  // namespace

LoopbackHub::LoopbackHub(Repositories repositories) : repositories_(std::move(repositories)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which asks the system for a free one; getsockname reads it back below.
    // Listening starts before the thread does, so a client may connect as soon as the constructor
    // returns.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { serve(); });
}

LoopbackHub::~LoopbackHub() {
    // The order matters: held transfers must wake or their threads could never be joined, and the
    // shutdown gets the acceptor out of accept. The acceptor is joined before the loop below
    // because it adds to connections_ without a lock.
    release();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (auto& c : connections_) c.join();
}

std::string LoopbackHub::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackHub::holdOnce(const std::string& path) {
    std::lock_guard lock(mutex_);
    toHold_.insert(path);
}

void LoopbackHub::waitUntilHolding() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return holding_; });
}

void LoopbackHub::release() {
    std::lock_guard lock(mutex_);
    // Nothing sets this back, so a transfer held after a release sends its half and ends at once.
    released_ = true;
    changed_.notify_all();
}

void LoopbackHub::damage(const std::string& path, int times) {
    std::lock_guard lock(mutex_);
    damaged_[path] = times;
}

void LoopbackHub::cutShort(const std::string& path, std::size_t bytes) {
    std::lock_guard lock(mutex_);
    short_[path] = bytes;
}

std::vector<std::string> LoopbackHub::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHub::serve() {
    for (;;) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        connections_.emplace_back([this, fd] {
            handle(fd);
            ::close(fd);
        });
    }
}

void LoopbackHub::handle(int fd) {
    std::string request;
    char buffer[4096];
    // Reads up to the blank line after the headers. A client that leaves before that gets no reply
    // and no entry in the log.
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    std::istringstream line(request);
    std::string method, target;
    line >> method >> target;
    std::uint64_t rangeStart = 0;
    const auto range = request.find("Range: bytes=");
    // 13 is the length of "Range: bytes=", and stoull stops at the first character that is not a
    // digit, so "bytes=500-" gives 500.
    if (range != std::string::npos) rangeStart = std::stoull(request.substr(range + 13));

    std::unique_lock lock(mutex_);
    requests_.push_back(target + (range != std::string::npos ? " from " + std::to_string(rangeStart) : ""));
    for (const auto& [repository, files] : repositories_) {
        if (target == "/api/models/" + repository + "/revision/main?blobs=true") {
            std::string body = "{\"id\": \"" + repository + "\", \"siblings\": [";
            for (const auto& [path, content] : files)
                body += (body.ends_with("[") ? "" : ", ") + listingEntry(path, content);
            body += "]}";
            lock.unlock();
            sendAll(fd, response("200 OK", "Content-Type: application/json\r\n", body));
            return;
        }
        const std::string prefix = "/" + repository + "/resolve/main/";
        if (!target.starts_with(prefix)) continue;
        const auto file = files.find(target.substr(prefix.size()));
        if (file == files.end()) break;
        // Works on a copy, so cutting or damaging this transfer leaves the repository whole for
        // later ones.
        std::string content = file->second;
        if (const auto cut = short_.find(file->first); cut != short_.end())
            content = content.substr(0, std::min(cut->second, content.size()));
        if (const auto bad = damaged_.find(file->first); bad != damaged_.end() && bad->second != 0 &&
                                                         range == std::string::npos) {
            // A negative count is never lowered, so the damage goes on; a count of 2 falls to 0
            // after two full transfers.
            if (bad->second > 0) --bad->second;
            for (char& c : content) c = static_cast<char>(c ^ 0x5a);
        }
        // For ten bytes asked from 4, the reply carries six and says "bytes 4-9/10". A start at or
        // past the end falls through to a whole reply.
        if (range != std::string::npos && rangeStart < content.size()) {
            const std::string rest = content.substr(rangeStart);
            lock.unlock();
            sendAll(fd, response("206 Partial Content",
                                 "Content-Range: bytes " + std::to_string(rangeStart) + "-" +
                                     std::to_string(content.size() - 1) + "/" + std::to_string(content.size()) + "\r\n",
                                 rest));
            return;
        }
        const std::string whole = response("200 OK", "", content);
        // erase reports whether the path was marked and clears the mark in one step, so just one
        // transfer is held. Range requests have returned by now and do not use it up.
        if (toHold_.erase(file->first)) {
            lock.unlock();
            // Content-Length still states the full size, so the client can tell that the body
            // ended early.
            sendAll(fd, whole.substr(0, whole.size() - content.size() / 2));
            // The hold is announced only after the half was sent; a test woken sooner could look
            // for bytes still on their way.
            lock.lock();
            holding_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
            return;  // the connection closes without the rest
        }
        lock.unlock();
        sendAll(fd, whole);
        return;
    }
    lock.unlock();
    sendAll(fd, response("404 Not Found", "", ""));
}

}  // namespace orvane::testing

#pragma once
// A model hub on 127.0.0.1 for tests: serves repositories the way the public
// hub does (a file list with sizes and content hashes: the SHA-256 of each
// weight file, the blob id of each small file; files with range requests),
// one thread a connection. It can hold a file's first transfer halfway until
// released, so a test can pause a download inside a file, and serve a file
// damaged (right size, wrong bytes) or cut short.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvane::testing {

class LoopbackHub {
public:
    // Repository id to its files (path in the repository to content).
    using Repositories = std::map<std::string, std::map<std::string, std::string>>;

    explicit LoopbackHub(Repositories repositories);
    ~LoopbackHub();
    LoopbackHub(const LoopbackHub&) = delete;
    LoopbackHub& operator=(const LoopbackHub&) = delete;

    std::string endpoint() const;
    // The next full transfer of `path` sends half the file and then waits.
    void holdOnce(const std::string& path);
    // Blocks until a held transfer has sent its half.
    void waitUntilHolding();
    // Lets held transfers end (their connection closes without the rest).
    void release();
    // The next `times` full transfers of `path` carry wrong bytes of the right size (-1: all of them).
    void damage(const std::string& path, int times);
    // Every transfer of `path` sends only its first `bytes`, as a whole response.
    void cutShort(const std::string& path, std::size_t bytes);
    // Every request so far: the target, and " from N" for a range from N.
    std::vector<std::string> requests() const;

private:
    void serve();
    void handle(int fd);

    Repositories repositories_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> toHold_;
    std::map<std::string, int> damaged_;
    std::map<std::string, std::size_t> short_;
    bool holding_ = false;
    bool released_ = false;
    std::vector<std::string> requests_;
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> connections_;
};

}  // namespace orvane::testing

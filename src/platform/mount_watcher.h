#pragma once
// MountWatcher: says when the mount table changed: a drive plugged in, taken
// away, or mounted elsewhere. The kernel flags the reader of
// /proc/self/mountinfo with POLLPRI|POLLERR after every mount and unmount in
// this process's namespace; the watcher waits for that on a thread of its own,
// reads the table again and calls back when its text differs from the last.
//
// The callback runs on the watcher's thread; the caller hops to its own.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <poll.h>

namespace orvane {

// Where the mount table is read, and the poll events that announce a change.
// Tests point it at a pipe they write tables into (POLLIN); a pipe whose writer
// closed ends the watch.
struct MountTableSource {
    std::filesystem::path table = "/proc/self/mountinfo";
    short changeEvents = POLLPRI | POLLERR;
};

class MountWatcher {
public:
    using Source = MountTableSource;
    // The most of a table read; a mount table of thousands of mounts is a few hundred KiB.
    static constexpr std::size_t kMaxTableBytes = 8 << 20;

    explicit MountWatcher(std::function<void()> changed, Source source = {});
    ~MountWatcher();  // stops and joins
    MountWatcher(const MountWatcher&) = delete;
    MountWatcher& operator=(const MountWatcher&) = delete;

    // Opens the table and starts watching; false with `error` set when the
    // table cannot be opened or no thread can start. A running watcher is
    // restarted. Any thread but the watcher's own.
    bool start(std::string* error = nullptr);
    // Ends the watch and waits for the thread; no callback runs after it returns.
    void stop();
    bool running() const;

private:
    struct State;
    std::function<void()> changed_;
    Source source_;
    std::unique_ptr<State> state_;
};

}  // namespace orvane

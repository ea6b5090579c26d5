#pragma once
// FolderWatcher: tells its owner, on the main executor, that something changed
// somewhere under a set of folders. It does not say what changed; the next
// indexing pass finds that out. Changes are watched with inotify, one watch per
// folder (new sub-folders get theirs as they appear), and a lost event queue
// counts as a change. Events reach the main executor in batches at most
// kLatency apart; each batch restarts a wait of debounceInterval, so a burst of
// activity gives one notification debounceInterval after its last batch. The
// wait never runs past kMaxWait after the first batch the owner has not been
// told of: a change is told at most kLatency + kMaxWait after it happened,
// however steadily something else keeps changing (a log written every second).
//
// What inotify cannot do, said plainly: it cannot tell who made a change, so
// this process's own changes are reported like any other; it sees a watched
// folder itself moved or deleted but not one of the folders above it; and the
// kernel caps the number of watches per user (fs.inotify.max_user_watches).
// Folders past that cap go unwatched: this is logged once per start and told
// through watchLimitReached() and onWatchLimit, and their changes are found by
// the next pass that runs for another reason.

#include "base/executor.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvane {

class FolderWatcher {
public:
    static constexpr std::chrono::milliseconds kLatency{2000};
    static constexpr std::chrono::milliseconds kDefaultDebounce{3000};
    // Long enough that a burst (a copy, an unpacked archive) still gives one
    // notification, short enough that a new file is indexed soon.
    static constexpr std::chrono::milliseconds kMaxWait{10'000};

    // `main` must outlive the watcher.
    explicit FolderWatcher(MainExecutor& main);
    // Stops watching; a notification already queued on the main executor is dropped.
    ~FolderWatcher();
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    // Replaces the watched set; an empty list stops watching. A pending
    // notification of the previous set is dropped. Returns once the watches are
    // in place, so changes made after the call are seen.
    void start(const std::vector<std::string>& paths);

    // Set on the main executor's thread; called there.
    std::function<void()> onChange;
    // Called on the main executor when the kernel refused a watch for lack of room.
    std::function<void(int unwatchedFolders)> onWatchLimit;
    std::chrono::milliseconds debounceInterval = kDefaultDebounce;

    // Folders watched now, and folders that could not be watched for the limit.
    int watchedFolders() const;
    bool watchLimitReached() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace orvane

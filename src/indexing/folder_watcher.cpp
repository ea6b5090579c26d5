/*
 * A background thread blocks on inotify and turns each read that holds a change into a task on the
 * main executor. There, arrive() spaces the batches out, deliver() restarts the quiet-time timer,
 * and the timer that is still current calls the owner. start() first stops the old session, then
 * places the watches on the caller's thread and launches the watcher thread last, so the folder
 * map has one user at a time and needs no lock. Posted tasks carry a session number and a weak
 * pointer, so they do nothing after a restart or once the state is gone.
 */
#include "indexing/folder_watcher.h"

#include "base/log.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <map>
#include <mutex>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace orvane {

namespace fs = std::filesystem;

namespace {

// IN_ONLYDIR makes the kernel refuse anything that is not a folder, even if the path changed type
// after it was listed. IN_IGNORED and IN_Q_OVERFLOW, which runLoop() handles, arrive without being
// asked for.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Linux allows 15 characters plus the terminating zero for a thread name; this one has 14. A
// longer one would be refused.
constexpr const char* kThreadName = "orvane.watcher";
// Room for many events per read; the kernel never splits one.
constexpr std::size_t kEventBufferBytes = 64 * 1024;

}  // namespace

// Held through a shared pointer so that tasks on the main executor can outlast the FolderWatcher.
// The thread uses it by plain reference, which holds because stop() joins the thread before the
// state can go.
struct FolderWatcher::State {
    explicit State(MainExecutor& main) : main(main) {}

    MainExecutor& main;
    FolderWatcher* owner = nullptr;

    // The watching session; bumped by every start, so posted work of an older one is dropped.
    std::atomic<std::uint64_t> session{0};
    std::thread thread;
    int inotifyFd = -1;
    // An eventfd that stop() writes to, so that a poll() without a timeout returns.
    int wakeFd = -1;
    std::atomic<bool> stopping{false};

    // Written by the watcher thread, read by anyone.
    std::atomic<int> watched{0};
    std::atomic<int> unwatched{0};
    // True while an arrive() task is queued, which keeps a busy folder from flooding the main
    // executor.
    std::atomic<bool> batchPosted{false};

    // Main-executor side.
    std::mutex mainLock;
    TimePoint nextDeliveryAllowed{};
    bool deliveryScheduled = false;
    // Numbers the quiet-time timers; only the one holding the latest number may notify. stop()
    // does not reset it.
    std::uint64_t debounceGeneration = 0;
    // When the first batch the owner has not been told of was delivered.
    std::optional<TimePoint> firstUntold;

    // Watcher-thread side.
    std::map<int, std::string> folders;
    bool limitLogged = false;

    void addTree(const std::string& root, std::uint64_t mySession);
    void addWatch(const std::string& folder);
    void runLoop(std::uint64_t mySession);
    void postBatch(std::uint64_t mySession);
    void arrive(const std::shared_ptr<State>& self, std::uint64_t mySession);
    void deliver(const std::shared_ptr<State>& self, std::uint64_t mySession);
    void stop();
};

void FolderWatcher::State::addWatch(const std::string& folder) {
    const int wd = inotify_add_watch(inotifyFd, folder.c_str(), kWatchMask | IN_DONT_FOLLOW);
    if (wd >= 0) {
        // inotify gives the same descriptor for a folder it already watches, so overlapping roots
        // neither count a folder twice nor replace its first path.
        if (folders.emplace(wd, folder).second) watched.fetch_add(1);
        return;
    }
    // Other errors, such as a folder that has just vanished, pass silently; only the watch limit
    // is counted.
    if (errno == ENOSPC) {
        unwatched.fetch_add(1);
        if (!limitLogged) {
            limitLogged = true;
            log("Orvane: folder watch limit reached (fs.inotify.max_user_watches) — some folders are not "
                "watched; their changes are found by the next indexing pass");
        }
    }
}

void FolderWatcher::State::addTree(const std::string& root, std::uint64_t mySession) {
    // The root itself may be a link to the folder the user chose.
    if (const int wd = inotify_add_watch(inotifyFd, root.c_str(), kWatchMask); wd >= 0) {
        if (folders.emplace(wd, root).second) watched.fetch_add(1);
    } else if (errno == ENOSPC) {
        addWatch(root);  // counts and logs the limit
        // The sub-folders of a refused root are not walked, so they do not appear in the unwatched
        // count.
        return;
    } else {
        return;
    }
    std::error_code error;
    // A folder gets its watch before the increment that opens it, so a sub-folder made during the
    // walk is either listed or reported as an event.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
    for (; !error && it != end; it.increment(error)) {
        if (stopping.load() || session.load() != mySession) return;
        std::error_code statusError;
        // Links are not followed, so a link cycle cannot make the walk endless.
        if (it->symlink_status(statusError).type() == fs::file_type::directory) addWatch(it->path().string());
    }
}

void FolderWatcher::State::postBatch(std::uint64_t mySession) {
    if (batchPosted.exchange(true)) return;
    // Reading `owner` on the watcher thread works because the destructor joins this thread before
    // it clears the pointer.
    std::weak_ptr<State> weak = owner ? owner->state_ : std::shared_ptr<State>();
    main.post([weak, mySession] {
        if (auto self = weak.lock()) self->arrive(self, mySession);
    });
}

void FolderWatcher::State::arrive(const std::shared_ptr<State>& self, std::uint64_t mySession) {
    // Cleared before the session test: a task from an older session would otherwise return with
    // the flag still set, and postBatch() would never post again.
    batchPosted.store(false);
    if (session.load() != mySession) return;
    std::unique_lock hold(mainLock);
    const TimePoint now = main.now();
    // After a delivery at 10 s the next is allowed at 12 s. A batch at 10.5 s schedules one 1.5 s
    // ahead, and a batch at 11 s finds it scheduled and returns.
    if (now >= nextDeliveryAllowed) {
        // deliver() takes the same mutex, which is not recursive.
        hold.unlock();
        deliver(self, mySession);
        return;
    }
    // Batches come at most kLatency apart; what arrives meanwhile waits for the next.
    if (deliveryScheduled) return;
    deliveryScheduled = true;
    std::weak_ptr<State> weak = self;
    main.postAfter(nextDeliveryAllowed - now, [weak, mySession] {
        if (auto state = weak.lock()) state->deliver(state, mySession);
    });
}

void FolderWatcher::State::deliver(const std::shared_ptr<State>& self, std::uint64_t mySession) {
    if (session.load() != mySession) return;
    std::uint64_t generation;
    std::chrono::milliseconds wait;
    {
        std::lock_guard hold(mainLock);
        deliveryScheduled = false;
        const TimePoint now = main.now();
        nextDeliveryAllowed = now + kLatency;
        // Earlier timers cannot be withdrawn; they still fire, find their number outdated and
        // return.
        generation = ++debounceGeneration;
        wait = owner ? owner->debounceInterval : kDefaultDebounce;
        if (!firstUntold) firstUntold = now;
        const auto ceiling = std::chrono::duration_cast<std::chrono::milliseconds>(*firstUntold + kMaxWait - now);
        // With the first untold batch at 0 s, a delivery at 8 s has 2 s left of kMaxWait, so the
        // default 3 s wait shrinks to 2 s. Past 10 s the remainder is negative and the wait
        // becomes 0.
        wait = std::max(std::chrono::milliseconds(0), std::min(wait, ceiling));
    }
    std::weak_ptr<State> weak = self;
    main.postAfter(wait, [weak, mySession, generation] {
        auto state = weak.lock();
        if (!state || state->session.load() != mySession) return;
        {
            std::lock_guard hold(state->mainLock);
            if (generation != state->debounceGeneration) return;
            // Reset before the owner is told, so the next batch starts its own kMaxWait period.
            state->firstUntold.reset();
        }
        // Called with mainLock released, because an onChange that calls start() reaches stop(),
        // which takes the same lock.
        if (state->owner && state->owner->onChange) state->owner->onChange();
    });
}

void FolderWatcher::State::runLoop(std::uint64_t mySession) {
    pthread_setname_np(pthread_self(), kThreadName);
    std::vector<char> buffer(kEventBufferBytes);
    while (!stopping.load()) {
        pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            log("Orvane: folder watcher stopped: poll failed (", errno, ")");
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const ssize_t n = ::read(inotifyFd, buffer.data(), buffer.size());
        // The descriptor does not block, so a read may come back empty or fail; the loop then
        // returns to poll().
        if (n <= 0) continue;
        bool changed = false;
        for (ssize_t offset = 0; offset < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
            // Events vary in size: a fixed header followed by `len` bytes of padded name. With the
            // 16-byte header and a len of 16, the next event begins 32 bytes on.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // The kernel has already dropped this watch, so only the bookkeeping follows. It is
            // not counted as a change, since the deletion came as an event of its own.
            if (event->mask & IN_IGNORED) {
                if (folders.erase(event->wd)) watched.fetch_sub(1);
                continue;
            }
            // A lost queue hides what happened: it counts as a change.
            changed = true;
            // An overflow event belongs to no watched folder, so there is nothing to look up.
            if (event->mask & IN_Q_OVERFLOW) continue;
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0) {
                const auto folder = folders.find(event->wd);
                if (folder != folders.end()) {
                    const std::string path = folder->second + "/" + event->name;
                    // Watched before it is walked: what appears inside later comes as events, and
                    // what was there already is found by the walk.
                    addWatch(path);
                    // A folder moved in or created with contents brings its own sub-folders.
                    std::error_code error;
                    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error),
                        end;
                    for (; !error && it != end; it.increment(error)) {
                        std::error_code statusError;
                        if (it->symlink_status(statusError).type() == fs::file_type::directory) {
                            addWatch(it->path().string());
                        }
                    }
                }
            }
        }
        if (changed) postBatch(mySession);
    }
}

// Also leaves the state ready for another start(), and can be called with no thread running or
// with only one descriptor open. Raising the session first makes tasks already queued on the main
// executor stale.
void FolderWatcher::State::stop() {
    session.fetch_add(1);
    stopping.store(true);
    if (wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(wakeFd, &one, sizeof one);
    }
    // The join comes before the descriptors are closed and the map is cleared, because the thread
    // uses both until it returns.
    if (thread.joinable()) thread.join();
    if (inotifyFd >= 0) ::close(inotifyFd);
    if (wakeFd >= 0) ::close(wakeFd);
    inotifyFd = wakeFd = -1;
    folders.clear();
    watched.store(0);
    unwatched.store(0);
    limitLogged = false;
    // Lowered only after the join; otherwise the old thread could miss it, and a new one would
    // leave its loop at once.
    stopping.store(false);
    std::lock_guard hold(mainLock);
    deliveryScheduled = false;
    // Lets the first batch of the next session through without waiting out the previous one's
    // kLatency.
    nextDeliveryAllowed = {};
    firstUntold.reset();
}

FolderWatcher::FolderWatcher(MainExecutor& main) : state_(std::make_shared<State>(main)) { state_->owner = this; }

FolderWatcher::~FolderWatcher() {
    state_->stop();
    state_->owner = nullptr;
}

void FolderWatcher::start(const std::vector<std::string>& paths) {
    State& state = *state_;
    state.stop();
    if (paths.empty()) return;
    state.inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    state.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state.inotifyFd < 0 || state.wakeFd < 0) {
        log("Orvane: folder watcher unavailable: inotify could not be set up (", errno, ")");
        // Closes whichever of the two descriptors was opened.
        state.stop();
        return;
    }
    const std::uint64_t mySession = state.session.load();
    // Watches are in place before start returns, so nothing made after it is missed.
    for (const auto& path : paths) state.addTree(path, mySession);
    if (const int unwatched = state.unwatched.load(); unwatched > 0) {
        std::weak_ptr<State> weak = state_;
        // Posted, so the owner is not called back from inside start().
        state.main.post([weak, mySession, unwatched] {
            auto self = weak.lock();
            if (self && self->session.load() == mySession && self->owner && self->owner->onWatchLimit) {
                self->owner->onWatchLimit(unwatched);
            }
        });
    }
    state.thread = std::thread([&state, mySession] { state.runLoop(mySession); });
}

int FolderWatcher::watchedFolders() const { return state_->watched.load(); }

// Stays true until the next start(), because only stop() sets the count back to zero.
bool FolderWatcher::watchLimitReached() const { return state_->unwatched.load() > 0; }

}  // namespace orvane

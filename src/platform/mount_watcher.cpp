/*
 * Watches the mount table on a background thread that sleeps in poll on two descriptors, the table
 * and an eventfd. start opens both, reads the table once as the baseline and hands it to
 * State::loop, which calls back only when a later read differs. stop writes to the eventfd, joins
 * the thread and then destroys the State, whose destructor closes the descriptors. The loop can
 * also end by itself on an error or a closed source, which running() then reports.
 */
#include "platform/mount_watcher.h"

#include "base/log.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace orvane {

namespace {

constexpr const char* kThreadName = "orvane-mounts";
constexpr std::size_t kReadBlock = 16 * 1024;

// The whole table from its start; a pipe gives what waits in it. Absent on a
// read error or a table beyond the cap.
std::optional<std::string> readTable(int fd) {
    // Each read must begin at the start again; a pipe cannot seek and fails with ESPIPE, which is
    // accepted.
    if (::lseek(fd, 0, SEEK_SET) < 0 && errno != ESPIPE) return std::nullopt;
    std::string text;
    char block[kReadBlock];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n > 0) {
            text.append(block, static_cast<std::size_t>(n));
            if (text.size() > MountWatcher::kMaxTableBytes) return std::nullopt;
            continue;
        }
        // The descriptor is non-blocking, so an empty pipe gives EAGAIN, which ends the text just
        // as end of file does.
        if (n == 0 || errno == EAGAIN) return text;
        if (errno != EINTR) return std::nullopt;
    }
}

}  // namespace

struct MountWatcher::State {
    int tableFd = -1;
    int wakeFd = -1;
    std::thread thread;
    // Atomic because the loop clears it on its own thread while running() reads it from another.
    std::atomic<bool> running{false};

    ~State() {
        if (tableFd >= 0) ::close(tableFd);
        if (wakeFd >= 0) ::close(wakeFd);
    }

    void loop(const std::function<void()>& changed, short changeEvents, std::string last) {
        pthread_setname_np(pthread_self(), kThreadName);
        for (;;) {
            pollfd fds[2] = {{tableFd, changeEvents, 0}, {wakeFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                log("Orvane mount watcher: stopped: poll failed: ", std::strerror(errno));
                break;
            }
            // Checked before the table, so a stop request wins when both descriptors are ready and
            // no further callback starts.
            if (fds[1].revents) break;
            const short got = fds[0].revents;
            if (got & changeEvents) {
                auto table = readTable(tableFd);
                if (!table) {
                    log("Orvane mount watcher: stopped: the mount table cannot be read");
                    break;
                }
                if (*table != last) {
                    last = std::move(*table);
                    changed();
                }
            }
            // A hung-up source (a pipe whose writer left) has nothing more to say;
            // waiting on it would spin.
            const short endEvents = static_cast<short>((POLLHUP | POLLNVAL | POLLERR) & ~changeEvents);
            // POLLERR announces a change for the default source, so the events being waited for
            // are masked out and do not end the watch.
            if (got & endEvents) {
                log("Orvane mount watcher: stopped: the mount table's source closed");
                break;
            }
        }
        running = false;
    }
};

MountWatcher::MountWatcher(std::function<void()> changed, Source source)
    : changed_(std::move(changed)), source_(std::move(source)) {}

MountWatcher::~MountWatcher() { stop(); }

bool MountWatcher::start(std::string* error) {
    stop();
    auto state = std::make_unique<State>();
    state->tableFd = ::open(source_.table.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (state->tableFd < 0) {
        if (error) *error = "cannot open " + source_.table.string() + ": " + std::strerror(errno);
        return false;
    }
    state->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wakeFd < 0) {
        if (error) *error = std::string("cannot make a wake-up descriptor: ") + std::strerror(errno);
        return false;
    }
    // Reading here gives the loop its baseline and lets an unreadable table fail the start.
    auto first = readTable(state->tableFd);
    if (!first) {
        if (error) *error = "cannot read " + source_.table.string();
        return false;
    }
    // Set before the thread exists; set afterwards, it could overwrite the false of a loop that
    // had already ended.
    state->running = true;
    try {
        // The thread borrows the State and changed_; both outlive it because stop() joins first.
        // Moving the unique_ptr below leaves the State's address unchanged.
        state->thread = std::thread(&State::loop, state.get(), std::cref(changed_), source_.changeEvents,
                                    std::move(*first));
    } catch (const std::system_error& failure) {
        if (error) *error = std::string("cannot start its thread: ") + failure.what();
        return false;
    }
    state_ = std::move(state);
    return true;
}

void MountWatcher::stop() {
    if (!state_) return;
    const std::uint64_t one = 1;
    if (::write(state_->wakeFd, &one, sizeof one) < 0) {
        // The eventfd's counter cannot overflow from one write; nothing else can fail here.
    }
    // Joining comes before the reset, since destroying a joinable thread terminates the program
    // and the loop still uses the descriptors.
    if (state_->thread.joinable()) state_->thread.join();
    state_.reset();
}

bool MountWatcher::running() const { return state_ && state_->running; }

}  // namespace orvane

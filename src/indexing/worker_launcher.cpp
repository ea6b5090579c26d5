#include "indexing/worker_launcher.h"

#include "base/child_process.h"
#include "base/log.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::WorkerLauncher {

namespace {

// After a launcher could not start, or failed to make a worker, twice in a
// row, none is tried again: workers then start on their own for the rest of
// the process's life.
constexpr int kMaxLauncherFailures = 2;
std::atomic<std::chrono::milliseconds::rep> replyWaitMs{kReplyWait.count()};

// One request: a byte, with the worker's channel as an attached descriptor.
constexpr char kRequestByte = 'W';

// A one-byte message with room for one attached descriptor.
struct ChannelMessage {
    char byte = kRequestByte;
    iovec data{&byte, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};

    ChannelMessage() {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = space;
        message.msg_controllen = sizeof space;
    }
    ChannelMessage(const ChannelMessage&) = delete;
    ChannelMessage& operator=(const ChannelMessage&) = delete;
};

bool sendChannel(int control, int channel) {
    ChannelMessage request;
    msghdr& message = request.message;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &channel, sizeof(int));
    for (;;) {
        const ssize_t n = ::sendmsg(control, &message, MSG_NOSIGNAL);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// The next request's channel; -1 when the request carried none, absent when
// the control channel is closed or broken.
std::optional<int> receiveChannel(int control) {
    ChannelMessage request;
    request.byte = 0;
    msghdr& message = request.message;
    ssize_t n = 0;
    do {
        n = ::recvmsg(control, &message, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return std::nullopt;
    // The message has room for one descriptor: the kernel closes any more and
    // says so, and such a request is refused.
    int channel = -1;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (header && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
        header->cmsg_len == CMSG_LEN(sizeof(int))) {
        std::memcpy(&channel, CMSG_DATA(header), sizeof(int));
    }
    if (channel >= 0 && (request.byte != kRequestByte || (message.msg_flags & MSG_CTRUNC))) {
        ::close(channel);
        channel = -1;
    }
    return channel;
}

// The indexing process's side: the one launcher, shared by every worker slot.
struct Launcher {
    std::mutex mutex;
    pid_t pid = -1;
    int control = -1;
    int failures = 0;
    int leases = 0;
    // What the running launcher was started with; its workers inherit it.
    Command started;

    ~Launcher() { stop(); }

    bool start(const Command& worker) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
        Command command = worker;
        command.arguments.emplace_back(kLauncherArgument);
        pid_t child = -1;
        const int rc = spawn(command, ends[1], -1, child);
        ::close(ends[1]);
        if (rc != 0) {
            ::close(ends[0]);
            return false;
        }
        pid = child;
        control = ends[0];
        started = worker;
        return true;
    }

    void stop() {
        if (pid < 0) return;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        endLateWorker();
        ::close(control);
        pid = -1;
        control = -1;
    }

    // A launcher given up on for answering too late may have made the worker
    // all the same, on a channel that then goes to another worker: the answer
    // it left names that worker, which is ended and reaped (it is a child of
    // this process) before the channel is used again.
    void endLateWorker() const {
        std::int32_t answer = 0;
        ssize_t n = 0;
        do {
            n = ::recv(control, &answer, sizeof answer, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n != sizeof answer || answer <= 1) return;
        // Only a child of this process is ended: the number comes from another process.
        const pid_t late = static_cast<pid_t>(answer);
        if (::waitpid(late, nullptr, WNOHANG) != 0) return;  // not a child, or already ended and now reaped
        ::kill(late, SIGKILL);
        while (::waitpid(late, nullptr, 0) < 0 && errno == EINTR) {
        }
    }

    // The new worker's pid; absent when the launcher did not make one.
    std::optional<pid_t> request(int channel) {
        if (!sendChannel(control, channel)) return std::nullopt;
        pollfd ready{control, POLLIN, 0};
        int polled = 0;
        do {
            polled = ::poll(&ready, 1, static_cast<int>(replyWaitMs.load()));
        } while (polled < 0 && errno == EINTR);
        if (polled <= 0) return std::nullopt;
        std::int32_t answer = 0;
        ssize_t n = 0;
        do {
            n = ::recv(control, &answer, sizeof answer, 0);
        } while (n < 0 && errno == EINTR);
        if (n != sizeof answer || answer <= 0) return std::nullopt;
        return static_cast<pid_t>(answer);
    }
};

Launcher& shared() {
    static Launcher launcher;
    return launcher;
}

}  // namespace

int serve(int control, const std::function<int()>& serveWorker) {
    // Libraries that print write to the diagnostics, never to a channel.
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    for (;;) {
        const auto channel = receiveChannel(control);
        if (!channel) return 0;
        std::int32_t answer = -EINVAL;
        if (*channel >= 0) {
            // A copy of this process whose parent is this process's parent, as
            // fork() makes one but a sibling: the caller waits for it itself.
            // The launcher runs no threads, so the copy lacks nothing.
            const long pid = ::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
            if (pid == 0) {
                ::close(control);
                ::setpgid(0, 0);
                ::dup2(*channel, STDIN_FILENO);
                ::dup2(*channel, STDOUT_FILENO);
                ::close(*channel);
                std::exit(serveWorker());
            }
            answer = pid > 0 ? static_cast<std::int32_t>(pid) : -errno;
            ::close(*channel);
        }
        ssize_t n = 0;
        do {
            n = ::send(control, &answer, sizeof answer, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        if (n != sizeof answer) return 0;
    }
}

int spawn(const Command& command, int input, int output, pid_t& pid) {
    SpawnRequest request;
    request.arguments = command.arguments;
    request.environment = command.environment;
    request.descriptors.emplace_back(input, STDIN_FILENO);
    if (output >= 0) request.descriptors.emplace_back(output, STDOUT_FILENO);
    // A process group of its own lets a kill also end what the program started.
    request.ownProcessGroup = true;
    return spawnProcess(request, pid);
}

std::optional<pid_t> launch(int channel, const Command& worker) {
    Launcher& launcher = shared();
    std::lock_guard lock(launcher.mutex);
    const auto failed = [&launcher] {
        launcher.stop();
        if (++launcher.failures == kMaxLauncherFailures) {
            log("Orvane: extraction workers start on their own; their launcher could not make them");
        }
    };
    // A worker asked for with other arguments or another environment than the
    // launcher has (a variable set since) comes from a launcher started anew.
    if (launcher.pid >= 0 && (launcher.started.arguments != worker.arguments ||
                              launcher.started.environment != worker.environment)) {
        launcher.stop();
    }
    while (launcher.failures < kMaxLauncherFailures) {
        if (launcher.pid < 0 && !launcher.start(worker)) {
            failed();
            continue;
        }
        if (auto pid = launcher.request(channel)) {
            launcher.failures = 0;
            return pid;
        }
        failed();
    }
    return std::nullopt;
}

void setReplyWait(std::chrono::milliseconds wait) { replyWaitMs.store(wait.count()); }

std::optional<pid_t> launcherPid() {
    Launcher& launcher = shared();
    std::lock_guard lock(launcher.mutex);
    if (launcher.pid < 0) return std::nullopt;
    return launcher.pid;
}

Lease::Lease() {
    Launcher& launcher = shared();
    std::lock_guard lock(launcher.mutex);
    ++launcher.leases;
}

Lease::~Lease() {
    Launcher& launcher = shared();
    std::lock_guard lock(launcher.mutex);
    if (--launcher.leases == 0) launcher.stop();
}

}  // namespace orvane::WorkerLauncher

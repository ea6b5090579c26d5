/*
 * Runs a program and collects its output without letting either side block the other.
 * runChildProcess resolves the program, makes three pipes, starts the child through spawnProcess,
 * then polls the pipes in one loop that feeds input, drains both outputs and watches the deadline
 * and cancel flag. A second loop reaps the child once its streams are closed. The flag killed is
 * shared by both loops, so the kill signal is sent in one place or the other, not repeated.
 */
#include "base/child_process.h"

#include "base/descriptor_reads.h"

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

extern char** environ;

namespace orvane {
namespace {

// How often the loop wakes to check the deadline and the cancel flag.
constexpr int kPollIntervalMs = 50;
// The most taken from a stream at a time: what a pipe holds.
constexpr std::size_t kReadChunk = 64 * 1024;

void ignoreSigpipeOnce() {
    // A child that exits without reading its input must not kill us with SIGPIPE.
    static std::once_flag once;
    // This changes the whole process: a write to a pipe with no reader now fails with EPIPE
    // instead. An ignored signal stays ignored across exec, which is why runChildProcess asks for
    // defaultSigpipe.
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    // access with X_OK also succeeds on folders that can be entered, so the regular-file test is
    // needed.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    // Minus one marks the stream as finished, both for the poll loop and for a second closeFd or
    // the Pipe destructor, which then do nothing.
    fd = -1;
}

struct Pipe {
    int read = -1;
    int write = -1;
    bool open() {
        int fds[2];
        // Close-on-exec keeps these descriptors out of the child, where a leftover write end of
        // its own input would stop it from ever seeing the end. The copies made by dup2 do not
        // carry the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    ~Pipe() {
        closeFd(read);
        closeFd(write);
    }
};

bool isEnterableFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> buildEnvironment(const ChildProcessRequest& request) {
    // The map holds each name once and later writes win: an inherited LANG=C with an extra LANG=en
    // gives the child only LANG=en.
    std::map<std::string, std::string> env;
    if (request.environment) {
        for (const auto& [k, v] : *request.environment) env[k] = v;
    } else {
        for (const std::string& entry : currentEnvironment()) {
            const auto eq = entry.find('=');
            // Splits at the first equals sign, so A=b=c becomes the name A with the value b=c.
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (const auto& [k, v] : request.extraEnvironment) env[k] = v;
    std::vector<std::string> out;
    out.reserve(env.size());
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

void appendCapped(std::string& out, const char* data, std::size_t n, std::size_t limit, bool& truncated) {
    if (out.size() < limit) {
        // With a limit of 10, 8 bytes held and 5 arriving, room is 2: two bytes are kept and
        // truncated is set. Filling the limit exactly does not set it.
        const std::size_t room = limit - out.size();
        out.append(data, std::min(n, room));
        if (n > room) truncated = true;
    } else if (n > 0) {
        truncated = true;
    }
}

}  // namespace

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

int spawnProcess(const SpawnRequest& request, pid_t& pid) {
    if (request.arguments.empty()) return EINVAL;
    // posix_spawn takes pointers to mutable characters, so the strings are copied. The copies must
    // not be resized or destroyed before the call, as argv and envp point into them.
    std::vector<std::string> argStorage = request.arguments;
    std::vector<char*> argv;
    for (auto& argument : argStorage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStorage = request.environment;
    std::vector<char*> envp;
    for (auto& variable : envStorage) envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    for (const auto& [from, to] : request.descriptors) ::posix_spawn_file_actions_adddup2(&actions, from, to);
    if (!request.workingDirectory.empty()) {
        ::posix_spawn_file_actions_addchdir_np(&actions, request.workingDirectory.c_str());
    }
    short flags = 0;
    if (request.ownProcessGroup) {
        ::posix_spawnattr_setpgroup(&attributes, 0);
        // The attribute has no effect without its flag. Group 0 means a new group numbered like
        // the child's pid, which is what lets kill(-pid) reach it.
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    sigset_t defaults;
    if (request.defaultSigpipe) {
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        ::posix_spawnattr_setsigdefault(&attributes, &defaults);
        flags |= POSIX_SPAWN_SETSIGDEF;
    }
    ::posix_spawnattr_setflags(&attributes, flags);
    const char* program = request.program.empty() ? argv[0] : request.program.c_str();
    // The error comes back as the return value, not through errno, so the two destroy calls below
    // cannot disturb it.
    const int rc = ::posix_spawn(&pid, program, &actions, &attributes, argv.data(), envp.data());
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return rc;
}

std::optional<std::string> findExecutable(std::string_view name) {
    if (name.empty()) return std::nullopt;
    // A name with a slash is taken as a path and PATH is not consulted.
    if (name.find('/') != std::string_view::npos) {
        std::string path(name);
        return isExecutableFile(path) ? std::optional(path) : std::nullopt;
    }
    const char* pathEnv = std::getenv("PATH");
    std::string_view dirs = pathEnv ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        // Empty entries are skipped: /a::/b is searched as /a, then /b.
        if (dir.empty()) continue;
        std::string candidate = std::string(dir) + "/" + std::string(name);
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

ChildProcessResult runChildProcess(const ChildProcessRequest& request) {
    ignoreSigpipeOnce();
    ChildProcessResult result;

    const auto program = findExecutable(request.executable);
    if (!program) {
        result.error = "No program named \"" + request.executable + "\" was found.";
        return result;
    }

    // The destructors close whatever is still open, so every return below releases the pipes.
    Pipe in, out, err;
    if (!in.open() || !out.open() || !err.open()) {
        result.error = std::string("Could not create pipes: ") + std::strerror(errno);
        return result;
    }

    SpawnRequest spawn;
    spawn.arguments.push_back(*program);
    spawn.arguments.insert(spawn.arguments.end(), request.arguments.begin(), request.arguments.end());
    spawn.environment = buildEnvironment(request);
    spawn.descriptors = {{in.read, STDIN_FILENO}, {out.write, STDOUT_FILENO}, {err.write, STDERR_FILENO}};
    spawn.workingDirectory = request.workingDirectory;
    // Its own process group, so that a time-out kills what it started too.
    spawn.ownProcessGroup = true;
    spawn.defaultSigpipe = true;
    pid_t pid = -1;
    if (const int rc = spawnProcess(spawn, pid); rc != 0) {
        // The spawn gives one error number for a bad folder and a bad program alike, so the folder
        // is tested afterwards to choose the message.
        result.error = !request.workingDirectory.empty() && !isEnterableFolder(request.workingDirectory)
                           ? "Could not enter the working folder \"" + request.workingDirectory + "\": " +
                                 std::strerror(rc)
                           : "Could not start \"" + *program + "\": " + std::strerror(rc);
        return result;
    }
    // The child has its own copies. While this process held the output write ends, the reads below
    // would never reach their end.
    closeFd(in.read);
    closeFd(out.write);
    closeFd(err.write);
    result.started = true;

    ::fcntl(in.write, F_SETFL, O_NONBLOCK);
    std::size_t inputOffset = 0;
    // With nothing to send, closing at once gives the child an immediate end of input.
    if (request.standardInput.empty()) closeFd(in.write);

    const bool limited = request.timeoutSeconds > 0;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(limited ? request.timeoutSeconds : 0));
    bool killed = false;
    // On the heap and written once, so every page of it is in memory before the
    // first read: a page the kernel has to bring in while it copies a read can
    // fail under memory pressure.
    std::vector<char> buffer(kReadChunk);
    MemoryShortagePause shortage(kPollIntervalMs);

    // Runs until both outputs end, which also means waiting for any descendant that still holds a
    // write end. Unsent input alone does not keep it going.
    while (out.read >= 0 || err.read >= 0) {
        if (!killed) {
            if (request.cancel && request.cancel->load()) {
                result.cancelled = killed = true;
            } else if (limited && std::chrono::steady_clock::now() >= deadline) {
                result.timedOut = killed = true;
            }
            // The negative pid signals the whole group. The loop then carries on, so output
            // already in the pipes is still collected.
            if (killed) {
                ::kill(-pid, SIGKILL);
                ::kill(pid, SIGKILL);
                closeFd(in.write);
            }
        }
        pollfd fds[3];
        int count = 0;
        // Closed streams are left out of the array, so positions shift: once standard output has
        // ended, standard error sits at index 0.
        int outIndex = -1, errIndex = -1, inIndex = -1;
        if (out.read >= 0) { outIndex = count; fds[count++] = {out.read, POLLIN, 0}; }
        if (err.read >= 0) { errIndex = count; fds[count++] = {err.read, POLLIN, 0}; }
        if (in.write >= 0) { inIndex = count; fds[count++] = {in.write, POLLOUT, 0}; }
        // The timeout bounds how late a cancel or the deadline is noticed when no stream has
        // activity.
        const int ready = ::poll(fds, static_cast<nfds_t>(count), kPollIntervalMs);
        if (ready < 0 && errno == ENOMEM) {
            shortage.pause();
            continue;
        }
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;

        // A stream ends only at its end or on a broken descriptor: closing it
        // on a failed read would lose the rest and end the child with SIGPIPE.
        bool memoryShort = false;
        // Takes one read per turn, so neither stream starves the other. A hang-up also leads to a
        // read, since bytes may remain and only a read of zero proves the end.
        auto drain = [&](int index, int& fd, std::string& sink, const std::function<void(std::string_view)>& tap) {
            if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
            const ssize_t n = readDescriptor(fd, buffer.data(), buffer.size());
            if (n > 0) {
                const auto size = static_cast<std::size_t>(n);
                appendCapped(sink, buffer.data(), size, request.outputLimit, result.outputTruncated);
                // The callback gets the full piece, including bytes that outputLimit kept out of
                // the result.
                if (tap) tap(std::string_view(buffer.data(), size));
            } else if (n == 0) {
                closeFd(fd);
            } else if (isMemoryShortage(errno)) {
                memoryShort = true;
            } else if (errno != EINTR && errno != EAGAIN) {
                closeFd(fd);
            }
        };
        drain(outIndex, out.read, result.standardOutput, request.onStandardOutput);
        drain(errIndex, err.read, result.standardError, request.onStandardError);
        if (memoryShort) {
            shortage.pause();
        } else {
            shortage.reset();
        }

        if (inIndex >= 0 && (fds[inIndex].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const std::string& input = request.standardInput;
            // The pipe is non-blocking, so a write may take only part: if 65536 of 100000 bytes
            // go, the next one starts at offset 65536. A blocking write could deadlock with a
            // child that is itself stuck writing output.
            const ssize_t n = ::write(in.write, input.data() + inputOffset, input.size() - inputOffset);
            if (n > 0) inputOffset += static_cast<std::size_t>(n);
            // A child that has closed its input makes the write fail with EPIPE; the rest of the
            // input is dropped and the run continues.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || inputOffset >= input.size()) closeFd(in.write);
        }
    }
    // The child may have closed its outputs while input was still unsent; it now sees the end of
    // its input and can exit.
    closeFd(in.write);

    // Output is closed; wait for the exit, still honouring the budget (a child
    // can close its streams and keep running).
    int waitStatus = 0;
    // A child that closed its output is usually exiting: look again soon, then
    // less often, so short-lived children are not charged a whole interval.
    int waitMs = 1;
    for (;;) {
        // After a kill the wait may block, since SIGKILL cannot be caught or ignored. Before that
        // it must return at once so the budget is still checked.
        const pid_t r = ::waitpid(pid, &waitStatus, killed ? 0 : WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) break;
        if (r == 0) {
            if (request.cancel && request.cancel->load()) result.cancelled = killed = true;
            else if (limited && std::chrono::steady_clock::now() >= deadline) result.timedOut = killed = true;
            if (killed) {
                ::kill(-pid, SIGKILL);
                ::kill(pid, SIGKILL);
            } else {
                ::usleep(static_cast<useconds_t>(waitMs) * 1000);
                // The pauses run 1, 2, 4, 8, 16, 32 and then 50 milliseconds.
                waitMs = std::min(waitMs * 2, kPollIntervalMs);
            }
        }
    }
    // A child ended by a signal leaves exitCode at -1, and a normal exit leaves signal at 0.
    if (WIFEXITED(waitStatus)) result.exitCode = WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) result.signal = WTERMSIG(waitStatus);
    return result;
}

}  // namespace orvane

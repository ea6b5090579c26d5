#pragma once
// Runs another program: an argument vector (never a shell), optional working
// directory, environment and standard input, captured output, and a time budget
// after which the child and everything it started are killed.

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace orvane {

// What starting a program needs: the one way this application starts one.
struct SpawnRequest {
    // The program's absolute path; empty: the first argument.
    std::string program;
    // argv, from the name the program is given.
    std::vector<std::string> arguments;
    // The child's whole environment, each "NAME=value".
    std::vector<std::string> environment;
    // Descriptors the child gets: each (from, to) pair is dup2(from, to) in it.
    std::vector<std::pair<int, int>> descriptors;
    // Empty: the caller's working directory.
    std::string workingDirectory;
    // A process group of its own, so that a kill of the group also ends what the
    // program started.
    bool ownProcessGroup = false;
    // SIGPIPE back at its default in the child (this process may ignore it).
    bool defaultSigpipe = false;
};

// Starts the program with posix_spawn, not fork: the child shares this
// process's memory until it runs the program, so a start neither copies the
// page tables of a large process nor leaves its every page to fault once more
// on its next write. Zero with `pid` set, or the errno of the failure (a program
// that could not be run or a working directory that could not be entered
// included). The caller waits for the child.
int spawnProcess(const SpawnRequest& request, pid_t& pid);

// This process's environment, each "NAME=value".
std::vector<std::string> currentEnvironment();

struct ChildProcessRequest {
    // An absolute path, or a bare name looked up in PATH.
    std::string executable;
    // Arguments after the program name.
    std::vector<std::string> arguments;
    // Empty: the caller's working directory.
    std::string workingDirectory;
    // Replaces the whole environment when present; otherwise the caller's is inherited.
    std::optional<std::vector<std::pair<std::string, std::string>>> environment;
    // Added to (or overriding) the environment either way.
    std::vector<std::pair<std::string, std::string>> extraEnvironment;
    std::string standardInput;
    // Seconds before the child is killed; zero or less means no limit.
    double timeoutSeconds = 0;
    // Output kept per stream; the rest is read and dropped so the child never blocks.
    std::size_t outputLimit = 64 * 1024 * 1024;
    // Called with each piece of output as it arrives (for progress lines).
    std::function<void(std::string_view)> onStandardOutput;
    std::function<void(std::string_view)> onStandardError;
    // When set and it becomes true, the child is killed as on a time-out.
    const std::atomic<bool>* cancel = nullptr;
};

struct ChildProcessResult {
    bool started = false;          // false: the program could not be started (see error)
    std::string error;             // why it could not be started
    int exitCode = -1;             // exit status when it exited normally
    int signal = 0;                // the signal that ended it, or 0
    bool timedOut = false;         // killed because the budget ran out
    bool cancelled = false;        // killed because the caller cancelled
    bool outputTruncated = false;  // a stream passed outputLimit
    std::string standardOutput;
    std::string standardError;

    bool succeeded() const { return started && !timedOut && !cancelled && signal == 0 && exitCode == 0; }
};

// Runs the program to its end, the budget's or the caller's cancel. Both streams
// are read to their end: a read the kernel cuts short or fails for want of
// memory is tried again, never taken for the end of the output.
ChildProcessResult runChildProcess(const ChildProcessRequest& request);

// The full path of an executable found in PATH (or `name` itself when it holds a
// slash and is executable); absent when there is none.
std::optional<std::string> findExecutable(std::string_view name);

}  // namespace orvane

#pragma once
// WorkerLauncher: starts extraction workers by copying a process that has
// already loaded and linked the program, instead of running the program anew.
// A worker's program links the readers' libraries (well over a hundred), and
// loading them costs about a sixth of a second of processor time, a third of
// it in the kernel, for every worker a pass starts. So the first worker start
// runs one launcher, this same binary in a mode of its own, which loads the
// libraries once and then makes each worker as a copy of itself on request.
//
// The launcher lives while worker slots do. A worker made this way is still a child of the process that asked for it
// (the launcher copies itself as its own sibling), so the caller kills it,
// waits for it and reads how it ended exactly as for a worker it started
// itself. When no launcher can run, or it cannot make a worker, `launch`
// says so and the caller starts the worker the usual way.
//
// Not for use outside indexing/.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orvane::WorkerLauncher {

// The launcher's mode: the second argument after the worker argument.
inline constexpr const char* kLauncherArgument = "--launcher";

// In the launcher process: serves requests on `control` until it is closed.
// Each request hands over a channel; the new worker gets it as its standard
// input and output and returns `serveWorker`'s result as its exit code. The
// launcher itself returns 0 when its caller has gone.
int serve(int control, const std::function<int()>& serveWorker);

// A program to start: its arguments, the first its path, and its environment.
struct Command {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
};

// Starts `command` by posix_spawn, in a process group of its own, with
// `input` as its standard input and, unless it is -1, `output` as its
// standard output. 0 with `pid` set, or the error number.
int spawn(const Command& command, int input, int output, pid_t& pid);

// In the indexing process: a new worker with `channel` as its standard input
// and output, a child of this process in a process group of its own. The
// first call starts the launcher: `worker` (the command that starts a worker)
// with kLauncherArgument added. Absent when no worker could be made this way;
// the caller keeps `channel` either way. Safe from any thread.
std::optional<pid_t> launch(int channel, const Command& worker);

// The launcher's process id, when one runs (for tests and diagnostics).
std::optional<pid_t> launcherPid();

// Making a worker takes the launcher a millisecond, its first one the loading
// of the program too; one that has not answered in this long is stuck (or a
// program that does not serve as a launcher), and the worker is started the
// usual way.
inline constexpr std::chrono::milliseconds kReplyWait{10'000};

// How long a request waits for the launcher's answer: kReplyWait, unless a
// test that counts the launcher's workers on a busy machine waits longer.
void setReplyWait(std::chrono::milliseconds wait);

// The launcher runs while a lease is held: each worker slot holds one, and
// the last lease to go ends the launcher (its workers live on).
class Lease {
public:
    Lease();
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
};

}  // namespace orvane::WorkerLauncher

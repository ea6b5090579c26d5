#pragma once
// Bounded extraction in a child process. A reader that hangs cannot be stopped
// inside the process and a reader that crashes would take the whole application
// with it, so each file is read by a worker: this same binary started with
// kWorkerArgument, which reads one request from its standard input, runs the
// reader and writes one reply to its standard output. The worker is killed when
// its time budget runs out.
//
// Request and reply are small binary frames with a magic tag, a version and
// sizes that the receiving side checks against fixed caps before it allocates.

#include "extract/text_extractor.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace orvane {

inline constexpr const char* kWorkerArgument = "--orvane-extraction-worker";

// What the worker runs for one file; the default is TextExtractor::extractDetailed.
using WorkerReader = std::function<TextExtractor::Outcome(const std::string& path)>;

// Call first thing in main(). When the process was started as a worker, serves
// the one request and returns the process's exit code; otherwise returns absent
// at once and the program goes on. `reader` replaces the real reader (tests use
// it for readers that hang or crash).
std::optional<int> runExtractionWorkerIfAsked(int argc, char** argv, WorkerReader reader = nullptr);

struct WorkerResult {
    enum class Status {
        finished,     // the outcome arrived in time
        timedOut,     // the budget ran out (or was not positive); the worker was killed
        crashed,      // the worker died, or its reply was not a valid frame
        unavailable,  // no worker could be started
        cancelled,    // the caller's cancel flag was raised
    };
    Status status = Status::unavailable;
    TextExtractor::Outcome outcome;  // meaningful only when finished
    std::string detail;              // why, for the log, when not finished
};

// Reads `path` in a worker within `timeoutSeconds`. Blocks the calling thread.
WorkerResult extractInWorker(const std::string& path, double timeoutSeconds,
                             const std::atomic<bool>* cancel = nullptr);

// Frames, exposed for the tests of their checks.
namespace WorkerFrames {
// A request larger than this is refused: it holds one path.
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;
// The extractor keeps at most 2,000,000 characters; 32 MiB holds them in any script.
inline constexpr std::size_t kMaxTextBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxPageMarks = 1'000'000;

std::string encodeRequest(const std::string& path);
std::optional<std::string> decodeRequest(std::string_view frame);
std::string encodeReply(const TextExtractor::Outcome& outcome);
std::optional<TextExtractor::Outcome> decodeReply(std::string_view frame);
}  // namespace WorkerFrames

}  // namespace orvane

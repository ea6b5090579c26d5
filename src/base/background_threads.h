#pragma once
// BackgroundThreads: work that runs on a thread of its own which nobody joins —
// a model loading, a download, a reply being written, a probe of a volume that
// may never answer. Every such thread is counted from its start to its end, so
// that the application, as it shuts down, can wait for them before it closes
// what they report to (the store, the engines, the main executor).
//
// A thread that is stuck (a dead network share) cannot be stopped: the wait is
// bounded and gives up on it.

#include <chrono>
#include <cstddef>
#include <functional>

namespace orvane::BackgroundThreads {

// Runs `work` on a new thread, counted until `work` and everything it captured
// are gone. Throws std::system_error, as std::thread does, when no thread can
// be made; nothing is counted then, and `work` is left as it was, for the
// caller to run otherwise.
void start(std::function<void()>&& work);

// Something that runs work on a thread of its own (a test's stand-in that
// holds the work back, say); empty: start().
using Starter = std::function<void(std::function<void()>&&)>;
// Runs `work` with `starter`, or with start() when it is empty.
void start(const Starter& starter, std::function<void()>&& work);

// How many started threads have not ended yet.
std::size_t running();

// Waits until every started thread has ended, or `limit` has passed; true when
// none is left.
bool waitUntilEnded(std::chrono::milliseconds limit);

}  // namespace orvane::BackgroundThreads

#pragma once
// Waiting for slow work from the indexer's blocking queue without waiting for
// ever. runAsync runs an operation on a thread of its own and waits for it at
// most `timeoutSeconds`; an operation that overruns is abandoned, not stopped:
// it runs to its end and its late result is dropped. Use it for work that
// cannot hang for good or hold anything the pass needs (probes, model calls);
// readers that may hang or crash run in the extraction worker process instead.

#include "base/background_threads.h"
#include "base/deadline.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvane {

template <class T>
struct BoundedResult {
    std::optional<T> value;      // present when the operation returned in time
    std::exception_ptr error;    // set when it threw in time
    bool timedOut = false;       // the limit passed first
};

template <class T>
BoundedResult<T> runAsync(double timeoutSeconds, std::function<T()> operation) {
    // Shared with the worker, which may outlive this call.
    struct Box {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        BoundedResult<T> result;
    };
    auto box = std::make_shared<Box>();
    BackgroundThreads::start([box, operation = std::move(operation)] {
        BoundedResult<T> result;
        try {
            result.value.emplace(operation());
        } catch (...) {
            result.error = std::current_exception();
        }
        std::lock_guard hold(box->lock);
        box->result = std::move(result);
        box->finished = true;
        box->done.notify_all();
    });
    std::unique_lock hold(box->lock);
    if (!box->done.wait_for(hold, deadlineDelay(timeoutSeconds), [&] { return box->finished; })) {
        BoundedResult<T> late;
        late.timedOut = true;
        return late;
    }
    return std::move(box->result);
}

// Whether the file opens for reading and one byte can be read from it.
bool canRead(const std::string& path);

}  // namespace orvane

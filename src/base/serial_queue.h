#pragma once
// SerialQueue: one named worker thread that runs work items first in, first out.

#include "base/executor.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace orvane {

class SerialQueue {
public:
    explicit SerialQueue(std::string name);
    // Runs what is already due, drops delayed work that is not, and joins the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // What the destructor does, while the owner's pointer to the queue is still
    // valid: work that is due may itself queue more (which is then dropped).
    void shutDown();

    const std::string& name() const;

    // Queues `work` behind everything already queued.
    void async(Work work);
    // Queues `work` to run once `delay` has passed; it keeps FIFO order with
    // other work that becomes due at the same moment.
    void asyncAfter(Duration delay, Work work);

    // Runs `fn` on the queue and returns its result. Called from the queue's own
    // thread it runs inline instead of deadlocking. Exceptions are passed back.
    template <class F>
    auto sync(F&& fn) -> std::invoke_result_t<F&>;

    // True when called from this queue's thread.
    bool isCurrent() const;

private:
    void syncRun(Work work);
    struct State;
    std::unique_ptr<State> state_;
};

template <class F>
auto SerialQueue::sync(F&& fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (isCurrent()) return fn();
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
        syncRun([&] {
            try { fn(); } catch (...) { error = std::current_exception(); }
        });
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<R> result;
        syncRun([&] {
            try { result.emplace(fn()); } catch (...) { error = std::current_exception(); }
        });
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

}  // namespace orvane

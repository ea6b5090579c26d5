#pragma once
// ComputeGate: lets one model job (an embedding batch, a model load, an answer
// generation) use the compute resources at a time, in strict arrival order.
// A release with waiters hands the gate straight to the oldest waiter, so a
// newcomer can never slip in ahead of it. Waiting cannot time out or be given
// up: a caller that stops waiting for its job's result still gets its turn,
// runs and releases, and later jobs queue behind it.

#include "base/executor.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <type_traits>

namespace orvane {

class ComputeGate {
public:
    // The process-wide gate, created on first use and never destroyed.
    static ComputeGate& shared();

    ComputeGate() = default;
    ComputeGate(const ComputeGate&) = delete;
    ComputeGate& operator=(const ComputeGate&) = delete;

    // Blocks the calling thread until it holds the gate.
    void acquire();
    // Asynchronous form: `onHeld` runs once the caller holds the gate — at once
    // on this thread when the gate is free, otherwise on the thread whose
    // release() hands it over. `onHeld` must not block for long.
    void acquire(Work onHeld);
    // Called by the holder, exactly once per acquire: passes the gate to the
    // oldest waiter, or frees it.
    void release();

    // Runs `body` holding the gate and returns its result; the gate is released
    // whether the body returns or throws.
    template <class F>
    auto withGate(F&& body) -> std::invoke_result_t<F&> {
        acquire();
        struct Release {
            ComputeGate* gate;
            ~Release() { gate->release(); }
        } guard{this};
        return body();
    }

    bool isBusy() const;
    std::size_t waitingCount() const;

private:
    mutable std::mutex mutex_;
    bool busy_ = false;
    std::deque<Work> waiting_;
};

}  // namespace orvane

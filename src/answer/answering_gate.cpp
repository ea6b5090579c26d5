/*
 * Counts enters and leaves under one mutex; every leave wakes all waiters, which return only once
 * the count is 0.
 */
#include "answer/answering_gate.h"

namespace orvane {

AnsweringGate& AnsweringGate::shared() {
    // Never deleted, so threads still running at exit can use it.
    static auto* gate = new AnsweringGate();
    return *gate;
}

void AnsweringGate::enter() {
    std::lock_guard lock(mutex_);
    ++depth_;
}

void AnsweringGate::leave() {
    {
        std::lock_guard lock(mutex_);
        if (depth_ > 0) --depth_;
    }
    changed_.notify_all();
}

int AnsweringGate::depth() const {
    std::lock_guard lock(mutex_);
    return depth_;
}

void AnsweringGate::waitUntilIdle() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return depth_ == 0; });
}

}  // namespace orvane

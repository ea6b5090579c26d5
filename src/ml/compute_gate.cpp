/*
 * Hands one slot from job to job through a flag and a queue of callbacks, both guarded by mutex_.
 * The blocking acquire() goes through the callback form and sleeps until its callback wakes it. A
 * release() with waiters runs the oldest callback on the releasing thread.
 */
#include "ml/compute_gate.h"

#include <memory>

namespace orvane {

ComputeGate& ComputeGate::shared() {
    static ComputeGate* gate = new ComputeGate();  // never destroyed: holders may outlive static teardown
    return *gate;
}

void ComputeGate::acquire(Work onHeld) {
    {
        std::lock_guard lock(mutex_);
        if (busy_) {
            waiting_.push_back(std::move(onHeld));
            return;
        }
        busy_ = true;
    }
    // Runs after the lock is dropped, since onHeld may itself call release(), which locks mutex_
    // again.
    onHeld();
}

void ComputeGate::acquire() {
    struct Turn {
        std::mutex mutex;
        std::condition_variable cv;
        bool held = false;
    };
    // Shared, as the callback may still be unlocking turn->mutex when the woken caller returns.
    auto turn = std::make_shared<Turn>();
    acquire([turn] {
        std::lock_guard lock(turn->mutex);
        turn->held = true;
        turn->cv.notify_one();
    });
    std::unique_lock lock(turn->mutex);
    turn->cv.wait(lock, [&] { return turn->held; });
}

void ComputeGate::release() {
    Work next;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            busy_ = false;
            return;
        }
        // busy_ stays true: ownership passes directly to the oldest waiter.
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    next();
}

bool ComputeGate::isBusy() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

std::size_t ComputeGate::waitingCount() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

}  // namespace orvane

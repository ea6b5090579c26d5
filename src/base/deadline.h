#pragma once
// Deadline helpers: give up on slow asynchronous work without leaving anyone waiting.
//
//   withDeadline  races an operation against a timer on the main executor.
//   OneShot       delivers a value to a waiter exactly once, however many fire.
//   StallClock    remembers when progress was last seen, so a watchdog can measure silence.
//   TaskBox       holds a running task so another party can cancel it.

#include "base/executor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvane {

// Resumes one waiter exactly once. A value fired before the waiter is armed is
// kept and handed over when it arms; every fire after the first is ignored.
// The waiter is always called outside the lock.
template <class T>
class OneShot {
public:
    using Continuation = std::function<void(T)>;

    void arm(Continuation continuation) {
        std::unique_lock lock(lock_);
        if (spent_ && pending_) {
            T value = std::move(*pending_);
            pending_.reset();
            lock.unlock();
            continuation(std::move(value));
            return;
        }
        continuation_ = std::move(continuation);
    }

    void fire(T value) {
        Continuation taken;
        {
            std::lock_guard lock(lock_);
            if (spent_) return;
            spent_ = true;
            if (continuation_) {
                taken = std::move(continuation_);
                continuation_ = nullptr;
            } else {
                pending_.emplace(std::move(value));
                return;
            }
        }
        taken(std::move(value));
    }

private:
    std::mutex lock_;
    Continuation continuation_;
    std::optional<T> pending_;
    bool spent_ = false;
};

// When progress was last seen. The clock is injectable so watchdogs can run on virtual time.
class StallClock {
public:
    using Now = std::function<TimePoint()>;
    explicit StallClock(Now now = [] { return Clock::now(); }) : now_(std::move(now)), last_(now_()) {}

    // Records progress now.
    void touch() {
        const TimePoint t = now_();
        std::lock_guard lock(lock_);
        last_ = t;
    }
    // Time since the last progress.
    Duration silence() const {
        const TimePoint t = now_();
        std::lock_guard lock(lock_);
        return t - last_;
    }

private:
    Now now_;
    mutable std::mutex lock_;
    TimePoint last_;
};

// A handle on background work that can be asked to stop. Cancelling is
// cooperative: the work checks isCancelled(); an optional hook runs once on cancel.
class TaskHandle {
public:
    explicit TaskHandle(Work onCancel = nullptr) : onCancel_(std::move(onCancel)) {}
    void cancel() {
        if (cancelled_.exchange(true)) return;
        if (onCancel_) onCancel_();
    }
    bool isCancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
    Work onCancel_;
};

// Holds the task one party started so that another party can cancel it.
class TaskBox {
public:
    void store(std::shared_ptr<TaskHandle> task) {
        std::lock_guard lock(lock_);
        task_ = std::move(task);
    }
    std::shared_ptr<TaskHandle> task() const {
        std::lock_guard lock(lock_);
        return task_;
    }
    // Cancels the stored task, if any. The task is cancelled outside the lock.
    void cancel() {
        if (auto t = task()) t->cancel();
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<TaskHandle> task_;
};

template <class T>
struct DeadlineResult {
    std::optional<T> value;  // present only when the operation finished in time
    bool timedOut = false;   // true when the time limit passed first
};

// The longest limit a nanosecond count can express.
inline constexpr double kDeadlineMaxSeconds = 18446744073.7;

// The time limit as a delay. A limit that is not a number or negative counts as
// zero (the timer wins at the next turn); one beyond what nanoseconds can count
// is capped there, instead of overflowing into a wrong, short wait.
inline Duration deadlineDelay(double seconds) {
    if (!(seconds > 0)) return Duration::zero();
    const double capped = std::min(seconds, kDeadlineMaxSeconds);
    const double nanos = capped * 1e9;
    if (nanos >= static_cast<double>(Duration::max().count())) return Duration::max();
    return Duration(static_cast<Duration::rep>(nanos));
}

// Races `operation` against a timer of `seconds`, both on `main`. The operation is
// handed a `done` callback that it calls once with its value, or with nothing when
// it failed (from any thread); an exception thrown by the operation also counts as
// failure.
// `completion` runs on `main`, exactly once, with:
//   {value, false}  the operation finished in time,
//   {none,  false}  it failed first,
//   {none,  true}   the limit passed first; the operation goes on and its result is dropped.
template <class T>
void withDeadline(MainExecutor& main, double seconds,
                  std::function<void(std::function<void(std::optional<T>)> done)> operation,
                  std::function<void(DeadlineResult<T>)> completion) {
    auto shot = std::make_shared<OneShot<DeadlineResult<T>>>();
    main.post([&main, shot, completion = std::move(completion), operation = std::move(operation),
               seconds]() mutable {
        shot->arm(std::move(completion));
        // `done` may be called from any thread; the result is delivered on `main`.
        auto done = [&main, shot](std::optional<T> value) {
            auto box = std::make_shared<std::optional<T>>(std::move(value));
            main.post([shot, box] { shot->fire(DeadlineResult<T>{std::move(*box), false}); });
        };
        main.post([shot, done, operation = std::move(operation)]() mutable {
            try {
                operation(done);
            } catch (...) {
                done(std::nullopt);
            }
        });
        main.postAfter(deadlineDelay(seconds),
                       [shot] { shot->fire(DeadlineResult<T>{std::nullopt, true}); });
    });
}

}  // namespace orvane

#pragma once
// The main loop of a test whose work arrives from other threads: a manual
// executor that also says when something was posted, so the test sleeps until
// then instead of for a while.

#include "base/manual_executor.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace orvane::testing {

class SignallingExecutor final : public MainExecutor {
public:
    // Only bounds a failing test; every wait ends on a post.
    static constexpr std::chrono::seconds kFailureBound{20};

    void post(Work work) override {
        loop.post(std::move(work));
        std::lock_guard lock(mutex_);
        ++posts_;
        arrived_.notify_all();
    }
    void postAfter(Duration delay, Work work) override { loop.postAfter(delay, std::move(work)); }
    TimePoint now() const override { return loop.now(); }
    bool isCurrent() const override { return loop.isCurrent(); }

    // Waits for a post not waited for yet, then runs what is due.
    void waitForPostAndRun() {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return posts_ > consumed_; });
        ++consumed_;
        lock.unlock();
        loop.runUntilIdle();
    }

    // Turns the loop until `done` holds, sleeping only until the next post;
    // false when nothing came within the bound.
    bool runUntil(const std::function<bool()>& done) {
        for (;;) {
            std::uint64_t seen;
            {
                std::lock_guard lock(mutex_);
                seen = posts_;
            }
            loop.runUntilIdle();
            if (done()) return true;
            std::unique_lock lock(mutex_);
            if (!arrived_.wait_for(lock, kFailureBound, [&] { return posts_ != seen; })) return false;
        }
    }

    ManualExecutor loop;

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::uint64_t posts_ = 0;
    std::uint64_t consumed_ = 0;
};

}  // namespace orvane::testing

/*
 * Work waits in a map ordered by due time and then by sequence number, so the first entry is the
 * next to run. Posting only adds to the map; items run on the thread that calls runUntilIdle or
 * advance. The mutex guards the map, the clock and the counter.
 */
#include "base/manual_executor.h"

#include <algorithm>

namespace orvane {

ManualExecutor::ManualExecutor() : now_(TimePoint{}), owner_(std::this_thread::get_id()) {}

void ManualExecutor::post(Work work) { postAfter(Duration::zero(), std::move(work)); }

void ManualExecutor::postAfter(Duration delay, Work work) {
    std::lock_guard lock(mutex_);
    items_.emplace(std::make_pair(now_ + std::max(delay, Duration::zero()), nextSequence_++),
                   std::move(work));
}

TimePoint ManualExecutor::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualExecutor::isCurrent() const { return std::this_thread::get_id() == owner_; }

bool ManualExecutor::runOneDue() {
    Work work;
    {
        std::lock_guard lock(mutex_);
        if (items_.empty() || items_.begin()->first.first > now_) return false;
        // Taken out of the map and run after the lock is released, so that the work can itself
        // post or read the clock without deadlock.
        work = std::move(items_.begin()->second);
        items_.erase(items_.begin());
    }
    work();
    return true;
}

std::size_t ManualExecutor::runUntilIdle() {
    std::size_t count = 0;
    while (runOneDue()) ++count;
    return count;
}

// With items due at 3 and 7, advancing from 0 by 10 stops the clock at 3, 7 and 10. If the item at
// 3 posts one with delay 2, that one runs at 5 in the same call.
std::size_t ManualExecutor::advance(Duration by) {
    TimePoint target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + by;
    }
    std::size_t count = runUntilIdle();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (items_.empty() || items_.begin()->first.first > target) {
                now_ = target;
                break;
            }
            now_ = std::max(now_, items_.begin()->first.first);
        }
        count += runUntilIdle();
    }
    return count + runUntilIdle();
}

std::size_t ManualExecutor::pending() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

}  // namespace orvane

#pragma once
// ManualExecutor: a MainExecutor for tests. Nothing runs until the test turns
// the loop, and time moves only when the test advances the virtual clock, so
// debounces and time-outs are tested without sleeping.

#include "base/executor.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace orvane {

class ManualExecutor final : public MainExecutor {
public:
    ManualExecutor();

    void post(Work work) override;
    void postAfter(Duration delay, Work work) override;
    TimePoint now() const override;
    // The thread that created the executor counts as its "main" thread.
    bool isCurrent() const override;

    // Runs everything due now, including work queued while running. Returns how many ran.
    std::size_t runUntilIdle();
    // Moves the virtual clock forward step by step through every due item, running each.
    std::size_t advance(Duration by);
    // Number of items waiting (due or not).
    std::size_t pending() const;

private:
    bool runOneDue();

    mutable std::mutex mutex_;
    TimePoint now_;
    std::uint64_t nextSequence_ = 0;
    std::map<std::pair<TimePoint, std::uint64_t>, Work> items_;
    std::thread::id owner_;
};

}  // namespace orvane

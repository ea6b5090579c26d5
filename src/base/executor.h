#pragma once
// Executors: where a piece of work runs. The engine never touches Qt; code that
// must land on the interface thread posts to an injected MainExecutor instead.

#include <chrono>
#include <functional>

namespace orvane {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = std::chrono::nanoseconds;
using Work = std::function<void()>;

// Runs work on one particular thread (the interface thread in the app, a test's
// own loop in tests). post and postAfter may be called from any thread.
class MainExecutor {
public:
    virtual ~MainExecutor() = default;

    // Queues `work` to run after everything already queued.
    virtual void post(Work work) = 0;
    // Queues `work` to run no earlier than `delay` from now().
    virtual void postAfter(Duration delay, Work work) = 0;
    // The executor's clock: real time in the app, virtual time in tests.
    virtual TimePoint now() const = 0;
    // True when called on the executor's own thread.
    virtual bool isCurrent() const = 0;
};

}  // namespace orvane

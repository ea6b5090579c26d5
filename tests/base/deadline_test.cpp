/*
 * Checks a time limit put on an operation that answers through a callback, and the helpers around
 * it. withDeadline starts the operation and gives the caller one DeadlineResult: a value, a
 * time-out, or neither when the operation failed. ManualExecutor runs on virtual time that the
 * tests move with advance, so limits of many seconds cost no real waiting. The remaining tests
 * cover turning seconds into a Duration, a callback slot that may be fired before it is armed, a
 * clock of silence, and a holder for a task to cancel.
 */
#include "base/deadline.h"
#include "base/manual_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// An operation that answers `value` after `after` of virtual time, counting when it really ends.
std::function<void(std::function<void(std::optional<std::string>)>)> answerAfter(ManualExecutor& main, Duration after,
                                                                               std::string value, bool* ended) {
    // The value is captured by copy because the answer comes after this function has returned. The
    // executor is held by reference and must outlive the operation.
    return [&main, after, value, ended](std::function<void(std::optional<std::string>)> done) {
        main.postAfter(after, [done, value, ended] {
            // Set before done is called, so it records the operation's real end even when nobody
            // takes the value any more.
            if (ended) *ended = true;
            done(value);
        });
    };
}

}  // namespace

TEST(WithDeadline, FastOperationWinsWithItsValue) {
    ManualExecutor main;
    std::optional<DeadlineResult<std::string>> result;
    withDeadline<std::string>(main, 2.0, answerAfter(main, 500ms, "done", nullptr),
                              [&](DeadlineResult<std::string> r) { result = r; });
    // This passes the answer at 500 ms and the limit at 2 s, so a time-out that still fired after
    // the answer would overwrite the result and show.
    main.advance(10s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value, "done");
    EXPECT_FALSE(result->timedOut);
}

TEST(WithDeadline, SlowOperationTimesOutButStillRunsToItsEnd) {
    ManualExecutor main;
    int completions = 0;
    std::optional<DeadlineResult<std::string>> result;
    bool ended = false;
    withDeadline<std::string>(main, 1.0, answerAfter(main, 3s, "late", &ended), [&](DeadlineResult<std::string> r) {
        ++completions;
        result = r;
    });
    // Exactly the limit: the wait is over at 1 s, while the operation is not due until 3 s.
    main.advance(1s);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->timedOut);
    EXPECT_FALSE(result->value);
    EXPECT_FALSE(ended);
    // Virtual time is now 6 s, past the operation's end, so its late answer has had its chance to
    // arrive.
    main.advance(5s);
    EXPECT_TRUE(ended);           // the operation was not cut short
    EXPECT_EQ(completions, 1);    // and its late value was dropped
    EXPECT_TRUE(result->timedOut);
}

TEST(WithDeadline, FailureEndsTheWaitAtOnce) {
    struct Case {
        const char* name;
        std::function<void(std::function<void(std::optional<int>)>)> operation;
    };
    const Case cases[] = {
        {"throws", [](auto) { throw std::runtime_error("model failed"); }},
        {"reports failure", [](auto done) { done(std::nullopt); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualExecutor main;
        std::optional<DeadlineResult<int>> result;
        withDeadline<int>(main, 30.0, c.operation, [&](DeadlineResult<int> r) { result = r; });
        main.runUntilIdle();
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->value);
        // A failure is told from a time-out by this flag alone, as both come without a value. It
        // must be false here because the operation ended the wait, not the 30 second limit.
        EXPECT_FALSE(result->timedOut);
    }
}

TEST(WithDeadline, DoneFromAnotherThreadIsDeliveredOnMain) {
    ManualExecutor main;
    std::optional<DeadlineResult<int>> result;
    std::thread worker;
    // Holds the worker back until main has run once, so that the answer comes after withDeadline
    // has returned and its first work is done.
    std::atomic<bool> release{false};
    withDeadline<int>(main, 5.0,
                      [&](auto done) {
                          worker = std::thread([done, &release] {
                              while (!release) std::this_thread::yield();
                              done(5);
                          });
                      },
                      [&](DeadlineResult<int> r) {
                          EXPECT_TRUE(main.isCurrent());
                          result = r;
                      });
    main.runUntilIdle();
    release = true;
    // After the join, done(5) has surely returned. A result that is still empty therefore means
    // that the answer was queued for main and not delivered on the worker.
    worker.join();
    EXPECT_FALSE(result);  // delivered only when main turns
    main.runUntilIdle();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value, 5);
}

TEST(DeadlineDelay, OutOfRangeLimitsAreClampedNotOverflowed) {
    EXPECT_EQ(deadlineDelay(1.5), 1500ms);
    EXPECT_EQ(deadlineDelay(-3), Duration::zero());
    // NaN compares false with everything, so an ordinary check for too small or too large lets it
    // through, and converting it to an integer is undefined.
    EXPECT_EQ(deadlineDelay(std::nan("")), Duration::zero());
    // 1e30 seconds do not fit a 64-bit count. Asking for more than half the largest value accepts
    // any clamp near the top but not a wrapped, negative or small delay.
    EXPECT_GT(deadlineDelay(1e30), Duration(std::numeric_limits<std::int64_t>::max() / 2));
}

TEST(OneShot, FireBeforeArmDeliversOnArm) {
    OneShot<int> shot;
    shot.fire(3);
    int got = 0;
    shot.arm([&](int v) { got = v; });
    EXPECT_EQ(got, 3);
}

TEST(OneShot, OnlyTheFirstFireCounts) {
    OneShot<int> shot;
    int calls = 0, got = 0;
    shot.arm([&](int v) {
        ++calls;
        got = v;
    });
    shot.fire(1);
    shot.fire(2);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, 1);

    // The same rule when both values come before anyone listens: 10 is kept, 20 is dropped, and
    // arming delivers 10.
    OneShot<int> early;
    early.fire(10);
    early.fire(20);
    early.arm([&](int v) { got = v; });
    EXPECT_EQ(got, 10);
}

TEST(StallClockAndTaskBox, MeasureSilenceAndCancelTheStoredTask) {
    TimePoint now{};
    // The clock reads the test's own variable by reference, so adding to it is how time passes
    // here.
    StallClock clock([&] { return now; });
    now += 3s;
    EXPECT_EQ(clock.silence(), 3s);
    clock.touch();
    now += 1s;
    // One second and not four: touch starts the measure again.
    EXPECT_EQ(clock.silence(), 1s);

    TaskBox box;
    box.cancel();  // nothing stored: no effect
    int hooks = 0;
    auto task = std::make_shared<TaskHandle>([&] { ++hooks; });
    box.store(task);
    box.cancel();
    box.cancel();
    EXPECT_TRUE(task->isCancelled());
    // Two cancels run the hook once. The test keeps its own shared pointer to the task, so it can
    // still ask it after the box has cancelled it.
    EXPECT_EQ(hooks, 1);
}

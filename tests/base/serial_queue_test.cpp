#include "base/manual_executor.h"
#include "base/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace orvane;
using namespace std::chrono_literals;

TEST(SerialQueue, RunsWorkInSubmissionOrderOnOneThread) {
    SerialQueue queue("test.order");
    std::vector<int> seen;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            seen.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    }
    queue.sync([] {});
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
    for (auto id : threads) EXPECT_EQ(id, threads.front());
    EXPECT_NE(threads.front(), std::this_thread::get_id());
}

TEST(SerialQueue, SyncReturnsValuesRunsInlineWhenNestedAndPassesExceptions) {
    SerialQueue queue("test.sync");
    EXPECT_EQ(queue.sync([] { return 41 + 1; }), 42);
    // A nested sync on the queue's own thread must not deadlock.
    const int nested = queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        return queue.sync([] { return 7; });
    });
    EXPECT_EQ(nested, 7);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_EQ(queue.sync([] { return 1; }), 1);  // still alive after the throw
}

TEST(SerialQueue, AsyncAfterWaitsAndKeepsOrderWithImmediateWork) {
    SerialQueue queue("test.after");
    std::vector<int> seen;
    const auto start = Clock::now();
    std::atomic<bool> ranDelayed{false};
    Clock::time_point delayedAt;
    queue.asyncAfter(50ms, [&] {
        delayedAt = Clock::now();
        seen.push_back(2);
        ranDelayed = true;
    });
    queue.async([&] { seen.push_back(1); });
    while (!ranDelayed) std::this_thread::sleep_for(1ms);
    queue.sync([] {});
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_GE(delayedAt - start, 50ms);
}

TEST(SerialQueue, DestructionRunsQueuedWorkAndDropsDelayedWork) {
    std::atomic<int> ran{0};
    {
        SerialQueue queue("test.drain");
        queue.asyncAfter(10s, [&] { ran += 100; });
        for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 10);
}

TEST(ManualExecutor, RunsOnlyWhenTurnedAndMovesOnVirtualTime) {
    ManualExecutor main;
    std::vector<std::string> seen;
    main.postAfter(180ms, [&] { seen.push_back("180"); });
    main.postAfter(120ms, [&] {
        seen.push_back("120");
        main.post([&] { seen.push_back("posted at 120"); });
    });
    main.post([&] { seen.push_back("now"); });
    EXPECT_TRUE(seen.empty());
    main.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"now"}));
    main.advance(119ms);
    EXPECT_EQ(seen.size(), 1u);
    main.advance(1ms);
    EXPECT_EQ(seen, (std::vector<std::string>{"now", "120", "posted at 120"}));
    EXPECT_EQ(main.now(), TimePoint{} + 120ms);
    main.advance(100ms);
    EXPECT_EQ(seen.back(), "180");
    EXPECT_EQ(main.now(), TimePoint{} + 220ms);
    EXPECT_EQ(main.pending(), 0u);
}

// An owner joins its queue with shutDown() while its pointer still holds: work
// that is due then may queue more through that pointer (immediate work runs,
// delayed work is dropped).
TEST(SerialQueue, WorkRunningAtShutDownMayStillQueueMore) {
    auto queue = std::make_unique<SerialQueue>("test.shutdown");
    std::promise<void> started;
    std::promise<void> release;
    std::atomic<int> ran{0};
    queue->async([&] {
        started.set_value();
        release.get_future().wait();
        queue->async([&] { ++ran; });
        queue->asyncAfter(std::chrono::hours(1), [&] { ran += 100; });
    });
    started.get_future().wait();
    std::thread joiner([&] { queue->shutDown(); });
    release.set_value();
    joiner.join();
    queue.reset();
    EXPECT_EQ(ran.load(), 1);
}

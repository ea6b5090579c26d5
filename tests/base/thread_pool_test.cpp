#include "base/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using orvane::ThreadPool;

TEST(ThreadPoolTest, EveryItemRunsOnceEvenWithManyCallersAndCallsFromInsideThePool) {
    ThreadPool pool(3);
    constexpr std::size_t kOuter = 6;
    constexpr std::size_t kInner = 50;
    std::vector<std::atomic<int>> runs(kOuter * kInner);
    auto call = [&] {
        // Each outer item makes a call of its own from whatever thread runs it,
        // pool threads included: the pool is busy with the outer items.
        pool.parallelFor(kOuter, [&](std::size_t outer) {
            pool.parallelFor(kInner, [&](std::size_t inner) { ++runs[outer * kInner + inner]; });
        });
    };
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c) callers.emplace_back(call);
    for (auto& caller : callers) caller.join();
    for (const auto& count : runs) EXPECT_EQ(count.load(), 4);
}

TEST(ThreadPoolTest, AnItemsExceptionReachesTheCallerAfterEveryItemEnded) {
    for (const std::size_t helpers : {0, 2}) {
        ThreadPool pool(helpers);
        std::atomic<int> ended{0};
        EXPECT_THROW(pool.parallelFor(20,
                                      [&](std::size_t i) {
                                          ++ended;
                                          if (i == 3) throw std::runtime_error("item 3");
                                      }),
                     std::runtime_error);
        EXPECT_EQ(ended.load(), 20) << helpers;
        pool.parallelFor(0, [](std::size_t) { FAIL(); });
    }
}

#include "base/background_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace BackgroundThreads = orvane::BackgroundThreads;
using namespace std::chrono_literals;

// Shutdown waits for a thread until its work and what the work captured are
// gone, and a wait whose limit passes first says so.
TEST(BackgroundThreadsTest, AWaitEndsWhenTheLastThreadAndWhatItHeldAreGone) {
    ASSERT_TRUE(BackgroundThreads::waitUntilEnded(60s));
    std::promise<void> release;
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    BackgroundThreads::start([gate = release.get_future().share(), held = std::move(held)] { gate.wait(); });
    BackgroundThreads::start([] {});

    EXPECT_FALSE(BackgroundThreads::waitUntilEnded(0ms));
    EXPECT_GE(BackgroundThreads::running(), 1u);
    release.set_value();
    ASSERT_TRUE(BackgroundThreads::waitUntilEnded(60s));
    EXPECT_EQ(BackgroundThreads::running(), 0u);
    EXPECT_TRUE(watch.expired());
}

/*
 * Checks the gate's queue first on one thread with callbacks, then with real threads that block,
 * and last through withGate, which has to let go even when its body throws. A release passes the
 * gate straight to the longest waiter, so the gate stays busy until a release finds nobody queued.
 */
#include "ml/compute_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orvane {
namespace {

TEST(ComputeGateTest, HandsOverInArrivalOrderAndNeverLetsANewcomerIn) {
    ComputeGate gate;
    std::vector<std::string> held;
    gate.acquire([&] { held.push_back("A"); });
    gate.acquire([&] { held.push_back("B"); });
    gate.acquire([&] { held.push_back("C"); });
    EXPECT_EQ(held, (std::vector<std::string>{"A"}));
    EXPECT_EQ(gate.waitingCount(), 2u);

    // B's callback has run by the time release() returns, as the check below reads `held` with
    // nothing else having run.
    gate.release();  // A → B
    gate.acquire([&] { held.push_back("D"); });  // arrives right after the hand-over: queues behind C
    EXPECT_EQ(held, (std::vector<std::string>{"A", "B"}));
    gate.release();  // B → C
    gate.release();  // C → D
    EXPECT_EQ(held, (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_TRUE(gate.isBusy());
    gate.release();
    EXPECT_FALSE(gate.isBusy());
    EXPECT_EQ(gate.waitingCount(), 0u);
}

TEST(ComputeGateTest, BlockingWaitersRunOneAtATimeInOrder) {
    ComputeGate gate;
    gate.acquire();
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            gate.acquire();
            if (inside.fetch_add(1) != 0) overlapped = true;
            // `order` has no lock of its own: the gate is what keeps these writes apart.
            order.push_back(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Has to come before the release, or the next holder could still count this thread and
            // report an overlap that never happened.
            inside.fetch_sub(1);
            gate.release();
        });
        // Let each thread queue before the next one starts, so arrival order is known.
        while (gate.waitingCount() != static_cast<std::size_t>(i + 1)) std::this_thread::yield();
    }
    gate.release();
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(gate.isBusy());
}

TEST(ComputeGateTest, WithGateReleasesOnSuccessAndOnFailure) {
    ComputeGate gate;
    EXPECT_EQ(gate.withGate([&] { return gate.isBusy() ? 42 : 0; }), 42);
    EXPECT_FALSE(gate.isBusy());
    EXPECT_THROW(gate.withGate([]() -> int { throw std::runtime_error("model failed"); }), std::runtime_error);
    EXPECT_FALSE(gate.isBusy());
    EXPECT_EQ(&ComputeGate::shared(), &ComputeGate::shared());
}

}  // namespace
}  // namespace orvane

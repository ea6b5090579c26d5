// The worker pool's thread count, in a process of its own: the pool starts
// once, at its first section, sized by what the process may run on then.

#include "ml/tensor.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <cstdlib>

namespace orvane {
namespace {

// Before main: the process held to two of the cores it may run on (where it
// may run on more), as taskset or a cpuset would hold it, before the pool starts.
const bool heldToTwoCores = [] {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0 || CPU_COUNT(&mask) < 3) return false;
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu)
        if (CPU_ISSET(cpu, &mask)) CPU_SET(cpu, &two);
    return sched_setaffinity(0, sizeof two, &two) == 0;
}();

TEST(PoolThreadsTest, APoolHeldToSomeCoresHasAThreadForEachOfThemOnly) {
    if (!heldToTwoCores) GTEST_SKIP() << "this process may run on fewer than three cores: nothing to hold it to";
    EXPECT_EQ(usableCores(), 2u);
    EXPECT_EQ(parallelThreads(), 2u);
}

// Run with ORVANE_THREADS=3 (tests/ml/CMakeLists.txt).
TEST(PoolFixedThreadsTest, TheCountFromTheEnvironmentHoldsWhateverTheLoadAndNoChoiceMovesIt) {
    ASSERT_STREQ(std::getenv("ORVANE_THREADS"), "3");
    EXPECT_EQ(parallelThreads(), 3u);
    // A machine full of other work: a pool fitted to the load would shrink.
    setParallelLoadProbe([] { return std::size_t(64); });
    for (int section = 0; section < 2000; ++section) parallelFor(4, [](std::size_t) {});
    EXPECT_EQ(parallelThreadsTakingPart(), 3u);
    ThreadChoice choice;
    for (int pass = 0; pass < 40; ++pass) {
        const std::size_t threads = choice.next();
        ASSERT_EQ(threads, 3u);
        choice.record(threads, 1.0 / static_cast<double>(threads));
    }
    setParallelLoadProbe({});
}

}  // namespace
}  // namespace orvane

#include "indexing/read_pool.h"

#include "indexing/test_readers.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace orvane {
namespace {

namespace fs = std::filesystem;

PreparedRead readAs(std::size_t index) {
    PreparedRead read;
    read.logLines.push_back("item " + std::to_string(index));
    return read;
}

// Items come back in order, each as its slot made it; once the pool is shut
// down, a pass that begins after it gets every item back cancelled at once,
// however far the pass before it had got.
TEST(ReadPool, APassBegunAfterShutDownGetsItsItemsCancelled) {
    const fs::path folder = testing::scratchFolder();
    {
        ReadPool pool(2, folder, [] { return Clock::now(); });
        pool.begin(5, [](std::size_t i, ExtractionWorker&, CrashSentinel&) { return readAs(i); });
        for (std::size_t i = 0; i < 5; ++i) {
            const PreparedRead read = pool.take(i);
            ASSERT_EQ(read.logLines.size(), 1u);
            EXPECT_EQ(read.logLines[0], "item " + std::to_string(i));
            EXPECT_FALSE(read.leftWaiting);
        }
        pool.end();

        pool.shutDown();
        pool.begin(3, [](std::size_t i, ExtractionWorker&, CrashSentinel&) { return readAs(i); });
        for (std::size_t i = 0; i < 3; ++i) {
            const PreparedRead read = pool.take(i);
            EXPECT_TRUE(read.leftWaiting) << i;
            EXPECT_EQ(read.result.status, WorkerResult::Status::cancelled) << i;
        }
        pool.end();
    }
    fs::remove_all(folder);
}

}  // namespace
}  // namespace orvane

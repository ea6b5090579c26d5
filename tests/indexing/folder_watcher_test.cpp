#include "indexing/folder_watcher.h"

#include "base/manual_executor.h"
#include "indexing/test_readers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::writeFile;

class FolderWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = testing::scratchFolder();
        fs::create_directories(folder / "sub" / "deeper");
        watcher.onChange = [this] { ++changes; };
    }
    void TearDown() override { fs::remove_all(folder); }

    // Lets the watcher thread deliver what the kernel has queued, turning the
    // main loop in real time until nothing new arrives for a moment.
    void drainEvents() {
        int quiet = 0;
        while (quiet < 20) {
            std::this_thread::sleep_for(5ms);
            quiet = main.runUntilIdle() == 0 ? quiet + 1 : 0;
        }
    }

    fs::path folder;
    ManualExecutor main;
    FolderWatcher watcher{main};
    int changes = 0;
};

TEST_F(FolderWatcherTest, BurstOfWritesGivesOneDebouncedChange) {
    watcher.start({folder.string()});
    EXPECT_EQ(watcher.watchedFolders(), 3);
    for (int i = 0; i < 20; ++i) writeFile(folder / "sub" / ("f" + std::to_string(i) + ".txt"), "x");
    writeFile(folder / "sub" / "deeper" / "g.txt", "y");
    // The burst has reached the main loop (its first batch is waiting there)
    // before the clock moves, however long a busy machine keeps the watcher waiting.
    ASSERT_TRUE(eventually([&] {
        main.runUntilIdle();
        return main.pending() > 0;
    }));
    drainEvents();
    EXPECT_EQ(changes, 0);
    main.advance(FolderWatcher::kLatency + watcher.debounceInterval - 1ms);
    EXPECT_LE(changes, 1);
    main.advance(FolderWatcher::kLatency + 1ms);
    EXPECT_EQ(changes, 1);
    main.advance(60s);
    EXPECT_EQ(changes, 1);
}

TEST_F(FolderWatcherTest, AChangeIsToldWithinTheMaximumWaitWhileATrickleGoesOn) {
    watcher.start({folder.string()});
    // A log appended to every second, for far longer than the longest wait.
    const auto trickle = 3 * (FolderWatcher::kLatency + FolderWatcher::kMaxWait);
    Duration elapsed{0};
    std::vector<Duration> toldAt;
    watcher.onChange = [&] { toldAt.push_back(elapsed); };
    for (; elapsed < trickle; elapsed += 1s) {
        std::ofstream(folder / "app.log", std::ios::app) << "line\n";
        drainEvents();
        main.advance(1s);
    }
    ASSERT_FALSE(toldAt.empty());
    EXPECT_LE(toldAt.front(), FolderWatcher::kLatency + FolderWatcher::kMaxWait);
    for (std::size_t i = 1; i < toldAt.size(); ++i) {
        EXPECT_LE(toldAt[i] - toldAt[i - 1], FolderWatcher::kLatency + FolderWatcher::kMaxWait + 1s) << i;
    }
    // Still debounced: far fewer notifications than changes.
    EXPECT_LE(toldAt.size(), 4u);
}

TEST_F(FolderWatcherTest, NewSubfolderIsWatched) {
    watcher.start({folder.string()});
    fs::create_directories(folder / "fresh");
    ASSERT_TRUE(eventually([&] { return watcher.watchedFolders() == 4; }));
    drainEvents();
    main.advance(10s);
    ASSERT_EQ(changes, 1);
    writeFile(folder / "fresh" / "inside.txt", "z");
    drainEvents();
    main.advance(10s);
    EXPECT_EQ(changes, 2);
}

TEST_F(FolderWatcherTest, RestartDropsThePendingChangeAndAnEmptyListStops) {
    watcher.start({folder.string()});
    writeFile(folder / "a.txt", "1");
    drainEvents();
    watcher.start({(folder / "sub").string()});
    main.advance(10s);
    EXPECT_EQ(changes, 0);
    // Changes made before a start are not reported.
    EXPECT_EQ(watcher.watchedFolders(), 2);

    watcher.start({});
    EXPECT_EQ(watcher.watchedFolders(), 0);
    writeFile(folder / "sub" / "b.txt", "2");
    drainEvents();
    main.advance(10s);
    EXPECT_EQ(changes, 0);
}

TEST_F(FolderWatcherTest, DeletingTheWatchedFolderIsAChange) {
    watcher.start({(folder / "sub").string()});
    fs::remove_all(folder / "sub");
    drainEvents();
    main.advance(10s);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(watcher.watchLimitReached());
}

}  // namespace
}  // namespace orvane

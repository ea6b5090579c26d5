// The mount watcher over a pipe the test writes mount tables into, the way the
// kernel hands a changed /proc/self/mountinfo to its reader.

#include "platform/mount_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Only bounds a failing test; every wait ends on the callback.
constexpr auto kFailureBound = 20s;

constexpr const char* kRootOnly = "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";
constexpr const char* kWithDrive =
    "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
    "97 22 8:17 / /media/ann/STICK rw,nosuid - vfat /dev/sdb1 rw\n";

class MountWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-mounts-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        root = pattern;
        source.table = root / "mountinfo";
        source.changeEvents = POLLIN;
        ASSERT_EQ(::mkfifo(source.table.c_str(), 0600), 0);
        // Read and write: opening the write end alone would wait for a reader.
        writer = ::open(source.table.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
    }
    void TearDown() override {
        if (writer >= 0) ::close(writer);
        std::filesystem::remove_all(root);
    }

    void writeTable(const char* table) {
        const std::string text(table);
        ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::function<void()> counter() {
        return [this] {
            std::lock_guard lock(mutex);
            ++changes;
            wake.notify_all();
        };
    }
    bool waitForChanges(int count) {
        std::unique_lock lock(mutex);
        return wake.wait_for(lock, kFailureBound, [&] { return changes >= count; });
    }

    std::filesystem::path root;
    MountWatcher::Source source;
    int writer = -1;
    std::mutex mutex;
    std::condition_variable wake;
    int changes = 0;
};

TEST_F(MountWatcherTest, ADifferentTableCallsBackAndTheSameTableDoesNot) {
    MountWatcher watcher(counter(), source);
    ASSERT_TRUE(watcher.start());
    writeTable(kWithDrive);
    ASSERT_TRUE(waitForChanges(1));
    // The same table again is no change; the drive leaving is one.
    writeTable(kWithDrive);
    writeTable(kRootOnly);
    ASSERT_TRUE(waitForChanges(2));
    watcher.stop();
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(watcher.running());
}

TEST_F(MountWatcherTest, AStoppedWatcherIsSilentAndARestartedOneHearsAgain) {
    MountWatcher watcher(counter(), source);
    ASSERT_TRUE(watcher.start());
    watcher.stop();
    writeTable(kWithDrive);  // waits in the pipe for the next reader
    ASSERT_TRUE(watcher.start());
    writeTable(kRootOnly);
    ASSERT_TRUE(waitForChanges(1));
    watcher.stop();
    EXPECT_EQ(changes, 1);
}

TEST_F(MountWatcherTest, ASourceThatCannotBeOpenedIsAnErrorNamingIt) {
    source.table = root / "absent";
    MountWatcher watcher(counter(), source);
    std::string error;
    EXPECT_FALSE(watcher.start(&error));
    EXPECT_NE(error.find("absent"), std::string::npos) << error;
    EXPECT_FALSE(watcher.running());
}

TEST(MountWatcherSystem, WatchesThisProcesssMountTable) {
    MountWatcher watcher([] {});
    std::string error;
    ASSERT_TRUE(watcher.start(&error)) << error;
    EXPECT_TRUE(watcher.running());
    watcher.stop();
    EXPECT_FALSE(watcher.running());
}

}  // namespace
}  // namespace orvane

/*
 * Checks how a path is matched to the mount that holds it, and how a mount that does not answer is
 * treated as offline. Most tests build a VolumeProbe from a fixed mount table and pass in their
 * own callbacks, so what counts as a hang or an answer is decided by the test and not by the
 * machine. The object remembers what it learnt, and the tests observe this through its count of
 * started probes, the log, or a counter in the callback. The last test reads the real mount table.
 */
#include "indexing/volume_probe.h"
#include "logged_lines.h"

#include "base/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace orvane {
namespace {

TEST(VolumeProbe, ExpectedMountPoints) {
    // The deepest declared mount wins, and "/" is declared yet is never the answer. Matching goes
    // by whole path components, so "/srv/shared/a" does not fall under "/srv/share". Under /media
    // and /run/media the mount point is the folder two levels down, after the user: "/media/u"
    // alone is too short.
    const std::vector<std::string> declared = {"/", "/srv/share", "/srv/share/inner"};
    struct Case {
        const char* path;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"/home/u/a.txt", std::nullopt},
        {"/srv/share/x/a.txt", "/srv/share"},
        {"/srv/share/inner/a", "/srv/share/inner"},
        {"/srv/shared/a", std::nullopt},
        {"/media/u/USB/docs/a.pdf", "/media/u/USB"},
        {"/media/u/USB", "/media/u/USB"},
        {"/media/u", std::nullopt},
        {"/run/media/u/Disk/a", "/run/media/u/Disk"},
        {"/media//x", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(expectedMountPoint(c.path, declared), c.expected) << c.path;
}

class VolumeProbeTest : public ::testing::Test {
protected:
    void SetUp() override { setLogToStderr(false); }
    std::vector<MountEntry> table = {
        {"/", "ext4", "/dev/sda1", 8, 1, false, false},
        {"/home", "ext4", "/dev/sda2", 8, 2, false, false},
        {"/mnt/nas", "nfs4", "nas:/vol", 0, 50, false, true},
        {"/media/u/USB", "vfat", "/dev/sdb1", 8, 17, true, false},
    };
};

TEST_F(VolumeProbeTest, OnlyRemovableAndNetworkMountsAreProbedOncePerPass) {
    // Atomic because a probe can run on another thread than the test.
    std::atomic<int> probes{0};
    VolumeProbe volumes(table, {}, [&](const std::string&) { ++probes; });
    EXPECT_FALSE(volumes.mountIsDead("/home/u/a.txt"));
    EXPECT_FALSE(volumes.mountIsDead("/etc/hosts"));
    EXPECT_EQ(volumes.probesStarted(), 0);
    EXPECT_FALSE(volumes.mountIsDead("/mnt/nas"));
    EXPECT_FALSE(volumes.mountIsDead("/mnt/nas/deep/file.txt"));
    EXPECT_FALSE(volumes.mountIsDead("/media/u/USB/a.txt"));
    // One probe for the NAS, shared by its two paths, and one for the USB volume.
    EXPECT_EQ(volumes.probesStarted(), 2);
}

TEST_F(VolumeProbeTest, MountThatDoesNotAnswerIsOfflineForTheRestOfThePass) {
    constexpr std::chrono::duration<double> kProbeTimeout{1.0};
    // Shared and captured by value: the probe may still be in its loop when the test body returns,
    // and must not read a local that is gone.
    auto release = std::make_shared<std::atomic<bool>>(false);
    VolumeProbe volumes(table, {}, [release](const std::string&) {
        while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }, kProbeTimeout.count());
    EXPECT_TRUE(volumes.mountIsDead("/mnt/nas/a.txt"));
    // The second file is answered from what the first probe learnt: had it waited
    // for a probe of its own, it would have taken the whole time-out again. Measured
    // against the time-out itself, so that a busy machine's delays cannot fail it.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(volumes.mountIsDead("/mnt/nas/b.txt"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, kProbeTimeout);
    EXPECT_EQ(volumes.probesStarted(), 1);
    const auto lines = loggedLines("Orvane: volume /mnt/nas is not answering");
    EXPECT_EQ(lines.size(), 1u);
    release->store(true);
}

TEST_F(VolumeProbeTest, UnmountedMountPointIsOfflineThoughItsFolderExists) {
    VolumeProbe volumes(table, {"/srv/backup"}, [](const std::string&) {});
    EXPECT_TRUE(volumes.mountIsDead("/media/u/Camera/DCIM/1.jpg"));
    EXPECT_TRUE(volumes.mountIsDead("/srv/backup/a.txt"));
    EXPECT_FALSE(volumes.mountIsDead("/media/u/USB/a.txt"));
    // The USB volume accounts for the one probe. The other two paths expect mount points that the
    // table lacks, so they are offline without being asked.
    EXPECT_EQ(volumes.probesStarted(), 1);
}

TEST_F(VolumeProbeTest, FilesOfOneFolderShareOneVolumeQuery) {
    int asked = 0;
    VolumeProbe volumes(table, {}, nullptr, 1, [&](const std::string& path) {
        ++asked;
        // Removable is false below "/home" and true elsewhere, so the answer shows which path was
        // asked about.
        return Volumes::Info{std::nullopt, path.starts_with("/home") ? std::nullopt : std::optional<std::string>("V"),
                             !path.starts_with("/home")};
    });
    const auto a = volumes.volumeInfo("/media/u/USB/docs/a.txt");
    volumes.volumeInfo("/media/u/USB/docs/b.txt");
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(a.removable);
    EXPECT_EQ(a.name, "V");
    volumes.volumeInfo("/mnt/nas/c.txt");
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(volumes.volumeInfo("/mnt/nas/c.txt").removable);
    EXPECT_FALSE(volumes.volumeInfo("/home/u/d.txt").removable);
}

TEST(MountTable, ReadsThisMachinesMounts) {
    const auto table = readMountTable();
    ASSERT_FALSE(table.empty());
    const MountEntry* root = mountHolding(table, "/");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->mountPoint, "/");
    // Some mount must hold this path, at the least the root one.
    EXPECT_NE(mountHolding(table, "/proc/self"), nullptr);
}

}  // namespace
}  // namespace orvane

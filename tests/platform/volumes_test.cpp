// Volume identity from a scratch mount table, sysfs and /dev/disk tree, with
// udev turned off; block-device nodes need the right to make them.

#include "platform/volumes.h"

#include <gtest/gtest.h>

#include <fstream>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace orvane {
namespace {

class VolumesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-vol-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        root = pattern;
        sources = {root / "mountinfo", root / "sys", root / "dev", false};
        std::filesystem::create_directories(root / "dev" / "disk" / "by-uuid");
        std::filesystem::create_directories(root / "dev" / "disk" / "by-label");
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // A block node for major:minor under dev/, linked from by-uuid and by-label.
    bool blockDevice(const std::string& name, unsigned major, unsigned minor, const std::string& uuid,
                     const std::string& label) {
        const auto node = root / "dev" / name;
        if (::mknod(node.c_str(), S_IFBLK | 0600, makedev(major, minor)) != 0) return false;
        std::filesystem::create_symlink(node, root / "dev" / "disk" / "by-uuid" / uuid);
        if (!label.empty()) std::filesystem::create_symlink(node, root / "dev" / "disk" / "by-label" / label);
        return true;
    }
    // sysfs's dev/block/MAJ:MIN link to the device's place in the tree.
    void sysfsDevice(unsigned major, unsigned minor, const std::string& place, bool partition, const char* removable) {
        const auto node = root / "sys" / "devices" / place;
        std::filesystem::create_directories(node);
        if (partition) std::ofstream(node / "partition") << "1\n";
        std::ofstream((partition ? node.parent_path() : node) / "removable") << removable << "\n";
        std::filesystem::create_directories(root / "sys" / "dev" / "block");
        std::filesystem::create_symlink(node, root / "sys" / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor)));
    }

    std::filesystem::path root;
    VolumeSources sources;
};

TEST_F(VolumesTest, MountedUUIDsSkipLoopAndPseudoFilesystems) {
    if (!blockDevice("sda1", 8, 1, "1111-AAAA", "") || !blockDevice("sdb1", 8, 17, "2222-BBBB", "My\\x20Stick") ||
        !blockDevice("loop0", 7, 0, "3333-LOOP", "")) {
        GTEST_SKIP() << "cannot make block-device nodes here";
    }
    std::ofstream(root / "mountinfo")
        << "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
           "23 22 0:21 / /proc rw - proc proc rw\n"
           "24 22 8:17 / /media/ann/My\\040Stick rw - vfat /dev/sdb1 rw\n"
           "25 22 8:17 / /mnt/again rw - vfat /dev/sdb1 rw\n"
           "26 22 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
           "garbage line\n";
    EXPECT_EQ(Volumes::mountedUUIDs(sources), (std::set<std::string>{"1111-AAAA", "2222-BBBB"}));
    sources.mountInfo = root / "absent";
    EXPECT_TRUE(Volumes::mountedUUIDs(sources).empty());
}

TEST_F(VolumesTest, RemovableFromTheDiskOrItsBus) {
    // The volume of a real scratch file: its own device number, described by the fake tables.
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    const unsigned maj = major(st.st_dev), min = minor(st.st_dev);
    if (maj == 0) GTEST_SKIP() << "the scratch folder is on an anonymous device";
    if (!blockDevice("scratch", maj, min, "CAFE-0001", "Scratch\\x20Disk")) GTEST_SKIP() << "cannot make block-device nodes";

    EXPECT_EQ(Volumes::info(root, sources), (Volumes::Info{"CAFE-0001", "Scratch Disk", false}))
        << "a disk sysfs does not describe counts as fixed";

    sysfsDevice(maj, min, "pci0000:00/usb2/2-1/host6/block/sdc/sdc1", true, "0");
    EXPECT_TRUE(Volumes::info(root, sources).removable) << "attached over USB: not internal";

    std::filesystem::remove_all(root / "sys");
    sysfsDevice(maj, min, "pci0000:00/ata1/host0/block/sdd", false, "1");
    EXPECT_TRUE(Volumes::info(root, sources).removable) << "the disk says removable";

    std::filesystem::remove_all(root / "sys");
    sysfsDevice(maj, min, "pci0000:00/nvme/nvme0/nvme0n1/nvme0n1p2", true, "0");
    EXPECT_FALSE(Volumes::info(root, sources).removable);

    EXPECT_EQ(Volumes::info(root / "no-such-file", sources), Volumes::Info{});
}

}  // namespace
}  // namespace orvane

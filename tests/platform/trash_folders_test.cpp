// The desktop's trash folders, in a scratch home and on a scratch volume top.

#include "platform/trash_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace orvane {
namespace {

namespace fs = std::filesystem;

class TrashFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orvane-trash-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        root = fs::path(pattern);
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved = old;
        fs::create_directories(root / "data" / "Trash" / "files");
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    }
    void TearDown() override {
        if (saved) ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
        fs::remove_all(root);
    }
    std::string at(const std::string& relative) const { return (root / relative).string(); }

    fs::path root;
    std::optional<std::string> saved;
};

TEST_F(TrashFoldersTest, HomeTrashAndVolumeTrashesByTheirPlace) {
    struct Case {
        std::string path;
        bool inTrash;
    };
    const Case cases[] = {
        {at("data/Trash/files/a.txt"), true},
        {at("data/Trash/files/folder/b.txt"), true},
        {at("data/Trash/files"), true},
        {at("data/Trash/info/a.txt.trashinfo"), false},
        {at("data/Trash"), false},
        {at("data/Trashcan/files/a.txt"), false},
        {at("volume/.Trash-1000/files/a.txt"), true},
        {at("volume/.Trash-1000/info/a.txt.trashinfo"), false},
        {at("volume/.Trash-/files/a.txt"), false},
        {at("volume/.Trash-me/files/a.txt"), false},
        {at("volume/.Trash/1000/files/a.txt"), false},  // no shared .Trash there
        {"/home/ada/.Trash/a.txt", false},
        {"/Volumes/Disk/.Trashes/501/a.txt", false},
        {"relative/.Trash-1000/files/a.txt", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(TrashFolders::holds(c.path), c.inTrash) << c.path;

    ::unsetenv("XDG_DATA_HOME");
    EXPECT_FALSE(TrashFolders::holds(at("data/Trash/files/a.txt")));
    ::setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored, as the desktop does
    const char* home = std::getenv("HOME");
    EXPECT_EQ(TrashFolders::homeTrash(), fs::path(home && *home ? home : "/") / ".local/share/Trash");
}

TEST_F(TrashFoldersTest, ASharedTrashCountsOnlyWhenStickyAndNoLink) {
    const fs::path shared = root / "volume" / ".Trash";
    fs::create_directories(shared / "1000" / "files");
    const std::string file = (shared / "1000" / "files" / "a.txt").string();
    ::chmod(shared.c_str(), 0777);
    EXPECT_FALSE(TrashFolders::holds(file)) << "not sticky";
    ::chmod(shared.c_str(), 01777);
    EXPECT_TRUE(TrashFolders::holds(file));
    EXPECT_TRUE(TrashFolders::isSharedTrash(shared));

    // A link to a sticky folder is not the volume's trash.
    const fs::path other = root / "other";
    fs::create_directories(other);
    fs::create_directory_symlink(shared, other / ".Trash");
    EXPECT_FALSE(TrashFolders::isSharedTrash(other / ".Trash"));
    EXPECT_FALSE(TrashFolders::holds((other / ".Trash" / "1000" / "files" / "a.txt").string()));
}

TEST_F(TrashFoldersTest, AHomeNamedThroughALinkStillKnowsItsTrash) {
    fs::create_directory_symlink(root / "data", root / "linked");
    ::setenv("XDG_DATA_HOME", (root / "linked").c_str(), 1);
    EXPECT_TRUE(TrashFolders::holds(at("data/Trash/files/a.txt")));
    EXPECT_TRUE(TrashFolders::holds(at("linked/Trash/files/a.txt")));
}

}  // namespace
}  // namespace orvane

#include "extract/zip_archive.h"

#include <gtest/gtest.h>

#include "extract/fixtures.h"

namespace orvane {
namespace {

TEST(ZipArchive, RefusesNamesThatLeaveTheArchive) {
    for (const char* name : {"../evil", "a/../../evil", "/etc/passwd", "..\\evil", "C:/x", ""}) {
        EXPECT_FALSE(ZipArchive::isSafeMemberName(name)) << name;
    }
    for (const char* name : {"word/document.xml", "a..b/c", "..hidden", "x/y/z.txt"}) {
        EXPECT_TRUE(ZipArchive::isSafeMemberName(name)) << name;
    }
    test::TempFolder folder;
    const auto path = folder.zip("a.zip", {{"../evil", "x"}, {"ok.txt", "fine"}, {"/abs", "y"}});
    EXPECT_EQ(ZipArchive::memberNames(path), std::vector<std::string>{"ok.txt"});
    EXPECT_EQ(ZipArchive::readMember(path, "../evil"), std::nullopt);
    const auto all = ZipArchive::readMembers(path, [](std::string_view) { return true; });
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0].data, "fine");
}

TEST(ZipArchive, ReadsMembersWithinItsCaps) {
    test::TempFolder folder;
    const std::string big(100'000, 'z');  // compresses to almost nothing
    const auto path = folder.zip("b.zip", {{"small.txt", "hello"}, {"big.txt", big}, {"c.txt", "c"}});
    EXPECT_EQ(ZipArchive::readMember(path, "small.txt"), "hello");
    EXPECT_EQ(ZipArchive::readMember(path, "big.txt"), big);
    EXPECT_EQ(ZipArchive::readMember(path, "absent.txt"), std::nullopt);

    ZipLimits perEntry;
    perEntry.maxEntryBytes = 50'000;
    EXPECT_EQ(ZipArchive::readMember(path, "big.txt", perEntry), std::nullopt);
    EXPECT_EQ(ZipArchive::readMember(path, "small.txt", perEntry), "hello");

    ZipLimits total;
    total.maxTotalBytes = 100'003;
    EXPECT_EQ(ZipArchive::readMembers(path, [](std::string_view) { return true; }, total), std::nullopt);
    const auto some = ZipArchive::readMembers(path, [](std::string_view n) { return n != "big.txt"; }, total);
    ASSERT_TRUE(some.has_value());
    EXPECT_EQ(some->size(), 2u);

    ZipLimits entries;
    entries.maxEntries = 2;
    EXPECT_EQ(ZipArchive::memberNames(path, entries), std::nullopt);
    EXPECT_EQ(ZipArchive::memberNames(folder.write("not.zip", "plain text")), std::nullopt);
}

}  // namespace
}  // namespace orvane

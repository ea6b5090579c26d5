/*
 * Checks that ZipArchive refuses unsafe member names, holds to its size and entry caps, and
 * reports why a read failed. Each test builds its archives in a temporary folder and runs them
 * through the static calls. A breached cap fails the whole call with std::nullopt or false, while
 * a member with a bad name is just passed over in listings.
 */
#include "extract/zip_archive.h"

#include <gtest/gtest.h>

#include "extract/fixtures.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvane {
namespace {

// A file that cannot be opened gives "" just as an empty one does, so callers compare content or
// size.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ZipArchive, RefusesNamesThatLeaveTheArchive) {
    for (const char* name : {"../evil", "a/../../evil", "/etc/passwd", "..\\evil", "C:/x", ""}) {
        EXPECT_FALSE(ZipArchive::isSafeMemberName(name)) << name;
    }
    // Two dots are refused as a whole path component; inside a longer name they are ordinary
    // characters.
    for (const char* name : {"word/document.xml", "a..b/c", "..hidden", "x/y/z.txt"}) {
        EXPECT_TRUE(ZipArchive::isSafeMemberName(name)) << name;
    }
    test::TempFolder folder;
    const auto path = folder.zip("a.zip", {{"../evil", "x"}, {"ok.txt", "fine"}, {"/abs", "y"}});
    EXPECT_EQ(ZipArchive::memberNames(path), std::vector<std::string>{"ok.txt"});
    EXPECT_EQ(ZipArchive::readMember(path, "../evil"), std::nullopt);
    // The predicate accepts everything, so the single result shows that unsafe names are filtered
    // apart from it.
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
    // The cap applies to the expanded 100,000 bytes, not to the small compressed size.
    EXPECT_EQ(ZipArchive::readMember(path, "big.txt", perEntry), std::nullopt);
    EXPECT_EQ(ZipArchive::readMember(path, "small.txt", perEntry), "hello");

    ZipLimits total;
    // All three members need 5 + 100,000 + 1 = 100,006 bytes, three over this cap. Without big.txt
    // the sum is 6, so members the predicate rejects do not count.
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

TEST(ZipArchive, ExtractsUnderCapsAndSaysWhyNot) {
    test::TempFolder folder;
    const auto path = folder.zip("x.zip", {{"a/one.txt", "1"}, {"two.txt", std::string(10'000, 'z')}});
    const std::string out = folder.path() + "/out";
    std::filesystem::create_directories(out);
    // Starts as a value other than the tooLarge expected first, so that check cannot pass on the
    // initial value.
    ArchiveError error = ArchiveError::unreadable;
    ASSERT_TRUE(ZipArchive::extractAll(path, out, {}, &error));
    EXPECT_EQ(readAll(out + "/a/one.txt"), "1");
    EXPECT_EQ(readAll(out + "/two.txt").size(), 10'000u);

    ZipLimits small;
    small.maxTotalBytes = 5'000;
    EXPECT_FALSE(ZipArchive::extractAll(path, out, small, &error));
    EXPECT_EQ(error, ArchiveError::tooLarge);
    EXPECT_EQ(ZipArchive::readMember(path, "two.txt", small, &error), std::nullopt);
    EXPECT_EQ(error, ArchiveError::tooLarge);
    EXPECT_FALSE(ZipArchive::extractAll(folder.write("no.zip", "plain"), out, {}, &error));
    EXPECT_EQ(error, ArchiveError::unreadable);

    // A tar is no ZIP, but any format is read when asked for.
    const auto tar = folder.archive("t.tar", "ustar", {{"in.txt", "tar"}});
    EXPECT_EQ(ZipArchive::readMember(tar, "in.txt"), std::nullopt);
    ZipLimits any;
    any.anyFormat = true;
    EXPECT_EQ(ZipArchive::readMember(tar, "in.txt", any), "tar");
}

}  // namespace
}  // namespace orvane

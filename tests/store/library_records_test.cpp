// The value records: derived values, stored forms and identities.

#include "base/settings_keys.h"
#include "store/favorite_rows.h"
#include "store/library_records.h"

#include "base/key_value_store.h"
#include "store_fixture.h"

#include <cstdlib>
#include <fstream>
#include <unordered_map>
#include <unordered_set>

using namespace orvane;

TEST(RecordItem, TrashAndDiskName) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied into a string because the setenv call that follows may invalidate the pointer from
    // getenv.
    const std::optional<std::string> data = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_DATA_HOME", "/home/a/.local/share", 1);
    // Only what lies under a trash's files folder counts: the info folder beside it does not, and
    // neither does a plain ".Trash" folder in the home folder.
    const std::vector<std::pair<std::string, bool>> paths = {
        {"/home/a/.local/share/Trash/files/x", true}, {"/media/a/USB/.Trash-1000/files/x.pdf", true},
        {"/home/a/.local/share/Trash/info/x.trashinfo", false}, {"/home/a/.Trash/x", false}};
    for (const auto& [path, inTrash] : paths) {
        RecordItem r;
        r.path = path;
        EXPECT_EQ(r.isInTrash(), inTrash) << path;
    }
    // The environment is shared by the whole process, so the old value, or its absence, is put
    // back for the tests that follow.
    if (data) ::setenv("XDG_DATA_HOME", data->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    RecordItem r;
    r.name = "Shown";
    EXPECT_EQ(r.effectiveDiskName(), "Shown");
    r.diskName = "disk.txt";
    EXPECT_EQ(r.effectiveDiskName(), "disk.txt");

    RecordItem other = r;
    other.matchSnippet = "around";
    EXPECT_NE(other, r);
    EXPECT_EQ(other.id, r.id);
    // The snippet counts in both equality and hash while the id stays the same, so a record with a
    // new snippet is noticed as changed.
    EXPECT_NE(std::hash<RecordItem>{}(other), std::hash<RecordItem>{}(r));
}

TEST(FavoriteRef, StoredForms) {
    struct Case {
        std::string kind, key;
        std::optional<FavoriteRef> expected;
    };
    // Cairn and file keys must be whole numbers that fit into 64 bits, with at most one sign and
    // no spaces or trailing text: "+12" gives 12, while "12a" and "+-1" give nothing. Folder and
    // tag keys are plain text and may be empty. Kind words are case-sensitive, and an unknown one
    // gives nullopt.
    const std::vector<Case> cases = {
        {"cairn", "12", FavoriteRef::cairn(12)},   {"cairn", "+12", FavoriteRef::cairn(12)},
        {"cairn", "-3", FavoriteRef::cairn(-3)},   {"cairn", "", std::nullopt},
        {"cairn", "12a", std::nullopt},            {"cairn", " 12", std::nullopt},
        {"cairn", "+-1", std::nullopt},            {"Cairn", "12", std::nullopt},
        {"folder", "", FavoriteRef::folder("")},   {"file", "99999999999999999999", std::nullopt},
        {"file", "7", FavoriteRef::file(7)},       {"tag", "", FavoriteRef::tag("")},
        {"smart", "1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FavoriteRef::fromStored(c.kind, c.key), c.expected) << c.kind << " " << c.key;
    for (const auto& f : {FavoriteRef::cairn(4), FavoriteRef::folder("/x"), FavoriteRef::file(5), FavoriteRef::tag("t")}) {
        EXPECT_EQ(FavoriteRef::fromStored(f.kindWord(), f.key()), f);
    }
    // The number is the same, so the kind must take part in the comparison.
    EXPECT_NE(FavoriteRef::cairn(4), FavoriteRef::file(4));
}

TEST(LibraryScope, UsableAsAKey) {
    std::unordered_map<LibraryScope, int> map;
    map[LibraryScope::folder("/A")] = 1;
    map[LibraryScope::folderDirect("/A")] = 2;
    map[LibraryScope::cairn(3)] = 3;
    map[LibraryScope::cairn(3)] = 4;
    map[LibraryScope::smart(3)] = 5;
    // Five assignments make four entries, because the second cairn(3) replaces the value 3 with 4.
    // The smart scope with the same number and the direct folder with the same path remain keys of
    // their own.
    EXPECT_EQ(map.size(), 4u);
    EXPECT_EQ(map.at(LibraryScope::cairn(3)), 4);
    EXPECT_EQ(map.at(LibraryScope::folder("/A")), 1);
}

TEST(IndexFilter, JunkNames) {
    // Names match exactly, case included, and the icon file's name ends in a single carriage
    // return: none or two of them do not match.
    const std::vector<std::pair<std::string, bool>> names = {
        {".DS_Store", true}, {"desktop.ini", true}, {"Thumbs.db", true}, {"DS_Store", false}, {".ds_store", false},
        {"Desktop.ini", false}, {"Icon\r", true}, {"Icons", false}, {"icon\r", false}, {"Icon\r\r", false}};
    for (const auto& [name, ignorable] : names) {
        EXPECT_EQ(IndexFilter::isIgnorable(std::filesystem::path("/some/folder") / name), ignorable) << name;
    }
}

TEST(HiddenFiles, DotNamesAndHiddenLists) {
    // The name alone decides here, since neither path exists.
    EXPECT_TRUE(HiddenFiles::isHidden("/does/not/exist/.secret"));
    EXPECT_FALSE(HiddenFiles::isHidden("/does/not/exist/plain"));
    const auto folder = makeScratchFolder();
    // The temporary stream is closed at the end of this statement, so the list is on disk before
    // it is read. Its lines match whole names: "listed.txt" is hidden, "listed" is not.
    std::ofstream(folder / ".hidden") << "listed.txt\nother\n";
    EXPECT_TRUE(HiddenFiles::isHidden(folder / "listed.txt"));
    EXPECT_FALSE(HiddenFiles::isHidden(folder / "listed"));
    std::filesystem::remove_all(folder);
}

TEST(SearchUpgrade, OnlyABooleanIsAnAnswer) {
    MemoryKeyValueStore settings;
    EXPECT_EQ(SearchUpgrade::decision(settings), std::nullopt);
    settings.setValue(Settings::searchUpgradeApproved.key, true);
    EXPECT_EQ(SearchUpgrade::decision(settings), true);
    // A stored value of another type counts as no answer, so the text "yes" is not taken as
    // approval and also hides the earlier true.
    settings.setValue(Settings::searchUpgradeApproved.key, std::string("yes"));
    EXPECT_EQ(SearchUpgrade::decision(settings), std::nullopt);
    settings.removeValue(Settings::searchUpgradeApproved.key);
    EXPECT_EQ(SearchUpgrade::decision(settings), std::nullopt);
}

/*
 * Checks how watched folders are followed after a rename, turned into nested linked cairns, added
 * without duplicates and given missing bookmarks. Most tests first write a folder row with id 7,
 * partly through raw SQL and partly through the store, then call the watched-folder service and
 * read the result back from the store. The files and folders are real ones below the test root,
 * since bookmarks are made from paths on disk.
 */
#include "app_fixture.h"
#include "logged_lines.h"
#include "store/index_store_cairns.h"
#include "store/index_store_files.h"
#include "store/index_store_folders.h"

#include "platform/bookmark.h"

#include <sqlite3.h>

#include <fstream>

namespace orvane {
namespace {

namespace fs = std::filesystem;

class WatchedFoldersTest : public AppFixture {
protected:
    // The state is opened but not started; each test calls the service itself.
    void SetUp() override { state = open(); }

    // Raw SQL beside the store's own connection, for rows only earlier versions wrote.
    void run(const std::string& sql) {
        sqlite3* db = nullptr;
        // This is a second connection to the database that the open state is using. ASSERT may be
        // used here because the function returns void.
        ASSERT_EQ(sqlite3_open(state->store().dbURL().c_str(), &db), SQLITE_OK);
        // Waits up to five seconds for a lock held by the store's connection instead of failing at
        // once.
        sqlite3_busy_timeout(db, 5000);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        // The message is allocated by SQLite and must be released with its own function, which
        // accepts null when there was no error.
        sqlite3_free(error);
        sqlite3_close(db);
    }
    // A watched-folder row of an earlier version, with a bookmark and file rows.
    FolderRef legacyFolder(const fs::path& folder, const std::vector<std::string>& relativeFiles) {
        // The folder must exist on disk before a bookmark can be made from it.
        fs::create_directories(folder);
        run("INSERT INTO folders(id, path, added_at) VALUES(7, '" + folder.string() + "', 0)");
        const auto bookmark = Bookmark::make(folder.string());
        EXPECT_TRUE(bookmark);
        // A function that returns a value cannot use ASSERT, so this check guards the dereference
        // after a failed EXPECT.
        if (bookmark) {
            EXPECT_TRUE(state->store().foldersFacet().setFolderBookmark(7, *bookmark));
        }
        for (const auto& relative : relativeFiles) {
            const auto path = folder / relative;
            fs::create_directories(path.parent_path());
            std::ofstream(path) << relative;
            EXPECT_TRUE(state->store().filesFacet().replaceFile(7, path.string(), path.filename().string(), 1, 1, 1, "Text",
                                                   "text", {}));
        }
        return {7, folder.string()};
    }
    // The result points into the vector passed in, so that vector must outlive it. Null means that
    // no cairn has the name.
    const Cairn* cairnNamed(const std::vector<Cairn>& cairns, const std::string& name) {
        for (const auto& cairn : cairns) {
            if (cairn.name == name) return &cairn;
        }
        return nullptr;
    }

    std::unique_ptr<AppState> state;
};

TEST_F(WatchedFoldersTest, ARenamedFolderIsFoundThroughItsBookmark) {
    const auto before = root() / "Reports", after = root() / "Reports 2024";
    legacyFolder(before, {"q1.txt"});
    EXPECT_FALSE(state->watchedFolders().repairMovedFolders());  // still where it was
    fs::rename(before, after);
    int changes = 0;
    state->indexDidChange.add([&] { ++changes; });
    // The bookmark was made before the rename, so it is what leads from the stored old path to the
    // new one.
    state->watchedFolders().handleFolderChange();
    ASSERT_EQ(state->folders.get().size(), 1u);
    EXPECT_EQ(state->folders.get()[0].path, after.string());
    // The rows of the files must move with their folder; otherwise they would still name paths
    // under "Reports".
    EXPECT_EQ(state->store().filesFacet().files(7).begin()->first, (after / "q1.txt").string());
    // The whole repair is announced once, not once for the folder and again for its file.
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(state->watchedFolders().repairMovedFolders());
}

TEST_F(WatchedFoldersTest, ALegacyFolderBecomesNestedLinkedCairns) {
    const auto folder = root() / "Archive";
    // Deep holds nothing but a subfolder, yet it needs a cairn to be the parent of Deeper. Empty
    // has no files below it and gets none.
    const auto row = legacyFolder(folder, {"Deep/Deeper/a.txt", "Deep/Deeper/b.txt"});
    fs::create_directories(folder / "Empty");
    state->watchedFolders().convertFolderToCairn(row);

    const auto cairns = state->store().cairnsFacet().cairns();
    const auto* top = cairnNamed(cairns, "Archive");
    const auto* deep = cairnNamed(cairns, "Deep");
    const auto* deeper = cairnNamed(cairns, "Deeper");
    ASSERT_TRUE(top && deep && deeper);
    EXPECT_EQ(cairnNamed(cairns, "Empty"), nullptr);
    EXPECT_EQ(top->linkedPath, folder.string());
    EXPECT_EQ(deep->linkedPath, (folder / "Deep").string());
    EXPECT_EQ(deep->parentId, top->id);
    EXPECT_EQ(deeper->parentId, deep->id);
    EXPECT_EQ(state->store().cairnsFacet().directFileIds(deeper->id).size(), 2u);
    EXPECT_EQ(state->store().filesFacet().looseFiles().size(), 2u);
    // After the conversion the folder row is gone and its two files are loose, each with a
    // bookmark of its own.
    EXPECT_TRUE(state->store().foldersFacet().folders().empty());
    EXPECT_TRUE(state->store().filesFacet().looseFilesWithoutBookmark().empty());
}

TEST_F(WatchedFoldersTest, AFolderWhoseFilesCannotAllMoveIsKept) {
    const auto folder = root() / "Stuck";
    const auto row = legacyFolder(folder, {"fine.txt", "stuck.txt"});
    // The trigger makes the database refuse any update of the stuck row. The pattern is tied to
    // the end of the path, so "Stuck/fine.txt" does not match and can still move.
    run("CREATE TRIGGER refuse BEFORE UPDATE ON files WHEN OLD.path LIKE '%stuck.txt' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    state->watchedFolders().convertFolderToCairn(row);
    // The folder row has to stay as long as one file row depends on it; fine.txt has already left,
    // so a partial move is kept and not undone.
    ASSERT_EQ(state->store().foldersFacet().folders().size(), 1u);
    const auto remaining = state->store().filesFacet().files(7);
    ASSERT_EQ(remaining.size(), 1u);
    EXPECT_EQ(remaining.begin()->first, (folder / "stuck.txt").string());
    EXPECT_FALSE(loggedLines("Orvane: watched folder " + folder.string() + " kept")
                     .empty());
}

TEST_F(WatchedFoldersTest, LinkedFoldersAreAddedOnce) {
    settings.setValue("linkedCairnsEnabled", true);
    const auto parent = root() / "Work", child = parent / "Client";
    fs::create_directories(child);
    // Reads the store again on each call, so every expectation sees the current cairns.
    auto linked = [&] {
        std::vector<std::string> paths;
        for (const auto& cairn : state->store().cairnsFacet().cairns()) {
            if (cairn.linkedPath) paths.push_back(*cairn.linkedPath);
        }
        return paths;
    };
    state->watchedFolders().addFolder(child);
    EXPECT_EQ(linked(), std::vector<std::string>{child.string()});
    // "Client/../Client" names the same folder in another way, so paths have to be normalised
    // before they are compared.
    state->watchedFolders().addFolder(child / ".." / "Client");
    state->watchedFolders().addFolder(child);
    EXPECT_EQ(linked().size(), 1u);
    // A parent is not covered by its linked child and gets a cairn of its own, which makes two.
    state->watchedFolders().addFolder(parent);
    EXPECT_EQ(linked().size(), 2u);
}

TEST_F(WatchedFoldersTest, MissingBookmarksAreFilledIn) {
    const auto folder = root() / "Old";
    legacyFolder(folder, {});
    // Clears the bookmark that legacyFolder has just set, leaving a row that needs filling in.
    run("UPDATE folders SET bookmark = NULL");
    fs::create_directories(root() / "loose");
    std::ofstream(root() / "loose" / "x.txt") << "x";
    state->store().filesFacet().replaceFile(0, (root() / "loose" / "x.txt").string(), "x.txt", 1, 1, 1, "Text", "x", {});
    // No such file is written to disk, so no bookmark can be made and this row is the one left
    // over.
    state->store().filesFacet().replaceFile(0, (root() / "loose" / "gone.txt").string(), "gone.txt", 1, 1, 1, "Text", "x", {});
    WatchedFolders::backfillFolderBookmarks(state->store());
    EXPECT_TRUE(state->store().foldersFacet().folderBookmark(7));
    const auto left = state->store().filesFacet().looseFilesWithoutBookmark();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].second.ends_with("gone.txt"));
}

}  // namespace
}  // namespace orvane

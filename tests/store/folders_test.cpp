// Folder rows of earlier versions, path upkeep, ignored paths and the start-up purges.

#include "store/index_store_cairns.h"
#include "store/index_store_chunks.h"
#include "store/index_store_favorites.h"
#include "store/index_store_files.h"
#include "store/index_store_folders.h"
#include "store/index_store_tags.h"
#include "store_fixture.h"

using namespace orvane;

namespace {

// Seeds folder and file rows and then drives the store's folders facet, checking results through
// the facet's own getters and by reading the tables back with SQL. Inserting folders directly lets
// a test choose the added time and the removed flag, and the returned id ties files to their
// folder. The purge test also fills the tables of the other facets, because deleting a file has to
// clear what is keyed by its id.
class FolderTest : public StoreTest {
protected:
    // The path is spliced into the SQL unescaped, so it must not contain an apostrophe.
    std::int64_t addFolder(const std::string& path, double addedAt, bool removed = false) {
        run("INSERT INTO folders(path, added_at, removed) VALUES(" + std::string("'") + path + "', " +
            std::to_string(addedAt) + ", " + (removed ? "1" : "0") + ")");
        return std::stoll(run("SELECT id FROM folders WHERE path = '" + path + "'"));
    }
    std::string pathOf(std::int64_t id) { return run("SELECT path FROM files WHERE id = " + std::to_string(id)); }
};

}  // namespace

TEST_F(FolderTest, ListsLiveFoldersOldestFirst) {
    // Insertion order differs from the added times 20, 5 and 10, so the expected order can come
    // from added_at alone. The removed row, with the lowest time, would be listed first if it were
    // not filtered out.
    const auto newer = addFolder("/b", 20);
    addFolder("/gone", 5, true);
    const auto older = addFolder("/a", 10);
    EXPECT_EQ(store->foldersFacet().folders(), (std::vector<FolderRef>{{older, "/a"}, {newer, "/b"}}));
    EXPECT_TRUE(store->foldersFacet().setFolderBookmark(older, Bytes{4, 2}));
    EXPECT_EQ(store->foldersFacet().folderBookmark(older), (Bytes{4, 2}));
    EXPECT_EQ(store->foldersFacet().folderBookmark(newer), std::nullopt);
    EXPECT_TRUE(store->foldersFacet().hardDeleteFolder(newer));
    EXPECT_EQ(store->foldersFacet().folders().size(), 1u);
}

TEST_F(FolderTest, RelocateRewritesOnlyTheLeadingFolderPath) {
    const auto folderId = addFolder("/A", 1);
    // "/Abc" starts with the same characters as "/A" without lying inside it. A bare prefix test
    // would turn its file into "/Bbc/z.txt".
    const auto other = addFolder("/Abc", 2);
    const auto inside = addFile("/A/x.txt", folderId);
    // Holds "/A" a second time further in. Replacing each occurrence would give "/B/sub/B/y.txt".
    const auto deeper = addFile("/A/sub/A/y.txt", folderId);
    const auto clash = addFile("/A/taken.txt", folderId);
    const auto sibling = addFile("/Abc/z.txt", other);
    const auto holder = addFile("/B/taken.txt", 0);

    EXPECT_TRUE(store->foldersFacet().relocateFolder(folderId, "/A", "/B"));
    EXPECT_EQ(store->foldersFacet().folders().front().path, "/B");
    EXPECT_EQ(pathOf(inside), "/B/x.txt");
    EXPECT_EQ(pathOf(deeper), "/B/sub/A/y.txt");
    EXPECT_EQ(pathOf(clash), "/A/taken.txt");  // the new path belongs to another row
    EXPECT_EQ(pathOf(holder), "/B/taken.txt");
    EXPECT_EQ(pathOf(sibling), "/Abc/z.txt");
}

TEST_F(FolderTest, CanonicalizeResolvesLinksAndLeavesFiles) {
    std::filesystem::create_directory(folder / "real");
    std::filesystem::create_directory_symlink(folder / "real", folder / "link");
    const auto linked = addFolder((folder / "link").string(), 1);
    // Nothing exists at this path, so it cannot be resolved and the row must keep its text.
    const auto vanished = addFolder((folder / "vanished").string(), 2);
    const auto f = addFile((folder / "link" / "a.txt").string(), linked);
    EXPECT_TRUE(store->foldersFacet().canonicalizeFolderPaths());
    // The expected path is resolved too, since the test's folder may itself lie behind a link.
    const auto real = std::filesystem::canonical(folder / "real").string();
    EXPECT_EQ(store->foldersFacet().folders(), (std::vector<FolderRef>{{linked, real}, {vanished, (folder / "vanished").string()}}));
    EXPECT_EQ(pathOf(f), (folder / "link" / "a.txt").string());
}

TEST_F(FolderTest, PurgesTakeEverythingKeyedByTheFiles) {
    const auto removed = addFolder("/old", 1, true);
    const auto kept = addFolder("/kept", 2);
    // Stores one chunk along with the row, so the purge has a chunk to remove.
    const auto gone = store->filesFacet().replaceFile(removed, "/old/a.txt", "a.txt", 1, 1, 1, "Text", "x", {{"c", {1}, {}}});
    ASSERT_TRUE(gone);
    const auto junk = addFile("/kept/.DS_Store", kept);
    // The lower-case spelling must survive the purge of ignorable names.
    const auto lower = addFile("/kept/thumbs.db", kept);
    const auto cairn = *store->cairnsFacet().createCairn("C", std::nullopt);
    for (auto id : {gone->fileId, junk}) {
        EXPECT_TRUE(store->cairnsFacet().addFiles({id}, cairn));
        EXPECT_TRUE(store->tagsFacet().addTag("t", {id}));
        EXPECT_TRUE(store->chunksFacet().setImageFeature(id, std::vector<float>{1}));
        EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::file(id)));
    }
    EXPECT_TRUE(store->foldersFacet().purgeRemovedFolders());
    EXPECT_TRUE(store->foldersFacet().purgeIgnorableFiles());
    EXPECT_EQ(run("SELECT group_concat(id) FROM files"), std::to_string(lower));
    EXPECT_EQ(run("SELECT COUNT(*) FROM folders"), "1");
    // Counts cannot be negative, so a sum of 0 proves that each of the five tables is empty.
    EXPECT_EQ(run("SELECT (SELECT COUNT(*) FROM chunks) + (SELECT COUNT(*) FROM image_features) + "
                  "(SELECT COUNT(*) FROM file_tags) + (SELECT COUNT(*) FROM cairn_files) + (SELECT COUNT(*) FROM favorites)"),
              "0");
}

TEST_F(FolderTest, IgnoredPaths) {
    // The apostrophe would end a string literal early if the path were pasted into the SQL.
    EXPECT_TRUE(store->foldersFacet().addIgnoredPath("/d/it's.txt"));
    // Adding a path that is already ignored still reports success.
    EXPECT_TRUE(store->foldersFacet().addIgnoredPath("/d/it's.txt"));
    EXPECT_TRUE(store->foldersFacet().addIgnoredPath("/d/b.txt"));
    EXPECT_EQ(store->foldersFacet().ignoredPaths(), (std::set<std::string>{"/d/b.txt", "/d/it's.txt"}));
    EXPECT_TRUE(store->foldersFacet().removeIgnoredPath("/d/it's.txt"));
    EXPECT_EQ(store->foldersFacet().ignoredPaths(), (std::set<std::string>{"/d/b.txt"}));
}

// Removing a file and putting it back from its backup.

#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_files.h"
#include "store/index_store_tags.h"
#include "store_fixture.h"

using namespace orvane;

namespace {

// Follows one fully furnished file through backup, deletion and restore. Setup gives it chunks,
// tags, a Cairn, a display name, a note, a bookmark, a favourite and a summary, so each test can
// see what goes and what returns. The backup has to be read while the file still exists;
// restoreFile then rebuilds the file from it and reports the new chunk ids with their vectors. The
// other tests change the surroundings between the two steps, or use triggers to make one step
// fail, and check that a failure leaves nothing half done.
class RemovalTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        std::vector<ChunkInput> chunks;
        // The chunks get the vectors {0, 0.5}, {1, 0.5} and {2, 0.5} and the pages 1 to 3, so each
        // can be recognised after the restore.
        for (int i = 0; i < 3; ++i) chunks.push_back({"chunk " + std::to_string(i), {float(i), 0.5f}, i + 1});
        auto stored = store->filesFacet().replaceFile(0, "/d/a.txt", "a.txt", 100, 5, 50, "Text", "the text", chunks);
        // A fatal failure in SetUp also skips the test body, so no test runs with file still at 0.
        ASSERT_TRUE(stored);
        file = stored->fileId;
        oldChunkIds = stored->chunkIds;
        cairn = *store->cairnsFacet().createCairn("C", std::nullopt);
        EXPECT_TRUE(store->cairnsFacet().addFiles({file}, cairn));
        EXPECT_TRUE(store->tagsFacet().addTag("one", {file}));
        EXPECT_TRUE(store->tagsFacet().addTag("two", {file}));
        EXPECT_TRUE(store->tagsFacet().setTagColor("one", "red"));
        EXPECT_TRUE(store->favoritesFacet().setDisplayName(file, "Shown"));
        EXPECT_TRUE(store->favoritesFacet().setFileNote(file, "note"));
        EXPECT_TRUE(store->filesFacet().setFileBookmark(file, Bytes{9}));
        store->filesFacet().setFileHidden(file, true);
        EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::file(file)));
        run("INSERT INTO file_summaries(file_id, summary, built_at) VALUES(" + std::to_string(file) + ", 's', 1)");
    }
    // Joins the texts in the order of ord rather than of row ids, so it also shows whether the
    // chunks kept their sequence.
    std::string chunkTexts(std::int64_t id) {
        return run("SELECT group_concat(text, '|') FROM (SELECT text FROM chunks WHERE file_id = " + std::to_string(id) +
                   " ORDER BY ord)");
    }
    std::int64_t file = 0, cairn = 0;
    // Kept to show that restored chunks receive new ids.
    std::vector<std::int64_t> oldChunkIds;
};

}  // namespace

TEST_F(RemovalTest, BackedUpDeletedAndRestored) {
    const auto backup = store->filesFacet().fileBackup(file);
    ASSERT_TRUE(backup);
    EXPECT_EQ(backup->chunks.size(), 3u);
    EXPECT_EQ(backup->chunks[2].vector, (std::vector<float>{2, 0.5f}));

    EXPECT_TRUE(store->filesFacet().deleteFile(file));
    EXPECT_EQ(store->filesFacet().fileId("/d/a.txt"), std::nullopt);
    // The four counts are added up, so 0 means that each of these tables is empty.
    EXPECT_EQ(run("SELECT (SELECT COUNT(*) FROM chunks) + (SELECT COUNT(*) FROM file_tags) + "
                  "(SELECT COUNT(*) FROM cairn_files) + (SELECT COUNT(*) FROM favorites)"),
              "0");
    // Deleting the file leaves its summary row in place.
    EXPECT_EQ(run("SELECT COUNT(*) FROM file_summaries"), "1");
    EXPECT_EQ(store->filesFacet().fileBackup(file), std::nullopt);

    const auto restored = store->filesFacet().restoreFile(*backup);
    ASSERT_TRUE(restored);
    // The old id is still free, so the file gets it back, and whatever refers to the file by id
    // fits again.
    EXPECT_EQ(restored->fileId, file);
    ASSERT_EQ(restored->chunks.size(), 3u);
    // Chunks do not get their old ids back; each new id lies above the old ones. The result
    // therefore pairs every new id with its vector, from which a caller can rebuild what it keeps
    // by chunk id.
    EXPECT_GT(restored->chunks.front().first, oldChunkIds.back());
    EXPECT_EQ(restored->chunks[1].second, backup->chunks[1].vector);
    EXPECT_EQ(chunkTexts(file), "chunk 0|chunk 1|chunk 2");
    // The chunks come back with their pages, so a citation of them still names one.
    EXPECT_EQ(run("SELECT COUNT(*) FROM chunks WHERE locator IS NOT NULL"), "3");
    EXPECT_EQ(store->tagsFacet().tagNames(file).size(), 2u);
    EXPECT_EQ(store->cairnsFacet().cairnIds(file), std::vector<std::int64_t>{cairn});
    // Setup hid the file, but it comes back visible: the fourth value is 0. The other values are
    // as they were before the deletion.
    EXPECT_EQ(run("SELECT path || ':' || display_name || ':' || notes || ':' || hidden || ':' || hex(bookmark) "
                  "FROM files WHERE id = " + std::to_string(file)),
              "/d/a.txt:Shown:note:0:09");
    // A fresh backup equals the first one although the chunk ids and the hidden flag now differ,
    // so neither takes part in the comparison.
    EXPECT_EQ(store->filesFacet().fileBackup(file), backup);
}

TEST_F(RemovalTest, RestoreAfterTheOrganisationChanged) {
    const auto backup = *store->filesFacet().fileBackup(file);
    EXPECT_TRUE(store->filesFacet().deleteFile(file));
    // Deletes the tag and the Cairn that the backup still refers to. The restore makes the tag
    // anew but drops the membership, as the Cairn is not brought back.
    EXPECT_TRUE(store->tagsFacet().deleteTag("one"));
    EXPECT_TRUE(store->cairnsFacet().deleteCairn(cairn));
    const auto restored = store->filesFacet().restoreFile(backup);
    ASSERT_TRUE(restored);
    EXPECT_EQ(store->tagsFacet().tagColors().count("one"), 0u) << "a deleted tag comes back by name, without colour";
    EXPECT_EQ(store->tagsFacet().tagNames(file).size(), 2u);
    EXPECT_TRUE(store->cairnsFacet().cairnIds(file).empty());

    // Restoring while the file still exists fails at the taken path and changes nothing.
    EXPECT_EQ(store->filesFacet().restoreFile(backup), std::nullopt);
    // The refused restore added no second row.
    EXPECT_EQ(run("SELECT COUNT(*) FROM files"), "1");
}

TEST_F(RemovalTest, PathImportedAgainMakesRestoreRefuse) {
    const auto backup = *store->filesFacet().fileBackup(file);
    EXPECT_TRUE(store->filesFacet().deleteFile(file));
    // The path now belongs to a new row, which the restore must neither replace nor duplicate.
    const auto again = addFile("/d/a.txt");
    EXPECT_EQ(store->filesFacet().restoreFile(backup), std::nullopt);
    EXPECT_EQ(run("SELECT group_concat(id) FROM files"), std::to_string(again));

    // The old id taken by another path: the file comes back under a new id.
    auto moved = backup;
    // A free path removes the first obstacle, so that only the taken id is tested.
    moved.path = "/d/elsewhere.txt";
    // Hands the deleted file's id to the row imported later.
    run("UPDATE files SET id = " + std::to_string(file) + " WHERE id = " + std::to_string(again));
    const auto restored = store->filesFacet().restoreFile(moved);
    ASSERT_TRUE(restored);
    EXPECT_NE(restored->fileId, file);
}

TEST_F(RemovalTest, FailedChunkInsertRestoresNothing) {
    const auto backup = *store->filesFacet().fileBackup(file);
    EXPECT_TRUE(store->filesFacet().deleteFile(file));
    // ord counts from 0, so the third chunk is refused. The file row and any chunks written before
    // it must be undone too.
    run("CREATE TRIGGER fail_chunk BEFORE INSERT ON chunks WHEN NEW.ord = 2 BEGIN SELECT RAISE(ABORT, 'full'); END");
    EXPECT_EQ(store->filesFacet().restoreFile(backup), std::nullopt);
    EXPECT_EQ(run("SELECT (SELECT COUNT(*) FROM files) + (SELECT COUNT(*) FROM chunks) + "
                  "(SELECT COUNT(*) FROM file_tags) + (SELECT COUNT(*) FROM cairn_files)"),
              "0");
    run("DROP TRIGGER fail_chunk");
    // The same backup works once the trigger is gone, so the failed attempt neither used it up nor
    // left a row at the path.
    EXPECT_TRUE(store->filesFacet().restoreFile(backup));
}

TEST_F(RemovalTest, FailedDeleteKeepsEverything) {
    // Refusing the deletion of the file row itself shows that its chunks, tags and favourite are
    // not lost when that step fails.
    run("CREATE TRIGGER keep_file BEFORE DELETE ON files BEGIN SELECT RAISE(ABORT, 'no'); END");
    EXPECT_FALSE(store->filesFacet().deleteFile(file));
    EXPECT_EQ(chunkTexts(file), "chunk 0|chunk 1|chunk 2");
    EXPECT_EQ(store->tagsFacet().tagNames(file).size(), 2u);
    EXPECT_EQ(store->favoritesFacet().favorites().size(), 1u);
}

// File rows: storing a file with its chunks, re-reading it, flags and moves.

#include "store/index_store_chunks.h"
#include "store/index_store_files.h"
#include "store/index_store_scopes.h"
#include "store_fixture.h"

using namespace orvane;

namespace {

// Covers the life of a file row: storing it with its chunks, reading it again, writing several
// files together, changing flags, moving it and listing it. A re-read keeps the row and its id but
// replaces the chunks, so the tests compare ids to tell a kept row from a new one. Triggers and a
// commit hook cause failures in the middle of a write, after which the old state must be found
// unchanged. Chunks are built so that the count decides whether a trigger on a certain ord fires.
// Direct SQL fills in and reads columns next to the store's own calls.
std::vector<ChunkInput> chunksOf(int count, int dimension = 3) {
    std::vector<ChunkInput> chunks;
    for (int i = 0; i < count; ++i) {
        std::vector<float> vector(static_cast<std::size_t>(dimension), static_cast<float>(i) + 0.5f);
        chunks.push_back({"chunk " + std::to_string(i), vector, i == 0 ? std::nullopt : std::optional<int>(i + 1)});
    }
    return chunks;
}

}  // namespace

TEST_F(StoreTest, RereadKeepsTheUsersValuesAndResetsTheRest) {
    auto first = store->filesFacet().replaceFile(0, "/d/a.txt", "a.txt", 100, 5, 50, "Text", "old text", chunksOf(2));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->chunkIds.size(), 2u);
    const auto id = std::to_string(first->fileId);
    // Three floats of four bytes make 12. The first chunk was given no locator and the second has
    // i + 1 = 2.
    EXPECT_EQ(run("SELECT group_concat(ord || ':' || length(vector) || ':' || IFNULL(locator, 'null'), ',') "
                  "FROM (SELECT * FROM chunks WHERE file_id = " + id + " ORDER BY ord)"),
              "0:12:null,1:12:2");
    EXPECT_TRUE(store->filesFacet().setFileBookmark(first->fileId, Bytes{1, 2, 3}));
    store->filesFacet().setFileHidden(first->fileId, true);
    EXPECT_TRUE(store->filesFacet().setFileVolume(first->fileId, "UUID-1", "Disk", true));
    // Fills columns by hand to tell two groups apart: the display name and notes must survive the
    // re-read, while the fingerprint and skip reason must be reset.
    run("UPDATE files SET display_name = 'It''s mine', notes = 'note', fingerprint = 'fp', skip_reason = 'x' "
        "WHERE id = " + id);
    run("INSERT INTO cairn_files(cairn_id, file_id) VALUES(1, " + id + ")");
    // The first tag in an empty table gets id 1, which the second statement relies on.
    run("INSERT INTO tags(name) VALUES('t'); INSERT INTO file_tags(file_id, tag_id) VALUES(" + id + ", 1)");
    EXPECT_TRUE(store->chunksFacet().setImageFeature(first->fileId, std::vector<float>{1, 2}));

    auto second = store->filesFacet().replaceFile(0, "/d/a.txt", "a.txt", 200, 6, 50, "Text", "new text", chunksOf(3));
    ASSERT_TRUE(second);
    // The row is updated and not replaced. With a new id, the tag and the Cairn membership, which
    // refer to the file by id, would no longer belong to it.
    EXPECT_EQ(second->fileId, first->fileId);
    ASSERT_EQ(second->chunkIds.size(), 3u);
    // The old chunks are not reused; the new ones get higher ids even though the file is the same.
    EXPECT_GT(second->chunkIds.front(), first->chunkIds.back());
    EXPECT_EQ(store->filesFacet().fileBookmark(first->fileId), (Bytes{1, 2, 3}));
    // The closing 1110 is four values: fingerprint, volume and skip reason are NULL again, and the
    // removable flag is back to 0.
    EXPECT_EQ(run("SELECT display_name || '|' || hidden || '|' || notes || '|' || content || '|' || "
                  "(fingerprint IS NULL) || (volume_uuid IS NULL) || (skip_reason IS NULL) || volume_removable "
                  "FROM files WHERE id = " + id),
              "It's mine|1|note|new text|1110");
    // Three rows, not five: the two old chunks are gone.
    EXPECT_EQ(run("SELECT COUNT(*) FROM chunks WHERE file_id = " + id), "3");
    EXPECT_EQ(run("SELECT MIN(ord) FROM chunks WHERE file_id = " + id), "0");
    // The image feature belonged to the earlier reading and was not supplied again, so it is
    // removed.
    EXPECT_EQ(store->chunksFacet().imageFeatureRowCount(), 0);
    EXPECT_EQ(run("SELECT COUNT(*) FROM cairn_files WHERE file_id = " + id), "1");
    EXPECT_EQ(store->scopesFacet().record(first->fileId)->tags, std::vector<std::string>{"t"});

    // A pass's write sets its own values in the same row and keeps the user's.
    FileWrite write;
    write.path = "/d/a.txt";
    write.name = "a.txt";
    write.content = "third text";
    write.skipReason = "truncated";
    write.checkedAt = 77;
    write.fingerprint = "9-abc";
    // A bookmark carried by the write replaces the stored one, whereas the re-read above, which
    // had none to give, kept it.
    write.bookmark = Bytes{9};
    const auto third = store->filesFacet().replaceFiles({write});
    ASSERT_TRUE(third.at(0));
    EXPECT_EQ(third[0]->fileId, first->fileId);
    EXPECT_EQ(store->filesFacet().fileBookmark(first->fileId), (Bytes{9}));
    // The hidden flag, name and note are still the user's. The time of the check reads 77.0
    // because the column holds a real number.
    EXPECT_EQ(run("SELECT display_name || '|' || hidden || '|' || notes || '|' || content || '|' || skip_reason || '|' || "
                  "last_checked || '|' || fingerprint FROM files WHERE id = " + id),
              "It's mine|1|note|third text|truncated|77.0|9-abc");
}

TEST_F(StoreTest, FilesWrittenTogetherAreEachAllOrNothing) {
    auto old = store->filesFacet().replaceFile(0, "/d/b.txt", "b.txt", 100, 5, 50, "Text", "old b", chunksOf(2));
    ASSERT_TRUE(old);
    // The second file's third chunk is refused: only that file stays as it was.
    run("CREATE TRIGGER refuse_b BEFORE INSERT ON chunks WHEN NEW.ord = 2 AND NEW.file_id = " +
        std::to_string(old->fileId) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    std::vector<FileWrite> writes;
    for (const char* name : {"a.txt", "b.txt", "c.png"}) {
        FileWrite write;
        write.path = std::string("/d/") + name;
        write.name = name;
        write.mtime = 200;
        write.size = 7;
        write.kind = "Text";
        write.content = std::string("new ") + name;
        // Three chunks have ord 0 to 2, so the write of b.txt reaches the refused one after two of
        // its chunks.
        write.chunks = chunksOf(3);
        write.skipReason = "truncated";
        write.fingerprint = std::string("7-") + name;
        writes.push_back(std::move(write));
    }
    // Only the third file gets an image feature and has no skip reason, which shows that values do
    // not carry over from one file of the batch to the next.
    writes[2].imageFeature = std::vector<float>{0.6f, 0.8f};
    writes[2].skipReason.reset();

    // The refusal is met, told and counted once, however the others are written.
    const auto failedBefore = IndexStore::failedStatements();
    const auto stored = store->filesFacet().replaceFiles(writes);
    // The counter is shared by all stores, so only its difference counts. A retry that met the
    // refusal again would raise it by 2.
    EXPECT_EQ(IndexStore::failedStatements(), failedBefore + 1);
    ASSERT_EQ(stored.size(), 3u);
    ASSERT_TRUE(stored[0]);
    // Results stand at the index of their write, and a refused file leaves an empty entry there.
    EXPECT_FALSE(stored[1]);
    ASSERT_TRUE(stored[2]);
    EXPECT_EQ(stored[0]->chunkIds.size(), 3u);
    // The line for b.txt still has its old time, text and two chunks, while its neighbours show
    // the new values and three chunks each.
    EXPECT_EQ(run("SELECT group_concat(name || ':' || mtime || ':' || content || ':' || IFNULL(skip_reason, '-') || ':' || "
                  "IFNULL(fingerprint, '-') || ':' || (SELECT COUNT(*) FROM chunks c WHERE c.file_id = f.id), ',') "
                  "FROM (SELECT * FROM files ORDER BY name) f"),
              "a.txt:200.0:new a.txt:truncated:7-a.txt:3,b.txt:100.0:old b:-:-:2,c.png:200.0:new c.png:-:7-c.png:3");
    EXPECT_EQ(store->chunksFacet().imageFeatureRowCount(), 1);
    // A statement refused by a trigger must not be mistaken for a lack of space.
    EXPECT_FALSE(store->diskFull());
    EXPECT_EQ(store->integrityCheck(), "ok");

    // Two refused among several: each of the others is stored once, with the
    // ids one write without the refused files would have given.
    run("DROP TRIGGER refuse_b");
    // The trigger finds the file's name through its id, so it can fire only after the file row is
    // written. The refusal at ord 1 therefore has a file row and a first chunk to undo.
    run("CREATE TRIGGER refuse_odd BEFORE INSERT ON chunks WHEN NEW.ord = 1 AND "
        "(SELECT name FROM files WHERE id = NEW.file_id) IN ('e1.txt', 'e3.txt') BEGIN SELECT RAISE(ABORT, 'refused'); END");
    std::vector<FileWrite> more;
    for (int k = 0; k < 5; ++k) {
        FileWrite write = writes[0];
        write.path = "/e/e" + std::to_string(k) + ".txt";
        write.name = "e" + std::to_string(k) + ".txt";
        more.push_back(std::move(write));
    }
    // Taken before the write so that the ids of the new rows can be predicted.
    const auto highest = std::stoll(run("SELECT MAX(id) FROM files"));
    const auto failedBeforeMore = IndexStore::failedStatements();
    const auto storedMore = store->filesFacet().replaceFiles(more);
    EXPECT_EQ(IndexStore::failedStatements(), failedBeforeMore + 2);
    ASSERT_EQ(storedMore.size(), 5u);
    for (int k : {0, 2, 4}) ASSERT_TRUE(storedMore[k]) << k;
    EXPECT_FALSE(storedMore[1]);
    EXPECT_FALSE(storedMore[3]);
    // Refused files use up no ids: e0, e2 and e4 get the next three in a row, without gaps for e1
    // and e3.
    EXPECT_EQ(storedMore[0]->fileId, highest + 1);
    EXPECT_EQ(storedMore[2]->fileId, highest + 2);
    EXPECT_EQ(storedMore[4]->fileId, highest + 3);
    EXPECT_EQ(run("SELECT group_concat(name) FROM (SELECT name FROM files WHERE path LIKE '/e/%' ORDER BY id)"),
              "e0.txt,e2.txt,e4.txt");
    // Three stored files with three chunks each; none are left from the refused ones.
    EXPECT_EQ(run("SELECT COUNT(*) FROM chunks WHERE file_id IN (SELECT id FROM files WHERE path LIKE '/e/%')"), "9");
    EXPECT_TRUE(store->filesFacet().replaceFiles({}).empty());
}

// A file read for its row and removed from the library while it was read: the
// write that lands after the removal brings back no row, and the removal's
// undo can put the old one back.
TEST_F(StoreTest, AWriteForARowRemovedMeanwhileStoresNothing) {
    const auto kept = store->filesFacet().replaceFile(0, "/d/kept.txt", "kept.txt", 0, 5, 50, "Text", "", {});
    const auto removed = store->filesFacet().replaceFile(0, "/d/removed.txt", "removed.txt", 0, 5, 50, "Text", "", {});
    ASSERT_TRUE(kept && removed);
    // The backup is read before the deletion and used at the end, after the late write has been
    // dropped.
    const auto backup = store->filesFacet().fileBackup(removed->fileId);
    ASSERT_TRUE(backup);
    EXPECT_TRUE(store->filesFacet().deleteFile(removed->fileId));

    std::vector<FileWrite> writes;
    for (const char* name : {"kept.txt", "removed.txt"}) {
        FileWrite write;
        write.path = std::string("/d/") + name;
        write.name = name;
        write.mtime = 100;
        write.content = std::string("text of ") + name;
        write.chunks = chunksOf(2);
        // With this set, a write applies only if its path still has a row. Without it, the write
        // for removed.txt would create the file anew and block the restore.
        write.listedOnly = true;
        writes.push_back(std::move(write));
    }
    const auto stored = store->filesFacet().replaceFiles(writes);
    // Both entries hold a result: a write dropped because its row is gone is not a failure, and
    // unlisted tells the two outcomes apart.
    ASSERT_TRUE(stored.at(0) && stored.at(1));
    EXPECT_EQ(stored[0]->fileId, kept->fileId);
    EXPECT_FALSE(stored[0]->unlisted);
    EXPECT_TRUE(stored[1]->unlisted);
    EXPECT_EQ(run("SELECT group_concat(name || ':' || content) FROM files"), "kept.txt:text of kept.txt");
    EXPECT_EQ(run("SELECT COUNT(*) FROM chunks"), "2");
    // This succeeds only because the dropped write did not occupy the path; the file then answers
    // to its old id again.
    EXPECT_TRUE(store->filesFacet().restoreFile(*backup));
    EXPECT_TRUE(store->scopesFacet().record(removed->fileId));
}

TEST_F(StoreTest, FailingChunkInsertRollsBackTheWholeFile) {
    auto kept = store->filesFacet().replaceFile(0, "/d/kept.txt", "kept.txt", 100, 5, 50, "Text", "kept text", chunksOf(2));
    ASSERT_TRUE(kept);
    run("CREATE TRIGGER fail_third_chunk BEFORE INSERT ON chunks WHEN NEW.ord = 2 "
        "BEGIN SELECT RAISE(ABORT, 'no room'); END");

    // A re-read of an existing file and a new file: both fail on their third chunk.
    EXPECT_FALSE(store->filesFacet().replaceFile(0, "/d/kept.txt", "kept.txt", 200, 9, 50, "Text", "replaced", chunksOf(3)));
    // The new file has to disappear completely, while the re-read before it must leave the
    // existing file with its old text and chunks.
    EXPECT_FALSE(store->filesFacet().replaceFile(0, "/d/new.txt", "new.txt", 200, 9, 50, "Text", "fresh", chunksOf(3)));

    EXPECT_EQ(store->filesFacet().content(kept->fileId), "kept text");
    // Comparing ids, not just the count, shows that these are the original two chunks and not
    // copies.
    EXPECT_EQ(run("SELECT group_concat(id) FROM chunks"),
              std::to_string(kept->chunkIds[0]) + "," + std::to_string(kept->chunkIds[1]));
    EXPECT_EQ(store->filesFacet().fileId("/d/new.txt"), std::nullopt);
    // The connection is usable afterwards: no transaction was left open.
    EXPECT_TRUE(store->filesFacet().replaceFile(0, "/d/new.txt", "new.txt", 200, 9, 50, "Text", "fresh", chunksOf(2)));
}

TEST_F(StoreTest, FailingCommitIsReportedAndUndone) {
    // A non-zero result from the hook makes SQLite turn the commit into a rollback, so every
    // statement succeeds and only the end of the transaction fails.
    sqlite3_commit_hook(IndexStoreTestAccess::db(*store), [](void*) { return 1; }, nullptr);
    EXPECT_FALSE(store->filesFacet().replaceFile(0, "/d/a.txt", "a.txt", 1, 1, 1, "Text", "", chunksOf(1)));
    // Removed before the checks, so that they read the database without the hook in place.
    sqlite3_commit_hook(IndexStoreTestAccess::db(*store), nullptr, nullptr);
    EXPECT_EQ(store->filesFacet().fileId("/d/a.txt"), std::nullopt);
    EXPECT_EQ(store->chunksFacet().chunkRowCount(), 0);
}

TEST_F(StoreTest, FlagSettersReportOnlyRealChanges) {
    const auto id = addFile("/d/a.txt");
    EXPECT_TRUE(store->filesFacet().setFileMissing(id, true));
    // Setting the value a flag already has returns false, so a caller can tell whether anything
    // changed.
    EXPECT_FALSE(store->filesFacet().setFileMissing(id, true));
    EXPECT_TRUE(store->filesFacet().setFileMissing(id, false));
    // A newly stored file is not hidden, so this changes nothing.
    EXPECT_FALSE(store->filesFacet().setFileHidden(id, false));
    EXPECT_TRUE(store->filesFacet().setFileHidden(id, true));
    EXPECT_EQ(store->filesFacet().hiddenFileIds(), std::set<std::int64_t>{id});
    // An id without a row changes nothing either and gives the same answer.
    EXPECT_FALSE(store->filesFacet().setFileMissing(id + 100, true));
    // Storing an empty bookmark succeeds, but it is read back as none.
    EXPECT_TRUE(store->filesFacet().setFileBookmark(id, Bytes{}));
    EXPECT_EQ(store->filesFacet().fileBookmark(id), std::nullopt);
}

TEST_F(StoreTest, MoveOntoAnotherFilesPathRemovesThatFile) {
    const auto moving = addFile("/d/a.txt");
    auto other = store->filesFacet().replaceFile(0, "/d/b.txt", "b.txt", 1, 1, 1, "Text", "b", chunksOf(2));
    ASSERT_TRUE(other);
    const auto otherId = std::to_string(other->fileId);
    // Gives the file that will be displaced a row in each table that refers to it. Cairn 1 comes
    // with a new database, and the tag gets id 1 as the first one.
    run("INSERT INTO cairn_files(cairn_id, file_id) VALUES(1, " + otherId + ");"
        "INSERT INTO tags(name) VALUES('t'); INSERT INTO file_tags(file_id, tag_id) VALUES(" + otherId + ", 1);"
        "INSERT INTO file_summaries(file_id, summary, built_at) VALUES(" + otherId + ", 's', 0)");
    EXPECT_TRUE(store->chunksFacet().setImageFeature(other->fileId, std::vector<float>{1}));

    // The path belongs to another file, and two rows cannot share one. The moved file keeps its id
    // and takes the path; the other file is removed.
    EXPECT_TRUE(store->filesFacet().moveFile(moving, 3, "/d/b.txt", "b'.txt"));
    EXPECT_EQ(store->filesFacet().fileId("/d/b.txt"), moving);
    EXPECT_EQ(store->filesFacet().files(3).at("/d/b.txt").id, moving);
    EXPECT_EQ(run("SELECT name FROM files WHERE id = " + std::to_string(moving)), "b'.txt");
    // Rows left behind under the removed id would belong to no file, so each table is checked by
    // that id.
    for (const char* table : {"chunks", "image_features", "file_tags", "cairn_files", "file_summaries"}) {
        EXPECT_EQ(run(std::string("SELECT COUNT(*) FROM ") + table + " WHERE file_id = " + otherId), "0") << table;
    }
    // Moving an id that has no row reports failure.
    EXPECT_FALSE(store->filesFacet().moveFile(999, 0, "/nowhere", "x"));
}

TEST_F(StoreTest, ReadsOfFileRows) {
    const auto a = addFile("/d/a.txt", 0, "text");
    const auto root = addFile("/r.txt");
    const auto empty = addFile("/e/empty.txt");
    EXPECT_TRUE(store->filesFacet().setFileBookmark(a, Bytes{9}));
    run("INSERT INTO folders(id, path, added_at) VALUES(7, '/w', 0)");
    // The only file inside a watched folder; the three above have folder id 0 and count as loose.
    addFile("/w/sub/x.txt", 7);

    // The directory of /r.txt, the root itself, is left out.
    EXPECT_EQ(store->filesFacet().looseFileDirectories(), (std::set<std::string>{"/d", "/e"}));
    // Despite the name, only files that belong to a folder count here, so the directories of the
    // loose files are missing.
    EXPECT_EQ(store->filesFacet().allFileDirectories(), std::vector<std::string>{"/w/sub"});
    EXPECT_EQ(store->filesFacet().looseFiles().size(), 3u);
    // Of the three loose files only a.txt has a bookmark.
    EXPECT_EQ(store->filesFacet().looseFilesWithoutBookmark().size(), 2u);
    // Empty content reads as nullopt, so the result alone does not tell it from an unknown id.
    EXPECT_EQ(store->filesFacet().content(empty), std::nullopt);
    EXPECT_EQ(store->filesFacet().content(12345), std::nullopt);
    // The 4 is the length of "text". An unknown id gives 0 and no reason instead of a separate
    // error.
    EXPECT_EQ(store->filesFacet().extractionState(a), (ExtractionState{4, std::nullopt}));
    EXPECT_EQ(store->filesFacet().extractionState(12345), (ExtractionState{0, std::nullopt}));
    EXPECT_EQ(store->filesFacet().allFilePaths().size(), 4u);

    // 2,000 ids run three statements (900, 900, 200); each finds the one known
    // row once, and the unknown ids add nothing.
    std::vector<std::int64_t> ids;
    // Odd numbers repeat the known id 1,000 times, and even ones give 1,000 different ids that do
    // not exist.
    for (int i = 0; i < 2000; ++i) ids.push_back(i % 2 ? root : 100000 + i);
    // Repeated ids are merged within one statement but not across statements, so a caller with
    // more than 900 ids can get the same path more than once.
    EXPECT_EQ(store->filesFacet().paths(ids), (std::vector<std::string>(3, "/r.txt")));
    EXPECT_TRUE(store->filesFacet().paths({}).empty());
}

// What the store must hold to whatever happens around it: a new index opens
// quietly, a second connection never makes a write fail, imports are all or
// nothing, no write fails unnoticed, and a file that can only be read is said so.

#include "logged_lines.h"
#include "store/index_store_cairns.h"
#include "store/index_store_chunks.h"
#include "store/index_store_devices.h"
#include "store/index_store_favorites.h"
#include "store/index_store_files.h"
#include "store/index_store_fingerprints.h"
#include "store/index_store_portable.h"
#include "store/index_store_reading.h"
#include "store/index_store_scopes.h"
#include "store/index_store_summaries.h"
#include "store/vector_blob.h"
#include "store_fixture.h"
#include "unprivileged.h"

#include <sys/stat.h>

#include <functional>

namespace orvane {
namespace {

// Every row of the tables, as text, in a fixed order: equal dumps mean nothing changed.
std::string dump(sqlite3* db, const std::vector<std::string>& queries) {
    // Each block starts with its query, so a row that leaves one table and appears in another
    // still changes the dump.
    std::string out;
    for (const auto& query : queries) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db) << " in " << query;
            continue;
        }
        out += query + ":\n";
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                // SQLite returns a null pointer for NULL, and appending that to a string would be
                // undefined. The text is copied at once, because the pointer does not outlast the
                // next step.
                const auto* text = sqlite3_column_text(stmt, c);
                out += text ? reinterpret_cast<const char*>(text) : "NULL";
                out += '|';
            }
            out += '\n';
        }
        sqlite3_finalize(stmt);
    }
    return out;
}

// The rows that must survive a failed organisation import. Of files it compares the shown name and
// the notes, next to the id. The ORDER BY clauses matter because SQLite promises no row order
// without them.
const std::vector<std::string> kOrganisation = {
    "SELECT * FROM cairns ORDER BY id",       "SELECT * FROM cairn_files ORDER BY 1, 2",
    "SELECT * FROM tags ORDER BY id",         "SELECT * FROM file_tags ORDER BY 1, 2",
    "SELECT * FROM smart_folders ORDER BY id", "SELECT * FROM favorites ORDER BY id",
    "SELECT id, display_name, notes FROM files ORDER BY id"};
const std::vector<std::string> kIndexRows = {"SELECT * FROM chunks ORDER BY id",
                                             "SELECT * FROM image_features ORDER BY file_id",
                                             "SELECT id, path, remote_device FROM files ORDER BY id"};

// Opens the same index twice: first to create it, then while another connection holds the write
// lock. SQLite lets one connection write at a time, so an open that wrote anything would wait and
// then be counted as a failure.
TEST(StoreOpen, NewIndexOpensWithoutAFailedStatementAndAgainWithoutAWrite) {
    setLogToStderr(false);
    const auto scratch = makeScratchFolder();
    const auto path = scratch / "index.db";
    MemoryKeyValueStore settings;
    const auto before = IndexStore::failedStatements();
    { IndexStore store(path, settings); }
    EXPECT_EQ(IndexStore::failedStatements(), before) << IndexStore::lastFailure();

    // Another process holds the write lock: an open with nothing to do must not wait for it.
    sqlite3* other = nullptr;
    sqlite3_open(path.c_str(), &other);
    sql(other, "BEGIN IMMEDIATE; INSERT INTO meta(key, value) VALUES('other', 'process')");
    {
        IndexStore store(path, settings);
        EXPECT_FALSE(store.readOnly());
        EXPECT_EQ(store.cairnsFacet().cairns().size(), 1u);
    }
    EXPECT_EQ(IndexStore::failedStatements(), before) << IndexStore::lastFailure();
    sql(other, "COMMIT");
    sqlite3_close(other);
    std::filesystem::remove_all(scratch);
}

// Creation must be all or nothing, version stamp included. With the stamp set although a step
// failed, a later open could take the half-built file for a finished index.
TEST(StoreOpen, AFailedCreationLeavesTheFileUnstamped) {
    setLogToStderr(false);
    const auto scratch = makeScratchFolder();
    const auto path = scratch / "index.db";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // A view takes the name of one of the indexes, so the creation script fails part-way.
    sql(db, "CREATE VIEW idx_files_folder AS SELECT 1");
    MemoryKeyValueStore settings;
    const auto before = IndexStore::failedStatements();
    { IndexStore store(path, settings); }
    EXPECT_GT(IndexStore::failedStatements(), before);
    // user_version is 0 in a new SQLite file, so the index still counts as not yet created. The
    // number of tables then shows that those made before the failing step were rolled back.
    EXPECT_EQ(sql(db, "PRAGMA user_version"), "0");
    EXPECT_EQ(sql(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), "0");
    sqlite3_close(db);
    std::filesystem::remove_all(scratch);
}

// Commits the other connection's transaction the first time the store meets its lock.
struct LockReleaser {
    sqlite3* holder = nullptr;
    int calls = 0;
    // SQLite calls this when a lock is in the way: a nonzero result means try again, zero means
    // give up with SQLITE_BUSY.
    static int onBusy(void* context, int) {
        auto* self = static_cast<LockReleaser*>(context);
        // Commits once; a second COMMIT with no transaction open would be an error and fail the
        // test through sql().
        if (self->calls++ == 0) sql(self->holder, "COMMIT");
        // The limit ends the wait if the lock is not freed, so the test fails instead of hanging.
        return self->calls < 1000;
    }
};

TEST_F(StoreTest, AWriteWaitsForAnotherConnectionsLockInsteadOfFailing) {
    sql(raw, "BEGIN IMMEDIATE; INSERT INTO meta(key, value) VALUES('other', 'process')");
    LockReleaser releaser{raw};
    // In place of the busy time-out, so the lock is released the moment the store waits for it.
    sqlite3_busy_handler(IndexStoreTestAccess::db(*store), &LockReleaser::onBusy, &releaser);
    const auto before = IndexStore::failedStatements();
    // A transaction that read first and took the lock only later could not go on
    // once the other connection committed meanwhile.
    EXPECT_TRUE(store->filesFacet().replaceFile(0, "/lib/a.txt", "a.txt", 1, 1, 1, "Text", "words", {{"words", {1, 0}, {}}}));
    // Shows that the store did meet the lock; without a call the test would prove nothing about
    // waiting.
    EXPECT_GE(releaser.calls, 1);
    EXPECT_EQ(IndexStore::failedStatements(), before) << IndexStore::lastFailure();
    EXPECT_EQ(run("SELECT value FROM meta WHERE key = 'other'"), "process");
}

// Sets off a full disk, then compares it with an ordinary refusal. Both make a write report
// failure, but the status code, the sentence and diskFull() must tell them apart.
TEST_F(StoreTest, AFullDiskIsToldApartAndClearedByTheNextWrite) {
    sqlite3* db = IndexStoreTestAccess::db(*store);
    const auto failuresBefore = IndexStore::failedStatements();
    // Caps the database at its present number of pages, so a write that needs a new one fails with
    // SQLITE_FULL. The cap belongs to the store's connection; raw can still grow the file.
    sql(db, "PRAGMA max_page_count = " + sql(db, "PRAGMA page_count"));
    EXPECT_FALSE(store->filesFacet().replaceFile(0, "/lib/big.txt", "big.txt", 1, 1, 1, "Text", std::string(1 << 20, 'x'), {}));
    EXPECT_TRUE(store->diskFull());
    EXPECT_GT(IndexStore::failedStatements(), failuresBefore);
    EXPECT_EQ(run("SELECT COUNT(*) FROM files"), "0");
    const StoreStatus full = store->setMetaValue("big", std::string(1 << 20, 'x'));
    EXPECT_EQ(full.code(), StoreStatus::Code::diskFull);
    EXPECT_EQ(full.sentence(), "The disk is full. Free some space, then try again.");
    // SQLite ended the transaction itself; it is not rolled back a second time.
    for (const auto& line : loggedLines()) {
        EXPECT_EQ(line.find("cannot rollback"), std::string::npos) << line;
    }

    // Another kind of failure is not a full disk.
    run("CREATE TRIGGER refuse BEFORE UPDATE ON files BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // Lifts the cap, so the next write can succeed and clear the full-disk state. The trigger
    // refuses updates of files, and storing a new file still gets through.
    sql(db, "PRAGMA max_page_count = 1000000");
    const auto id = addFile("/lib/small.txt");
    EXPECT_FALSE(store->diskFull());
    const StoreStatus refused = store->filesFacet().setFileBookmark(id, {1, 2, 3});
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.code(), StoreStatus::Code::failed);
    EXPECT_EQ(refused.sentence(), "The library could not be written.");
    EXPECT_FALSE(store->diskFull());
}

// Runs each setter twice with the same arguments, once with triggers that refuse the write and
// once without. A setter that swallowed the error would report success the first time, and the
// second run shows that the triggers, not the arguments, caused the failure.
TEST_F(StoreTest, SettersReportAndCountAFailedWrite) {
    const auto file = addFile("/lib/a.txt");
    EXPECT_TRUE(store->devicesFacet().registerSelfDevice("self", "This machine", "", 1));
    struct Case {
        const char* table;
        std::function<StoreStatus()> write;
    };
    const std::vector<Case> cases = {
        {"files", [&] { return store->filesFacet().setFileVolume(file, "uuid", "Disk", true); }},
        {"files", [&] { return store->filesFacet().setFileBookmark(file, {1}); }},
        {"files", [&] { return store->readingFacet().setFileSkipReason(file, "tooLarge"); }},
        {"files", [&] { return store->readingFacet().setFileSkipReason(file, std::nullopt); }},
        {"files", [&] { return store->fingerprintsFacet().setFileFingerprint(file, "1-ab"); }},
        {"files", [&] { return store->readingFacet().setFileTranscriptionPending(file, true); }},
        {"files", [&] { return store->readingFacet().markFilesChecked({file}, 5); }},
        {"files", [&] { return store->favoritesFacet().setFileNote(file, "note"); }},
        {"image_features", [&] { return store->chunksFacet().setImageFeature(file, std::vector<float>{1, 2}); }},
        {"file_summaries", [&] { return store->summariesFacet().saveSummary(file, "short", std::vector<float>{1}, "1-ab", "m"); }},
        {"file_summaries", [&] { return store->summariesFacet().markSummarySkipped(file, "1-ab"); }},
        {"devices", [&] { return store->devicesFacet().upsertRemoteDevice("other", "Laptop", 2, ""); }},
        {"devices", [&] { return store->devicesFacet().registerSelfDevice("self", "Renamed", "", 3); }},
        {"file_presence", [&] { return store->devicesFacet().recordSelfPresence("1-ab", std::nullopt, std::nullopt, false, 4); }},
        {"meta", [&] { return store->setMetaValue("activeEmbedder", "e5"); }},
    };
    for (const auto& c : cases) {
        const std::string table = c.table;
        // Both events are refused, so the test need not know whether a setter inserts a row or
        // updates one.
        for (const char* event : {"INSERT", "UPDATE"}) {
            run(std::string("CREATE TRIGGER refuse_") + event + " BEFORE " + event + " ON " + table +
                " BEGIN SELECT RAISE(ABORT, 'refused'); END");
        }
        const auto before = IndexStore::failedStatements();
        EXPECT_FALSE(c.write()) << table;
        // Exactly one more: a failure must be counted, but not a second time on its way out.
        EXPECT_EQ(IndexStore::failedStatements(), before + 1) << table;
        EXPECT_NE(IndexStore::lastFailure().find("refused"), std::string::npos) << IndexStore::lastFailure();
        // Dropped before the second call, which must succeed, and because the next case creates
        // triggers under the same two names.
        run("DROP TRIGGER refuse_INSERT; DROP TRIGGER refuse_UPDATE");
        EXPECT_TRUE(c.write()) << table;
    }
}

// Moving a file onto a path that another row holds removes that row and what refers to it, while
// the moving file keeps its id. The setup gives the replaced row an entry in each table checked
// below.
TEST_F(StoreTest, AMoveOverAnotherRowDeletesItLikeDeleteFile) {
    const auto moving = addFile("/lib/old.txt");
    const auto replaced = addFile("/lib/new.txt");
    const std::string r = std::to_string(replaced);
    run("INSERT INTO favorites(kind, ref) VALUES('file', '" + r + "');"
        "INSERT INTO tags(name) VALUES('t'); INSERT INTO file_tags SELECT " + r + ", id FROM tags;"
        "INSERT INTO cairn_files SELECT id, " + r + " FROM cairns;"
        "INSERT INTO chunks(file_id, ord, text, vector) VALUES(" + r + ", 0, 'x', x'00000000');"
        "INSERT INTO image_features(file_id, vector) VALUES(" + r + ", x'00000000');"
        "INSERT INTO file_summaries(file_id, summary, fingerprint, built_at, model) VALUES(" + r + ", 's', '', 0, 'm')");
    EXPECT_TRUE(store->filesFacet().moveFile(moving, 0, "/lib/new.txt", "new.txt"));
    for (const char* table : {"chunks", "image_features", "file_tags", "cairn_files", "file_summaries"}) {
        EXPECT_EQ(run(std::string("SELECT COUNT(*) FROM ") + table + " WHERE file_id = " + r), "0") << table;
    }
    // Favorites name their target by kind and a text ref instead of a file_id column, so the loop
    // above cannot cover them.
    EXPECT_EQ(run("SELECT COUNT(*) FROM favorites"), "0");
    EXPECT_EQ(run("SELECT id FROM files WHERE path = '/lib/new.txt'"), std::to_string(moving));

    // A failing delete undoes the whole move.
    const auto third = addFile("/lib/third.txt");
    // Here the delete of the replaced row is what fails. Whatever the move changed before that
    // point has to be put back, so both files keep their paths.
    run("CREATE TRIGGER refuse BEFORE DELETE ON files BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(store->filesFacet().moveFile(third, 0, "/lib/new.txt", "new.txt"));
    EXPECT_EQ(run("SELECT id FROM files WHERE path = '/lib/new.txt'"), std::to_string(moving));
    EXPECT_EQ(run("SELECT path FROM files WHERE id = " + std::to_string(third)), "/lib/third.txt");
}

// Breaks an import at a chosen insert and compares the rows before and after. The triggers are
// temporary ones in the store's connection, so raw does not meet them and sees what has been
// committed.
class ImportTest : public StoreTest {
protected:
    // Makes the n-th insert (counting from 1) into `table` from now on fail.
    void refuseInsert(const std::string& table, int n, const std::string& condition = "1") {
        // The trigger lives in the store's own connection, which sees the temporary counter.
        sql(IndexStoreTestAccess::db(*store),
            "CREATE TEMP TABLE IF NOT EXISTS inserted(n INTEGER); DELETE FROM inserted; INSERT INTO inserted VALUES(0);"
            "CREATE TEMP TRIGGER count_inserts BEFORE INSERT ON main." + table + " WHEN " + condition +
            " BEGIN UPDATE inserted SET n = n + 1; END;"
            "CREATE TEMP TRIGGER refuse_insert BEFORE INSERT ON main." + table + " WHEN " + condition +
            " AND (SELECT n FROM inserted) >= " + std::to_string(n) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    // With the n-th insert into `table` refused, for each n up to `inserts`, the
    // import reports failure and every row of `rows` is as it was.
    void expectAllOrNothing(const std::string& table, int inserts, const std::vector<std::string>& rows,
                            const std::function<StoreStatus()>& import) {
        const std::string before = dump(raw, rows);
        // Moves the point of failure one insert further each round. With three inserts, n = 1
        // fails before a row is in, while n = 3 fails with two already written that have to be
        // undone.
        for (int n = 1; n <= inserts; ++n) {
            refuseInsert(table, n);
            EXPECT_FALSE(import()) << "insert " << n;
            EXPECT_EQ(dump(raw, rows), before) << "insert " << n;
            // Both triggers go before the next round, since refuseInsert creates them anew; the
            // counter table stays and is set back to 0 there. After the last round the caller's
            // own import can run unhindered.
            sql(IndexStoreTestAccess::db(*store), "DROP TRIGGER temp.refuse_insert; DROP TRIGGER temp.count_inserts");
        }
    }
};

TEST_F(ImportTest, AFailedOrganisationImportLeavesTheOrganisationAsItWas) {
    const auto a = addFingerprinted("/lib/a.txt", "1-aa");
    run("INSERT INTO cairns(name, position, guid) VALUES('Keep', 2, 'g-keep');"
        "INSERT INTO cairn_files SELECT id, " + std::to_string(a) + " FROM cairns;"
        "INSERT INTO tags(name, guid) VALUES('kept', 't-kept'); INSERT INTO file_tags SELECT " + std::to_string(a) +
        ", id FROM tags; INSERT INTO favorites(kind, ref) VALUES('tag', 'kept');"
        "UPDATE files SET display_name = 'Shown', notes = 'mine'");
    PortableOrg org;
    // Three Cairns make three inserts into cairns, the count passed to expectAllOrNothing below.
    // g2 names g1, listed before it, as its parent.
    org.cairns = {{"g1", "One", std::nullopt, 1, std::nullopt, ""},
                  {"g2", "Two", "g1", 2, std::nullopt, ""},
                  {"g3", "Three", std::nullopt, 3, std::nullopt, ""}};
    org.tags = {{"t1", "new", std::nullopt}};
    org.memberships = {{"g1", "1-aa", std::nullopt}};
    expectAllOrNothing("cairns", 3, kOrganisation, [&] { return store->portableFacet().importPortableOrg(org); });
    EXPECT_TRUE(store->portableFacet().importPortableOrg(org));
    // The import replaces rather than adds: Keep and the Cairn the index started with are gone.
    // Ordering by position gives 1, 2, 3.
    EXPECT_EQ(run("SELECT group_concat(name) FROM (SELECT name FROM cairns ORDER BY position)"), "One,Two,Three");
}

TEST_F(ImportTest, AFailedIndexImportLeavesEveryFilesChunksAsTheyWere) {
    for (const auto& [path, fingerprint] : {std::pair{"/lib/a.txt", "1-aa"}, std::pair{"/lib/b.txt", "2-bb"}}) {
        const auto id = addFingerprinted(path, fingerprint);
        // Rows this machine has not read itself take the snapshot's chunks.
        run("UPDATE files SET mtime = 0 WHERE id = " + std::to_string(id) + ";"
            "INSERT INTO chunks(file_id, ord, text, vector) VALUES(" + std::to_string(id) + ", 0, 'old', x'0000803f')");
    }
    PortableIndex index;
    // Inserts into chunks come to three: a0, a1 and b0. When the third is refused the other two
    // are already written, so the rollback has to reach across both files.
    index.files = {{"1-aa", {{0, "a0", vector64({1})}, {1, "a1", vector64({2})}}, std::nullopt},
                   {"2-bb", {{0, "b0", vector64({3})}}, vector64({4, 5})}};
    expectAllOrNothing("chunks", 3, kIndexRows, [&] { return store->portableFacet().importPortableIndex(index); });
    EXPECT_TRUE(store->portableFacet().importPortableIndex(index));
    EXPECT_EQ(run("SELECT group_concat(text) FROM (SELECT text FROM chunks ORDER BY text)"), "a0,a1,b0");
}

TEST_F(ImportTest, AFailedRebuildKeepsTheOtherMachinesFiles) {
    const std::vector<RemoteCatalog> first = {{"Laptop", "laptop", {{"7-cc", "c.txt", 3, "Text"}}}};
    ASSERT_TRUE(store->portableFacet().rebuildRemoteFiles(first));
    const std::vector<RemoteCatalog> second = {
        {"Desk", "desktop", {{"8-dd", "d.txt", 4, "Text"}, {"9-ee", "e.txt", 5, "Text"}}}};
    // The second refusal comes after one file of Desk is in. The laptop's c.txt must then still be
    // there, with neither d.txt nor e.txt beside it.
    expectAllOrNothing("files", 2, kIndexRows, [&] { return store->portableFacet().rebuildRemoteFiles(second); });
    EXPECT_TRUE(store->portableFacet().rebuildRemoteFiles(second));
    // A rebuild swaps the whole remote set: the laptop is not in the second list, so c.txt goes.
    EXPECT_EQ(run("SELECT group_concat(name) FROM (SELECT name FROM files WHERE remote_device IS NOT NULL ORDER BY name)"),
              "d.txt,e.txt");
}

// Covers a current index whose file is read-only, an older one that needs upgrading, and a folder
// that takes no new files. The store may open for reading or throw StoreError, but it must not
// open as if it could write.
TEST(StoreOpen, AnIndexThatCanOnlyBeReadOpensForReadingOrIsRefused) {
    setLogToStderr(false);
    // Root may write regardless of mode bits, so for a test run as root chmod alone would not make
    // the files read-only.
    runUnprivileged([] {
        char pattern[] = "/tmp/orvane-readonly-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        const std::filesystem::path folder = pattern;
        MemoryKeyValueStore settings;
        // Separate folders, because one is later made read-only without touching the other. The
        // test creates neither, so opening a store has to make the parent folder.
        const auto current = folder / "current" / "index.db";
        const auto old = folder / "old" / "index.db";
        for (const auto& path : {current, old}) {
            IndexStore store(path, settings);
            EXPECT_TRUE(store.filesFacet().replaceFile(0, "/lib/a.txt", "a.txt", 1, 1, 1, "Text", "words", {}));
        }
        {
            sqlite3* db = nullptr;
            sqlite3_open(old.c_str(), &db);
            // The lower user_version makes the file pass for an older layout, which needs a write
            // before it can be used.
            sql(db, "PRAGMA user_version = 24");
            sqlite3_close(db);
            // An index only speeds lists up: one the file lacks does not keep it from being read.
            sqlite3_open(current.c_str(), &db);
            sql(db, "DROP INDEX idx_files_records");
            sqlite3_close(db);
        }
        // The file alone is read-only (another user's index in a shared folder).
        for (const auto& path : {current, old}) ::chmod(path.c_str(), 0444);
        {
            const auto failuresBefore = IndexStore::failedStatements();
            IndexStore store(current, settings);
            EXPECT_TRUE(store.readOnly());
            EXPECT_EQ(store.scopesFacet().records(LibraryScope::all(), std::nullopt, false).size(), 1u);
            EXPECT_EQ(IndexStore::failedStatements(), failuresBefore) << IndexStore::lastFailure();
            const StoreStatus cannot = store.favoritesFacet().setFileNote(1, "cannot");
            EXPECT_FALSE(cannot);
            EXPECT_EQ(cannot.code(), StoreStatus::Code::readOnly);
        }
        EXPECT_FALSE(loggedLines("Orvane: the index database at").empty());
        auto expectRefused = [&](const std::filesystem::path& path, const char* why) {
            try {
                IndexStore store(path, settings);
                ADD_FAILURE() << "opened " << path << ": " << why;
            } catch (const IndexStore::StoreError& error) {
                EXPECT_NE(std::string(error.what()).find("can only be read"), std::string::npos) << error.what();
            }
        };
        expectRefused(old, "an index it must upgrade but cannot write");
        // A read-only medium: not even the shared-memory file of WAL mode can be made.
        std::filesystem::remove(current.string() + "-shm");
        std::filesystem::remove(current.string() + "-wal");
        ::chmod(current.parent_path().c_str(), 0555);
        // Both outcomes are accepted, as SQLite may or may not manage to read a WAL database
        // without its shared-memory file: the store opens for reading and lists the file, or it
        // throws with the message expected above. An exception of another type still fails the
        // test.
        try {
            IndexStore store(current, settings);
            EXPECT_TRUE(store.readOnly());
            EXPECT_EQ(store.scopesFacet().records(LibraryScope::all(), std::nullopt, false).size(), 1u);
        } catch (const IndexStore::StoreError& error) {
            EXPECT_NE(std::string(error.what()).find("can only be read"), std::string::npos) << error.what();
        }
        // Removing a file needs write permission on its folder, so this comes before remove_all.
        for (const auto& path : {current, old}) ::chmod(path.parent_path().c_str(), 0755);
        std::filesystem::remove_all(folder);
    });
}

}  // namespace
}  // namespace orvane

// Opening, the schema, failure accounting, meta values and the SQL text helpers.

#include "logged_lines.h"
#include "store/index_store_chunks.h"
#include "store/index_store_files.h"
#include "store/index_store_scopes.h"
#include "store/index_store_test_support.h"
#include "store/store_internal.h"
#include "store_fixture.h"

#include <thread>

using namespace orvane;

namespace {

// The complete set of tables in a new database, compared for equality below. A table added to the
// schema has to be added here too.
const std::vector<std::string> kTables = {
    "folders", "files", "chunks", "image_features", "tags", "file_tags", "smart_folders", "cairns", "cairn_files",
    "ignored_paths", "meta", "favorites", "devices", "file_presence", "conversations", "conversation_turns",
    "file_summaries",
    // The word index, the tables it keeps itself (no copy of the text among them), and the files
    // whose chunks may lack words of their text.
    "chunks_fts", "chunks_fts_data", "chunks_fts_idx", "chunks_fts_docsize", "chunks_fts_config",
    "word_index_partial"};
const std::vector<std::string> kIndexes = {
    "idx_conv_turns", "idx_presence_fingerprint", "idx_cairns_parent", "idx_cairn_files_cairn", "idx_cairn_files_file",
    "idx_files_folder", "idx_files_sidebar", "idx_files_notext", "idx_files_indexed_at", "idx_files_records",
    "idx_chunks_file", "idx_file_tags_file", "idx_file_tags_tag"};

// Leaves out names that SQLite makes for itself, such as the automatic indexes behind UNIQUE
// constraints, so that the result can be compared with the lists above.
std::set<std::string> schemaNames(sqlite3* db, const std::string& type) {
    std::set<std::string> names;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'", -1, &stmt,
                       nullptr);
    sqlite3_bind_text(stmt, 1, type.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) names.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return names;
}

}  // namespace

// Covers a path whose parent folders do not exist yet, and opens the result a second time to show
// that setup does not repeat itself.
TEST(IndexStoreOpen, MissingFolderGetsNewDatabaseAtCurrentVersion) {
    setLogToStderr(false);
    const auto scratch = makeScratchFolder();
    const auto path = scratch / "not" / "yet" / "index.db";
    MemoryKeyValueStore settings;
    for (int open = 0; open < 2; ++open) {  // the second open must change nothing
        IndexStore store(path, settings);
        EXPECT_EQ(store.integrityCheck(), "ok");
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    EXPECT_EQ(schemaNames(db, "table"), std::set<std::string>(kTables.begin(), kTables.end()));
    // Equal size together with the membership checks amounts to equality, and a failure names the
    // index that is missing.
    EXPECT_EQ(schemaNames(db, "index").size(), kIndexes.size());
    for (const auto& index : kIndexes) EXPECT_TRUE(schemaNames(db, "index").contains(index)) << index;
    EXPECT_EQ(sql(db, "PRAGMA user_version"), "27");
    // Write-ahead mode is recorded in the database file, so this separate connection sees what the
    // store chose.
    EXPECT_EQ(sql(db, "PRAGMA journal_mode"), "wal");
    // One cairn is put in at creation, at position 1 and without a parent. Had the second open
    // added it again, the count would be 2.
    EXPECT_EQ(sql(db, "SELECT COUNT(*) || '|' || name || '|' || position || '|' || (parent_id IS NULL) FROM cairns"),
              "1|Bait Cairn|1|1");
    sqlite3_close(db);
    std::filesystem::remove_all(scratch);
}

TEST(IndexStoreOpen, FolderNamedLikeTheDatabaseCannotOpen) {
    const auto scratch = makeScratchFolder();
    std::filesystem::create_directories(scratch / "index.db");
    MemoryKeyValueStore settings;
    try {
        IndexStore store(scratch / "index.db", settings);
        // Reached only if the constructor does not throw; without it, a successful open would pass
        // unnoticed.
        ADD_FAILURE() << "opened a folder";
    } catch (const IndexStore::StoreError& error) {
        EXPECT_EQ(error.kind(), IndexStore::StoreError::Kind::cantOpen);
        EXPECT_STREQ(error.what(), "unable to open database file");
    }
    std::filesystem::remove_all(scratch);
}

TEST(IndexStoreOpen, GarbageFileOpensAndCountsEveryFailure) {
    setLogToStderr(false);
    const auto scratch = makeScratchFolder();
    const auto path = scratch / "index.db";
    {
        // SQLite does not read the file when it opens it, so a file of 8192 x characters opens
        // without error and the failures appear at the first statements. That is why the
        // constructor does not throw here, unlike with a folder.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        const std::string garbage(8192, 'x');
        std::fwrite(garbage.data(), 1, garbage.size(), f);
        std::fclose(f);
    }
    MemoryKeyValueStore settings;
    // The counter is static and may already hold failures from earlier tests, so only the
    // difference from this value means anything.
    const auto before = IndexStore::failedStatements();
    {
        IndexStore store(path, settings);
        // The journal mode, the version reads and the table listing; nothing is written to it.
        EXPECT_GE(IndexStore::failedStatements() - before, 3);
        EXPECT_NE(IndexStore::lastFailure().find("file is not a database"), std::string::npos);
        // On an unreadable database the reads give plain empty answers: a fixed word, nullopt or
        // no records.
        EXPECT_EQ(store.integrityCheck(), "unavailable");
        EXPECT_EQ(store.metaValue("activeEmbedder"), std::nullopt);
        EXPECT_EQ(store.scopesFacet().records(LibraryScope::all(), std::nullopt, false).size(), 0u);
    }
    // Measured after the inner block has destroyed the store, so that a write made while closing
    // would be noticed too.
    EXPECT_EQ(std::filesystem::file_size(path), 8192u);
    std::filesystem::remove_all(scratch);
}

TEST(IndexStoreOpen, NewerSchemaVersionIsRefusedAndLeftAlone) {
    const auto scratch = makeScratchFolder();
    const auto path = scratch / "index.db";
    MemoryKeyValueStore settings;
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sql(db, "CREATE TABLE files(id INTEGER PRIMARY KEY, path TEXT)");
    // Version 30 is above the 27 that a new database gets, so it stands for a file made by a later
    // schema.
    sql(db, "PRAGMA user_version = 30");
    sqlite3_close(db);
    const auto sizeBefore = std::filesystem::file_size(path);
    try {
        IndexStore store(path, settings);
        ADD_FAILURE() << "opened version 30";
    } catch (const IndexStore::StoreError& error) {
        EXPECT_NE(std::string(error.what()).find("schema version 30"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("newer"), std::string::npos);
    }
    sqlite3_open(path.c_str(), &db);
    EXPECT_EQ(sql(db, "PRAGMA user_version"), "30");
    // The journal mode would stay changed in the file if the store had switched it before looking
    // at the version. "delete" shows that the refusal comes first.
    EXPECT_EQ(sql(db, "PRAGMA journal_mode"), "delete");
    EXPECT_EQ(sql(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), "1");
    sqlite3_close(db);
    EXPECT_EQ(std::filesystem::file_size(path), sizeBefore);
    std::filesystem::remove_all(scratch);
}

TEST_F(StoreTest, CanaryStatementIsCountedAndDescribed) {
    const auto before = IndexStore::failedStatements();
    IndexStoreTestSupport::runCanaryStatement(*store);
    EXPECT_EQ(IndexStore::failedStatements(), before + 1);
    const auto failure = IndexStore::lastFailure();
    EXPECT_TRUE(failure.starts_with("near \"THIS\": syntax error")) << failure;
    EXPECT_TRUE(failure.ends_with(" \u2014 in: THIS IS NOT SQL")) << failure;
    // The log line joins message and statement with " in ", while lastFailure uses a dash and
    // "in:". Code that searches either text depends on its form.
    const auto logged = loggedLines("Orvane SQL error: ");
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), "Orvane SQL error: near \"THIS\": syntax error in THIS IS NOT SQL");
}

TEST(FailureAccounting, LongStatementIsCutInLastFailureOnly) {
    // The statement has 217 characters, 17 before the q's and 200 of them. lastFailure keeps the
    // first 120, which are those 17 and 103 q's, while the log line keeps the whole statement.
    const std::string bad = "SELECT nope FROM " + std::string(200, 'q');
    const auto before = IndexStore::failedStatements();
    noteStatementFailure("Orvane SQL error: ", "boom", bad);
    EXPECT_EQ(IndexStore::failedStatements(), before + 1);
    EXPECT_EQ(IndexStore::lastFailure(), "boom \u2014 in: " + bad.substr(0, 120));
    EXPECT_EQ(loggedLines("Orvane SQL error: boom").back(),
              "Orvane SQL error: boom in " + bad);
}

// A failed statement that carries a user's name in a literal is logged and
// kept with the literal emptied, since the log travels in the feedback report.
TEST(FailureAccounting, TextLiteralsLeaveTheLoggedStatement) {
    // The doubled quote is an escaped quote inside the literal, not its end. Taking it for the end
    // would leave "23 receipts" outside the literal and so in the log.
    noteStatementFailure("Orvane SQL error: ", "no such table: cairnz",
                         "UPDATE cairnz SET name = 'Tax ''23 receipts' WHERE id = 7 AND note = X'00ff'");
    // Quotes, the X prefix and plain numbers stay, so the statement can still be recognised. It is
    // shorter than 120 characters, and the cut below leaves it whole.
    const std::string shape = "UPDATE cairnz SET name = '?' WHERE id = 7 AND note = X'?'";
    EXPECT_EQ(IndexStore::lastFailure(), "no such table: cairnz \u2014 in: " + shape.substr(0, 120));
    EXPECT_EQ(loggedLines("Orvane SQL error: no such table: cairnz").back(),
              "Orvane SQL error: no such table: cairnz in " + shape);
    // An unterminated literal hides everything after its quote.
    EXPECT_EQ(withoutTextLiterals("SELECT 'open"), "SELECT '?");
    // Double quotes mark identifiers in SQL, so names of columns and tables are kept.
    EXPECT_EQ(withoutTextLiterals("SELECT \"quoted id\" FROM t"), "SELECT \"quoted id\" FROM t");
}

TEST_F(StoreTest, MetaValuesAreSetReplacedAndCutAtNul) {
    EXPECT_EQ(store->metaValue("activeEmbedder"), std::nullopt);
    EXPECT_TRUE(store->setMetaValue("activeEmbedder", "e5"));
    EXPECT_EQ(store->metaValue("activeEmbedder"), "e5");
    EXPECT_TRUE(store->setMetaValue("activeEmbedder", "nl"));
    EXPECT_EQ(store->metaValue("activeEmbedder"), "nl");
    // The explicit length of 5 puts the zero byte and "cd" into the string; built from the literal
    // alone it would already end at "ab". The read then shows that the value stops at the zero
    // byte.
    EXPECT_TRUE(store->setMetaValue("cut", std::string("ab\0cd", 5)));
    EXPECT_EQ(store->metaValue("cut"), "ab");
}

TEST(SqlText, LiteralsPatternsAndNumbers) {
    // Eight bytes including a zero byte: the zero is dropped, both quotes are doubled and the
    // outer quotes are added. A zero byte left in would end the SQL text early.
    EXPECT_EQ(sqlLiteral(std::string("it's\0 x'", 8)), "'it''s x'''");
    EXPECT_EQ(sqlLiteral(""), "''");
    // The backslash is the escape sign, so it has to be doubled itself, or it would act on the
    // character after it.
    EXPECT_EQ(likeEscaped("50%_a\\b"), "50\\%\\_a\\\\b");
    // The ".0" makes SQLite read the number as a real value and not as an integer.
    EXPECT_EQ(sqlDouble(1700000000), "1700000000.0");
    EXPECT_EQ(sqlDouble(0.1), "0.1");
    EXPECT_EQ(sqlDouble(-2.5), "-2.5");
    const std::int64_t ids[] = {3, -4, 5};
    EXPECT_EQ(joinedIds(ids), "3,-4,5");
}

// Runs each insert on the raw connection, past the store's own code, so the refusal has to come
// from the constraints in the schema.
TEST_F(StoreTest, SchemaKeepsIdentitiesUnique) {
    const std::vector<std::string> duplicates = {
        "INSERT INTO files(folder_id, path, mtime, size, indexed_at) VALUES(0, '/same', 0, 0, 0),"
        " (0, '/same', 0, 0, 0)",
        "INSERT INTO tags(name) VALUES('t'), ('t')",
        "INSERT INTO cairn_files(cairn_id, file_id) VALUES(1, 1), (1, 1)",
        "INSERT INTO file_tags(file_id, tag_id) VALUES(1, 1), (1, 1)",
        "INSERT INTO favorites(kind, ref) VALUES('file', '1'), ('file', '1')"};
    for (const auto& statement : duplicates) {
        EXPECT_NE(sqlite3_exec(raw, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << statement;
    }
}

TEST_F(StoreTest, CallsFromManyThreadsAreSerialised) {
    constexpr int kThreads = 4;
    constexpr int kFilesEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop goes on changing it. The rest is captured
        // by reference, which is sound because the threads are joined before those variables go
        // out of scope.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFilesEach; ++i) {
                // Each thread writes its own paths, so no file replaces another, and 4 times 25
                // gives 100 files with one chunk each. A smaller count would mean lost writes.
                const auto path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                EXPECT_TRUE(store->filesFacet().replaceFile(0, path, "f", 1, 1, 1, "Text", "x", {{"c", {1.0f}, std::nullopt}}));
                store->scopesFacet().records(LibraryScope::all(), std::nullopt, false);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(store->scopesFacet().records(LibraryScope::all(), std::nullopt, false).size(), std::size_t{kThreads * kFilesEach});
    EXPECT_EQ(store->chunksFacet().chunkRowCount(), kThreads * kFilesEach);
}

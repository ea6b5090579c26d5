// The store's write-ahead log: copied into the database on a thread of its own
// without losing a committed write, bounded while the store writes, emptied
// after a run of writes; the page size of new and existing indexes; a full disk
// in the middle of several files.

#include "store/index_store_files.h"
#include "store_fixture.h"

#include <sys/stat.h>

namespace orvane {
namespace {

std::int64_t fileBytes(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

FileWrite textWrite(const std::string& path, std::string content) {
    FileWrite write;
    write.path = path;
    write.name = std::filesystem::path(path).filename().string();
    write.mtime = 100;
    write.size = static_cast<std::int64_t>(content.size());
    write.kind = "Text";
    write.chunks = {{content.substr(0, 900), std::vector<float>(512, 0.5f), std::nullopt}};
    write.content = std::move(content);
    return write;
}

TEST_F(StoreTest, TheLogIsCopiedWithoutLosingACommitAndStaysBounded) {
    const auto log = folder / "index.db-wal";
    constexpr int kFiles = 112;
    constexpr int kPerCall = 4;
    constexpr std::size_t kBytes = 1 << 20;
    // Three halves of the bound: a log that were only ever added to would pass it.
    static_assert(static_cast<std::int64_t>(kFiles) * kBytes > IndexStore::kLogBytesBound * 3 / 2);
    std::int64_t largest = 0;
    for (int call = 0; call < kFiles / kPerCall; ++call) {
        std::vector<FileWrite> writes;
        for (int k = 0; k < kPerCall; ++k) {
            const int n = call * kPerCall + k;
            writes.push_back(textWrite("/lib/f" + std::to_string(n) + ".txt", std::string(kBytes, static_cast<char>('a' + n % 26))));
        }
        for (const auto& stored : store->filesFacet().replaceFiles(writes)) ASSERT_TRUE(stored);
        // Every commit is seen at once by another connection.
        EXPECT_EQ(run("SELECT COUNT(*) FROM files"), std::to_string((call + 1) * kPerCall));
        largest = std::max(largest, fileBytes(log));
    }
    EXPECT_LE(largest, IndexStore::kLogBytesBound + 2 * kPerCall * static_cast<std::int64_t>(kBytes));

    EXPECT_TRUE(store->emptyLog());
    EXPECT_EQ(fileBytes(log), 0);
    const std::string expected = std::to_string(kFiles) + "|" + std::to_string(kFiles * kBytes) + "|" + std::to_string(kFiles);
    const std::string counts = "SELECT COUNT(*) || '|' || SUM(length(content)) || '|' || (SELECT COUNT(*) FROM chunks) FROM files";
    EXPECT_EQ(run(counts), expected);
    EXPECT_EQ(store->integrityCheck(), "ok");

    // And from the database file alone, once every connection is closed.
    sqlite3_close(raw);
    raw = nullptr;
    store.reset();
    EXPECT_FALSE(std::filesystem::exists(log));
    store = std::make_unique<IndexStore>(folder / "index.db", settings);
    sqlite3_open((folder / "index.db").c_str(), &raw);
    EXPECT_EQ(run(counts), expected);
}

TEST_F(StoreTest, EmptyingTheLogWaitsForNoReaderAndLosesNothing) {
    ASSERT_TRUE(store->filesFacet().replaceFile(0, "/lib/a.txt", "a.txt", 1, 1, 1, "Text", "alpha", {}));
    // A reader in the middle of reading what the log holds.
    run("BEGIN; SELECT COUNT(*) FROM files");
    EXPECT_FALSE(store->emptyLog());
    EXPECT_GT(fileBytes(folder / "index.db-wal"), 0);
    EXPECT_TRUE(store->filesFacet().replaceFile(0, "/lib/b.txt", "b.txt", 1, 1, 1, "Text", "beta", {}));
    run("COMMIT");

    EXPECT_TRUE(store->emptyLog());
    EXPECT_EQ(fileBytes(folder / "index.db-wal"), 0);
    EXPECT_EQ(store->filesFacet().content(*store->filesFacet().fileId("/lib/a.txt")), "alpha");
    EXPECT_EQ(run("SELECT group_concat(content, ',') FROM (SELECT content FROM files ORDER BY path)"), "alpha,beta");
}

TEST_F(StoreTest, ANewIndexHasLargePagesAndAnExistingOneKeepsItsOwn) {
    EXPECT_EQ(run("PRAGMA page_size"), "16384");
    addFile("/lib/old.txt", 0, "kept");

    // An index made before, with 4 KiB pages.
    sqlite3_close(raw);
    raw = nullptr;
    store.reset();
    sqlite3_open((folder / "index.db").c_str(), &raw);
    run("PRAGMA journal_mode = DELETE");
    run("PRAGMA page_size = 4096");
    run("VACUUM");
    run("PRAGMA journal_mode = WAL");
    ASSERT_EQ(run("PRAGMA page_size"), "4096");
    sqlite3_close(raw);

    store = std::make_unique<IndexStore>(folder / "index.db", settings);
    sqlite3_open((folder / "index.db").c_str(), &raw);
    EXPECT_TRUE(store->filesFacet().replaceFile(0, "/lib/new.txt", "new.txt", 1, 1, 1, "Text", std::string(100000, 'n'), {}));
    EXPECT_EQ(run("PRAGMA page_size"), "4096");
    EXPECT_EQ(store->filesFacet().content(*store->filesFacet().fileId("/lib/old.txt")), "kept");
    EXPECT_EQ(store->integrityCheck(), "ok");
}

TEST_F(StoreTest, AWriteLargerThanItsBoundHoldsNoMoreThanTheBound) {
    std::vector<FileWrite> writes;
    for (int n = 0; n < 6; ++n) writes.push_back(textWrite("/lib/f" + std::to_string(n) + ".txt", std::string(3 << 20, 'x')));
    for (const auto& stored : store->filesFacet().replaceFiles(writes)) ASSERT_TRUE(stored);
    int used = 0;
    int highest = 0;
    sqlite3_db_status(IndexStoreTestAccess::db(*store), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
    // A page or two over, as SQLite counts each page with its own records.
    EXPECT_LE(used, IndexStore::kWriteHoldBytes + (128 << 10));
    EXPECT_EQ(run("SELECT SUM(length(content)) FROM files"), std::to_string(18 << 20));
}

TEST_F(StoreTest, AFullDiskAmongSeveralFilesIsToldAndLeavesWhatWasStoredBefore) {
    ASSERT_TRUE(store->filesFacet().replaceFiles({textWrite("/lib/before.txt", "stored before")}).front());
    sqlite3* db = IndexStoreTestAccess::db(*store);
    // The page limit fails a write with SQLITE_FULL exactly as a full disk does.
    sql(db, "PRAGMA max_page_count = " + std::to_string(std::stoll(sql(db, "PRAGMA page_count")) + 24));
    std::vector<FileWrite> writes;
    writes.push_back(textWrite("/lib/small1.txt", std::string(20000, 's')));
    writes.push_back(textWrite("/lib/huge.txt", std::string(4 << 20, 'h')));
    writes.push_back(textWrite("/lib/small2.txt", std::string(20000, 't')));
    const auto stored = store->filesFacet().replaceFiles(writes);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_TRUE(store->diskFull());
    // SQLite may undo the whole transaction for want of space: every file said
    // stored is there, and no other.
    const std::string before = "/lib/before.txt";
    std::string expected = before;
    for (std::size_t k = 0; k < writes.size(); ++k) {
        if (stored[k]) expected += "," + writes[k].path;
    }
    EXPECT_FALSE(stored[1]);
    EXPECT_FALSE(stored[2]);  // not tried after the refusal
    EXPECT_EQ(run("SELECT group_concat(path) FROM (SELECT path FROM files ORDER BY id)"), expected);

    // With room again the same writes go through.
    sql(db, "PRAGMA max_page_count = 1073741823");
    for (const auto& again : store->filesFacet().replaceFiles(writes)) EXPECT_TRUE(again);
    EXPECT_FALSE(store->diskFull());
    EXPECT_EQ(run("SELECT COUNT(*) || '|' || (SELECT COUNT(*) FROM chunks) FROM files"), "4|4");
    EXPECT_EQ(store->integrityCheck(), "ok");
}

}  // namespace
}  // namespace orvane

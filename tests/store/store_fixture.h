#pragma once
// A store on a scratch database, plus a second raw connection to the same file
// for arranging rows that later store operations (Cairns, tags, folders) own.

#include "base/key_value_store.h"
#include "base/log.h"
#include "store/index_store.h"
#include "store/index_store_files.h"
#include "store/store_internal.h"
#include "store/portable_snapshots.h"
#include "store/vector_blob.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace orvane {

struct IndexStoreTestAccess {
    static sqlite3* db(IndexStore& store) { return store.impl_->db_; }
    // The read-only connection the lists of a scope run on (none for a file that can only be read).
    static sqlite3* listDb(IndexStore& store) { return store.impl_->listDb_; }
    static std::string cleanName(std::string_view name) { return IndexStore::Impl::cleanName(name); }
    // `probe` runs whenever a long list is read in parts, once the parts' read
    // transactions have begun and before any part reads.
    static void afterPartsBegun(IndexStore& store, std::function<void()> probe) {
        store.impl_->afterPartsBegun_ = std::move(probe);
    }
    // `probe` runs while a read in parts begins its transactions: after the
    // first has begun and before the next.
    static void whilePartsBegin(IndexStore& store, std::function<void()> probe) {
        store.impl_->whilePartsBegin_ = std::move(probe);
    }
};

inline std::filesystem::path makeScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-store-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Runs SQL on a connection, failing the test on error; returns the first column
// of the first row as text (empty when none).
inline std::string sql(sqlite3* db, const std::string& statement) {
    sqlite3_stmt* stmt = nullptr;
    std::string first;
    const char* tail = statement.c_str();
    while (tail && *tail) {
        if (sqlite3_prepare_v2(db, tail, -1, &stmt, &tail) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db) << " in " << statement;
            return first;
        }
        if (!stmt) break;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (first.empty() && sqlite3_column_text(stmt, 0)) {
                first = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            }
        }
        if (rc != SQLITE_DONE) ADD_FAILURE() << sqlite3_errmsg(db) << " in " << statement;
        sqlite3_finalize(stmt);
    }
    return first;
}

// A snapshot of `depth` Cairns "c0" … each the parent of the next, as a
// damaged or hostile backup would carry them.
inline PortableOrg cairnChain(std::size_t depth) {
    PortableOrg org;
    for (std::size_t i = 0; i < depth; ++i) {
        org.cairns.push_back({"g" + std::to_string(i), "c" + std::to_string(i),
                              i == 0 ? std::nullopt : std::optional("g" + std::to_string(i - 1)), 1, std::nullopt, ""});
    }
    return org;
}

// SQL that adds `depth` Cairns "c0" … each the parent of the next, with ids from 1000 up.
inline std::string cairnChainSQL(std::size_t depth) {
    return "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(depth) +
           ")\nINSERT INTO cairns(id, name, parent_id, position)\n"
           "SELECT 1000 + i, 'c' || i, CASE WHEN i = 0 THEN NULL ELSE 999 + i END, 1 FROM n";
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLogToStderr(false);
        folder = makeScratchFolder();
        store = std::make_unique<IndexStore>(folder / "index.db", settings);
        sqlite3_open((folder / "index.db").c_str(), &raw);
        sqlite3_busy_timeout(raw, 5000);
        // As the store's own connection, which alone deletes chunks.
        addWordIndexFunction(raw);
    }
    void TearDown() override {
        sqlite3_close(raw);
        store.reset();
        std::filesystem::remove_all(folder);
    }

    std::string run(const std::string& statement) { return sql(raw, statement); }

    // Stores a file through the store with no chunks.
    std::int64_t addFile(const std::string& path, std::int64_t folderId = 0, const std::string& content = "") {
        const auto name = std::filesystem::path(path).filename().string();
        auto stored = store->filesFacet().replaceFile(folderId, path, name, 1000, 10, 500, "Text", content, {});
        EXPECT_TRUE(stored.has_value()) << path;
        return stored ? stored->fileId : 0;
    }

    // A file row with a fingerprint, as the indexer leaves it after reading.
    std::int64_t addFingerprinted(const std::string& path, const std::string& fingerprint) {
        const auto id = addFile(path);
        run("UPDATE files SET fingerprint = '" + fingerprint + "' WHERE id = " + std::to_string(id));
        return id;
    }

    template <class Ids>
    static std::set<std::int64_t> asSet(const Ids& ids) {
        return std::set<std::int64_t>(ids.begin(), ids.end());
    }

    std::filesystem::path folder;
    MemoryKeyValueStore settings;
    std::unique_ptr<IndexStore> store;
    sqlite3* raw = nullptr;
};

// A vector as a portable snapshot writes it: its blob in base64.
inline std::string vector64(std::vector<float> v) { return base64Encoded(vectorBlob(v)); }

}  // namespace orvane

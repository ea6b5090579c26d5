// The database file outside an open store: folding its write-ahead log in
// before the file moves, and checking a copy before it replaces the original.

#include "store/index_store.h"

#include <sqlite3.h>

#include <system_error>

namespace orvane {

namespace fs = std::filesystem;

namespace {

// A checkpoint waits this long for another connection's transaction to end.
constexpr int kCheckpointBusyMilliseconds = 5000;

bool fail(std::string* error, std::string why) {
    if (error) *error = std::move(why);
    return false;
}

std::string sqliteMessage(sqlite3* db, int code) { return db ? sqlite3_errmsg(db) : sqlite3_errstr(code); }

}  // namespace

bool IndexStore::foldWriteAheadLog(const fs::path& database, std::string* error) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        const auto why = "it could not be opened: " + sqliteMessage(db, rc);
        sqlite3_close(db);
        return fail(error, why);
    }
    sqlite3_busy_timeout(db, kCheckpointBusyMilliseconds);
    sqlite3_stmt* statement = nullptr;
    bool complete = false;
    std::string why = "the write-ahead log could not be folded in";
    if (sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        complete = sqlite3_column_int(statement, 0) == 0;  // the "busy" column
        if (!complete) why = "another process is using it";
    } else {
        why += ": " + std::string(sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (!complete) return fail(error, why);
    // The last connection to close deletes the log; one still there is kept by
    // a connection that is still open.
    std::error_code ignored;
    if (fs::exists(database.string() + "-wal", ignored)) return fail(error, "another process is using it");
    return true;
}

bool IndexStore::opensAsDatabase(const fs::path& database, std::uintmax_t expectedSize, std::string* error) {
    std::error_code sizeError;
    if (fs::file_size(database, sizeError) != expectedSize || sizeError) return fail(error, "the copy is incomplete");
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    std::int64_t pages = -1, pageSize = -1;
    bool readable = rc == SQLITE_OK;
    auto single = [&](const char* sql, std::int64_t& out) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
            out = sqlite3_column_int64(statement, 0);
        } else {
            readable = false;
        }
        sqlite3_finalize(statement);
    };
    std::int64_t tables = 0;
    if (readable) single("SELECT count(*) FROM sqlite_schema", tables);
    if (readable) single("PRAGMA page_count", pages);
    if (readable) single("PRAGMA page_size", pageSize);
    const std::string message = sqliteMessage(db, rc);
    sqlite3_close(db);
    if (!readable) return fail(error, "the copy does not open: " + message);
    if (static_cast<std::uintmax_t>(pages * pageSize) != expectedSize) return fail(error, "the copy is damaged");
    return true;
}

}  // namespace orvane

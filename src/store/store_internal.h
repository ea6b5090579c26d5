#pragma once
// Machinery shared by the index store's implementation files: the owning
// statement handle with its binding and reading conventions, the SQL literal
// helpers, failure accounting and the hash feed of the value records. Only the
// store's own .cpp files include this header.

#include "base/serial_queue.h"
#include "store/index_store.h"
#include "store/organization_snapshot.h"

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// A prepared statement, finalized when the handle goes. Binding indexes are
// 1-based, column indexes 0-based, as in SQLite.
class Statement {
public:
    Statement() = default;
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    // A statement the store keeps prepared (IndexStore::cached): the handle
    // borrows it, and when the handle goes it resets it, clears its bindings and
    // gives it back by clearing `*lent`, instead of finalizing it.
    Statement(sqlite3_stmt* stmt, bool* lent) : stmt_(stmt), lent_(lent) {}
    ~Statement() { release(); }
    Statement(Statement&& other) noexcept
        : stmt_(std::exchange(other.stmt_, nullptr)), lent_(std::exchange(other.lent_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept {
        if (this != &other) {
            release();
            stmt_ = std::exchange(other.stmt_, nullptr);
            lent_ = std::exchange(other.lent_, nullptr);
        }
        return *this;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }
    void finalize() { release(); }

    // Text is bound NUL-terminated, so a value with an embedded NUL is stored up
    // to that character; SQLite copies the bytes before the call returns.
    void bindText(int index, const std::string& text) {
        sqlite3_bind_text(stmt_, index, text.c_str(), -1, SQLITE_TRANSIENT);
    }
    void bindOptionalText(int index, const std::optional<std::string>& text) {
        if (text) bindText(index, *text); else bindNull(index);
    }
    // The text pointed at; null when there is none.
    void bindOptionalText(int index, const std::string* text) {
        if (text) bindText(index, *text); else bindNull(index);
    }
    void bindInt64(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
    void bindInt(int index, int value) { sqlite3_bind_int(stmt_, index, value); }
    void bindBool(int index, bool value) { sqlite3_bind_int(stmt_, index, value ? 1 : 0); }
    void bindDouble(int index, double value) { sqlite3_bind_double(stmt_, index, value); }
    void bindNull(int index) { sqlite3_bind_null(stmt_, index); }
    // Blobs longer than a signed 32-bit count cannot be bound; such a value is
    // bound as NULL so the write fails on the NOT NULL columns instead of truncating.
    void bindBlob(int index, std::span<const std::uint8_t> bytes);
    // A vector in its stored form (vector_blob.h). On a little-endian host its
    // floats are that form already and SQLite reads them where they lie, so the
    // vector must stay unchanged until the statement is stepped and reset.
    void bindVector(int index, std::span<const float> vector);
    // bindText without the copy: the text must stay unchanged until the
    // statement is stepped and reset.
    void bindTextInPlace(int index, const std::string& text) {
        sqlite3_bind_text(stmt_, index, text.c_str(), -1, SQLITE_STATIC);
    }

    // Binds the values to ?1, ?2, … in order, each by its type.
    template <class... Values>
    void bindAll(const Values&... values) {
        int index = 1;
        (bindValue(index++, values), ...);
    }

    int step() { return sqlite3_step(stmt_); }
    bool stepRow() { return step() == SQLITE_ROW; }
    void reset() { sqlite3_reset(stmt_); }
    void clearBindings() { sqlite3_clear_bindings(stmt_); }

    bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    std::int64_t int64At(int column) const { return sqlite3_column_int64(stmt_, column); }
    int intAt(int column) const { return sqlite3_column_int(stmt_, column); }
    bool boolAt(int column) const { return sqlite3_column_int(stmt_, column) != 0; }
    double doubleAt(int column) const { return sqlite3_column_double(stmt_, column); }
    // NOT NULL text columns; NULL reads as empty.
    std::string textAt(int column) const;
    std::optional<std::string> optionalTextAt(int column) const;
    std::optional<int> optionalIntAt(int column) const {
        if (isNull(column)) return std::nullopt;
        return intAt(column);
    }
    // The blob's bytes while the row is current; empty unless the column is a
    // non-empty BLOB.
    std::span<const std::uint8_t> blobAt(int column) const;
    // A copy of the blob; absent unless the column is a non-empty BLOB.
    std::optional<Bytes> optionalBlobAt(int column) const;

private:
    void bindValue(int index, const std::string& text) { bindText(index, text); }
    void bindValue(int index, const std::optional<std::string>& text) { bindOptionalText(index, text); }
    void bindValue(int index, std::int64_t value) { bindInt64(index, value); }
    void bindValue(int index, const std::optional<Bytes>& bytes) {
        if (bytes) bindBlob(index, *bytes); else bindNull(index);
    }

    void release() {
        if (lent_) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
            *lent_ = false;
            lent_ = nullptr;
        } else {
            sqlite3_finalize(stmt_);
        }
        stmt_ = nullptr;
    }

    sqlite3_stmt* stmt_ = nullptr;
    bool* lent_ = nullptr;
};

// The first column of the first row as an integer (a count), 0 when the
// statement is absent or yields no row.
inline std::int64_t firstInt64(Statement stmt) {
    if (!stmt || !stmt.stepRow()) return 0;
    return stmt.int64At(0);
}

// The first column of every row as integers (ids), in the order SQLite returns them.
inline std::vector<std::int64_t> int64Column(Statement stmt) {
    std::vector<std::int64_t> values;
    while (stmt && stmt.stepRow()) values.push_back(stmt.int64At(0));
    return values;
}

inline std::set<std::int64_t> asIdSet(const std::vector<std::int64_t>& ids) {
    return std::set<std::int64_t>(ids.begin(), ids.end());
}

// The statement with every text literal's content replaced by "?" ('it''s' becomes
// '?'), as failures are logged: the literals may hold the user's names.
std::string withoutTextLiterals(std::string_view sql);
// A text literal for SQL text: NUL characters removed, single quotes doubled,
// wrapped in single quotes. The only way user text enters SQL other than binding.
std::string sqlLiteral(std::string_view text);
// The text with every NUL character removed: imported text is stored without
// them, since binding would cut the text at the first.
std::string withoutNUL(std::string text);
// LIKE escaping, in this order: "\" to "\\", "%" to "\%", "_" to "\_". The
// patterns built from it carry " ESCAPE '\'".
std::string likeEscaped(std::string_view text);
// Ids in one IN list at most. SQLite's default limit on host parameters and
// expression depth is far above this; 900 ids keep each IN list small enough
// for any build of the library.
inline constexpr std::size_t kMaxIdsPerStatement = 900;
// Ids in decimal joined by ",", for IN lists.
std::string joinedIds(std::span<const std::int64_t> ids);
// The shortest decimal that reads back to the same double, with at least one
// digit after the point. Only for finite values.
std::string sqlDouble(double value);

// Logs "<logPrefix><message> in <sql>", adds one to the process-wide failure
// count and records "<message> — in: <first 120 characters of sql>".
void noteStatementFailure(std::string_view logPrefix, std::string_view message, std::string_view sql);

// True when text extraction reads files with this (lower-case) extension.
bool isReadableExtension(const ExtractionFormats& formats, const std::string& ext);

// The whole text as a double; absent when it is not exactly one number.
std::optional<double> parsedDouble(std::string_view text);
// Where a missing file was last seen, for the user: "On “X” — not connected" on
// a removable volume, "Not found on “X”" on a fixed one, "" without a name.
std::string missingLocationText(const std::optional<std::string>& volumeName, bool volumeRemovable);

// Creates every missing table and index; changes nothing on a complete database.
const char* schemaCreationScript();

// Seconds since 1970 now.
double currentTime();

// Another connection on the store's file, opened with `flags` (each such
// connection is used from one queue or thread). Null when it cannot be opened,
// logged as "Orvane: <fallback> (<SQLite's reason>)": `fallback` says what the
// store does without it.
sqlite3* openSideConnection(const std::filesystem::path& path, int flags, std::string_view fallback);
// Gives the connection the SQL function word_at(text, term): 1 + the number of
// characters before the first place where `term` begins a word of `text`
// (ASCII letters in either case), 0 when nowhere.
void addWordSearchFunction(sqlite3* db);

// The visibility condition every list and count shares, over
// "files f LEFT JOIN folders fo ON fo.id = f.folder_id".
inline constexpr std::string_view kLiveFileCondition = "(f.folder_id = 0 OR fo.removed = 0)";

// The SQL condition of smart-folder criteria, over the files table aliased `f`.
// `now` (seconds since 1970) anchors "in the last" rules.
std::string smartCriteriaSQL(const SmartCriteria& criteria, double now);

// Parts of one long list read at once by the reader pool
// (index_store_readers.cpp). More read little faster on a busy machine, and
// each connection keeps a page cache of its own.
inline constexpr std::size_t kReadParts = 4;

struct IndexStore::ReaderPool {
    // One read in parts at a time: its connections are used by one thread each.
    std::mutex mutex;
    // Never inside a transaction: tells whether anything committed while the
    // parts' transactions began.
    sqlite3* control = nullptr;
    std::vector<sqlite3*> connections;
    // The threads of connections 1 on; the caller reads on connection 0.
    std::vector<std::unique_ptr<SerialQueue>> workers;
    // The disk names at which the last long list divided into equal parts, in
    // name order, and how many rows it had.
    std::vector<std::string> boundaries;
    std::size_t boundaryRows = 0;

    ~ReaderPool() {
        workers.clear();
        for (sqlite3* connection : connections) sqlite3_close_v2(connection);
        sqlite3_close_v2(control);
    }
};

template <class F>
auto IndexStore::onQueue(F&& body) {
    return queue_->sync(std::forward<F>(body));
}

template <class F>
auto IndexStore::onListQueue(F&& body) {
    if (!listQueue_) return onQueue(std::forward<F>(body));
    return listQueue_->sync([&] {
        ListReading reading(listDb_);
        // One snapshot for every statement of the body.
        exec("BEGIN");
        auto result = body();
        exec("COMMIT");
        return result;
    });
}

template <class F>
bool IndexStore::transaction(F&& body) {
    // Without an open transaction a later failure could not be undone.
    if (!beginWrite()) return false;
    if (!body()) {
        rollback();
        return false;
    }
    return commitOrRollback();
}

template <class... Values>
bool IndexStore::write(const std::string& sql, const Values&... values) {
    Statement stmt = prepare(sql);
    if (!stmt) return false;
    stmt.bindAll(values...);
    return stepWrite(stmt);
}

template <class Rows, class Bind>
bool IndexStore::writeEach(const std::string& sql, const Rows& rows, Bind bind) {
    Statement stmt = prepare(sql);
    if (!stmt) return false;
    for (const auto& row : rows) {
        stmt.reset();
        stmt.clearBindings();
        bind(stmt, row);
        if (!stepWrite(stmt)) return false;
    }
    return true;
}

// Steps through every row, handing each to `perRow`. False when the statement
// is absent or stopped on an error before its last row: the caller then holds
// only part of the table and must not treat it as the whole.
template <class F>
bool readAllRows(Statement& stmt, F&& perRow) {
    if (!stmt) return false;
    int rc;
    while ((rc = stmt.step()) == SQLITE_ROW) perRow(stmt);
    return rc == SQLITE_DONE;
}

// Every column of a Cairn row that undo restores, in the order cairnRowAt reads
// and bindCairnRow binds them.
inline constexpr std::string_view kCairnRowColumns =
    "id, name, parent_id, position, linked_path, linked_bookmark, color, notes, source_path, guid";
CairnBackup::Row cairnRowAt(const Statement& stmt);
void bindCairnRow(Statement& stmt, const CairnBackup::Row& row);
// Binders of the organisation's other rows, as ?1, ?2, … in the order of their fields.
void bindTagRow(Statement& stmt, const IndexStore::OrgSnapshot::TagRow& row);      // id, name, color, guid
void bindSmartRow(Statement& stmt, const IndexStore::OrgSnapshot::SmartRow& row);  // id, name, criteria, guid
void bindIdPair(Statement& stmt, const std::pair<std::int64_t, std::int64_t>& pair);
void bindIdText(Statement& stmt, const std::pair<std::int64_t, std::string>& pair);
void bindTextPair(Statement& stmt, const std::pair<std::string, std::string>& pair);

// The first column of the first row as bytes; absent when the statement is
// absent, yields no row, or the column is not a non-empty blob.
inline std::optional<Bytes> firstBlob(Statement stmt) {
    if (!stmt || !stmt.stepRow()) return std::nullopt;
    return stmt.optionalBlobAt(0);
}

// "WITH RECURSIVE cairn_subtree(id) AS (…)": the Cairn and all its descendants;
// the given id is part of it even when no Cairn has it. UNION, not UNION ALL:
// parent links can form a cycle (they arrive through sync), and UNION drops rows
// already seen, so the walk ends.
inline std::string cairnSubtree(std::int64_t cairnId) {
    return "WITH RECURSIVE cairn_subtree(id) AS (\n    SELECT " + std::to_string(cairnId) +
           "\n    UNION\n    SELECT h.id FROM cairns h JOIN cairn_subtree s ON h.parent_id = s.id\n)";
}

// Feeds fields into one hash value in order; an optional feeds a presence
// marker first, a list its length first.
class HashFeed {
public:
    template <class T>
    HashFeed& operator<<(const T& value) {
        mix(std::hash<T>{}(value));
        return *this;
    }
    template <class T>
    HashFeed& operator<<(const std::optional<T>& value) {
        mix(value.has_value() ? 1 : 0);
        if (value) *this << *value;
        return *this;
    }
    template <class T>
    HashFeed& operator<<(const std::vector<T>& values) {
        mix(values.size());
        for (const auto& value : values) *this << value;
        return *this;
    }
    std::size_t value() const { return hash_; }

private:
    void mix(std::size_t h) { hash_ ^= h + 0x9e3779b97f4a7c15ULL + (hash_ << 6) + (hash_ >> 2); }
    std::size_t hash_ = 0;
};

}  // namespace orvane

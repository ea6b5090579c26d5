#pragma once
// Machinery shared by the index store's implementation files: the store's
// connections and the routines that run on them (IndexStore::Impl), the owning
// statement handle with its binding and reading conventions, the SQL literal
// helpers, failure accounting and the hash feed of the value records. Only the
// store's own .cpp files, and tests that reach into a store, include this header.

#include "base/key_value_store.h"
#include "base/serial_queue.h"
#include "store/cairn_rows.h"
#include "store/chunk_rows.h"
#include "store/file_backup.h"
#include "store/file_rows.h"
#include "store/index_store.h"
#include "store/library_records.h"
#include "store/organization_snapshot.h"
#include "store/smart_criteria.h"
#include "store/tag_rows.h"

#include <sqlite3.h>

#include <atomic>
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
#include <unordered_map>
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
// Gives the connection the SQL function word_index_text(text): the words the
// word index keeps of a chunk's text (wordIndexText), which its deletion
// trigger hands back to the index. A connection without it cannot delete chunks.
void addWordIndexFunction(sqlite3* db);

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

// What IndexStore keeps behind its contract: the connections, their queues, the
// kept statements, and the routines that run inside a body on the store's queue.
struct IndexStore::Impl {
    // Opens the database as IndexStore's constructor says, throwing as it does.
    Impl(std::filesystem::path dbPath, KeyValueStore& settings, ExtractionFormats formats);
    // Waits for queued work, then closes the connections.
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Runs `body` on the store's queue and returns its result.
    template <class F>
    auto onQueue(F&& body);
    // Runs a write `body` (true when written) on the store's queue and says what it came to.
    template <class F>
    StoreStatus writing(F&& body);
    // What a write of this store came to, on its queue right after it: why a
    // write that was not written failed (statusOf(false)), from the store's own
    // connection only, so that a read failing on another connection never
    // colours it.
    StoreStatus statusOf(bool written) const;
    // Runs a `body` that only reads on the list connection's queue, all of it in
    // one read transaction, so that a long list holds up none of the store's other
    // work; on the store's queue when there is no list connection.
    template <class F>
    auto onListQueue(F&& body);
    // While one lives, prepare() and exec() on this thread use `connection`.
    class ListReading {
    public:
        explicit ListReading(sqlite3* connection);
        ~ListReading();
        ListReading(const ListReading&) = delete;
        ListReading& operator=(const ListReading&) = delete;

    private:
        sqlite3* previous_;
    };
    // The connection this thread's statements use: the list connection inside a
    // ListReading, else the store's own.
    sqlite3* connection() const;
    // A second, read-only connection for long lists; none for a file that can only
    // be read, or when it cannot be opened.
    void openListConnection();
    // The reader pool, opened on the first call; none for a file that can only be read.
    struct ReaderPool;
    ReaderPool* readerPool();
    // Runs parts[i] on reading connection i of the pool, all at once (the first on
    // this thread), each inside ListReading and a read transaction; every
    // transaction sees the same committed state of the file. False, with nothing
    // run, when the pool has fewer connections or another read in parts holds it.
    bool readInParts(std::span<const std::function<void()>> parts);
    // records() of a scope without a limit, read in name ranges on the pool; none
    // when it cannot be read that way (nothing is read then).
    std::optional<std::vector<RecordItem>> recordsInParts(const LibraryScope& scope,
                                                          const std::optional<SmartCriteria>& smartCriteria,
                                                          bool recursiveCairns);
    // Remembers where a list of files in name order divides into equal parts.
    void noteNameBoundaries(const std::vector<RecordItem>& rows);
    struct NameBoundaries {
        std::vector<std::string> names;  // the disk names that begin parts 1 on
        std::size_t rows = 0;            // in the list they divided
    };
    // The last boundaries noted; none before the first long list or while the
    // pool is in use.
    std::optional<NameBoundaries> nameBoundaries();
    // A third connection that copies the write-ahead log into the database on a
    // thread of its own, so that the store's writes never wait for that copy
    // while the log is short. Without it the store's own connection copies the
    // log after its commits, as SQLite does by default.
    void openCheckpointConnection();
    // Called by SQLite after each commit on the store's connection with the log's length in pages.
    static int afterCommit(void* store, sqlite3* db, const char* schema, int logPages);
    // A passive checkpoint on the checkpoint connection; on its queue only.
    void checkpointLocked();

    // Primitives and routines for use inside a body on the queue only.
    // Runs `body` (returning false on failure) inside BEGIN … COMMIT; a failing
    // body or commit rolls everything back. True when committed.
    template <class F>
    bool transaction(F&& body);
    bool exec(const std::string& sql);
    Statement prepare(const std::string& sql);
    // A statement kept prepared on the store's own connection from one call to
    // the next: a pass stores thousands of files with the same few statements, and
    // compiling them each time cost the writer a third of its time. `sql` is one
    // fixed statement (values bound, never written into it). A fresh one on the
    // list connection, or while the kept one is still in use.
    Statement cached(const char* sql);
    // exec() of one fixed statement, kept prepared as cached() keeps it.
    bool execCached(const char* sql);
    // Steps a write once; a failure is logged and counted like any failed
    // statement. True when the statement ran to its end (or yielded a row).
    bool stepWrite(Statement& stmt);
    // Prepares one write, binds the values to ?1, ?2, … and steps it (stepWrite).
    template <class... Values>
    bool write(const std::string& sql, const Values&... values);
    // Prepares one write and steps it once per row, `bind(statement, row)` giving
    // the values; stops at the first failure.
    template <class Rows, class Bind>
    bool writeEach(const std::string& sql, const Rows& rows, Bind bind);
    // "BEGIN IMMEDIATE": takes the write lock at once, so another process's
    // lock is waited for (the busy time-out) instead of failing a later write.
    bool beginWrite();
    bool recordSelfPresenceLocked(const std::string& fingerprint, const std::optional<std::string>& volumeUUID,
                                  const std::optional<std::string>& volumeName, bool removable, double now);
    // What a write sets in a file's row besides its facts and text; the row is
    // written once with all of it, as each later statement would write it whole again.
    // The values are the caller's, read while the row is written; null is none.
    struct RowState {
        const std::string* skipReason = nullptr;
        double checkedAt = 0;
        const std::string* fingerprint = nullptr;
        const Bytes* bookmark = nullptr;  // replaces the old row's when set
        bool hidden = false;              // set when true; otherwise the old row's
        double modified = 0;              // as FileWrite::modified
        // The write checked that the file's chunks hold every word of its
        // text; otherwise a file with text is listed as not known to.
        bool chunksHoldEveryWord = false;
    };
    // replaceFile's writes, inside a transaction the caller opened and ends.
    // `words`, when given, holds each chunk's words for the word index
    // (wordsOfChunks), made before the writer's turn: the caller writes them
    // (insertChunkWordsLocked) in the same transaction, under the chunk ids
    // returned; otherwise they are made and written with each chunk.
    std::optional<StoredFile> replaceFileLocked(std::int64_t folderId, const std::string& path,
                                                const std::string& name, double mtime, std::int64_t size,
                                                double ctime, const std::string& kind, const std::string& content,
                                                const std::vector<ChunkInput>& chunks, const RowState& state,
                                                const std::vector<std::string>* words = nullptr);
    bool commitOrRollback();
    void rollback();
    // Records the outcome of a write for diskFull().
    void noteWriteOutcome(int resultCode);
    std::optional<std::string> metaValueLocked(const std::string& key);
    bool setMetaValueLocked(const std::string& key, const std::string& value);
    std::optional<std::int64_t> fileIdLocked(const std::string& path);
    void deleteFileLocked(std::int64_t fileId);
    // The tags of every tagged file, flat: file i (files in id order) has the
    // names at places[starts[i]] up to places[starts[i + 1]], in name order.
    struct TagsByFile {
        std::vector<std::string> names;
        std::vector<std::int64_t> files;
        std::vector<std::uint32_t> starts;
        std::vector<std::uint32_t> places;
        // Gives each row of a file with tags those tags; safe on one list from
        // several threads at once.
        void give(std::span<RecordItem> rows) const;
    };
    TagsByFile tagsByFileLocked();
    std::vector<std::string> tagsForFileLocked(std::int64_t fileId);
    // The tags of the given files, each file's sorted by name.
    std::map<std::int64_t, std::vector<std::string>> tagsForFilesLocked(std::span<const std::int64_t> fileIds);
    int countWhereLocked(const std::string& condition);
    int changesLocked() const;
    bool showHiddenFiles() const;
    bool cairnIsDescendantLocked(std::int64_t start, std::int64_t of);
    // Deletes the files `idQuery` selects (a sub-query yielding ids) and every row
    // keyed by them; `withSummaries` false keeps their summaries.
    bool deleteFilesLocked(const std::string& idQuery, bool withSummaries);
    static std::string cleanName(std::string_view name);

    // Migration from older schema versions, run once while opening.
    struct OrganisingCensus {
        std::int64_t cairns = 0, tags = 0, filings = 0, taggings = 0, notes = 0;
    };
    void migrate();
    // A brand-new file: the creation script, the first Cairn and the stamp, all or nothing.
    void createSchemaLocked();
    // The tables and indexes of the creation script the file lacks (its tables only
    // with `tablesOnly`: an index only makes reading faster).
    std::vector<std::string> missingSchemaObjectsLocked(bool tablesOnly = false);
    std::string journalModeLocked();
    // Throws StoreError(cantOpen) unless the read-only file is a current index with
    // all its tables.
    void openReadOnlyLocked();
    int schemaVersionLocked();
    // Throws StoreError(cantOpen) for a file stamped newer than this build.
    void refuseNewerSchemaLocked();
    OrganisingCensus organisingCensus();
    std::optional<std::filesystem::path> snapshotBeforeMigration(int fromVersion);
    void pruneOldMigrationBackups(const std::filesystem::path& keeping);
    void verifyMigration(const OrganisingCensus& before, const std::optional<std::filesystem::path>& backup);
    bool cairnsHasColumn(const std::string& name);
    // The word index (index_store_words.cpp): made when the file has none, and
    // written for each chunk inside the caller's transaction.
    bool wordIndexTableExistsLocked();
    // The table is of an earlier form (it kept positions or a copy of each
    // chunk's text); opening the store makes it again.
    bool wordIndexOfEarlierFormLocked();
    void ensureWordIndexLocked();
    // Drops the table and makes it again, empty, for the build.
    bool remakeWordIndexLocked();
    bool indexChunkWordsLocked(std::int64_t chunkId, std::string_view text);
    // The same for words made already (wordIndexText of the chunk's text).
    bool insertChunkWordsLocked(std::int64_t chunkId, const std::string& words);
    // Whether the file's chunks, all of them in the word index, hold every word
    // of its text: the table "word_index_partial" lists the files for which
    // that is not known. Every write of a file row with text lists it (this),
    // but one that checked its chunks (chunksHoldEveryWord); triggers list a
    // file anew when its text changes or one of its chunks is removed or
    // changed. No trigger lists a new row: a statement that fires one keeps a
    // copy of every page it changes, to undo it alone, which for a file's row
    // cost as much as writing it.
    void ensureWordCoverageLocked();
    bool listWordsNotKnownHeldLocked(std::int64_t fileId);
    // The files that may hold a term whose words are `expressions`
    // (wordIndexNarrowing): those with chunks matching the rarest expression
    // and those listed as not known to have their words in their chunks,
    // sorted. Absent when the index cannot tell (not built through, no such
    // list, every expression too common or not understood).
    std::optional<std::vector<std::int64_t>> filesThatMayHoldLocked(const std::vector<std::string>& expressions);

    sqlite3* db_ = nullptr;
    struct StatementCache;
    std::unique_ptr<StatementCache> statements_;
    bool readOnly_ = false;
    std::atomic<bool> diskFull_{false};
    // The latest failed write of the store's connection was refused as read-only (SQLITE_READONLY).
    std::atomic<bool> writeRefused_{false};
    std::unique_ptr<SerialQueue> queue_;
    sqlite3* listDb_ = nullptr;
    std::unique_ptr<SerialQueue> listQueue_;
    // Reading connections of their own, opened on first use, for one long list
    // read in parts at once (index_store_readers.cpp).
    struct ReaderPoolDeleter {
        void operator()(ReaderPool* pool) const;
    };
    std::once_flag readersOpened_;
    std::unique_ptr<ReaderPool, ReaderPoolDeleter> readers_;
    // Run, when set, after a read in parts has begun its transactions and before
    // its parts read: lets the tests commit a write at that moment.
    std::function<void()> afterPartsBegun_;
    // Run, when set, once the first transaction of a read in parts has begun and
    // before the next does: lets the tests commit from another connection then.
    std::function<void()> whilePartsBegin_;
    sqlite3* checkpointDb_ = nullptr;
    std::unique_ptr<SerialQueue> checkpointQueue_;
    // A checkpoint is queued and has not started yet.
    std::atomic<bool> checkpointQueued_{false};
    // The log's length in pages that the last checkpoint copied up to.
    std::atomic<int> checkpointedPages_{0};
    // The log's bounds in pages of this file's size: a checkpoint is started
    // once this many are waiting, and a commit waits for one at the second.
    int checkpointAfterPages_ = 0;
    int logPagesBound_ = 0;
    // The file has the word index; its vocabulary table is open on the store's connection.
    bool wordIndex_ = false;
    bool wordVocabulary_ = false;
    bool wordCoverage_ = false;  // the table "word_index_partial" is there
    std::filesystem::path dbURL_;
    std::optional<std::string> selfDeviceId_;
    KeyValueStore& settings_;
    ExtractionFormats formats_;
};

struct IndexStore::Impl::ReaderPool {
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
auto IndexStore::Impl::onQueue(F&& body) {
    return queue_->sync(std::forward<F>(body));
}

template <class F>
StoreStatus IndexStore::Impl::writing(F&& body) {
    return queue_->sync([&] { return statusOf(body()); });
}

template <class F>
auto IndexStore::Impl::onListQueue(F&& body) {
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
bool IndexStore::Impl::transaction(F&& body) {
    // Without an open transaction a later failure could not be undone.
    if (!beginWrite()) return false;
    if (!body()) {
        rollback();
        return false;
    }
    return commitOrRollback();
}

template <class... Values>
bool IndexStore::Impl::write(const std::string& sql, const Values&... values) {
    Statement stmt = prepare(sql);
    if (!stmt) return false;
    stmt.bindAll(values...);
    return stepWrite(stmt);
}

template <class Rows, class Bind>
bool IndexStore::Impl::writeEach(const std::string& sql, const Rows& rows, Bind bind) {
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

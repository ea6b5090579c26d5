// Opening and closing the store, the serial queue, the two SQL primitives,
// failure accounting, the meta table and the SQL text helpers.

#include "base/settings_keys.h"
#include "store/store_internal.h"

#include "base/log.h"
#include "store/vector_blob.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <limits>
#include <mutex>
#include <system_error>
#include <unordered_map>

namespace orvane {

namespace {

// How long a statement that meets another connection's lock retries.
constexpr int kBusyTimeoutMilliseconds = 5000;
// The page size of a new index; a file that exists keeps its own, which SQLite
// fixes with the first table. A chunk row (900 characters and a vector of 2 KiB)
// left a quarter of a 4 KiB page empty, and a file's text spilled over a chain
// of pages: 16 KiB pages hold five chunk rows and most texts whole, and a pass
// writes its files with fewer, larger pages.
constexpr int kNewIndexPageBytes = 16384;
// The log's bytes not yet copied into the database after which the checkpoint
// thread copies them: a pass rewrites the same index pages file after file, and
// a longer stretch between copies writes each of them fewer times.
constexpr std::int64_t kCheckpointAfterBytes = 16 << 20;
// At the log's bound (kLogBytesBound) a commit waits until the log is copied in
// full, so that the next write starts the log again from its beginning. A log
// the checkpoint thread copies while the store keeps writing would otherwise
// only grow: SQLite starts it afresh only when a write finds it copied in full.
// How much of a failing statement lastFailure() keeps; the log line keeps it whole.
constexpr std::size_t kLastFailureStatementChars = 120;

std::atomic<std::int64_t> gFailedStatements{0};
std::mutex gLastFailureMutex;
std::string gLastFailure;

}  // namespace

// The store connection's kept statements, by their text.
struct IndexStore::Impl::StatementCache {
    struct Entry {
        sqlite3_stmt* stmt = nullptr;
        bool lent = false;
    };
    std::unordered_map<std::string, Entry> entries;

    ~StatementCache() {
        for (auto& [sql, entry] : entries) sqlite3_finalize(entry.stmt);
    }
};

// ---- Failure accounting ----

void noteStatementFailure(std::string_view logPrefix, std::string_view message, std::string_view sql) {
    // The statement's text literals can hold a Cairn's or a tag's name, and the
    // log is quoted in the feedback report: only the statement's shape is kept.
    const std::string shape = withoutTextLiterals(sql);
    log(logPrefix, message, " in ", shape);
    gFailedStatements.fetch_add(1);
    std::string description(message);
    description += " \u2014 in: ";
    description += std::string_view(shape).substr(0, kLastFailureStatementChars);
    std::lock_guard lock(gLastFailureMutex);
    gLastFailure = std::move(description);
}

std::int64_t IndexStore::failedStatements() { return gFailedStatements.load(); }

std::string IndexStore::lastFailure() {
    std::lock_guard lock(gLastFailureMutex);
    return gLastFailure;
}

// ---- Opening and closing ----

IndexStore::IndexStore(std::filesystem::path dbPath, KeyValueStore& settings, ExtractionFormats formats)
    : impl_(std::make_unique<Impl>(std::move(dbPath), settings, std::move(formats))) {}

IndexStore::Impl::Impl(std::filesystem::path dbPath, KeyValueStore& settings, ExtractionFormats formats)
    : statements_(std::make_unique<StatementCache>()),
      queue_(std::make_unique<SerialQueue>(std::string(kBundleIdentifier) + ".store")),
      dbURL_(std::move(dbPath)),
      settings_(settings),
      formats_(std::move(formats)) {
    const auto folder = dbURL_.parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder);  // throws the file system's error

    sqlite3* handle = nullptr;
    // Only the store's queue uses the connection, one body at a time, so SQLite's
    // own lock around every call (each column read of every row) is left out.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(dbURL_.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
        std::string message = handle ? sqlite3_errmsg(handle) : "unknown";
        sqlite3_close_v2(handle);
        throw StoreError(StoreError::Kind::cantOpen, message);
    }
    db_ = handle;
    addWordSearchFunction(db_);
    addWordIndexFunction(db_);
    // SQLite opens a file it may not write (another user's, a read-only medium) for reading.
    readOnly_ = sqlite3_db_readonly(db_, "main") == 1;
    try {
        onQueue([&] {
            // First, so that even the first read waits for another process's lock.
            // A failure here is counted and logged; the store still opens.
            exec("PRAGMA busy_timeout = " + std::to_string(kBusyTimeoutMilliseconds));
            // Before anything writes to the file, so a refused one stays as it was.
            refuseNewerSchemaLocked();
            if (!readOnly_) {
                Statement pages = prepare("PRAGMA page_count");
                if (pages && pages.stepRow() && pages.int64At(0) == 0) {
                    pages.finalize();
                    // Before the log: a file in WAL mode keeps the page size it has.
                    exec("PRAGMA page_size = " + std::to_string(kNewIndexPageBytes));
                }
            }
            // Only a file not yet in WAL mode is switched: asking again would take a lock.
            if (!readOnly_ && journalModeLocked() != "wal") exec("PRAGMA journal_mode=WAL");
            exec("PRAGMA synchronous=NORMAL");
            // The undo record of each file's savepoint in memory: in a file it
            // cost a write for every page a file touched that an earlier file of
            // the same transaction had written, more than the log itself.
            exec("PRAGMA temp_store = MEMORY");
            // Until the checkpoint connection is open (or when it cannot be),
            // the store's own connection copies the log after its commits.
            if (!readOnly_) {
                const std::int64_t pageBytes = std::max<std::int64_t>(firstInt64(prepare("PRAGMA page_size")), 512);
                checkpointAfterPages_ = static_cast<int>(kCheckpointAfterBytes / pageBytes);
                logPagesBound_ = static_cast<int>(kLogBytesBound / pageBytes);
                exec("PRAGMA wal_autocheckpoint = " + std::to_string(checkpointAfterPages_));
                // The spill bound SQLite starts with is a count of pages of its
                // default size: what a transaction held grew with the page size.
                exec("PRAGMA cache_spill = " + std::to_string(kWriteHoldBytes / pageBytes));
            }
            if (readOnly_) {
                openReadOnlyLocked();
                wordIndex_ = wordIndexTableExistsLocked();
                ensureWordCoverageLocked();
            } else {
                migrate();
                ensureWordIndexLocked();
                ensureWordCoverageLocked();
            }
        });
        if (!readOnly_) {
            openListConnection();
            openCheckpointConnection();
        }
    } catch (...) {
        queue_.reset();
        checkpointQueue_.reset();
        sqlite3_close_v2(checkpointDb_);
        statements_.reset();
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

std::string IndexStore::Impl::journalModeLocked() {
    Statement stmt = prepare("PRAGMA journal_mode");
    return stmt && stmt.stepRow() ? stmt.textAt(0) : std::string();
}

void IndexStore::Impl::openReadOnlyLocked() {
    // A file in WAL mode needs its shared-memory file beside it even to be read.
    Statement probe = prepare("SELECT COUNT(*) FROM sqlite_master");
    if (!probe || probe.step() != SQLITE_ROW) {
        throw StoreError(StoreError::Kind::cantOpen, "the index database at " + dbURL_.string() +
                                                         " can only be read, and reading it failed too: " +
                                                         sqlite3_errmsg(db_));
    }
    probe.finalize();
    // Nothing can be migrated or repaired: only a current index with all its
    // tables is usable. A missing index only makes its lists slower (one added
    // by a later build of the same version, say).
    const int version = schemaVersionLocked();
    if (version != kSchemaVersion || !missingSchemaObjectsLocked(true).empty()) {
        throw StoreError(StoreError::Kind::cantOpen,
                         "the index database at " + dbURL_.string() +
                             " can only be read, and it must first be brought up to date by an Orvane that can "
                             "write it (its schema version is " + std::to_string(version) + ")");
    }
    log("Orvane: the index database at ", dbURL_.string(), " can only be read; it is open for reading only");
}

IndexStore::~IndexStore() = default;

const std::filesystem::path& IndexStore::dbURL() const { return impl_->dbURL_; }

bool IndexStore::readOnly() const { return impl_->readOnly_; }

IndexStore::Impl::~Impl() {
    listQueue_.reset();
    sqlite3_close_v2(listDb_);
    queue_.reset();  // finishes queued work and joins the thread
    // Before the store's own connection: the last one to close copies and removes the log.
    checkpointQueue_.reset();
    sqlite3_close_v2(checkpointDb_);
    statements_.reset();
    sqlite3_close_v2(db_);
}

namespace {
thread_local sqlite3* tListConnection = nullptr;
}  // namespace

IndexStore::Impl::ListReading::ListReading(sqlite3* connection) : previous_(tListConnection) {
    tListConnection = connection;
}

IndexStore::Impl::ListReading::~ListReading() { tListConnection = previous_; }

sqlite3* IndexStore::Impl::connection() const { return tListConnection ? tListConnection : db_; }

sqlite3* openSideConnection(const std::filesystem::path& path, int flags, std::string_view fallback) {
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(path.c_str(), &handle, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        log("Orvane: ", fallback, " (", handle ? sqlite3_errmsg(handle) : "unknown", ")");
        sqlite3_close_v2(handle);
        return nullptr;
    }
    return handle;
}

void IndexStore::Impl::openListConnection() {
    sqlite3* handle = openSideConnection(dbURL_, SQLITE_OPEN_READONLY, "lists are read on the store's own connection");
    if (handle == nullptr) return;
    addWordSearchFunction(handle);
    sqlite3_busy_timeout(handle, kBusyTimeoutMilliseconds);
    // Room for the whole list index of a large library (about 110 bytes a file),
    // so that listing again reads it from memory.
    sqlite3_exec(handle, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
    listDb_ = handle;
    listQueue_ = std::make_unique<SerialQueue>(std::string(kBundleIdentifier) + ".store-lists");
}

void IndexStore::Impl::openCheckpointConnection() {
    sqlite3* handle =
        openSideConnection(dbURL_, SQLITE_OPEN_READWRITE, "the log is copied on the store's own connection");
    if (handle == nullptr) return;
    // Syncs the log before it copies it and the database after, as the store's
    // connection would. No busy handler: a checkpoint that meets a lock gives way.
    sqlite3_exec(handle, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    checkpointDb_ = handle;
    checkpointQueue_ = std::make_unique<SerialQueue>(std::string(kBundleIdentifier) + ".store-checkpoint");
    // Replaces SQLite's own checkpoint after commits on the store's connection.
    onQueue([&] { sqlite3_wal_hook(db_, &Impl::afterCommit, this); });
}

int IndexStore::Impl::afterCommit(void* context, sqlite3*, const char*, int logPages) {
    auto& store = *static_cast<Impl*>(context);
    if (logPages >= store.logPagesBound_) {
        // With this thread waiting nothing is added meanwhile, so the copy is
        // complete unless a reader still needs the log.
        store.checkpointQueue_->sync([&] { store.checkpointLocked(); });
        return SQLITE_OK;
    }
    // A log shorter than what was copied of it has started afresh since.
    const int copied = store.checkpointedPages_.load();
    const int waiting = logPages >= copied ? logPages - copied : logPages;
    if (waiting >= store.checkpointAfterPages_ && !store.checkpointQueued_.exchange(true)) {
        store.checkpointQueue_->async([&store] {
            store.checkpointQueued_.store(false);
            store.checkpointLocked();
        });
    }
    return SQLITE_OK;
}

void IndexStore::Impl::checkpointLocked() {
    int logPages = 0;
    int copiedPages = 0;
    // A checkpoint that cannot run (another one under way, a lock, a full disk)
    // leaves the log as it is; the next commit asks again.
    if (sqlite3_wal_checkpoint_v2(checkpointDb_, "main", SQLITE_CHECKPOINT_PASSIVE, &logPages, &copiedPages) ==
        SQLITE_OK) {
        checkpointedPages_.store(copiedPages);
    }
}

bool IndexStore::emptyLog() {
    // Without its own connection the checkpoint would wait on the store's busy time-out.
    if (!impl_->checkpointQueue_) return false;
    return impl_->checkpointQueue_->sync([&] {
        const bool emptied = sqlite3_wal_checkpoint_v2(impl_->checkpointDb_, "main", SQLITE_CHECKPOINT_TRUNCATE,
                                                       nullptr, nullptr) == SQLITE_OK;
        if (emptied) impl_->checkpointedPages_.store(0);
        return emptied;
    });
}

// ---- Primitives ----

bool IndexStore::Impl::exec(const std::string& sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(connection(), sql.c_str(), nullptr, nullptr, &error);
    if (rc == SQLITE_OK) return true;
    noteWriteOutcome(rc);
    noteStatementFailure("Orvane SQL error: ", error ? error : "unknown error", sql);
    sqlite3_free(error);
    return false;
}

Statement IndexStore::Impl::prepare(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3* db = connection();
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK || stmt == nullptr) {
        // An empty statement text compiles to no handle; it is a caller's error as well.
        noteStatementFailure("Orvane prepare error: ", sqlite3_errmsg(db), sql);
        sqlite3_finalize(stmt);
        return Statement();
    }
    return Statement(stmt);
}

Statement IndexStore::Impl::cached(const char* sql) {
    if (connection() != db_) return prepare(sql);
    auto& entry = statements_->entries[sql];
    if (entry.lent) return prepare(sql);
    if (!entry.stmt) {
        // SQLite compiles a kept statement again by itself after a schema change.
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &entry.stmt, nullptr) != SQLITE_OK ||
            entry.stmt == nullptr) {
            noteStatementFailure("Orvane prepare error: ", sqlite3_errmsg(db_), sql);
            sqlite3_finalize(entry.stmt);
            entry.stmt = nullptr;
            return Statement();
        }
    }
    entry.lent = true;
    return Statement(entry.stmt, &entry.lent);
}

bool IndexStore::Impl::execCached(const char* sql) {
    Statement stmt = cached(sql);
    if (!stmt) return false;
    const int rc = stmt.step();
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    // As exec(): only a failure is recorded for diskFull().
    noteWriteOutcome(rc);
    noteStatementFailure("Orvane SQL error: ", sqlite3_errmsg(connection()), sql);
    return false;
}

bool IndexStore::Impl::stepWrite(Statement& stmt) {
    if (!stmt) return false;  // its prepare failure is counted already
    const int rc = stmt.step();
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
        noteWriteOutcome(SQLITE_OK);
        return true;
    }
    noteWriteOutcome(rc);
    const char* sql = sqlite3_sql(stmt.get());
    noteStatementFailure("Orvane SQL error: ", sqlite3_errmsg(db_), sql ? sql : "");
    return false;
}

void IndexStore::Impl::noteWriteOutcome(int resultCode) {
    // Reads on the list and reader connections fail on their own; they say
    // nothing about this store's writes.
    if (connection() != db_) return;
    diskFull_.store((resultCode & 0xff) == SQLITE_FULL);
    writeRefused_.store((resultCode & 0xff) == SQLITE_READONLY);
}

StoreStatus IndexStore::Impl::statusOf(bool written) const {
    if (written) return StoreStatus::ok();
    if (readOnly_ || writeRefused_.load()) return StoreStatus(StoreStatus::Code::readOnly);
    if (diskFull_.load()) return StoreStatus(StoreStatus::Code::diskFull);
    return StoreStatus::failed();
}

bool IndexStore::diskFull() const { return impl_->diskFull_.load(); }

bool IndexStore::Impl::beginWrite() { return execCached("BEGIN IMMEDIATE"); }

bool IndexStore::Impl::commitOrRollback() {
    // A COMMIT can fail (a full disk, a lock held past the busy time-out); the
    // transaction is then still open and must be undone, not reported as stored.
    if (execCached("COMMIT")) {
        noteWriteOutcome(SQLITE_OK);
        return true;
    }
    rollback();
    return false;
}

void IndexStore::Impl::rollback() {
    // SQLite ends a transaction by itself on some errors (a full disk among
    // them); there is then nothing left to roll back.
    if (sqlite3_get_autocommit(connection())) return;
    // Keeps diskFull() telling why the write failed: the undo is no write of its own.
    const bool full = diskFull_.load();
    const bool refused = writeRefused_.load();
    execCached("ROLLBACK");
    diskFull_.store(full);
    writeRefused_.store(refused);
}

int IndexStore::Impl::changesLocked() const { return sqlite3_changes(db_); }

bool IndexStore::Impl::showHiddenFiles() const { return readSetting(settings_, Settings::showHiddenFiles); }

// ---- Diagnostics and meta ----

std::string IndexStore::integrityCheck() {
    return impl_->onQueue([&]() -> std::string {
        Statement stmt = impl_->prepare("PRAGMA integrity_check");
        if (!stmt || !stmt.stepRow() || stmt.isNull(0)) return "unavailable";
        return stmt.textAt(0);
    });
}

std::optional<std::string> IndexStore::Impl::metaValueLocked(const std::string& key) {
    Statement stmt = prepare("SELECT value FROM meta WHERE key = ?1");
    if (!stmt) return std::nullopt;
    stmt.bindText(1, key);
    if (!stmt.stepRow()) return std::nullopt;
    return stmt.optionalTextAt(0);
}

bool IndexStore::Impl::setMetaValueLocked(const std::string& key, const std::string& value) {
    Statement stmt = prepare("INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)");
    if (!stmt) return false;
    stmt.bindText(1, key);
    stmt.bindText(2, value);
    return stepWrite(stmt);
}

std::optional<std::string> IndexStore::metaValue(const std::string& key) {
    return impl_->onQueue([&] { return impl_->metaValueLocked(key); });
}

StoreStatus IndexStore::setMetaValue(const std::string& key, const std::string& value) {
    return impl_->writing([&] { return impl_->setMetaValueLocked(key, value); });
}

// ---- Statement ----

void Statement::bindBlob(int index, std::span<const std::uint8_t> bytes) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        bindNull(index);
        return;
    }
    // A zero-length blob with a null pointer would bind as NULL; keep it a blob.
    static const std::uint8_t kEmpty = 0;
    sqlite3_bind_blob(stmt_, index, bytes.empty() ? &kEmpty : bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_TRANSIENT);
}

void Statement::bindVector(int index, std::span<const float> vector) {
    if constexpr (std::endian::native != std::endian::little) {
        bindBlob(index, vectorBlob(vector));
    } else if (vector.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 4)) {
        bindNull(index);
    } else {
        static const float kEmpty = 0;
        sqlite3_bind_blob(stmt_, index, vector.empty() ? &kEmpty : vector.data(), static_cast<int>(vector.size() * 4),
                          SQLITE_STATIC);
    }
}

std::string Statement::textAt(int column) const {
    const auto* text = sqlite3_column_text(stmt_, column);
    if (!text) return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optionalTextAt(int column) const {
    if (isNull(column)) return std::nullopt;
    return textAt(column);
}

std::span<const std::uint8_t> Statement::blobAt(int column) const {
    if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) return {};
    const void* data = sqlite3_column_blob(stmt_, column);
    const int length = sqlite3_column_bytes(stmt_, column);
    if (!data || length <= 0) return {};
    return {static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length)};
}

std::optional<Bytes> Statement::optionalBlobAt(int column) const {
    const auto bytes = blobAt(column);
    if (bytes.empty()) return std::nullopt;
    return Bytes(bytes.begin(), bytes.end());
}

// ---- SQL text helpers ----

std::string withoutTextLiterals(std::string_view sql) {
    std::string shape;
    shape.reserve(sql.size());
    bool inLiteral = false;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (!inLiteral) {
            shape.push_back(c);
            if (c == '\'') {
                inLiteral = true;
                shape.push_back('?');
            }
            continue;
        }
        if (c != '\'') continue;
        // A doubled quote is a quote inside the literal.
        if (i + 1 < sql.size() && sql[i + 1] == '\'') {
            ++i;
            continue;
        }
        inLiteral = false;
        shape.push_back('\'');
    }
    return shape;
}

std::string sqlLiteral(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    for (char c : text) {
        if (c == '\0') continue;
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::string likeEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string joinedIds(std::span<const std::int64_t> ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) out.push_back(',');
        out += std::to_string(ids[i]);
    }
    return out;
}

std::string sqlDouble(double value) {
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string out(buffer, result.ec == std::errc() ? result.ptr : buffer);
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

double currentTime() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace orvane

#pragma once
// IndexStore: the one owner of the library's SQLite database "index.db". Every
// other subsystem reads and writes the library only through it.
//
// Its sections are facets: handles the store hands out (filesFacet(),
// scopesFacet(), chunksFacet(), cairnsFacet(), tagsFacet(), favoritesFacet(),
// historyFacet(), foldersFacet(), readingFacet(), fingerprintsFacet(),
// statsFacet(), summariesFacet(), conversationsFacet(), devicesFacet(),
// portableFacet(), searchFacet(), wordIndexFacet()), each declared with its rows
// in a header of its own (store/index_store_*.h), so that a change to one
// section rebuilds only what uses that section. A facet holds no state and must
// not outlive its store.
//
// Every public operation runs synchronously on the store's one serial queue and
// may be called from any thread; the lists of a scope (scopesFacet()) run
// on a queue of their own over a second, read-only connection, so that a long
// list never holds up the rest. Operations report failure by their empty value
// (absent, false, zero, an empty list) and every write by its StoreStatus (ok,
// failed, disk full, read-only, each with its sentence); only the constructor
// throws. A statement that fails to prepare or run is also logged and counted
// process-wide (failedStatements(), lastFailure()) for the diagnostic report:
// that count spans every connection and store, so it never tells a caller
// whether its own write was saved.

#include "base/key_value_store.h"
#include "store/extraction_formats.h"
#include "store/store_status.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

class CairnsFacet;
class ChunksFacet;
class ConversationsFacet;
class DevicesFacet;
class FavoritesFacet;
class FilesFacet;
class FingerprintsFacet;
class FoldersFacet;
class HistoryFacet;
class PortableFacet;
class ReadingFacet;
class ScopesFacet;
class SearchFacet;
class StatsFacet;
class SummariesFacet;
class TagsFacet;
class WordIndexFacet;

class IndexStore {
public:
    // The application's bundle identifier; the store's queue is named after it.
    static constexpr std::string_view kBundleIdentifier = "org.orvane.Orvane";
    static constexpr int kSchemaVersion = 27;
    static constexpr std::string_view kFirstCairnName = "Bait Cairn";
    // The write-ahead log grows to about this size at most while the store keeps
    // writing (by one transaction more at worst), unless a reader holds on to it.
    static constexpr std::int64_t kLogBytesBound = 64 << 20;
    // What a write transaction holds of its changed pages before it writes some
    // to the log ahead of its commit: a pass's batch of files fits, and a
    // smaller bound read pages back from the log.
    static constexpr std::int64_t kWriteHoldBytes = 8 << 20;

    // Thrown only by the constructor.
    class StoreError : public std::runtime_error {
    public:
        enum class Kind { cantOpen };
        StoreError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
        Kind kind() const { return kind_; }

    private:
        Kind kind_;
    };

    // Opens or creates the database at `dbPath`, creating its folder. Throws
    // StoreError(cantOpen) with SQLite's message when the file cannot be opened
    // or holds a schema version this build cannot use, and the file system's
    // error when the folder cannot be made. A file that is not a database opens;
    // its statements then fail and are counted. `settings` must outlive the store.
    IndexStore(std::filesystem::path dbPath, KeyValueStore& settings, ExtractionFormats formats = {});
    // Waits for queued work, then closes the connection.
    ~IndexStore();
    IndexStore(const IndexStore&) = delete;
    IndexStore& operator=(const IndexStore&) = delete;

    // Statements that failed to prepare or run since launch, over every store,
    // and the description of the latest ("<message> — in: <first 120 chars>").
    static std::int64_t failedStatements();
    static std::string lastFailure();

    // The database file while no store has it open (index_store_file.cpp).
    // Folds the write-ahead log into `database` and closes it; false with `error`
    // set when another connection (of another process) still has it open.
    static bool foldWriteAheadLog(const std::filesystem::path& database, std::string* error);
    // Whether `database` opens as a database of exactly `expectedSize` bytes (a
    // copy made before it replaces the original); false with `error` set when not.
    static bool opensAsDatabase(const std::filesystem::path& database, std::uintmax_t expectedSize,
                                std::string* error);

    const std::filesystem::path& dbURL() const;
    // True when the file could only be opened for reading (another user's index,
    // a read-only medium): every write then fails, and nothing was migrated.
    bool readOnly() const;
    // True when the latest failed write of this store failed because the disk (or the
    // database's page limit) is full (SQLITE_FULL); cleared by the next write that succeeds.
    bool diskFull() const;

    // ---- Core ----
    // Copies everything the write-ahead log holds into the database and empties
    // the log file, for a pause after many writes (the end of an indexing pass).
    // Waits for no one: while another connection writes, or reads what the log
    // holds, the log is left as it is for a later call. True when it was emptied.
    // Between such pauses the store keeps the log bounded by itself.
    bool emptyLog();
    // "ok" on a sound database; "unavailable" when the check cannot run.
    std::string integrityCheck();
    // Facts that travel with the database file ("activeEmbedder", "lastSweepAt").
    std::optional<std::string> metaValue(const std::string& key);
    StoreStatus setMetaValue(const std::string& key, const std::string& value);

    // ---- Files (store/index_store_files.h) ----
    // Storing, listing and flagging file rows; removing a file and restoring it.
    FilesFacet filesFacet();

    // ---- Scopes and counts (store/index_store_scopes.h) ----
    ScopesFacet scopesFacet();

    // ---- Chunks, vectors and image features (store/index_store_chunks.h) ----
    ChunksFacet chunksFacet();

    // ---- Literal word search (store/index_store_search.h) ----
    SearchFacet searchFacet();

    // ---- Word index (store/index_store_words.h) ----
    WordIndexFacet wordIndexFacet();

    // ---- Portable snapshots (store/index_store_portable.h) ----
    // Export and import of the organisation, the index and the file catalogue:
    // the only part of the store that knows the snapshots' format.
    PortableFacet portableFacet();

    // ---- Cairns (store/index_store_cairns.h) ----
    CairnsFacet cairnsFacet();

    // ---- Tags (store/index_store_tags.h) ----
    TagsFacet tagsFacet();

    // ---- Favourites, notes, display names, smart folders (store/index_store_favorites.h) ----
    FavoritesFacet favoritesFacet();

    // ---- Organising history (store/index_store_org_history.h) ----
    // The organisation as a whole, taken and put back for undo and redo.
    struct OrgSnapshot;  // store/organization_snapshot.h
    HistoryFacet historyFacet();
    // Runs `body` as one piece of work on the store's queue: no other thread's
    // store work runs in between. Store calls inside it run inline.
    void runExclusively(const std::function<void()>& body);

    // ---- Folders and ignored paths (store/index_store_folders.h) ----
    FoldersFacet foldersFacet();

    // ---- Reading state (store/index_store_reading.h) ----
    ReadingFacet readingFacet();

    // ---- Content fingerprints (store/index_store_fingerprints.h) ----
    FingerprintsFacet fingerprintsFacet();

    // ---- Statistics, health and citation freshness (store/index_store_stats.h) ----
    StatsFacet statsFacet();

    // ---- Document summaries (store/index_store_summaries.h) ----
    SummariesFacet summariesFacet();

    // ---- Conversation history (store/index_store_conversations.h) ----
    ConversationsFacet conversationsFacet();

    // ---- Devices and presence (store/index_store_devices.h) ----
    DevicesFacet devicesFacet();

private:
    // Lets the tests reach the connection to inject faults (a failing commit).
    friend struct IndexStoreTestAccess;
    // What self-checks and tests do to a store that the product never does.
    friend class IndexStoreTestSupport;
    // The store's sections, each a handle over the private state.
    friend class CairnsFacet;
    friend class ChunksFacet;
    friend class ConversationsFacet;
    friend class DevicesFacet;
    friend class FavoritesFacet;
    friend class FilesFacet;
    friend class FingerprintsFacet;
    friend class FoldersFacet;
    friend class HistoryFacet;
    friend class PortableFacet;
    friend class ReadingFacet;
    friend class ScopesFacet;
    friend class SearchFacet;
    friend class StatsFacet;
    friend class SummariesFacet;
    friend class TagsFacet;
    friend class WordIndexFacet;

    // The connections, their queues, the kept statements and the routines that
    // run on the store's queue (store_internal.h).
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane

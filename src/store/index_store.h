#pragma once
// IndexStore: the one owner of the library's SQLite database "index.db". Every
// other subsystem reads and writes the library only through it.
//
// Some of its sections are facets: handles the store hands out (filesFacet(),
// chunksFacet(), cairnsFacet(), tagsFacet(), historyFacet(), portableFacet()),
// each declared with its rows in a header of its own (store/index_store_*.h),
// so that a change to one section rebuilds only what uses that section. A facet
// holds no state and must not outlive its store.
//
// Every public operation runs synchronously on the store's one serial queue and
// may be called from any thread; the lists of a scope (records, namedFiles) run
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
#include "store/index_rows.h"
#include "store/index_status.h"
#include "store/library_records.h"
#include "store/smart_criteria.h"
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
class FilesFacet;
class HistoryFacet;
class PortableFacet;
class TagsFacet;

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

    // ---- Scopes and counts ----
    // The visible files of a scope in the scope's order, with their tags.
    // `smartCriteria` is read only by the smart scope (none lists nothing);
    // `recursiveCairns` only by the Cairn scope.
    std::vector<RecordItem> records(const LibraryScope& scope, const std::optional<SmartCriteria>& smartCriteria,
                                    bool recursiveCairns);
    // Exactly the ids `records` would return, without building records.
    std::set<std::int64_t> fileIdsInScope(const LibraryScope& scope, const std::optional<SmartCriteria>& smartCriteria,
                                          bool recursiveCairns);
    // One file by id, hidden or not; absent when there is no row or its folder was removed.
    std::optional<RecordItem> record(std::int64_t fileId);
    // Many files by id, each as `record` gives it (and with its remote columns
    // when `withRemote`, as `records` gives it), keyed by id.
    std::map<std::int64_t, RecordItem> records(const std::vector<std::int64_t>& fileIds, bool withRemote);
    // What a search matches by name and note, of every file `records` lists for
    // the scope, in the same order.
    std::vector<NamedFile> namedFiles(const LibraryScope& scope, const std::optional<SmartCriteria>& smartCriteria,
                                      bool recursiveCairns);

    SidebarCounts sidebarCounts(const std::vector<SmartFolder>& smartFolders,
                                const std::vector<std::int64_t>& cairnIds);
    int unfiledCount();
    std::vector<std::int64_t> fileIdsInAnyCairn();
    std::vector<std::int64_t> fileIdsWithAnyTag();
    // Every row whose lower-cased path extension is in the set, visible or not.
    std::vector<std::int64_t> fileIdsWithExtensions(const std::set<std::string>& extensions);

    // ---- Chunks, vectors and image features (store/index_store_chunks.h) ----
    ChunksFacet chunksFacet();

    // ---- Literal word search ----
    // Searches content, disk name and notes of files that are not missing. A term
    // matches in any ASCII case; a non-ASCII term in its lower, capitalised, upper
    // and given forms. Empty terms are ignored.
    //
    // The candidates (all when `among` is absent) that contain every term of
    // `containingAll` and none of `containingNone`. With no terms, `among`
    // unchanged.
    std::vector<std::int64_t> fileIdsContaining(const std::optional<std::vector<std::int64_t>>& among,
                                                const std::vector<std::string>& containingAll,
                                                const std::vector<std::string>& containingNone, int limit);
    // The same filter, with a snippet; empty when `containingAll` has no term.
    std::vector<ExactMatchRow> exactMatches(const std::optional<std::vector<std::int64_t>>& among,
                                            const std::vector<std::string>& containingAll,
                                            const std::vector<std::string>& containingNone,
                                            const std::string& snippetAround, int limit);

    // ---- Word index ----
    // A full-text index of every chunk's words, written and removed with its
    // chunk in one transaction. Derived: never synced or exported.
    //
    // How much of the one build an index made before the word index needs is
    // left (all zero when none is).
    struct WordIndexBuild {
        std::int64_t remaining = 0;  // chunks still to index
        std::int64_t total = 0;      // chunks the build covers
    };
    WordIndexBuild wordIndexBuild();
    // Indexes what the build has left, a page per transaction, calling
    // `progress(done, total)` before each page and once at the end; a false from
    // it stops the build (it goes on at the next call). True when finished.
    bool buildWordIndex(const std::function<bool(std::int64_t done, std::int64_t total)>& progress);
    // Checks a finished word index against the chunks; one that holds more or
    // fewer entries than there are chunks is made again, empty, for buildWordIndex.
    // True when a build is needed now.
    bool repairWordIndex();
    // Chunks of present files whose words match the expressions (wordIndexQuery
    // each), among the files of `among` when given, taken expression by
    // expression, the one fewest chunks match first: the files that hold its
    // words, in chunk-id order, each with at most `perFile` of its matching
    // chunks, until `fileLimit` files are taken. The index is asked at most `lookupLimit` times;
    // the walk steps from a file's first match past its last chunk, so a long
    // file costs one lookup however many of its chunks hold the words.
    std::vector<WordCandidateRow> wordCandidates(const std::vector<std::string>& matchExpressions,
                                                 const std::optional<std::vector<std::int64_t>>& among, int perFile,
                                                 int fileLimit, int lookupLimit);
    // The words the index holds from `from` up to (not including) `before`, each
    // with the number of chunks that hold it.
    std::vector<std::pair<std::string, std::int64_t>> wordIndexTerms(const std::string& from,
                                                                     const std::string& before);

    // ---- Portable snapshots (store/index_store_portable.h) ----
    // Export and import of the organisation, the index and the file catalogue:
    // the only part of the store that knows the snapshots' format.
    PortableFacet portableFacet();

    // ---- Cairns (store/index_store_cairns.h) ----
    CairnsFacet cairnsFacet();

    // ---- Tags (store/index_store_tags.h) ----
    TagsFacet tagsFacet();

    // ---- Favourites, notes, display names, smart folders ----
    // In the order they were first added; unreadable rows are skipped, not repaired.
    std::vector<FavoriteRef> favorites();
    StoreStatus addFavorite(const FavoriteRef& favorite);
    StoreStatus removeFavorite(const FavoriteRef& favorite);
    // Stored as passed; '' clears it.
    StoreStatus setFileNote(std::int64_t id, const std::string& note);
    // Stores the cleaned name (see cleanName); a name that cleans to nothing clears it.
    StoreStatus setDisplayName(std::int64_t fileId, const std::optional<std::string>& name);
    // Creates a smart folder (no id) or updates one. The id; absent when the write
    // failed or no row has the given id.
    StoreValue<std::int64_t> saveSmartFolder(std::optional<std::int64_t> id, const std::string& name,
                                                const SmartCriteria& criteria);
    // By name with ASCII letters compared without case; undecodable rows skipped.
    std::vector<SmartFolder> smartFolders();
    StoreStatus deleteSmartFolder(std::int64_t id);

    // ---- Organising history (store/index_store_org_history.h) ----
    // The organisation as a whole, taken and put back for undo and redo.
    struct OrgSnapshot;  // store/organization_snapshot.h
    HistoryFacet historyFacet();
    // Runs `body` as one piece of work on the store's queue: no other thread's
    // store work runs in between. Store calls inside it run inline.
    void runExclusively(const std::function<void()>& body);

    // ---- Folders and ignored paths ----
    // Folder rows of earlier versions that are not removed, oldest first.
    std::vector<FolderRef> folders();
    std::optional<Bytes> folderBookmark(std::int64_t id);  // absent for none or empty
    StoreStatus setFolderBookmark(std::int64_t id, const Bytes& bookmark);
    // Re-paths the folder and those of its files under `from` + "/". A row whose
    // new path another row holds keeps its old path.
    StoreStatus relocateFolder(std::int64_t id, const std::string& from, const std::string& to);
    // Replaces each folder path by its canonical form (files keep their paths).
    StoreStatus canonicalizeFolderPaths();
    // Deletes removed folder rows with their files and everything keyed by them.
    StoreStatus purgeRemovedFolders();
    // Deletes the folder row only; its files stay.
    StoreStatus hardDeleteFolder(std::int64_t id);
    // Paths the user removed from the library; walks skip them.
    std::set<std::string> ignoredPaths();
    StoreStatus addIgnoredPath(const std::string& path);
    StoreStatus removeIgnoredPath(const std::string& path);
    // Deletes files whose name is one of the ignorable names, wherever they lie.
    StoreStatus purgeIgnorableFiles();
    // ---- Reading state ----
    // Queues the files to be read again (mtime 0) with the reason; batched.
    StoreStatus markForReread(const std::vector<std::int64_t>& ids, RereadReason reason);
    // Present rows that wait to be read.
    std::vector<std::int64_t> pendingRereadIds();
    // Waiting files grouped by stored reason, largest group first; recordings
    // waiting for transcription are not among them (transcriptionPendingCount),
    // nor files whose last read was refused for permission (blockedFileCount):
    // they wait for the user, not for a pass.
    std::vector<RereadGroup> pendingRereadBreakdown();
    // Present files whose last read was refused for permission.
    int blockedFileCount();
    // Rows skipped as "unsupportedType" whose extension can be read now.
    std::vector<std::int64_t> fileIdsUnreadableButNowSupported();
    ComicWork comicIdsNeedingWork();
    // PDFs with at least one chunk without a locator.
    std::vector<std::int64_t> fileIdsNeedingLocators();
    // Absent stores NULL.
    StoreStatus setFileSkipReason(std::int64_t fileId, const std::optional<std::string>& reason);
    // Stamps the rows a completed pass confirmed with the pass's start time.
    StoreStatus markFilesChecked(const std::vector<std::int64_t>& ids, double at);
    StoreStatus setFileTranscriptionPending(std::int64_t fileId, bool pending);
    // Present rows waiting for transcription: how many, and the oldest rows first as (id, path).
    int transcriptionPendingCount();
    std::vector<std::pair<std::int64_t, std::string>> transcriptionPendingFiles(int limit);

    // ---- Content fingerprints ----
    // Storing the value a row already has writes nothing.
    StoreStatus setFileFingerprint(std::int64_t fileId, const std::string& fingerprint);
    std::optional<std::string> fileFingerprint(std::int64_t fileId);
    // Up to `limit` present rows without a fingerprint: (id, path).
    std::vector<std::pair<std::int64_t, std::string>> filesMissingFingerprint(int limit);

    // ---- Statistics, health and citation freshness ----
    // Never fails; not from inside a store body.
    IndexStats stats();
    // Every unsearchable file and removed path in buckets, each list capped at
    // `listLimit` rows (0 gives counts only, a negative value lists all).
    IndexHealth indexHealth(int listLimit);
    // One sentence per dangling organisation row or broken Cairn tree; empty when sound.
    std::vector<std::string> organisingProblems();
    // One entry per given id that has a row. Looks at the disk after reading the
    // rows, outside the store's queue; an empty list returns at once.
    std::map<std::int64_t, CitationStatus> citationStatus(const std::vector<std::int64_t>& fileIds);

    // ---- Document summaries ----
    // Eligible files without a current summary (by id), then, with
    // `upgradeExtractive`, those whose current summary is extractive, unless named
    // in `excludingUpgrades`.
    std::vector<SummaryJob> filesNeedingSummary(int limit, int excerptChars, bool upgradeExtractive,
                                                const std::set<std::int64_t>& excludingUpgrades);
    std::vector<SummaryNeedingVector> summariesNeedingVector(int limit);
    // Gives a stored summary a new vector and keeps its text, fingerprint, time
    // and label (the label says how the sentence was made, not its vector).
    StoreStatus saveSummaryVector(std::int64_t fileId, std::span<const float> vector);
    StoreStatus saveSummary(std::int64_t fileId, const std::string& summary, std::span<const float> vector,
                     const std::string& fingerprint, const std::string& model);
    StoreStatus markSummarySkipped(std::int64_t fileId, const std::string& fingerprint);
    // Summaries with a vector of present, visible, live files; `restrictTo` keeps
    // only those ids. The callback runs on the store's queue: copy, never call the store.
    void loadSummaries(const std::optional<std::set<std::int64_t>>& restrictTo,
                       const std::function<void(const SummaryRow&)>& callback);
    SummaryProgress summaryProgress();
    StoreStatus clearSummaryVectors();
    std::map<std::int64_t, std::string> summaries(const std::vector<std::int64_t>& fileIds);
    // Up to `chars` characters of each file's text; files without text are left out.
    std::map<std::int64_t, std::string> contentExcerpts(const std::vector<std::int64_t>& fileIds, int chars);

    // ---- Conversation history ----
    // Joins source names in one column, so that names may hold commas.
    static constexpr std::string_view nameSeparator = "\x01";
    StoreValue<std::int64_t> createConversation(const std::string& title,
                                                   const std::optional<std::string>& scopeLabel,
                                                   const std::set<std::int64_t>& scopeIds);
    StoreStatus appendTurn(std::int64_t conversationId, int seq, const TurnRow& turn);
    // Each argument that is given is written; `scopeLabel` given empty stores NULL.
    // Leaves the conversation's place in the list alone.
    StoreStatus updateConversation(std::int64_t id, const std::optional<std::string>& title,
                            const std::optional<std::optional<std::string>>& scopeLabel,
                            const std::optional<std::set<std::int64_t>>& scopeIds);
    // Conversations with at least one turn, latest turn first.
    std::vector<ConversationRow> listConversations(int limit);
    std::vector<TurnRow> loadTurns(std::int64_t conversationId);
    // One past the highest sequence number stored for the conversation (0 when none).
    int nextTurnSeq(std::int64_t conversationId);
    StoreStatus deleteConversation(std::int64_t id);

    // ---- Devices and presence ----
    // Sets selfDeviceId and refreshes this machine's row.
    StoreStatus registerSelfDevice(const std::string& id, const std::string& name, const std::string& icon, double now);
    // Another machine; an empty icon keeps the stored one, is_self is never changed.
    StoreStatus upsertRemoteDevice(const std::string& id, const std::string& name, double lastSeen, const std::string& icon);
    // Another machine that left; this machine's row is never removed.
    StoreStatus removeRemoteDevice(const std::string& id);
    // This machine first, then by name.
    std::vector<DeviceRow> devices();
    // Both do nothing until registerSelfDevice has run.
    StoreStatus recordSelfPresence(const std::string& fingerprint, const std::optional<std::string>& volumeUUID,
                            const std::optional<std::string>& volumeName, bool removable, double now);
    // A presence row for every fingerprint of a present file that has none yet.
    StoreStatus syncSelfPresence(double now);

private:
    // Lets the tests reach the connection to inject faults (a failing commit).
    friend struct IndexStoreTestAccess;
    // What self-checks and tests do to a store that the product never does.
    friend class IndexStoreTestSupport;
    // The store's sections, each a handle over the private state.
    friend class CairnsFacet;
    friend class ChunksFacet;
    friend class FilesFacet;
    friend class HistoryFacet;
    friend class PortableFacet;
    friend class TagsFacet;

    // The connections, their queues, the kept statements and the routines that
    // run on the store's queue (store_internal.h).
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane

#pragma once
// IndexStore: the one owner of the library's SQLite database "index.db". Every
// other subsystem reads and writes the library only through it.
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

class PortableFacet;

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

    // ---- File rows ----
    // Stores a file with its chunks in one transaction. An existing path keeps its
    // id, bookmark, display name, hidden flag and notes; its chunks and image
    // feature are replaced and its other columns reset. Absent when anything
    // failed, and then nothing changed.
    std::optional<StoredFile> replaceFile(std::int64_t folderId, const std::string& path, const std::string& name,
                                          double mtime, std::int64_t size, double ctime, const std::string& kind,
                                          const std::string& content, const std::vector<ChunkInput>& chunks);

    // Stores several files in one transaction, each all or nothing: a file whose
    // write fails keeps its old row untouched and the others are still stored.
    // A file with a fingerprint is recorded present on this machine as
    // recordSelfPresence records it. One result per file, in order, absent where
    // that file was not stored (all absent when the transaction could not be
    // begun or committed).
    std::vector<std::optional<StoredFile>> replaceFiles(const std::vector<FileWrite>& files);

    std::map<std::string, FileMeta> files(std::int64_t folderId);  // keyed by path
    std::vector<FileMeta> looseFiles();
    std::vector<std::pair<std::int64_t, std::string>> looseFilesWithoutBookmark();
    // Parent folders of loose files; the root folder is left out.
    std::set<std::string> looseFileDirectories();
    std::optional<std::int64_t> fileId(const std::string& path);
    std::set<std::string> allFilePaths();
    // Distinct parent folders of files under a folder row that is not removed.
    std::vector<std::string> allFileDirectories();
    // Paths of the given ids that have rows, queried in batches.
    std::vector<std::string> paths(const std::vector<std::int64_t>& fileIds);
    // Absent for an unknown id and for empty content.
    std::optional<std::string> content(std::int64_t fileId);
    ExtractionState extractionState(std::int64_t fileId);
    // For a file whose text was cut at the reader's limit, how much of it is
    // searchable (partialReadingText); absent for every other file.
    std::optional<std::string> partialReading(std::int64_t fileId);
    std::set<std::int64_t> hiddenFileIds();

    // The two flag setters return true only when the row changed.
    bool setFileMissing(std::int64_t fileId, bool missing);
    bool setFileHidden(std::int64_t fileId, bool hidden);
    StoreStatus setFileVolume(std::int64_t fileId, const std::optional<std::string>& uuid,
                       const std::optional<std::string>& name, bool removable);
    StoreStatus setFileBookmark(std::int64_t fileId, const Bytes& bookmark);
    std::optional<Bytes> fileBookmark(std::int64_t fileId);  // absent for none or empty

    // Records the checks in order, each as setFileMissing, then for a present file
    // setFileHidden and setFileVolume, would record it, in one store call and one
    // transaction; one result per check. When the transaction fails, each check is
    // recorded on its own, so the results are those of the single calls.
    std::vector<FileCheckChanges> recordFileChecks(const std::vector<FileCheck>& checks);

    // Gives a file a new folder, path and name. Another row already at the new
    // path is deleted with everything keyed by it. True when the row changed.
    bool moveFile(std::int64_t fileId, std::int64_t newFolderId, const std::string& newPath,
                  const std::string& newName);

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

    // ---- Chunks, vectors and image features ----
    // Every chunk vector of live files, in chunk-id order, read in pages; the
    // callback runs on the caller's thread between pages and may call the store.
    void loadAllChunks(const std::function<void(const ChunkVectorRow&)>& callback);
    // The callbacks of these two run on the store's queue: copy the row, never call the store.
    void loadAllChunkTexts(const std::function<void(const ChunkTextRow&)>& callback);
    void loadAllImageFeatures(const std::function<void(const ImageFeatureRow&)>& callback);
    StoreStatus setImageFeature(std::int64_t fileId, std::span<const float> vector);

    std::map<std::int64_t, std::string> chunkTexts(const std::vector<std::int64_t>& ids);
    // Text and locator of each chunk that has a row, in one read.
    std::map<std::int64_t, ChunkPassage> chunkPassages(const std::vector<std::int64_t>& ids);
    // Chunks of files whose path ends with the suffix (a LIKE pattern after "%").
    std::vector<ChunkLocatorRow> chunkLocators(const std::string& pathSuffix);

    std::int64_t chunkRowCount();
    std::int64_t imageFeatureRowCount();
    std::int64_t searchableFileCount();  // present files with text
    std::int64_t distinctVectorWidths();
    // Chunks whose vector is NULL or not `byteLength` bytes long.
    std::int64_t countChunksWithVectorBytes(int byteLength);
    std::vector<ChunkNeedingVector> chunksWithVectorBytes(int byteLength, int limit);
    // Row by row, no transaction; a failing row leaves that chunk as it was.
    // True when every row was written.
    StoreStatus updateChunkVectors(const std::vector<VectorUpdate>& updates);
    // Replaces the vectors and the "activeEmbedder" meta value in one
    // transaction. False, with nothing changed, when any write or the commit fails.
    StoreStatus applyReembedding(const std::vector<VectorUpdate>& updates, const std::string& embedderId);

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
    PortableFacet portable();

    // ---- Cairns ----
    // Names are stored as passed (NUL characters dropped); trimming and any rule
    // about empty or clashing names belong to the callers.
    //
    // The new Cairn goes last among its siblings. Absent when the insert failed.
    StoreValue<std::int64_t> createCairn(const std::string& name, std::optional<std::int64_t> parentId);
    StoreStatus renameCairn(std::int64_t id, const std::string& name);
    StoreStatus setCairnColor(std::int64_t id, const std::optional<std::string>& color);
    StoreStatus setCairnNote(std::int64_t id, const std::string& note);
    // Moves the Cairn last under `parentId` (top level when absent). Refused, with
    // nothing written, when the move would make the Cairn its own ancestor or no
    // Cairn has the id.
    StoreStatus setCairnParent(std::int64_t cairnId, std::optional<std::int64_t> parentId);
    // Positions 1, 2, 3, … in list order; one sibling group, in one transaction.
    StoreStatus reorderCairns(const std::vector<std::int64_t>& ids);
    // Deletes the Cairn with every descendant, their memberships and favourites,
    // in one transaction. Files are untouched.
    StoreStatus deleteCairn(std::int64_t id);

    CairnBackup cairnBackup(std::int64_t id);
    // Puts the rows back with their ids; a Cairn whose id is taken keeps its row
    // and only takes the backup's colour. All or nothing: false, with nothing
    // changed, when a write failed.
    StoreStatus restoreCairnBackup(const CairnBackup& backup);

    StoreStatus setCairnLink(std::int64_t id, const std::string& path, const std::optional<Bytes>& bookmark);
    std::optional<Bytes> cairnLinkBookmark(std::int64_t id);  // absent for none or empty
    StoreStatus clearCairnLink(std::int64_t id);
    // The folder a folder import made the Cairn from, or none.
    StoreStatus setCairnSource(std::int64_t id, const std::optional<std::string>& path);
    // The Cairn made earlier from that folder under that parent (top level when absent).
    std::optional<std::int64_t> cairnId(const std::string& importedFrom, std::optional<std::int64_t> parentId);
    // Every Cairn, flat, by position then id; `children` is left absent.
    std::vector<Cairn> cairns();
    // Cairns that hold a membership or have a child.
    std::set<std::int64_t> cairnsWithContent();
    // Memberships are added only where both the Cairn and the file have rows.
    StoreStatus addFiles(const std::vector<std::int64_t>& fileIds, std::int64_t toCairn);
    StoreStatus removeFiles(const std::vector<std::int64_t>& fileIds, std::int64_t fromCairn);
    std::vector<std::int64_t> directFileIds(std::int64_t inCairn);
    // Files in the Cairn or any descendant, each once.
    std::vector<std::int64_t> fileIdsInCairnTree(std::int64_t cairnId);
    std::vector<std::int64_t> cairnIds(std::int64_t containingFile);

    // ---- Tags ----
    // A tag is its exact name (byte for byte). Names that create a tag or are the
    // target of a change lose spaces and tabs at both ends; a blank one does nothing.
    StoreStatus createTag(const std::string& name);
    // Creates the tag only when one of the files exists, and tags the files that do.
    StoreStatus addTag(const std::string& name, const std::vector<std::int64_t>& toFiles);
    StoreStatus removeTag(const std::string& name, const std::vector<std::int64_t>& fromFiles);
    // Replaces the file's whole tag set; an empty list clears it.
    StoreStatus setTags(std::int64_t fileId, const std::vector<std::string>& tags);
    // Deletes the tag, its links and its favourite.
    StoreStatus deleteTag(const std::string& name);
    // Renames the tag in place (it keeps its colour and identity), or merges it
    // into the tag that already has the new name (whose colour and identity win;
    // it ends a favourite only when the old tag was one).
    StoreStatus renameTag(const std::string& from, const std::string& to);
    StoreStatus setTagColor(const std::string& name, const std::optional<std::string>& color);
    std::map<std::string, std::string> tagColors();
    // Every tag with its number of files (hidden files counted only when shown),
    // by name with ASCII letters compared without case.
    std::vector<TagInfo> allTags();
    bool tagExists(const std::string& name);
    std::vector<std::string> tagNames(std::int64_t forFile);
    // Includes ids whose file row is gone.
    std::vector<std::int64_t> fileIdsTaggedWith(const std::string& tag);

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

    // ---- Organisation snapshot (store/organization_snapshot.h) ----
    struct OrgSnapshot;
    // Every organisation table in one body, so the lists agree.
    OrgSnapshot snapshotOrg();
    // Replaces the whole organisation with the snapshot in one transaction. False,
    // with nothing changed, for an incomplete snapshot or when a write failed.
    StoreStatus restoreOrg(const OrgSnapshot& snapshot);
    // Turns the rows of `from` into those of `to` and touches nothing else: rows
    // keyed in `from` but not in `to` are deleted (a display name or note is
    // cleared), rows of `to` are written over or inserted. Meant for the two
    // sides of OrgSnapshot::difference, so that undoing one step leaves every
    // later change alone. One transaction; false, with nothing changed, for an
    // incomplete side or a failed write.
    StoreStatus applyOrgChange(const OrgSnapshot& from, const OrgSnapshot& to);
    // Runs `body` as one piece of work on the store's queue: no other thread's
    // store work runs in between. Store calls inside it run inline.
    void runExclusively(const std::function<void()>& body);

    // ---- File removal and restore ----
    // Absent for an unknown id.
    std::optional<FileBackup> fileBackup(std::int64_t id);
    // Deletes the file with its chunks, image feature, tag links, memberships and
    // favourite in one transaction; its summary stays for a restore.
    StoreStatus deleteFile(std::int64_t id);
    // Writes the backup back, under its old id when that is free. Absent, with
    // nothing changed, when another file now holds the path or any write failed.
    std::optional<RestoredFile> restoreFile(const FileBackup& backup);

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
    friend class PortableFacet;

    // The connections, their queues, the kept statements and the routines that
    // run on the store's queue (store_internal.h).
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane

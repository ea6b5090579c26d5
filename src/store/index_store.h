#pragma once
// IndexStore: the one owner of the library's SQLite database "index.db". Every
// other subsystem reads and writes the library only through it.
//
// Every public operation runs synchronously on the store's one serial queue and
// may be called from any thread. Operations report failure by their empty value
// (absent, false, zero, an empty list); only the constructor throws. A statement
// that fails to prepare or run is logged and counted process-wide
// (failedStatements(), lastFailure()).

#include "base/key_value_store.h"
#include "store/extraction_formats.h"
#include "store/library_records.h"
#include "store/portable_snapshots.h"
#include "store/smart_criteria.h"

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

struct sqlite3;

namespace orvane {

class SerialQueue;
class Statement;

class IndexStore {
public:
    // The application's bundle identifier; the store's queue is named after it.
    static constexpr std::string_view kBundleIdentifier = "org.orvane.Orvane";
    static constexpr int kSchemaVersion = 26;
    static constexpr std::string_view kFirstCairnName = "Bait Cairn";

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

    const std::filesystem::path& dbURL() const { return dbURL_; }

    // ---- Core ----
    // Runs a statement that cannot compile, so the failure counter rises by one.
    void runCanaryStatement();
    // "ok" on a sound database; "unavailable" when the check cannot run.
    std::string integrityCheck();
    // Facts that travel with the database file ("activeEmbedder", "lastSweepAt").
    std::optional<std::string> metaValue(const std::string& key);
    void setMetaValue(const std::string& key, const std::string& value);

    // ---- File rows ----
    struct ChunkInput {
        std::string text;
        std::vector<float> vector;
        std::optional<int> locator;  // page or similar, when known
    };
    struct StoredFile {
        std::int64_t fileId = 0;
        std::vector<std::int64_t> chunkIds;  // one per input chunk, in order
    };
    // Stores a file with its chunks in one transaction. An existing path keeps its
    // id, bookmark, display name, hidden flag and notes; its chunks and image
    // feature are replaced and its other columns reset. Absent when anything
    // failed, and then nothing changed.
    std::optional<StoredFile> replaceFile(std::int64_t folderId, const std::string& path, const std::string& name,
                                          double mtime, std::int64_t size, double ctime, const std::string& kind,
                                          const std::string& content, const std::vector<ChunkInput>& chunks);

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
    struct ExtractionState {
        int contentLength = 0;
        std::optional<std::string> skipReason;
        bool operator==(const ExtractionState&) const = default;
    };
    ExtractionState extractionState(std::int64_t fileId);
    std::set<std::int64_t> hiddenFileIds();

    // The two flag setters return true only when the row changed.
    bool setFileMissing(std::int64_t fileId, bool missing);
    bool setFileHidden(std::int64_t fileId, bool hidden);
    void setFileVolume(std::int64_t fileId, const std::optional<std::string>& uuid,
                       const std::optional<std::string>& name, bool removable);
    void setFileBookmark(std::int64_t fileId, const Bytes& bookmark);
    std::optional<Bytes> fileBookmark(std::int64_t fileId);  // absent for none or empty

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
    std::set<std::int64_t> fileIds(const LibraryScope& scope, const std::optional<SmartCriteria>& smartCriteria,
                                   bool recursiveCairns);
    // One file by id, hidden or not; absent when there is no row or its folder was removed.
    std::optional<RecordItem> record(std::int64_t fileId);

    struct SidebarCounts {
        int total = 0;
        int untagged = 0;
        std::map<std::int64_t, int> smart;   // by smart-folder id
        std::map<std::int64_t, int> cairns;  // visible own files plus direct sub-Cairns
    };
    SidebarCounts sidebarCounts(const std::vector<SmartFolder>& smartFolders,
                                const std::vector<std::int64_t>& cairnIds);
    int unfiledCount();
    std::vector<std::int64_t> fileIdsInAnyCairn();
    std::vector<std::int64_t> fileIdsWithAnyTag();
    // Every row whose lower-cased path extension is in the set, visible or not.
    std::vector<std::int64_t> fileIds(const std::set<std::string>& withExtensions);

    // ---- Chunks, vectors and image features ----
    struct ChunkVectorRow {
        std::int64_t chunkId = 0;
        std::int64_t fileId = 0;
        std::string_view path;                // valid during the callback only
        std::span<const std::uint8_t> vector;  // the stored blob; valid during the callback only
    };
    // Every chunk vector of live files, in chunk-id order, read in pages; the
    // callback runs on the caller's thread between pages and may call the store.
    void loadAllChunks(const std::function<void(const ChunkVectorRow&)>& callback);
    struct ChunkTextRow {
        std::int64_t chunkId = 0;
        std::int64_t fileId = 0;
        std::string path;
        std::string text;
    };
    // The callbacks of these two run on the store's queue: copy the row, never call the store.
    void loadAllChunkTexts(const std::function<void(const ChunkTextRow&)>& callback);
    struct ImageFeatureRow {
        std::int64_t fileId = 0;
        std::string path;
        std::vector<float> vector;
    };
    void loadAllImageFeatures(const std::function<void(const ImageFeatureRow&)>& callback);
    void setImageFeature(std::int64_t fileId, std::span<const float> vector);

    std::map<std::int64_t, std::string> chunkTexts(const std::vector<std::int64_t>& ids);
    // Only chunks that have a locator.
    std::map<std::int64_t, int> chunkLocators(const std::vector<std::int64_t>& ids);
    struct ChunkLocatorRow {
        int ord = 0;
        std::optional<int> locator;
        std::string text;
        bool operator==(const ChunkLocatorRow&) const = default;
    };
    // Chunks of files whose path ends with the suffix (a LIKE pattern after "%").
    std::vector<ChunkLocatorRow> chunkLocators(const std::string& pathSuffix);

    std::int64_t chunkRowCount();
    std::int64_t imageFeatureRowCount();
    std::int64_t searchableFileCount();  // present files with text
    std::int64_t distinctVectorWidths();
    // Chunks whose vector is NULL or not `byteLength` bytes long.
    std::int64_t countChunksWithVectorBytes(int byteLength);
    struct ChunkNeedingVector {
        std::int64_t id = 0;
        std::string text;
    };
    std::vector<ChunkNeedingVector> chunksWithVectorBytes(int byteLength, int limit);
    struct VectorUpdate {
        std::int64_t chunkId = 0;
        std::vector<float> vector;
    };
    // Row by row, no transaction; a failing row leaves that chunk as it was.
    // True when every row was written.
    bool updateChunkVectors(const std::vector<VectorUpdate>& updates);
    // Replaces the vectors and the "activeEmbedder" meta value in one
    // transaction. False, with nothing changed, when any write or the commit fails.
    bool applyReembedding(const std::vector<VectorUpdate>& updates, const std::string& embedderId);

    // ---- Literal word search ----
    // Searches content, disk name and notes of files that are not missing. A term
    // matches in any ASCII case; a non-ASCII term in its lower, capitalised, upper
    // and given forms. Empty terms are ignored.
    //
    // The candidates (all when `among` is absent) that contain every term of
    // `containingAll` and none of `containingNone`. With no terms, `among`
    // unchanged.
    std::vector<std::int64_t> fileIds(const std::optional<std::vector<std::int64_t>>& among,
                                      const std::vector<std::string>& containingAll,
                                      const std::vector<std::string>& containingNone, int limit);
    struct ExactMatchRow {
        std::int64_t fileId = 0;
        std::string path;
        std::string snippet;  // up to 320 characters around the first occurrence of the phrase
        bool operator==(const ExactMatchRow&) const = default;
    };
    // The same filter, with a snippet; empty when `containingAll` has no term.
    std::vector<ExactMatchRow> exactMatches(const std::optional<std::vector<std::int64_t>>& among,
                                            const std::vector<std::string>& containingAll,
                                            const std::vector<std::string>& containingNone,
                                            const std::string& snippetAround, int limit);

    // ---- Portable snapshots ----
    // Cairns, tags and smart folders travel by guid, files by content
    // fingerprint; row ids never leave the database.
    //
    // Gives every Cairn, tag and smart folder without a guid a new one.
    void ensureGuids();
    // The organisation as a snapshot, in canonical order. Only relations whose
    // file has a fingerprint (and objects that have a guid) can travel.
    PortableOrg exportPortableOrg();
    // Replaces the organisation with the snapshot's in one transaction, finding
    // files by fingerprint (and, among copies, by file name). What the snapshot
    // cannot carry is kept: memberships, tags and display names of files that
    // have no fingerprint yet, and each Cairn's folder link and source path
    // (matched by guid). Parent links that would close a cycle are not made. A
    // tag whose name another tag of the snapshot already took is merged into
    // that tag. The version is not examined.
    void importPortableOrg(const PortableOrg& snapshot);
    // One placeholder row per fingerprint ("/seed/<i>", named "seed<i>"), for self-checks.
    void seedFilesWithFingerprints(const std::vector<std::string>& fingerprints);
    // The organisation round-trip self-check on a temporary store: one line,
    // "PASS: …" or "FAIL: …".
    static std::string verifyPortableRoundTrip();

    // Every fingerprinted file's chunks and image vector, in canonical order.
    // Of several copies with one fingerprint, the lowest id that has chunks
    // (or an image vector) speaks for all.
    PortableIndex exportPortableIndex();
    // Gives the local row that carries each fingerprint (the lowest id, rows
    // held by other machines included) the snapshot's chunks and image vector,
    // in one transaction. Files this machine has read itself keep their own.
    // Only vectors of this index's width are taken: `chunkDimension` when given
    // (the live embedder's), else the width of the chunks this machine made,
    // else the first width the import meets; image vectors likewise by the
    // stored image features. An entry none of whose chunks fits changes nothing.
    void importPortableIndex(const PortableIndex& snapshot, std::optional<std::size_t> chunkDimension = std::nullopt);
    static std::string verifyPortableIndexRoundTrip();

    // This machine's present fingerprinted files, one entry each, canonical order.
    PortableCatalog exportCatalog();
    struct RemoteCatalog {
        std::string name;  // the other machine's name as shown to the user
        std::string icon;  // the symbol that pictures it
        std::vector<PortableCatalog::Entry> entries;
    };
    // Replaces every row of a file held only by other machines with rows built
    // from these catalogues, in one transaction. A file this machine holds gets
    // no such row; a file several machines list gets one row naming them all.
    void rebuildRemoteFiles(const std::vector<RemoteCatalog>& catalogs);

private:
    // Lets the tests reach the connection to inject faults (a failing commit).
    friend struct IndexStoreTestAccess;

    // Runs `body` on the store's queue and returns its result.
    template <class F>
    auto onQueue(F&& body);

    // Primitives and routines for use inside a body on the queue only.
    bool exec(const std::string& sql);
    Statement prepare(const std::string& sql);
    bool commitOrRollback();
    std::optional<std::string> metaValueLocked(const std::string& key);
    bool setMetaValueLocked(const std::string& key, const std::string& value);
    std::optional<std::int64_t> fileIdLocked(const std::string& path);
    void deleteFileLocked(std::int64_t fileId);
    std::map<std::int64_t, std::vector<std::string>> tagsByFileLocked();
    std::vector<std::string> tagsForFileLocked(std::int64_t fileId);
    int countWhereLocked(const std::string& condition);
    int changesLocked() const;
    bool showHiddenFiles() const;

    void migrate();

    sqlite3* db_ = nullptr;
    std::unique_ptr<SerialQueue> queue_;
    std::filesystem::path dbURL_;
    std::optional<std::string> selfDeviceId_;
    KeyValueStore& settings_;
    ExtractionFormats formats_;
};

}  // namespace orvane

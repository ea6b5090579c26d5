#pragma once
// The values the index store takes and gives: a file to store, the rows of a
// list, the undo records of what it deletes, and the rows of the summaries,
// conversations and devices it keeps. Plain data; what each means for the
// store is told at the IndexStore call that takes or gives it.

#include "base/key_value_store.h"
#include "store/index_status.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// ---- File rows ----

struct ChunkInput {
    std::string text;
    std::vector<float> vector;
    std::optional<int> locator;  // page or similar, when known
};

struct StoredFile {
    std::int64_t fileId = 0;
    std::vector<std::int64_t> chunkIds;  // one per input chunk, in order
    // Nothing was written: the write was for a row that is no longer listed
    // (FileWrite::listedOnly), as when the person removed the file while it was read.
    bool unlisted = false;
};

// One file as the indexer stores it once read: the row, text and chunks as
// replaceFile takes them, and what reading it found besides.
struct FileWrite {
    std::int64_t folderId = 0;
    std::string path;
    std::string name;
    // The modification time the file was read at; 0 has it read again.
    double mtime = 0;
    // The file's modification time on disk, shown in the window: it stays
    // true while mtime is 0 to have the file read. 0 takes mtime, or else
    // keeps the row's own.
    double modified = 0;
    std::int64_t size = 0;
    double ctime = 0;
    std::string kind;
    std::string content;
    std::vector<ChunkInput> chunks;
    std::optional<std::string> skipReason;           // absent clears an old one
    // When present, the file is confirmed at this time as it is written, as
    // markFilesChecked confirms it; otherwise the write clears the time.
    std::optional<double> checkedAt;
    std::optional<std::vector<float>> imageFeature;  // stored when present
    std::optional<std::string> fingerprint;          // stored when present
    // Replaces the row's bookmark when present; otherwise the row keeps its own.
    std::optional<Bytes> bookmark;
    // Sets the row's hidden flag when true; otherwise the row keeps its own.
    bool hidden = false;
    // Takes the path off the list of paths the user removed from the library.
    bool forgetIgnored = false;
    // Written only over a row still listed at the path, as a file read for a
    // row is: a file removed from the library while it was read stays removed.
    bool listedOnly = false;
    // With a fingerprint, where this machine holds it (as recordSelfPresence takes it).
    std::optional<std::string> volumeUUID;
    std::optional<std::string> volumeName;
    bool volumeRemovable = false;
    double presenceTime = 0;
};

struct ExtractionState {
    int contentLength = 0;
    std::optional<std::string> skipReason;
    bool operator==(const ExtractionState&) const = default;
};

// What the check of one loose file found. A missing file records only that;
// a present one also its hidden flag and its volume.
struct FileCheck {
    std::int64_t fileId = 0;
    bool missing = false;
    bool hidden = false;
    std::optional<std::string> volumeUUID;
    std::optional<std::string> volumeName;
    bool volumeRemovable = false;
    // The file's modification time on disk, when known: the row shows it.
    double modified = 0;
};

// Whether the check changed the row's flags, as setFileMissing and setFileHidden say.
struct FileCheckChanges {
    bool missing = false;
    bool hidden = false;
    bool operator==(const FileCheckChanges&) const = default;
};

// ---- Scopes and counts ----

// What a search matches of one file: its name and its note.
struct NamedFile {
    std::int64_t id = 0;
    std::string name;  // display name when set, else the name on disk
    std::string notes;
    bool missing = false;
};

struct SidebarCounts {
    int total = 0;
    int untagged = 0;
    int unfiled = 0;                     // in no Cairn
    std::map<std::int64_t, int> smart;   // by smart-folder id
    std::map<std::int64_t, int> cairns;  // visible own files plus direct sub-Cairns
};

// ---- Chunks, vectors and image features ----

struct ChunkVectorRow {
    std::int64_t chunkId = 0;
    std::int64_t fileId = 0;
    std::string_view path;                // valid during the callback only
    std::span<const std::uint8_t> vector;  // the stored blob; valid during the callback only
};

struct ChunkTextRow {
    std::int64_t chunkId = 0;
    std::int64_t fileId = 0;
    std::string path;
    std::string text;
};

struct ImageFeatureRow {
    std::int64_t fileId = 0;
    std::string path;
    std::vector<float> vector;
};

struct ChunkPassage {
    std::string text;
    std::optional<int> locator;
};

struct ChunkLocatorRow {
    int ord = 0;
    std::optional<int> locator;
    std::string text;
    bool operator==(const ChunkLocatorRow&) const = default;
};

struct ChunkNeedingVector {
    std::int64_t id = 0;
    std::string text;
};

struct VectorUpdate {
    std::int64_t chunkId = 0;
    std::vector<float> vector;
};

// ---- Literal word search ----

// A chunk the word index found: what search scores and shows it by.
struct WordCandidateRow {
    std::int64_t chunkId = 0;
    std::int64_t fileId = 0;
    std::string path;
    std::string text;
    std::optional<int> locator;
    Bytes vector;
};

struct ExactMatchRow {
    std::int64_t fileId = 0;
    std::string path;
    std::string snippet;  // up to 320 characters around the first occurrence of the phrase
    bool operator==(const ExactMatchRow&) const = default;
};

// ---- Cairns ----

// The undo record of a deleted Cairn subtree.
struct CairnBackup {
    struct Row {
        std::int64_t id = 0;
        std::optional<std::int64_t> parentId;
        std::string name;
        int position = 0;
        std::optional<std::string> linkedPath;
        std::optional<Bytes> linkedBookmark;
        std::optional<std::string> color;
        std::string notes;
        std::optional<std::string> sourcePath;
        std::optional<std::string> guid;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> rows;  // top-level Cairns first, then by id
    std::vector<std::pair<std::int64_t, std::int64_t>> memberships;  // (Cairn id, file id)
    std::vector<std::int64_t> favoriteCairnIds;  // Cairns of the subtree that were favourites
    bool complete = true;  // false when a read failed: the backup misses rows
    bool operator==(const CairnBackup&) const = default;
};

// ---- File removal and restore ----

struct FileBackup {
    std::int64_t id = 0;
    std::int64_t folderId = 0;
    std::string path;
    std::string name;
    double mtime = 0;
    double modified = 0;
    std::int64_t size = 0;
    double ctime = 0;
    std::string kind;
    std::string content;
    double indexedAt = 0;
    std::optional<Bytes> bookmark;
    bool missing = false;
    std::optional<std::string> displayName;
    std::string notes;
    // When the file was last confirmed where it is, and what reading it found.
    double lastChecked = 0;
    std::optional<std::string> fingerprint;
    std::optional<std::string> skipReason;
    // A file only other computers hold: the computers and their symbol.
    std::optional<std::string> remoteDevice;
    std::optional<std::string> remoteIcon;
    std::vector<std::string> tags;
    std::vector<std::int64_t> cairnIds;
    struct Chunk {
        std::string text;
        std::vector<float> vector;
        std::optional<int> locator;
        bool operator==(const Chunk&) const = default;
    };
    std::vector<Chunk> chunks;  // in `ord` order
    std::vector<float> imageFeature;  // empty when the file has none
    bool operator==(const FileBackup&) const = default;
};

struct RestoredFile {
    std::int64_t fileId = 0;
    std::vector<std::pair<std::int64_t, std::vector<float>>> chunks;  // (chunk id, vector), backup order
};

// ---- Reading state ----

struct RereadGroup {
    std::optional<RereadReason> reason;  // absent for none or an unknown text
    int count = 0;
    bool operator==(const RereadGroup&) const = default;
};

struct ComicWork {
    std::vector<std::int64_t> backfill;   // read and chunked, but no chunk has a page
    std::vector<std::int64_t> neverRead;  // no text and not waiting
};

// ---- Document summaries ----

struct SummaryJob {
    std::int64_t fileId = 0;
    std::string name;
    std::string excerpt;      // the first characters of the text
    std::string fingerprint;  // "" when the file has none
    bool isUpgrade = false;   // only here to replace a current extractive summary
    bool operator==(const SummaryJob&) const = default;
};

struct SummaryNeedingVector {
    std::int64_t fileId = 0;
    std::string summary;
    std::string fingerprint;
};

struct SummaryRow {
    std::int64_t fileId = 0;
    std::string_view name;                 // valid during the callback only
    std::string_view summary;              // valid during the callback only
    std::span<const std::uint8_t> vector;  // the stored blob; valid during the callback only
};

struct SummaryProgress {
    int built = 0;
    int total = 0;
};

// ---- Conversation history ----

struct ConversationRow {
    std::int64_t id = 0;
    std::string title;
    double updatedAt = 0;
    std::optional<std::string> scopeLabel;  // absent for the whole library
    std::set<std::int64_t> scopeIds;        // empty for the whole library
    int turnCount = 0;
    bool operator==(const ConversationRow&) const = default;
};

struct TurnRow {
    struct Source {
        std::int64_t id = 0;
        std::string name;
        bool operator==(const Source&) const = default;
    };
    std::string question;
    std::string answer;
    std::vector<Source> sources;
    int passageCount = 0;
    int summaryCount = 0;
    int candidateFileCount = 0;
    bool operator==(const TurnRow&) const = default;
};

// ---- Devices and presence ----

struct DeviceRow {
    std::string id;
    std::string name;
    bool isSelf = false;
    double lastSeen = 0;
    std::string icon;  // empty when none was reported
    bool operator==(const DeviceRow&) const = default;
};

}  // namespace orvane

#pragma once
// The values the store's file rows are written and read in (IndexStore::filesFacet()):
// a file to store with its chunks, what a check of it found and what change
// detection compares. Plain data.

#include "base/key_value_store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

// ---- File rows ----

// What the store knows of a file on disk, for change detection.
struct FileMeta {
    std::int64_t id = 0;
    std::string path;
    double mtime = 0;
    std::int64_t size = 0;
    double ctime = 0;
};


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
    // Whether the chunks hold every word of the content (chunksHoldEveryWord),
    // when the one who cut them knows; absent, the store splits the content
    // into words to tell.
    std::optional<bool> chunksHoldEveryWord;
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

}  // namespace orvane

#pragma once
// The undo record of a file removed from the library, and what restoring it
// gave back (IndexStore::filesFacet()). Plain data.

#include "base/key_value_store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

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

}  // namespace orvane

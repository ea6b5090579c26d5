#pragma once
// The rows of the store's chunks, vectors and image features
// (IndexStore::chunksFacet()). Plain data.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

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

}  // namespace orvane

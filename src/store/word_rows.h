#pragma once
// The rows of the word index (WordIndexFacet::wordCandidates). Plain data.

#include "base/key_value_store.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvane {

// A chunk the word index found: what search scores and shows it by.
struct WordCandidateRow {
    std::int64_t chunkId = 0;
    std::int64_t fileId = 0;
    std::string path;
    std::string text;
    std::optional<int> locator;
    Bytes vector;
};

// The file a chunk belongs to and the run of chunk ids of that file: `first`
// to `last`, and `whole` when the run holds every chunk of the file and no
// other, as a file's chunks written together are.
struct ChunkFileSpan {
    std::int64_t fileId = 0;
    std::int64_t first = 0;
    std::int64_t last = -1;
    bool whole = false;
};
// What the caller already holds of a chunk's file (the search's vector index
// holds every chunk's file), absent when it does not know the chunk; the word
// candidates then ask the store.
using ChunkFileLookup = std::function<std::optional<ChunkFileSpan>(std::int64_t chunkId)>;

}  // namespace orvane

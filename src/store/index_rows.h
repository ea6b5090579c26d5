#pragma once
// The rows of the literal and word search (IndexStore::fileIdsContaining,
// exactMatches, wordCandidates). Plain data.

#include "base/key_value_store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

struct ExactMatchRow {
    std::int64_t fileId = 0;
    std::string path;
    std::string snippet;  // up to 320 characters around the first occurrence of the phrase
    bool operator==(const ExactMatchRow&) const = default;
};

}  // namespace orvane

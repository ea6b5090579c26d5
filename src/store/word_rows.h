#pragma once
// The rows of the word index (WordIndexFacet::wordCandidates). Plain data.

#include "base/key_value_store.h"

#include <cstdint>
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

}  // namespace orvane

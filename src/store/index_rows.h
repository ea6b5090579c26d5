#pragma once
// The values the index store takes and gives that no facet of its own holds:
// the rows of a list and of the literal search, the reading state, and the rows
// of the summaries, conversations and devices it keeps. Plain data; what each means for the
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

}  // namespace orvane

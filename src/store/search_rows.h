#pragma once
// The rows of the literal search (SearchFacet::exactMatches). Plain data.

#include <cstdint>
#include <string>

namespace orvane {

struct ExactMatchRow {
    std::int64_t fileId = 0;
    std::string path;
    std::string snippet;  // up to 320 characters around the first occurrence of the phrase
    bool operator==(const ExactMatchRow&) const = default;
};

}  // namespace orvane

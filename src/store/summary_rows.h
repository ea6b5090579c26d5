#pragma once
// The values the store's document summaries are read and written in
// (IndexStore::summariesFacet()). Plain data.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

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

}  // namespace orvane

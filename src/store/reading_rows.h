#pragma once
// The values the store's reading state is read in (IndexStore::readingFacet()).
// Plain data.

#include "store/index_status.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvane {

struct RereadGroup {
    std::optional<RereadReason> reason;  // absent for none or an unknown text
    int count = 0;
    bool operator==(const RereadGroup&) const = default;
};

struct ComicWork {
    std::vector<std::int64_t> backfill;   // read and chunked, but no chunk has a page
    std::vector<std::int64_t> neverRead;  // no text and not waiting
};

}  // namespace orvane

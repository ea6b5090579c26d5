#pragma once
// The store's statistics and health: what the index holds, what cannot be
// searched and why, the soundness of the organisation, and whether a cited file
// is still there. Reached as IndexStore::statsFacet(); runs on the store's queue
// like every other store call.

#include "store/index_status.h"
#include "store/index_store.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvane {

// A handle: it holds no state of its own and must not outlive the store that made it.
class StatsFacet {
public:
    // Never fails; not from inside a store body.
    IndexStats stats();
    // Every unsearchable file and removed path in buckets, each list capped at
    // `listLimit` rows (0 gives counts only, a negative value lists all).
    IndexHealth indexHealth(int listLimit);
    // One sentence per dangling organisation row or broken Cairn tree; empty when sound.
    std::vector<std::string> organisingProblems();
    // One entry per given id that has a row. Looks at the disk after reading the
    // rows, outside the store's queue; an empty list returns at once.
    std::map<std::int64_t, CitationStatus> citationStatus(const std::vector<std::int64_t>& fileIds);

private:
    friend class IndexStore;
    using Impl = IndexStore::Impl;
    explicit StatsFacet(IndexStore::Impl& impl) : impl_(&impl) {}

    IndexStore::Impl* impl_;
};

}  // namespace orvane

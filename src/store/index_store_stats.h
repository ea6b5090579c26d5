#pragma once
// The store's statistics and health: what the index holds, what cannot be
// searched and why, the soundness of the organisation, and whether a cited file
// is still there. Reached as IndexStore::statsFacet(); runs on the store's queue
// like every other store call.

#include "store/index_status.h"
#include "store/index_store.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// What the store knows of cited files, to be compared with the disk.
struct CitationRows {
    struct Row {
        std::int64_t id = 0;
        std::string path;
        double mtime = 0;
        bool missing = false;
        std::optional<std::string> volumeName;
        bool volumeRemovable = false;
        std::optional<std::string> skipReason;
        double lastChecked = 0;
    };
    double sweep = 0;  // when the last sweep of the library ended; 0: never
    std::vector<Row> rows;
};

// Each row's file as the disk has it now; reads no store. A file on a volume
// that does not answer holds the caller until it does.
std::map<std::int64_t, CitationStatus> citationStatusOnDisk(const CitationRows& cited);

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
    // The rows alone, for a caller that looks at the disk once it no longer
    // holds the store (citationStatusOnDisk).
    CitationRows citationRows(const std::vector<std::int64_t>& fileIds);

private:
    friend class IndexStore;
    using Impl = IndexStore::Impl;
    explicit StatsFacet(IndexStore::Impl& impl) : impl_(&impl) {}

    IndexStore::Impl* impl_;
};

}  // namespace orvane

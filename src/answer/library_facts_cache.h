#pragma once
// The file facts of a scope, and their LIBRARY OVERVIEW, kept until the index
// changes: a large library's snapshot is read from the store and rendered
// once, not again at every question. Holds the whole library and the last
// scope asked for. Safe from any thread; the store is read on the caller's.

#include "answer/meta_text.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace orvane {

class IndexStore;

class LibraryFactsCache {
public:
    struct Snapshot {
        std::vector<FileFact> facts;
        std::string overview;  // MetaText::digest(facts)
    };

    explicit LibraryFactsCache(IndexStore& store) : store_(store) {}

    // The facts of the scope's ids (absent: the whole library), from the cache
    // when nothing changed since they were read.
    std::shared_ptr<const Snapshot> snapshot(const std::optional<std::unordered_set<std::int64_t>>& restrictTo);
    // Forgets everything; call whenever the index changes. A snapshot being
    // read while this runs is handed out but not kept.
    void invalidate();

private:
    IndexStore& store_;
    std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<const Snapshot> library_;
    std::optional<std::set<std::int64_t>> scopeIds_;
    std::shared_ptr<const Snapshot> scope_;
};

}  // namespace orvane

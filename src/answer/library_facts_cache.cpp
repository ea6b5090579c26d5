/*
 * Answers from one of two cached slots under the lock, or else reads and renders the facts with
 * the lock released and keeps them only if no invalidate() has moved the generation count since.
 */
#include "answer/library_facts_cache.h"

#include "answer/ask_orvane.h"

namespace orvane {

std::shared_ptr<const LibraryFactsCache::Snapshot> LibraryFactsCache::snapshot(
    const std::optional<std::unordered_set<std::int64_t>>& restrictTo) {
    std::optional<std::set<std::int64_t>> ids;
    if (restrictTo) ids.emplace(restrictTo->begin(), restrictTo->end());
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (!ids && library_) return library_;
        if (ids && scope_ && scopeIds_ == ids) return scope_;
        generation = generation_;
    }
    // Read and rendered outside the lock: a slow store does not hold up invalidate().
    auto made = std::make_shared<Snapshot>();
    made->facts = AskOrvane::metadataSnapshot(store_, restrictTo);
    made->overview = MetaText::digest(made->facts);
    std::shared_ptr<const Snapshot> snapshot = std::move(made);
    std::lock_guard lock(mutex_);
    // Two threads that both miss each read the store, and the later to finish fills the slot.
    // Without this test, a read begun before invalidate() could refill an emptied slot with old
    // facts.
    if (generation == generation_) {
        if (ids) {
            scopeIds_ = std::move(ids);
            scope_ = snapshot;
        } else {
            library_ = snapshot;
        }
    }
    return snapshot;
}

void LibraryFactsCache::invalidate() {
    std::lock_guard lock(mutex_);
    ++generation_;
    library_.reset();
    scope_.reset();
    scopeIds_.reset();
}

}  // namespace orvane

/*
 * Drives the pass clock from progress appearing or clearing.
 */
#include "app/indexing_status.h"

namespace orvane {

void IndexingStatus::setProgress(std::optional<IndexingProgress> progress) {
    const bool was = progress_.get().has_value();
    const bool is = progress.has_value();
    progress_.set(std::move(progress));
    if (was == is) return;
    passClock.running.set(is);
    // Counted after running turns false, so whoever watches passes finds the clock stopped.
    if (!is) passClock.passes.set(passClock.passes.get() + 1);
}

}  // namespace orvane

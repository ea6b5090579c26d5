// Similar-image search: the nearest image feature vectors, as rows.

#include "library/library_jobs.h"
#include "library/library_view_model.h"
#include "search/visual_index.h"
#include "store/index_store.h"
#include "store/index_store_scopes.h"

namespace orvane {

// Finds the images nearest to one image on the background search lane, loads each hit's row and
// shows the rows through the search part on the main executor. Two generations, the sidebar
// selection and the running search job are noted at the start and compared before anything is
// shown, so a result the window has moved on from is dropped silently.
void LibraryViewModel::findSimilarImages(const RecordItem& image) {
    const std::uint64_t generation = ++similarGeneration_;
    const std::uint64_t loadGeneration = recordLoadGeneration_;
    const auto selectionThen = selection_;
    const void* searchThen = search_.runningJob();
    auto self = shared_from_this();
    runInBackground(static_cast<int>(LibraryJobs::Lane::search), [self, image, generation, loadGeneration, selectionThen,
                                                                   searchThen] {
        std::vector<RecordItem> found;
        if (self->connections_.visualIndex) {
            for (const auto& hit :
                 self->connections_.visualIndex->similar(image.id, kSimilarImageLimit, kSimilarImageMaxDistance)) {
                if (auto record = self->store_.scopesFacet().record(hit.fileId)) found.push_back(std::move(*record));
            }
        }
        self->main_.post([self, image, generation, loadGeneration, selectionThen, searchThen,
                          found = std::move(found)]() mutable {
            // Only the newest request, for the list it was asked over.
            const void* searchNow = self->search_.runningJob();
            // A search already running at the request, or one that has ended since, does not
            // count; only a different job still running does.
            const bool searchStartedSince = searchNow && searchNow != searchThen;
            if (generation != self->similarGeneration_ || loadGeneration != self->recordLoadGeneration_ ||
                selectionThen != self->selection_ || searchStartedSince) {
                return;
            }
            // Taken before the rows are moved away, as a moved-from vector no longer tells whether
            // any were found.
            const bool none = found.empty();
            self->search_.showSimilar(image.name, std::move(found));
            self->setSelectedRecordIDs({});
            if (none && self->connections_.beep) self->connections_.beep();
        });
    });
}

}  // namespace orvane

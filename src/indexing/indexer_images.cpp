// The image step of reading a file: its feature vector is computed in the
// extraction worker, because decoding a hostile image can hang or crash just
// like reading its text, and it is stored and made searchable with the file.

#include "indexing/indexer.h"
#include "indexing/indexer_pass.h"

#include "base/log.h"
#include "extract/text_extractor.h"
#include "indexing/crash_sentinel.h"
#include "indexing/file_facts.h"
#include "search/visual_index.h"
#include "store/index_store.h"

#include <cstdio>

namespace orvane {

bool isImage(const std::string& path) {
    return TextExtractor::imageExtensions().contains(TextExtractor::pathExtension(path));
}

// False when the file is done with: struck out and stored as crashed, or left
// waiting for the next pass because no worker could run. Otherwise `out` holds
// the vector, or nothing when the image could not be decoded or overran.
bool Indexer::readImageFeature(Pass& pass, const WorkItem& item, double seconds,
                               std::optional<std::vector<float>>& out) {
    using Status = WorkerResult::Status;
    const std::string name = FileFacts::lastComponent(item.path);
    FeatureResult result;
    for (;;) {
        result = state_->worker.imageFeatures(item.path, seconds, &state_->shuttingDown);
        if (result.status != Status::crashed) break;
        if (strikeAfterCrash(pass, item, result.detail)) return false;
    }
    switch (result.status) {
        case Status::finished:
            out = std::move(result.vector);
            return true;
        case Status::timedOut: {
            ++pass.overruns;
            char budget[32];
            std::snprintf(budget, sizeof budget, "%.0f", seconds);
            log("Orvane: image features of ", name, " overran ", budget, "s — skipped (", pass.overruns,
                " this pass)");
            return true;
        }
        default:
            log("Orvane: could not read ", name, ": ", result.detail);
            sentinel_->abandon();
            return false;
    }
}

void Indexer::storeImageFeature(std::int64_t fileId, const std::string& path, const std::vector<float>& vector) {
    store_.setImageFeature(fileId, vector);
    if (options_.visualIndex) options_.visualIndex->append(fileId, path, vector);
}

}  // namespace orvane

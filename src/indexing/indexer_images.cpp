// The image step of reading a file: its feature vector is computed in the
// extraction worker, because decoding a hostile image can hang or crash just
// like reading its text, and it is stored and made searchable with the file.

#include "base/file_name.h"
#include "indexing/indexer.h"
#include "indexing/indexer_pass.h"

#include "extract/text_extractor.h"
#include "indexing/crash_sentinel.h"
#include "indexing/file_facts.h"
#include "indexing/read_pool.h"

#include <cstdio>

namespace orvane {

bool isImage(const std::string& path) {
    return TextExtractor::imageExtensions().contains(lowercasedExtension(path));
}

// The features are an extra: a step that crashes the worker twice or overruns
// costs the image its features, never its text, and its overrun does not
// shorten the time-out of the files after it. False only when the file is left
// waiting for the next pass: no worker could run, or the pass is being stopped.
// Otherwise `out` holds the vector, or nothing. What happened goes to `logLines`.
bool Indexer::readImageFeature(ExtractionWorker& worker, const WorkItem& item, double seconds,
                               std::optional<std::vector<float>>& out, std::vector<std::string>& logLines) {
    using Status = WorkerResult::Status;
    const std::string name = FileFacts::displayName(item.path);
    FeatureResult result;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        result = worker.imageFeatures(item.path, seconds, state_->readers->stopFlag());
        if (result.status != Status::crashed) break;
        note(logLines, "Orvane: image features of ", name, " failed: ", result.detail, " (attempt ", attempt, " of 2)");
    }
    switch (result.status) {
        case Status::finished:
            out = std::move(result.vector);
            return true;
        case Status::crashed:
            note(logLines, "Orvane: ", name, " is stored without image features");
            return true;
        case Status::timedOut: {
            char budget[32];
            std::snprintf(budget, sizeof budget, "%.0f", seconds);
            note(logLines, "Orvane: image features of ", name, " overran ", budget, "s — stored without them");
            return true;
        }
        default:
            note(logLines, "Orvane: could not read ", name, ": ", result.detail);
            return false;
    }
}

}  // namespace orvane

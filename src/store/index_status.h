#pragma once
// The records in which the index store's users report the state of the
// library's indexing. Plain values.

#include <string>

namespace orvane {

struct IndexingProgress {
    enum class Phase { scanning, indexing, transcribing, upgrading };
    Phase phase = Phase::scanning;
    int processed = 0;
    int total = 0;  // 0 until counted
    std::string currentFile;
    bool operator==(const IndexingProgress&) const = default;
};

}  // namespace orvane

#pragma once
// The status models the application state owns: indexing progress with the
// files waiting to be read again, the clock of finished passes, and whether the
// drive of the chosen index folder is missing. Main thread only.

#include "app/published.h"
#include "store/index_status.h"

#include <optional>
#include <string>

namespace orvane {

// Whether a pass is running and how many have finished; the freshness line of
// cited sources watches `passes`.
struct IndexPassClock {
    Published<bool> running{false};
    Published<int> passes{0};
};

struct ImportActivity {
    std::string name;
    int files = 0;
    bool resumed = false;  // a job an earlier run left unfinished
    bool operator==(const ImportActivity&) const = default;
};

class IndexingStatus {
public:
    // The running pass or upgrade; absent while idle. A value appearing starts
    // the pass clock; its disappearing stops it and counts one finished pass.
    const std::optional<IndexingProgress>& progress() const { return progress_.get(); }
    void setProgress(std::optional<IndexingProgress> progress);
    Published<std::optional<IndexingProgress>>& progressValue() { return progress_; }

    IndexPassClock passClock;
    Published<std::optional<ImportActivity>> importing;
    // Files waiting to be read again; those beyond the running pass's share.
    Published<int> pendingReread{0};
    Published<int> surplusBeyondPass{0};
    // The pass for which surplusBeyondPass was fixed ("passes|total"), empty while idle.
    std::string surplusPassKey;
    // The one reason every waiting file shares; absent for none or several.
    Published<std::optional<RereadReason>> pendingRereadReason;
    // Recordings waiting for transcription, and why they cannot be transcribed
    // now (a phrase for the user; absent when the next pass transcribes them).
    Published<int> pendingTranscription{0};
    Published<std::optional<std::string>> transcriptionBlocked;
    // Files Orvane was refused permission to read: they wait for the user to allow it.
    Published<int> blockedFiles{0};
    // Why word search covers only part of the library (the store's sentence for
    // the failed write); absent while it covers everything indexed.
    Published<std::optional<std::string>> wordIndexProblem;
    // Why changes in some folders go unnoticed (the watch limit), for the user; absent when all are followed.
    Published<std::optional<std::string>> watchProblem;

private:
    Published<std::optional<IndexingProgress>> progress_;
};

struct IndexAvailability {
    // The name of the drive holding the chosen index folder while it is missing.
    Published<std::optional<std::string>> blockedDrive;
};

}  // namespace orvane

/*
 * Turns the state of the sync engines into sentences for the windows: statusLine() words one
 * model's phase, while problemLine() first picks which of two models the chosen method goes by and
 * then reports just the phases that need the user. Both read the published values as they stand at
 * the call and change nothing, so a caller has to ask again after a change. Nothing to tell is an
 * empty string from the first and an absent value from the second.
 */
#include "sync/sync_status_model.h"

#include "base/folder_failure.h"
#include "base/relative_date.h"

namespace orvane {

std::string SyncStatusModel::statusLine(double now) const {
    using Kind = Phase::Kind;
    const Phase& p = phase.get();
    switch (p.kind) {
    case Kind::off: return {};
    case Kind::connecting:
    case Kind::syncing: return "Syncing…";
    case Kind::failed: return "Sync failed: " + p.message;
    case Kind::unentitled: return "Sync is not available on this computer";
    case Kind::accountUnavailable: return "Sync account unavailable";
    case Kind::upToDate: {
        std::string line = "Synced";
        // Without a last run the time is left out, so one device gives "Synced · 1 device".
        if (lastSync.get()) line += " " + relativeDateText(*lastSync.get(), now);
        const int devices = deviceCount.get();
        line += " · " + std::to_string(devices) + (devices == 1 ? " device" : " devices");
        return line;
    }
    }
    // Each kind has returned above; this serves a value outside the enumeration.
    return {};
}

std::optional<SyncStatusModel::Problem> SyncStatusModel::problemLine(std::string_view method, bool folderChosen,
                                                                     const SyncStatusModel& folder,
                                                                     const SyncStatusModel& records) {
    using Kind = Phase::Kind;
    // The short form stops after the message's first sentence, the detail keeps it whole.
    const auto failed = [](const Phase& p) {
        return Problem{"Sync failed: " + firstSentence(p.message), "Sync failed: " + p.message};
    };
    // The detail repeats the line before the advice, so it can be shown on its own.
    const auto off = [](std::string line, std::string todo) { return Problem{line, line + " " + todo}; };
    if (method == "folder") {
        const Phase& p = folder.phase.get();
        if (p.kind == Kind::failed) return failed(p);
        // Off with a folder chosen is only the moment before it starts.
        if (p.kind == Kind::off && !folderChosen) {
            return off("Sync is off: no shared folder is chosen.",
                       "Choose the folder your computers keep in sync in Sync Settings.");
        }
        return std::nullopt;
    }
    if (method == "icloud") {
        const Phase& p = records.phase.get();
        switch (p.kind) {
        case Kind::failed: return failed(p);
        case Kind::unentitled:
            return off("Sync is off: no shared sync folder is chosen.",
                       "Choose the folder your computers keep in sync in Sync Settings.");
        case Kind::accountUnavailable:
            if (p.accountStatus == 2) {
                return off("Sync is off: the sync folder can’t be written.",
                           "Give your user account permission to change it, then choose Try Again in Sync Settings.");
            }
            if (p.accountStatus == 3) {
                return off("Sync is off: the sync folder can’t be found.",
                           "Connect the drive or share that holds it, or choose another folder in Sync Settings.");
            }
            // Any status but 2 and 3 ends here, with a text that names no cause.
            return off("Sync is off: the sync folder can’t be reached just now.",
                       "Choose Try Again in Sync Settings when it is back.");
        default: return std::nullopt;
        }
    }
    // An unknown or empty method counts as sync turned off, which is no problem to report.
    return std::nullopt;
}

}  // namespace orvane

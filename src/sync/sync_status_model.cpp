#include "sync/sync_status_model.h"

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
        if (lastSync.get()) line += " " + relativeDateText(*lastSync.get(), now);
        const int devices = deviceCount.get();
        line += " · " + std::to_string(devices) + (devices == 1 ? " device" : " devices");
        return line;
    }
    }
    return {};
}

std::optional<std::string> SyncStatusModel::problemLine(std::string_view method, bool folderChosen,
                                                         const SyncStatusModel& folder, const SyncStatusModel& records) {
    using Kind = Phase::Kind;
    if (method == "folder") {
        const Phase& p = folder.phase.get();
        if (p.kind == Kind::failed) return "Sync failed: " + p.message;
        // Off with a folder chosen is only the moment before it starts.
        if (p.kind == Kind::off && !folderChosen) return std::string("Sync is off: no shared folder is chosen.");
        return std::nullopt;
    }
    if (method == "icloud") {
        const Phase& p = records.phase.get();
        switch (p.kind) {
        case Kind::failed: return "Sync failed: " + p.message;
        case Kind::unentitled: return std::string("Sync is off: it is not available on this computer.");
        case Kind::accountUnavailable:
            if (p.accountStatus == 2) return std::string("Sync is off: the sync folder can’t be written.");
            if (p.accountStatus == 3) return std::string("Sync is off: the sync folder can’t be found.");
            return std::string("Sync is off: the sync account is unavailable.");
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace orvane

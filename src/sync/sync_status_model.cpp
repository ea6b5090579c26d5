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

}  // namespace orvane

#pragma once
// The store's computers: this one and the others that share the library, and
// which files this computer holds. Reached as IndexStore::devicesFacet(); runs
// on the store's queue like every other store call.

#include "store/device_rows.h"
#include "store/index_store.h"
#include "store/store_status.h"

#include <optional>
#include <string>
#include <vector>

namespace orvane {

// A handle: it holds no state of its own and must not outlive the store that made it.
class DevicesFacet {
public:
    // Sets selfDeviceId and refreshes this machine's row.
    StoreStatus registerSelfDevice(const std::string& id, const std::string& name, const std::string& icon, double now);
    // Another machine; an empty icon keeps the stored one, is_self is never changed.
    StoreStatus upsertRemoteDevice(const std::string& id, const std::string& name, double lastSeen, const std::string& icon);
    // Another machine that left; this machine's row is never removed.
    StoreStatus removeRemoteDevice(const std::string& id);
    // This machine first, then by name.
    std::vector<DeviceRow> devices();
    // Both do nothing until registerSelfDevice has run.
    StoreStatus recordSelfPresence(const std::string& fingerprint, const std::optional<std::string>& volumeUUID,
                            const std::optional<std::string>& volumeName, bool removable, double now);
    // A presence row for every fingerprint of a present file that has none yet.
    StoreStatus syncSelfPresence(double now);

private:
    friend class IndexStore;
    using Impl = IndexStore::Impl;
    explicit DevicesFacet(IndexStore::Impl& impl) : impl_(&impl) {}

    IndexStore::Impl* impl_;
};

}  // namespace orvane

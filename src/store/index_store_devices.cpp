// The user's machines and which of them holds which file, keyed by content
// fingerprint, with the volume the file sits on.

#include "store/index_store_devices.h"
#include "store/store_internal.h"

namespace orvane {

DevicesFacet IndexStore::devicesFacet() { return DevicesFacet(*impl_); }

// Makes the given id this machine's. If the id changes from A to B, B is stored with is_self = 1
// and then A is set to 0, after which removeRemoteDevice can delete A.
StoreStatus DevicesFacet::registerSelfDevice(const std::string& id, const std::string& name, const std::string& icon,
                                    double now) {
    return impl_->writing([&] {
        // Held in memory for the presence methods, which refuse to write without it. It stays set
        // even when a write below fails.
        impl_->selfDeviceId_ = id;
        // If the id is already known as another machine, the conflict branch turns that row into
        // this machine's.
        Statement stmt = impl_->prepare(
            "INSERT INTO devices(id, name, is_self, last_seen, icon) VALUES(?1, ?2, 1, ?3, ?4)\n"
            "ON CONFLICT(id) DO UPDATE SET name = ?2, is_self = 1, last_seen = ?3, icon = ?4");
        if (!stmt) return false;
        stmt.bindText(1, id);
        stmt.bindText(2, name);
        stmt.bindDouble(3, now);
        stmt.bindText(4, icon);
        // Stops here on failure, so the earlier row keeps its is_self mark when the new one could
        // not be written.
        if (!impl_->stepWrite(stmt)) return false;
        // An id this computer no longer runs with is another computer's now.
        return impl_->write("UPDATE devices SET is_self = 0 WHERE is_self = 1 AND id != ?1", id);
    });
}

StoreStatus DevicesFacet::upsertRemoteDevice(const std::string& id, const std::string& name, double lastSeen,
                                    const std::string& icon) {
    return impl_->writing([&] {
        // is_self is written only for a new row, so an update that carries this machine's own id
        // does not demote it. An empty icon is stored as it is on insert and ignored on update.
        Statement stmt = impl_->prepare(
            "INSERT INTO devices(id, name, is_self, last_seen, icon) VALUES(?1, ?2, 0, ?3, ?4)\n"
            "ON CONFLICT(id) DO UPDATE SET name = ?2, last_seen = ?3,\n"
            "    icon = CASE WHEN ?4 != '' THEN ?4 ELSE icon END");
        if (!stmt) return false;
        stmt.bindText(1, id);
        stmt.bindText(2, name);
        stmt.bindDouble(3, lastSeen);
        stmt.bindText(4, icon);
        return impl_->stepWrite(stmt);
    });
}

StoreStatus DevicesFacet::removeRemoteDevice(const std::string& id) {
    return impl_->writing([&] {
        // For this machine's id or an unknown one the condition matches no row, which SQLite does
        // not treat as an error.
        Statement stmt = impl_->prepare("DELETE FROM devices WHERE id = ?1 AND is_self = 0");
        if (!stmt) return false;
        stmt.bindText(1, id);
        return impl_->stepWrite(stmt);
    });
}

std::vector<DeviceRow> DevicesFacet::devices() {
    return impl_->onQueue([&] {
        std::vector<DeviceRow> rows;
        Statement stmt =
            impl_->prepare("SELECT id, name, is_self, last_seen, icon FROM devices ORDER BY is_self DESC, name");
        // A failed prepare gives an empty list, which the caller cannot tell from a store without
        // devices.
        while (stmt && stmt.stepRow()) {
            rows.push_back({stmt.textAt(0), stmt.textAt(1), stmt.boolAt(2), stmt.doubleAt(3), stmt.textAt(4)});
        }
        return rows;
    });
}

StoreStatus DevicesFacet::recordSelfPresence(const std::string& fingerprint, const std::optional<std::string>& volumeUUID,
                                    const std::optional<std::string>& volumeName, bool removable, double now) {
    return impl_->onQueue([&] {
        // Nothing to write for a machine that is not registered yet.
        if (!impl_->selfDeviceId_) return StoreStatus(StoreStatus::Code::refused);
        return impl_->statusOf(impl_->recordSelfPresenceLocked(fingerprint, volumeUUID, volumeName, removable, now));
    });
}

// Must be called on the store's queue, as recordSelfPresence does. The key is device and
// fingerprint, so two files with the same content share one row, and the later call sets its
// volume and time.
bool IndexStore::Impl::recordSelfPresenceLocked(const std::string& fingerprint,
                                                const std::optional<std::string>& volumeUUID,
                                                const std::optional<std::string>& volumeName, bool removable,
                                                double now) {
    // Checked here too, for callers that do not come through recordSelfPresence, because the id is
    // dereferenced below.
    if (!selfDeviceId_) return false;
    // Kept across calls: a pass records a presence for every file it stores.
    Statement stmt = cached(
        "INSERT INTO file_presence(device_id, fingerprint, volume_uuid, volume_name, volume_removable, updated_at)\n"
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6)\n"
        "ON CONFLICT(device_id, fingerprint) DO UPDATE SET\n"
        "    volume_uuid = ?3, volume_name = ?4, volume_removable = ?5, updated_at = ?6");
    if (!stmt) return false;
    stmt.bindText(1, *selfDeviceId_);
    stmt.bindText(2, fingerprint);
    stmt.bindOptionalText(3, volumeUUID);
    stmt.bindOptionalText(4, volumeName);
    stmt.bindBool(5, removable);
    stmt.bindDouble(6, now);
    return stepWrite(stmt);
}

// Fills gaps only, while recordSelfPresence overwrites. If present files 3 and 7 share a
// fingerprint without a row, one row is added with the volume of file 3; if 3 is missing, 7
// supplies it. Rows of files that have since gone are not removed here.
StoreStatus DevicesFacet::syncSelfPresence(double now) {
    return impl_->onQueue([&] {
        if (!impl_->selfDeviceId_) return StoreStatus(StoreStatus::Code::refused);
        // One row per fingerprint: the volume columns come from the file with the
        // lowest id among those sharing it; existing rows are left alone.
        Statement stmt = impl_->prepare(
            "INSERT OR IGNORE INTO file_presence(device_id, fingerprint, volume_uuid, volume_name, volume_removable, "
            "updated_at)\n"
            "SELECT ?1, f.fingerprint, f.volume_uuid, f.volume_name, f.volume_removable, ?2 FROM files f\n"
            "WHERE f.id IN (SELECT MIN(id) FROM files WHERE fingerprint IS NOT NULL AND missing = 0 GROUP BY "
            "fingerprint)\n"
            "  AND NOT EXISTS (SELECT 1 FROM file_presence p WHERE p.device_id = ?1 AND p.fingerprint = "
            "f.fingerprint)");
        // Goes through statusOf because each return in this lambda must have the same type,
        // StoreStatus.
        if (!stmt) return impl_->statusOf(false);
        stmt.bindText(1, *impl_->selfDeviceId_);
        stmt.bindDouble(2, now);
        return impl_->statusOf(impl_->stepWrite(stmt));
    });
}

}  // namespace orvane

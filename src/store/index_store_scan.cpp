// The loose-file check's writes: what a pass found of each file on disk
// (missing, hidden, on which volume), recorded for many files in one call.

#include "store/index_store_files.h"
#include "store/store_internal.h"

namespace orvane {

std::vector<FileCheckChanges> FilesFacet::recordFileChecks(const std::vector<FileCheck>& checks) {
    if (checks.empty()) return {};
    return impl_->onQueue([&] {
        std::vector<FileCheckChanges> changes(checks.size());
        // Each statement writes nothing when the row already says so, so the
        // change count tells whether the flag changed.
        Statement missing = impl_->prepare("UPDATE files SET missing = ?2 WHERE id = ?1 AND missing != ?2");
        Statement hidden = impl_->prepare("UPDATE files SET hidden = ?2 WHERE id = ?1 AND hidden != ?2");
        Statement volume = impl_->prepare(
            "UPDATE files SET volume_uuid = ?1, volume_name = ?2, volume_removable = ?3\n"
            "WHERE id = ?4 AND (volume_uuid IS NOT ?1 OR volume_name IS NOT ?2 OR volume_removable IS NOT ?3)");
        Statement modified = impl_->prepare("UPDATE files SET modified = ?2 WHERE id = ?1 AND modified != ?2");
        const auto setFlag = [&](Statement& stmt, std::int64_t fileId, bool value, bool& changed) {
            if (!stmt) return false;
            stmt.reset();
            stmt.bindInt64(1, fileId);
            stmt.bindBool(2, value);
            const bool ran = impl_->stepWrite(stmt);
            changed = ran && impl_->changesLocked() > 0;
            return ran;
        };
        // Records every check; with `stopAtFailure` it gives up at the first
        // failing write, which undoes the whole transaction anyway.
        const auto recordAll = [&](bool stopAtFailure) {
            for (std::size_t i = 0; i < checks.size(); ++i) {
                const FileCheck& check = checks[i];
                bool ran = setFlag(missing, check.fileId, check.missing, changes[i].missing);
                if (!ran && stopAtFailure) return false;
                if (check.missing) continue;
                ran = setFlag(hidden, check.fileId, check.hidden, changes[i].hidden);
                if (!ran && stopAtFailure) return false;
                ran = false;
                if (volume) {
                    volume.reset();
                    volume.bindOptionalText(1, check.volumeUUID);
                    volume.bindOptionalText(2, check.volumeName);
                    volume.bindBool(3, check.volumeRemovable);
                    volume.bindInt64(4, check.fileId);
                    ran = impl_->stepWrite(volume);
                }
                if (!ran && stopAtFailure) return false;
                if (check.modified <= 0) continue;
                ran = false;
                if (modified) {
                    modified.reset();
                    modified.bindInt64(1, check.fileId);
                    modified.bindDouble(2, check.modified);
                    ran = impl_->stepWrite(modified);
                }
                if (!ran && stopAtFailure) return false;
            }
            return true;
        };
        // A file that can only be read fails every write; a transaction would
        // only add a failure of its own.
        if (!impl_->readOnly_ && impl_->beginWrite()) {
            if (recordAll(true)) {
                if (impl_->commitOrRollback()) return changes;
            } else {
                impl_->rollback();
            }
            changes.assign(checks.size(), FileCheckChanges{});
        }
        recordAll(false);
        return changes;
    });
}

}  // namespace orvane

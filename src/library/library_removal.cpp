// Taking files out of the library, or moving them to the Trash, as undo steps
// that keep a full backup of each file's rows and can put them back.

#include "base/log.h"
#include "library/library_undo_step.h"
#include "library/library_view_model.h"
#include "platform/freedesktop_trash.h"
#include "search/vector_index.h"
#include "search/visual_index.h"
#include "store/index_store.h"
#include "store/index_store_files.h"
#include "store/index_store_folders.h"
#include "store/index_store_scopes.h"

#include <algorithm>
#include <set>

namespace orvane {

namespace {

std::string removalName(std::size_t n) {
    return n == 1 ? "Remove from Orvane" : "Remove " + std::to_string(n) + " Files from Orvane";
}
std::string trashName(std::size_t n) {
    return n == 1 ? "Move to Trash" : "Move " + std::to_string(n) + " Files to Trash";
}

std::vector<RecordItem> filesOnly(const std::vector<RecordItem>& records) {
    std::vector<RecordItem> out;
    std::copy_if(records.begin(), records.end(), std::back_inserter(out), [](const RecordItem& r) { return r.id >= 0; });
    return out;
}

}  // namespace

std::optional<std::int64_t> LibraryViewModel::successorAfterRemoving(const std::vector<RecordItem>& removed) const {
    std::set<std::int64_t> ids;
    for (const auto& r : removed) ids.insert(r.id);
    const auto first = std::find_if(records_.begin(), records_.end(), [&](const RecordItem& r) { return ids.count(r.id); });
    if (first == records_.end()) return std::nullopt;
    std::vector<std::int64_t> remaining;
    for (const auto& r : records_) {
        if (!ids.count(r.id)) remaining.push_back(r.id);
    }
    if (remaining.empty()) return std::nullopt;
    const auto index = std::min(static_cast<std::size_t>(first - records_.begin()), remaining.size() - 1);
    return remaining[index];
}

StoreStatus LibraryViewModel::forgetFile(std::int64_t id) {
    const StoreStatus deleted = store_.filesFacet().deleteFile(id);
    // A row that stays keeps its vectors, so that it is still found.
    if (!deleted) return deleted;
    if (connections_.vectorIndex) connections_.vectorIndex->removeFile(id);
    if (connections_.visualIndex) connections_.visualIndex->removeFile(id);
    return deleted;
}

void LibraryViewModel::afterFilesChanged() {
    refreshSidebar();
    refreshRecords();
    if (connections_.refreshStats) connections_.refreshStats();
}

StoreStatus LibraryViewModel::removeFromIndex(const RecordItem& file) {
    StoreStatus status;
    if (!file.missing || file.remoteDevice) status &= store_.foldersFacet().addIgnoredPath(file.path);
    status &= forgetFile(file.id);
    return status;
}

void LibraryViewModel::removeFromLibrary(const std::vector<RecordItem>& records) {
    const auto files = filesOnly(records);
    std::vector<const RecordItem*> remote;
    for (const auto& file : files) {
        if (file.remoteDevice) remote.push_back(&file);
    }
    if (!remote.empty()) {
        LibraryAlert alert;
        alert.style = LibraryAlert::Style::warning;
        if (remote.size() == 1) {
            const RecordItem& file = *remote.front();
            alert.message = "“" + file.name + "” is on " + *file.remoteDevice;
            alert.informative = "Removing it from Orvane here also takes it out of its Cairns and tags on " +
                                *file.remoteDevice + " at the next sync. The file itself stays on " +
                                *file.remoteDevice + ". Undo puts it back in them on both computers.";
        } else {
            std::set<std::string> devices;
            for (const auto* file : remote) devices.insert(*file->remoteDevice);
            std::string where;
            for (const auto& device : devices) where += (where.empty() ? "" : "; ") + device;
            alert.message = std::to_string(remote.size()) + " of these files are on other computers (" + where + ")";
            alert.informative =
                "Removing them from Orvane here also takes them out of their Cairns and tags on those computers at "
                "the next sync. The files themselves stay where they are. Undo puts them back in them everywhere.";
        }
        alert.buttons = {removalName(files.size()), "Cancel"};
        if (presentAlert(alert).button != 0) return;
    }
    removeWithoutAsking(files);
}

void LibraryViewModel::removeWithoutAsking(const std::vector<RecordItem>& records) {
    const auto files = filesOnly(records);
    if (files.empty()) return;
    const auto successor = successorAfterRemoving(files);
    auto step = std::make_shared<OrgStep>();
    StoreStatus status;
    for (const auto& file : files) {
        if (auto backup = store_.filesFacet().fileBackup(file.id)) step->backups.push_back(std::move(*backup));
        status &= removeFromIndex(file);
    }
    if (successor) {
        setSelectedRecordIDs({*successor});
    } else {
        auto ids = selectedRecordIDs();
        for (const auto& f : files) ids.erase(f.id);
        setSelectedRecordIDs(std::move(ids));
    }
    afterFilesChanged();
    if (status.isFailure()) reportUnsaved(removalName(files.size()), status);
    if (step->backups.empty()) return;
    step->name = removalName(step->backups.size());
    registerFileStep(step, [](LibraryViewModel& self, const OrgStep& s) { self.restoreRemovedFiles(s.backups); });
}

std::vector<RecordItem> LibraryViewModel::restoreBackups(const std::vector<FileBackup>& backups) {
    std::vector<RecordItem> restored;
    for (const auto& backup : backups) {
        const auto back = store_.filesFacet().restoreFile(backup);
        if (!back) continue;
        if (connections_.vectorIndex) {
            for (const auto& [chunkId, vector] : back->chunks) {
                connections_.vectorIndex->append(chunkId, back->fileId, backup.path, vector);
            }
        }
        if (connections_.visualIndex && !backup.imageFeature.empty()) {
            connections_.visualIndex->append(back->fileId, backup.path, backup.imageFeature);
        }
        // With the computers that hold a file this one does not, so that a
        // redo tells it apart again.
        auto records = store_.scopesFacet().records(std::vector<std::int64_t>{back->fileId}, true);
        if (const auto it = records.find(back->fileId); it != records.end()) restored.push_back(std::move(it->second));
    }
    return restored;
}

void LibraryViewModel::restoreRemovedFiles(const std::vector<FileBackup>& backups) {
    StoreStatus status;
    for (const auto& backup : backups) status &= store_.foldersFacet().removeIgnoredPath(backup.path);
    if (status.isFailure()) reportUnsaved(removalName(backups.size()), status);
    finishRestore(restoreBackups(backups), false);
}

void LibraryViewModel::finishRestore(std::vector<RecordItem> restored, bool fromTrash) {
    afterFilesChanged();
    std::set<std::int64_t> ids;
    for (const auto& r : restored) ids.insert(r.id);
    setSelectedRecordIDs(std::move(ids));
    if (restored.empty()) return;
    auto step = std::make_shared<OrgStep>();
    step->name = fromTrash ? trashName(restored.size()) : removalName(restored.size());
    step->records = std::move(restored);
    registerFileStep(step, [fromTrash](LibraryViewModel& self, const OrgStep& s) {
        if (fromTrash) {
            self.moveToTrash(s.records);
        } else {
            self.removeWithoutAsking(s.records);
        }
    });
}

void LibraryViewModel::moveToTrash(const std::vector<RecordItem>& records) {
    const auto files = filesOnly(records);
    std::vector<RecordItem> local;
    std::copy_if(files.begin(), files.end(), std::back_inserter(local),
                 [](const RecordItem& r) { return !r.remoteDevice; });
    if (local.empty()) {
        if (files.empty()) return;
        const std::string& device = *files.front().remoteDevice;
        refuseElsewhere(files.front(), "deleted from this computer",
                        "Delete it on " + device + " and it'll disappear here on the next sync.");
        return;
    }
    const auto successor = successorAfterRemoving(local);
    auto step = std::make_shared<OrgStep>();
    std::vector<std::pair<RecordItem, std::string>> failed;
    std::set<std::int64_t> gone;
    StoreStatus status;
    for (const auto& file : local) {
        auto backup = store_.filesFacet().fileBackup(file.id);
        if (!backup) continue;
        TrashedFile trashed{std::move(*backup), file.path, std::nullopt, std::nullopt};
        if (!file.missing) {
            const auto outcome = FreedesktopTrash::trash(file.path);
            if (!outcome.trashed) {
                // It stays on disk and in the library, with its organisation.
                log("Orvane trash: cannot move ", file.path, " to the Trash: ", outcome.error);
                failed.emplace_back(file, outcome.error);
                continue;
            }
            trashed.trashPath = outcome.trashed->file.string();
            trashed.trashInfoPath = outcome.trashed->info.string();
        }
        step->trashed.push_back(std::move(trashed));
        status &= forgetFile(file.id);
        gone.insert(file.id);
    }
    if (failed.empty() && successor) {
        setSelectedRecordIDs({*successor});
    } else {
        auto ids = selectedRecordIDs();
        for (std::int64_t id : gone) ids.erase(id);
        setSelectedRecordIDs(std::move(ids));
    }
    afterFilesChanged();
    if (!failed.empty()) {
        LibraryAlert alert;
        alert.style = LibraryAlert::Style::warning;
        alert.message = failed.size() == 1 ? "“" + failed.front().first.name + "” couldn't be moved to the Trash."
                                           : std::to_string(failed.size()) + " files couldn't be moved to the Trash.";
        alert.informative = (failed.size() == 1 ? "It stays where it is and in your library: "
                                                : "They stay where they are and in your library. The first: ") +
                            failed.front().second + ".";
        presentAlert(alert);
    }
    if (status.isFailure()) reportUnsaved(trashName(step->trashed.size()), status);
    if (step->trashed.empty()) return;
    step->name = trashName(step->trashed.size());
    registerFileStep(step, [](LibraryViewModel& self, const OrgStep& s) { self.restoreFromTrash(s.trashed); });
}

void LibraryViewModel::restoreFromTrash(const std::vector<TrashedFile>& trashed) {
    std::vector<FileBackup> backups;
    for (const auto& t : trashed) {
        if (t.trashPath) {
            std::error_code ec;
            if (std::filesystem::exists(std::filesystem::symlink_status(*t.trashPath, ec)) &&
                !FreedesktopTrash::putBack({*t.trashPath, t.trashInfoPath.value_or("")}, t.original)) {
                log("Orvane trash: cannot put ", t.original, " back from the Trash");
            }
        }
        backups.push_back(t.backup);
    }
    auto restored = restoreBackups(backups);
    if (connections_.repairRestoredVectors) connections_.repairRestoredVectors();
    finishRestore(std::move(restored), true);
}

}  // namespace orvane

// Deleting a Cairn subtree, optionally with its files, and making a Cairn
// from chosen files.

#include "library/library_undo_step.h"
#include "library/library_view_model.h"
#include "search/vector_index.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_files.h"
#include "store/index_store_folders.h"
#include "store/index_store_scopes.h"

#include <algorithm>

namespace orvane {

// Asks only when the Cairn's tree holds files; an empty one is deleted at once. Files leave the
// index first if chosen, then the Cairns go, and what was backed up on the way becomes the undo
// step. Store failures gather in one status and are reported once, without stopping the later
// steps.
void LibraryViewModel::deleteCairn(const Cairn& cairn) {
    const auto files = store_.cairnsFacet().fileIdsInCairnTree(cairn.id);
    bool removeFiles = false;
    if (!files.empty()) {
        LibraryAlert alert;
        alert.message = "Delete Cairn “" + cairn.name + "”?";
        alert.informative = "Deleting a Cairn never touches your actual files. Its " + std::to_string(files.size()) +
                            " file" + (files.size() == 1 ? "" : "s") +
                            " can stay in Orvane, or leave the library along with it.";
        alert.buttons = {"Delete Cairn", "Delete and Remove Files", "Cancel"};
        const auto answer = presentAlert(alert).button;
        // Buttons answer by position: 0 deletes the Cairn alone, 1 also removes its files, and
        // anything higher cancels before the store is changed.
        if (answer > 1) return;
        removeFiles = answer == 1;
    }
    std::vector<FileBackup> removed;
    StoreStatus status;
    if (removeFiles) {
        // With the remote columns: a file another computer holds stays out too.
        const auto records = store_.scopesFacet().records(files, true);
        for (std::int64_t id : files) {
            // The backup has to be read before the file leaves the index. A file that yields none
            // is still removed, but undo has nothing to bring it back from.
            if (auto backup = store_.filesFacet().fileBackup(id)) removed.push_back(std::move(*backup));
            if (const auto record = records.find(id); record != records.end()) {
                status &= removeFromIndex(record->second);
            } else {
                // Without a record there is nothing to hand to removeFromIndex, so the file is
                // dropped by its id alone.
                status &= forgetFile(id);
            }
        }
    }
    // Taken before deleteCairn, as the rows it saves are gone afterwards.
    auto backup = store_.cairnsFacet().cairnBackup(cairn.id);
    status &= store_.cairnsFacet().deleteCairn(cairn.id);
    if (status.isFailure()) reportUnsaved("Delete Cairn", status);
    if (selection_ == SidebarItem::cairn(cairn.id)) setSelection(SidebarItem::all());
    afterFilesChanged();
    registerCairnRestore(std::move(backup), std::move(removed));
}

// Delete and restore register each other: this step calls restoreDeletedCairn, which registers
// redoDeleteCairn, which comes back here with a fresh backup. The step owns the backups, so they
// outlive the call that made them.
void LibraryViewModel::registerCairnRestore(CairnBackup backup, std::vector<FileBackup> removed) {
    auto step = std::make_shared<OrgStep>();
    step->name = "Delete Cairn";
    step->cairnBackup = std::move(backup);
    step->backups = std::move(removed);
    registerFileStep(step, [](LibraryViewModel& self, const OrgStep& s) {
        self.restoreDeletedCairn(*s.cairnBackup, s.backups);
    });
}

void LibraryViewModel::restoreDeletedCairn(const CairnBackup& backup,
                                           const std::vector<FileBackup>& removedFiles) {
    // The Cairns first: a file's restore re-adds memberships only to Cairns that exist.
    StoreStatus status = store_.cairnsFacet().restoreCairnBackup(backup);
    // Lifts the ignore on each path before restoreBackups runs, so the files do not come back
    // while their paths are still marked as ignored.
    for (const auto& file : removedFiles) status &= store_.foldersFacet().removeIgnoredPath(file.path);
    if (status.isFailure()) reportUnsaved("Delete Cairn", status);
    restoreBackups(removedFiles);
    std::optional<std::int64_t> root;
    for (const auto& row : backup.rows) {
        // The root of the deleted tree is the first row whose parent is absent from the backup,
        // whatever the order of the rows. With rows 7 (parent 5) and 5 (parent 2), 7 is passed
        // over because 5 is present, and 5 is the root because 2 is not.
        const bool parentInBackup = row.parentId && std::any_of(backup.rows.begin(), backup.rows.end(), [&](const auto& r) {
                                        return r.id == *row.parentId;
                                    });
        if (!parentInBackup) {
            root = row.id;
            break;
        }
    }
    if (root) setSelection(SidebarItem::cairn(*root));
    afterFilesChanged();
    // A backup without rows has no root, so there is nothing to select or to delete again.
    if (!root) return;
    auto step = std::make_shared<OrgStep>();
    step->name = "Delete Cairn";
    step->rootId = *root;
    registerFileStep(step, [](LibraryViewModel& self, const OrgStep& s) { self.redoDeleteCairn(s.rootId); });
}

void LibraryViewModel::redoDeleteCairn(std::int64_t rootId) {
    // Read afresh on each redo, so the next undo restores the tree as it stood just before this
    // deletion, not as it was at the first one.
    auto backup = store_.cairnsFacet().cairnBackup(rootId);
    if (const StoreStatus deleted = store_.cairnsFacet().deleteCairn(rootId); deleted.isFailure()) reportUnsaved("Delete Cairn", deleted);
    if (selection_ == SidebarItem::cairn(rootId)) setSelection(SidebarItem::all());
    afterFilesChanged();
    // A redo never removes files again.
    registerCairnRestore(std::move(backup), {});
}

// Files the imported ids into a Cairn when one is given, then refreshes even if the list is empty.
// The undo step is registered only when the store knows paths for the ids.
void LibraryViewModel::filesImported(const std::vector<std::int64_t>& fileIds, std::optional<std::int64_t> into) {
    if (into) {
        if (const StoreStatus filed = store_.cairnsFacet().addFiles(fileIds, *into); filed.isFailure()) {
            reportUnsaved(fileIds.size() < 2 ? "Import File" : "Import " + std::to_string(fileIds.size()) + " Files",
                          filed);
        }
    }
    refreshSidebar();
    refreshRecords();
    if (fileIds.empty()) return;
    auto paths = store_.filesFacet().paths(fileIds);
    if (paths.empty()) return;
    auto step = std::make_shared<OrgStep>();
    step->name = paths.size() < 2 ? "Import File" : "Import " + std::to_string(paths.size()) + " Files";
    // The step keeps paths, not ids or records; undo looks each one up again when it runs.
    step->paths = std::move(paths);
    registerFileStep(step, [](LibraryViewModel& self, const OrgStep& s) {
        std::vector<RecordItem> records;
        for (const auto& path : s.paths) {
            // A path that no longer has a file or a record by then is skipped, and the rest are
            // still removed.
            if (const auto id = self.store_.filesFacet().fileId(path)) {
                if (auto record = self.store_.scopesFacet().record(*id)) records.push_back(std::move(*record));
            }
        }
        self.removeFromLibrary(records);
    });
}

void LibraryViewModel::addFilesToNewCairn(const std::vector<std::int64_t>& fileIds) {
    std::vector<std::int64_t> files;
    // Only positive ids are filed; if none remain, no question is asked.
    std::copy_if(fileIds.begin(), fileIds.end(), std::back_inserter(files), [](std::int64_t id) { return id > 0; });
    if (files.empty()) return;
    LibraryAlert alert;
    alert.message = "New Cairn";
    alert.informative = files.size() < 2 ? "Name a Cairn for this file."
                                         : "Name a Cairn for these " + std::to_string(files.size()) + " files.";
    alert.buttons = {"Create", "Cancel"};
    alert.textField = "New Cairn";
    const auto answer = presentAlert(alert);
    if (answer.button != 0) return;
    std::string name = trimmedName(answer.text);
    if (name.empty()) name = "New Cairn";
    std::optional<std::int64_t> created;
    undoable("New Cairn", [&] {
        auto made = store_.cairnsFacet().createCairn(name, std::nullopt);
        // Set as soon as creation is tried and before the files are added, so the selection below
        // depends on the Cairn having been made, not on the filing.
        created = made;
        if (!made) return made.status();
        return store_.cairnsFacet().addFiles(files, *made);
    });
    if (created) setSelection(SidebarItem::cairn(*created));
}

}  // namespace orvane

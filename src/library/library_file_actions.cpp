// Acting on files as files: opening them, the names and notes the library
// keeps for them, and what the Ask panel is offered.

#include "base/log.h"
#include "library/library_jobs.h"
#include "library/library_undo_step.h"
#include "library/library_view_model.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"

#include <algorithm>

namespace orvane {

namespace {

// Case-insensitive for ASCII letters; other bytes compare as they are.
bool nameBefore(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) < std::tolower(y);
    });
}

}  // namespace

void LibraryViewModel::reportDesktopFailure(const RecordItem& record, const std::string& error) {
    log("Orvane open: ", record.path, ": ", error);
    LibraryAlert alert;
    alert.style = LibraryAlert::Style::warning;
    alert.message = "“" + record.name + "” couldn't be opened.";
    alert.informative = error;
    presentAlert(alert);
}

bool LibraryViewModel::refuseElsewhere(const RecordItem& record, const std::string& cannot, const std::string& instead) {
    if (!record.remoteDevice) return false;
    const std::string& device = *record.remoteDevice;
    LibraryAlert alert;
    alert.message = "“" + record.name + "” is on " + device;
    alert.informative = "This file lives on " + device + ", so it can't be " + cannot +
                        " — Orvane only shows it here because your library is synced. " + instead;
    presentAlert(alert);
    return true;
}

void LibraryViewModel::open(const RecordItem& record) {
    if (record.id < 0) {
        setSelection(SidebarItem::cairn(-record.id));
        return;
    }
    if (record.remoteDevice) {
        refuseElsewhere(record, "opened on this computer", "Open it on " + *record.remoteDevice + ".");
        return;
    }
    if (record.volumeRemovable && record.volumeUUID && !mountedVolumeUUIDs_.count(*record.volumeUUID)) {
        const std::string drive = record.volumeName.value_or("the drive");
        LibraryAlert alert;
        alert.message = "“" + record.name + "” is on " + drive;
        alert.informative =
            "Connect " + drive + " to open this file. It stays searchable in Orvane while the drive is disconnected.";
        presentAlert(alert);
        return;
    }
    // A file that would run something is shown, never started, from the library.
    const bool launchable = connections_.isLaunchable ? connections_.isLaunchable(record.path)
                                                      : DesktopLauncher::isLaunchable(record.path);
    if (launchable) {
        log("Orvane open: ", record.path, " runs a program; showing it in the file manager instead");
        showInFileManager(record);
        return;
    }
    std::string error;
    const bool opened = connections_.openFile ? connections_.openFile(record.path, error)
                                              : DesktopLauncher::openWithDefault(record.path, error);
    if (!opened) reportDesktopFailure(record, error);
}

void LibraryViewModel::openSelectedRecords() {
    for (const auto& record : selectedRecords()) open(record);
}

void LibraryViewModel::openWith(const RecordItem& record, const std::string& appId) {
    if (record.id < 0) return;
    if (record.remoteDevice) {
        refuseElsewhere(record, "opened on this computer", "Open it on " + *record.remoteDevice + ".");
        return;
    }
    std::string error;
    const bool opened = connections_.openFileWith ? connections_.openFileWith(record.path, appId, error)
                                                  : DesktopLauncher::openWith(record.path, appId, error);
    if (!opened) reportDesktopFailure(record, error);
}

void LibraryViewModel::showInFileManager(const RecordItem& record) {
    if (record.id < 0) return;
    if (record.remoteDevice) {
        refuseElsewhere(record, "shown in a folder on this computer",
                        "Show it in its folder on " + *record.remoteDevice + ".");
        return;
    }
    std::string error;
    const bool shown = connections_.showInFileManager ? connections_.showInFileManager(record.path, error)
                                                      : DesktopLauncher::showInFileManager(record.path, error);
    if (!shown) reportDesktopFailure(record, error);
}

std::vector<DesktopApp> LibraryViewModel::openWithApps(const std::optional<RecordItem>& record) const {
    if (!record || record->id < 0) return {};
    auto apps = connections_.applicationsFor ? connections_.applicationsFor(record->path)
                                             : DesktopLauncher::applicationsFor(record->path);
    std::vector<DesktopApp> unique;
    for (auto& app : apps) {
        if (std::none_of(unique.begin(), unique.end(), [&](const DesktopApp& a) { return a.id == app.id; })) {
            unique.push_back(std::move(app));
        }
    }
    std::stable_sort(unique.begin(), unique.end(), [](const DesktopApp& a, const DesktopApp& b) {
        if (a.isDefault != b.isDefault) return a.isDefault;
        return nameBefore(a.name, b.name);
    });
    return unique;
}

bool LibraryViewModel::beginRenameSelection() {
    const auto selected = selectedRecords();
    if (selected.size() != 1) return false;
    setRenamingRecordID(selected.front().id);
    return true;
}

void LibraryViewModel::endRename(const RecordItem& record, const std::optional<std::string>& newName) {
    setRenamingRecordID(std::nullopt);
    if (!newName) return;
    if (record.id >= 0) {
        renameFile(record, *newName);
        return;
    }
    if (const auto found = cairn(-record.id)) {
        commitCairnName(*found, newName);
        refreshRecords();
    }
}

void LibraryViewModel::renameFile(const RecordItem& record, const std::string& name) {
    // Spaces and tabs only; any other character is part of the name.
    const auto first = name.find_first_not_of(" \t");
    const std::string trimmed = first == std::string::npos ? "" : name.substr(first, name.find_last_not_of(" \t") - first + 1);
    if (trimmed.empty() || trimmed == record.name) return;
    const std::optional<std::string> shown =
        trimmed == record.effectiveDiskName() ? std::nullopt : std::optional<std::string>(trimmed);
    const StoreStatus written = store_.favoritesFacet().setDisplayName(record.id, shown);
    refreshRecords();
    // A favourite shows the file's name too.
    const FavoriteRef favourite = FavoriteRef::file(record.id);
    if (std::any_of(favorites().begin(), favorites().end(), [&](const auto& e) { return e.ref == favourite; })) {
        refreshSidebar();
    }
    if (!written) {
        LibraryAlert alert;
        alert.style = LibraryAlert::Style::warning;
        alert.message = "“" + record.name + "” couldn't be renamed.";
        alert.informative = written.sentence() + " The file keeps its name.";
        presentAlert(alert);
        return;
    }
    if (std::any_of(records_.begin(), records_.end(), [&](const RecordItem& r) { return r.id == record.id; })) {
        setSelectedRecordIDs({record.id});
    }
    auto step = std::make_shared<OrgStep>();
    step->name = "Rename";
    step->records = {record};
    registerFileStep(step, [oldName = record.name](LibraryViewModel& self, const OrgStep& s) {
        const std::int64_t id = s.records.front().id;
        auto row = std::find_if(self.records_.begin(), self.records_.end(), [&](const RecordItem& r) { return r.id == id; });
        std::optional<RecordItem> current = row != self.records_.end() ? std::optional(*row) : self.store_.scopesFacet().record(id);
        if (current) self.renameFile(*current, oldName);
    });
}

void LibraryViewModel::setNote(const std::string& note, const RecordItem& record) {
    if (record.id < 0) {
        setCairnNote(note, -record.id);
    } else {
        // Saved on every keystroke: the write waits its turn on the records
        // lane (in order, so the last text typed is the one kept) instead of
        // holding up typing behind a long store transaction.
        runInBackground(static_cast<int>(LibraryJobs::Lane::records),
                        [&store = store_, id = record.id, note] { store.favoritesFacet().setFileNote(id, note).ignoreFailure(); });
    }
    for (auto& row : records_) {
        if (row.id == record.id) {
            row.notes = note;
            announce(Property::records);
            break;
        }
    }
    auto& copies = fileSelection_.outOfScopeRecords_;
    if (auto copy = copies.find(record.id); copy != copies.end()) copy->second.notes = note;
}

std::optional<LibraryViewModel::AskContext> LibraryViewModel::askContext() const {
    std::vector<RecordItem> files;
    for (const auto& r : selectedRecords()) {
        if (r.id >= 0 && !r.missing) files.push_back(r);
    }
    if (files.size() == 1) return AskContext{{files.front().id}, files.front().name};
    if (files.size() >= 2) {
        AskContext context;
        for (const auto& f : files) context.fileIds.insert(f.id);
        context.label = std::to_string(files.size()) + " selected files";
        return context;
    }
    if (!selection_) return std::nullopt;
    if (const auto* c = std::get_if<SidebarItem::Cairn>(&selection_->value)) {
        const auto ids = store_.cairnsFacet().fileIdsInCairnTree(c->id);
        if (ids.empty()) return std::nullopt;
        return AskContext{{ids.begin(), ids.end()}, cairnName(c->id).value_or("this Cairn")};
    }
    if (const auto* t = std::get_if<SidebarItem::Tag>(&selection_->value)) {
        const auto ids = store_.tagsFacet().fileIdsTaggedWith(t->name);
        if (ids.empty()) return std::nullopt;
        return AskContext{{ids.begin(), ids.end()}, t->name};
    }
    return std::nullopt;
}

}  // namespace orvane

// Organising backups, and the application state's two commands that write and
// restore them.

#include "app/organising_backup.h"

#include "app/app_state.h"
#include "app/undo_manager.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "store/index_store.h"
#include "store/portable_snapshots.h"

#include <ctime>
#include <memory>

namespace orvane {
namespace organising_backup {

namespace {

constexpr const char* kWriteFailed = "Couldn't write the backup: ";
constexpr const char* kNotABackup = "That doesn't look like a Orvane organizing backup: ";

// Replaces the organisation with `target` and registers the step that brings
// back `previous`; undoing and redoing swap the two, so each registers the other.
bool apply(IndexStore& store, UndoManager* undo, std::shared_ptr<const PortableOrg> target,
           std::shared_ptr<const PortableOrg> previous) {
    if (!store.importPortableOrg(*target)) return false;
    if (undo) {
        undo->registerUndo([&store, undo, target, previous] {
            if (!apply(store, undo, previous, target)) {
                logLine("Orvane: undoing the organizing restore failed; the organization stays as it is");
            }
        });
        undo->setActionName(kUndoActionName);
    }
    return true;
}

}  // namespace

std::string suggestedFileName(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return std::string("Orvane Organizing ") + date + kExtension;
}

std::optional<std::string> write(IndexStore& store, const std::filesystem::path& file) {
    store.ensureGuids();
    PortableOrg snapshot = store.exportPortableOrg();
    snapshot.normalize();
    std::string error;
    if (!writeFileAtomically(file.string(), snapshot.toJSON(JSONLayout::indented), &error)) {
        return kWriteFailed + error;
    }
    return std::nullopt;
}

std::optional<std::string> restore(IndexStore& store, const std::filesystem::path& file, UndoManager* undo) {
    std::string error;
    std::optional<PortableOrg> snapshot = PortableOrg::readFile(file.string(), &error);
    if (!snapshot) return kNotABackup + error;
    // A later format may mean things this build would restore wrongly.
    if (snapshot->version != kVersion) {
        return "This organizing backup was made by a newer version of Orvane (format " +
               std::to_string(snapshot->version) + "). Update Orvane to restore it.";
    }
    snapshot->normalize();
    // The organisation as it is now, for undo; objects without a guid could not travel.
    store.ensureGuids();
    auto previous = std::make_shared<PortableOrg>(store.exportPortableOrg());
    previous->normalize();
    auto target = std::make_shared<const PortableOrg>(std::move(*snapshot));
    if (!apply(store, undo, target, previous)) {
        return std::string(kNotABackup) + "the library could not be changed.";
    }
    return std::nullopt;
}

}  // namespace organising_backup

std::optional<std::string> AppState::exportOrganizing(const std::filesystem::path& file) {
    return organising_backup::write(*store_, file);
}

std::optional<std::string> AppState::restoreOrganizing(const std::filesystem::path& file, UndoManager* undo) {
    if (auto failure = organising_backup::restore(*store_, file, undo)) return failure;
    organisationReplaced();
    return std::nullopt;
}

void AppState::organisationReplaced() {
    folders = store_->folders();
    refreshStats();
    // The open library window's model refreshes its records on this notice.
    postIndexDidChange("");
}

}  // namespace orvane

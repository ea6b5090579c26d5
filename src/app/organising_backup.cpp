// Organising backups, and the application state's two commands that write and
// restore them.

#include "app/organising_backup.h"

#include "app/app_state.h"
#include "app/undo_manager.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "base/serial_queue.h"
#include "store/cairn_rows.h"
#include "store/fingerprint.h"
#include "store/index_store.h"
#include "store/index_store_fingerprints.h"
#include "store/index_store_folders.h"
#include "store/index_store_portable.h"
#include "store/portable_snapshots.h"

#include <charconv>
#include <ctime>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace orvane {
namespace organising_backup {

namespace {

constexpr const char* kWriteFailed = "Couldn't write the backup: ";
constexpr const char* kNotABackup = "That doesn't look like a Orvane organizing backup: ";

// Replaces the organisation with `target` and registers the step that brings
// back `previous`; undoing and redoing swap the two, so each registers the other.
bool apply(IndexStore& store, UndoManager* undo, std::shared_ptr<const PortableOrg> target,
           std::shared_ptr<const PortableOrg> previous) {
    if (!store.portableFacet().importPortableOrg(*target)) return false;
    registerStep(store, undo, std::move(target), std::move(previous));
    return true;
}

// The first guid that two of `items` share, if any.
template <class Items>
std::optional<std::string> repeatedGuid(const Items& items) {
    std::unordered_set<std::string_view> seen;
    for (const auto& item : items) {
        if (!seen.insert(item.guid).second) return item.guid;
    }
    return std::nullopt;
}

// Levels of the deepest chain of Cairns (a parent the snapshot lacks counts
// as the top level, as on import; Cairns on a loop are not counted).
std::size_t deepestNesting(const PortableOrg& snapshot) {
    std::unordered_map<std::string_view, std::size_t> indexOf;
    for (std::size_t i = 0; i < snapshot.cairns.size(); ++i) indexOf.emplace(snapshot.cairns[i].guid, i);
    std::vector<std::optional<std::size_t>> parents(snapshot.cairns.size());
    for (std::size_t i = 0; i < snapshot.cairns.size(); ++i) {
        if (!snapshot.cairns[i].parentGuid) continue;
        if (const auto it = indexOf.find(*snapshot.cairns[i].parentGuid); it != indexOf.end()) parents[i] = it->second;
    }
    return CairnNesting::place(parents).deepest;
}

// Gives each of `files` (id, path) its fingerprint now; how many could not be read.
int fingerprint(IndexStore& store, const std::vector<std::pair<std::int64_t, std::string>>& files) {
    int unreadable = 0;
    for (const auto& [id, path] : files) {
        const auto print = Fingerprint::compute(path);
        if (!print || !store.fingerprintsFacet().setFileFingerprint(id, *print)) ++unreadable;
    }
    return unreadable;
}

// The byte counts the snapshot's files have: a fingerprint starts with its file's.
std::unordered_set<std::int64_t> fileSizes(const PortableOrg& snapshot) {
    std::unordered_set<std::int64_t> sizes;
    auto add = [&](const std::string& print) {
        std::int64_t size = 0;
        const char* end = print.data() + print.size();
        const auto [at, error] = std::from_chars(print.data(), end, size);
        if (error == std::errc() && at != end && *at == '-') sizes.insert(size);
    };
    for (const auto& m : snapshot.memberships) add(m.fileFingerprint);
    for (const auto& t : snapshot.fileTags) add(t.fileFingerprint);
    for (const auto& f : snapshot.favorites) {
        if (f.kind == "file") add(f.ref);
    }
    for (const auto& d : snapshot.displayNames) add(d.fileFingerprint);
    for (const auto& n : snapshot.fileNotes) add(n.fileFingerprint);
    return sizes;
}

}  // namespace

void registerStep(IndexStore& store, UndoManager* undo, std::shared_ptr<const PortableOrg> target,
                  std::shared_ptr<const PortableOrg> previous) {
    if (!undo || !target || !previous) return;
    undo->registerUndo([&store, undo, target, previous] {
        if (!apply(store, undo, previous, target)) {
            logLine("Orvane: undoing the organizing restore failed; the organization stays as it is");
        }
    });
    undo->setActionName(kUndoActionName);
}

std::optional<std::string> refusal(const PortableOrg& snapshot) {
    // Objects travel by guid: a repeated one would hand one object's parent,
    // files or favourites to the other.
    const std::pair<std::optional<std::string>, const char*> repeats[] = {
        {repeatedGuid(snapshot.cairns), "Cairns"},
        {repeatedGuid(snapshot.tags), "tags"},
        {repeatedGuid(snapshot.smartFolders), "smart folders"},
    };
    for (const auto& [guid, kind] : repeats) {
        if (guid) {
            return std::string("This organizing backup is damaged: two ") + kind + " carry the same identity (" + *guid +
                   "). Nothing was restored.";
        }
    }
    if (const std::size_t depth = deepestNesting(snapshot); depth > kMaxCairnDepth) {
        return "This organizing backup nests Cairns " + std::to_string(depth) + " levels deep; Orvane keeps at most " +
               std::to_string(kMaxCairnDepth) + " levels. Nothing was restored.";
    }
    return std::nullopt;
}

std::string suggestedFileName(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
    return std::string("Orvane Organizing ") + date + kExtension;
}

std::optional<std::string> write(IndexStore& store, const std::filesystem::path& file) {
    // Files travel by fingerprint, which a file gets when it is read: one
    // organised while it was only listed would be left out of the backup.
    if (const int unreadable = fingerprint(store, store.portableFacet().organisedFilesWithoutFingerprint())) {
        logLine("Orvane: the organizing backup leaves out " + std::to_string(unreadable) +
                " file(s) that could not be read");
    }
    // Objects without a guid could not travel: the backup would lack them.
    if (const StoreStatus guids = store.portableFacet().ensureGuids(); !guids) return kWriteFailed + guids.sentence();
    PortableOrg snapshot = store.portableFacet().exportPortableOrg();
    snapshot.normalize();
    std::string error;
    if (!writeFileAtomically(file.string(), snapshot.toJSON(JSONLayout::indented), &error)) {
        return kWriteFailed + error;
    }
    return std::nullopt;
}

Replacement replace(IndexStore& store, const std::filesystem::path& file) {
    Replacement outcome;
    std::string error;
    std::optional<PortableOrg> snapshot = PortableOrg::readFile(file.string(), &error);
    if (!snapshot) {
        outcome.failure = kNotABackup + error;
        return outcome;
    }
    snapshot->normalize();
    outcome.summary = snapshot->summary();
    // A later format may mean things this build would restore wrongly.
    if (snapshot->version != kVersion) {
        outcome.failure = "This organizing backup was made by a newer version of Orvane (format " +
                          std::to_string(snapshot->version) + "). Update Orvane to restore it.";
        return outcome;
    }
    if ((outcome.failure = refusal(*snapshot))) return outcome;
    // Files are found by fingerprint: those not read yet get theirs first, the
    // ones organised here (so that undo brings their organising back) and the
    // ones of a size the backup names.
    fingerprint(store, store.portableFacet().organisedFilesWithoutFingerprint());
    fingerprint(store, store.portableFacet().filesWithoutFingerprintOfSize(fileSizes(*snapshot)));
    // The organisation as it is now, for undo; objects without a guid could not travel.
    if (const StoreStatus guids = store.portableFacet().ensureGuids(); !guids) {
        outcome.failure = guids.sentence();
        return outcome;
    }
    auto previous = std::make_shared<PortableOrg>(store.portableFacet().exportPortableOrg());
    previous->normalize();
    auto target = std::make_shared<const PortableOrg>(std::move(*snapshot));
    if (!store.portableFacet().importPortableOrg(*target)) {
        outcome.failure = std::string(kNotABackup) + "the library could not be changed.";
        return outcome;
    }
    outcome.target = std::move(target);
    outcome.previous = std::move(previous);
    return outcome;
}

std::optional<std::string> restore(IndexStore& store, const std::filesystem::path& file, UndoManager* undo) {
    Replacement outcome = replace(store, file);
    if (!outcome.failure) registerStep(store, undo, outcome.target, outcome.previous);
    return outcome.failure;
}

}  // namespace organising_backup

std::optional<std::string> AppState::exportOrganizing(const std::filesystem::path& file) {
    return organising_backup::write(*store_, file);
}

void AppState::restoreOrganizing(const std::filesystem::path& file, UndoManager* undo,
                                 std::function<void(OrganizingRestore)> done) {
    // Off the main thread: a large backup takes a while to read and import.
    utility_->async([this, file, undo, done = std::move(done)]() mutable {
        auto outcome = std::make_shared<organising_backup::Replacement>(organising_backup::replace(*store_, file));
        onMain([this, undo, outcome, done = std::move(done)] {
            if (!outcome->failure) {
                organising_backup::registerStep(*store_, undo, outcome->target, outcome->previous);
                organisationReplaced();
            }
            if (done) done({outcome->failure, outcome->summary});
        });
    });
}

void AppState::organisationReplaced() {
    folders = store_->foldersFacet().folders();
    refreshStats();
    // The open library window's model refreshes its records on this notice.
    postIndexDidChange("");
}

}  // namespace orvane

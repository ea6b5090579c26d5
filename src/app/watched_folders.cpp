// Folders in the library: added as Cairns (linked to the folder, or imported
// once), watched-folder rows of earlier versions repaired and converted into
// linked Cairn trees, missing bookmarks stored, and the watcher's reports.

#include "app/app_state.h"

#include "base/log.h"
#include "base/serial_queue.h"
#include "base/settings_keys.h"
#include "indexing/folder_watcher.h"
#include "platform/bookmark.h"
#include "store/index_store.h"

#include <map>
#include <system_error>

namespace orvane {

namespace fs = std::filesystem;

namespace {


std::string canonicalPath(const fs::path& path) {
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    return (error ? path.lexically_normal() : canonical).string();
}

bool covers(const std::string& folder, const std::string& path) {
    return path == folder || path.starts_with(folder + "/");
}

}  // namespace

void AppState::addFolder(const fs::path& folder) {
    const auto path = canonicalPath(folder);
    if (!readSetting(settings_, Settings::linkedCairnsEnabled)) {
        queueImport({path, {}, nullptr});
        return;
    }
    for (const auto& cairn : store_->cairns()) {
        if (cairn.linkedPath && !cairn.linkedPath->empty() && covers(*cairn.linkedPath, path)) return;
    }
    const auto id = store_->createCairn(fs::path(path).filename().string(), std::nullopt);
    if (!id) return;
    store_->setCairnLink(*id, path, Bookmark::make(path));
    restartWatcher();
    indexer_->requestRun(false);
    refreshStats();
    postIndexDidChange();
    if (activeLibraryModel) activeLibraryModel->showCairn(*id);
}

bool AppState::repairMovedFolders() {
    bool moved = false;
    for (const auto& folder : store_->folders()) {
        std::error_code error;
        if (fs::exists(folder.path, error)) continue;
        const auto bookmark = store_->folderBookmark(folder.id);
        if (!bookmark) continue;
        const auto resolved = Bookmark::resolve(*bookmark);
        if (!resolved || !fs::exists(resolved->path, error)) continue;
        const auto path = canonicalPath(resolved->path);
        if (path == folder.path) continue;
        store_->relocateFolder(folder.id, folder.path, path);
        moved = true;
        log("Orvane: watched folder ", folder.path, " moved to ", path);
        if (resolved->stale) {
            if (auto fresh = Bookmark::make(path)) store_->setFolderBookmark(folder.id, *fresh);
        }
    }
    return moved;
}

void AppState::migrateFoldersToLinkedCairns() {
    for (const auto& folder : store_->folders()) convertFolderToCairn(folder);
}

void AppState::convertFolderToCairn(const FolderRef& folder) {
    // A pass would walk the row's files while they move; it is stopped, and
    // let go again afterwards.
    const bool passWasRunning = indexer_->isRunning();
    if (passWasRunning) indexer_->pauseAndCancel();
    const auto files = store_->files(folder.id);
    const auto top = store_->createCairn(fs::path(folder.path).filename().string(), std::nullopt);
    if (!top) {
        if (passWasRunning) indexer_->resume();
        return;
    }
    store_->setCairnLink(*top, folder.path, Bookmark::make(folder.path));

    std::map<std::string, std::int64_t> cairnOf = {{folder.path, *top}};
    std::function<std::int64_t(const std::string&)> cairnFor = [&](const std::string& directory) -> std::int64_t {
        if (auto found = cairnOf.find(directory); found != cairnOf.end()) return found->second;
        const auto parentPath = fs::path(directory).parent_path().string();
        if (!directory.starts_with(folder.path) || directory == folder.path || parentPath.empty()) return *top;
        const auto parent = cairnFor(parentPath);
        auto id = store_->createCairn(fs::path(directory).filename().string(), parent);
        if (id) {
            store_->setCairnLink(*id, directory, Bookmark::make(directory));
        } else {
            id = parent;
        }
        cairnOf[directory] = *id;
        return *id;
    };

    int failed = 0;
    for (const auto& [path, file] : files) {
        if (!store_->moveFile(file.id, 0, path, fs::path(path).filename().string())) {
            ++failed;
            log("Orvane: could not make ", path, " a loose file while converting the watched folder ", folder.path);
            continue;
        }
        if (auto bookmark = Bookmark::make(path)) store_->setFileBookmark(file.id, *bookmark);
        store_->addFiles({file.id}, cairnFor(fs::path(path).parent_path().string()));
    }
    // Files still under the row would point at a folder that no longer exists
    // and vanish from every list: the row stays until all of them moved.
    if (failed == 0) {
        store_->hardDeleteFolder(folder.id);
    } else {
        log("Orvane: watched folder ", folder.path, " kept: ", failed, " of ", files.size(),
            " file(s) could not be moved; trying again at the next launch");
    }
    folders = store_->folders();
    if (passWasRunning) indexer_->resume();
    restartWatcher();
    refreshStats();
    postIndexDidChange();
    if (activeLibraryModel) activeLibraryModel->showCairn(*top);
}

void AppState::backfillFolderBookmarks(IndexStore& store) {
    for (const auto& folder : store.folders()) {
        if (store.folderBookmark(folder.id)) continue;
        if (auto bookmark = Bookmark::make(folder.path)) store.setFolderBookmark(folder.id, *bookmark);
    }
    for (const auto& [id, path] : store.looseFilesWithoutBookmark()) {
        std::error_code error;
        if (!fs::exists(path, error)) continue;
        if (auto bookmark = Bookmark::make(path)) store.setFileBookmark(id, *bookmark);
    }
}

void AppState::handleFolderChange() {
    if (repairMovedFolders()) {
        folders = store_->folders();
        restartWatcher();
        postIndexDidChange();
        rebuildVectorIndex();
    } else {
        indexer_->requestRun(false);
    }
}

std::string AppState::watchLimitSentence(int unwatchedFolders) {
    const std::string count = unwatchedFolders == 1 ? "1 folder" : std::to_string(unwatchedFolders) + " folders";
    return "Orvane can't follow changes in " + count +
           ": the system's limit on watched folders is reached. Changes there are found by the next indexing pass. "
           "Raising fs.inotify.max_user_watches (for example with sysctl) lets Orvane follow every folder.";
}

void AppState::startWatching() {
    std::weak_ptr<bool> alive = alive_;
    watcher_->onChange = [this, alive] {
        if (alive.lock()) handleFolderChange();
    };
    watcher_->onWatchLimit = [this, alive](int unwatched) {
        if (alive.lock()) indexing.watchProblem = watchLimitSentence(unwatched);
    };
    restartWatcher();
}

}  // namespace orvane

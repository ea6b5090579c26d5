/*
 * Adds folders to the library, follows them when they move, turns watched-folder rows into linked
 * Cairns and tells the folder watcher which directories to follow. Changes reach the store first;
 * the lists, statistics and view held by the application state are then refreshed from it.
 * startWatching installs the handlers, and a reported change comes back through
 * handleFolderChange, which either repairs moved rows or asks for an indexing pass. Whatever
 * changes the set of folders must end in restartWatcher, which recomputes the paths from the store
 * on the utility queue.
 */
#include "app/watched_folders.h"

#include "app/app_state.h"
#include "app/import_queue.h"

#include "base/log.h"
#include "base/serial_queue.h"
#include "base/settings_keys.h"
#include "indexing/folder_watcher.h"
#include "platform/bookmark.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_files.h"
#include "store/index_store_folders.h"

#include <algorithm>
#include <map>
#include <system_error>

namespace orvane {

namespace fs = std::filesystem;

namespace {


// Resolves symbolic links when the path exists. Otherwise it falls back to the lexical form, so
// "/data/x/../y" becomes "/data/y" without the disk being asked.
std::string canonicalPath(const fs::path& path) {
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    return (error ? path.lexically_normal() : canonical).string();
}

// The added slash keeps siblings apart: "/data/Books" covers "/data/Books/x" but not
// "/data/Books2".
bool covers(const std::string& folder, const std::string& path) {
    return path == folder || path.starts_with(folder + "/");
}

}  // namespace

WatchedFolders::WatchedFolders(AppState& state, SerialQueue& utility) : state_(state), utility_(utility) {}

void WatchedFolders::addFolder(const fs::path& folder) {
    const auto path = canonicalPath(folder);
    // Without linked Cairns the folder is handed to the import queue and nothing here is linked or
    // watched.
    if (!readSetting(state_.settings(), Settings::linkedCairnsEnabled)) {
        state_.imports().importFolder(path);
        return;
    }
    IndexStore& store = state_.store();
    for (const auto& cairn : store.cairnsFacet().cairns()) {
        // A folder already linked, or lying inside a linked one, is followed through that link; a
        // second Cairn would duplicate it.
        if (cairn.linkedPath && !cairn.linkedPath->empty() && covers(*cairn.linkedPath, path)) return;
    }
    const auto id = store.cairnsFacet().createCairn(fs::path(path).filename().string(), std::nullopt);
    if (!id) return;
    // A failed link is only logged. The Cairn stays and is shown, but without a stored link
    // restartWatcher does not find the folder through it.
    if (const StoreStatus linked = store.cairnsFacet().setCairnLink(*id, path, Bookmark::make(path)); !linked) {
        log("Orvane: the Cairn for ", path, " could not be linked to the folder: ", linked.sentence());
    }
    restartWatcher();
    state_.indexer().requestRun(false);
    state_.refreshStats();
    state_.postIndexDidChange();
    if (ActiveLibrary* library = state_.activeLibraryModel()) library->showCairn(*id);
}

// Looks only at rows whose stored path no longer exists and asks their bookmark where the folder
// went. A row without a bookmark, or whose bookmark leads nowhere, is left as it is.
bool WatchedFolders::repairMovedFolders() {
    IndexStore& store = state_.store();
    bool moved = false;
    for (const auto& folder : store.foldersFacet().folders()) {
        std::error_code error;
        if (fs::exists(folder.path, error)) continue;
        const auto bookmark = store.foldersFacet().folderBookmark(folder.id);
        if (!bookmark) continue;
        const auto resolved = Bookmark::resolve(*bookmark);
        if (!resolved || !fs::exists(resolved->path, error)) continue;
        const auto path = canonicalPath(resolved->path);
        // Both paths can be equal when the folder came back between the two checks; there is
        // nothing to relocate then.
        if (path == folder.path) continue;
        if (const StoreStatus relocated = store.foldersFacet().relocateFolder(folder.id, folder.path, path); !relocated) {
            log("Orvane: watched folder ", folder.path, " moved to ", path, " but the library could not follow: ",
                relocated.sentence());
            continue;
        }
        moved = true;
        log("Orvane: watched folder ", folder.path, " moved to ", path);
        // A stale bookmark still resolved this time, so a fresh one is made from the new path
        // while the folder is known to be there.
        if (resolved->stale) {
            if (auto fresh = Bookmark::make(path)) store.foldersFacet().setFolderBookmark(folder.id, *fresh).ignoreFailure();
        }
    }
    return moved;
}

void WatchedFolders::migrateFoldersToLinkedCairns() {
    // Each row is converted on its own, so one that has to be kept does not hold up the others.
    for (const auto& folder : state_.store().foldersFacet().folders()) convertFolderToCairn(folder);
}

// The order matters: pause indexing, list the row's files, create the top Cairn, make each file
// loose and file it, and delete the row last. Each way out must let a paused indexer go again.
void WatchedFolders::convertFolderToCairn(const FolderRef& folder) {
    IndexStore& store = state_.store();
    Indexer& indexer = state_.indexer();
    // A pass would walk the row's files while they move; it is stopped, and
    // let go again afterwards.
    const bool passWasRunning = indexer.isRunning();
    if (passWasRunning) indexer.pauseAndCancel();
    const auto files = store.filesFacet().files(folder.id);
    const auto top = store.cairnsFacet().createCairn(fs::path(folder.path).filename().string(), std::nullopt);
    if (!top) {
        if (passWasRunning) indexer.resume();
        return;
    }
    store.cairnsFacet().setCairnLink(*top, folder.path, Bookmark::make(folder.path)).ignoreFailure();

    std::map<std::string, std::int64_t> cairnOf = {{folder.path, *top}};
    // Finds or creates the Cairn of a directory, parents first. For folder "/d/Books" and a file
    // in "/d/Books/x/y", the calls climb to "/d/Books", which is in the map, then create x under
    // the top Cairn and y under x. The map makes later files of the same directory reuse them.
    std::function<std::int64_t(const std::string&)> cairnFor = [&](const std::string& directory) -> std::int64_t {
        if (auto found = cairnOf.find(directory); found != cairnOf.end()) return found->second;
        const auto parentPath = fs::path(directory).parent_path().string();
        // Ends the climb for a directory outside the folder; its files go to the top Cairn.
        if (!directory.starts_with(folder.path) || directory == folder.path || parentPath.empty()) return *top;
        const auto parent = cairnFor(parentPath);
        auto id = store.cairnsFacet().createCairn(fs::path(directory).filename().string(), parent);
        if (id) {
            store.cairnsFacet().setCairnLink(*id, directory, Bookmark::make(directory)).ignoreFailure();
        } else {
            // When a Cairn cannot be created, its files go to the parent's. That choice is
            // remembered too, so the creation is not tried again for each file.
            id = parent;
        }
        cairnOf[directory] = *id;
        return *id;
    };

    int failed = 0;
    for (const auto& [path, file] : files) {
        // Folder id 0 makes the file loose, under its full path. A file that fails here still
        // belongs to the row and is counted, which keeps the row alive.
        if (!store.filesFacet().moveFile(file.id, 0, path, fs::path(path).filename().string())) {
            ++failed;
            log("Orvane: could not make ", path, " a loose file while converting the watched folder ", folder.path);
            continue;
        }
        if (auto bookmark = Bookmark::make(path)) store.filesFacet().setFileBookmark(file.id, *bookmark).ignoreFailure();
        // A failure here is not counted: the file has already left the row, so deleting the row
        // cannot take it along.
        if (const StoreStatus filed = store.cairnsFacet().addFiles({file.id}, cairnFor(fs::path(path).parent_path().string()));
            !filed) {
            log("Orvane: ", path, " could not be put in its folder's Cairn: ", filed.sentence());
        }
    }
    // Files still under the row would point at a folder that no longer exists
    // and vanish from every list: the row stays until all of them moved.
    if (failed == 0) {
        store.foldersFacet().hardDeleteFolder(folder.id).ignoreFailure();
    } else {
        log("Orvane: watched folder ", folder.path, " kept: ", failed, " of ", files.size(),
            " file(s) could not be moved; trying again at the next launch");
    }
    // Reloaded whether the row was deleted or kept, so that the list in memory matches the store.
    state_.folders = store.foldersFacet().folders();
    if (passWasRunning) indexer.resume();
    restartWatcher();
    state_.refreshStats();
    state_.postIndexDidChange();
    if (ActiveLibrary* library = state_.activeLibraryModel()) library->showCairn(*top);
}

void WatchedFolders::backfillFolderBookmarks(IndexStore& store) {
    for (const auto& folder : store.foldersFacet().folders()) {
        if (store.foldersFacet().folderBookmark(folder.id)) continue;
        if (auto bookmark = Bookmark::make(folder.path)) store.foldersFacet().setFolderBookmark(folder.id, *bookmark).ignoreFailure();
    }
    for (const auto& [id, path] : store.filesFacet().looseFilesWithoutBookmark()) {
        std::error_code error;
        // A file that cannot be found now gets no bookmark and is left for a later call.
        if (!fs::exists(path, error)) continue;
        if (auto bookmark = Bookmark::make(path)) store.filesFacet().setFileBookmark(id, *bookmark).ignoreFailure();
    }
}

void WatchedFolders::handleFolderChange() {
    // After a repair the rows have new paths, so the folder list, the watched paths and the vector
    // index are all renewed. Without one, the change concerns files, and an indexing pass picks it
    // up.
    if (repairMovedFolders()) {
        state_.folders = state_.store().foldersFacet().folders();
        restartWatcher();
        state_.postIndexDidChange();
        state_.rebuildVectorIndex();
    } else {
        state_.indexer().requestRun(false);
    }
}

std::string WatchedFolders::watchLimitSentence(int unwatchedFolders) {
    const std::string count = unwatchedFolders == 1 ? "1 folder" : std::to_string(unwatchedFolders) + " folders";
    return "Orvane can't follow changes in " + count +
           ": the system's limit on watched folders is reached. Changes there are found by the next indexing pass. "
           "Raising fs.inotify.max_user_watches (for example with sysctl) lets Orvane follow every folder.";
}

void WatchedFolders::startWatching() {
    // The handlers hold only a weak reference, so they do not keep the state alive and do nothing
    // once it is gone.
    std::weak_ptr<bool> alive = state_.alive_;
    FolderWatcher& watcher = state_.watcher();
    watcher.onChange = [this, alive] {
        if (alive.lock()) handleFolderChange();
    };
    watcher.onWatchLimit = [this, alive](int unwatched) {
        if (alive.lock()) state_.indexing.watchProblem = watchLimitSentence(unwatched);
    };
    // Comes after the handlers are set, so that a report made as soon as watching starts finds
    // them.
    restartWatcher();
}

// ---- Watching ----
std::set<std::string> WatchedFolders::watchGuards() const {
    // Directories that merging must not climb to, since watching one would take in far more than
    // the library. A home of "/home/u" adds itself, "/media/u" and "/run/media/u".
    std::set<std::string> guards = {"/", "/home", "/mnt", "/media", "/run/media", "/Users", "/Volumes"};
    const fs::path& homeFolder = state_.environment().home;
    const auto home = homeFolder.lexically_normal().string();
    if (!home.empty()) guards.insert(home);
    const auto user = homeFolder.filename().string();
    if (!user.empty()) {
        guards.insert("/media/" + user);
        guards.insert("/run/media/" + user);
    }
    return guards;
}

std::vector<std::string> WatchedFolders::coalesceWatchPaths(const std::set<std::string>& candidates,
                                                            const std::set<std::string>& guards) {
    auto inside = [](const std::string& path, const std::string& folder) {
        // The root needs its own case: "/" plus a slash would give "//", which no normal path
        // starts with.
        return path == folder || (folder == "/" ? path.starts_with('/') : path.starts_with(folder + "/"));
    };
    auto prune = [&](std::set<std::string> paths) {
        std::vector<std::string> kept;
        for (const auto& path : paths) {  // ascending: a folder comes before what is inside it
            bool covered = false;
            // All kept folders are compared, not just the last one: "/a-b" sorts between "/a" and
            // "/a/b".
            for (const auto& folder : kept) covered = covered || inside(path, folder);
            if (!covered) kept.push_back(path);
        }
        return kept;
    };
    std::set<std::string> existing;
    for (const auto& path : candidates) {
        std::error_code error;
        if (fs::is_directory(path, error)) existing.insert(path);
    }
    auto paths = prune(existing);
    // Each step replaces the deepest path with its parent, and pruning then absorbs the siblings.
    // With 25 paths, of which "/d/u/a/b" and "/d/u/a/c" are the deepest, one step gives "/d/u/a"
    // for both and leaves 24, which ends the loop.
    for (int step = 0; paths.size() > kWatchPathTarget && step < kWatchMergeSteps; ++step) {
        auto depth = [](const std::string& path) { return std::count(path.begin(), path.end(), '/'); };
        auto deepest = paths.begin();
        for (auto it = paths.begin(); it != paths.end(); ++it) {
            if (depth(*it) > depth(*deepest)) deepest = it;
        }
        const auto parent = fs::path(*deepest).parent_path().string();
        // Merging stops altogether at a guard, so the result can stay above the target.
        if (parent.empty() || guards.contains(parent)) break;
        *deepest = parent;
        paths = prune(std::set<std::string>(paths.begin(), paths.end()));
    }
    return paths;
}

void WatchedFolders::restartWatcher() {
    const auto guards = watchGuards();
    // The store is read and the directories are checked on the utility queue, which keeps disk
    // work off the caller's thread. The guards are computed beforehand and copied in.
    utility_.async([this, guards] {
        IndexStore& store = state_.store();
        std::set<std::string> candidates;
        for (const auto& cairn : store.cairnsFacet().cairns()) {
            if (cairn.linkedPath && !cairn.linkedPath->empty()) candidates.insert(*cairn.linkedPath);
        }
        // Linked folders are already in the set, so directories inside them are skipped. A nested
        // pair of loose directories that still gets in is pruned by coalesceWatchPaths.
        for (const auto& directory : store.filesFacet().looseFileDirectories()) {
            bool covered = false;
            for (const auto& candidate : candidates) {
                covered = covered || directory == candidate || directory.starts_with(candidate + "/");
            }
            if (!covered) candidates.insert(directory);
        }
        const auto paths = coalesceWatchPaths(candidates, guards);
        log("Orvane: watching ", paths.size(), " path(s) (from ", candidates.size(), " candidate directories)");
        FolderWatcher& watcher = state_.watcher();
        watcher.start(paths);
        // The earlier warning is cleared only when this start stayed within the limit, and on the
        // main thread, where the status is kept.
        if (!watcher.watchLimitReached()) state_.onMain([this] { state_.indexing.watchProblem = std::nullopt; });
    });
}

}  // namespace orvane

#pragma once
// WatchedFolders: the folders of the library on disk. A folder is added as a
// Cairn (linked to the folder, or imported once); watched-folder rows of
// earlier versions are repaired when their folder moved and converted into
// linked Cairn trees; missing bookmarks are stored; and the folder watcher is
// told which folders to follow, and its reports are acted on.
//
// Part of the application state, which owns it; used on the main thread
// unless a method says otherwise.

#include "store/folder_rows.h"
#include "store/library_records.h"

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace orvane {

class AppState;
class IndexStore;
class SerialQueue;

class WatchedFolders {
public:
    static constexpr std::size_t kWatchPathTarget = 24;
    static constexpr int kWatchMergeSteps = 64;

    // `state` owns it; `utility` runs the watcher's restarts. Both outlive it.
    WatchedFolders(AppState& state, SerialQueue& utility);
    WatchedFolders(const WatchedFolders&) = delete;
    WatchedFolders& operator=(const WatchedFolders&) = delete;

    // Adds a folder: a background import of its tree into nested Cairns, or,
    // with "linkedCairnsEnabled", a Cairn linked to it that indexing follows.
    void addFolder(const std::filesystem::path& folder);

    // Recomputes the folders to watch and restarts the watcher, in the background.
    void restartWatcher();
    // Installs the watcher's change and watch-limit handlers, then restarts it.
    void startWatching();
    // The watcher's report: moved folders are repaired, else a pass is asked for.
    void handleFolderChange();
    // Moves watched-folder rows whose folder was moved or renamed to where
    // their bookmark finds it; true when any moved.
    bool repairMovedFolders();
    // Converts every watched-folder row of earlier versions into a linked Cairn tree.
    void migrateFoldersToLinkedCairns();
    // One row: a linked top-level Cairn, a linked Cairn per sub-folder that
    // holds files, the files made loose and filed there. The row is deleted
    // only when every file moved; otherwise it stays for the next launch.
    void convertFolderToCairn(const FolderRef& folder);
    // Stores the bookmarks watched folders and loose files lack. Any thread.
    static void backfillFolderBookmarks(IndexStore& store);

    // The folders to watch for `candidates`: existing folders only, none inside
    // another, and more than 24 merged towards common parents, never up to one
    // of `guards` (the root, /home, /mnt, the user's media folders, the home folder).
    static std::vector<std::string> coalesceWatchPaths(const std::set<std::string>& candidates,
                                                       const std::set<std::string>& guards);
    std::set<std::string> watchGuards() const;
    // The sentence the status shows while the watch limit leaves folders unfollowed.
    static std::string watchLimitSentence(int unwatchedFolders);

private:
    AppState& state_;
    SerialQueue& utility_;
};

}  // namespace orvane

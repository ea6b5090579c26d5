#pragma once
// LibrarySidebar: what the sidebar of one library window lists, a part of its
// LibraryViewModel: the folder tree, the Cairn tree, tags, smart folders and
// favourites, and their counts. A refresh reads them all from the index off the
// main thread; it publishes only while no newer one was asked for, and each
// list that changed is announced through the model.
//
// Threads: as the model's, every member is called on the main executor's thread.

#include "library/library_values.h"
#include "store/cairn_rows.h"
#include "store/favorite_rows.h"
#include "store/folder_rows.h"
#include "store/tag_rows.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

class IndexStore;
class LibraryViewModel;

class LibrarySidebar {
public:
    // One resolved favourite; `icon` names the picture ("hexagon", "folder",
    // "doc", "tag").
    struct FavoriteEntry {
        FavoriteRef ref;
        std::string name;
        std::string icon;
        std::optional<std::string> filePath;
        bool operator==(const FavoriteEntry&) const = default;
    };

    explicit LibrarySidebar(LibraryViewModel& model);
    ~LibrarySidebar();
    LibrarySidebar(const LibrarySidebar&) = delete;
    LibrarySidebar& operator=(const LibrarySidebar&) = delete;

    // Reads every list and count again in the background.
    void refresh();

    const std::vector<FolderNode>& folderTree() const { return folderTree_; }
    const std::vector<TagInfo>& tags() const { return tags_; }
    int unfiledCount() const { return unfiledCount_; }
    int totalCount() const { return totalCount_; }
    // The counts have come in from the index at least once.
    bool loaded() const { return loaded_; }
    int untaggedFileCount() const { return untaggedFileCount_; }
    const std::map<std::int64_t, int>& cairnCounts() const { return cairnCounts_; }
    const std::set<std::int64_t>& cairnsWithContent() const { return cairnsWithContent_; }
    const std::map<std::int64_t, int>& smartCounts() const { return smartCounts_; }
    const std::vector<SmartFolder>& smartFolders() const { return smartFolders_; }
    // The tree, top-level Cairns first in their order.
    const std::vector<Cairn>& cairns() const { return cairns_; }
    const std::vector<FavoriteEntry>& favorites() const { return favorites_; }
    // Colours of the tags that have one; shared by every model of the process.
    static const std::map<std::string, std::string>& tagColorOverrides();

    // Looked up in the tree shown.
    std::optional<std::string> cairnName(std::int64_t id) const;
    std::optional<Cairn> cairn(std::int64_t withId) const;
    // Every Cairn of the tree with its depth, parents before their children.
    std::vector<std::pair<Cairn, int>> flatCairns() const;
    bool isFavorite(const FavoriteRef& ref) const;
    // Whether the folder tree shows folders under `path`.
    bool folderHasChildren(const std::string& path) const;
    // Kept are the references whose Cairn, folder, file or tag still exists.
    static std::vector<FavoriteEntry> resolveFavorites(const std::vector<FavoriteRef>& refs, IndexStore& store,
                                                       const std::vector<Cairn>& cairns,
                                                       const std::vector<FolderRef>& folders,
                                                       const std::vector<TagInfo>& tags);

private:
    friend class LibraryViewModel;
    struct Snapshot;

    void apply(std::uint64_t generation, Snapshot snapshot);
    // The Cairn tree read again from the index at once.
    void reloadCairns();

    LibraryViewModel& model_;
    // Each refresh is numbered when asked for; only the newest may publish.
    std::uint64_t generation_ = 0;
    bool loaded_ = false;
    std::vector<FolderNode> folderTree_;
    std::vector<TagInfo> tags_;
    int unfiledCount_ = 0;
    int totalCount_ = 0;
    int untaggedFileCount_ = 0;
    std::map<std::int64_t, int> cairnCounts_;
    std::set<std::int64_t> cairnsWithContent_;
    std::map<std::int64_t, int> smartCounts_;
    std::vector<SmartFolder> smartFolders_;
    std::vector<Cairn> cairns_;
    std::vector<FavoriteEntry> favorites_;
};

}  // namespace orvane

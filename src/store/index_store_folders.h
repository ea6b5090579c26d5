#pragma once
// The store's folders and the paths the user removed from the library. Reached
// as IndexStore::foldersFacet(); runs on the store's queue like every other
// store call.

#include "base/key_value_store.h"
#include "store/folder_rows.h"
#include "store/index_store.h"
#include "store/store_status.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane {

// A handle: it holds no state of its own and must not outlive the store that made it.
class FoldersFacet {
public:
    // Folder rows of earlier versions that are not removed, oldest first.
    std::vector<FolderRef> folders();
    std::optional<Bytes> folderBookmark(std::int64_t id);  // absent for none or empty
    StoreStatus setFolderBookmark(std::int64_t id, const Bytes& bookmark);
    // Re-paths the folder and those of its files under `from` + "/". A row whose
    // new path another row holds keeps its old path.
    StoreStatus relocateFolder(std::int64_t id, const std::string& from, const std::string& to);
    // Replaces each folder path by its canonical form (files keep their paths).
    StoreStatus canonicalizeFolderPaths();
    // Deletes removed folder rows with their files and everything keyed by them.
    StoreStatus purgeRemovedFolders();
    // Deletes the folder row only; its files stay.
    StoreStatus hardDeleteFolder(std::int64_t id);
    // Paths the user removed from the library; walks skip them.
    std::set<std::string> ignoredPaths();
    StoreStatus addIgnoredPath(const std::string& path);
    StoreStatus removeIgnoredPath(const std::string& path);
    // Deletes files whose name is one of the ignorable names, wherever they lie.
    StoreStatus purgeIgnorableFiles();

private:
    friend class IndexStore;
    using Impl = IndexStore::Impl;
    explicit FoldersFacet(IndexStore::Impl& impl) : impl_(&impl) {}

    IndexStore::Impl* impl_;
};

}  // namespace orvane

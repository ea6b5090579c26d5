#pragma once
// The store's Cairns: nested, database-only groups of files. Creating, moving,
// reordering, linking, filling and deleting them, and the undo record of a
// deleted subtree. Reached as IndexStore::cairnsFacet(); runs on the store's
// queue like every other store call.

#include "store/cairn_rows.h"
#include "store/index_store.h"
#include "store/store_status.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane {

// A handle: it holds no state of its own and must not outlive the store that made it.
class CairnsFacet {
public:
    // Names are stored as passed (NUL characters dropped); trimming and any rule
    // about empty or clashing names belong to the callers.
    //
    // The new Cairn goes last among its siblings. Absent when the insert failed.
    StoreValue<std::int64_t> createCairn(const std::string& name, std::optional<std::int64_t> parentId);
    StoreStatus renameCairn(std::int64_t id, const std::string& name);
    StoreStatus setCairnColor(std::int64_t id, const std::optional<std::string>& color);
    StoreStatus setCairnNote(std::int64_t id, const std::string& note);
    // Moves the Cairn last under `parentId` (top level when absent). Refused, with
    // nothing written, when the move would make the Cairn its own ancestor or no
    // Cairn has the id.
    StoreStatus setCairnParent(std::int64_t cairnId, std::optional<std::int64_t> parentId);
    // Positions 1, 2, 3, … in list order; one sibling group, in one transaction.
    StoreStatus reorderCairns(const std::vector<std::int64_t>& ids);
    // Deletes the Cairn with every descendant, their memberships and favourites,
    // in one transaction. Files are untouched.
    StoreStatus deleteCairn(std::int64_t id);

    CairnBackup cairnBackup(std::int64_t id);
    // Puts the rows back with their ids; a Cairn whose id is taken keeps its row
    // and only takes the backup's colour. All or nothing: false, with nothing
    // changed, when a write failed.
    StoreStatus restoreCairnBackup(const CairnBackup& backup);

    StoreStatus setCairnLink(std::int64_t id, const std::string& path, const std::optional<Bytes>& bookmark);
    std::optional<Bytes> cairnLinkBookmark(std::int64_t id);  // absent for none or empty
    StoreStatus clearCairnLink(std::int64_t id);
    // The folder a folder import made the Cairn from, or none.
    StoreStatus setCairnSource(std::int64_t id, const std::optional<std::string>& path);
    // The Cairn made earlier from that folder under that parent (top level when absent).
    std::optional<std::int64_t> cairnId(const std::string& importedFrom, std::optional<std::int64_t> parentId);
    // Every Cairn, flat, by position then id; `children` is left absent.
    std::vector<Cairn> cairns();
    // Cairns that hold a membership or have a child.
    std::set<std::int64_t> cairnsWithContent();
    // Memberships are added only where both the Cairn and the file have rows.
    StoreStatus addFiles(const std::vector<std::int64_t>& fileIds, std::int64_t toCairn);
    StoreStatus removeFiles(const std::vector<std::int64_t>& fileIds, std::int64_t fromCairn);
    std::vector<std::int64_t> directFileIds(std::int64_t inCairn);
    // Files in the Cairn or any descendant, each once.
    std::vector<std::int64_t> fileIdsInCairnTree(std::int64_t cairnId);
    std::vector<std::int64_t> cairnIds(std::int64_t containingFile);

private:
    friend class IndexStore;
    using Impl = IndexStore::Impl;
    explicit CairnsFacet(IndexStore::Impl& impl) : impl_(&impl) {}

    IndexStore::Impl* impl_;
};

}  // namespace orvane

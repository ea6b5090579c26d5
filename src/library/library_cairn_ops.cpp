// Creating, renaming, colouring, nesting and ordering Cairns, and filing files
// in them; each change is one named undo step.

#include "library/library_jobs.h"
#include "library/library_view_model.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"

#include <algorithm>

namespace orvane {

namespace {

// The ids of the siblings under `parent` (the top level when absent) in the tree shown.
std::vector<std::int64_t> siblingIds(const std::vector<Cairn>& tree, std::optional<std::int64_t> parent) {
    const std::vector<Cairn>* level = &tree;
    if (parent) {
        const Cairn* found = SidebarTrees::findCairn(tree, *parent);
        if (!found || !found->children) return {};
        level = &*found->children;
    }
    std::vector<std::int64_t> ids;
    for (const auto& c : *level) ids.push_back(c.id);
    return ids;
}

// The parent of `id` in the tree shown: none at top level, absent when not found.
std::optional<std::optional<std::int64_t>> parentOf(const std::vector<Cairn>& tree, std::int64_t id) {
    std::optional<std::optional<std::int64_t>> found;
    CairnNesting::walk(tree, [&](const Cairn& c, int, std::optional<std::int64_t> parent) {
        if (c.id == id) found = parent;
        return c.id == id;
    });
    return found;
}

}  // namespace

bool LibraryViewModel::cairnIsDescendant(std::int64_t id, std::int64_t of) const {
    const Cairn* root = SidebarTrees::findCairn(sidebar_.cairns(), of);
    if (!root || !root->children) return false;
    return SidebarTrees::findCairn(*root->children, id) != nullptr;
}

void LibraryViewModel::createCairnInline(std::optional<std::int64_t> parentId) {
    const std::string name = parentId ? "New Nested Cairn" : "New Cairn";
    std::optional<std::int64_t> created;
    undoable(name, [&] {
        auto made = store_.cairnsFacet().createCairn(name, parentId);
        created = made;
        return made.status();
    });
    if (!created) return;
    sidebar_.reloadCairns();
    if (!parentId) {
        setSelection(SidebarItem::cairn(*created));
        setEditingCairnID(*created);
    } else {
        if (selection_ != SidebarItem::cairn(*parentId)) setSelection(SidebarItem::cairn(*parentId));
        renameWhenListed_ = -*created;
        refreshRecords();
    }
    refreshSidebar();
}

void LibraryViewModel::commitCairnName(const Cairn& cairn, const std::optional<std::string>& name) {
    setEditingCairnID(std::nullopt);
    if (renamingRecordID_ == -cairn.id) {
        renamingRecordID_.reset();
        announce(Property::renamingRecordID);
    }
    if (!name) return;
    const std::string trimmed = trimmedName(*name);
    if (trimmed.empty() || trimmed == cairn.name) return;
    undoable("Rename Cairn", [&] {
        return store_.cairnsFacet().renameCairn(cairn.id, trimmed);
    });
}

void LibraryViewModel::setCairnColor(std::int64_t id, const std::optional<std::string>& color) {
    undoable("Change Cairn Color", [&] {
        return store_.cairnsFacet().setCairnColor(id, color);
    });
}

void LibraryViewModel::setCairnNote(const std::string& note, std::int64_t cairnId) {
    // In order on the records lane, as a file's note (setNote).
    runInBackground(static_cast<int>(LibraryJobs::Lane::records),
                    [&store = store_, cairnId, note] { store.cairnsFacet().setCairnNote(cairnId, note).ignoreFailure(); });
    if (Cairn* shown = SidebarTrees::findCairn(sidebar_.cairns_, cairnId)) shown->notes = note;
    announce(Property::cairns);
    for (auto& row : records_) {
        if (row.id == -cairnId) {
            row.notes = note;
            announce(Property::records);
            break;
        }
    }
}

bool LibraryViewModel::nestCairn(std::int64_t id, std::int64_t under) {
    if (id == under || cairnIsDescendant(under, id)) return false;
    const auto parent = parentOf(sidebar_.cairns(), id);
    if (parent && *parent == under) return false;
    undoable("Nest Cairn", [&] {
        return store_.cairnsFacet().setCairnParent(id, under);
    });
    return true;
}

void LibraryViewModel::insertCairn(std::int64_t id, std::optional<std::int64_t> into, int at) {
    if (into && (*into == id || cairnIsDescendant(*into, id))) return;
    auto order = siblingIds(sidebar_.cairns(), into);
    std::erase(order, id);
    const auto index = static_cast<std::size_t>(std::clamp(at, 0, static_cast<int>(order.size())));
    order.insert(order.begin() + static_cast<long>(index), id);
    undoable("Move Cairn", [&] {
        StoreStatus status = store_.cairnsFacet().setCairnParent(id, into);
        if (status.isFailure()) return status;
        return store_.cairnsFacet().reorderCairns(order);
    });
}

void LibraryViewModel::moveCairns(std::optional<std::int64_t> parentId, const std::set<int>& from, int to) {
    const auto siblings = siblingIds(sidebar_.cairns(), parentId);
    if (siblings.empty()) return;
    const int count = static_cast<int>(siblings.size());
    std::set<int> moving;
    for (int offset : from) {
        if (offset >= 0 && offset < count) moving.insert(offset);
    }
    if (moving.empty()) return;
    const int destination = std::clamp(to, 0, count);
    std::vector<std::int64_t> order;
    for (int i = 0; i < destination; ++i) {
        if (!moving.count(i)) order.push_back(siblings[static_cast<std::size_t>(i)]);
    }
    for (int i : moving) order.push_back(siblings[static_cast<std::size_t>(i)]);
    for (int i = destination; i < count; ++i) {
        if (!moving.count(i)) order.push_back(siblings[static_cast<std::size_t>(i)]);
    }
    undoable("Reorder Cairns", [&] {
        return store_.cairnsFacet().reorderCairns(order);
    });
}

void LibraryViewModel::disconnectCairn(const Cairn& cairn) {
    undoable("Disconnect Cairn", [&] {
        return store_.cairnsFacet().clearCairnLink(cairn.id);
    });
    if (connections_.requestIndexingPass) connections_.requestIndexingPass();
}

void LibraryViewModel::addFiles(const std::vector<std::int64_t>& fileIds, std::int64_t toCairn) {
    std::vector<std::int64_t> files;
    std::copy_if(fileIds.begin(), fileIds.end(), std::back_inserter(files), [](std::int64_t id) { return id > 0; });
    if (files.empty()) return;
    undoable("Add to Cairn", [&] {
        return store_.cairnsFacet().addFiles(files, toCairn);
    });
}

void LibraryViewModel::removeFilesFromCurrentCairn(const std::vector<std::int64_t>& fileIds) {
    if (!selection_) return;
    const auto* current = std::get_if<SidebarItem::Cairn>(&selection_->value);
    if (!current) return;
    std::vector<std::int64_t> files;
    std::copy_if(fileIds.begin(), fileIds.end(), std::back_inserter(files), [](std::int64_t id) { return id > 0; });
    if (files.empty()) return;
    const std::int64_t cairnId = current->id;
    undoable("Remove from Cairn", [&] {
        return store_.cairnsFacet().removeFiles(files, cairnId);
    });
}

}  // namespace orvane

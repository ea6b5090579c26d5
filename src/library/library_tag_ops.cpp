// Creating, renaming, colouring, assigning and deleting tags, favourites, and
// keeping smart folders; each change is one named undo step.

#include "base/temporary_files.h"
#include "library/library_view_model.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"

#include <algorithm>
#include <chrono>

namespace orvane {

namespace {
// Changes tags, favourites and smart folders in the store, with each write made inside undoable,
// whose closure returns the store's status. Where a change renames or removes the item the sidebar
// has selected, the selection then moves to its successor or to all files, and this test decides
// whether that is needed. Name checks use the tags the sidebar shows, while setTags also patches
// the rows already in memory.
bool selects(const std::optional<SidebarItem>& selection, const SidebarItem& item) {
    return selection && *selection == item;
}
}  // namespace

// The free name is picked from the tags shown. Creating the tag and applying it share one closure,
// so they form a single undo step, and the new tag is then selected with its name open for
// editing.
void LibraryViewModel::createTagInline(const std::vector<std::int64_t>& applyTo) {
    const std::string name = freeTagName(sidebar_.tags());
    undoable("New Tag", [&] {
        StoreStatus status = store_.tagsFacet().createTag(name);
        // Runs only if the tag was created; with no files given, the tag simply starts out unused.
        if (status && !applyTo.empty()) status = store_.tagsFacet().addTag(name, applyTo);
        return status;
    });
    setSelection(SidebarItem::tag(name));
    setEditingTagName(name);
}

// Editing ends whatever the outcome, and no name means it was cancelled. Surrounding blanks are
// trimmed first, so " Work " typed over "Work" is no change and makes no undo step.
void LibraryViewModel::commitTagName(const std::string& current, const std::optional<std::string>& name) {
    setEditingTagName(std::nullopt);
    if (!name) return;
    const std::string trimmed = trimmedName(*name);
    if (trimmed.empty() || trimmed == current) return;
    // A name another tag already has leaves the old one in place. The comparison is exact, so
    // "work" and "Work" are different names.
    for (const auto& t : sidebar_.tags()) {
        if (t.name == trimmed) return;
    }
    renameTag(current, trimmed);
}

void LibraryViewModel::renameTag(const std::string& from, const std::string& to) {
    // On failure the selection stays on the old name, which is still the stored one.
    if (!undoable("Rename Tag", [&] {
            return store_.tagsFacet().renameTag(from, to);
        })) {
        return;
    }
    if (selects(selection_, SidebarItem::tag(from))) setSelection(SidebarItem::tag(to));
}

void LibraryViewModel::setTagColor(const std::string& name, const std::optional<std::string>& color) {
    undoable("Change Tag Color", [&] {
        return store_.tagsFacet().setTagColor(name, color);
    });
}

void LibraryViewModel::convertTagToCairn(const std::string& name) {
    // Read before the conversion, because once the tag is deleted there is nothing left to tell
    // which files carried it.
    const auto files = store_.tagsFacet().fileIdsTaggedWith(name);
    std::optional<std::int64_t> created;
    undoable("Convert Tag to Cairn", [&] {
        auto made = store_.cairnsFacet().createCairn(name, std::nullopt);
        created = made;
        if (!made) return made.status();  // the tag stays; nothing changed
        StoreStatus status = store_.cairnsFacet().addFiles(files, *made);
        // Deletion comes last and only after the files were added, so a failed addFiles does not
        // cost them their tag.
        if (status) status = store_.tagsFacet().deleteTag(name);
        return status;
    });
    if (created && selects(selection_, SidebarItem::tag(name))) setSelection(SidebarItem::cairn(*created));
}

void LibraryViewModel::addTag(const std::string& name, const std::vector<std::int64_t>& toFileIds) {
    undoable("Add Tag", [&] {
        return store_.tagsFacet().addTag(name, toFileIds);
    });
}

void LibraryViewModel::removeTag(const std::string& name, const std::vector<std::int64_t>& fromFileIds) {
    undoable("Remove Tag", [&] {
        return store_.tagsFacet().removeTag(name, fromFileIds);
    });
}

void LibraryViewModel::deleteTag(const std::string& name) {
    undoable("Delete Tag", [&] {
        return store_.tagsFacet().deleteTag(name);
    });
    if (selects(selection_, SidebarItem::tag(name))) setSelection(SidebarItem::all());
}

void LibraryViewModel::setTags(const std::vector<std::string>& tags, const RecordItem& record) {
    if (record.id < 0) return;
    undoable("Edit Tags", [&] {
        // A file the store no longer has counts as success with nothing written.
        return store_.scopesFacet().record(record.id) ? store_.tagsFacet().setTags(record.id, tags) : StoreStatus::ok();
    });
    // The row shows the stored tags at once, before the reload lands.
    const auto row = std::find_if(records_.begin(), records_.end(), [&](const RecordItem& r) { return r.id == record.id; });
    // The file may be a listed row, a copy kept by the selection, or both, and each one found is
    // patched. With neither there is nothing to show, so the read below is skipped.
    const auto copy = fileSelection_.outOfScopeRecords_.find(record.id);
    if (row == records_.end() && copy == fileSelection_.outOfScopeRecords_.end()) return;
    // Read back instead of using `tags`, so that after a failed write the row still shows what is
    // stored. A file that is gone shows no tags.
    const auto stored = store_.scopesFacet().record(record.id);
    const std::vector<std::string> now = stored ? stored->tags : std::vector<std::string>{};
    if (copy != fileSelection_.outOfScopeRecords_.end()) copy->second.tags = now;
    if (row != records_.end()) {
        row->tags = now;
        announce(Property::records);
    }
}

void LibraryViewModel::toggleFavorite(const FavoriteRef& ref) {
    // Asked once, before the write, since the same answer picks the undo name, the store call and
    // whether the selection must move.
    const bool was = isFavorite(ref);
    if (!undoable(was ? "Remove Favorite" : "Add Favorite", [&] {
            return was ? store_.favoritesFacet().removeFavorite(ref) : store_.favoritesFacet().addFavorite(ref);
        })) {
        return;
    }
    if (was && selects(selection_, SidebarItem::favorite(ref))) setSelection(SidebarItem::all());
}

void LibraryViewModel::newSmartFolder() {
    SmartFolder folder;
    // -1 marks a folder not yet stored; saveSmartFolder tests for it and then passes the store no
    // id.
    folder.id = -1;
    folder.name = "New Smart Folder";
    SmartRule rule;
    rule.id = randomUUID();
    rule.field = SmartRule::Field::title;
    rule.op = SmartRule::Op::contains;
    rule.date = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    folder.criteria.matchAll = false;
    folder.criteria.rules = {rule};
    editSmartFolder(folder);
}

void LibraryViewModel::saveSmartFolder(const SmartFolder& folder) {
    const bool isNew = folder.id == -1;
    // Stays empty when the write fails, which later decides between selecting the folder and only
    // reloading the records.
    std::optional<std::int64_t> saved;
    undoable(isNew ? "New Smart Folder" : "Edit Smart Folder", [&] {
        auto written = store_.favoritesFacet().saveSmartFolder(isNew ? std::nullopt : std::optional<std::int64_t>(folder.id),
                                              folder.name, folder.criteria);
        saved = written;
        return written.status();
    });
    showingSmartFolderEditor_ = false;
    announce(Property::showingSmartFolderEditor);
    editingSmartFolder_.reset();
    announce(Property::editingSmartFolder);
    // Read at once on this thread, so the saved folder is listed before it is selected below; its
    // count follows with the background refresh.
    sidebar_.smartFolders_ = store_.favoritesFacet().smartFolders();
    announce(Property::smartFolders);
    refreshSidebar();
    if (saved) {
        setSelection(SidebarItem::smart(*saved));
    } else {
        refreshRecords();
    }
}

void LibraryViewModel::deleteSmartFolder(const SmartFolder& folder) {
    undoable("Delete Smart Folder", [&] {
        return store_.favoritesFacet().deleteSmartFolder(folder.id);
    });
    if (selects(selection_, SidebarItem::smart(folder.id))) setSelection(SidebarItem::all());
}

}  // namespace orvane

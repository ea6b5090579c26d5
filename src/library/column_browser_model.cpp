/*
 * Keeps the state of a column browser: what each column lists, what is selected in it, and how
 * clicks and keys change both. Column 0 comes from the root or the search, and column d from the
 * container in stack_[d - 1]; entries are built anew from library_ on every call.
 * columnSelections_ maps a depth to an entry id, and its deepest key is the active column. Clicks
 * and arrow keys mostly go through select, which cuts the deeper columns before opening a
 * container. Selection changes are reported through actions_, where each callback may be unset.
 */
#include "library/column_browser_model.h"

#include "base/text.h"
#include "store/cairn_rows.h"
#include "store/folder_rows.h"

#include <algorithm>

namespace orvane {

namespace {

// The distant past: midnight at the start of the year 1, in seconds since 1970.
constexpr double kDistantPast = -62'135'596'800.0;

// Spaces and tabs at the ends do not count, and length is measured in graphemes: " a " is one and
// leaves the search off, "ab" turns it on.
bool searchActive(const std::string& text) {
    return graphemeCount(trimmed(text, [](char32_t c) { return c == U' ' || c == U'\t'; })) >= 2;
}

}  // namespace

// Null for a folder node. The pointer leads into the node itself, so it must not outlive the node
// or a change of its value.
const std::int64_t* ColumnNode::cairnId() const {
    const auto* ref = std::get_if<CairnRef>(&value);
    return ref ? &ref->id : nullptr;
}

const std::string* ColumnNode::folderPath() const {
    const auto* ref = std::get_if<FolderRef>(&value);
    return ref ? &ref->path : nullptr;
}

// The prefix keeps record 7 ("file-7") and cairn 7 ("cairn-7") apart within one column.
// selectedRecordIDsChanged builds the "file-" form by hand, so the two must change together.
std::string ColumnEntry::id() const {
    if (const RecordItem* file = record()) return "file-" + std::to_string(file->id);
    const ColumnNode& node = container()->node;
    if (const std::string* path = node.folderPath()) return "folder-" + *path;
    return "cairn-" + std::to_string(*node.cairnId());
}

// ---- Entries ----

const Cairn* ColumnBrowserModel::findCairn(std::int64_t id, const std::vector<Cairn>& in) {
    return CairnNesting::find(in, id);
}

// Searches depth first for an exactly equal path. The result points into the given tree and is
// valid only while that tree stays unchanged.
const FolderNode* ColumnBrowserModel::findFolder(const std::string& path, const std::vector<FolderNode>& in) {
    for (const FolderNode& folder : in) {
        if (folder.path == path) return &folder;
        if (folder.children)
            if (const FolderNode* found = findFolder(path, *folder.children)) return found;
    }
    return nullptr;
}

std::vector<ColumnEntry> ColumnBrowserModel::recordEntries(const std::vector<RecordItem>& records) const {
    std::vector<ColumnEntry> entries;
    entries.reserve(records.size());
    for (const RecordItem& record : records) entries.push_back({record});
    return entries;
}

ColumnEntry ColumnBrowserModel::cairnContainer(const Cairn& cairn) const {
    const char* icon = library_.cairnsWithContent.contains(cairn.id) ? "hexagon.fill" : "hexagon";
    return {ColumnEntry::Container{ColumnNode::cairn(cairn.id), cairn.name, icon}};
}

std::vector<ColumnEntry> ColumnBrowserModel::rootEntries() const {
    // An active search comes before the root, so column 0 shows the records whatever the root is.
    // The last case, below, lists the top cairns followed by the unfiled records.
    if (searchActive(library_.searchText)) return recordEntries(library_.records);
    if (const auto* node = std::get_if<ColumnNode>(&root_.value)) return childEntries(*node);
    if (std::holds_alternative<ColumnRoot::Records>(root_.value)) return recordEntries(library_.records);
    std::vector<ColumnEntry> entries;
    for (const Cairn& cairn : library_.cairns) entries.push_back(cairnContainer(cairn));
    if (library_.scopeRecords)
        for (RecordItem& record : library_.scopeRecords(LibraryScope::unfiled())) entries.push_back({std::move(record)});
    return entries;
}

std::vector<ColumnEntry> ColumnBrowserModel::childEntries(const ColumnNode& node) const {
    std::vector<ColumnEntry> entries;
    // A starting value only; both branches replace it.
    LibraryScope scope = LibraryScope::unfiled();
    if (const std::string* path = node.folderPath()) {
        // A folder no longer in the tree adds no subfolders, but its path still serves as the
        // scope for the records below.
        const FolderNode* folder = findFolder(*path, library_.folderTree);
        if (folder && folder->children)
            for (const FolderNode& child : *folder->children)
                entries.push_back({ColumnEntry::Container{ColumnNode::folder(child.path), child.name, "folder"}});
        scope = LibraryScope::folderDirect(*path);
    } else {
        const std::int64_t id = *node.cairnId();
        const Cairn* found = findCairn(id, library_.cairns);
        if (found && found->children)
            for (const Cairn& child : *found->children) entries.push_back(cairnContainer(child));
        scope = LibraryScope::cairn(id);
    }
    if (library_.scopeRecords)
        for (RecordItem& record : library_.scopeRecords(scope)) entries.push_back({std::move(record)});
    return entries;
}

std::vector<ColumnEntry> ColumnBrowserModel::entries(int depth) const {
    if (depth == 0) return rootEntries();
    // With two open containers, depths 1 and 2 use stack_[0] and stack_[1]; depth 3 or a negative
    // depth gives an empty list.
    if (depth >= 1 && depth - 1 < int(stack_.size())) return childEntries(stack_[std::size_t(depth - 1)]);
    return {};
}

RecordItem ColumnBrowserModel::cairnItem(const Cairn& cairn) const {
    RecordItem item;
    // Negated so that a cairn can travel through callbacks that take records without being
    // mistaken for one: cairn 5 becomes -5, apart from record 5 as long as ids are positive.
    item.id = -cairn.id;
    item.name = cairn.name;
    auto count = library_.cairnCounts.find(cairn.id);
    // For a cairn the size field carries its count from cairnCounts, or 0 when it has no entry
    // there.
    item.size = count == library_.cairnCounts.end() ? 0 : count->second;
    item.kind = cairn.linkedPath && library_.linkedCairnsEnabled ? "Connected Cairn" : "Cairn";
    item.modified = item.created = item.added = kDistantPast;
    item.notes = cairn.notes;
    item.cairnColor = cairn.color;
    item.cairnHasContent = library_.cairnsWithContent.contains(cairn.id);
    return item;
}

// ---- Following the window ----

void ColumnBrowserModel::reset() {
    // Depths and entry ids mean something only for the columns they were taken from, so they all
    // go together when column 0 gets other contents. No callback is called.
    stack_.clear();
    columnSelections_.clear();
    focusedDepth_ = 0;
    anchorID_.reset();
    scrollTarget_.reset();
}

void ColumnBrowserModel::setRoot(ColumnRoot root) {
    root_ = std::move(root);
    reset();
}

void ColumnBrowserModel::setSearchText(std::string text) {
    library_.searchText = std::move(text);
    const bool active = searchActive(library_.searchText);
    // Columns are reset only when the search turns on or off: "a" to "ab" resets them, "ab" to
    // "abc" keeps the open path and the selections.
    if (active == searchWasActive_) return;
    searchWasActive_ = active;
    reset();
}

void ColumnBrowserModel::selectedRecordIDsChanged(const std::set<std::int64_t>& ids) {
    if (ids.size() != 1) return;
    const std::string fid = "file-" + std::to_string(*ids.begin());
    // A record already marked in some column stays there, so a selection that began with a click
    // here does not move to another column listing the same record.
    for (const auto& [depth, id] : columnSelections_)
        if (id == fid) return;
    // Goes from the last open column back to the first, so a record listed in several columns is
    // marked in the deepest. If none lists it, nothing changes.
    for (int depth = int(stack_.size()); depth >= 0; --depth) {
        const std::vector<ColumnEntry> listed = entries(depth);
        const bool found = std::any_of(listed.begin(), listed.end(), [&](const ColumnEntry& e) { return e.id() == fid; });
        if (!found) continue;
        columnSelections_[depth] = fid;
        columnSelections_.erase(columnSelections_.upper_bound(depth), columnSelections_.end());
        return;
    }
}

void ColumnBrowserModel::focusRequested() {
    // An existing selection is kept; otherwise focus would jump back to the first entry.
    if (!columnSelections_.empty()) return;
    const std::vector<ColumnEntry> first = entries(0);
    if (!first.empty()) select(first.front(), 0);
}

// ---- Clicks and keys ----

void ColumnBrowserModel::markSelected(const ColumnEntry& entry, int depth) {
    focusedDepth_ = depth;
    columnSelections_[depth] = entry.id();
    // upper_bound finds the first key above depth, so this column's own mark survives.
    columnSelections_.erase(columnSelections_.upper_bound(depth), columnSelections_.end());
    // Leaves this column as the last one: with three open containers and depth 1, one stays and
    // columns 0 and 1 remain. select relies on this when it pushes the next container.
    if (int(stack_.size()) > depth) stack_.resize(std::size_t(depth));
}

void ColumnBrowserModel::select(const ColumnEntry& entry, int depth) {
    markSelected(entry, depth);
    if (const RecordItem* file = entry.record()) {
        if (actions_.selectSingle) actions_.selectSingle(*file);
        return;
    }
    const ColumnNode& node = entry.container()->node;
    // markSelected has cut the stack to at most depth nodes, so the container lands at index depth
    // and its children fill column depth + 1. This needs every shallower container to be open
    // already.
    stack_.push_back(node);
    const Cairn* found = node.cairnId() ? cairn(*node.cairnId()) : nullptr;
    // A cairn is reported as a record made by cairnItem. A folder, or a cairn that is not found,
    // has no such record, so the selection outside is cleared instead.
    if (found) {
        if (actions_.selectSingle) actions_.selectSingle(cairnItem(*found));
    } else if (actions_.deselectAll) {
        actions_.deselectAll();
    }
}

void ColumnBrowserModel::selectFile(const ColumnEntry& entry, int depth, bool shift, bool command) {
    const RecordItem* clicked = entry.record();
    if (!clicked) {
        select(entry, depth);
        return;
    }
    // A copy, because the id is read again after the callbacks, which may replace the list that
    // the entry belongs to.
    const RecordItem record = *clicked;
    markSelected(entry, depth);
    // Command wins when both keys are held, and the toggled record becomes the anchor for a later
    // shift click.
    if (command) {
        if (actions_.toggleSelection) actions_.toggleSelection(record);
        anchorID_ = record.id;
        return;
    }
    // The range covers the files of this column in listed order, without containers. The anchor
    // stays put, so another shift click measures from the same file.
    if (shift && anchorID_) {
        std::vector<RecordItem> files;
        for (const ColumnEntry& listed : entries(depth))
            if (const RecordItem* file = listed.record()) files.push_back(*file);
        auto position = [&](std::int64_t id) {
            return std::find_if(files.begin(), files.end(), [id](const RecordItem& r) { return r.id == id; });
        };
        auto anchor = position(*anchorID_);
        auto here = position(record.id);
        if (anchor != files.end() && here != files.end()) {
            // Ordering the two lets the range run either way: in A B C D with anchor D and a click
            // on B, it is B to D. The + 1 takes in the upper end.
            const auto [low, high] = std::minmax(anchor, here);
            if (actions_.selectRange) actions_.selectRange(std::vector<RecordItem>(low, high + 1));
            return;
        }
    }
    // Also reached by a shift click whose anchor is not among this column's files; it then acts as
    // a plain click and sets a new anchor.
    if (actions_.selectSingle) actions_.selectSingle(record);
    anchorID_ = record.id;
}

void ColumnBrowserModel::clickEmptySpace(int depth) {
    // Select all works on focusedDepth_, so it can act on this column even though nothing is
    // selected here now.
    focusedDepth_ = depth;
    columnSelections_.erase(depth);
    if (actions_.deselectAll) actions_.deselectAll();
}

int ColumnBrowserModel::activeDepth() const {
    // The map is ordered, so its last key is the deepest. Zero also stands for no selection at
    // all, which is why moveRight and moveLeft test for that first.
    return columnSelections_.empty() ? 0 : columnSelections_.rbegin()->first;
}

std::optional<std::string> ColumnBrowserModel::selection(int depth) const {
    auto found = columnSelections_.find(depth);
    if (found == columnSelections_.end()) return std::nullopt;
    return found->second;
}

bool ColumnBrowserModel::moveVertical(int delta) {
    const int active = activeDepth();
    const std::vector<ColumnEntry> listed = entries(active);
    if (listed.empty()) return false;
    const std::optional<std::string> selected = selection(active);
    auto at = selected ? std::find_if(listed.begin(), listed.end(), [&](const ColumnEntry& e) { return e.id() == *selected; })
                       : listed.end();
    std::size_t target;
    if (at == listed.end()) {
        // With no selection, or one no longer listed, up starts at the last entry and down at the
        // first.
        target = delta < 0 ? listed.size() - 1 : 0;
    } else {
        const long long i = at - listed.begin();
        // Signed arithmetic lets a step above the top go negative before it is clamped: from index
        // 1, a delta of -3 gives -2 and then 0.
        const long long moved = std::clamp<long long>(i + delta, 0, (long long)listed.size() - 1);
        // At the edge the key counts as handled, but nothing is selected again or scrolled.
        if (moved == i) return true;
        target = std::size_t(moved);
    }
    select(listed[target], active);
    scrollTarget_ = ScrollTarget{active, listed[target].id()};
    return true;
}

bool ColumnBrowserModel::moveRight() {
    if (columnSelections_.empty()) return false;
    const int active = activeDepth();
    const std::vector<ColumnEntry> listed = entries(active);
    const std::string& selected = columnSelections_.at(active);
    auto at = std::find_if(listed.begin(), listed.end(), [&](const ColumnEntry& e) { return e.id() == selected; });
    // False for a file, which has no column to its right. An open but empty container still
    // returns true below, with the selection unmoved.
    if (at == listed.end() || at->record()) return false;
    const std::vector<ColumnEntry> next = entries(active + 1);
    if (!next.empty()) {
        select(next.front(), active + 1);
        scrollTarget_ = ScrollTarget{active + 1, next.front().id()};
    }
    return true;
}

bool ColumnBrowserModel::moveLeft() {
    if (columnSelections_.empty()) return false;
    const int active = activeDepth();
    if (active == 0) return false;
    // stack_ is left alone, so the column just left stays open and moveRight can enter it again at
    // its first entry.
    columnSelections_.erase(active);
    if (actions_.deselectAll) actions_.deselectAll();
    return true;
}

void ColumnBrowserModel::selectAllInActiveColumn() {
    std::vector<RecordItem> collected;
    for (const ColumnEntry& entry : entries(focusedDepth_)) {
        if (const RecordItem* file = entry.record()) {
            collected.push_back(*file);
        } else if (const std::int64_t* id = entry.container()->node.cairnId()) {
            // Cairns join as records with negated ids; folders are skipped because they have no
            // record form.
            if (const Cairn* found = cairn(*id)) collected.push_back(cairnItem(*found));
        }
    }
    // An empty result leaves the present selection and the anchor as they were.
    if (collected.empty()) return;
    if (actions_.selectAll) actions_.selectAll(collected);
    anchorID_ = collected.front().id;
}

}  // namespace orvane

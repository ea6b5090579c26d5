#pragma once
// What the column browser lists and how it moves: column 0 shows the sidebar
// scope (or the search results, or the library's top-level Cairns and unfiled
// files), and every selected Cairn or folder opens one more column with its
// child containers and then its own files. The model keeps the opened path,
// the selection of each column and the anchor of Shift-clicks; the window's
// file selection lives with its owner, which hears of every change through
// `ColumnBrowserActions` and feeds back what the browser reads. No painting and
// no Qt here, so every rule can be checked alone. Main thread only.

#include "store/cairn_rows.h"
#include "store/folder_rows.h"
#include "store/library_records.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace orvane {

// An opened container: a Cairn by id, or a folder of the folder tree by path.
struct ColumnNode {
    struct CairnRef {
        std::int64_t id;
        bool operator==(const CairnRef&) const = default;
    };
    struct FolderRef {
        std::string path;
        bool operator==(const FolderRef&) const = default;
    };
    std::variant<CairnRef, FolderRef> value;

    static ColumnNode cairn(std::int64_t id) { return {CairnRef{id}}; }
    static ColumnNode folder(std::string path) { return {FolderRef{std::move(path)}}; }
    const std::int64_t* cairnId() const;
    const std::string* folderPath() const;
    bool operator==(const ColumnNode&) const = default;
};

struct ColumnEntry {
    struct Container {
        ColumnNode node;
        std::string name;
        std::string icon;  // "hexagon.fill", "hexagon" or "folder"
        bool operator==(const Container&) const = default;
    };
    std::variant<Container, RecordItem> payload;

    // "file-42", "folder-/a/b" or "cairn-3": unique in a column, stable across redraws.
    std::string id() const;
    const RecordItem* record() const { return std::get_if<RecordItem>(&payload); }
    const Container* container() const { return std::get_if<Container>(&payload); }
    bool operator==(const ColumnEntry&) const = default;
};

// What column 0 shows for the sidebar selection: the library root (All Files
// or nothing selected), a container (a folder or Cairn, or a favourite of one),
// or the owner's records (every other scope).
struct ColumnRoot {
    struct Library {
        bool operator==(const Library&) const = default;
    };
    struct Records {
        bool operator==(const Records&) const = default;
    };
    std::variant<Library, ColumnNode, Records> value = Library{};
    bool operator==(const ColumnRoot&) const = default;
};

// What the browser reads of the window; the owner keeps it current.
struct ColumnBrowserLibrary {
    std::vector<RecordItem> records;  // the shown scope or the search results
    std::string searchText;
    std::vector<Cairn> cairns;  // the tree
    std::map<std::int64_t, int> cairnCounts;
    std::set<std::int64_t> cairnsWithContent;
    std::vector<FolderNode> folderTree;
    std::optional<std::int64_t> renamingRecordID;
    bool linkedCairnsEnabled = false;  // the "linkedCairnsEnabled" setting, read when asked
    // The store's files of a scope (unfiled, folderDirect, cairn), by name.
    std::function<std::vector<RecordItem>(const LibraryScope&)> scopeRecords;
};

struct ColumnBrowserActions {
    std::function<void(const RecordItem&)> selectSingle;
    std::function<void(const RecordItem&)> toggleSelection;
    std::function<void(const std::vector<RecordItem>&)> selectRange;
    std::function<void(const std::vector<RecordItem>&)> selectAll;
    std::function<void()> deselectAll;
};

class ColumnBrowserModel {
public:
    struct ScrollTarget {
        int depth;
        std::string entryID;
        bool operator==(const ScrollTarget&) const = default;
    };

    explicit ColumnBrowserModel(ColumnBrowserActions actions = {}) : actions_(std::move(actions)) {}
    void setActions(ColumnBrowserActions actions) { actions_ = std::move(actions); }

    ColumnBrowserLibrary& library() { return library_; }
    const ColumnBrowserLibrary& library() const { return library_; }

    // ---- Following the window ----
    // A new sidebar selection: only column 0 remains.
    void setRoot(ColumnRoot root);
    const ColumnRoot& root() const { return root_; }
    // Resets when a search starts or ends; further typing resets nothing.
    void setSearchText(std::string text);
    // Highlights a single file selected elsewhere in the deepest column listing it.
    void selectedRecordIDsChanged(const std::set<std::int64_t>& ids);
    // Selects the first entry of column 0 when no column has a selection.
    void focusRequested();

    // ---- Entries ----
    int columnCount() const { return int(stack_.size()) + 1; }
    std::vector<ColumnEntry> entries(int depth) const;
    std::vector<ColumnEntry> rootEntries() const;
    std::vector<ColumnEntry> childEntries(const ColumnNode& node) const;
    static const Cairn* findCairn(std::int64_t id, const std::vector<Cairn>& in);
    static const FolderNode* findFolder(const std::string& path, const std::vector<FolderNode>& in);
    // The record that stands for a Cairn when it is handed to the window.
    RecordItem cairnItem(const Cairn& cairn) const;
    const Cairn* cairn(std::int64_t id) const { return findCairn(id, library_.cairns); }

    // ---- Clicks and keys ----
    void select(const ColumnEntry& entry, int depth);
    void selectFile(const ColumnEntry& entry, int depth, bool shift, bool command);
    void clickEmptySpace(int depth);
    bool moveVertical(int delta);
    bool moveRight();
    bool moveLeft();
    void selectAllInActiveColumn();
    // The deepest column with a selection, or 0.
    int activeDepth() const;

    // ---- State ----
    const std::vector<ColumnNode>& stack() const { return stack_; }
    const std::map<int, std::string>& columnSelections() const { return columnSelections_; }
    std::optional<std::string> selection(int depth) const;
    int focusedDepth() const { return focusedDepth_; }
    std::optional<std::int64_t> anchorID() const { return anchorID_; }
    const std::optional<ScrollTarget>& scrollTarget() const { return scrollTarget_; }

private:
    void reset();
    void markSelected(const ColumnEntry& entry, int depth);
    std::vector<ColumnEntry> recordEntries(const std::vector<RecordItem>& records) const;
    ColumnEntry cairnContainer(const Cairn& cairn) const;

    ColumnBrowserActions actions_;
    ColumnBrowserLibrary library_;
    ColumnRoot root_;
    bool searchWasActive_ = false;
    std::vector<ColumnNode> stack_;
    std::map<int, std::string> columnSelections_;
    int focusedDepth_ = 0;
    std::optional<std::int64_t> anchorID_;
    std::optional<ScrollTarget> scrollTarget_;
};

}  // namespace orvane

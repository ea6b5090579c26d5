/*
 * Drives the column browser's model as clicks, keys and outside changes would, and checks which
 * columns are open, what is selected in them and which actions are sent out. The fixture fills the
 * model's library in memory and records the actions as short texts in a shared list, which tests
 * clear before the step they examine. Selecting a container at one depth opens the column at the
 * next, so a test has to select from left to right before it can read deeper entries. Cairns
 * travel through the same record actions as files, with their ids negated.
 */
#include "library/column_browser_model.h"
#include "store/cairn_rows.h"

#include <gmock/gmock.h>

namespace orvane {
namespace {

// A plain file record named `name` under "/docs".
RecordItem file(std::int64_t id, std::string name) {
    RecordItem record;
    record.id = id;
    record.name = std::move(name);
    record.path = "/docs/" + record.name;
    return record;
}

Cairn cairnNode(std::int64_t id, std::string name, std::vector<Cairn> children = {}) {
    Cairn cairn;
    cairn.id = id;
    cairn.name = std::move(name);
    // A leaf keeps its children unset instead of holding an empty list.
    if (!children.empty()) cairn.children = std::move(children);
    return cairn;
}

// A library of Cairns 1 "Work" (with 2 "Tax", which holds 3 "2025") and 4
// "Empty", folders /docs (with /docs/a) and files spread over them.
struct BrowserFixture : ::testing::Test {
    ColumnBrowserModel model;
    std::vector<std::string> calls;
    std::set<std::int64_t> selected;

    // Joins the ids in the order given, such as "20,21,22", so a test checks the order of a range
    // as well as its content.
    static std::string names(const std::vector<RecordItem>& records) {
        std::string text;
        for (const RecordItem& r : records) text += (text.empty() ? "" : ",") + std::to_string(r.id);
        return text;
    }

    BrowserFixture() {
        ColumnBrowserActions actions;
        // The recorded text holds the id of the record passed in: clicking Cairn 1 gives "single
        // -1", clicking file 11 gives "single 11".
        actions.selectSingle = [this](const RecordItem& r) {
            calls.push_back("single " + std::to_string(r.id));
            selected = {r.id};
        };
        actions.toggleSelection = [this](const RecordItem& r) { calls.push_back("toggle " + std::to_string(r.id)); };
        actions.selectRange = [this](const std::vector<RecordItem>& r) { calls.push_back("range " + names(r)); };
        actions.selectAll = [this](const std::vector<RecordItem>& r) { calls.push_back("all " + names(r)); };
        actions.deselectAll = [this] {
            calls.push_back("none");
            selected.clear();
        };
        model.setActions(actions);
        ColumnBrowserLibrary& library = model.library();
        library.cairns = {cairnNode(1, "Work", {cairnNode(2, "Tax", {cairnNode(3, "2025")})}), cairnNode(4, "Empty")};
        // Cairns 1 and 2 count as having content, which gives "Work" the filled icon and "Empty"
        // the outline.
        library.cairnsWithContent = {1, 2};
        library.cairnCounts = {{1, 3}, {2, 1}};
        FolderNode docs{"/docs", "docs", std::vector<FolderNode>{{"/docs/a", "a", std::nullopt}}};
        library.folderTree = {docs};
        // Stands in for the store. Scopes are told apart by their description, and one that is not
        // listed, such as Cairn 3 or "/docs/a", has no files, so its column opens empty.
        library.scopeRecords = [](const LibraryScope& scope) -> std::vector<RecordItem> {
            const std::string key = describe(scope);
            if (key == "unfiled") return {file(10, "loose.txt")};
            if (key == "cairn(1)") return {file(11, "plan.txt"), file(12, "todo.txt")};
            if (key == "cairn(2)") return {file(13, "return.pdf")};
            if (key == "folderDirect(/docs)") return {file(20, "a.txt"), file(21, "b.txt"), file(22, "c.txt")};
            return {};
        };
    }

    static std::vector<std::string> ids(const std::vector<ColumnEntry>& entries) {
        std::vector<std::string> out;
        for (const ColumnEntry& e : entries) out.push_back(e.id());
        return out;
    }
    // Opens Work › Tax › 2025 by clicks.
    void openThree() {
        // The order matters: each click opens the column from which the next line takes its entry.
        model.select(model.entries(0)[0], 0);
        model.select(model.entries(1)[0], 1);
        model.select(model.entries(2)[0], 2);
    }
};

using ::testing::ElementsAre;


TEST_F(BrowserFixture, ColumnsListContainersFirstThenTheirOwnFiles) {
    // With no root set, column 0 holds the top-level Cairns followed by the unfiled files.
    EXPECT_THAT(ids(model.entries(0)), ElementsAre("cairn-1", "cairn-4", "file-10"));
    EXPECT_EQ(model.entries(0)[0].container()->icon, "hexagon.fill");
    EXPECT_EQ(model.entries(0)[1].container()->icon, "hexagon");
    EXPECT_THAT(ids(model.childEntries(ColumnNode::cairn(1))), ElementsAre("cairn-2", "file-11", "file-12"));
    EXPECT_THAT(ids(model.childEntries(ColumnNode::folder("/docs"))),
                ElementsAre("folder-/docs/a", "file-20", "file-21", "file-22"));
    // A vanished container still lists the store's files of its scope.
    EXPECT_TRUE(model.childEntries(ColumnNode::cairn(99)).empty());
    // A depth with no open column gives an empty list and not an error.
    EXPECT_TRUE(model.entries(5).empty());

    model.setRoot({ColumnNode::folder("/docs")});
    EXPECT_THAT(ids(model.entries(0)), ElementsAre("folder-/docs/a", "file-20", "file-21", "file-22"));
    // A root of plain records takes its rows from the library's own list, without asking for a
    // scope.
    model.library().records = {file(30, "x"), file(31, "y")};
    model.setRoot({ColumnRoot::Records{}});
    EXPECT_THAT(ids(model.entries(0)), ElementsAre("file-30", "file-31"));
}

TEST_F(BrowserFixture, SelectingOpensAndClosesColumns) {
    openThree();
    // The root column and one for each of the three Cairns. The last is empty but still counts.
    EXPECT_EQ(model.columnCount(), 4);
    EXPECT_THAT(calls, ElementsAre("single -1", "single -2", "single -3"));
    // A file in column 1 closes the columns right of it.
    model.select(model.entries(1)[1], 1);
    EXPECT_EQ(model.columnCount(), 2);
    EXPECT_THAT(model.columnSelections(), ElementsAre(std::pair{0, std::string("cairn-1")},
                                                      std::pair{1, std::string("file-11")}));
    // A Cairn opens a column in its place; a folder clears the selection.
    model.select(model.entries(1)[0], 1);
    // Tax is selected again, so its column comes back as the third. The 2025 column does not, as
    // nothing is selected in column 2.
    EXPECT_EQ(model.columnCount(), 3);
    model.setRoot({ColumnNode::folder("/docs")});
    calls.clear();
    model.select(model.entries(0)[0], 0);
    // A folder has no record to select, so the outside selection is emptied, while its column
    // opens all the same.
    EXPECT_THAT(calls, ElementsAre("none"));
    EXPECT_EQ(model.columnCount(), 2);
}

TEST_F(BrowserFixture, VerticalMovesStartAtAnEndAndClamp) {
    // With nothing selected, moving down starts at the first entry; after the reset below, moving
    // up starts at the last.
    EXPECT_TRUE(model.moveVertical(1));
    EXPECT_EQ(model.selection(0), "cairn-1");
    model.setRoot({});
    EXPECT_TRUE(model.moveVertical(-1));
    EXPECT_EQ(model.selection(0), "file-10");
    calls.clear();
    EXPECT_TRUE(model.moveVertical(1));  // already the last
    // The move returns true, so the key counts as handled, yet the unchanged selection is not
    // reported again.
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(model.moveVertical(-1));
    EXPECT_EQ(model.selection(0), "cairn-4");
    EXPECT_EQ(model.scrollTarget(), (ColumnBrowserModel::ScrollTarget{0, "cairn-4"}));

    // Without Cairns and unfiled files the column is empty, and the move reports that it did
    // nothing.
    model.library().scopeRecords = nullptr;
    model.library().cairns.clear();
    model.setRoot({});
    EXPECT_FALSE(model.moveVertical(1));
}

TEST_F(BrowserFixture, RightOpensLeftOnlyLetsGo) {
    EXPECT_FALSE(model.moveRight());  // nothing selected
    model.select(model.entries(0)[2], 0);
    EXPECT_FALSE(model.moveRight());  // a file
    model.select(model.entries(0)[1], 0);  // the empty Cairn
    calls.clear();
    // The Cairn's column is open but has no entry to step to. The key is still consumed and no
    // selection is sent.
    EXPECT_TRUE(model.moveRight());
    EXPECT_TRUE(calls.empty());
    // There is no column to the left to return to, so the selection in column 0 stays.
    EXPECT_FALSE(model.moveLeft());  // column 0

    openThree();
    EXPECT_TRUE(model.moveRight());  // into 2025: empty, consumed
    // Choosing a file in column 2 closes the empty column of 2025, which leaves three.
    model.select(model.entries(2)[1], 2);  // return.pdf in column 2
    calls.clear();
    EXPECT_TRUE(model.moveLeft());
    EXPECT_THAT(calls, ElementsAre("none"));
    // Moving left gives up the selection in column 2 but keeps the column, because Tax is still
    // selected in column 1.
    EXPECT_EQ(model.columnCount(), 3);
    EXPECT_FALSE(model.selection(2));
    EXPECT_EQ(model.activeDepth(), 1);
    // Stepping right again enters the column that stayed open, at its first entry.
    EXPECT_TRUE(model.moveRight());
    EXPECT_EQ(model.selection(2), "cairn-3");
}

TEST_F(BrowserFixture, ShiftClicksSelectTheFilesBetweenTheEnds) {
    model.setRoot({ColumnNode::folder("/docs")});
    const auto listed = model.entries(0);  // folder a, files 20, 21, 22
    // The two flags are Shift and Command, in this order.
    model.selectFile(listed[2], 0, true, false);
    EXPECT_THAT(calls, ElementsAre("single 21"));  // no anchor yet
    // A plain click sets the anchor at 22, from which the next Shift click reaches.
    model.selectFile(listed[3], 0, false, false);
    calls.clear();
    model.selectFile(listed[1], 0, true, false);
    // The range runs in the listed order although it was drawn upwards, from 22 to 20. The anchor
    // stays at 22, so a further Shift click would start from there again.
    EXPECT_THAT(calls, ElementsAre("range 20,21,22"));
    EXPECT_EQ(model.anchorID(), 22);
    model.selectFile(listed[2], 0, true, true);  // Command wins
    EXPECT_EQ(calls.back(), "toggle 21");
    EXPECT_EQ(model.anchorID(), 21);
}

TEST_F(BrowserFixture, SelectAllTakesCairnsAndFilesButNoFolders) {
    model.selectAllInActiveColumn();
    EXPECT_THAT(calls, ElementsAre("all -1,-4,10"));
    // The anchor becomes the first record taken, here Cairn 1 with its negated id.
    EXPECT_EQ(model.anchorID(), -1);
    calls.clear();
    // Without the store's files the column of "/docs" holds just the folder a. That leaves nothing
    // to select, and the action is not sent at all.
    model.library().scopeRecords = nullptr;
    model.setRoot({ColumnNode::folder("/docs")});
    model.selectAllInActiveColumn();
    EXPECT_TRUE(calls.empty());
}

TEST_F(BrowserFixture, SidebarAndSearchChangesReset) {
    openThree();
    model.setRoot({});
    EXPECT_EQ(model.columnCount(), 1);
    EXPECT_TRUE(model.columnSelections().empty());

    // These records are what the columns show once a search is on.
    model.library().records = {file(50, "hit")};
    openThree();
    model.setSearchText("t");  // not yet a search
    EXPECT_EQ(model.columnCount(), 4);
    // The blanks are trimmed, leaving two characters, which is enough for a search where one was
    // not. Entering the search drops the open columns.
    model.setSearchText(" ta ");
    EXPECT_EQ(model.columnCount(), 1);
    EXPECT_THAT(ids(model.entries(0)), ElementsAre("file-50"));
    model.select(model.entries(0)[0], 0);
    model.setSearchText("tax");  // typing on
    // From "ta" to "tax" the search continues, so the selection survives; leaving the search
    // clears it.
    EXPECT_EQ(model.selection(0), "file-50");
    model.setSearchText("");
    EXPECT_TRUE(model.columnSelections().empty());
}

TEST_F(BrowserFixture, AnOutsideSelectionIsHighlightedInTheDeepestColumn) {
    model.select(model.entries(0)[0], 0);  // Work open: 11 and 12 in column 1
    // The deepest column is looked through first, and it holds file 12.
    model.selectedRecordIDsChanged({12});
    EXPECT_EQ(model.selection(1), "file-12");
    EXPECT_EQ(model.columnCount(), 2);
    model.selectedRecordIDsChanged({10});  // only in column 0
    EXPECT_EQ(model.selection(0), "file-10");
    // The highlight moves to column 0 and is taken from column 1, but that column stays open: an
    // outside selection does not close columns as a click does.
    EXPECT_FALSE(model.selection(1));
    EXPECT_EQ(model.columnCount(), 2);
    model.selectedRecordIDsChanged({10, 12});
    // Two ids are no single row to highlight, so the selection stays where it was, although file
    // 12 is listed in column 1.
    EXPECT_EQ(model.selection(0), "file-10");
}

TEST_F(BrowserFixture, CairnItemsCarryCountsAndTheConnectedKind) {
    Cairn linked = cairnNode(1, "Work");
    linked.linkedPath = "/docs";
    linked.notes = "n";
    RecordItem item = model.cairnItem(linked);
    EXPECT_EQ(item.id, -1);
    // The size of a Cairn's row is its file count from the library, 3 for Cairn 1. A Cairn without
    // a count, like 4 below, shows 0.
    EXPECT_EQ(item.size, 3);
    EXPECT_EQ(item.kind, "Cairn");
    EXPECT_TRUE(item.cairnHasContent);
    EXPECT_EQ(item.notes, "n");
    // The connected kind needs both this switch and a linked path; the path alone left the kind at
    // "Cairn" above.
    model.library().linkedCairnsEnabled = true;
    EXPECT_EQ(model.cairnItem(linked).kind, "Connected Cairn");
    EXPECT_EQ(model.cairnItem(cairnNode(4, "Empty")).size, 0);
}

TEST_F(BrowserFixture, FocusRequestSelectsTheFirstEntryOnlyWhenNothingIs) {
    model.focusRequested();
    EXPECT_EQ(model.selection(0), "cairn-1");
    // The first request selected Work, which opened the column this line reads. A second request
    // must leave the file chosen here alone.
    model.select(model.entries(1)[1], 1);
    model.focusRequested();
    EXPECT_EQ(model.selection(1), "file-11");
}

}  // namespace
}  // namespace orvane

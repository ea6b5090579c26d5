// Deleting a Cairn with its three answers, and the undo that moves through
// deleted, restored and deleted again.

#include "organising_fixture.h"
#include "store/index_store_cairns.h"
#include "store/index_store_scopes.h"


using namespace orvane;

namespace {

// Builds the Cairn Trip with Inner inside it and the one file in Inner alone, so a test that
// deletes Trip also shows what happens to a nested Cairn and its files. The store is filled before
// the model is made, because the tests look Trip up in the model at once.
class CairnDeleteTest : public OrganisingTest {
protected:
    void SetUp() override {
        OrganisingTest::SetUp();
        a = addDocument("/d/a.txt", "alpha text");
        trip = *store->cairnsFacet().createCairn("Trip", std::nullopt);
        inner = *store->cairnsFacet().createCairn("Inner", trip);
        EXPECT_TRUE(store->cairnsFacet().addFiles({a}, inner));
        EXPECT_TRUE(store->cairnsFacet().setCairnColor(inner, "blue"));
        makeModel();
    }
    // Asks the store and not the model, so it shows what was really saved.
    bool cairnExists(std::int64_t id) {
        const auto all = store->cairnsFacet().cairns();
        return std::any_of(all.begin(), all.end(), [&](const Cairn& c) { return c.id == id; });
    }
    std::int64_t a = 0, trip = 0, inner = 0;
};

}  // namespace

TEST_F(CairnDeleteTest, CancelChangesNothing) {
    // The answer is the index of the button: 0 deletes the Cairns, 1 also removes their files, 2
    // cancels.
    answer = 2;
    model->deleteCairn(*model->cairn(trip));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Delete Cairn “Trip”?");
    // The one file lies in Inner, so the count covers the whole tree below Trip and not just its
    // direct files.
    EXPECT_EQ(alerts[0].informative, "Deleting a Cairn never touches your actual files. Its 1 file can stay in Orvane, "
                                     "or leave the library along with it.");
    EXPECT_TRUE(cairnExists(trip));
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(CairnDeleteTest, DeleteKeepsTheFilesAndUndoBringsTheTreeBack) {
    answer = 0;
    model->setSelection(SidebarItem::cairn(trip));
    settle();
    model->deleteCairn(*model->cairn(trip));
    settle();
    EXPECT_FALSE(cairnExists(inner));
    EXPECT_TRUE(store->scopesFacet().record(a));
    // The selected Cairn is gone, so the selection falls back to all files. Undo restores it along
    // with the tree.
    EXPECT_EQ(model->selection(), SidebarItem::all());
    // Closes the open undo group, so that the deletion is a finished step for undo to take back.
    undo.closeGroup();
    undo.undo();
    settle();
    EXPECT_TRUE(cairnExists(inner));
    EXPECT_EQ(store->cairnsFacet().directFileIds(inner), std::vector<std::int64_t>{a});
    EXPECT_EQ(model->selection(), SidebarItem::cairn(trip));
}

TEST_F(CairnDeleteTest, DeleteAndRemoveFilesUndoesThroughThreeStates) {
    answer = 1;
    model->deleteCairn(*model->cairn(trip));
    settle();
    EXPECT_FALSE(store->scopesFacet().record(a));
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Delete Cairn");
    undo.closeGroup();

    undo.undo();  // restored, with the removed file
    settle();
    EXPECT_TRUE(cairnExists(inner));
    ASSERT_TRUE(store->scopesFacet().record(a));
    EXPECT_EQ(store->cairnsFacet().directFileIds(inner), std::vector<std::int64_t>{a});

    // Redo does not repeat the first answer: it deletes the Cairns without removing files. The
    // next undo therefore has no file to bring back.
    undo.redo();  // deleted again: the file stays
    settle();
    EXPECT_FALSE(cairnExists(trip));
    EXPECT_TRUE(store->scopesFacet().record(a));

    undo.undo();  // restored again, the Cairns only
    settle();
    EXPECT_TRUE(cairnExists(inner));
    EXPECT_EQ(undo.redoMenuItemTitle(), "Redo Delete Cairn");
}

TEST_F(CairnDeleteTest, NewCairnFromFilesAsksForItsName) {
    answer = 0;
    typed = "  Summer ";
    // The negative id is a Cairn's row. It is left out, which is why the message speaks of one
    // file.
    model->addFilesToNewCairn({a, -trip});
    settle();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].informative, "Name a Cairn for this file.");
    const auto all = store->cairnsFacet().cairns();
    // The typed name is stored without its surrounding blanks.
    const auto summer = std::find_if(all.begin(), all.end(), [](const Cairn& c) { return c.name == "Summer"; });
    ASSERT_NE(summer, all.end());
    EXPECT_EQ(model->selection(), SidebarItem::cairn(summer->id));
    answer = 1;  // Cancel
    model->addFilesToNewCairn({a});
    // The list was read after Summer was made, so an equal size shows that cancelling added
    // nothing.
    EXPECT_EQ(store->cairnsFacet().cairns().size(), all.size());
}

TEST_F(CairnDeleteTest, UndoingAnImportRemovesTheFilesAgain) {
    const auto imported = addFile("/d/new.txt");
    model->filesImported({imported}, trip);
    endTurn();
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo Import File");
    EXPECT_EQ(store->cairnsFacet().directFileIds(trip), std::vector<std::int64_t>{imported});
    undo.undo();
    settle();
    EXPECT_FALSE(store->scopesFacet().record(imported));
    // Undoing the import takes the file out of the library as a removal, and the redo title names
    // that removal.
    EXPECT_EQ(undo.redoMenuItemTitle(), "Redo Remove from Orvane");
}

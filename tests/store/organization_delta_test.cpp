// Undoing one organising step by its changed rows only.

#include "store_fixture.h"

#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_org_history.h"
#include "store/index_store_tags.h"
#include "store/organization_snapshot.h"

using namespace orvane;

namespace {

// Checks that an organising step can be undone and redone from its changed rows while changes made
// afterwards stay. A test takes a snapshot before and after the step, and difference() splits the
// two into the rows as they were and as they are. applyOrgChange() takes the side to leave first
// and the side to reach second, so swapping the arguments turns an undo into a redo.
class OrgChangeTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        f1 = addFile("/d/1.txt");
        f2 = addFile("/d/2.txt");
        cairn = *store->cairnsFacet().createCairn("Trips", std::nullopt);
        EXPECT_TRUE(store->tagsFacet().addTag("t", {f1}));
    }
    std::int64_t f1 = 0, f2 = 0, cairn = 0;
};

}  // namespace

TEST_F(OrgChangeTest, UndoRevertsTheStepAndKeepsLaterChanges) {
    const auto before = store->historyFacet().snapshotOrg();
    EXPECT_TRUE(store->cairnsFacet().renameCairn(cairn, "Journeys"));
    EXPECT_TRUE(store->cairnsFacet().addFiles({f2}, cairn));
    EXPECT_TRUE(store->tagsFacet().renameTag("t", "u"));
    const auto after = store->historyFacet().snapshotOrg();
    const auto [was, is] = IndexStore::OrgSnapshot::difference(before, after);
    // Only the renamed Cairn appears here. The first Cairn of the library did not change and is
    // left out of the difference.
    EXPECT_EQ(was.cairns.size(), 1u);
    EXPECT_EQ(is.cairnFiles.size(), 1u);

    // Written later by something that registers no step.
    EXPECT_TRUE(store->favoritesFacet().setFileNote(f1, "later note"));
    EXPECT_TRUE(store->tagsFacet().addTag("other", {f2}));

    ASSERT_TRUE(store->historyFacet().applyOrgChange(is, was));
    const auto undone = store->historyFacet().snapshotOrg();
    EXPECT_EQ(store->cairnsFacet().cairns().back().name, "Trips");
    // The step added the filing of f2, so it is in the newer side alone and undoing has to delete
    // it.
    EXPECT_TRUE(store->cairnsFacet().directFileIds(cairn).size() == 0);
    EXPECT_TRUE(store->tagsFacet().tagExists("t"));
    EXPECT_FALSE(store->tagsFacet().tagExists("u"));
    EXPECT_TRUE(store->tagsFacet().tagExists("other"));
    ASSERT_EQ(undone.fileNotes.size(), 1u);
    EXPECT_EQ(undone.fileNotes[0].second, "later note");

    // Repeating redo and undo shows that no residue builds up. The inequality makes sure that each
    // redo really changed something, otherwise the equal signatures would prove nothing.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(store->historyFacet().applyOrgChange(was, is));
        const auto redone = store->historyFacet().snapshotOrg().signature();
        ASSERT_TRUE(store->historyFacet().applyOrgChange(is, was));
        EXPECT_EQ(store->historyFacet().snapshotOrg().signature(), undone.signature());
        EXPECT_NE(redone, undone.signature());
    }
}

TEST_F(OrgChangeTest, RefusesAnIncompleteSideAndAClashingName) {
    auto side = store->historyFacet().snapshotOrg();
    side.complete = false;
    // The other side is complete, so the flag on one side is enough for a refusal.
    EXPECT_FALSE(store->historyFacet().applyOrgChange(side, store->historyFacet().snapshotOrg()));

    const auto before = store->historyFacet().snapshotOrg();
    EXPECT_TRUE(store->tagsFacet().renameTag("t", "u"));
    const auto after = store->historyFacet().snapshotOrg();
    const auto [was, is] = IndexStore::OrgSnapshot::difference(before, after);
    EXPECT_TRUE(store->tagsFacet().createTag("t"));  // made since: undoing the rename would take its name
    const auto now = store->historyFacet().snapshotOrg();
    EXPECT_FALSE(store->historyFacet().applyOrgChange(is, was));
    // Comparing whole snapshots shows that the refused change left nothing half applied.
    EXPECT_EQ(store->historyFacet().snapshotOrg(), now);
}

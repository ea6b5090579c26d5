// Undoing one organising step by its changed rows only.

#include "store_fixture.h"

#include "store/organization_snapshot.h"

using namespace orvane;

namespace {

class OrgChangeTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        f1 = addFile("/d/1.txt");
        f2 = addFile("/d/2.txt");
        cairn = *store->createCairn("Trips", std::nullopt);
        EXPECT_TRUE(store->addTag("t", {f1}));
    }
    std::int64_t f1 = 0, f2 = 0, cairn = 0;
};

}  // namespace

TEST_F(OrgChangeTest, UndoRevertsTheStepAndKeepsLaterChanges) {
    const auto before = store->snapshotOrg();
    EXPECT_TRUE(store->renameCairn(cairn, "Journeys"));
    EXPECT_TRUE(store->addFiles({f2}, cairn));
    EXPECT_TRUE(store->renameTag("t", "u"));
    const auto after = store->snapshotOrg();
    const auto [was, is] = IndexStore::OrgSnapshot::difference(before, after);
    EXPECT_EQ(was.cairns.size(), 1u);
    EXPECT_EQ(is.cairnFiles.size(), 1u);

    // Written later by something that registers no step.
    EXPECT_TRUE(store->setFileNote(f1, "later note"));
    EXPECT_TRUE(store->addTag("other", {f2}));

    ASSERT_TRUE(store->applyOrgChange(is, was));
    const auto undone = store->snapshotOrg();
    EXPECT_EQ(store->cairns().back().name, "Trips");
    EXPECT_TRUE(store->directFileIds(cairn).size() == 0);
    EXPECT_TRUE(store->tagExists("t"));
    EXPECT_FALSE(store->tagExists("u"));
    EXPECT_TRUE(store->tagExists("other"));
    ASSERT_EQ(undone.fileNotes.size(), 1u);
    EXPECT_EQ(undone.fileNotes[0].second, "later note");

    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(store->applyOrgChange(was, is));
        const auto redone = store->snapshotOrg().signature();
        ASSERT_TRUE(store->applyOrgChange(is, was));
        EXPECT_EQ(store->snapshotOrg().signature(), undone.signature());
        EXPECT_NE(redone, undone.signature());
    }
}

TEST_F(OrgChangeTest, RefusesAnIncompleteSideAndAClashingName) {
    auto side = store->snapshotOrg();
    side.complete = false;
    EXPECT_FALSE(store->applyOrgChange(side, store->snapshotOrg()));

    const auto before = store->snapshotOrg();
    EXPECT_TRUE(store->renameTag("t", "u"));
    const auto after = store->snapshotOrg();
    const auto [was, is] = IndexStore::OrgSnapshot::difference(before, after);
    EXPECT_TRUE(store->createTag("t"));  // made since: undoing the rename would take its name
    const auto now = store->snapshotOrg();
    EXPECT_FALSE(store->applyOrgChange(is, was));
    EXPECT_EQ(store->snapshotOrg(), now);
}

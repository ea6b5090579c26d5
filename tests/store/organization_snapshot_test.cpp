// Organisation snapshots: the signature, and restoring the whole organisation for undo.

#include "store_fixture.h"

#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_org_history.h"
#include "store/index_store_tags.h"
#include "store/organization_snapshot.h"

using namespace orvane;

namespace {

// Checks that a snapshot of the organisation notices organising changes through its signature and
// can be written back in full. SetUp gives every part some content: a linked and annotated Cairn
// with a file, a coloured tag, a smart folder, a favourite, a display name and a note. The tests
// change that content through the facets, then compare signatures, or whole snapshots where guids
// and bookmarks must count as well. A snapshot also carries a complete flag, and a restore from an
// incomplete one must be refused.
class SnapshotTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        f1 = addFile("/d/1.txt");
        f2 = addFile("/d/2.txt");
        cairn = *store->cairnsFacet().createCairn("Trips", std::nullopt);
        EXPECT_TRUE(store->cairnsFacet().setCairnLink(cairn, "/linked", Bytes{1, 2}));
        EXPECT_TRUE(store->cairnsFacet().setCairnNote(cairn, "note"));
        EXPECT_TRUE(store->cairnsFacet().addFiles({f1}, cairn));
        EXPECT_TRUE(store->tagsFacet().addTag("t", {f1, f2}));
        EXPECT_TRUE(store->tagsFacet().setTagColor("t", "red"));
        EXPECT_TRUE(store->favoritesFacet().saveSmartFolder(std::nullopt, "smart", {}));
        EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::tag("t")));
        EXPECT_TRUE(store->favoritesFacet().setDisplayName(f1, "Shown"));
        EXPECT_TRUE(store->favoritesFacet().setFileNote(f2, "remember"));
        // Runs last so that the rows made above are there to receive a guid. Known values let the
        // full comparison after a restore notice a lost one.
        run("UPDATE cairns SET guid = 'C-' || id; UPDATE tags SET guid = 'T-' || id; "
            "UPDATE smart_folders SET guid = 'S-' || id");
    }
    std::int64_t f1 = 0, f2 = 0, cairn = 0;
};

}  // namespace

TEST_F(SnapshotTest, SignatureCountsOrganisingChangesOnly) {
    const auto base = store->historyFacet().snapshotOrg();
    EXPECT_TRUE(base.complete);
    EXPECT_EQ(store->historyFacet().snapshotOrg().signature(), base.signature());
    // The entry holds the id, the name, -1 for no parent and position 1, followed by three fields
    // that are empty for this Cairn.
    EXPECT_NE(base.signature().find("C1:Bait Cairn:-1:1:::;"), std::string::npos) << base.signature();

    // Bookmarks, source folders and guids are not organising changes.
    EXPECT_TRUE(store->cairnsFacet().setCairnLink(cairn, "/linked", Bytes{3}));
    EXPECT_TRUE(store->cairnsFacet().setCairnSource(cairn, "/src"));
    run("UPDATE tags SET guid = 'other'");
    EXPECT_EQ(store->historyFacet().snapshotOrg().signature(), base.signature());

    // The changes build on each other and run in this order. Renaming the tag comes last because
    // earlier entries still look it up as "t".
    const std::vector<std::function<void()>> changes = {
        [&] { EXPECT_TRUE(store->cairnsFacet().setCairnColor(cairn, "blue")); },
        [&] { EXPECT_TRUE(store->cairnsFacet().setCairnNote(cairn, "other")); },
        [&] { EXPECT_TRUE(store->cairnsFacet().reorderCairns({cairn, 1})); },
        [&] { EXPECT_TRUE(store->cairnsFacet().setCairnLink(cairn, "/elsewhere", std::nullopt)); },
        [&] { EXPECT_TRUE(store->cairnsFacet().removeFiles({f1}, cairn)); },
        [&] { EXPECT_TRUE(store->tagsFacet().removeTag("t", {f2})); },
        [&] { EXPECT_TRUE(store->favoritesFacet().removeFavorite(FavoriteRef::tag("t"))); },
        [&] { EXPECT_TRUE(store->favoritesFacet().setDisplayName(f1, std::nullopt)); },
        [&] { EXPECT_TRUE(store->favoritesFacet().setFileNote(f2, "")); },
        [&] { EXPECT_TRUE(store->tagsFacet().renameTag("t", "u")); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Taken anew for each change, so a change is measured against the state its predecessor
        // left and not against the start.
        const auto before = store->historyFacet().snapshotOrg();
        changes[i]();
        EXPECT_NE(store->historyFacet().snapshotOrg().signature(), before.signature()) << "change " << i;
    }
}

TEST_F(SnapshotTest, RestoreGivesBackTheSameOrganisation) {
    const auto before = store->historyFacet().snapshotOrg();
    EXPECT_TRUE(store->cairnsFacet().deleteCairn(cairn));
    const auto made = *store->cairnsFacet().createCairn("new", std::nullopt);
    EXPECT_TRUE(store->cairnsFacet().addFiles({f2}, made));
    EXPECT_TRUE(store->tagsFacet().deleteTag("t"));
    EXPECT_TRUE(store->tagsFacet().addTag("fresh", {f1}));
    EXPECT_TRUE(store->favoritesFacet().deleteSmartFolder(before.smartFolders.front().id));
    EXPECT_TRUE(store->favoritesFacet().setDisplayName(f2, "Other"));
    EXPECT_TRUE(store->favoritesFacet().setFileNote(f2, ""));
    // Confirms that the edits above had an effect. Without it the restore could pass by doing
    // nothing.
    ASSERT_NE(store->historyFacet().snapshotOrg().signature(), before.signature());

    EXPECT_TRUE(store->historyFacet().restoreOrg(before));
    const auto after = store->historyFacet().snapshotOrg();
    EXPECT_EQ(after.signature(), before.signature());
    EXPECT_EQ(after, before);  // guids, bookmarks and source paths included
    // Looks the Cairn up by its old id, so the restore must bring back the deleted row under that
    // id, not as a new one.
    EXPECT_EQ(store->cairnsFacet().cairnLinkBookmark(cairn), (Bytes{1, 2}));

    // Restoring an empty organisation clears every part of it.
    EXPECT_TRUE(store->historyFacet().restoreOrg(IndexStore::OrgSnapshot{}));
    // No count can be negative, so a sum of 0 means that each part is empty. A file adds to it
    // only while it has a display name or a note.
    EXPECT_EQ(run("SELECT (SELECT COUNT(*) FROM cairns) + (SELECT COUNT(*) FROM cairn_files) + "
                  "(SELECT COUNT(*) FROM tags) + (SELECT COUNT(*) FROM file_tags) + (SELECT COUNT(*) FROM smart_folders) + "
                  "(SELECT COUNT(*) FROM favorites) + (SELECT COUNT(*) FROM files WHERE display_name IS NOT NULL OR notes != '')"),
              "0");
}

TEST_F(SnapshotTest, IncompleteOrFailingRestoreChangesNothing) {
    auto partial = store->historyFacet().snapshotOrg();
    partial.complete = false;
    // Dropping the tags makes a wrongly accepted restore visible, because the comparison below
    // would then find them gone.
    partial.tags.clear();
    const auto before = store->historyFacet().snapshotOrg();
    EXPECT_FALSE(store->historyFacet().restoreOrg(partial));
    EXPECT_EQ(store->historyFacet().snapshotOrg(), before);

    // A read that fails marks the snapshot incomplete.
    run("ALTER TABLE favorites RENAME TO favorites_away");
    EXPECT_FALSE(store->historyFacet().snapshotOrg().complete);
    run("ALTER TABLE favorites_away RENAME TO favorites");

    // A write that fails mid-restore rolls the whole restore back.
    auto edited = before;
    edited.tags.push_back(edited.tags.front());  // a second row with the same id cannot be inserted
    EXPECT_FALSE(store->historyFacet().restoreOrg(edited));
    // Equality with the earlier snapshot shows that whatever the restore had changed before the
    // failing row was undone too.
    EXPECT_EQ(store->historyFacet().snapshotOrg(), before);
}

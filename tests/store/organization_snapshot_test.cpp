// Organisation snapshots: the signature, and restoring the whole organisation for undo.

#include "store_fixture.h"

#include "store/organization_snapshot.h"

using namespace orvane;

namespace {

class SnapshotTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        f1 = addFile("/d/1.txt");
        f2 = addFile("/d/2.txt");
        cairn = *store->createCairn("Trips", std::nullopt);
        store->setCairnLink(cairn, "/linked", Bytes{1, 2});
        store->setCairnNote(cairn, "note");
        store->addFiles({f1}, cairn);
        store->addTag("t", {f1, f2});
        store->setTagColor("t", "red");
        store->saveSmartFolder(std::nullopt, "smart", {});
        store->addFavorite(FavoriteRef::tag("t"));
        store->setDisplayName(f1, "Shown");
        store->setFileNote(f2, "remember");
        run("UPDATE cairns SET guid = 'C-' || id; UPDATE tags SET guid = 'T-' || id; "
            "UPDATE smart_folders SET guid = 'S-' || id");
    }
    std::int64_t f1 = 0, f2 = 0, cairn = 0;
};

}  // namespace

TEST_F(SnapshotTest, SignatureCountsOrganisingChangesOnly) {
    const auto base = store->snapshotOrg();
    EXPECT_TRUE(base.complete);
    EXPECT_EQ(store->snapshotOrg().signature(), base.signature());
    EXPECT_NE(base.signature().find("C1:Bait Cairn:-1:1:::;"), std::string::npos) << base.signature();

    // Bookmarks, source folders and guids are not organising changes.
    store->setCairnLink(cairn, "/linked", Bytes{3});
    store->setCairnSource(cairn, "/src");
    run("UPDATE tags SET guid = 'other'");
    EXPECT_EQ(store->snapshotOrg().signature(), base.signature());

    const std::vector<std::function<void()>> changes = {
        [&] { store->setCairnColor(cairn, "blue"); },
        [&] { store->setCairnNote(cairn, "other"); },
        [&] { store->reorderCairns({cairn, 1}); },
        [&] { store->setCairnLink(cairn, "/elsewhere", std::nullopt); },
        [&] { store->removeFiles({f1}, cairn); },
        [&] { store->removeTag("t", {f2}); },
        [&] { store->removeFavorite(FavoriteRef::tag("t")); },
        [&] { store->setDisplayName(f1, std::nullopt); },
        [&] { store->setFileNote(f2, ""); },
        [&] { store->renameTag("t", "u"); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const auto before = store->snapshotOrg();
        changes[i]();
        EXPECT_NE(store->snapshotOrg().signature(), before.signature()) << "change " << i;
    }
}

TEST_F(SnapshotTest, RestoreGivesBackTheSameOrganisation) {
    const auto before = store->snapshotOrg();
    store->deleteCairn(cairn);
    const auto made = *store->createCairn("new", std::nullopt);
    store->addFiles({f2}, made);
    store->deleteTag("t");
    store->addTag("fresh", {f1});
    store->deleteSmartFolder(before.smartFolders.front().id);
    store->setDisplayName(f2, "Other");
    store->setFileNote(f2, "");
    ASSERT_NE(store->snapshotOrg().signature(), before.signature());

    EXPECT_TRUE(store->restoreOrg(before));
    const auto after = store->snapshotOrg();
    EXPECT_EQ(after.signature(), before.signature());
    EXPECT_EQ(after, before);  // guids, bookmarks and source paths included
    EXPECT_EQ(store->cairnLinkBookmark(cairn), (Bytes{1, 2}));

    // Restoring an empty organisation clears every part of it.
    EXPECT_TRUE(store->restoreOrg(IndexStore::OrgSnapshot{}));
    EXPECT_EQ(run("SELECT (SELECT COUNT(*) FROM cairns) + (SELECT COUNT(*) FROM cairn_files) + "
                  "(SELECT COUNT(*) FROM tags) + (SELECT COUNT(*) FROM file_tags) + (SELECT COUNT(*) FROM smart_folders) + "
                  "(SELECT COUNT(*) FROM favorites) + (SELECT COUNT(*) FROM files WHERE display_name IS NOT NULL OR notes != '')"),
              "0");
}

TEST_F(SnapshotTest, IncompleteOrFailingRestoreChangesNothing) {
    auto partial = store->snapshotOrg();
    partial.complete = false;
    partial.tags.clear();
    const auto before = store->snapshotOrg();
    EXPECT_FALSE(store->restoreOrg(partial));
    EXPECT_EQ(store->snapshotOrg(), before);

    // A read that fails marks the snapshot incomplete.
    run("ALTER TABLE favorites RENAME TO favorites_away");
    EXPECT_FALSE(store->snapshotOrg().complete);
    run("ALTER TABLE favorites_away RENAME TO favorites");

    // A write that fails mid-restore rolls the whole restore back.
    auto edited = before;
    edited.tags.push_back(edited.tags.front());  // a second row with the same id cannot be inserted
    EXPECT_FALSE(store->restoreOrg(edited));
    EXPECT_EQ(store->snapshotOrg(), before);
}

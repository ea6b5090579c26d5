// Cairns: positions, the cycle guard, deletion with its backup, links and memberships.

#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store_fixture.h"

using namespace orvane;

namespace {

// Exercises the Cairn calls of a test store and checks their effects both through the store's own
// reads and through raw SQL sent by run(). The fixture gives the tests a quick way to create a
// Cairn and to read its stored position. Tests build small trees, change them and compare
// whole-table text taken before and after, so an unwanted change to a neighbouring row shows too.
// Raw SQL also makes states the calls would refuse or could not cause, such as position gaps,
// parent loops and failing triggers. A new database already holds one Cairn with id 1, which
// shifts the expected positions and counts.
class CairnTest : public StoreTest {
protected:
    // Without a parent the Cairn is created at the top level. A failed creation is recorded as a
    // non-fatal failure and gives id 0, so the test runs on and its later checks may fail as well.
    std::int64_t make(const std::string& name, std::optional<std::int64_t> parent = std::nullopt) {
        auto id = store->cairnsFacet().createCairn(name, parent);
        EXPECT_TRUE(id.has_value()) << name;
        return id.value_or(0);
    }
    // Gives the position as text, because run() returns text; the tests compare it with "2" rather
    // than 2.
    std::string position(std::int64_t id) { return run("SELECT position FROM cairns WHERE id = " + std::to_string(id)); }
};

}  // namespace

// Positions are counted among the children of one parent, and a new Cairn takes the highest one
// plus 1. A follows the existing top-level Cairn and gets 2, while the first child of A starts
// again at 1.
TEST_F(CairnTest, NewCairnsGoLastAndDeletingLeavesGaps) {
    // The new database's first Cairn holds top-level position 1.
    const auto a = make("A");
    const auto child = make("child", a);
    EXPECT_EQ(position(a), "2");
    EXPECT_EQ(position(child), "1");
    const auto b = make("B");
    // Opens a gap by hand. Three top-level Cairns now have 5 as their highest position, so C must
    // get 6; numbering by row count would give 4.
    run("UPDATE cairns SET position = 5 WHERE id = " + std::to_string(b));
    EXPECT_EQ(position(make("C")), "6");
    EXPECT_TRUE(store->cairnsFacet().deleteCairn(a));
    // Deleting A does not close the gap it leaves, so B keeps position 5.
    EXPECT_EQ(position(b), "5");

    // The explicit length of 11 is needed because the literal holds a NUL byte, at which a plain C
    // string would end after "Mom's". The stored name has lost that byte but kept the text on both
    // sides, and the apostrophe arrives unharmed.
    const auto quoted = make(std::string("Mom's\0 trip", 11));
    EXPECT_EQ(run("SELECT name FROM cairns WHERE id = " + std::to_string(quoted)), "Mom's trip");
}

TEST_F(CairnTest, MoveIntoItsOwnSubtreeIsRefused) {
    const auto root = make("root");
    const auto child = make("child", root);
    const auto grandchild = make("grandchild", child);
    // Records id, parent and position of every Cairn, so the comparison after the loop also
    // catches a refused move that had already shifted a position.
    const auto before = run("SELECT group_concat(id || ':' || IFNULL(parent_id, '-') || ':' || position) FROM cairns");
    // The three targets lie zero, one and two levels below root, which covers a Cairn moved into
    // itself as well as into a direct and a deeper descendant.
    for (auto target : {root, child, grandchild}) {
        EXPECT_FALSE(store->cairnsFacet().setCairnParent(root, target)) << target;
    }
    EXPECT_EQ(run("SELECT group_concat(id || ':' || IFNULL(parent_id, '-') || ':' || position) FROM cairns"), before);

    // Taking grandchild to the top level also prepares the loop below, where root is placed under
    // it.
    EXPECT_TRUE(store->cairnsFacet().setCairnParent(grandchild, std::nullopt));
    EXPECT_TRUE(store->cairnsFacet().setCairnParent(child, 9999));  // a parent that names no Cairn is accepted
    EXPECT_FALSE(store->cairnsFacet().setCairnParent(424242, root)) << "no such Cairn: nothing was moved";

    // A loop of parent links in stored data ends the walk instead of hanging it.
    run("UPDATE cairns SET parent_id = " + std::to_string(grandchild) + " WHERE id = " + std::to_string(root));
    // Closes the loop: root has grandchild as its parent and grandchild has root. It takes raw
    // SQL, because setCairnParent would refuse this second link.
    run("UPDATE cairns SET parent_id = " + std::to_string(root) + " WHERE id = " + std::to_string(grandchild));
    // Going up from root passes only root and grandchild, never child, so the move is allowed once
    // the walk has ended. Child then lies under root, which is why the opposite move on the next
    // line is refused.
    EXPECT_TRUE(store->cairnsFacet().setCairnParent(child, root));
    EXPECT_FALSE(store->cairnsFacet().setCairnParent(root, child));
    // Collecting files has to end on the same loop. The result is empty because this test adds no
    // files.
    EXPECT_TRUE(store->cairnsFacet().fileIdsInCairnTree(root).empty());
}

TEST_F(CairnTest, DeletedSubtreeComesBackWhole) {
    const auto f1 = addFile("/d/one.txt");
    const auto f2 = addFile("/d/two.txt");
    const auto root = make("root");
    const auto child = make("child", root);
    const auto grandchild = make("grandchild", child);
    const auto other = make("other");
    EXPECT_TRUE(store->cairnsFacet().setCairnColor(root, "red"));
    EXPECT_TRUE(store->cairnsFacet().setCairnNote(child, "my note"));
    EXPECT_TRUE(store->cairnsFacet().setCairnLink(child, "/linked", Bytes{7, 8}));
    EXPECT_TRUE(store->cairnsFacet().setCairnSource(grandchild, "/source"));
    // Gives each Cairn a guid, so the dump can show that a restore brings back this column too.
    run("UPDATE cairns SET guid = 'G-' || id");
    // The memberships overlap on purpose: f1 is in root and other, f2 in root and grandchild.
    // Deleting root's subtree must remove its own memberships without touching f1 in other.
    EXPECT_TRUE(store->cairnsFacet().addFiles({f1, f2}, root));
    EXPECT_TRUE(store->cairnsFacet().addFiles({f2}, grandchild));
    EXPECT_TRUE(store->cairnsFacet().addFiles({f1}, other));
    EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::cairn(root)));
    EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::cairn(grandchild)));
    EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::cairn(other)));

    // Renders the Cairns and their memberships as one ordered text. IFNULL matters: in SQL,
    // joining text with NULL gives NULL, and group_concat leaves NULLs out, so a Cairn without a
    // colour would otherwise vanish from the dump unnoticed.
    const auto dump = [&] {
        return run("SELECT group_concat(x, '|') FROM (SELECT id || ',' || IFNULL(parent_id, '-') || ',' || name || ',' || "
                   "position || ',' || IFNULL(linked_path, '-') || ',' || IFNULL(hex(linked_bookmark), '-') || ',' || "
                   "IFNULL(color, '-') || ',' || notes || ',' || IFNULL(source_path, '-') || ',' || IFNULL(guid, '-') AS x "
                   "FROM cairns ORDER BY id)") +
               run("SELECT group_concat(cairn_id || '/' || file_id) FROM (SELECT * FROM cairn_files ORDER BY 1, 2)");
    };
    const auto before = dump();
    // The backup must be taken before the deletion, since it is what the rows are later rebuilt
    // from. It covers root, child and grandchild, with root first.
    const auto backup = store->cairnsFacet().cairnBackup(root);
    ASSERT_TRUE(backup.complete);
    EXPECT_EQ(backup.rows.size(), 3u);
    EXPECT_EQ(backup.rows.front().id, root);

    EXPECT_TRUE(store->cairnsFacet().deleteCairn(root));
    EXPECT_EQ(run("SELECT COUNT(*) FROM cairns WHERE id IN (" + std::to_string(root) + "," + std::to_string(child) +
                  "," + std::to_string(grandchild) + ")"),
              "0");
    EXPECT_EQ(store->cairnsFacet().directFileIds(other), std::vector<std::int64_t>{f1});
    // The favourites of the deleted Cairns went with them, including that of the nested
    // grandchild.
    EXPECT_EQ(store->favoritesFacet().favorites(), std::vector<FavoriteRef>{FavoriteRef::cairn(other)});

    EXPECT_TRUE(store->cairnsFacet().restoreCairnBackup(backup));
    // Equal dumps mean that the ids, parents, positions and guids are the old ones, not newly
    // assigned values.
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(asSet(store->cairnsFacet().fileIdsInCairnTree(root)), (std::set<std::int64_t>{f1, f2}));
    EXPECT_EQ(store->favoritesFacet().favorites().size(), 3u);
    EXPECT_EQ(store->cairnsFacet().cairnLinkBookmark(child), (Bytes{7, 8}));

    // Restoring again over rows that exist keeps them and only takes the colour.
    EXPECT_TRUE(store->cairnsFacet().setCairnColor(root, "blue"));
    EXPECT_TRUE(store->cairnsFacet().renameCairn(root, "renamed"));
    EXPECT_TRUE(store->cairnsFacet().restoreCairnBackup(backup));
    // The backup holds the name "root" and the colour red. The existing row keeps its new name,
    // while blue gives way to red.
    EXPECT_EQ(run("SELECT name || ':' || color FROM cairns WHERE id = " + std::to_string(root)), "renamed:red");
}

TEST_F(CairnTest, DeleteIsAllOrNothing) {
    const auto f = addFile("/d/a.txt");
    const auto root = make("root");
    EXPECT_TRUE(store->cairnsFacet().addFiles({f}, root));
    EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::cairn(root)));
    // RAISE(ABORT) undoes only the statement that fails. Memberships or favourites removed by
    // other statements of the same deletion come back only if the whole deletion is one
    // transaction, which the next checks prove.
    run("CREATE TRIGGER keep_cairns BEFORE DELETE ON cairns BEGIN SELECT RAISE(ABORT, 'no'); END");
    EXPECT_FALSE(store->cairnsFacet().deleteCairn(root));
    EXPECT_EQ(store->cairnsFacet().directFileIds(root), std::vector<std::int64_t>{f});
    EXPECT_EQ(store->favoritesFacet().favorites().size(), 1u);

    // The first trigger has to go before the deletion below can succeed; the second one then makes
    // the restore fail on its membership row.
    run("DROP TRIGGER keep_cairns");
    run("CREATE TRIGGER fail_restore BEFORE INSERT ON cairn_files BEGIN SELECT RAISE(ABORT, 'no'); END");
    const auto backup = store->cairnsFacet().cairnBackup(root);
    EXPECT_TRUE(store->cairnsFacet().deleteCairn(root));
    EXPECT_FALSE(store->cairnsFacet().restoreCairnBackup(backup));
    // No Cairn row stays behind, although it was only the membership that was refused.
    EXPECT_EQ(run("SELECT COUNT(*) FROM cairns WHERE id = " + std::to_string(root)), "0");
}

TEST_F(CairnTest, MembershipsNeedBothRows) {
    const auto f = addFile("/d/a.txt");
    const auto root = make("root");
    const auto child = make("child", root);
    // An id that names no file is passed over, and the call still reports success. Adding f again,
    // or adding it to the missing Cairn 8888, succeeds in the same way without storing a row.
    EXPECT_TRUE(store->cairnsFacet().addFiles({f, 9999}, root));
    EXPECT_TRUE(store->cairnsFacet().addFiles({f}, root));
    EXPECT_TRUE(store->cairnsFacet().addFiles({f}, 8888));
    EXPECT_TRUE(store->cairnsFacet().addFiles({f}, child));
    EXPECT_EQ(store->cairnsFacet().directFileIds(root), std::vector<std::int64_t>{f});
    // The two rows are f in root and f in child.
    EXPECT_EQ(run("SELECT COUNT(*) FROM cairn_files"), "2");
    // The file is a member at two levels of the tree but is listed once.
    EXPECT_EQ(store->cairnsFacet().fileIdsInCairnTree(root), std::vector<std::int64_t>{f});
    EXPECT_EQ(asSet(store->cairnsFacet().cairnIds(f)), (std::set<std::int64_t>{root, child}));
    EXPECT_EQ(store->cairnsFacet().cairnsWithContent(), (std::set<std::int64_t>{root, child}));

    EXPECT_TRUE(store->cairnsFacet().removeFiles({f}, root));
    EXPECT_EQ(store->cairnsFacet().cairnIds(f), std::vector<std::int64_t>{child});
}

TEST_F(CairnTest, LinksSourcesAndReads) {
    const auto root = make("root");
    const auto child = make("child", root);
    EXPECT_TRUE(store->cairnsFacet().setCairnSource(root, "/src"));
    EXPECT_TRUE(store->cairnsFacet().setCairnSource(child, "/src"));
    // A source path is looked up together with a parent, so the same "/src" finds root at the top
    // level and child below root. The path is compared with regard to case.
    EXPECT_EQ(store->cairnsFacet().cairnId("/src", std::nullopt), root);
    EXPECT_EQ(store->cairnsFacet().cairnId("/src", root), child);
    EXPECT_EQ(store->cairnsFacet().cairnId("/SRC", std::nullopt), std::nullopt);

    // An empty bookmark is accepted but reads back as no bookmark.
    EXPECT_TRUE(store->cairnsFacet().setCairnLink(root, "/linked", Bytes{}));
    EXPECT_EQ(store->cairnsFacet().cairnLinkBookmark(root), std::nullopt);
    EXPECT_TRUE(store->cairnsFacet().clearCairnLink(root));
    EXPECT_TRUE(store->cairnsFacet().setCairnColor(root, "green"));
    EXPECT_TRUE(store->cairnsFacet().setCairnColor(root, std::nullopt));
    // The listed Cairns are numbered from 1 in the order given: root gets 1 and the Cairn with id
    // 1 gets 2. Child is not in the list and keeps its position.
    EXPECT_TRUE(store->cairnsFacet().reorderCairns({root, 1}));
    const auto all = store->cairnsFacet().cairns();
    ASSERT_EQ(all.size(), 3u);
    // The link and the colour were set and then cleared, and the row reads as if they had never
    // been there.
    EXPECT_EQ(all[0], (Cairn{root, "root", std::nullopt, std::nullopt, std::nullopt, "", std::nullopt}));
    EXPECT_EQ(all[1].id, child);  // position 1 as well: the tie falls back to creation order
    EXPECT_EQ(all[2].id, 1);
}

// Tags: name trimming, attaching, replacing a file's set, renaming and merging, counts.

#include "store/index_store_favorites.h"
#include "store/index_store_files.h"
#include "store/index_store_tags.h"
#include "store_fixture.h"

using namespace orvane;

namespace {

// Checks tags through the store's public calls, with direct SQL where a row's id, guid or link
// count matters. Tests attach tags to files added by the fixture, then read them back by name, by
// file and by count. Several calls return true although they change nothing, so a true result is
// followed by a look at what was stored. Favourites are checked beside tags because merging,
// renaming and deleting a tag each affect them differently.
class TagTest : public StoreTest {
protected:
    // Keeps the order allTags() gives, so comparing against a vector checks the sorting too.
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const auto& tag : store->tagsFacet().allTags()) result.push_back(tag.name);
        return result;
    }
};

}  // namespace

TEST_F(TagTest, NamesLoseSpacesAndTabsButNotLineBreaks) {
    EXPECT_TRUE(store->tagsFacet().createTag("  Work "));
    // Nothing is left after trimming, no-break space included, so the call succeeds without adding
    // a tag.
    EXPECT_TRUE(store->tagsFacet().createTag(" \t\u00A0 "));
    EXPECT_TRUE(store->tagsFacet().createTag("late\n"));
    // Byte order would put "Work" first, as capitals come before small letters; the expected order
    // ignores case.
    EXPECT_EQ(names(), (std::vector<std::string>{"late\n", "Work"}));
    const auto f = addFile("/d/a.txt");
    EXPECT_TRUE(store->tagsFacet().addTag("work", {f}));
    EXPECT_TRUE(store->tagsFacet().tagExists("work"));
    EXPECT_TRUE(store->tagsFacet().tagExists("Work"));
}

TEST_F(TagTest, AddTagOnlyForFilesThatExist) {
    EXPECT_TRUE(store->tagsFacet().addTag("ghost", {9998, 9999}));
    EXPECT_FALSE(store->tagsFacet().tagExists("ghost"));
    const auto f = addFile("/d/a.txt");
    // The unknown id is skipped without failing the call, and f alone is linked.
    EXPECT_TRUE(store->tagsFacet().addTag("real", {9999, f}));
    EXPECT_EQ(store->tagsFacet().fileIdsTaggedWith("real"), std::vector<std::int64_t>{f});
    EXPECT_TRUE(store->tagsFacet().removeTag("real", {f}));
    // Losing its last file leaves the tag in place with a count of 0.
    EXPECT_EQ(store->tagsFacet().allTags(), (std::vector<TagInfo>{{"real", 0}}));
}

TEST_F(TagTest, SetTagsReplacesTheWholeSet) {
    const auto f = addFile("/d/a.txt");
    EXPECT_TRUE(store->tagsFacet().addTag("old", {f}));
    // "a" and "  a " trim to one name and "" is dropped, so three entries leave a single link.
    EXPECT_TRUE(store->tagsFacet().setTags(f, {"a", "  a ", ""}));
    EXPECT_EQ(store->tagsFacet().tagNames(f), std::vector<std::string>{"a"});
    EXPECT_TRUE(store->tagsFacet().setTags(f, {}));
    EXPECT_TRUE(store->tagsFacet().tagNames(f).empty());
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "old"}));
}

TEST_F(TagTest, RenameKeepsTheTagAndMergeKeepsTheTarget) {
    const auto f1 = addFile("/d/1.txt");
    const auto f2 = addFile("/d/2.txt");
    EXPECT_TRUE(store->tagsFacet().addTag("a", {f1, f2}));
    EXPECT_TRUE(store->tagsFacet().addTag("b", {f1}));
    EXPECT_TRUE(store->tagsFacet().setTagColor("a", "red"));
    EXPECT_TRUE(store->tagsFacet().setTagColor("b", "blue"));
    // Gives each row a guid made from its name, so that after the merge the guid shows which row
    // survived.
    run("UPDATE tags SET guid = 'guid-' || name");
    EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::tag("b")));

    // Each of these trims to the present name or to nothing, which counts as success and leaves
    // the tag alone.
    for (const char* noChange : {"  a ", "", "\t"}) EXPECT_TRUE(store->tagsFacet().renameTag("a", noChange));
    EXPECT_TRUE(store->tagsFacet().renameTag("nope", "z"));
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));

    // Merging a (no favourite) into b (a favourite): b keeps its colour and guid,
    // the file that carried both carries b once, and b is no favourite any more.
    EXPECT_TRUE(store->tagsFacet().renameTag("a", "b"));
    EXPECT_EQ(names(), (std::vector<std::string>{"b"}));
    EXPECT_EQ(asSet(store->tagsFacet().fileIdsTaggedWith("b")), (std::set<std::int64_t>{f1, f2}));
    // Three links went in, a on f1 and f2 and b on f1; the double on f1 collapses, leaving two.
    EXPECT_EQ(run("SELECT COUNT(*) FROM file_tags"), "2");
    EXPECT_EQ(store->tagsFacet().tagColors(), (std::map<std::string, std::string>{{"b", "blue"}}));
    EXPECT_EQ(run("SELECT guid FROM tags"), "guid-b");
    EXPECT_TRUE(store->favoritesFacet().favorites().empty());

    // A plain rename is the same tag under a new name.
    EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::tag("b")));
    // Read before the rename, so the check below proves the row was updated and not replaced.
    const auto id = run("SELECT id FROM tags WHERE name = 'b'");
    EXPECT_TRUE(store->tagsFacet().renameTag("b", " c "));
    EXPECT_EQ(run("SELECT id || ':' || name || ':' || color || ':' || guid FROM tags"), id + ":c:blue:guid-b");
    // Unlike the merge, a plain rename carries the favourite along to the new name.
    EXPECT_EQ(store->favoritesFacet().favorites(), std::vector<FavoriteRef>{FavoriteRef::tag("c")});
    EXPECT_EQ(store->tagsFacet().tagNames(f2), std::vector<std::string>{"c"});
}

TEST_F(TagTest, DeleteTakesLinksAndFavourite) {
    const auto f = addFile("/d/a.txt");
    // The apostrophe would end a quoted SQL string early, so this name must pass intact through
    // adding, favouriting and deleting.
    EXPECT_TRUE(store->tagsFacet().addTag("it's", {f}));
    EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::tag("it's")));
    EXPECT_TRUE(store->tagsFacet().deleteTag("it's"));
    EXPECT_TRUE(store->tagsFacet().allTags().empty());
    EXPECT_TRUE(store->tagsFacet().tagNames(f).empty());
    EXPECT_TRUE(store->favoritesFacet().favorites().empty());
}

TEST_F(TagTest, HiddenFilesCountOnlyWhenShown) {
    const auto shown = addFile("/d/a.txt");
    const auto hidden = addFile("/d/.b.txt");
    store->filesFacet().setFileHidden(hidden, true);
    EXPECT_TRUE(store->tagsFacet().addTag("t", {shown, hidden}));
    EXPECT_EQ(store->tagsFacet().allTags(), (std::vector<TagInfo>{{"t", 1}}));
    settings.setValue("showHiddenFiles", true);
    // No tag is written between the two counts; the changed setting alone takes the same store
    // from 1 to 2.
    EXPECT_EQ(store->tagsFacet().allTags(), (std::vector<TagInfo>{{"t", 2}}));
}

// Tags: name trimming, attaching, replacing a file's set, renaming and merging, counts.

#include "store_fixture.h"

using namespace orvane;

namespace {

class TagTest : public StoreTest {
protected:
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const auto& tag : store->allTags()) result.push_back(tag.name);
        return result;
    }
};

}  // namespace

TEST_F(TagTest, NamesLoseSpacesAndTabsButNotLineBreaks) {
    EXPECT_TRUE(store->createTag("  Work "));
    EXPECT_TRUE(store->createTag(" \t\u00A0 "));
    EXPECT_TRUE(store->createTag("late\n"));
    EXPECT_EQ(names(), (std::vector<std::string>{"late\n", "Work"}));
    const auto f = addFile("/d/a.txt");
    EXPECT_TRUE(store->addTag("work", {f}));
    EXPECT_TRUE(store->tagExists("work"));
    EXPECT_TRUE(store->tagExists("Work"));
}

TEST_F(TagTest, AddTagOnlyForFilesThatExist) {
    EXPECT_TRUE(store->addTag("ghost", {9998, 9999}));
    EXPECT_FALSE(store->tagExists("ghost"));
    const auto f = addFile("/d/a.txt");
    EXPECT_TRUE(store->addTag("real", {9999, f}));
    EXPECT_EQ(store->fileIdsTaggedWith("real"), std::vector<std::int64_t>{f});
    EXPECT_TRUE(store->removeTag("real", {f}));
    EXPECT_EQ(store->allTags(), (std::vector<TagInfo>{{"real", 0}}));
}

TEST_F(TagTest, SetTagsReplacesTheWholeSet) {
    const auto f = addFile("/d/a.txt");
    EXPECT_TRUE(store->addTag("old", {f}));
    EXPECT_TRUE(store->setTags(f, {"a", "  a ", ""}));
    EXPECT_EQ(store->tagNames(f), std::vector<std::string>{"a"});
    EXPECT_TRUE(store->setTags(f, {}));
    EXPECT_TRUE(store->tagNames(f).empty());
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "old"}));
}

TEST_F(TagTest, RenameKeepsTheTagAndMergeKeepsTheTarget) {
    const auto f1 = addFile("/d/1.txt");
    const auto f2 = addFile("/d/2.txt");
    EXPECT_TRUE(store->addTag("a", {f1, f2}));
    EXPECT_TRUE(store->addTag("b", {f1}));
    EXPECT_TRUE(store->setTagColor("a", "red"));
    EXPECT_TRUE(store->setTagColor("b", "blue"));
    run("UPDATE tags SET guid = 'guid-' || name");
    EXPECT_TRUE(store->addFavorite(FavoriteRef::tag("b")));

    for (const char* noChange : {"  a ", "", "\t"}) EXPECT_TRUE(store->renameTag("a", noChange));
    EXPECT_TRUE(store->renameTag("nope", "z"));
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));

    // Merging a (no favourite) into b (a favourite): b keeps its colour and guid,
    // the file that carried both carries b once, and b is no favourite any more.
    EXPECT_TRUE(store->renameTag("a", "b"));
    EXPECT_EQ(names(), (std::vector<std::string>{"b"}));
    EXPECT_EQ(asSet(store->fileIdsTaggedWith("b")), (std::set<std::int64_t>{f1, f2}));
    EXPECT_EQ(run("SELECT COUNT(*) FROM file_tags"), "2");
    EXPECT_EQ(store->tagColors(), (std::map<std::string, std::string>{{"b", "blue"}}));
    EXPECT_EQ(run("SELECT guid FROM tags"), "guid-b");
    EXPECT_TRUE(store->favorites().empty());

    // A plain rename is the same tag under a new name.
    EXPECT_TRUE(store->addFavorite(FavoriteRef::tag("b")));
    const auto id = run("SELECT id FROM tags WHERE name = 'b'");
    EXPECT_TRUE(store->renameTag("b", " c "));
    EXPECT_EQ(run("SELECT id || ':' || name || ':' || color || ':' || guid FROM tags"), id + ":c:blue:guid-b");
    EXPECT_EQ(store->favorites(), std::vector<FavoriteRef>{FavoriteRef::tag("c")});
    EXPECT_EQ(store->tagNames(f2), std::vector<std::string>{"c"});
}

TEST_F(TagTest, DeleteTakesLinksAndFavourite) {
    const auto f = addFile("/d/a.txt");
    EXPECT_TRUE(store->addTag("it's", {f}));
    EXPECT_TRUE(store->addFavorite(FavoriteRef::tag("it's")));
    EXPECT_TRUE(store->deleteTag("it's"));
    EXPECT_TRUE(store->allTags().empty());
    EXPECT_TRUE(store->tagNames(f).empty());
    EXPECT_TRUE(store->favorites().empty());
}

TEST_F(TagTest, HiddenFilesCountOnlyWhenShown) {
    const auto shown = addFile("/d/a.txt");
    const auto hidden = addFile("/d/.b.txt");
    store->setFileHidden(hidden, true);
    EXPECT_TRUE(store->addTag("t", {shown, hidden}));
    EXPECT_EQ(store->allTags(), (std::vector<TagInfo>{{"t", 1}}));
    settings.setValue("showHiddenFiles", true);
    EXPECT_EQ(store->allTags(), (std::vector<TagInfo>{{"t", 2}}));
}

// The model's lifetime and outside events, record loading and the sidebar's
// data, on a real store with a virtual clock.

#include "base/settings_keys.h"
#include "library_fixture.h"
#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_files.h"
#include "store/index_store_stats.h"
#include "store/index_store_tags.h"

#include <memory>

using namespace orvane;

namespace {

// Start of the log line written for a sidebar refresh. The tests count such lines before and after
// an event, since a refresh that finds nothing new leaves no other trace.
constexpr std::string_view kSidebarLine = "Orvane refreshSidebar: ";

// The file named A is added second but listed first: the default order is by name and ignores
// case. With no sidebar selection the title is "Overview", yet the rows are those of all files.
TEST_F(LibraryTest, NewModelShowsAllFilesWithDefaultFilters) {
    const auto b = addFile("/lib/b.txt");
    const auto a = addFile("/lib/A.txt");
    SavedSearch::save(settings, {{"ID", "Mine", "tax", {}, "current", "anyTime", true}});
    makeModel();
    EXPECT_FALSE(model->selection());
    EXPECT_EQ(model->scopeTitle(), "Overview");
    EXPECT_EQ(ids(model->records()), (std::vector<std::int64_t>{a, b}));
    EXPECT_TRUE(model->matchFileNames());
    EXPECT_EQ(model->searchScope(), SearchScope::current);
    EXPECT_EQ(model->dateFilter(), SearchDateWindow::anyTime);
    EXPECT_TRUE(model->kindFilter().empty());
    EXPECT_EQ(model->sortOrder(), SortOrder{SortKey{}});
    ASSERT_EQ(model->savedSearches().size(), 1u);
    EXPECT_EQ(model->mountedVolumeUUIDs(), mounted);
    EXPECT_EQ(model->totalCount(), 2);
    EXPECT_TRUE(model->aiEnabled());
    // The setting changes after the model was made, so aiEnabled() has to read it on each call and
    // not keep a copy.
    settings.setValue(Settings::answeringEnabled.key, false);
    EXPECT_FALSE(model->aiEnabled());
}

// The entry lacks matchNames. It is stored as bytes, the type that load() expects, so the refusal
// comes from decoding and not from the value's type.
TEST_F(LibraryTest, StoredSavedSearchesMissingAKeyLoadAsNone) {
    const std::string json = R"([{"id":"a","name":"n","query":"q","kinds":[],"scope":"current","date":"week"}])";
    settings.setValue(SavedSearch::kSettingsKey, Bytes(json.begin(), json.end()));
    makeModel();
    EXPECT_TRUE(model->savedSearches().empty());
}

TEST_F(LibraryTest, ActiveModelIsTheNewestWhileItLives) {
    makeModel();
    // A second owner keeps the older model alive when the member is replaced. Without it the final
    // check could not tell "not made active again" from "already gone".
    auto first = model;
    model = LibraryViewModel::create(*store, *engine, main, settings, connections);
    settle();
    EXPECT_EQ(LibraryViewModel::active(), model);
    model.reset();
    EXPECT_FALSE(LibraryViewModel::active()) << "an older model is not made active again";
    EXPECT_TRUE(first);
}

// The events come at 0, 50 and 100 ms and each restarts the wait of 120 ms, so the refresh is due
// at 220 ms. A wait that ran from the first event would already have fired at 120.
TEST_F(LibraryTest, IndexChangeBurstMakesOneRefreshAfterTheLast) {
    makeModel();
    const std::size_t before = countLogLines(kSidebarLine);
    for (int i = 0; i < 3; ++i) {
        if (i > 0) advance(50);
        fire(indexHandlers);
        settle();
    }
    advance(119);
    EXPECT_EQ(countLogLines(kSidebarLine), before) << "nothing before 120 ms after the third";
    advance(1);
    EXPECT_EQ(countLogLines(kSidebarLine), before + 1);
    // Shows that the first two events left no timers of their own behind.
    advance(500);
    EXPECT_EQ(countLogLines(kSidebarLine), before + 1);
}

TEST_F(LibraryTest, IndexChangeRepeatsOnlyAnActiveSearch) {
    makeModel();
    // Each text is paired with the number of searches an index change should repeat. Outer white
    // space is ignored and two characters are needed, so " a " counts as one character and
    // "\tab\t" as two.
    const std::vector<std::pair<std::string, std::size_t>> table = {
        {"ab", 1}, {"a", 0}, {" a ", 0}, {"   ", 0}, {"\tab\t", 1}};
    for (const auto& [text, searches] : table) {
        model->setSearchText(text);
        // Lets the search started by the typing itself run its course before the counts are taken,
        // so that only the repeat is measured.
        advance(400);
        const std::size_t before = searchLines();
        const std::size_t refreshes = countLogLines(kSidebarLine);
        fire(indexHandlers);
        advance(400);
        EXPECT_EQ(searchLines() - before, searches) << "'" << text << "'";
        // The sidebar is refreshed whether or not a search is active.
        EXPECT_EQ(countLogLines(kSidebarLine), refreshes + 1) << "'" << text << "'";
    }
}

// Unlike an index change, a new embedder affects only search results, so the sidebar stays
// untouched in both halves of the test, and without a search text nothing happens at all.
TEST_F(LibraryTest, EmbedderChangeRepeatsAnActiveSearchAtOnce) {
    makeModel();
    std::size_t before = searchLines();
    const std::size_t refreshes = countLogLines(kSidebarLine);
    fire(embedderHandlers);
    advance(400);
    EXPECT_EQ(searchLines(), before);
    EXPECT_EQ(countLogLines(kSidebarLine), refreshes);
    model->setSearchText("ab");
    advance(400);
    before = searchLines();
    fire(embedderHandlers);
    advance(400);
    EXPECT_EQ(searchLines(), before + 1);
    EXPECT_EQ(countLogLines(kSidebarLine), refreshes);
}

TEST_F(LibraryTest, VolumeChangesRenewTheSetAskForAPassAndRestartTheWatcher) {
    makeModel();
    // The fixture's set is what the model reads when the event arrives, so it is changed before
    // firing.
    mounted = {"UUID-A", "UUID-B"};
    fire(volumeHandlers);
    settle();
    EXPECT_EQ(model->mountedVolumeUUIDs(), mounted);
    EXPECT_EQ(passRequests, 1);
    EXPECT_EQ(watcherRestarts, 1);
    // Losing the last volume counts as a change like any other: the model's set becomes empty, and
    // another pass and another watcher restart follow.
    mounted = {};
    fire(volumeHandlers);
    settle();
    EXPECT_TRUE(model->mountedVolumeUUIDs().empty());
    EXPECT_EQ(passRequests, 2);
    EXPECT_EQ(watcherRestarts, 2);
}

// The handlers stay registered with the fixture after the model is gone, so they have to notice
// its absence. The 300 ms exceed the refresh delay of 120 ms, so a timer left running would show
// up in the counts.
TEST_F(LibraryTest, NotificationsAfterReleaseDoNothing) {
    makeModel();
    const std::size_t refreshes = countLogLines(kSidebarLine);
    model.reset();
    fire(indexHandlers);
    fire(embedderHandlers);
    fire(volumeHandlers);
    advance(300);
    EXPECT_EQ(passRequests, 0);
    EXPECT_EQ(countLogLines(kSidebarLine), refreshes);
    EXPECT_TRUE(jobs.empty());
}

TEST_F(LibraryTest, CairnListsItsFilesAndOneRowPerChildCairn) {
    // Has to be set before the rows are loaded, because the kind of a Cairn row is decided at that
    // point.
    settings.setValue(Settings::linkedCairnsEnabled.key, true);
    const auto parent = *store->cairnsFacet().createCairn("Projects", std::nullopt);
    const auto a = addFile("/lib/a.txt");
    const auto b = addFile("/lib/b.txt");
    const auto inner = addFile("/lib/inner.txt");
    EXPECT_TRUE(store->cairnsFacet().addFiles({a, b}, parent));
    const auto c1 = *store->cairnsFacet().createCairn("Child one", parent);
    const auto c2 = *store->cairnsFacet().createCairn("Child two", parent);
    const auto c3 = *store->cairnsFacet().createCairn("Child three", parent);
    EXPECT_TRUE(store->cairnsFacet().addFiles({inner}, c1));
    EXPECT_TRUE(store->cairnsFacet().setCairnLink(c2, "/lib/linked", std::nullopt));
    EXPECT_TRUE(store->cairnsFacet().setCairnNote(c3, "plans"));
    makeModel();
    model->setSelection(SidebarItem::cairn(parent));
    settle();
    // Child Cairns appear under their negated ids and are sorted by name together with the files:
    // "Child one", "Child three", "Child two".
    EXPECT_EQ(ids(model->records()), (std::vector<std::int64_t>{a, b, -c1, -c3, -c2}));
    // Returns a blank row for an id that is not listed, so a missing row fails the expectation
    // instead of stopping the test.
    const auto rowOf = [&](std::int64_t id) {
        for (const auto& r : model->records()) {
            if (r.id == id) return r;
        }
        return RecordItem{};
    };
    EXPECT_EQ(rowOf(-c1).kind, "Cairn");
    // For a Cairn row the size is the number of files it holds.
    EXPECT_EQ(rowOf(-c1).size, 1);
    EXPECT_TRUE(rowOf(-c1).cairnHasContent);
    EXPECT_EQ(rowOf(-c2).kind, "Connected Cairn");
    EXPECT_FALSE(rowOf(-c2).cairnHasContent);
    EXPECT_EQ(rowOf(-c3).notes, "plans");
    EXPECT_EQ(rowOf(-c3).path, "");
    EXPECT_LT(rowOf(-c3).added, 0);

    settings.setValue(Settings::cairnsAboveFiles.key, true);
    // Assigning the order already in use still sorts again and picks up the changed setting,
    // without a reload and so without settle().
    model->setSortOrder({SortKey{}});
    EXPECT_EQ(ids(model->records()), (std::vector<std::int64_t>{-c1, -c3, -c2, a, b}));
    // Here sorting would not be enough: the kind is stored in the loaded rows, so they have to be
    // read again.
    settings.setValue(Settings::linkedCairnsEnabled.key, false);
    model->refreshRecords();
    settle();
    EXPECT_EQ(rowOf(-c2).kind, "Cairn");
}

// The chain is far deeper than the sidebar's limit. Cairns past the limit must stay visible at the
// deepest level, and loading, backup and deletion must cope with 20,000 nested levels.
TEST_F(LibraryTest, AnIndexHoldingADeepChainOfCairnsOpensWithTheChainFlattenedBelowTheDeepestLevel) {
    constexpr std::size_t kDepth = 20000;
    constexpr std::int64_t kTop = 1000;
    // 1000 + 20000 - 1 = 20999, the innermost Cairn, whose name is c19999.
    constexpr std::int64_t kLast = kTop + static_cast<std::int64_t>(kDepth) - 1;
    run(cairnChainSQL(kDepth));
    const auto file = addFile("/lib/deep.txt");
    EXPECT_TRUE(store->cairnsFacet().addFiles({file}, kLast));
    makeModel();

    std::map<std::int64_t, int> depthOf;
    for (const auto& [cairn, depth] : model->flatCairns()) {
        EXPECT_FALSE(cairn.children) << "a flat list holds no subtrees";
        depthOf[cairn.id] = depth;
    }
    EXPECT_EQ(depthOf.size(), kDepth + 1) << "every Cairn, and the library's first one";
    EXPECT_EQ(depthOf.at(kTop + 1), 1);
    // Depths count from 0, so the last level is kMaxCairnDepth - 1. The Cairn at that position in
    // the chain still has its true depth, and the last one, thousands of levels further down, is
    // shown at the same depth.
    EXPECT_EQ(depthOf.at(kTop + kMaxCairnDepth - 1), static_cast<int>(kMaxCairnDepth) - 1);
    EXPECT_EQ(depthOf.at(kLast), static_cast<int>(kMaxCairnDepth) - 1);
    EXPECT_EQ(model->cairnName(kLast), "c" + std::to_string(kDepth - 1));
    model->setSelection(SidebarItem::cairn(kLast));
    settle();
    EXPECT_EQ(ids(model->records()), std::vector<std::int64_t>{file});
    EXPECT_TRUE(store->statsFacet().organisingProblems().empty());

    // The whole chain is one subtree for deleting and for its undo record.
    EXPECT_EQ(store->cairnsFacet().cairnBackup(kTop).rows.size(), kDepth);
    EXPECT_EQ(store->cairnsFacet().fileIdsInCairnTree(kTop), std::vector<std::int64_t>{file});
    EXPECT_TRUE(store->cairnsFacet().deleteCairn(kTop));
    // Only the library's first Cairn is left, so no part of the chain has survived its top.
    EXPECT_EQ(run("SELECT COUNT(*) FROM cairns"), "1");
}

TEST_F(LibraryTest, RecentListsKeepTheStoresOrderUntilResorted) {
    const auto old = addFile("/lib/alpha.txt");
    const auto newer = addFile("/lib/zeta.txt");
    // Sets the times by hand, as two files added in quick succession might not differ. The newer
    // file has the later name, which puts date order and name order in opposition.
    run("UPDATE files SET indexed_at = 100 WHERE id = " + std::to_string(old));
    run("UPDATE files SET indexed_at = 200 WHERE id = " + std::to_string(newer));
    makeModel();
    model->setSelection(SidebarItem::builtin(SidebarItem::Builtin::recentlyAdded));
    settle();
    EXPECT_EQ(ids(model->records()), (std::vector<std::int64_t>{newer, old})) << "newest first, not by name";
    // The default key was in force all along, but the recent list ignored it. Assigning it
    // explicitly is what applies it.
    model->setSortOrder({SortKey{}});
    EXPECT_EQ(ids(model->records()), (std::vector<std::int64_t>{old, newer}));
}

TEST_F(LibraryTest, LoadForAnOlderSelectionIsDropped) {
    const auto a = addFile("/lib/a.txt");
    const auto b = addFile("/lib/b.txt");
    EXPECT_TRUE(store->tagsFacet().addTag("one", {a}));
    EXPECT_TRUE(store->tagsFacet().addTag("two", {b}));
    makeModel();
    model->setSelection(SidebarItem::tag("one"));
    model->setSelection(SidebarItem::tag("two"));
    // Both loads are waiting, so the test can choose the order in which they finish.
    ASSERT_EQ(jobs.size(), 2u);
    runJob(1);  // the newer load finishes first
    // Runs the load for "one" last. If its result were accepted, the list would show a.txt under
    // the tag "two".
    settle();
    EXPECT_EQ(ids(model->records()), std::vector<std::int64_t>{b});
    EXPECT_TRUE(jobs.empty());
}

TEST_F(LibraryTest, ReloadKeepsOnlySelectedIdsThatAreListedOrHeld) {
    const auto a = addFile("/lib/a.txt");
    const auto b = addFile("/lib/b.txt");
    makeModel();
    // 999 never existed, and b is deleted from the store below. The model learns of both only
    // through the reload, which has to drop them and keep a.
    model->setSelectedRecordIDs({a, b, 999});
    EXPECT_TRUE(store->filesFacet().deleteFile(b));
    model->refreshRecords();
    settle();
    EXPECT_EQ(model->selectedRecordIDs(), std::set<std::int64_t>{a});
}

TEST_F(LibraryTest, SidebarDataCountsAndFavourites) {
    const auto a = addFile("/lib/a.txt");
    addFile("/lib/b.txt");
    const auto c = *store->cairnsFacet().createCairn("Box", std::nullopt);
    EXPECT_TRUE(store->cairnsFacet().addFiles({a}, c));
    EXPECT_TRUE(store->tagsFacet().addTag("red", {a}));
    EXPECT_TRUE(store->tagsFacet().setTagColor("red", "#FF0000"));
    EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::cairn(c)));
    EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::file(a)));
    // This tag and Cairn 777 do not exist. The store accepts them as favourites all the same, and
    // the model leaves them out, so two of the four remain.
    EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::tag("gone")));
    EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::cairn(777)));
    makeModel();
    EXPECT_EQ(model->totalCount(), 2);
    // Only b.txt is in no Cairn and has no tag, so both counts are 1.
    EXPECT_EQ(model->unfiledCount(), 1);
    EXPECT_EQ(model->untaggedFileCount(), 1);
    EXPECT_EQ(model->tags(), (std::vector<TagInfo>{{"red", 1}}));
    EXPECT_EQ(model->cairnCounts().at(c), 1);
    EXPECT_EQ(model->cairnsWithContent(), std::set<std::int64_t>{c});
    ASSERT_EQ(model->favorites().size(), 2u);
    EXPECT_EQ(model->favorites()[0], (LibraryViewModel::FavoriteEntry{FavoriteRef::cairn(c), "Box", "hexagon", std::nullopt}));
    EXPECT_EQ(model->favorites()[1], (LibraryViewModel::FavoriteEntry{FavoriteRef::file(a), "a.txt", "doc", "/lib/a.txt"}));
    EXPECT_FALSE(model->isFavorite(FavoriteRef::tag("gone")));
    EXPECT_EQ(LibraryViewModel::tagColorOverrides().at("red"), "#FF0000");

    // A refresh that finds nothing new announces nothing.
    // The list outlives the test's body: the model may still tell of a change
    // while the fixture settles it.
    const auto heard = std::make_shared<std::vector<LibraryViewModel::Property>>();
    model->observe([heard](LibraryViewModel::Property p) { heard->push_back(p); });
    model->refreshSidebar();
    settle();
    EXPECT_TRUE(heard->empty());
}

TEST_F(LibraryTest, AnOlderSidebarRefreshThatFinishesLaterIsDropped) {
    makeModel();
    // While holding is set, the result of a finished job does not reach the model. That lets the
    // first refresh read the old state now and deliver it after the second.
    main.holding = true;
    model->refreshSidebar();
    runJob(0);  // read before the tag exists; its result is held back
    main.holding = false;
    const auto a = addFile("/lib/a.txt");
    EXPECT_TRUE(store->tagsFacet().addTag("new", {a}));
    model->refreshSidebar();
    settle();
    EXPECT_EQ(model->tags().size(), 1u);
    // Delivers the older result, which knows no tags. Accepting it would empty the list.
    main.release();
    settle();
    EXPECT_EQ(model->tags(), (std::vector<TagInfo>{{"new", 1}})) << "the older snapshot must not win";
}

// Beside each kind of entry that has a name stands one whose target cannot be found: ids raised by
// 50, an unknown saved search, a favourite that was never added. These must give a general title
// and not an empty one.
TEST_F(LibraryTest, ScopeTitles) {
    const auto c = *store->cairnsFacet().createCairn("Box", std::nullopt);
    const auto a = addFile("/lib/a.txt");
    EXPECT_TRUE(store->favoritesFacet().addFavorite(FavoriteRef::file(a)));
    SmartCriteria criteria;
    const auto smart = *store->favoritesFacet().saveSmartFolder(std::nullopt, "Big", criteria);
    SavedSearch::save(settings, {{"S1", "Taxes", "tax", {}, "current", "anyTime", true}});
    makeModel();
    const std::vector<std::pair<SidebarItem, std::string>> table = {
        {SidebarItem::inbox(), "Inbox"},
        {SidebarItem::all(), "All Files"},
        {SidebarItem::folder("/home/u/Docs"), "Docs"},
        {SidebarItem::builtin(SidebarItem::Builtin::recentlyModified), "Recently Modified"},
        {SidebarItem::smart(smart), "Big"},
        {SidebarItem::smart(smart + 50), "Smart Folder"},
        {SidebarItem::tag("red"), "red"},
        {SidebarItem::cairn(c), "Box"},
        {SidebarItem::cairn(c + 50), "Cairn"},
        {SidebarItem::favorite(FavoriteRef::file(a)), "a.txt"},
        {SidebarItem::favorite(FavoriteRef::tag("none")), "Favorite"},
        {SidebarItem::savedSearch("S1"), "Taxes"},
        {SidebarItem::savedSearch("S9"), "Saved Search"},
    };
    for (const auto& [item, title] : table) {
        model->setSelection(item);
        settle();
        EXPECT_EQ(model->scopeTitle(), title);
    }
    // Only the current scope puts the sidebar's title into the label, so the label changes with
    // the selection. The tags scope has a fixed text, whatever is selected.
    model->setSelection(SidebarItem::cairn(c));
    model->setSearchScope(SearchScope::current);
    EXPECT_EQ(model->searchScopeLabel(), "Search Box");
    model->setSelection(SidebarItem::all());
    EXPECT_EQ(model->searchScopeLabel(), "Search All Files");
    model->setSearchScope(SearchScope::tags);
    EXPECT_EQ(model->searchScopeLabel(), "Search Tagged Files");
    settle();
}

}  // namespace

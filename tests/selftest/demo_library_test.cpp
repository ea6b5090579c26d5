// The demo library's organisation on a real store holding the demo corpus's
// files, and its wait for the text.

#include "demo_corpus.h"
#include "selftest/demo_library.h"
#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"
#include "store/store_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvane {
namespace {

class DemoOrganisingTest : public StoreTest {
protected:
    std::set<std::string> names(const LibraryScope& scope, const std::optional<SmartCriteria>& criteria = {}) {
        std::set<std::string> found;
        for (const auto& record : store->scopesFacet().records(scope, criteria, false)) found.insert(record.diskName);
        return found;
    }
    std::string noteOf(const std::string& path) {
        for (const auto& record : store->scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
            if (record.path == path) return record.notes;
        }
        return "(no such file)";
    }
};

TEST_F(DemoOrganisingTest, TheCorpusIsOrganisedByItsFileNamesAndFolders) {
    ASSERT_EQ(test::demoFiles().size(), 51u);
    for (const auto& file : test::demoFiles()) addFile("/demo/" + file.path);
    // A second file of a listed name takes the tag too, but not the note.
    addFile("/demo/Home/Archive/Sourdough Notes.md");
    const auto home = *store->cairnsFacet().createCairn(DemoLibrary::kHomeCairn, std::nullopt);
    const auto nested = *store->cairnsFacet().createCairn(DemoLibrary::kHomeCairn, home);
    const auto work = *store->cairnsFacet().createCairn(DemoLibrary::kWorkCairn, std::nullopt);

    DemoLibrary::applyOrganising(*store);
    DemoLibrary::applyOrganising(*store);  // a second run leaves tags, taggings and favourites single

    EXPECT_EQ(names(LibraryScope::tag("Receipts")),
              (std::set<std::string>{"Hardware Store Receipt.pdf", "Paint and Brushes Receipt.pdf",
                                     "Removal Van Receipt.pdf", "Train Ticket Receipt.pdf",
                                     "Conference Pass Receipt.pdf", "Printer Ink Receipt.pdf",
                                     "Boiler Service Certificate.pdf", "Packaging Print Quote.pdf"}));
    EXPECT_EQ(names(LibraryScope::tag("Reference")),
              (std::set<std::string>{"Boiler User Manual.pdf", "Dishwasher Manual.pdf", "Office Printer Manual.pdf",
                                     "Ridgeway Brand Guidelines.pdf", "Physio Exercises.pdf"}));
    // Every file the tables name is in the corpus.
    const std::pair<const char*, std::size_t> sizes[] = {{"Contracts", 6}, {"Tax 2025", 6}, {"To Read", 3}, {"Keep", 5}};
    for (const auto& [tag, size] : sizes) EXPECT_EQ(store->scopesFacet().records(LibraryScope::tag(tag), std::nullopt, false).size(), size) << tag;
    EXPECT_EQ(store->tagsFacet().allTags().size(), DemoLibrary::tagNames().size());

    EXPECT_EQ(noteOf("/demo/Home/Kitchen/Sourdough Notes.md"),
              "The overnight fridge prove is the whole thing. Do not skip it again.");
    EXPECT_EQ(noteOf("/demo/Home/Archive/Sourdough Notes.md"), "");
    EXPECT_TRUE(names(LibraryScope::all()).contains("Invoice 1042.pdf"));
    const auto shown = store->scopesFacet().records(LibraryScope::all(), std::nullopt, false);
    EXPECT_TRUE(std::ranges::any_of(shown, [](const RecordItem& r) { return r.name == "Northwind — Invoice 1042 (Discovery)"; }));
    EXPECT_TRUE(std::ranges::any_of(shown, [](const RecordItem& r) { return r.name == "Northwind sync — timeout agreed"; }));

    const auto folders = store->favoritesFacet().smartFolders();
    ASSERT_EQ(folders.size(), 4u);  // the two, added again by the second run
    const auto invoices = std::ranges::find(folders, std::string("Invoices"), &SmartFolder::name);
    const auto recent = std::ranges::find(folders, std::string("Recent Paperwork"), &SmartFolder::name);
    ASSERT_TRUE(invoices != folders.end() && recent != folders.end());
    EXPECT_EQ(names(LibraryScope::smart(invoices->id), invoices->criteria),
              (std::set<std::string>{"Invoice 1038.pdf", "Invoice 1042.pdf", "Invoice 1051.pdf"}));
    EXPECT_EQ(names(LibraryScope::smart(recent->id), recent->criteria).size(), 27u);  // every PDF

    // The Cairns of both names at every depth, in the store's order, then the tag.
    std::vector<FavoriteRef> favourites;
    for (const auto& cairn : store->cairnsFacet().cairns()) {
        if (cairn.id == home || cairn.id == nested || cairn.id == work) favourites.push_back(FavoriteRef::cairn(cairn.id));
    }
    favourites.push_back(FavoriteRef::tag("Contracts"));
    ASSERT_EQ(favourites.size(), 4u);
    EXPECT_EQ(store->favoritesFacet().favorites(), favourites);
}

TEST(DemoWait, EndsOnceMoreThanFortyFilesHeldForFourPolls) {
    const struct {
        std::vector<int> counts;
        bool done;
    } cases[] = {
        {{41, 41, 41, 41, 41}, true},
        {{41, 41, 41, 41}, false},           // seen, then three polls held
        {{40, 40, 40, 40, 40, 40}, false},   // 40 or fewer never ends the wait
        {{30, 41, 41, 45, 45, 45, 45, 45}, true},
        {{30, 41, 41, 41, 41, 45, 45}, false},  // the count moved before it had held four polls
        {{30, 41, 41, 41, 41, 41}, true},
    };
    for (const auto& c : cases) {
        DemoLibrary::Wait wait;
        for (const int count : c.counts) {
            wait = DemoLibrary::nextWait(wait, count);
            if (wait.done) break;
        }
        EXPECT_EQ(wait.done, c.done) << ::testing::PrintToString(c.counts);
    }
}

}  // namespace
}  // namespace orvane

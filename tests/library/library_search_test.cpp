// The search pipeline over a real store and engine: the quiet period, the
// two-character rule, the merge of name, engine and note hits, the reach of a
// search, the operator filter, the filters, saved searches and the log.

#include "library_fixture.h"
#include "logged_lines.h"
#include "store/index_store_favorites.h"
#include "store/index_store_files.h"
#include "store/index_store_tags.h"

#include <cstdlib>
#include <memory>

using namespace orvane;

namespace {

// The newest line that sums up a search. The walk runs backwards and passes over the STAGES lines,
// which share the prefix. Without any match it returns an empty string, so tests print the line on
// failure.
std::string lastSearchLine() {
    const auto lines = loggedLines("Orvane search ");
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->find("STAGES") == std::string::npos) return *it;
    }
    return {};
}

// Fixture whose search() takes one query from typing to published rows. Tests about timing call
// setSearchText and advance themselves instead.
class LibrarySearchTest : public LibraryTest {
protected:
    // Types the text and lets the quiet period pass and the job finish.
    void search(const std::string& text) {
        model->setSearchText(text);
        // 200 is just past the quiet period of 180 that the keystroke test below pins down.
        advance(200);
    }
};

TEST_F(LibrarySearchTest, MergesNameHitsThenEngineHitsThenNoteHitsEachOnce) {
    // One file per source: this one has the word only in its name, the report in name and text,
    // the meeting only in its text and misc only in its note.
    const auto picture = addFile("/lib/budget.png");
    const auto report = addDocument("/lib/budget-report.txt", "The budget report for the spring: budget lines and totals.");
    const auto meeting = addDocument("/lib/meeting.txt", "Minutes of the quarterly budget review meeting with the board.");
    const auto misc = addDocument("/lib/misc.txt", "Recipes for bread and soup.");
    EXPECT_TRUE(store->favoritesFacet().setFileNote(misc, "ideas for the budget"));
    addDocument("/lib/other.txt", "The tenant gave sixty days notice before ending the lease.");
    makeModel();
    search("budget");
    EXPECT_FALSE(model->isSearching());
    // Name hits come first, then engine hits, then note hits. The report is found by name and by
    // the engine but appears once, among the name hits.
    EXPECT_EQ(ids(model->records()), (std::vector<std::int64_t>{picture, report, meeting, misc}));
    EXPECT_EQ(model->searchTerms(), std::vector<std::string>{"budget"});
    const auto& rows = model->records();
    EXPECT_EQ(rows[0].matchKind, MatchKind::words);
    EXPECT_FALSE(rows[0].matchSnippet) << "found by its name alone";
    EXPECT_TRUE(rows[1].matchSnippet) << "a name hit the engine found keeps the engine's snippet";
    EXPECT_TRUE(rows[2].matchSnippet);
    EXPECT_EQ(rows[3].matchKind, MatchKind::words);
    // The counts follow the same rule: the report counts as a name hit, so only the meeting is
    // left as semantic, and 2 + 1 + 1 gives the four rows.
    EXPECT_NE(lastSearchLine().find("2 name + 1 semantic + 1 note hits"), std::string::npos) << lastSearchLine();
}

TEST_F(LibrarySearchTest, OneEngineCallForKeystrokesWithinTheQuietPeriod) {
    addDocument("/lib/a.txt", "Budget lines.");
    makeModel();
    // Tests compare against a count taken beforehand, so log lines from earlier searches do not
    // matter.
    const std::size_t before = searchLines();
    model->setSearchText("bu");
    EXPECT_TRUE(model->isSearching());
    advance(100);
    model->setSearchText("bud");
    // Now 279 after the first keystroke but 179 after the second. Had the second not restarted the
    // wait, a search would have run at 180.
    advance(179);
    EXPECT_EQ(searchLines(), before);
    advance(1);
    EXPECT_EQ(searchLines(), before + 1);
    // A long wait shows that the first keystroke left no search of its own behind.
    advance(1000);
    EXPECT_EQ(searchLines(), before + 1);
}

TEST_F(LibrarySearchTest, OneCharacterShowsTheBrowseList) {
    const auto a = addFile("/lib/a.txt");
    const auto b = addFile("/lib/b.txt");
    makeModel();
    const std::size_t before = searchLines();
    // One character is below the limit, so the engine is not called and the list is the same as
    // without a query.
    search("a");
    EXPECT_FALSE(model->isSearching());
    EXPECT_EQ(ids(model->records()), (std::vector<std::int64_t>{a, b}));
    EXPECT_TRUE(model->searchTerms().empty());
    EXPECT_EQ(searchLines(), before);
    EXPECT_EQ(model->selection(), SidebarItem::all()) << "typing leaves the Overview";
    // Two letters between spaces are active but make no term: engine hits only.
    search(" ab ");
    // This query does reach the engine, which finds nothing. The list is then empty instead of
    // falling back to the browse list, as it did for one character.
    EXPECT_EQ(searchLines(), before + 1);
    EXPECT_TRUE(model->searchTerms().empty());
    EXPECT_TRUE(model->records().empty());
    search("");
    EXPECT_EQ(ids(model->records()), (std::vector<std::int64_t>{a, b}));
}

TEST_F(LibrarySearchTest, CurrentReachStaysInTheScopeEverywhereDoesNot) {
    const auto tagged = addDocument("/lib/one.txt", "Invoice for the garden shed repairs.");
    const auto loose = addDocument("/lib/two.txt", "Invoice for the kitchen shed repairs.");
    EXPECT_TRUE(store->tagsFacet().addTag("work", {tagged}));
    makeModel();
    model->setSelection(SidebarItem::tag("work"));
    search("invoice");
    EXPECT_EQ(ids(model->records()), std::vector<std::int64_t>{tagged});
    // Changing the reach runs the same query again without new typing, after the same wait.
    model->setSearchScope(SearchScope::everywhere);
    advance(200);
    std::vector<std::int64_t> found = ids(model->records());
    // The order of the hits is not under test here, so the ids are sorted before they are
    // compared.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::int64_t>{tagged, loose}));
    model->setSearchScope(SearchScope::selection);
    advance(200);
    EXPECT_EQ(model->records().size(), 2u) << "no selected file searches everything";
}

TEST_F(LibrarySearchTest, OperatorsNarrowNameAndNoteHitsTheEngineDidNotFind) {
    const auto plain = addFile("/lib/plans.txt", 0, "Holiday plans by the sea.");
    // The excluded word stands only in this file's text, not in its name, so a name hit must be
    // checked against the text as well.
    const auto draft = addFile("/lib/plans-old.txt", 0, "Holiday plans, first draft.");
    const auto gone = addFile("/lib/plans-gone.txt", 0, "");
    // Here the word stands only in the note, and the file is marked missing with no text. The note
    // alone has to rule it out.
    EXPECT_TRUE(store->favoritesFacet().setFileNote(gone, "a draft"));
    store->filesFacet().setFileMissing(gone, true);
    // Missing and without text too, but nothing mentions "draft": being unable to read a file is
    // no reason to drop it.
    const auto goneClean = addFile("/lib/plans-lost.txt", 0, "");
    store->filesFacet().setFileMissing(goneClean, true);
    makeModel();
    search("plans -draft");
    std::vector<std::int64_t> found = ids(model->records());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::int64_t>{plain, goneClean}));
    EXPECT_NE(draft, 0);
    // An exclusion alone gives no term for names or notes to match, and the engine brings no hits
    // either.
    search("-draft");
    EXPECT_TRUE(model->records().empty()) << "no terms: engine hits only";
}

TEST_F(LibrarySearchTest, WordsCountOnlyWhereAWordBeginsWithTheTerm) {
    // "Please" and "release" contain "lease" but do not begin with it, while "leases" does. This
    // file may still be listed, just not as a words match.
    const auto please = addDocument("/lib/please-release.txt", "Please release the deposit for the flat soon.");
    const auto leases = addDocument("/lib/leases.txt", "Two leases for the flat were signed.");
    const auto noted = addFile("/lib/notes.txt", 0, "");
    EXPECT_TRUE(store->favoritesFacet().setFileNote(noted, "ask about the releases"));
    makeModel();
    search("lease");
    for (const RecordItem& row : model->records()) {
        // Checks both directions: the leases file must be a words match, and no other row may be
        // one.
        EXPECT_EQ(row.matchKind == MatchKind::words, row.id == leases) << row.path;
        EXPECT_NE(row.id, noted) << "a note is searched by its words too";
    }
    // The loop above would pass on an empty list, so this makes sure it had rows to look at.
    EXPECT_FALSE(model->records().empty());
    EXPECT_NE(please, 0);
}

TEST_F(LibrarySearchTest, FiltersApplyWhenPublishing) {
    // Seconds since the epoch, the unit in which the files' dates are given below.
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto pdf = addDocument("/lib/tax.pdf", "Tax return for the year.", now);
    // 30 * 86400 seconds is 30 days, well outside the past week.
    const auto oldText = addDocument("/lib/tax-old.txt", "Tax return of long ago.", now - 30 * 86400);
    // It has no extension, so the PDF filter leaves it out, but its date is recent and the week
    // filter must keep it. Its upper-case name also has to match "tax".
    const auto bare = addDocument("/lib/TAXFILE", "Tax notes without an extension.", now);
    makeModel();
    search("tax");
    EXPECT_EQ(model->records().size(), 3u);
    model->setKindFilter({FileKindFilter::pdf});
    advance(200);
    EXPECT_EQ(ids(model->records()), std::vector<std::int64_t>{pdf});
    // The kind filter is cleared first so that the date filter is tested alone. With both set the
    // result would be the PDF only.
    model->setKindFilter({});
    model->setDateFilter(SearchDateWindow::week);
    advance(200);
    std::vector<std::int64_t> found = ids(model->records());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::int64_t>{pdf, bare}));
    EXPECT_NE(oldText, 0);
}

TEST_F(LibrarySearchTest, LogLineCarriesNoQueryText) {
    addDocument("/lib/a.txt", "Budget lines.");
    makeModel();
    // Set around this one search, so that it also writes the STAGES line looked for at the end,
    // and removed again for the tests that follow.
    setenv("ORVANE_SEARCH_STAGES", "", 1);
    search("zanzibar budget");
    unsetenv("ORVANE_SEARCH_STAGES");
    const std::string line = lastSearchLine();
    EXPECT_EQ(line.find("zanzibar"), std::string::npos) << line;
    EXPECT_EQ(line.find("budget"), std::string::npos) << line;
    // The line gives sizes in place of words: "zanzibar budget" is 8 + 1 + 6 = 15 characters and
    // two terms.
    EXPECT_NE(line.find("15 chars, 2 terms"), std::string::npos) << line;
    const auto stages = loggedLines("Orvane search STAGES restrict=");
    ASSERT_FALSE(stages.empty());
    EXPECT_NE(stages.back().find(" total="), std::string::npos);
}

TEST_F(LibrarySearchTest, SupersededJobSkipsItsStagesAndPublishesNothing) {
    const auto a = addDocument("/lib/budget.txt", "Budget lines.");
    makeModel();
    model->setSearchText("budget");
    // Moves the clock alone to the end of the quiet period. The search is queued in `jobs` but not
    // run, which leaves room to type again before it starts.
    main.inner.advance(std::chrono::milliseconds(180));
    ASSERT_EQ(jobs.size(), 1u) << "the first job is waiting to run";
    model->setSearchText("budget lines");
    // The old job now runs although newer text has been typed. It must notice this and log itself
    // as superseded.
    runJob(0);
    EXPECT_NE(lastSearchLine().find("superseded"), std::string::npos) << lastSearchLine();
    settle();
    // The new query has not had its quiet period yet. With one file in the library the list can
    // hold one row at most.
    EXPECT_TRUE(model->records().size() <= 1);
    advance(200);
    EXPECT_EQ(ids(model->records()), std::vector<std::int64_t>{a});
    // The newest summary line now belongs to the second search, which ran to its end.
    EXPECT_EQ(lastSearchLine().find("superseded"), std::string::npos);
}

TEST_F(LibrarySearchTest, StreamingShowsNameHitsBeforeTheEngineAnswers) {
    const auto named = addFile("/lib/garden.txt");
    const auto found = addDocument("/lib/notes.txt", "The garden needs new fences and roses.");
    // Set before makeModel(), so the model has the setting from the start.
    settings.setValue(LibrarySearch::kStreamingKey, true);
    makeModel();
    // The list outlives the test's body: the model may still publish while the
    // fixture settles it.
    const auto published = std::make_shared<std::vector<std::vector<std::int64_t>>>();
    // The observer shares ownership of the list by capturing the pointer by value. It notes the
    // ids at each change of the records and ignores the other properties.
    model->observe([this, published](LibraryViewModel::Property p) {
        if (p == LibraryViewModel::Property::records) published->push_back(ids(model->records()));
    });
    search("garden");
    // Exactly two publications: the name hit alone, then the merged list with the engine's hit
    // added after it. Neither typing nor the wait may publish anything in between.
    ASSERT_EQ(published->size(), 2u);
    EXPECT_EQ((*published)[0], std::vector<std::int64_t>{named});
    EXPECT_EQ((*published)[1], (std::vector<std::int64_t>{named, found}));
}

TEST_F(LibrarySearchTest, SavedSearchAppliesItsFiltersWithOneSearch) {
    addDocument("/lib/tax.pdf", "Tax return for the year.");
    // S1 carries values that are not known: the kind "nonsense" must be dropped while "pdf" stays,
    // and the date "bogus" must fall back to any time. Its last flag turns off the matching of
    // file names.
    SavedSearch::save(settings, {{"S1", "Taxes", "tax", {"pdf", "nonsense"}, "everywhere", "bogus", false},
                                 {"S2", "Other", "tax", {}, "current", "anyTime", true}});
    makeModel();
    const std::size_t before = searchLines();
    model->setSelection(SidebarItem::savedSearch("S1"));
    // Longer than two quiet periods of 180, so a second search started by one of the restored
    // filters would show up in the count below.
    advance(400);
    EXPECT_EQ(model->kindFilter(), std::set<FileKindFilter>{FileKindFilter::pdf});
    EXPECT_EQ(model->searchScope(), SearchScope::everywhere);
    EXPECT_EQ(model->dateFilter(), SearchDateWindow::anyTime);
    EXPECT_FALSE(model->matchFileNames());
    EXPECT_EQ(model->searchText(), "tax");
    EXPECT_EQ(searchLines(), before + 1);
    EXPECT_EQ(model->records().size(), 1u);

    // Deleting a saved search that is not selected leaves the selection alone; deleting the
    // selected one moves it to All Files.
    model->deleteSavedSearch("S2");
    EXPECT_EQ(model->selection(), SidebarItem::savedSearch("S1"));
    model->deleteSavedSearch("S1");
    EXPECT_EQ(model->selection(), SidebarItem::all());
    EXPECT_TRUE(SavedSearch::load(settings).empty());
    settle();
}


TEST_F(LibrarySearchTest, AMisspellingOffersTheLibrarysOwnWord) {
    const auto garden = addDocument("/lib/garden.txt", "The chrysanthemum bed by the gate needs water.");
    addDocument("/lib/birds.txt", "A budgerigar sings in the kitchen.");
    makeModel();
    // Differs from the word in the garden file only in its last letter.
    search("chrysanthemun");
    EXPECT_EQ(model->search().suggestion(), std::optional<std::string>("chrysanthemum"));
    EXPECT_TRUE(model->search().offersSuggestion());
    // Accepting puts the suggestion in as the search text, and it then waits out the quiet period
    // like typed text.
    model->search().acceptSuggestion();
    advance(200);
    EXPECT_EQ(model->searchText(), "chrysanthemum");
    EXPECT_EQ(ids(model->records()), std::vector<std::int64_t>{garden});
    // The corrected word is in the library, so the suggestion must go away with the new search.
    EXPECT_FALSE(model->search().suggestion());
    // A word the library holds is never corrected.
    search("budgerigar");
    EXPECT_FALSE(model->search().suggestion());
}

TEST_F(LibrarySearchTest, NoResultsNamesWhatNarrowedTheSearch) {
    addDocument("/lib/tax.pdf", "Tax return for the year.");
    addDocument("/lib/tax.txt", "Tax notes.");
    EXPECT_TRUE(store->tagsFacet().addTag("work", {addDocument("/lib/other.txt", "Nothing here.")}));
    makeModel();
    // Neither a PDF nor a text file is an image, so the filter hides both hits, and the model has
    // to count what it held back.
    model->setKindFilter({FileKindFilter::image});
    search("tax");
    EXPECT_TRUE(model->records().empty());
    EXPECT_EQ(model->search().filterName(), "Images");
    EXPECT_EQ(model->search().hiddenByFilters(), 2u);
    EXPECT_EQ(model->search().noResultsDetail(),
              "2 results are hidden by the filter \u201CImages\u201D \u2014 clear the filter to see them.");
    model->setDateFilter(SearchDateWindow::week);
    // Read without letting time pass: the name follows the filters at once, joined by a middle
    // dot, without waiting for the new search.
    EXPECT_EQ(model->search().filterName(), "Images \u00B7 Past Week");
    model->search().clearFilters();
    advance(200);
    EXPECT_EQ(model->search().filterName(), "");
    EXPECT_EQ(model->records().size(), 2u);

    // Searching inside a tag names the tag.
    model->setSelection(SidebarItem::tag("work"));
    search("tax");
    EXPECT_TRUE(model->records().empty());
    // No filter is set now, so the message blames the scope instead. The tagged file does not
    // contain "tax", though two files outside the tag do.
    EXPECT_EQ(model->search().noResultsDetail(), "Only \u201Cwork\u201D was searched \u2014 choose All Files to search everywhere.");
}

TEST_F(LibrarySearchTest, ANewScopeOpensWithoutTheLastSearch) {
    const auto tagged = addDocument("/lib/one.txt", "Invoice for the garden shed.");
    addDocument("/lib/two.txt", "Invoice for the kitchen.");
    EXPECT_TRUE(store->tagsFacet().addTag("work", {tagged}));
    makeModel();
    search("invoice");
    EXPECT_EQ(model->records().size(), 2u);
    // Choosing another scope empties the search text, so the list shows the tag's own file
    // unfiltered.
    model->setSelection(SidebarItem::tag("work"));
    advance(200);
    EXPECT_EQ(model->searchText(), "");
    EXPECT_TRUE(model->searchTerms().empty());
    EXPECT_EQ(ids(model->records()), std::vector<std::int64_t>{tagged});
    // Typing there searches in place.
    search("kitchen");
    // The word does occur in two.txt, but that file lacks the tag. An empty list shows that the
    // search stayed inside it.
    EXPECT_TRUE(model->records().empty());
}

}  // namespace

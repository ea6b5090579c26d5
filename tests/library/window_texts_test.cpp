/*
 * Checks the short texts and numbers a library window shows, by calling the functions that derive
 * them from plain values. Most tests are tables of an input state and its expected text, where
 * nullopt means that nothing is shown. The status texts turn search hits and indexing state into
 * one line, so their tables also fix which message wins when several apply. The remaining tests
 * cover the clamping of pane sizes and the entries, checks and recent searches of the search menu.
 */
#include "library/window_texts.h"

#include <gtest/gtest.h>

using namespace orvane;

namespace {
// Builds the rows in bands: those matched by words first, then by meaning, then rows without a
// kind set. With hits(1, 4), row 0 is a word match and rows 1 to 4 are matches by meaning.
std::vector<RecordItem> hits(int words, int meaning, int plain = 0) {
    std::vector<RecordItem> rows;
    for (int i = 0; i < words + meaning + plain; ++i) {
        RecordItem row;
        // Ids start at 1, so each row has its own.
        row.id = i + 1;
        if (i < words) row.matchKind = MatchKind::words;
        else if (i < words + meaning) row.matchKind = MatchKind::meaning;
        rows.push_back(row);
    }
    return rows;
}
}  // namespace

TEST(StatusTexts, CountsAndSearchBreakdown) {
    EXPECT_EQ(StatusTexts::recordCount(0), "0 items");
    EXPECT_EQ(StatusTexts::recordCount(1), "1 item");
    // Item counts have no thousands separator, unlike the file counts of the indexing line.
    EXPECT_EQ(StatusTexts::recordCount(12345), "12345 items");
    EXPECT_EQ(StatusTexts::selectedCount(0), "0 selected");
    struct Case {
        std::string text;
        bool searching;
        std::vector<RecordItem> rows;
        std::optional<std::string> expected;
    };
    // A breakdown needs a finished search, at least two characters after trimming and at least one
    // row with a match kind. A part with no hits is left out, and rows without a kind are not
    // counted: hits(0, 4, 2) reports 4, not 6. The verb follows the number, "1 contains" but "3
    // contain".
    const Case cases[] = {
        {"report", false, hits(3, 0), "3 contain your words"},
        {"report", false, hits(1, 4), "1 contains your words \u00B7 4 related by meaning"},
        {"report", false, hits(0, 4, 2), "4 related by meaning"},
        {" a\t", false, hits(3, 0), std::nullopt},     // one character after trimming
        {"\u00E9t", false, hits(1, 0), "1 contains your words"},  // two characters, three bytes
        {"report", true, hits(3, 1), std::nullopt},    // results still on their way
        {"report", false, hits(0, 0, 5), std::nullopt},  // no row carries a match kind
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusTexts::searchBreakdown(c.text, c.searching, c.rows), c.expected) << c.text;
    }
}

TEST(StatusTexts, OffersSearchAllFilesOnlyForAFewHitsOutsideAllFiles) {
    // Four hits still bring the offer and five do not. The third argument is the search field's
    // text, and "Search All Files" there means the search has no limit to lift. A search still
    // running or a single character also withholds it, even with no hits.
    EXPECT_TRUE(StatusTexts::offerSearchAllFiles("report", false, "Search Travel", 4));
    EXPECT_FALSE(StatusTexts::offerSearchAllFiles("report", false, "Search Travel", 5));
    EXPECT_FALSE(StatusTexts::offerSearchAllFiles("report", false, "Search All Files", 0));
    EXPECT_FALSE(StatusTexts::offerSearchAllFiles("report", true, "Search Travel", 0));
    EXPECT_FALSE(StatusTexts::offerSearchAllFiles("a", false, "Search Travel", 0));
    EXPECT_EQ(StatusTexts::searchAllFilesHelp("Travel"),
              "This search is limited to Travel. Look through the whole library instead.");
}

TEST(StatusTexts, IndexingActivity) {
    using Phase = IndexingProgress::Phase;
    // Fills in the phase and the done and total counts, leaving the last member of the progress
    // value empty.
    auto pass = [](Phase phase, int p, int t) { return IndexingProgress{phase, p, t, {}}; };
    struct Case {
        StatusTexts::Indexing status;
        std::optional<std::string> expected;
    };
    // The rows fix an order of precedence: an import hides a running pass, and a pass hides the
    // waiting files and problems. When neither runs, the remaining parts are joined with a middle
    // dot. A total of 0 gives a text without numbers, so no percentage is worked out from it.
    // During a pass of 100 files, 150 more are mentioned but 50 are not. Indexing writes 1,200
    // while transcribing writes 1200.
    const Case cases[] = {
        {{}, std::nullopt},
        {{ImportActivity{"Photos", 9321}, pass(Phase::indexing, 1, 2)}, "Adding \u201CPhotos\u201D\u2026 9,321 files"},
        {{ImportActivity{"Photos", 0}}, "Adding \u201CPhotos\u201D\u2026"},
        {{ImportActivity{"Photos", 12, true}}, "Resuming the import of \u201CPhotos\u201D\u2026 12 files"},
        {{std::nullopt, pass(Phase::scanning, 0, 0)}, "Scanning\u2026"},
        {{std::nullopt, pass(Phase::indexing, 0, 0)}, "Indexing\u2026"},
        {{std::nullopt, pass(Phase::indexing, 12, 100), 250, 150}, "Indexing 12 of 100 \u00B7 150 more still to do"},
        {{std::nullopt, pass(Phase::indexing, 12, 100), 250, 150, RereadReason::comicOCR},
         "Indexing 12 of 100 \u00B7 150 more waiting for OCR of comic pages"},
        {{std::nullopt, pass(Phase::indexing, 12, 100), 150, 50}, "Indexing 12 of 100"},
        {{std::nullopt, pass(Phase::indexing, 1200, 4000), 0, 0}, "Indexing 1,200 of 4,000"},
        {{std::nullopt, pass(Phase::transcribing, 1200, 4000)}, "Transcribing media 1200 of 4000"},
        {{std::nullopt, pass(Phase::transcribing, 0, 0)}, "Transcribing media\u2026"},
        {{std::nullopt, pass(Phase::upgrading, 1, 3)}, "Improving search quality\u2026 33%"},
        {{std::nullopt, pass(Phase::upgrading, 0, 0)}, "Improving search\u2026"},
        {{std::nullopt, std::nullopt, 1, 0, RereadReason::comicOCR}, "1 file waiting for OCR of comic pages"},
        {{std::nullopt, std::nullopt, 5, 0}, "5 files waiting to be indexed"},
        {{std::nullopt, std::nullopt, 2, 0, RereadReason::pageNumbers},
         "2 files waiting to be re-read for page numbers"},
        {{std::nullopt, std::nullopt, 0, 0, std::nullopt, 1, "\u201CIndex audio & video\u201D is off"},
         "1 recording not transcribed: \u201CIndex audio & video\u201D is off"},
        {{std::nullopt, std::nullopt, 5, 0, std::nullopt, 2}, "5 files waiting to be indexed \u00B7 2 recordings waiting to be transcribed"},
        {{std::nullopt, std::nullopt, 0, 0, std::nullopt, 0, std::nullopt, 1}, "1 file Orvane doesn't have permission to read"},
        {{std::nullopt, std::nullopt, 2, 0, std::nullopt, 0, std::nullopt, 3},
         "2 files waiting to be indexed \u00B7 3 files Orvane doesn't have permission to read"},
        {{std::nullopt, std::nullopt, 0, 0, std::nullopt, 0, std::nullopt, 0, "The library could not be written."},
         "Word search covers part of the library: The library could not be written."},
        {{std::nullopt, std::nullopt, 5, 0, std::nullopt, 0, std::nullopt, 0, "The library could not be written."},
         "5 files waiting to be indexed \u00B7 Word search covers part of the library: The library could not be written."},
        // Folders the system will not let Orvane watch are told in the watcher's own sentence.
        {{std::nullopt, std::nullopt, 5, 0, std::nullopt, 0, std::nullopt, 0, std::nullopt, "Orvane can't follow changes in 1 folder."},
         "5 files waiting to be indexed \u00B7 Orvane can't follow changes in 1 folder."},
        // A running pass says what it does; the problem shows again once it ends.
        {{std::nullopt, pass(Phase::scanning, 0, 0), 0, 0, std::nullopt, 0, std::nullopt, 0, "The library could not be written."},
         "Scanning\u2026"},
    };
    // Aggregate initialisation fills the status by position, so inserting or reordering its
    // members shifts the meaning of the rows above.
    for (const auto& c : cases) EXPECT_EQ(StatusTexts::indexing(c.status), c.expected);

}

TEST(PaneSizes, ClampsToTheSpaceAndTheAskPanelTable) {
    struct Case {
        double stored, space, preview, info;
    };
    // Each pair goes through both functions, which differ in their limits. The preview has a
    // minimum of 200 and leaves 160, so 300 in 400 becomes 240. The info pane has a minimum of 280
    // and leaves 320, so 900 in 820 becomes 500. Where the two rules conflict the minimum wins:
    // 300 in 400 would leave 80 for the info pane, and it gets 280.
    const Case cases[] = {
        {300, 400, 240, 280},   // the main content keeps 160 high / 320 wide
        {300, 300, 200, 280},   // too small for both: the pane keeps its minimum
        {100, 1000, 200, 280},  // below the minimum
        {900, 820, 660, 500},   // a wide wish shown clamped
        {350, 1200, 350, 350},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PaneSizes::previewHeight(c.stored, c.space), c.preview) << c.stored << " in " << c.space;
        EXPECT_EQ(PaneSizes::infoWidth(c.stored, c.space), c.info) << c.stored << " in " << c.space;
    }
    // The panel takes the height less 130, held between 300 and 660. The pairs sit on the corners:
    // 430 gives exactly 300, 431 the first larger value, and 790 reaches the upper limit.
    const std::pair<double, double> ask[] = {{0, 300}, {430, 300}, {431, 301}, {600, 470}, {790, 660}, {2000, 660}};
    for (const auto& [height, expected] : ask) EXPECT_EQ(PaneSizes::askPanelHeight(height), expected) << height;
}

TEST(SearchMenu, HeaderChecksAndRecents) {
    // Collects the titles of the checked entries for one action, in menu order, so a group's check
    // marks can be compared at once.
    const auto checked = [](const std::vector<SearchMenuEntry>& entries, SearchMenuEntry::Action action) {
        std::vector<std::string> out;
        for (const auto& e : entries) {
            if (e.action == action && e.checked) out.push_back(e.title);
        }
        return out;
    };
    using A = SearchMenuEntry::Action;
    auto none = SearchMenu::entries({}, SearchScope::current, SearchDateWindow::anyTime, true);
    // With no kinds chosen the filter is off: "Everything" is checked and the header names no
    // kinds.
    EXPECT_EQ(none.front().title, "Filter by Type");
    EXPECT_EQ(checked(none, A::showEverything), std::vector<std::string>{"Everything"});

    // The kinds are passed as Word, PDF but listed as PDF, Word: the header and the checks follow
    // the menu's own order, not the order of choosing.
    auto some = SearchMenu::entries({FileKindFilter::word, FileKindFilter::pdf}, SearchScope::tags,
                                    SearchDateWindow::month, false);
    EXPECT_EQ(some.front().title, "Filter by Type \u00B7 PDF, Word");
    EXPECT_TRUE(checked(some, A::showEverything).empty());
    EXPECT_EQ(checked(some, A::toggleKind), (std::vector<std::string>{"PDF", "Word"}));
    EXPECT_EQ(checked(some, A::setScope), std::vector<std::string>{"Tags"});
    EXPECT_EQ(checked(some, A::setDate), std::vector<std::string>{"Past Month"});
    EXPECT_TRUE(checked(some, A::toggleMatchNames).empty());
    // The recents section is the platform's three tagged items, last.
    std::vector<int> tags;
    for (const auto& e : some) {
        // A tag of 0 marks an ordinary entry, so just the tagged ones are gathered.
        if (e.tag) tags.push_back(e.tag);
    }
    EXPECT_EQ(tags, (std::vector<int>{1000, 1001, 1002}));

    std::vector<std::string> recents;
    // Twelve different searches go in and ten stay, so the list cannot grow without end.
    for (int i = 0; i < 12; ++i) recents = SearchMenu::withRecent(recents, "q" + std::to_string(i));
    EXPECT_EQ(recents.size(), 10u);
    // Repeating a search puts it at the front without leaving a second copy further down.
    recents = SearchMenu::withRecent(recents, "q5");
    EXPECT_EQ(recents.front(), "q5");
    EXPECT_EQ(std::count(recents.begin(), recents.end(), "q5"), 1);
    // Spaces and tabs are trimmed at both ends and the inner space stays. Line breaks are not
    // trimmed, as the next check shows.
    EXPECT_EQ(SearchMenu::trimmedName(" \tTrip notes \t"), "Trip notes");
    EXPECT_EQ(SearchMenu::trimmedName("\nx\n"), "\nx\n");
}

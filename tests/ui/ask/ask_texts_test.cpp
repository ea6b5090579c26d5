/*
 * Checks the plain functions that turn the Ask page's state into what it shows: the content and
 * composer, captions and banners, cut-off lists, chip layout and the blocks a streamed answer
 * changes. Values go in and the returned text or struct is compared, often through a table of
 * cases, so the tests need no widget or event loop. Functions that deal with time get the current
 * time as an argument, which keeps the results repeatable. Where wording depends on an age or
 * date, only its fixed start or end is compared.
 */
#include "ui/ask/ask_texts.h"

#include "answer/local_model.h"
#include "store/conversation_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

using namespace AskTexts;
using Availability = AskOrvane::Availability;
using Kind = Availability::Kind;

TEST(AskTexts, TheUnavailableStateWinsUnlessTheBigModelIsChosen) {
    const Availability unavailable{Kind::unavailable, "no model"}, available{Kind::available, {}},
        checking{Kind::checking, {}};
    struct Case {
        bool big;
        Availability availability;
        bool proposal, turns;
        Content expected;
    };
    // The rows fix an order of precedence. Without the big model, unavailable beats both turns and
    // a proposal; after that turns beat a proposal, and a proposal beats the empty page. With the
    // big model chosen, unavailable has no effect: turns show the conversation and no turns show
    // the empty page.
    const Case cases[] = {
        {false, unavailable, false, true, Content::unavailable},
        {false, unavailable, true, false, Content::unavailable},
        {true, unavailable, false, true, Content::conversation},
        {false, available, true, false, Content::scopeChooser},
        {false, available, true, true, Content::conversation},
        {false, checking, false, false, Content::empty},
        {true, unavailable, false, false, Content::empty},
    };
    for (const auto& c : cases) {
        // All rows share this assertion, so the inputs are printed to tell which one failed.
        EXPECT_EQ(content(c.big, c.availability, c.proposal, c.turns), c.expected)
            << c.big << " " << int(c.availability.kind) << " " << c.proposal << " " << c.turns;
    }
    // The composer follows the same rule as the content. Checking is not treated as unavailable,
    // so the composer stays while the check runs.
    EXPECT_FALSE(showComposer(false, unavailable));
    EXPECT_TRUE(showComposer(true, unavailable));
    EXPECT_TRUE(showComposer(false, checking));
}

TEST(AskTexts, AQuestionIsSentOnlyWithWordsAndAModel) {
    EXPECT_TRUE(canSubmit(true, "  what is due?  "));
    // Spaces and line breaks alone count as no words, while those around real words do not block
    // sending.
    EXPECT_FALSE(canSubmit(true, "   "));
    EXPECT_FALSE(canSubmit(true, "\n\n"));
    EXPECT_FALSE(canSubmit(true, ""));
    EXPECT_FALSE(canSubmit(false, "what is due?"));
}

TEST(AskTexts, TheConversationFollowsUntilTheUserScrollsUpPastTheSlack) {
    // 1,000 of content in a 200 view: the end is at 800.
    EXPECT_TRUE(atEnd(800, 1000, 200));
    // The slack is 48 and inclusive: 800 - 752 = 48 still counts as being at the end.
    EXPECT_TRUE(atEnd(752, 1000, 200));
    EXPECT_FALSE(atEnd(751, 1000, 200));  // 49 up
    // The end works out at 100 - 200 = -100, so offset 0 is already past it.
    EXPECT_TRUE(atEnd(0, 100, 200));      // shorter than the view
}

TEST(AskTexts, PlaceholderNamesTheScopeThenTheProposal) {
    // Both scopes have empty source lists, so the names in the placeholder must come from the
    // titles.
    const Scope taxes{{1, 2}, "Taxes", {}}, open{{3}, "notes.txt", {}};
    EXPECT_EQ(placeholder(taxes, open), "Ask about Taxes\u2026");
    EXPECT_EQ(placeholder(std::nullopt, open), "Ask about notes.txt\u2026");
    EXPECT_EQ(placeholder(std::nullopt, std::nullopt), "Ask about your files\u2026");
}

TEST(AskTexts, ReadingShowsHowFarThePromptIs) {
    // A fresh turn has neither status nor progress, which gives the general wording without a
    // percentage.
    AskOrvane::Turn turn;
    EXPECT_EQ(readingText(turn), "Reading your files\u2026");
    turn.status = AskOrvane::kReadingStatus;
    // 256 / 640 = 0.4, shown as 40% after the turn's own status text.
    turn.promptDone = 256;
    turn.promptTotal = 640;
    EXPECT_EQ(readingText(turn), std::string(AskOrvane::kReadingStatus) + " 40%");
}

TEST(AskTexts, SourcesCaptionCountsPassagesSummariesAndFiles) {
    struct Case {
        std::size_t n;
        int p, s, c;
        const char* expected;
    };
    // The numbers are files cited, passages, summaries and files in scope. {4, 7, 2, 11} reads as
    // 7 passages and 2 summaries from 4 of 11 files; when the two file counts match, as in {2, 3,
    // 0, 2}, the "of" part goes. With no passages or summaries, or with no files cited, the bare
    // heading stands alone.
    const Case cases[] = {
        {3, 0, 0, 3, "SOURCES"},
        {0, 3, 0, 0, "SOURCES"},
        {2, 3, 0, 2, "SOURCES \u00b7 3 passages from 2 files"},
        {1, 0, 1, 5, "SOURCES \u00b7 1 summary from 1 of 5 files"},
        {1, 1, 1, 1, "SOURCES \u00b7 1 passage and 1 summary from 1 file"},
        {4, 7, 2, 11, "SOURCES \u00b7 7 passages and 2 summaries from 4 of 11 files"},
    };
    for (const auto& c : cases) EXPECT_EQ(sourcesCaption(c.n, c.p, c.s, c.c), c.expected);
}

TEST(AskTexts, NineSourcesShowEightChipsAndOneMore) {
    // Collapsed, at most eight chips show, so nine leave 9 - 8 = 1 for the toggle. Exactly eight
    // hide nothing and the toggle text is empty.
    EXPECT_EQ(shownSources(9, false), 8u);
    EXPECT_EQ(toggleText(9, false), "+1 more");
    EXPECT_EQ(shownSources(9, true), 9u);
    EXPECT_EQ(toggleText(9, true), "Show fewer");
    EXPECT_EQ(shownSources(8, false), 8u);
    EXPECT_EQ(toggleText(8, false), "");
}

// Builds one status. Leaving out the check time means that no full sweep has confirmed the source,
// which the trust line and the chip help both report.
CitationStatus status(std::int64_t id, CitationStatus::Drift drift, std::optional<double> checked = std::nullopt) {
    return {id, std::move(drift), checked};
}

TEST(AskTexts, TheTrustLineSaysWhatDriftedAndOffersOnlyFilesThatCanBeReadAgain) {
    const std::vector<Source> sources{{1, "a.txt"}, {2, "b.txt"}};
    const double now = 1'800'000'000;
    struct Case {
        Statuses statuses;
        std::string text;
        std::vector<std::int64_t> rereadable;
        std::string label;
    };
    // The firm "changed" wording needs every drifted source to be Changed; one Stale or Missing
    // source softens it to "may not be as". A Missing source is counted in the text but is not
    // offered for re-reading, so its label is empty. A single current source without a check time
    // withholds the confirmed wording, even when the other was checked 10 before now.
    const Case cases[] = {
        {{{1, status(1, CitationStatus::Changed{})}, {2, status(2, CitationStatus::Changed{})}},
         "2 sources have changed since Orvane read them", {1, 2}, "Re-read them"},
        {{{1, status(1, CitationStatus::Changed{})}, {2, status(2, CitationStatus::Stale{})}},
         "2 sources may not be as Orvane read them", {1, 2}, "Re-read them"},
        {{{1, status(1, CitationStatus::Missing{})}, {2, status(2, CitationStatus::Current{})}},
         "1 source may not be as Orvane read it", {}, ""},
        {{{1, status(1, CitationStatus::Changed{})}}, "1 source has changed since Orvane read it", {1}, "Re-read it"},
        {{{1, status(1, CitationStatus::Current{}, now - 10)}, {2, status(2, CitationStatus::Current{})}},
         "Sources current \u00b7 not yet confirmed by a full sweep", {}, ""},
    };
    for (const auto& c : cases) {
        const auto line = trustLine(sources, c.statuses, now);
        EXPECT_TRUE(line.shown);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.rereadable, c.rereadable);
        EXPECT_EQ(line.rereadLabel, c.label);
    }
    // With no statuses at all there is nothing to claim, so the line is hidden.
    EXPECT_FALSE(trustLine(sources, {}, now).shown);
    const Statuses confirmed{{1, status(1, CitationStatus::Current{}, now - 7200)},
                             {2, status(2, CitationStatus::Current{}, now - 60)}};
    // Searching backwards from position 0 makes this a starts-with test. How the age after the
    // prefix is worded is left open.
    EXPECT_EQ(trustLine(sources, confirmed, now).text.rfind("Sources current \u00b7 confirmed ", 0), 0u);
}

TEST(AskTexts, ChipHelpAddsTheDriftAndTheLastCheck) {
    const Source source{1, "a.txt"};
    // A null status adds nothing: the help is just the name and the hint.
    EXPECT_EQ(chipHelp(source, nullptr, 0), "Show \u201ca.txt\u201d in Orvane \u2014 right-click for more");
    const auto changed = status(1, CitationStatus::Changed{});
    EXPECT_EQ(chipHelp(source, &changed, 0), "Show \u201ca.txt\u201d in Orvane \u2014 right-click for more\n"
                                             "Edited since Orvane read it\nNot yet confirmed by a full sweep");
}

TEST(AskTexts, ScopeTitleNamesTheFilesOnce) {
    // All fourteen entries are copies with id 1, so the title counts list entries and not distinct
    // ids.
    const std::vector<Source> fourteen(14, Source{1, "x"});
    EXPECT_EQ(scopeTitle({{}, "Taxes", fourteen}), "Taxes (14 files)");
    // A title that already gives the count gets no second one.
    EXPECT_EQ(scopeTitle({{}, "3 selected files", {{1, "a"}, {2, "b"}, {3, "c"}}}), "3 selected files");
    // One file whose name equals the title becomes "this file"; one file under another title keeps
    // that title.
    EXPECT_EQ(scopeTitle({{}, "notes.txt", {{1, "notes.txt"}}}), "this file");
    EXPECT_EQ(scopeTitle({{}, "#work", {{1, "notes.txt"}}}), "#work");
    EXPECT_EQ(scopeTitle({{}, "Inbox", {}}), "Inbox");
}

TEST(AskTexts, ScopeListingCollapsesAtSixAndStopsAtAHundred) {
    EXPECT_EQ(scopeListing(5, false), (ScopeListing{5, {}, {}, false}));
    // Six is the first length that collapses: five rows show and 6 - 5 = 1 is held back.
    EXPECT_EQ(scopeListing(6, false), (ScopeListing{5, 1, {}, false}));
    EXPECT_EQ(scopeListing(6, true), (ScopeListing{6, {}, {}, true}));
    // Five rows never collapse, so asking for the expanded form gives the same listing and leaves
    // the last flag false.
    EXPECT_EQ(scopeListing(5, true), (ScopeListing{5, {}, {}, false}));
    // Expanding stops at 100 rows, and the other 130 - 100 = 30 are reported in a field of their
    // own, apart from the collapsed count.
    EXPECT_EQ(scopeListing(130, true), (ScopeListing{100, {}, 30, true}));
}

TEST(AskTexts, DroppedTextsAddOnlyWholeNumbers) {
    // A leading plus is accepted. Texts that are not numbers are skipped without spoiling the rest
    // of the drop.
    EXPECT_EQ(droppedFileIds({"12", "+7", "x9", ""}), (std::vector<std::int64_t>{12, 7}));
    // The whole text must be a number, so the trailing space rejects "4 ". A value too large for
    // 64 bits is dropped rather than clamped, while the lowest value that fits is kept.
    EXPECT_EQ(droppedFileIds({"-3", "4 ", "99999999999999999999", "-9223372036854775808"}),
              (std::vector<std::int64_t>{-3, INT64_MIN}));
    EXPECT_TRUE(droppedFileIds({"Trips", "+"}).empty());
}

TEST(AskTexts, HistoryTitleOrderAndSubtitle) {
    using Row = ConversationRow;
    const std::vector<Row> rows{{1, "Newest", 300, std::nullopt, {}, 1}, {2, "Older", 200, "Taxes", {4}, 4}};
    AskOrvane::Turn first;
    first.question = "  What did the plumber charge?  ";
    // The title of the current row wins. Without one the first question is used, trimmed of its
    // outer spaces, and without any turn the general title.
    EXPECT_EQ(currentTitle(rows, 2, {}), "Older");
    EXPECT_EQ(currentTitle(rows, std::nullopt, {first}), "What did the plumber charge?");
    EXPECT_EQ(currentTitle(rows, std::nullopt, {}), "New conversation");
    // The rows come in newest first, 300 before 200. Without the flag the newer one stays in
    // front; with it the older one leads.
    EXPECT_EQ(ordered(rows, false).front().id, 1);
    EXPECT_EQ(ordered(rows, true).front().id, 2);
    const std::string one = subtitle(rows[0], 360), four = subtitle(rows[1], 360);
    // Only the endings are compared, because the text before them is not fixed here. A row without
    // a scope ends at its question count.
    EXPECT_TRUE(one.ends_with(" \u00b7 1 question")) << one;
    EXPECT_TRUE(four.ends_with(" \u00b7 4 questions \u00b7 Taxes")) << four;
}

TEST(AskTexts, EngineSizesPercentagesAndBanners) {
    EXPECT_EQ(sizeText(2.3), "2 GB");
    EXPECT_EQ(sizeText(8.6), "9 GB");
    // Whole gigabytes round to the nearest, with a half going up. Below one gigabyte the size is
    // in megabytes and cut, so 456.7 gives 456.
    EXPECT_EQ(sizeText(2.5), "3 GB");
    EXPECT_EQ(sizeText(0.4567), "456 MB");
    // Percentages are cut, not rounded, so 100% appears only when the work is complete.
    EXPECT_EQ(percent(0.999), "99%");
    EXPECT_EQ(percent(1.0), "100%");
    // Names and sizes are mostly read from the model itself, but the "2 GB download" ending below
    // needs the first catalogue entry to have a size that prints as 2 GB.
    const LocalModel& model = LocalModel::catalog().front();
    EXPECT_EQ(engineBanner(ModelLoadState::downloading(0.5), model, false, "m", true),
              (Banner{Banner::Kind::progress, "Downloading " + model.name + " \u2014 one time, ~" +
                                                  sizeText(model.approxGB), 0.5}));
    EXPECT_EQ(engineBanner(ModelLoadState::loading(), model, true, "m", false),
              (Banner{Banner::Kind::progress, "Loading " + model.name + " into memory\u2026", std::nullopt}));
    // The banner shows the message passed in, not the "out of memory" held by the load state.
    EXPECT_EQ(engineBanner(ModelLoadState::failed("out of memory"), model, true, "Couldn’t load it", true),
              (Banner{Banner::Kind::failure, "Couldn’t load it", std::nullopt, Banner::Action::retry}));
    EXPECT_EQ(engineBanner(ModelLoadState::ready(), model, true, "m", true), Banner{});
    // Not on this computer: the reason, and the question before a download,
    // unless the page beneath already explains it.
    EXPECT_EQ(engineBanner(ModelLoadState::idle(), model, false, "Not here yet.", true),
              (Banner{Banner::Kind::failure, "Not here yet.", std::nullopt, Banner::Action::download}));
    EXPECT_EQ(engineBanner(ModelLoadState::idle(), model, false, "Not here yet.", false), Banner{});
    EXPECT_EQ(engineBanner(ModelLoadState::idle(), model, true, "m", true), Banner{});
    EXPECT_EQ(actionLabel(Banner::Action::download), "Download\u2026");
    // A default banner means nothing to show: here either the work is done, 10 of 10, or the first
    // argument is false.
    EXPECT_EQ(digestBanner(true, 10, 10), Banner{});
    EXPECT_EQ(digestBanner(false, 1, 10), Banner{});
    EXPECT_EQ(digestBanner(true, 1, 4).progress, 0.25);
    EXPECT_TRUE(modelItemText(model, 64ull << 30, false).ends_with(" \u00b7 \u21e3 2 GB download"));
    EXPECT_TRUE(modelItemText(model, 64ull << 30, true).ends_with(" \u00b7 Downloaded"));
}

TEST(AskTexts, FlowRowsWrapAtTheWidth) {
    const std::vector<FlowItem> items{{40, 10}, {50, 12}, {30, 10}, {200, 8}};
    const auto unbounded = flow(items, std::nullopt, 6);
    // The unbounded width counts a gap after each item, the last included: 320 + 24 = 344.
    EXPECT_EQ(unbounded.width, 40 + 50 + 30 + 200 + 4 * 6);
    EXPECT_EQ(unbounded.height, 12);
    const auto wrapped = flow(items, 100, 6);
    using P = std::pair<double, double>;
    // The second item starts at 40 + 6 = 46 and ends at 96. A third at 102 would pass 100, so it
    // wraps to y = 12 + 6 = 18, using the tallest item of the row above. The last one wraps to 18
    // + 10 + 6 = 34.
    EXPECT_EQ(wrapped.origins, (std::vector<P>{{0, 0}, {46, 0}, {0, 18}, {0, 34}}));
    // The width stays at the limit even though one item is 200 wide.
    EXPECT_EQ(wrapped.width, 100);
    EXPECT_EQ(wrapped.height, 42);  // the wide item stands alone on its row
    EXPECT_EQ(flow({}, 100, 6).height, 0);
}

TEST(AskTexts, AStreamedPieceChangesOnlyTheLastBlock) {
    const auto before = MarkdownBlocks::parse("# Plan\n\nFirst point.\n\nSecond");
    const auto after = MarkdownBlocks::parse("# Plan\n\nFirst point.\n\nSecond point, longer");
    // Blocks are compared by position: heading 0 and paragraph 1 are equal, and only paragraph 2
    // grew.
    EXPECT_EQ(changedBlocks(before, after), (std::vector<std::size_t>{2}));
    EXPECT_EQ(changedBlocks(after, after), std::vector<std::size_t>{});
    const auto more = MarkdownBlocks::parse("# Plan\n\nFirst point.\n\nSecond point, longer\n\n- a");
    EXPECT_EQ(changedBlocks(after, more), (std::vector<std::size_t>{3}));
    // The comparison covers the longer of the two lists, so blocks that vanished are reported as
    // well.
    EXPECT_EQ(changedBlocks(more, {}), (std::vector<std::size_t>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace orvane

// The decisions of the paged previews: fitting, rendering ahead, the bitmap
// cache, the order and stepping of matches, the match list, finding a passage
// by its words, and the font of text laid out as pages.
#include "library/paged_rules.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(PagedViewRules, TheZoomIsAShareOfTheWidthFitWithAFloorAndNoFitInATinyView) {
    struct Case {
        double zoom, pageWidth, viewWidth;
        bool twoUp;
        std::optional<double> scale;
    };
    const Case cases[] = {
        {150, 612, 800, false, 150 * (784.0 / 612) / 100},  // ≈ 1.922
        {100, 612, 800, true, 784.0 / 1224},                // two pages: twice the first page's width
        {50, 612, 40, false, 0.025},                        // the ratio's floor of 0.05
        {120, 612, 20, false, std::nullopt},                // 20 points or narrower: keep the scale
        {120, 0, 800, false, std::nullopt},                 // a page without width
    };
    for (const Case& c : cases) {
        const auto scale = PagedViewRules::fitScale(c.zoom, c.pageWidth, c.viewWidth, c.twoUp);
        ASSERT_EQ(scale.has_value(), c.scale.has_value()) << c.zoom << " " << c.viewWidth;
        if (scale) {
            EXPECT_NEAR(*scale, *c.scale, 1e-9);
        }
    }
    EXPECT_NEAR(*PagedViewRules::fitScale(150, 612, 800, false), 1.922, 0.001);
}

// Text pages fit whole while that is readable; a low view fits their width
// and scrolls, a narrow one keeps the whole fit when the width gives no more.
TEST(PagedViewRules, TextPagesTooSmallWholeFitTheWidthAndScroll) {
    struct Case {
        double viewWidth, viewHeight;
        double scale;
        bool scrolls;
    };
    const Case cases[] = {
        {800, 1100, (800 - 16) / 612.0, false},       // tall enough: the whole page, readable
        {700, 250, (700 - 16 - 12) / 612.0, true},    // a low pane: the width, scrolling
        {150, 250, (150 - 16) / 612.0, false},        // narrow: the width gives no more than the whole fit
    };
    for (const Case& c : cases) {
        const auto fit = PagedViewRules::fitTextSpread(612, 792, c.viewWidth, c.viewHeight, 12);
        ASSERT_TRUE(fit.has_value()) << c.viewWidth << "x" << c.viewHeight;
        EXPECT_NEAR(fit->scale, c.scale, 1e-9) << c.viewWidth << "x" << c.viewHeight;
        EXPECT_EQ(fit->scrolls, c.scrolls) << c.viewWidth << "x" << c.viewHeight;
    }
    EXPECT_FALSE(PagedViewRules::fitTextSpread(612, 792, 10, 300, 12));
}

TEST(PagedViewRules, OnlyAWidthChangeOfMoreThanHalfAPointRefits) {
    EXPECT_FALSE(PagedViewRules::refitsOnResize(500, 500.4, false));
    EXPECT_TRUE(PagedViewRules::refitsOnResize(500, 500.6, false));
    EXPECT_FALSE(PagedViewRules::refitsOnResize(500, 700, true)) << "while auto-scaling";
}

TEST(PagedViewRules, TheSpreadOnEachSideIsRenderedAheadWithinTheDocument) {
    EXPECT_EQ(PagedViewRules::prerenderPages(4, 5, 10), (std::vector<int>{6, 7, 2, 3}));
    EXPECT_EQ(PagedViewRules::prerenderPages(0, 0, 3), (std::vector<int>{1}));
    EXPECT_EQ(PagedViewRules::prerenderPages(8, 9, 10), (std::vector<int>{6, 7}));
    EXPECT_TRUE(PagedViewRules::prerenderPages(0, 0, 1).empty()) << "one page, nothing ahead";
    EXPECT_EQ(PagedViewRules::spreadStart(5, true), 4);
    EXPECT_EQ(PagedViewRules::spreadStart(5, false), 5);
}

TEST(PagedViewRules, TheBitmapCacheIsEmptiedByThe26thBitmapOrByOneThatWouldPassItsBytes) {
    PagedViewRules::PageBitmapCache<int> cache;
    for (int i = 0; i < 25; ++i) cache.insert(PagedViewRules::bitmapKey(7, 100 + i, 200, 2), i, 1000);
    EXPECT_EQ(cache.size(), 25u);
    ASSERT_NE(cache.find("7|200x400"), nullptr);
    cache.insert(PagedViewRules::bitmapKey(8, 100, 200, 2), 99, 1000);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(*cache.find("8|200x400"), 99);

    // Two-page spreads at twice the screen's scale weigh about 25 MiB: the byte limit holds before the count.
    const std::size_t spread = 25u << 20;
    for (int i = 0; i < 5; ++i) cache.insert("spread " + std::to_string(i), i, spread);
    EXPECT_EQ(cache.size(), 6u) << "five spreads fit";
    cache.insert("spread 5", 5, spread);
    EXPECT_EQ(cache.size(), 1u) << "the sixth emptied the cache";
    EXPECT_LE(cache.bytes(), PagedViewRules::PageBitmapCache<int>::kMaxBytes);
    EXPECT_EQ(PagedViewRules::bitmapKey(3, 10.9, 20.2, 1.5), "3|16x30");
}

TEST(PdfMatchRules, MatchesAreOrderedByPageThenFromTheTopDownKeepingTermOrderOnTies) {
    // Two terms, each once on page 2 and once on page 1, found term by term.
    const std::vector<PdfMatchRules::Spot> spots = {
        {1, 300}, {0, 500},  // "alpha": page 2 high, page 1 low
        {1, 100}, {0, 200},  // "beta": page 2 higher, page 1 high
    };
    EXPECT_EQ(PdfMatchRules::order(spots), (std::vector<std::size_t>{3, 1, 2, 0}));
    // A tie keeps the order found; a match without a page keeps its place.
    EXPECT_EQ(PdfMatchRules::order({{0, 50}, {0, 50}}), (std::vector<std::size_t>{0, 1}));
}

TEST(PdfMatchRules, SteppingWrapsByMatchAndByPage) {
    EXPECT_EQ(PdfMatchRules::stepMatch(3, 1, 4), 0u);
    EXPECT_EQ(PdfMatchRules::stepMatch(0, -1, 4), 3u);
    EXPECT_EQ(PdfMatchRules::stepMatch(0, 1, 1), 0u) << "one match stays";
    const std::vector<int> pages = {0, 0, 2, 2, 5};
    EXPECT_EQ(PdfMatchRules::stepPage(pages, 0, 1), 2u);
    EXPECT_EQ(PdfMatchRules::stepPage(pages, 3, 1), 4u);
    EXPECT_EQ(PdfMatchRules::stepPage(pages, 4, 1), 0u) << "from the last page to the first";
    EXPECT_EQ(PdfMatchRules::stepPage(pages, 1, -1), 4u) << "from the first page to the last";
    EXPECT_EQ(PdfMatchRules::stepPage(pages, 4, -1), 2u) << "the first match of the page before";
    EXPECT_EQ(PdfMatchRules::stepPage({3}, 0, 1), 0u);
}

TEST(PdfMatchRules, TheBarAndTheListReadTheirCountsHeadingsAndHeights) {
    EXPECT_EQ(PdfMatchRules::countText(2, 17, std::nullopt), "3 of 17");
    EXPECT_EQ(PdfMatchRules::countText(0, 1, std::nullopt), "1 of 1");
    EXPECT_EQ(PdfMatchRules::countText(0, 1, "\u2248 matched passage"), "\u2248 matched passage");
    EXPECT_EQ(PdfMatchRules::pageHeading(7, ""), "Page 8");
    EXPECT_EQ(PdfMatchRules::pageHeading(6, "vii"), "Page vii");
    EXPECT_EQ(PdfMatchRules::listHeight(3, 2), 190);
    EXPECT_EQ(PdfMatchRules::listHeight(1, 1), 120);
    EXPECT_EQ(PdfMatchRules::listHeight(20, 5), 440);
}

TEST(PdfMatchRules, APassageIsLookedForByRunsOfItsWordsLongestFirst) {
    EXPECT_TRUE(PdfMatchRules::passagePhrases("three short words").empty());
    EXPECT_EQ(PdfMatchRules::passagePhrases("one two\nthree \u2026four five"),
              std::vector<std::string>{"one two three four five"});
    const auto phrases = PdfMatchRules::passagePhrases("a b c d e f g h i j k l");  // 12 words
    ASSERT_FALSE(phrases.empty());
    EXPECT_EQ(phrases.front(), "a b c d e f g h i j");
    EXPECT_EQ(phrases[1], "a b c d e f g h");  // ten words fit once; then runs of eight
    EXPECT_EQ(phrases[2], "e f g h i j k l");  // half a run on
    EXPECT_EQ(phrases.back(), "i j k l");
    // 7 words: windows of 7 and 5.
    const auto seven = PdfMatchRules::passagePhrases("a b c d e f g");
    EXPECT_EQ(seven, (std::vector<std::string>{"a b c d e f g", "a b c d e", "c d e f g"}));
}

TEST(PdfMatchRules, TheContextLineCollapsesWhitespaceAndNeverStartsWithASpace) {
    const auto line = PdfMatchRules::contextLine("  Harvest\r\n notes: the  ", "apples", " in autumn \n");
    EXPECT_EQ(line, (PdfMatchRules::ContextLine{"Harvest notes: the ", "apples", " in autumn"}));
    // A match at the very start of the page: nothing before it.
    EXPECT_EQ(PdfMatchRules::contextLine("", "Harvest", " notes").before, "");
    EXPECT_EQ(PdfMatchRules::collapseWhitespace("\t a \n\n b  ", true, true), "a b");
}

TEST(PdfMatchRules, ThePlanFallsFromMatchesToThePassageToTheLocatorToTheNote) {
    const EmptyMatchNote caller{"not in the page text", "tip"};
    using PdfMatchRules::Found;
    EXPECT_EQ(PdfMatchRules::plan(true, 4, false, 2, 10, caller).found, Found::matches);
    const auto passage = PdfMatchRules::plan(true, 0, true, 2, 10, caller);
    EXPECT_EQ(passage.found, Found::passage);
    EXPECT_EQ(passage.passageLabel, "\u2248 matched passage");
    const auto page = PdfMatchRules::plan(true, 0, false, 4, 10, caller);
    EXPECT_EQ(page.goToPage, 4);
    EXPECT_EQ(page.note->text, "\u2248 matched on page 5");
    EXPECT_NE(page.note->tip.find("the words are not in the document"), std::string::npos);
    EXPECT_EQ(PdfMatchRules::plan(true, 0, false, 10, 10, caller).note, caller) << "a locator past the end";
    const auto image = PdfMatchRules::plan(false, 0, false, 4, 10, caller);
    EXPECT_EQ(image.goToPage, 4);
    EXPECT_NE(image.note->tip.find("the page is an image"), std::string::npos);
    EXPECT_FALSE(PdfMatchRules::plan(false, 0, false, std::nullopt, 10, caller).note) << "no terms, no bar";
}

TEST(PdfMatchRules, OnlyWhatIsLookedForChangesTheHighlightKey) {
    const EmptyMatchNote note{"matched the file name", "a"};
    const std::string passage = "the first forty characters of this passage are the same; then";
    const std::string key = PdfMatchRules::highlightKey(1, {"pear", "apple"}, note, passage, 3);
    EXPECT_EQ(PdfMatchRules::highlightKey(1, {"pear", "apple"}, EmptyMatchNote{note.text, "another tip"},
                                          passage + " more", 3),
              key);
    EXPECT_NE(PdfMatchRules::highlightKey(2, {"pear", "apple"}, note, passage, 3), key);
    EXPECT_NE(PdfMatchRules::highlightKey(1, {"pear"}, note, passage, 3), key);
    EXPECT_NE(PdfMatchRules::highlightKey(1, {"pear", "apple"}, note, passage, std::nullopt), key);
    EXPECT_NE(PdfMatchRules::highlightKey(1, {"pear", "apple"}, note, "other", 3), key);
}

TEST(TextPageRules, TheFontFollowsTheKindOfText) {
    using TextPageRules::Font;
    struct Case {
        const char* extension;
        const char* name;
        bool exists;
        Font font;
    };
    const Case cases[] = {
        {"txt", "DejaVu Serif", true, Font::named},  {"txt", "No Such Face", false, Font::readers},
        {"TXT", "", false, Font::readers},           {"py", "DejaVu Serif", true, Font::named},
        {"py", "No Such Face", false, Font::monospace}, {"ts", "", false, Font::monospace},
        {"srt", "", false, Font::monospace},         {"rtf", "DejaVu Serif", true, Font::readers},
        {"docx", "", false, Font::readers},
    };
    for (const Case& c : cases) EXPECT_EQ(TextPageRules::font(c.extension, c.name, c.exists), c.font) << c.extension;
    EXPECT_EQ(TextPageRules::stopNote(600000),
              "The preview stops here, after the first 600,000 characters. Open the file to read the rest.");

    // The first pages of a long text end after a whole line, or at a whole character.
    using TextPageRules::firstPagesEnd;
    EXPECT_EQ(firstPagesEnd("short", 10), 5u);
    EXPECT_EQ(firstPagesEnd("one line\ntwo lines\nthree", 20), 19u);
    EXPECT_EQ(firstPagesEnd("a\nbcdefghijklmnopqrstuvwxyz", 20), 20u) << "a line break early on is not waited for";
    EXPECT_EQ(firstPagesEnd("abc\xC3\xA9" "def", 4), 3u) << "never inside a character";
}

}  // namespace
}  // namespace orvane

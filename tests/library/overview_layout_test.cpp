/*
 * Checks the overview page from its stored layout to what its tiles show. The layout is one
 * settings string of tile:flag pairs; parse turns it into entries that name each tile once, and
 * hide, show and moveTile read, change and store it again. The visible tiles then go through
 * boardSegments and rowChunks to become grids and rows, while tileAt and dropTarget turn a pointer
 * position into a place for a dragged tile. The remaining tests cover tile texts, the search model
 * offer card and the height of the empty library's picture.
 */
#include "library/overview_layout.h"

#include "base/key_value_store.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using T = OverviewTile;
using Entries = OverviewLayout::Entries;

// These go through parse, so the expected lists below cover reading the text as well as splitting
// it by flag.
std::vector<T> visible(std::string_view text) { return OverviewLayout::visibleTiles(OverviewLayout::parse(text)); }
std::vector<T> hidden(std::string_view text) { return OverviewLayout::hiddenTiles(OverviewLayout::parse(text)); }

// The order for an empty text, and the order in which tiles missing from a text are added.
const std::vector<T> kDefaultOrder{T::files, T::cairns, T::tags, T::inbox, T::index, T::searchable, T::recent};

TEST(OverviewLayout, ReadsEveryKindOfStringWithoutFailing) {
    struct Case {
        const char* text;
        std::vector<T> visible;
        std::vector<T> hidden;
    };
    // Tiles named in the text come first, in its order; the missing ones follow, visible, in
    // default order. So "searchable:1,files:0" shows searchable, then the five unnamed tiles, and
    // hides files. Names are matched exactly: a leading space or a capital makes a piece unknown,
    // and its flag is lost with it.
    const Case cases[] = {
        {"", kDefaultOrder, {}},
        {"files:1,cairns:1,tags:1,inbox:1,index:1,searchable:1,recent:1", kDefaultOrder, {}},
        {"searchable:1,files:0",
         {T::searchable, T::cairns, T::tags, T::inbox, T::index, T::recent},
         {T::files}},
        // Any flag but "1" hides.
        {"files:yes", {T::cairns, T::tags, T::inbox, T::index, T::searchable, T::recent}, {T::files}},
        {"files:0", {T::cairns, T::tags, T::inbox, T::index, T::searchable, T::recent}, {T::files}},
        // Malformed pieces are skipped, so files comes back visible at the end.
        {"files,cairns:1", {T::cairns, T::files, T::tags, T::inbox, T::index, T::searchable, T::recent}, {}},
        {"files:1:1,cairns:1", {T::cairns, T::files, T::tags, T::inbox, T::index, T::searchable, T::recent}, {}},
        {" files:0,cairns:1", {T::cairns, T::files, T::tags, T::inbox, T::index, T::searchable, T::recent}, {}},
        {"Files:0,cairns:1", {T::cairns, T::files, T::tags, T::inbox, T::index, T::searchable, T::recent}, {}},
        {"nothing:1,cairns:1", {T::cairns, T::files, T::tags, T::inbox, T::index, T::searchable, T::recent}, {}},
        // Empty pieces are dropped: doubled colons and stray commas change nothing.
        {",,cairns::1,,", {T::cairns, T::files, T::tags, T::inbox, T::index, T::searchable, T::recent}, {}},
        {"cairns:0,:,,::", {T::files, T::tags, T::inbox, T::index, T::searchable, T::recent}, {T::cairns}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(visible(c.text), c.visible);
        EXPECT_EQ(hidden(c.text), c.hidden);
    }
    // Every tile is named once after any parse.
    EXPECT_EQ(OverviewLayout::parse("recent:0").size(), 7u);
}

TEST(OverviewLayout, TheDefaultWrittenOutIsTheDocumentedString) {
    EXPECT_EQ(OverviewLayout::serialize(OverviewLayout::parse("")),
              "files:1,cairns:1,tags:1,inbox:1,index:1,searchable:1,recent:1");
    // A partial text is written back in full: the two named tiles keep their place and flag, the
    // other five are appended with 1.
    EXPECT_EQ(OverviewLayout::serialize(OverviewLayout::parse("tags:0,files:1")),
              "tags:0,files:1,cairns:1,inbox:1,index:1,searchable:1,recent:1");
}

TEST(OverviewLayout, HidingStoresZeroInPlaceAndShowingAppendsTheTileLast) {
    MemoryKeyValueStore settings;
    // The store is still empty, so the change starts from the default layout, and the whole string
    // is written, not just the changed tile.
    OverviewLayout::hide(settings, T::cairns);
    EXPECT_EQ(settings.stringValue(OverviewLayout::kKey, ""),
              "files:1,cairns:0,tags:1,inbox:1,index:1,searchable:1,recent:1");
    OverviewLayout::show(settings, T::cairns);
    EXPECT_EQ(settings.stringValue(OverviewLayout::kKey, ""),
              "files:1,tags:1,inbox:1,index:1,searchable:1,recent:1,cairns:1");
    // A visible tile shown again also moves to the end.
    OverviewLayout::show(settings, T::files);
    EXPECT_EQ(OverviewLayout::visibleTiles(OverviewLayout::read(settings)).back(), T::files);
    // Hiding all leaves an empty board and seven tray chips.
    for (T tile : kAllOverviewTiles) OverviewLayout::hide(settings, tile);
    EXPECT_TRUE(OverviewLayout::visibleTiles(OverviewLayout::read(settings)).empty());
    EXPECT_EQ(OverviewLayout::hiddenTiles(OverviewLayout::read(settings)).size(), 7u);
}

TEST(OverviewLayout, MovingPutsTheTileInFrontOfOrBehindItsTarget) {
    MemoryKeyValueStore settings;
    // The last argument tells whether the tile goes behind its target (true) or in front of it
    // (false).
    OverviewLayout::moveTile(settings, T::index, T::files, false);
    EXPECT_EQ(visible(settings.stringValue(OverviewLayout::kKey, "")),
              (std::vector<T>{T::index, T::files, T::cairns, T::tags, T::inbox, T::searchable, T::recent}));
    OverviewLayout::moveTile(settings, T::index, T::recent, true);
    EXPECT_EQ(visible(settings.stringValue(OverviewLayout::kKey, "")),
              (std::vector<T>{T::files, T::cairns, T::tags, T::inbox, T::searchable, T::recent, T::index}));
    // A hidden tile keeps its flag where it moves.
    OverviewLayout::hide(settings, T::tags);
    OverviewLayout::moveTile(settings, T::tags, T::files, false);
    // Seven characters cover the first piece with its comma: tags now leads and still has its 0.
    EXPECT_EQ(settings.stringValue(OverviewLayout::kKey, "").substr(0, 7), "tags:0,");

    // Onto itself nothing is stored.
    MemoryKeyValueStore untouched;
    OverviewLayout::moveTile(untouched, T::files, T::files, true);
    // Not even the default string is written, so an untouched layout stays absent from the
    // settings.
    EXPECT_FALSE(untouched.value(OverviewLayout::kKey).has_value());
}

TEST(OverviewLayout, AppearIndexCountsTheRecentTileAndIsZeroWhenHidden) {
    // The entries become recent, files (hidden), tags, cairns and the rest. Counting the visible
    // ones from zero gives recent 0, tags 1 and cairns 2; hidden files take no number.
    const Entries entries = OverviewLayout::parse("recent:1,files:0,tags:1");
    EXPECT_EQ(OverviewLayout::appearIndex(entries, T::tags), 1);
    EXPECT_EQ(OverviewLayout::appearIndex(entries, T::cairns), 2);
    // A hidden tile gets the same 0 as the first visible one, so the result alone does not tell
    // whether a tile is shown.
    EXPECT_EQ(OverviewLayout::appearIndex(entries, T::files), 0);
}

TEST(OverviewBoard, TheRecentlyAddedCardCutsTheGridWhereItStands) {
    const std::vector<T> tiles{T::files, T::recent, T::cairns, T::tags};
    // The flag says whether there is anything recent to show. The grids are numbered apart from
    // the card, so the one after it is grid1 although it is the third segment.
    const auto segments = boardSegments(tiles, true);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0], (BoardSegment{"grid0", BoardSegment::Grid{{T::files}}}));
    EXPECT_EQ(segments[1], (BoardSegment{"recent", BoardSegment::Recent{}}));
    EXPECT_EQ(segments[2], (BoardSegment{"grid1", BoardSegment::Grid{{T::cairns, T::tags}}}));

    // With nothing recently added the two sides join into one grid.
    EXPECT_EQ(boardSegments(tiles, false),
              (std::vector<BoardSegment>{{"grid0", BoardSegment::Grid{{T::files, T::cairns, T::tags}}}}));
    // The card first or alone makes no empty grid.
    EXPECT_EQ(boardSegments({T::recent}, true), (std::vector<BoardSegment>{{"recent", BoardSegment::Recent{}}}));
    EXPECT_TRUE(boardSegments({}, true).empty());
}

TEST(OverviewBoard, RowsHoldThreeAndTheLastWhatRemains) {
    EXPECT_TRUE(rowChunks({}).empty());
    const auto rows = rowChunks({T::files, T::cairns, T::tags, T::inbox, T::index});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].size(), 3u);
    EXPECT_EQ(rows[1], (std::vector<T>{T::inbox, T::index}));
}

TEST(OverviewBoard, ADragLandsByTheHalfOfTheTileUnderThePointer) {
    // Two stat tiles side by side, the recently added card below them.
    const std::vector<TileFrame> frames{
        {T::files, {0, 0, 100, 80}},
        {T::cairns, {114, 0, 100, 80}},
        {T::recent, {0, 94, 214, 200}},
    };
    // The first card ends at x 100 and the second starts at 114, so 107 falls between them.
    EXPECT_EQ(tileAt(frames, 107, 40), std::nullopt) << "a gap between cards holds no tile";
    EXPECT_EQ(tileAt(frames, 10, 10), T::files);

    EXPECT_EQ(dropTarget(frames, T::files, 120, 40), (DropTarget{T::cairns, false}));
    EXPECT_EQ(dropTarget(frames, T::files, 200, 40), (DropTarget{T::cairns, true}));
    // The second tile spans 114 to 214 with its middle at 164. Only a point beyond the middle
    // lands behind the tile.
    EXPECT_EQ(dropTarget(frames, T::files, 164, 40), (DropTarget{T::cairns, false})) << "the middle puts it in front";
    // The wide card is split by height, not width: it spans y 94 to 294 with its middle at 194, so
    // 150 is in front and 250 behind. By width, x 150 would already be past its middle at 107.
    EXPECT_EQ(dropTarget(frames, T::files, 150, 150), (DropTarget{T::recent, false}));
    EXPECT_EQ(dropTarget(frames, T::files, 10, 250), (DropTarget{T::recent, true}));
    EXPECT_EQ(dropTarget(frames, T::files, 20, 20), std::nullopt) << "over itself";
    EXPECT_EQ(dropTarget(frames, T::files, 107, 40), std::nullopt) << "over a gap";
}

TEST(OverviewBoard, WigglePeriodsDriftBySeed) {
    EXPECT_DOUBLE_EQ(wigglePeriod(0), 0.14);
    EXPECT_DOUBLE_EQ(wigglePeriod(1), 0.155);
    EXPECT_DOUBLE_EQ(wigglePeriod(3), 0.185);
    // The period is 0.14 plus 0.015 times the seed's remainder by 4: seed 6 leaves 2 and gives
    // 0.17, seed 4 leaves 0 and starts again at 0.14.
    EXPECT_DOUBLE_EQ(wigglePeriod(6), 0.17);
    EXPECT_DOUBLE_EQ(wigglePeriod(4), 0.14);
}

// A number formatter whose brackets show which figures went through it and which were written out
// bare.
std::string plain(std::int64_t n) { return "<" + std::to_string(n) + ">"; }

TEST(OverviewTiles, TheSearchableTileSaysHowMuchIsFoundByMeaning) {
    struct Case {
        int total, statsFiles, noText;
        TileContent expected;
    };
    // The figure is the file count less those without text, so 1500 and 3 give 1497. With 10 in
    // the view model and 12 in the statistics the base is 12, which gives "10 of 12" and not "8 of
    // 10". With no file lacking text the tile says All, even for an empty library.
    const Case cases[] = {
        {1, 1, 0, {"All", "checkmark.seal", "every file, by meaning"}},
        {0, 0, 0, {"All", "checkmark.seal", "every file, by meaning"}},
        // Counts without grouping in the figure, grouped in the caption.
        {1500, 1500, 3, {"1497 of 1500", "text.magnifyingglass", "<3> by name only \u2014 normal for media"}},
        // The statistics ahead of the view model: their count is the base.
        {10, 12, 2, {"10 of 12", "text.magnifyingglass", "<2> by name only \u2014 normal for media"}},
        // More without text than files: never below zero.
        {2, 2, 5, {"0 of 2", "text.magnifyingglass", "<5> by name only \u2014 normal for media"}},
    };
    for (const Case& c : cases) {
        // reach is left at its default, which must read as search by meaning for the first two
        // cases to hold.
        OverviewFigures figures;
        figures.totalCount = c.total;
        figures.statsFileCount = c.statsFiles;
        figures.noTextCount = c.noText;
        EXPECT_EQ(tileContent(T::searchable, figures, plain), c.expected) << c.total << " " << c.noText;
    }
    // Every file has text: the caption says how far search reaches without the search model.
    const std::pair<SearchReach, const char*> reaches[] = {
        {SearchReach::words, "every file, by its words"},
        {SearchReach::englishMeaning, "every file, by its words"},
        {SearchReach::meaning, "every file, by meaning"},
    };
    // englishMeaning shares the caption of plain words; the difference is told in the longer
    // sentence checked below.
    for (const auto& [reach, caption] : reaches) {
        OverviewFigures all;
        all.totalCount = 3;
        all.reach = reach;
        EXPECT_EQ(tileContent(T::searchable, all, plain).detail, caption);
        EXPECT_NE(searchReachSentence(reach).find("indexed on this computer"), std::string_view::npos);
    }
    EXPECT_NE(searchReachSentence(SearchReach::words).find("The search model adds search by meaning."),
              std::string_view::npos);
    EXPECT_NE(searchReachSentence(SearchReach::englishMeaning).find("in English, by their meaning"),
              std::string_view::npos);
    OverviewFigures figures;
    figures.totalCount = 1;
    figures.unfiledCount = 7;
    EXPECT_EQ(tileContent(T::files, figures, plain).value, "<1>");
    // The inbox counts unfiled files, 7 here, independent of the total of 1.
    EXPECT_EQ(tileContent(T::inbox, figures, plain), (TileContent{"<7>", "tray", "not in a Cairn yet"}));
    // One of a thing reads in the singular.
    for (const int n : {0, 1, 2}) {
        // Zero takes the plural, so the test for the singular has to be exactly one.
        figures.cairnCount = figures.tagCount = n;
        EXPECT_EQ(tileContent(T::cairns, figures, plain).detail, n == 1 ? "collection" : "collections");
        EXPECT_EQ(tileContent(T::tags, figures, plain).detail, n == 1 ? "label" : "labels");
    }
}

TEST(SearchOffer, ShowsOnlyUntilAnsweredForALibraryWithoutTheModel) {
    using Card = SearchOfferCard;
    struct Case {
        bool busy, failed;
        std::optional<bool> decision;
        bool onDisk;
        int files;
        Card expected;
    };
    // An empty decision means not asked yet, false declined and true approved. Work in progress
    // shows whatever is on disk, while a failure shows only after approval and with no model on
    // disk. The offer itself needs an open decision, no model and at least one file.
    const Case cases[] = {
        {false, false, std::nullopt, false, 0, Card::hidden},  // an empty library is not asked
        {false, false, std::nullopt, false, 1, Card::offer},
        {false, false, false, false, 5, Card::hidden},         // Not Now
        {false, false, true, false, 5, Card::hidden},          // approved, not started yet
        {true, false, true, false, 5, Card::progress},
        {true, false, std::nullopt, true, 5, Card::progress},  // loading a model already on disk
        {false, false, std::nullopt, true, 5, Card::hidden},   // the model is there already
        {false, true, true, false, 5, Card::failed},           // the download did not come
        {false, true, false, false, 5, Card::hidden},
        {false, true, true, true, 5, Card::hidden},            // on disk, a load failed: the Index pane tells
    };
    for (const Case& c : cases) {
        SearchOfferInputs in{c.busy, c.failed, c.decision, c.onDisk, c.files};
        // On a mismatch the inputs are printed in a row, with -1 for a question not answered yet.
        EXPECT_EQ(searchOfferCard(in), c.expected)
            << c.busy << c.failed << (c.decision ? int(*c.decision) : -1) << c.onDisk << c.files;
    }
}

TEST(EmptyLibrary, TheHoneycombTakesWhatTheTextLeavesUpTo220) {
    EXPECT_EQ(emptyLibraryHoneycombHeight(0), 0);
    EXPECT_EQ(emptyLibraryHoneycombHeight(76), 0);
    // The text takes 76, so 176 leaves 100 for the picture. At 296 the rest reaches the cap of
    // 220, and below 76 the height stays at zero instead of turning negative.
    EXPECT_EQ(emptyLibraryHoneycombHeight(176), 100);
    EXPECT_EQ(emptyLibraryHoneycombHeight(296), 220);
    EXPECT_EQ(emptyLibraryHoneycombHeight(2000), 220);
}

}  // namespace
}  // namespace orvane

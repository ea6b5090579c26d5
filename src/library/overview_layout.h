#pragma once
// The Overview board's decisions, free of any window: which tiles it shows in
// which order (the layout string the user's customising writes), how the
// visible tiles are cut into grid segments around the recently added card and
// into rows of three, where a dragged tile lands, what each tile says, and
// whether the search-model offer is shown.

#include "base/settings_keys.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane {

class KeyValueStore;

// The kinds of tile, in their default order on the board.
enum class OverviewTile { files, cairns, tags, inbox, index, searchable, recent };
inline constexpr OverviewTile kAllOverviewTiles[] = {
    OverviewTile::files, OverviewTile::cairns,     OverviewTile::tags,   OverviewTile::inbox,
    OverviewTile::index, OverviewTile::searchable, OverviewTile::recent,
};

// The tile's name in the layout string ("files", …) and its label in the add tray ("Files", …).
std::string_view rawValue(OverviewTile tile);
std::string_view trayLabel(OverviewTile tile);
// Exactly one of the seven names, case-sensitive.
std::optional<OverviewTile> overviewTile(std::string_view rawValue);

struct OverviewLayout {
    // The setting the layout is kept in; empty means the default layout.
    static constexpr std::string_view kKey = Settings::overviewLayout.key;

    struct Entry {
        OverviewTile tile;
        bool visible = true;
        bool operator==(const Entry&) const = default;
    };
    using Entries = std::vector<Entry>;

    // Never fails: pieces that are not "name:flag" for a known name are
    // skipped, any flag but "1" hides, and tiles the string does not name
    // follow, visible, in the default order.
    static Entries parse(std::string_view text);
    // "files:1,cairns:0,…"
    static std::string serialize(const Entries& entries);

    // The changes the board makes, each on the stored string, written back at once.
    // Every entry of the tile becomes hidden, in place.
    static void hide(KeyValueStore& settings, OverviewTile tile);
    // The tile's entries give way to one visible entry at the end.
    static void show(KeyValueStore& settings, OverviewTile tile);
    // The tile's first entry moves in front of the target's first entry (behind
    // it when `after`); nothing is stored when they are the same or either is missing.
    static void moveTile(KeyValueStore& settings, OverviewTile tile, OverviewTile target, bool after);
    static Entries read(const KeyValueStore& settings);

    // Pure forms of the changes above.
    static Entries hidden(Entries entries, OverviewTile tile);
    static Entries shown(Entries entries, OverviewTile tile);
    static std::optional<Entries> moved(Entries entries, OverviewTile tile, OverviewTile target, bool after);

    static std::vector<OverviewTile> visibleTiles(const Entries& entries);
    static std::vector<OverviewTile> hiddenTiles(const Entries& entries);
    // The tile's first place among the visible tiles (the recent tile counts
    // whether or not its card is shown), or 0.
    static int appearIndex(const Entries& entries, OverviewTile tile);
};

// One stretch of the board: a grid of stat tiles ("grid0", "grid1", …,
// numbered among the grids only) or the recently added card ("recent").
struct BoardSegment {
    struct Grid {
        std::vector<OverviewTile> tiles;
        bool operator==(const Grid&) const = default;
    };
    struct Recent {
        bool operator==(const Recent&) const = default;
    };
    std::string id;
    std::variant<Grid, Recent> kind;
    bool operator==(const BoardSegment&) const = default;
};

// The visible tiles cut where the recently added card stands; without recent
// files the card is left out and the tiles on its two sides form one grid.
std::vector<BoardSegment> boardSegments(const std::vector<OverviewTile>& visible, bool hasRecentlyAdded);
// Rows of three, the last holding what remains.
std::vector<std::vector<OverviewTile>> rowChunks(const std::vector<OverviewTile>& tiles);

// ---- Dragging ----

// A rectangle on the board, in its own coordinates.
struct BoardRect {
    double x = 0, y = 0, width = 0, height = 0;
    bool contains(double px, double py) const { return px >= x && px < x + width && py >= y && py < y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    bool operator==(const BoardRect&) const = default;
};
struct TileFrame {
    OverviewTile tile;
    BoardRect frame;
};

// A press travels this far before it becomes a drag; shorter, it stays a click.
inline constexpr double kBoardDragThreshold = 6;

// The tile whose frame holds the point; none in a gap or outside the board.
std::optional<OverviewTile> tileAt(const std::vector<TileFrame>& frames, double x, double y);

// Where a dragged tile goes while the pointer is at (x, y): in front of or
// behind the tile under it (behind: right of a stat tile's middle, below the
// recently added card's middle; on the middle: in front). None over the
// dragged tile itself or over no tile.
struct DropTarget {
    OverviewTile target;
    bool after = false;
    bool operator==(const DropTarget&) const = default;
};
std::optional<DropTarget> dropTarget(const std::vector<TileFrame>& frames, OverviewTile dragging, double x, double y);

// One swing of a customising tile's wiggle, in seconds: neighbouring seeds
// drift out of step.
inline double wigglePeriod(int seed) { return 0.14 + 0.015 * (((seed % 4) + 4) % 4); }

// ---- Content ----

// How search reaches past a file's own words: not at all with the built-in
// embedder alone (words, their forms and neighbours), to English words'
// meanings with it when the program was built with them, by meaning in many
// languages once the search model is in use.
enum class SearchReach { words, englishMeaning, meaning };
// The hero's sentence under the library's size: what search does, and what
// the search model would add.
std::string_view searchReachSentence(SearchReach reach);

// The figures the tiles show.
struct OverviewFigures {
    int totalCount = 0;    // files in the library
    int cairnCount = 0;    // top-level Cairns
    int tagCount = 0;
    int unfiledCount = 0;  // files in no Cairn
    int statsFileCount = 0;
    int noTextCount = 0;   // files without extracted text
    std::int64_t dbSizeBytes = 0;
    SearchReach reach = SearchReach::meaning;
};

struct TileContent {
    std::string value;   // the big figure
    std::string icon;    // the glyph's name ("tray.full", "hexagon", …)
    std::string detail;  // the caption under it
    bool operator==(const TileContent&) const = default;
};
std::string_view tileTitle(OverviewTile tile);
// `grouped` writes a count with the locale's thousands separators.
TileContent tileContent(OverviewTile tile, const OverviewFigures& figures, std::string (*grouped)(std::int64_t));

// ---- The search-model offer ----

// What the card under the hero shows: nothing, the offer, the note while the
// model downloads or loads, or why the approved download did not come.
enum class SearchOfferCard { hidden, offer, progress, failed };
struct SearchOfferInputs {
    bool loaderBusy = false;           // downloading or loading
    bool loaderFailed = false;         // the last download or load failed
    std::optional<bool> decision;      // the stored answer; absent: not asked yet
    bool modelOnDisk = false;
    int presentFiles = 0;              // the health count of present files
};
SearchOfferCard searchOfferCard(const SearchOfferInputs& inputs);
inline constexpr int kSearchModelDownloadMegabytes = 515;

// ---- The empty-library placeholder ----

// The honeycomb's height in a space `height` tall: what the two lines of text
// leave, at most 220.
double emptyLibraryHoneycombHeight(double height);

}  // namespace orvane

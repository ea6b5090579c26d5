/*
 * Keeps the order and visibility of the overview's tiles as one line of settings text, and works
 * out from plain values what the board draws. Each edit reads the text into entries, changes a
 * copy and writes the whole list back, so no layout is held in memory between calls. The visible
 * tiles are then split into segments and rows, while pointer positions over the tile frames become
 * drop targets that fit the arguments of a move. The remaining functions choose captions, the
 * search offer card and the honeycomb height from the figures passed in.
 */
#include "library/overview_layout.h"

#include "base/display_text.h"
#include "base/key_value_store.h"
#include "base/settings_keys.h"

#include <algorithm>
#include <array>

namespace orvane {
namespace {

struct TileNames {
    OverviewTile tile;
    // This text is stored in the settings. If it changes, parse drops the stored pieces that use
    // the old text, and their tiles come back visible at the end.
    std::string_view raw;
    std::string_view label;
    std::string_view title;
};
// The rows must stand in the order of the enumerator values, because names() indexes by value
// without comparing the tile field.
constexpr std::array<TileNames, 7> kTileNames{{
    {OverviewTile::files, "files", "Files", "Files"},
    {OverviewTile::cairns, "cairns", "Cairns", "Cairns"},
    {OverviewTile::tags, "tags", "Tags", "Tags"},
    {OverviewTile::inbox, "inbox", "Inbox", "Inbox"},
    {OverviewTile::index, "index", "Index", "Index"},
    {OverviewTile::searchable, "searchable", "Searchable", "Searchable"},
    {OverviewTile::recent, "recent", "Recently Added", "Recently Added"},
}};

const TileNames& names(OverviewTile tile) { return kTileNames[static_cast<std::size_t>(tile)]; }

// The pieces of `text` between `separator`s, empty pieces dropped.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        // A missing separator gives npos, which min turns into the text's end. For "a,b" the ends
        // are 1 and 3; start then becomes 4, past the size of 3, and the loop stops. The pieces
        // are views, valid only as long as the text behind them.
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

void store(KeyValueStore& settings, const OverviewLayout::Entries& entries) {
    settings.setValue(Settings::overviewLayout.key, OverviewLayout::serialize(entries));
}

}  // namespace

std::string_view rawValue(OverviewTile tile) { return names(tile).raw; }
std::string_view trayLabel(OverviewTile tile) { return names(tile).label; }
std::string_view tileTitle(OverviewTile tile) { return names(tile).title; }

std::optional<OverviewTile> overviewTile(std::string_view raw) {
    for (const TileNames& n : kTileNames) {
        if (n.raw == raw) return n.tile;
    }
    return std::nullopt;
}

// ---- The layout string ----

OverviewLayout::Entries OverviewLayout::parse(std::string_view text) {
    Entries entries;
    // Marks the tiles the text named, so that the rest can be added below. "tags:0,files:1" gives
    // tags hidden, files visible, then the others visible; an empty text gives every tile visible
    // in the default order.
    std::array<bool, kTileNames.size()> seen{};
    for (std::string_view piece : pieces(text, ',')) {
        const auto parts = pieces(piece, ':');
        // A malformed or unknown piece is skipped rather than failing the whole layout. "files:"
        // has one part, since empty pieces are dropped.
        if (parts.size() != 2) continue;
        const auto tile = overviewTile(parts[0]);
        if (!tile) continue;
        // Only "1" means visible; any other value hides the tile.
        entries.push_back({*tile, parts[1] == "1"});
        seen[static_cast<std::size_t>(*tile)] = true;
    }
    for (OverviewTile tile : kAllOverviewTiles) {
        if (!seen[static_cast<std::size_t>(tile)]) entries.push_back({tile, true});
    }
    return entries;
}

std::string OverviewLayout::serialize(const Entries& entries) {
    std::string out;
    // Hidden tiles are written too, as in "files:1,tags:0". Left out, they would be read back as
    // visible.
    for (const Entry& entry : entries) {
        if (!out.empty()) out += ',';
        out += rawValue(entry.tile);
        out += entry.visible ? ":1" : ":0";
    }
    return out;
}

OverviewLayout::Entries OverviewLayout::read(const KeyValueStore& settings) {
    return parse(readSetting(settings, Settings::overviewLayout));
}

OverviewLayout::Entries OverviewLayout::hidden(Entries entries, OverviewTile tile) {
    for (Entry& entry : entries) {
        // The tile keeps its place in the list; only showing it again moves it.
        if (entry.tile == tile) entry.visible = false;
    }
    return entries;
}

OverviewLayout::Entries OverviewLayout::shown(Entries entries, OverviewTile tile) {
    // Removing the old entry first keeps the tile from being listed twice; it reappears last,
    // wherever it stood before.
    std::erase_if(entries, [tile](const Entry& entry) { return entry.tile == tile; });
    entries.push_back({tile, true});
    return entries;
}

std::optional<OverviewLayout::Entries> OverviewLayout::moved(Entries entries, OverviewTile tile, OverviewTile target,
                                                            bool after) {
    if (tile == target) return std::nullopt;
    const auto from = std::find_if(entries.begin(), entries.end(), [tile](const Entry& e) { return e.tile == tile; });
    if (from == entries.end()) return std::nullopt;
    // Copied before the erase, which invalidates the iterator.
    const Entry entry = *from;
    entries.erase(from);
    // Looked up after the erase, since positions have shifted. Moving files after tags in files,
    // cairns, tags leaves cairns, tags; the insertion point steps past tags to the end, giving
    // cairns, tags, files.
    auto to = std::find_if(entries.begin(), entries.end(), [target](const Entry& e) { return e.tile == target; });
    if (to == entries.end()) return std::nullopt;
    if (after) ++to;
    entries.insert(to, entry);
    return entries;
}

void OverviewLayout::hide(KeyValueStore& settings, OverviewTile tile) { store(settings, hidden(read(settings), tile)); }

void OverviewLayout::show(KeyValueStore& settings, OverviewTile tile) { store(settings, shown(read(settings), tile)); }

void OverviewLayout::moveTile(KeyValueStore& settings, OverviewTile tile, OverviewTile target, bool after) {
    // A move onto itself or with a tile not in the list yields nothing, and the settings are not
    // written.
    if (auto entries = moved(read(settings), tile, target, after)) store(settings, *entries);
}

std::vector<OverviewTile> OverviewLayout::visibleTiles(const Entries& entries) {
    std::vector<OverviewTile> out;
    for (const Entry& entry : entries) {
        if (entry.visible) out.push_back(entry.tile);
    }
    return out;
}

std::vector<OverviewTile> OverviewLayout::hiddenTiles(const Entries& entries) {
    std::vector<OverviewTile> out;
    for (const Entry& entry : entries) {
        if (!entry.visible) out.push_back(entry.tile);
    }
    return out;
}

int OverviewLayout::appearIndex(const Entries& entries, OverviewTile tile) {
    const auto visible = visibleTiles(entries);
    const auto at = std::find(visible.begin(), visible.end(), tile);
    // A tile that is not visible gets 0, the same as the first visible one.
    return at == visible.end() ? 0 : static_cast<int>(at - visible.begin());
}

// ---- Segments and rows ----

std::vector<BoardSegment> boardSegments(const std::vector<OverviewTile>& visible, bool hasRecentlyAdded) {
    // With files, tags, recent, index the result is grid0 (files, tags), recent, grid1 (index).
    // Grid ids count only grids.
    std::vector<BoardSegment> segments;
    std::vector<OverviewTile> run;
    int grids = 0;
    const auto closeRun = [&] {
        // Keeps an empty grid from appearing when the recent tile comes first or last.
        if (run.empty()) return;
        segments.push_back({"grid" + std::to_string(grids++), BoardSegment::Grid{std::move(run)}});
        // A moved-from vector has unspecified contents, so it is cleared before the next run.
        run.clear();
    };
    for (OverviewTile tile : visible) {
        if (tile != OverviewTile::recent) {
            run.push_back(tile);
            continue;
        }
        // Skipped before the run is closed, so the tiles on both sides share one grid when there
        // is nothing recent to show.
        if (!hasRecentlyAdded) continue;
        closeRun();
        segments.push_back({"recent", BoardSegment::Recent{}});
    }
    closeRun();
    return segments;
}

std::vector<std::vector<OverviewTile>> rowChunks(const std::vector<OverviewTile>& tiles) {
    constexpr std::size_t kColumns = 3;
    std::vector<std::vector<OverviewTile>> rows;
    for (std::size_t i = 0; i < tiles.size(); i += kColumns) {
        // The last row may be short: seven tiles make rows of 3, 3 and 1.
        rows.emplace_back(tiles.begin() + static_cast<std::ptrdiff_t>(i),
                          tiles.begin() + static_cast<std::ptrdiff_t>(std::min(i + kColumns, tiles.size())));
    }
    return rows;
}

// ---- Dragging ----

std::optional<OverviewTile> tileAt(const std::vector<TileFrame>& frames, double x, double y) {
    // Where frames overlap, the first in the list wins.
    for (const TileFrame& f : frames) {
        if (f.frame.contains(x, y)) return f.tile;
    }
    return std::nullopt;
}

std::optional<DropTarget> dropTarget(const std::vector<TileFrame>& frames, OverviewTile dragging, double x, double y) {
    for (const TileFrame& f : frames) {
        // The dragged tile is passed over, so it is never its own target.
        if (f.tile == dragging || !f.frame.contains(x, y)) continue;
        // The recently added card spans the board, so its halves are upper and lower.
        const bool after = f.tile == OverviewTile::recent ? y > f.frame.midY() : x > f.frame.midX();
        // The comparison is strict: a point exactly on the middle counts as before.
        return DropTarget{f.tile, after};
    }
    return std::nullopt;
}

// ---- Content ----

std::string_view searchReachSentence(SearchReach reach) {
    switch (reach) {
    case SearchReach::words:
        return "Everything here is indexed on this computer and searchable by its words. The search model adds "
               "search by meaning.";
    case SearchReach::englishMeaning:
        return "Everything here is indexed on this computer and searchable by its words and, in English, by their "
               "meaning. The search model adds search by meaning in many languages.";
    case SearchReach::meaning: return "Everything here is indexed on this computer and searchable by meaning.";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

namespace {

// The Searchable tile's caption when every file has text.
std::string everyFile(SearchReach reach) {
    switch (reach) {
    // Only the hero has room to say which language's meanings are known.
    case SearchReach::words:
    case SearchReach::englishMeaning: return "every file, by its words";
    case SearchReach::meaning: return "every file, by meaning";
    }
    return {};
}

}  // namespace

// The count tiles call `grouped` directly, so it must not be null.
TileContent tileContent(OverviewTile tile, const OverviewFigures& f, std::string (*grouped)(std::int64_t)) {
    switch (tile) {
    case OverviewTile::files: return {grouped(f.totalCount), "tray.full", "indexed"};
    case OverviewTile::cairns: return {grouped(f.cairnCount), "hexagon", f.cairnCount == 1 ? "collection" : "collections"};
    case OverviewTile::tags: return {grouped(f.tagCount), "tag", f.tagCount == 1 ? "label" : "labels"};
    case OverviewTile::inbox: return {grouped(f.unfiledCount), "tray", "not in a Cairn yet"};
    case OverviewTile::index: return {byteCountText(f.dbSizeBytes), "internaldrive", "on this computer"};
    case OverviewTile::searchable: {
        if (f.noTextCount == 0) return {"All", "checkmark.seal", everyFile(f.reach)};
        // The two counts can differ, so the larger is the base. With 10 and 12 files and 3 without
        // text, the tile reads "9 of 12".
        const std::int64_t base = std::max(f.totalCount, f.statsFileCount);
        // Held at zero in case more files lack text than the base counts. The explicit type is
        // needed because the literal 0 is an int.
        const std::int64_t searchable = std::max<std::int64_t>(0, base - f.noTextCount);
        return {std::to_string(searchable) + " of " + std::to_string(base), "text.magnifyingglass",
                grouped(f.noTextCount) + " by name only \u2014 normal for media"};
    }
    case OverviewTile::recent: return {"", "sparkles", ""};
    }
    return {};
}

// ---- The offer ----

SearchOfferCard searchOfferCard(const SearchOfferInputs& in) {
    // The order of the tests matters: a busy loader shows progress even when a model is already on
    // disk.
    if (in.loaderBusy) return SearchOfferCard::progress;
    if (in.modelOnDisk) return SearchOfferCard::hidden;
    // No decision yet: the offer needs at least one present file.
    if (!in.decision) return in.presentFiles >= 1 ? SearchOfferCard::offer : SearchOfferCard::hidden;
    // Approved, yet the model never came: say why rather than nothing at all.
    return *in.decision && in.loaderFailed ? SearchOfferCard::failed : SearchOfferCard::hidden;
}

// ---- The empty library ----

double emptyLibraryHoneycombHeight(double height) {
    // What "No Files" and its line of advice take below the honeycomb.
    constexpr double kTextHeight = 76;
    constexpr double kLargest = 220;
    // A height of 200 leaves 124, 50 leaves 0 rather than a negative height, and 400 is capped at
    // 220.
    return std::min(std::max(height - kTextHeight, 0.0), kLargest);
}

}  // namespace orvane

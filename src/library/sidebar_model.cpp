/*
 * Turns the library's lists and the stored settings into the sidebar's sections, rows and context
 * menus, as plain values with no drawing. SidebarSettings::read() and SidebarData::of() gather the
 * input, buildSidebar() makes rows from both, and SidebarMenus::forRow() later finds the menu for
 * one of those rows from the same kind of data. Menu items hold closures that call the library or
 * a callback in SidebarActions when chosen. The remaining helpers read stored or dropped text,
 * such as section orders, colours and ids, and answer unusable text with a fallback or an empty
 * result.
 */
#include "library/sidebar_model.h"

#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "store/cairn_rows.h"
#include "store/favorite_rows.h"
#include "store/tag_rows.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace orvane {

namespace {
// Both the list of known sections and their default order. A new id also needs a title, an icon
// and a branch in buildSidebar().
constexpr std::array<std::string_view, 4> kSectionIds = {"favorites", "cairns", "tags", "search"};
// autoPresetId() picks from this list by position, so changing its length or order changes the
// colour of tags that have none stored.
constexpr std::array<std::string_view, 6> kAutomaticTagColors = {"red", "green", "blue", "purple", "pink", "graphite"};
// The two recent lists hold at most this many files.
constexpr int kRecentListLimit = 100;
}  // namespace

// ---- Text sizes ----

std::optional<SidebarTextSize> SidebarTextSizes::fromRaw(std::string_view raw) {
    // Matches exactly, including case; none lets the caller choose its own fallback.
    if (raw == "small") return SidebarTextSize::small;
    if (raw == "medium") return SidebarTextSize::medium;
    if (raw == "large") return SidebarTextSize::large;
    return std::nullopt;
}

SidebarTextSize SidebarTextSizes::readOrMedium(std::string_view raw) {
    return fromRaw(raw).value_or(SidebarTextSize::medium);
}

SidebarMetrics SidebarTextSizes::metrics(SidebarTextSize size) {
    // Medium leaves the switch for the final return, which therefore also serves a value outside
    // the enum.
    switch (size) {
    case SidebarTextSize::small: return {11, 10, 22, 13};
    case SidebarTextSize::large: return {15, 14, 34, 19};
    case SidebarTextSize::medium: break;
    }
    return {13, 12, 28, 16};
}

// ---- Sections ----

std::vector<std::string> SidebarSectionOrder::parse(std::string_view raw) {
    // Known ids keep their stored order and the missing ones follow in default order.
    // "tags,foo,cairns" gives tags, cairns, favorites, search: "foo" is dropped and the last two
    // are appended.
    std::vector<std::string> ids;
    std::size_t start = 0;
    // The comparison includes the end so that the piece after the last comma is read too; stepping
    // past the end then stops the loop.
    while (start <= raw.size()) {
        // With no further comma, find() returns its largest value, which the minimum turns into
        // the end of the text.
        const std::size_t comma = std::min(raw.find(',', start), raw.size());
        const std::string_view piece = raw.substr(start, comma - start);
        if (std::find(kSectionIds.begin(), kSectionIds.end(), piece) != kSectionIds.end()) ids.emplace_back(piece);
        start = comma + 1;
    }
    // A section missing from the stored text, such as one added after it was saved, still appears.
    for (const auto id : kSectionIds) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.emplace_back(id);
    }
    return ids;
}

std::string SidebarSectionOrder::title(std::string_view id) {
    if (id == "favorites") return "Favorites";
    if (id == "cairns") return "Cairns";
    if (id == "tags") return "Tags";
    if (id == "search") return "Search";
    // An unknown id serves as its own title.
    return std::string(id);
}

std::string SidebarSectionOrder::icon(std::string_view id) {
    if (id == "favorites") return "star";
    if (id == "cairns") return "hexagon";
    if (id == "tags") return "tag";
    if (id == "search") return "magnifyingglass";
    return "square";
}

// Returns the new order as text to store, or none when the section is unknown or would leave the
// list. Moving "tags" by -1 in the default order swaps places 2 and 1 and gives
// "favorites,tags,cairns,search".
std::optional<std::string> SidebarSectionOrder::moved(std::string_view raw, std::string_view id, int delta) {
    // Working on the parsed list means the result names every known section even when the stored
    // text did not.
    auto ids = parse(raw);
    const auto found = std::find(ids.begin(), ids.end(), id);
    if (found == ids.end()) return std::nullopt;
    const long i = found - ids.begin();
    // Signed, so one step up from the first place is -1 and is caught below instead of wrapping to
    // a huge index.
    const long j = i + delta;
    if (j < 0 || j >= static_cast<long>(ids.size())) return std::nullopt;
    // An exchange of two places, which equals a move for a delta of 1 or -1; a larger delta would
    // leave the sections between them where they are.
    std::swap(ids[static_cast<std::size_t>(i)], ids[static_cast<std::size_t>(j)]);
    std::string joined;
    for (const auto& piece : ids) joined += (joined.empty() ? "" : ",") + piece;
    return joined;
}

// ---- Colours ----

bool SidebarIconColor::isPreset(std::string_view id) {
    return std::any_of(presets.begin(), presets.end(), [&](const Preset& p) { return p.id == id; });
}

std::optional<std::uint32_t> SidebarIconColor::fromHex(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    while (!text.empty() && text.back() == '#') text.remove_suffix(1);
    // Six digits are required once the # signs are gone, so the three-digit short form is refused.
    if (text.size() != 6) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return static_cast<std::uint32_t>(value & 0xFFFFFF);
}

std::string SidebarIconColor::hex(std::uint32_t rgb) {
    // Room for the #, six digits and the closing zero. Each channel is padded to two digits:
    // 0x0A1B2C gives "#0A1B2C".
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    return text;
}

SidebarColor SidebarIconColor::resolve(std::string_view id, std::string_view customHex) {
    // A custom colour whose hex cannot be read falls through to the checks below instead of
    // failing.
    if (id == "custom") {
        if (const auto rgb = fromHex(customHex)) return SidebarColor::fromRgb(*rgb);
    }
    if (isPreset(id)) return SidebarColor::preset(std::string(id));
    // An unknown id ends as the accent colour, so a stored value can always be drawn.
    return SidebarColor::accent();
}

// Derives a colour from the name's bytes alone, so a tag keeps it across runs with nothing stored.
// For "a": 5381 * 33 + 97 = 177670, which leaves 4 when divided by 6, so it is pink. Overflow on
// long names wraps, as unsigned arithmetic does.
std::string TagColor::autoPresetId(std::string_view name) {
    std::uint64_t hash = 5381;
    // Without the cast, bytes of non-ASCII letters would add different amounts depending on
    // whether char is signed.
    for (const char c : name) hash = hash * 33 + static_cast<unsigned char>(c);
    return std::string(kAutomaticTagColors[hash % kAutomaticTagColors.size()]);
}

// A stored colour wins when it is usable; an unreadable hex or an unknown preset id falls back to
// the automatic colour.
SidebarColor TagColor::color(std::string_view name, const std::map<std::string, std::string>& overrides) {
    const auto stored = overrides.find(std::string(name));
    if (stored != overrides.end()) {
        const std::string& text = stored->second;
        // The # tells a custom colour from a preset id. It has to be tested here because fromHex()
        // would accept the digits without it.
        if (!text.empty() && text.front() == '#') {
            if (const auto rgb = SidebarIconColor::fromHex(text)) return SidebarColor::fromRgb(*rgb);
        } else if (SidebarIconColor::isPreset(text)) {
            return SidebarColor::preset(text);
        }
    }
    return SidebarColor::preset(autoPresetId(name));
}

// The id colorMenu() should tick. A tag without a stored colour ticks the preset it was given
// automatically, and a stored hex ticks the custom entry.
std::string TagColor::menuCurrentId(std::string_view name, const std::map<std::string, std::string>& overrides) {
    const auto stored = overrides.find(std::string(name));
    if (stored == overrides.end()) return autoPresetId(name);
    if (!stored->second.empty() && stored->second.front() == '#') return "custom";
    return stored->second;
}

// ---- Settings ----

SidebarSettings SidebarSettings::read(const KeyValueStore& s) {
    // Values are kept as stored; the section order and the colours are interpreted only where they
    // are used.
    SidebarSettings out;
    out.showFavorites = readSetting(s, Settings::sidebarShowFavorites);
    out.showCairns = readSetting(s, Settings::sidebarShowCairns);
    out.showTags = readSetting(s, Settings::sidebarShowTags);
    out.showAllFiles = readSetting(s, Settings::sidebarShowAllFiles);
    out.showRecentlyAdded = readSetting(s, Settings::sidebarShowRecentlyAdded);
    out.showRecentlyModified = readSetting(s, Settings::sidebarShowRecentlyModified);
    out.showUntagged = readSetting(s, Settings::sidebarShowUntagged);
    out.aiEnabled = readSetting(s, Settings::answeringEnabled);
    out.linkedCairnsEnabled = readSetting(s, Settings::linkedCairnsEnabled);
    out.showCounts = readSetting(s, Settings::showSidebarCounts);
    out.sectionOrder = readSetting(s, Settings::sidebarSectionOrder);
    out.textSize = readSetting(s, Settings::sidebarTextSize);
    out.iconColor = readSetting(s, Settings::sidebarIconColor);
    out.iconColorCustom = readSetting(s, Settings::sidebarIconColorCustom);
    return out;
}

// Tells whether a change to this key affects what read() returns. The list must be kept in step
// with read(), or a change to a setting left out here goes unnoticed by callers that ask.
bool SidebarSettings::reads(std::string_view key) {
    for (const std::string_view read :
         {kShowFavorites, kShowCairns, kShowTags, kShowAllFiles, kShowRecentlyAdded, kShowRecentlyModified,
          kShowUntagged, kSectionOrder, kTextSize, kIconColor, kIconColorCustom, kShowCounts,
          Settings::answeringEnabled.key, Settings::linkedCairnsEnabled.key})
        if (key == read) return true;
    return false;
}

SidebarColor SidebarSettings::iconTint() const {
    // Handled before resolve(), which has no case of its own for this id.
    if (iconColor == "automatic") return SidebarColor::honey();
    return SidebarIconColor::resolve(iconColor, iconColorCustom);
}

// ---- Rows ----

SidebarData SidebarData::of(const LibraryViewModel& model) {
    const LibrarySidebar& lists = model.sidebar();
    SidebarData d;
    d.selection = model.selection();
    d.unfiledCount = lists.unfiledCount();
    d.totalCount = lists.totalCount();
    d.untaggedFileCount = lists.untaggedFileCount();
    d.cairns = lists.cairns();
    d.cairnCounts = lists.cairnCounts();
    d.cairnsWithContent = lists.cairnsWithContent();
    d.tags = lists.tags();
    d.tagColors = LibrarySidebar::tagColorOverrides();
    d.favorites = lists.favorites();
    d.smartFolders = lists.smartFolders();
    d.smartCounts = lists.smartCounts();
    d.savedSearches = model.search().savedSearches();
    return d;
}

// No colour, or a hex that cannot be read, gives the default tint. An unknown preset id goes
// through resolve() instead and ends as the accent colour.
SidebarColor cairnTint(const std::optional<std::string>& color, const SidebarColor& defaultTint) {
    if (!color) return defaultTint;
    if (!color->empty() && color->front() == '#') {
        if (const auto rgb = SidebarIconColor::fromHex(*color)) return SidebarColor::fromRgb(*rgb);
        return defaultTint;
    }
    return SidebarIconColor::resolve(*color, "");
}

namespace {

// A missing id counts as 0, so the maps need no entry for empty items.
int countOr0(const std::map<std::int64_t, int>& counts, std::int64_t id) {
    const auto found = counts.find(id);
    return found == counts.end() ? 0 : found->second;
}

// The common start of every row that shows a title and symbol; callers then replace the tint or
// add fields where their kind differs.
SidebarRow countedRow(SidebarRow::Kind kind, std::string title, std::string symbol, int count,
                      std::optional<SidebarItem> item, const SidebarSettings& settings) {
    SidebarRow row;
    row.kind = kind;
    row.title = std::move(title);
    row.symbol = std::move(symbol);
    row.tint = settings.iconTint();
    // The badge is 0 when counts are switched off, and a negative count is raised to 0.
    row.badge = settings.showCounts ? std::max(count, 0) : 0;
    row.item = std::move(item);
    return row;
}

// Cairns are counted by id and tags by exact name. Any other kind of favorite, or a tag no longer
// in the list, counts as 0.
int favoriteCount(const LibrarySidebar::FavoriteEntry& entry, const SidebarData& data) {
    if (const auto* c = std::get_if<FavoriteRef::Cairn>(&entry.ref.value)) return countOr0(data.cairnCounts, c->id);
    if (const auto* t = std::get_if<FavoriteRef::Tag>(&entry.ref.value)) {
        const auto found = std::find_if(data.tags.begin(), data.tags.end(),
                                        [&](const TagInfo& tag) { return tag.name == t->name; });
        return found == data.tags.end() ? 0 : found->count;
    }
    return 0;
}

}  // namespace

// The unnamed first section holds Overview and Inbox and is added whatever the settings say; the
// named ones follow in the stored order. A section that is switched off, or has nothing to show,
// is left out, except that an empty Cairns section shows a hint.
std::vector<SidebarSection> buildSidebar(const SidebarData& data, const SidebarSettings& settings) {
    using Kind = SidebarRow::Kind;
    std::vector<SidebarSection> sections;
    SidebarSection first;
    // Overview has no sidebar item, so code that reads a row's item must allow for none, as
    // forRow() does.
    first.rows.push_back(countedRow(Kind::overview, "Overview", "circle.hexagongrid.fill", 0, std::nullopt, settings));
    first.rows.push_back(
        countedRow(Kind::inbox, "Inbox", "tray", data.unfiledCount, SidebarItem::inbox(), settings));
    sections.push_back(std::move(first));

    for (const auto& id : SidebarSectionOrder::parse(settings.sectionOrder)) {
        SidebarSection section{id, SidebarSectionOrder::title(id), {}};
        if (id == "favorites") {
            // Unlike Cairns, this section disappears when it is empty.
            if (!settings.showFavorites || data.favorites.empty()) continue;
            for (const auto& entry : data.favorites) {
                SidebarRow row = countedRow(Kind::favorite, entry.name, entry.icon, favoriteCount(entry, data),
                                            SidebarItem::favorite(entry.ref), settings);
                const auto* tag = std::get_if<FavoriteRef::Tag>(&entry.ref.value);
                // A favorite tag wears the same colour as in the Tags section; other favorites are
                // honey whatever icon colour is set.
                row.tint = tag ? TagColor::color(tag->name, data.tagColors) : SidebarColor::honey();
                row.filePath = entry.filePath;
                section.rows.push_back(std::move(row));
            }
        } else if (id == "cairns") {
            if (!settings.showCairns) continue;
            if (data.cairns.empty()) {
                SidebarRow hint;
                hint.kind = Kind::hint;
                hint.title = "Collect files from anywhere \u2014 use + below";
                // The hint is text only and must not take the selection, since it has no item
                // behind it.
                hint.selectable = false;
                section.rows.push_back(std::move(hint));
            }
            for (const auto& cairn : data.cairns) {
                SidebarRow row = countedRow(Kind::cairn, cairn.name, "hexagon", countOr0(data.cairnCounts, cairn.id),
                                            SidebarItem::cairn(cairn.id), settings);
                // A Cairn without a colour of its own follows the icon colour setting.
                row.tint = cairnTint(cairn.color, settings.iconTint());
                row.hasContent = data.cairnsWithContent.count(cairn.id) > 0;
                // A stored folder path is mentioned only while linked Cairns are enabled;
                // cairnMenu() applies the same test.
                if (settings.linkedCairnsEnabled && cairn.linkedPath) {
                    row.help = "Connected to " + *cairn.linkedPath + " \u2014 new files there appear here automatically";
                }
                // The row carries its Cairn because forRow() builds the menu from it, without its
                // children, which the menu does not use.
                row.cairn = cairn.withoutChildren();
                section.rows.push_back(std::move(row));
            }
        } else if (id == "tags") {
            if (!settings.showTags || data.tags.empty()) continue;
            for (const auto& tag : data.tags) {
                // The title is the bare tag name, and forRow() relies on that to know which tag a
                // menu is for.
                SidebarRow row = countedRow(Kind::tag, tag.name, "tag", tag.count, SidebarItem::tag(tag.name), settings);
                row.tint = TagColor::color(tag.name, data.tagColors);
                section.rows.push_back(std::move(row));
            }
        } else if (id == "search") {
            using B = SidebarItem::Builtin;
            // The badge follows the cap of the recent lists: 250 files show 100, and 40 files show
            // 40.
            const int recent = std::min(data.totalCount, kRecentListLimit);
            if (settings.showAllFiles) {
                section.rows.push_back(
                    countedRow(Kind::builtin, "All Files", "tray.full", data.totalCount, SidebarItem::all(), settings));
            }
            // One line for each built-in list with its switch, so a new one is added here. The
            // title comes from the item's raw value, not from this table.
            const struct { bool on; B builtin; const char* symbol; int count; } builtins[] = {
                {settings.showRecentlyAdded, B::recentlyAdded, "sparkles", recent},
                {settings.showRecentlyModified, B::recentlyModified, "clock", recent},
                {settings.showUntagged, B::untagged, "tag.slash", data.untaggedFileCount}};
            for (const auto& b : builtins) {
                if (!b.on) continue;
                section.rows.push_back(countedRow(Kind::builtin, std::string(SidebarItem::rawValue(b.builtin)), b.symbol,
                                                  b.count, SidebarItem::builtin(b.builtin), settings));
            }
            for (const auto& folder : data.smartFolders) {
                section.rows.push_back(countedRow(Kind::smart, folder.name, "gearshape",
                                                  countOr0(data.smartCounts, folder.id),
                                                  SidebarItem::smart(folder.id), settings));
            }
            for (const auto& search : data.savedSearches) {
                // No count is kept for saved searches, so their badge stays 0.
                section.rows.push_back(countedRow(Kind::savedSearch, search.name, "magnifyingglass", 0,
                                                  SidebarItem::savedSearch(search.id), settings));
            }
            // Every built-in list may be switched off with no smart folder or saved search
            // present, and then the section is dropped.
            if (section.rows.empty()) continue;
        } else {
            // Reached only if an id is added to kSectionIds without a branch above.
            continue;
        }
        sections.push_back(std::move(section));
    }
    return sections;
}

// ---- Drops ----

std::optional<std::int64_t> SidebarDrop::parseId(std::string_view text) {
    // Accepts an optional sign and then digits alone, over the whole text. The sign is taken off
    // first because from_chars() refuses a leading plus.
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Refuses an empty text, a lone sign, a second sign, spaces and anything after the number.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Parsed with its sign, so the most negative value fits too.
    const std::string signedText = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    // A number too large for 64 bits gives none: -9223372036854775808 is accepted, while
    // 9223372036854775808 is not.
    if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
    return value;
}

// Texts that are not plain numbers are skipped, and the order and any duplicates are kept.
std::vector<std::int64_t> SidebarDrop::fileIds(const std::vector<std::string>& texts) {
    std::vector<std::int64_t> ids;
    for (const auto& text : texts) {
        if (const auto id = parseId(text)) ids.push_back(*id);
    }
    return ids;
}

std::vector<std::int64_t> SidebarDrop::cairnIds(const std::vector<std::string>& texts) {
    std::vector<std::int64_t> ids;
    for (const auto& text : texts) {
        // The prefix sets a dragged Cairn apart from a dragged file, whose text is the bare id.
        if (!text.starts_with(kCairnPrefix)) continue;
        if (const auto id = parseId(std::string_view(text).substr(kCairnPrefix.size()))) ids.push_back(*id);
    }
    return ids;
}

// Decides what a drop on a Cairn does. A readable Cairn token wins over any files dropped with it
// and is the only one used; otherwise the file ids are added, and with neither there is no action.
SidebarDrop::Action SidebarDrop::onCairn(const std::vector<std::string>& texts) {
    const auto token = std::find_if(texts.begin(), texts.end(),
                                    [](const std::string& t) { return t.starts_with(kCairnPrefix); });
    if (token != texts.end()) {
        // Only the first token with the prefix is tried; if its number is unreadable, the drop is
        // treated as files.
        if (const auto id = parseId(std::string_view(*token).substr(kCairnPrefix.size()))) return Nest{*id};
    }
    auto ids = fileIds(texts);
    if (ids.empty()) return std::monostate{};
    return AddFiles{std::move(ids)};
}

// How many leading bytes to select so that a rename keeps the extension: "report.pdf" gives 6 and
// "archive.tar.gz" gives 11. A name without a dot, or with its only dot in front as in
// ".gitignore", is selected whole. These are bytes, not characters, so a non-ASCII name needs
// converting for a control that counts characters.
std::size_t renameSelectionBytes(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name.size();
    return dot;
}

// ---- Menus ----

namespace {

SidebarMenuItem item(std::string title, std::function<void()> action) {
    SidebarMenuItem out;
    out.title = std::move(title);
    out.action = std::move(action);
    return out;
}

// An item that does what the menu bar's command does, and shows its keys.
SidebarMenuItem commandItem(CommandId command, std::function<void()> action) {
    // The title is taken from the command table, so the menu and the command cannot drift apart.
    SidebarMenuItem out = item(std::string(commandRow(command).title), std::move(action));
    out.command = command;
    return out;
}

// An action that does nothing when the operation was not handed in.
template <class F, class... Args>
std::function<void()> call(const F& f, Args... args) {
    // The operation and its arguments are copied into the closure, since it runs after the
    // function that built the menu has returned.
    return [f, args...] {
        if (f) f(args...);
    };
}

// An operation on the library, or nothing when the actions name no library.
template <class Method, class... Args>
std::function<void()> onLibrary(const SidebarActions& a, Method method, Args... args) {
    // Arguments are copied, but the library is a bare pointer and must outlive the menu. Calling
    // through the member pointer still reaches the override of a derived library.
    return [library = a.library, method, args...] {
        if (library) (library->*method)(args...);
    };
}

bool isFavorite(const SidebarData& data, const FavoriteRef& ref) {
    return std::any_of(data.favorites.begin(), data.favorites.end(),
                       [&](const LibrarySidebar::FavoriteEntry& e) { return e.ref == ref; });
}

SidebarMenuItem favoriteToggle(const SidebarData& data, const FavoriteRef& ref, const SidebarActions& actions) {
    // The same toggle serves both titles. The title reflects the favorites at the time the menu is
    // built.
    return item(isFavorite(data, ref) ? "Remove from Favorites" : "Add to Favorites", onLibrary(actions, &SidebarLibrary::toggleFavorite, ref));
}

}  // namespace

// The colour submenu shared by Cairns and tags. `currentId` is "automatic", "custom" or a preset
// id; one that matches no entry leaves everything unticked.
SidebarMenu SidebarMenus::colorMenu(std::string_view currentId, bool includeAutomatic,
                                    const std::set<std::string>& excluding, std::function<void(std::string)> choose,
                                    std::function<void()> chooseCustom) {
    SidebarMenu menu;
    if (includeAutomatic) {
        auto automatic = item("Automatic", [choose] { choose("automatic"); });
        automatic.checked = currentId == "automatic";
        automatic.swatch = SidebarColor::honey();
        menu.push_back(std::move(automatic));
        menu.push_back(SidebarMenuItem::line());
    }
    for (const auto& preset : SidebarIconColor::presets) {
        if (excluding.count(std::string(preset.id))) continue;
        // The id is copied into the closure as a string of its own, and `choose` is copied for
        // each entry because all of them need it.
        auto entry = item(std::string(preset.name), [choose, id = std::string(preset.id)] { choose(id); });
        entry.checked = currentId == preset.id;
        entry.swatch = SidebarColor::preset(std::string(preset.id));
        menu.push_back(std::move(entry));
    }
    menu.push_back(SidebarMenuItem::line());
    auto custom = item("Choose Color\u2026", std::move(chooseCustom));
    custom.checked = currentId == "custom";
    menu.push_back(std::move(custom));
    return menu;
}

SidebarMenu SidebarMenus::cairnMenu(const Cairn& c, const SidebarData& data, const SidebarSettings& settings,
                                    const SidebarActions& a) {
    SidebarMenu menu;
    menu.push_back(item("New Nested Cairn", onLibrary(a, &SidebarLibrary::createCairnInline, std::optional<std::int64_t>(c.id))));
    // Getting info is selecting the Cairn, through the same item its row has.
    menu.push_back(item("Get Info", call(a.select, SidebarItem::cairn(c.id))));
    menu.push_back(item("Rename", call(a.renameCairn, c.id)));

    // Translates the stored colour into an id for colorMenu(): none is "automatic", a leading # is
    // "custom", and the rest is taken as a preset id.
    const std::string current = !c.color ? "automatic" : (c.color->starts_with('#') ? "custom" : *c.color);
    // The closures below take the pointer, the callback and the id instead of `a` and `c`, which
    // are references and may be gone when an item is chosen.
    SidebarLibrary* library = a.library;
    auto chooseColor = a.chooseColor;
    const std::int64_t id = c.id;
    SidebarMenuItem color;
    color.title = "Color";
    color.submenu = colorMenu(
        current, true, {},
        [library, id](std::string chosen) {
            if (!library) return;
            // Automatic is stored as no colour at all, which cairnTint() reads as the default
            // tint.
            library->setCairnColor(id, chosen == "automatic" ? std::nullopt : std::optional<std::string>(std::move(chosen)));
        },
        [library, chooseColor, id] {
            if (!chooseColor || !library) return;
            // The chosen colour is stored with its leading #, the mark by which cairnTint() and
            // this menu recognise a custom colour.
            chooseColor([library, id](std::uint32_t rgb) { library->setCairnColor(id, SidebarIconColor::hex(rgb)); });
        });
    menu.push_back(std::move(color));
    menu.push_back(favoriteToggle(data, FavoriteRef::cairn(c.id), a));
    // The divider is added inside the condition, so switching answering off leaves no empty group.
    if (settings.aiEnabled) {
        menu.push_back(SidebarMenuItem::line());
        menu.push_back(item("Ask Orvane about this Cairn", onLibrary(a, &SidebarLibrary::askOrvaneAboutCairn, c.id, c.name)));
        menu.push_back(item("Suggest Tags for this Cairn\u2026",
                            onLibrary(a, &SidebarLibrary::suggestOrganize, AutoOrganizer::Kind::tags, c.id, c.name)));
        menu.push_back(item("Group this Cairn into Cairns\u2026",
                            onLibrary(a, &SidebarLibrary::suggestOrganize, AutoOrganizer::Kind::cairns, c.id, c.name)));
    }
    // The path is dereferenced just below, so the test for its presence has to stay.
    if (settings.linkedCairnsEnabled && c.linkedPath) {
        menu.push_back(SidebarMenuItem::line());
        menu.push_back(item("Reveal Folder in File Manager", call(a.revealFolder, *c.linkedPath)));
        menu.push_back(item("Disconnect from Folder", onLibrary(a, &SidebarLibrary::disconnectCairn, c)));
    }
    menu.push_back(SidebarMenuItem::line());
    menu.push_back(item("Delete Cairn", onLibrary(a, &SidebarLibrary::deleteCairn, c)));
    return menu;
}

// A tag has no numeric id here: its name identifies it in every action and in the colour map.
SidebarMenu SidebarMenus::tagMenu(const std::string& tag, const SidebarData& data, const SidebarSettings& settings,
                                  const SidebarActions& a) {
    SidebarMenu menu;
    if (settings.aiEnabled) {
        menu.push_back(item("Ask Orvane about this", onLibrary(a, &SidebarLibrary::askOrvaneAboutTag, tag)));
        menu.push_back(SidebarMenuItem::line());
    }
    menu.push_back(item("Rename", call(a.renameTag, tag)));
    menu.push_back(item("Convert to Cairn", onLibrary(a, &SidebarLibrary::convertTagToCairn, tag)));
    SidebarLibrary* library = a.library;
    auto chooseColor = a.chooseColor;
    SidebarMenuItem color;
    color.title = "Color";
    // There is no Automatic entry, so the menu ticks the preset in effect. Orange and yellow are
    // left out, and they are absent from kAutomaticTagColors as well.
    color.submenu = colorMenu(
        TagColor::menuCurrentId(tag, data.tagColors), false, {"orange", "yellow"},
        [library, tag](std::string chosen) {
            // Without an Automatic entry, `chosen` is always a preset id here.
            if (library) library->setTagColor(tag, std::move(chosen));
        },
        [library, chooseColor, tag] {
            if (!chooseColor || !library) return;
            chooseColor([library, tag](std::uint32_t rgb) { library->setTagColor(tag, SidebarIconColor::hex(rgb)); });
        });
    menu.push_back(std::move(color));
    menu.push_back(favoriteToggle(data, FavoriteRef::tag(tag), a));
    menu.push_back(SidebarMenuItem::line());
    menu.push_back(item("Delete Tag", onLibrary(a, &SidebarLibrary::deleteTag, tag)));
    return menu;
}

SidebarMenu SidebarMenus::favoriteMenu(const FavoriteRef& ref, const SidebarActions& a) {
    // A row in Favorites is already a favorite, so the toggle can only mean removal and the title
    // needs no lookup.
    return {item("Remove from Favorites", onLibrary(a, &SidebarLibrary::toggleFavorite, ref))};
}

// Offers the two single steps; the steps are -1 and +1, matching the delta that
// SidebarSectionOrder::moved() takes.
SidebarMenu SidebarMenus::sectionMenu(std::string_view id, const SidebarSettings& settings, const SidebarActions& a) {
    const auto order = SidebarSectionOrder::parse(settings.sectionOrder);
    const auto found = std::find(order.begin(), order.end(), id);
    // An unknown id is treated as the first section, which disables Move Section Up.
    const std::size_t i = found == order.end() ? 0 : static_cast<std::size_t>(found - order.begin());
    auto up = item("Move Section Up", call(a.moveSection, std::string(id), -1));
    up.enabled = i > 0;
    auto down = item("Move Section Down", call(a.moveSection, std::string(id), +1));
    // With four sections, place 0 disables Up and place 3 disables Down. Adding 1 on the left
    // avoids subtracting from an unsigned size.
    down.enabled = i + 1 < order.size();
    return {std::move(up), std::move(down)};
}

SidebarMenu SidebarMenus::inboxMenu(const SidebarSettings& settings, const SidebarActions& a) {
    SidebarMenu menu;
    // The empty optional means that the new Cairn has no parent.
    menu.push_back(commandItem(CommandId::newCairn,
                               onLibrary(a, &SidebarLibrary::createCairnInline, std::optional<std::int64_t>())));
    // The empty list means that the new tag is applied to no files.
    menu.push_back(commandItem(CommandId::newTag,
                               onLibrary(a, &SidebarLibrary::createTagInline, std::vector<std::int64_t>())));
    if (settings.aiEnabled) {
        menu.push_back(SidebarMenuItem::line());
        menu.push_back(item("Ask Orvane about this", onLibrary(a, &SidebarLibrary::askOrvaneAboutInbox)));
    }
    return menu;
}

SidebarMenu SidebarMenus::smartFolderMenu(const SmartFolder& folder, const SidebarSettings& settings,
                                          const SidebarActions& a) {
    SidebarMenu menu;
    if (settings.aiEnabled) {
        menu.push_back(item("Ask Orvane about this", onLibrary(a, &SidebarLibrary::askOrvaneAboutSmart, folder)));
        menu.push_back(SidebarMenuItem::line());
    }
    // The whole folder is copied into the action, so it acts on the folder as it was when the menu
    // was built.
    menu.push_back(item("Edit\u2026", onLibrary(a, &SidebarLibrary::editSmartFolder, folder)));
    menu.push_back(item("Delete", onLibrary(a, &SidebarLibrary::deleteSmartFolder, folder)));
    return menu;
}

SidebarMenu SidebarMenus::savedSearchMenu(const SavedSearch& search, const SidebarSettings& settings,
                                          const SidebarActions& a) {
    SidebarMenu menu;
    if (settings.aiEnabled) {
        menu.push_back(item("Ask Orvane about this", onLibrary(a, &SidebarLibrary::askOrvaneAboutSavedSearch, search)));
        menu.push_back(SidebarMenuItem::line());
    }
    // Deletion goes through a callback with the search's id, not through the library as for smart
    // folders.
    menu.push_back(item("Delete", call(a.deleteSavedSearch, search.id)));
    return menu;
}

SidebarMenu SidebarMenus::addMenu(const SidebarActions& a) {
    SidebarMenu menu;
    menu.push_back(commandItem(CommandId::newCairn,
                               onLibrary(a, &SidebarLibrary::createCairnInline, std::optional<std::int64_t>())));
    menu.push_back(commandItem(CommandId::newTag,
                               onLibrary(a, &SidebarLibrary::createTagInline, std::vector<std::int64_t>())));
    menu.push_back(commandItem(CommandId::newSmartFolder, onLibrary(a, &SidebarLibrary::newSmartFolder)));
    // Adding files needs a panel, so it is a callback in the actions and not a library operation.
    menu.push_back(commandItem(CommandId::addFilesAndFolders, call(a.addFilesViaPanel)));
    return menu;
}

// Finds the menu for a row made by buildSidebar(). An empty menu is the answer when the kind has
// none or when what the row stands for cannot be found.
SidebarMenu SidebarMenus::forRow(const SidebarRow& row, const SidebarData& data, const SidebarSettings& settings,
                                 const SidebarActions& a) {
    using Kind = SidebarRow::Kind;
    switch (row.kind) {
    case Kind::inbox: return inboxMenu(settings, a);
    // Only rows from the Cairns section carry a Cairn; without one there is nothing to build the
    // menu from.
    case Kind::cairn: return row.cairn ? cairnMenu(*row.cairn, data, settings, a) : SidebarMenu{};
    // Uses the title as the tag's name, which holds only while buildSidebar() shows tag names
    // unaltered.
    case Kind::tag: return tagMenu(row.title, data, settings, a);
    case Kind::favorite:
        if (row.item) {
            // A favorite gets this short menu even when it stands for a Cairn or a tag.
            if (const auto* f = std::get_if<SidebarItem::Favorite>(&row.item->value)) return favoriteMenu(f->ref, a);
        }
        return {};
    case Kind::smart:
        // The row holds only the folder's id, so the folder is looked up again. If it has left the
        // data since the row was built, the menu is empty.
        if (const auto* s = row.item ? std::get_if<SidebarItem::Smart>(&row.item->value) : nullptr) {
            for (const auto& folder : data.smartFolders) {
                if (folder.id == s->id) return smartFolderMenu(folder, settings, a);
            }
        }
        return {};
    case Kind::savedSearch:
        // Looked up by id in the same way as smart folders, with the same empty result when it is
        // gone.
        if (const auto* s = row.item ? std::get_if<SidebarItem::SavedSearch>(&row.item->value) : nullptr) {
            for (const auto& search : data.savedSearches) {
                if (search.id == s->id) return savedSearchMenu(search, settings, a);
            }
        }
        return {};
    // These kinds have no context menu. They are listed without a default so that a compiler can
    // warn when a new kind is not handled.
    case Kind::overview:
    case Kind::builtin:
    case Kind::hint: break;
    }
    return {};
}

}  // namespace orvane

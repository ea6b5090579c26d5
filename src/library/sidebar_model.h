#pragma once
// What the sidebar lists, as plain values: the fixed rows, the four movable
// sections in the user's order with their switches, every row's title, glyph,
// colour and count, the text sizes, the colours of tags and Cairns, what a drop
// on a row does, and the menus as data. The view paints these and nothing more;
// all of it is tested without a window.

#include "base/unset_members.h"
#include "base/settings_keys.h"
#include "library/commands.h"
#include "library/library_values.h"
#include "library/library_view_model.h"
#include "library/sidebar_library.h"
#include "store/cairn_rows.h"
#include "store/favorite_rows.h"
#include "store/tag_rows.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane {

class KeyValueStore;

// ---- Text sizes ----
enum class SidebarTextSize { small, medium, large };
struct SidebarMetrics {
    int titlePoints;
    int iconPoints;
    int minimumRowHeight;
    int favoriteFileIcon;
    bool operator==(const SidebarMetrics&) const = default;
};
namespace SidebarTextSizes {
// Exactly "small", "medium" or "large".
std::optional<SidebarTextSize> fromRaw(std::string_view raw);
// Any other text, or none, reads as medium.
SidebarTextSize readOrMedium(std::string_view raw);
SidebarMetrics metrics(SidebarTextSize size);
}  // namespace SidebarTextSizes

// ---- Sections ----
namespace SidebarSectionOrder {
inline constexpr std::string_view kDefault = Settings::sidebarSectionOrder.fallback;
// The known ids in stored order (repeats kept), then each missing one in the
// default order.
std::vector<std::string> parse(std::string_view raw);
std::string title(std::string_view id);
std::string icon(std::string_view id);
// The stored text after moving `id` one place by `delta` (-1 or +1); none when
// the id is absent or the move would leave the list.
std::optional<std::string> moved(std::string_view raw, std::string_view id, int delta);
}  // namespace SidebarSectionOrder

// ---- Colours ----
// A colour as the view resolves it: a preset by id, an exact sRGB value, or one
// of the two colours that depend on the theme.
struct SidebarColor {
    enum class Kind { preset, rgb, accent, honey };
    Kind kind = Kind::honey;
    std::string presetId;  // for preset
    std::uint32_t rgb = 0;  // 0xRRGGBB, for rgb
    static SidebarColor preset(std::string id) { return {Kind::preset, std::move(id), 0}; }
    static SidebarColor fromRgb(std::uint32_t value) { return {Kind::rgb, {}, value}; }
    static SidebarColor accent() { return {Kind::accent, {}, 0}; }
    static SidebarColor honey() { return {Kind::honey, {}, 0}; }
    bool operator==(const SidebarColor&) const = default;
};

namespace SidebarIconColor {
struct Preset {
    std::string_view id;
    std::string_view name;
};
inline constexpr std::array<Preset, 8> presets = {{{"red", "Red"},
                                                   {"orange", "Orange"},
                                                   {"yellow", "Yellow"},
                                                   {"green", "Green"},
                                                   {"blue", "Blue"},
                                                   {"purple", "Purple"},
                                                   {"pink", "Pink"},
                                                   {"graphite", "Graphite"}}};
bool isPreset(std::string_view id);
// "#" trimmed from both ends, then six characters whose leading hexadecimal
// digits give the value; none when there are not six or no digit leads.
std::optional<std::uint32_t> fromHex(std::string_view text);
// "#RRGGBB", upper case.
std::string hex(std::uint32_t rgb);
// "custom" with a readable custom value gives it; a preset id its preset;
// anything else the accent colour.
SidebarColor resolve(std::string_view id, std::string_view customHex);
}  // namespace SidebarIconColor

namespace TagColor {
// djb2 over the name's bytes, modulo 6, into red, green, blue, purple, pink, graphite.
std::string autoPresetId(std::string_view name);
// The stored colour when it is a readable "#" value or a preset id, else the automatic one.
SidebarColor color(std::string_view name, const std::map<std::string, std::string>& overrides);
// The id the colour menu marks: "custom", the stored preset text, or the automatic id.
std::string menuCurrentId(std::string_view name, const std::map<std::string, std::string>& overrides);
}  // namespace TagColor

// ---- Settings ----
struct SidebarSettings {
    static constexpr std::string_view kShowFavorites = Settings::sidebarShowFavorites.key;
    static constexpr std::string_view kShowCairns = Settings::sidebarShowCairns.key;
    static constexpr std::string_view kShowTags = Settings::sidebarShowTags.key;
    static constexpr std::string_view kShowAllFiles = Settings::sidebarShowAllFiles.key;
    static constexpr std::string_view kShowRecentlyAdded = Settings::sidebarShowRecentlyAdded.key;
    static constexpr std::string_view kShowRecentlyModified = Settings::sidebarShowRecentlyModified.key;
    static constexpr std::string_view kShowUntagged = Settings::sidebarShowUntagged.key;
    static constexpr std::string_view kSectionOrder = Settings::sidebarSectionOrder.key;
    static constexpr std::string_view kTextSize = Settings::sidebarTextSize.key;
    static constexpr std::string_view kIconColor = Settings::sidebarIconColor.key;
    static constexpr std::string_view kIconColorCustom = Settings::sidebarIconColorCustom.key;
    static constexpr std::string_view kShowCounts = Settings::showSidebarCounts.key;
    // Whether `key` is one of the settings above, which the sidebar reads.
    static bool reads(std::string_view key);

    bool showFavorites = true;
    bool showCairns = true;
    bool showTags = true;
    bool showAllFiles = true;
    bool showRecentlyAdded = true;
    bool showRecentlyModified = true;
    bool showUntagged = true;
    bool aiEnabled = true;
    bool linkedCairnsEnabled = false;
    bool showCounts = true;
    std::string sectionOrder{SidebarSectionOrder::kDefault};
    std::string textSize = "medium";
    std::string iconColor = "automatic";
    std::string iconColorCustom;

    static SidebarSettings read(const KeyValueStore& settings);
    SidebarMetrics metrics() const { return SidebarTextSizes::metrics(SidebarTextSizes::readOrMedium(textSize)); }
    // Honey for exactly "automatic", else the resolved icon colour.
    SidebarColor iconTint() const;
};

// ---- Rows ----
// What the view model publishes that the sidebar shows.
struct SidebarData {
    std::optional<SidebarItem> selection;
    int unfiledCount = 0;
    int totalCount = 0;
    int untaggedFileCount = 0;
    std::vector<Cairn> cairns;  // the tree
    std::map<std::int64_t, int> cairnCounts;
    std::set<std::int64_t> cairnsWithContent;
    std::vector<TagInfo> tags;
    std::map<std::string, std::string> tagColors;
    std::vector<LibrarySidebar::FavoriteEntry> favorites;
    std::vector<SmartFolder> smartFolders;
    std::map<std::int64_t, int> smartCounts;
    std::vector<SavedSearch> savedSearches;

    static SidebarData of(const LibraryViewModel& model);
};

struct SidebarRow {
    enum class Kind { overview, inbox, builtin, smart, savedSearch, favorite, cairn, tag, hint };
    Kind kind = Kind::overview;
    std::string title;
    std::string symbol;  // the glyph's name ("tray", "hexagon", "tag", ...)
    SidebarColor tint;
    int badge = 0;  // 0: no badge
    // The selection the row stands for; none for Overview (and for the hint, which cannot be selected).
    std::optional<SidebarItem> item;
    bool selectable = true;
    // Cairn rows
    std::optional<Cairn> cairn;
    bool hasContent = false;
    std::string help;
    // Favourite rows of a file: its path, drawn with the file's own icon.
    std::optional<std::string> filePath;
};

struct SidebarSection {
    std::string id;     // empty for the first, header-less section
    std::string title;  // empty for the first section
    std::vector<SidebarRow> rows;
};

// The whole list, top to bottom.
std::vector<SidebarSection> buildSidebar(const SidebarData& data, const SidebarSettings& settings);
// A Cairn's tint: none the default tint; "#" text its value or the default tint;
// other text its preset, or the accent colour when no preset has it.
SidebarColor cairnTint(const std::optional<std::string>& color, const SidebarColor& defaultTint);

// ---- Drops ----
// The text of one dragged record: "cairn-<id>" for a Cairn, the decimal id for a file.
namespace SidebarDrop {
inline constexpr std::string_view kCairnPrefix = "cairn-";
// An optional sign and decimal digits only, within 64 bits.
std::optional<std::int64_t> parseId(std::string_view text);
struct Nest { std::int64_t cairnId; bool operator==(const Nest&) const = default; };
struct AddFiles { std::vector<std::int64_t> fileIds; bool operator==(const AddFiles&) const = default; };
using Action = std::variant<std::monostate, Nest, AddFiles>;
// The first "cairn-" text, when its rest parses, nests that Cairn; otherwise the
// texts that parse as ids are added. Nothing when neither.
Action onCairn(const std::vector<std::string>& texts);
// The Cairns of every "cairn-" text whose rest parses, in order.
std::vector<std::int64_t> cairnIds(const std::vector<std::string>& texts);
// The file ids among the texts (Cairn tokens never count).
std::vector<std::int64_t> fileIds(const std::vector<std::string>& texts);
}  // namespace SidebarDrop

// The number of leading bytes of a name that a rename selects: the name
// without its extension (the text from the last dot, unless that dot leads).
std::size_t renameSelectionBytes(std::string_view name);

// ---- Menus ----
struct SidebarMenuItem {
    std::string title;
    bool separator = false;
    bool enabled = true;
    bool checked = false;
    std::optional<SidebarColor> swatch;
    // The menu bar's command the item does: it shows that command's keys.
    std::optional<CommandId> command;
    std::function<void()> action;
    std::vector<SidebarMenuItem> submenu;

    static SidebarMenuItem line() {
        SidebarMenuItem item;
        item.separator = true;
        return item;
    }
};
using SidebarMenu = std::vector<SidebarMenuItem>;

// What the menus, drops and renames reach: the library they change, and what
// is the window's or the view's own. An empty one makes its item do nothing.
struct SidebarActions {
    // The library view model (the view's own when none is given).
    SidebarLibrary* library = nullptr;
    std::function<void(const std::string& id)> deleteSavedSearch;
    std::function<void()> addFilesViaPanel;
    // Paths dropped from the file manager, into the selected Cairn (or none).
    std::function<void(const std::vector<std::string>& paths, std::optional<std::int64_t> cairn)> importPaths;
    std::function<void(const std::string& path)> revealFolder;
    // Opens a colour chooser whose every colour goes to the handler.
    std::function<void(std::function<void(std::uint32_t rgb)>)> chooseColor;
    // Set by the view: the start of a rename in place, and the selection with "show Info".
    std::function<void(std::int64_t cairn)> renameCairn;
    std::function<void(const std::string& tag)> renameTag;
    std::function<void(const SidebarItem&)> select;
    std::function<void(std::string_view sectionId, int delta)> moveSection;

    // Every member, and whether the one who builds it must set it.
    static constexpr auto members() {
        using S = SidebarActions;
        return memberList(requiredMember("library", &S::library),
                          requiredMember("deleteSavedSearch", &S::deleteSavedSearch),
                          requiredMember("addFilesViaPanel", &S::addFilesViaPanel),
                          requiredMember("importPaths", &S::importPaths),
                          requiredMember("revealFolder", &S::revealFolder),
                          requiredMember("chooseColor", &S::chooseColor),
                          requiredMember("renameCairn", &S::renameCairn),
                          requiredMember("renameTag", &S::renameTag),
                          requiredMember("select", &S::select),
                          requiredMember("moveSection", &S::moveSection));
    }
    // The required members still unset once the view has filled in its own.
    std::vector<std::string> unsetMembers() const { return orvane::unsetMembers(*this); }
};

namespace SidebarMenus {
SidebarMenu colorMenu(std::string_view currentId, bool includeAutomatic, const std::set<std::string>& excluding,
                      std::function<void(std::string)> choose, std::function<void()> chooseCustom);
SidebarMenu cairnMenu(const Cairn& c, const SidebarData& data, const SidebarSettings& settings,
                      const SidebarActions& actions);
SidebarMenu tagMenu(const std::string& tag, const SidebarData& data, const SidebarSettings& settings,
                    const SidebarActions& actions);
SidebarMenu favoriteMenu(const FavoriteRef& ref, const SidebarActions& actions);
SidebarMenu sectionMenu(std::string_view id, const SidebarSettings& settings, const SidebarActions& actions);
SidebarMenu inboxMenu(const SidebarSettings& settings, const SidebarActions& actions);
SidebarMenu smartFolderMenu(const SmartFolder& folder, const SidebarSettings& settings,
                            const SidebarActions& actions);
SidebarMenu savedSearchMenu(const SavedSearch& search, const SidebarSettings& settings,
                            const SidebarActions& actions);
SidebarMenu addMenu(const SidebarActions& actions);
// The menu of a row, none for rows without one.
SidebarMenu forRow(const SidebarRow& row, const SidebarData& data, const SidebarSettings& settings,
                   const SidebarActions& actions);
}  // namespace SidebarMenus

}  // namespace orvane

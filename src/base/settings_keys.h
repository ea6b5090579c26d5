#pragma once
// The settings that more than one part of the application reads or writes,
// each declared once: its key, its type and the value it has until the user
// sets it. Every reader goes through `readSetting`, so that no two parts disagree on
// a key's spelling or on what its absence means. Numbers with limits read back
// clamped into them. A change made through a store is announced to its
// listeners (KeyValueStore::notify), so open views follow it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/key_value_store.h"

namespace orvane {

template <class T>
struct Setting {
    std::string_view key;
    T fallback;  // the value while the key was never set
};

// A number the interface lets the user move between two limits.
struct RangedSetting {
    std::string_view key;
    double fallback;
    double minimum;
    double maximum;

    // `value` brought into the limits; a value that is no number gives the fallback.
    constexpr double clamped(double value) const {
        if (!(value == value) || value == HUGE_VAL || value == -HUGE_VAL) return fallback;
        return std::clamp(value, minimum, maximum);
    }
};

namespace Settings {
// Files whose name starts with a dot or that their folder's ".hidden" list
// names are listed, searched and imported without a notice.
inline constexpr Setting<bool> showHiddenFiles{"showHiddenFiles", false};
// Cairns linked to a folder on disk, which indexing follows.
inline constexpr Setting<bool> linkedCairnsEnabled{"linkedCairnsEnabled", false};
// Ask Orvane and the work behind it. The application registers a default
// from this machine's memory, which a store that holds it answers first.
inline constexpr Setting<bool> answeringEnabled{"orvane.ai.enabled", true};
// Recordings and videos are transcribed as they are indexed.
inline constexpr Setting<bool> indexAudioVideo{"indexAudioVideo", false};
// Whether the media tool was found at the last launch, so that its arrival
// reads the files it was missing for once.
inline constexpr Setting<bool> mediaToolSeen{"externalTools.ffmpegSeen", false};
// The user agreed to the search upgrade's download.
inline constexpr Setting<bool> searchUpgradeApproved{"orvane.search.upgradeApproved", false};
// Cairns are listed before files in a Cairn's contents.
inline constexpr Setting<bool> cairnsAboveFiles{"viewOptions.cairnsAboveFiles", false};
// The Info sidebar beside the file views.
inline constexpr Setting<bool> showInfoSidebar{"showInfoSidebar", true};
// The list's alternate rows striped.
inline constexpr Setting<bool> alternatingListRows{"alternatingListRows", true};
// How files are shown: "details", "icons", "columns" or "gallery".
inline constexpr Setting<std::string_view> displayMode{"displayMode", "details"};
// The side of an icon in the icon view, in pixels, and the side it starts at
// on each launch (the settings write both when the user picks a default).
inline constexpr RangedSetting iconViewSize{"iconViewSize", 64, 40, 128};
inline constexpr RangedSetting defaultIconViewSize{"defaultIconViewSize", 64, 40, 128};
// "system" follows the desktop; "light" and "dark" fix the appearance.
inline constexpr Setting<std::string_view> appearanceMode{"appearanceMode", "system"};
// The font family of plain-text and Markdown previews (empty: the system
// font) and its size in points.
inline constexpr Setting<std::string_view> previewFontName{"previewFontName", ""};
inline constexpr RangedSetting previewFontSize{"previewFontSize", 13, 8, 48};
// Comic-book pages are read by OCR.
inline constexpr Setting<bool> ocrComicPages{"ocrComicPages", false};
// The next launch starts from a clean install.
inline constexpr Setting<bool> pendingFactoryReset{"pendingFactoryReset", false};

// The sidebar: which sections and built-in rows it shows, the order of its
// sections (ids joined by ","), its icon and text size ("small", "medium",
// "large"), its icon colour ("automatic", a preset id or "custom" with a hex
// colour) and whether rows carry count badges.
inline constexpr Setting<bool> sidebarShowFavorites{"sidebarShowFavorites", true};
inline constexpr Setting<bool> sidebarShowCairns{"sidebarShowCairns", true};
inline constexpr Setting<bool> sidebarShowTags{"sidebarShowTags", true};
inline constexpr Setting<bool> sidebarShowAllFiles{"sidebarShowAllFiles", true};
inline constexpr Setting<bool> sidebarShowRecentlyAdded{"sidebarShowRecentlyAdded", true};
inline constexpr Setting<bool> sidebarShowRecentlyModified{"sidebarShowRecentlyModified", true};
inline constexpr Setting<bool> sidebarShowUntagged{"sidebarShowUntagged", true};
inline constexpr Setting<std::string_view> sidebarSectionOrder{"sidebarSectionOrder", "favorites,cairns,tags,search"};
inline constexpr Setting<std::string_view> sidebarTextSize{"sidebarTextSize", "medium"};
inline constexpr Setting<std::string_view> sidebarIconColor{"sidebarIconColor", "automatic"};
inline constexpr Setting<std::string_view> sidebarIconColorCustom{"sidebarIconColorCustom", ""};
inline constexpr Setting<bool> showSidebarCounts{"showSidebarCounts", true};

// The drop shelf's global shortcut: the key's positional code (11 is B), the
// modifier mask (control 4096, option 2048, shift 512, command 256) and the
// label kept for showing it (signs "⌃⌥⇧⌘" before the key).
inline constexpr Setting<std::int64_t> dropzoneKeyCode{"dropzoneKeyCode", 11};
inline constexpr Setting<std::int64_t> dropzoneModifiers{"dropzoneModifiers", 6144};
inline constexpr Setting<std::string_view> dropzoneKeyLabel{"dropzoneKeyLabel", "⌃⌥B"};
// How the library syncs between the user's machines: "off", "icloud" or
// "folder", with one switch mirroring each method for the engines.
inline constexpr Setting<std::string_view> syncMethod{"syncMethod", "off"};
inline constexpr Setting<bool> syncViaCloud{"syncLibraryViaICloud", false};
inline constexpr Setting<bool> syncViaFolder{"syncLibraryViaFolder", false};
// The folder another program keeps equal between the machines; empty: none chosen.
inline constexpr Setting<std::string_view> syncFolderPath{"syncLibraryFolderPath", ""};
// The preview pane's zoom in percent, and paged previews two pages side by side.
inline constexpr RangedSetting previewZoom{"previewZoom", 100, 10, 200};
inline constexpr Setting<bool> previewTwoUp{"previewTwoUp", false};
}  // namespace Settings

// Every setting above with the value it has until set and, for numbers with
// limits, those limits: the one list a test checks the table by.
struct DeclaredSetting {
    std::string_view key;
    KeyValue fallback;
    double minimum = 0;
    double maximum = 0;  // equal to minimum: no limits
};
std::vector<DeclaredSetting> declaredSettings();

inline bool readSetting(const KeyValueStore& store, const Setting<bool>& setting) {
    return store.boolValue(setting.key, setting.fallback);
}
inline std::int64_t readSetting(const KeyValueStore& store, const Setting<std::int64_t>& setting) {
    return store.integerValue(setting.key, setting.fallback);
}
inline std::string readSetting(const KeyValueStore& store, const Setting<std::string_view>& setting) {
    return store.stringValue(setting.key, std::string(setting.fallback));
}
// The stored number brought into the limits: a value written outside them
// (by hand, by an older version) is stored unchanged but never used as it is.
inline double readSetting(const KeyValueStore& store, const RangedSetting& setting) {
    return setting.clamped(store.doubleValue(setting.key, setting.fallback));
}

}  // namespace orvane

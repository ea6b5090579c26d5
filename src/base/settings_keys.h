#pragma once
// The settings that more than one part of the application reads or writes,
// each declared once: its key, its type and the value it has until the user
// sets it. Every reader goes through `readSetting`, so that no two parts disagree on
// a key's spelling or on what its absence means.

#include <string>
#include <string_view>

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
// The side of an icon in the icon view, in pixels.
inline constexpr RangedSetting iconViewSize{"iconViewSize", 64, 40, 128};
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

inline bool readSetting(const KeyValueStore& store, const Setting<bool>& setting) {
    return store.boolValue(setting.key, setting.fallback);
}
inline std::string readSetting(const KeyValueStore& store, const Setting<std::string_view>& setting) {
    return store.stringValue(setting.key, std::string(setting.fallback));
}
// The stored number as it is; the limits bound what the interface lets the user choose.
inline double readSetting(const KeyValueStore& store, const RangedSetting& setting) {
    return store.doubleValue(setting.key, setting.fallback);
}

}  // namespace orvane

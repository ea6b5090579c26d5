#include "base/settings_keys.h"

namespace orvane {

namespace {

DeclaredSetting declared(const Setting<bool>& s) { return {s.key, KeyValue(s.fallback)}; }
DeclaredSetting declared(const Setting<std::int64_t>& s) { return {s.key, KeyValue(s.fallback)}; }
DeclaredSetting declared(const Setting<std::string_view>& s) { return {s.key, KeyValue(std::string(s.fallback))}; }
DeclaredSetting declared(const RangedSetting& s) { return {s.key, KeyValue(s.fallback), s.minimum, s.maximum}; }

}  // namespace

std::vector<DeclaredSetting> declaredSettings() {
    using namespace Settings;
    return {declared(showHiddenFiles),
            declared(linkedCairnsEnabled),
            declared(answeringEnabled),
            declared(indexAudioVideo),
            declared(mediaToolSeen),
            declared(searchUpgradeApproved),
            declared(cairnsAboveFiles),
            declared(showInfoSidebar),
            declared(alternatingListRows),
            declared(displayMode),
            declared(iconViewSize),
            declared(defaultIconViewSize),
            declared(appearanceMode),
            declared(previewFontName),
            declared(previewFontSize),
            declared(ocrComicPages),
            declared(pendingFactoryReset),
            declared(sidebarShowFavorites),
            declared(sidebarShowCairns),
            declared(sidebarShowTags),
            declared(sidebarShowAllFiles),
            declared(sidebarShowRecentlyAdded),
            declared(sidebarShowRecentlyModified),
            declared(sidebarShowUntagged),
            declared(sidebarSectionOrder),
            declared(sidebarTextSize),
            declared(sidebarIconColor),
            declared(sidebarIconColorCustom),
            declared(showSidebarCounts),
            declared(dropzoneKeyCode),
            declared(dropzoneModifiers),
            declared(dropzoneKeyLabel),
            declared(syncMethod),
            declared(syncViaCloud),
            declared(syncViaFolder),
            declared(syncFolderPath)};
}

}  // namespace orvane

#pragma once
// The settings window's panes: their raw names, titles, icons and search
// keywords, and the rule that picks the panes a search shows. The Sync pane
// exists but is never listed, so a search never finds it; it shows only when
// the window is opened at it by name. Free of Qt.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvane {

enum class SettingsPane { general, appearance, sidebar, index, askOrvane, sync, advanced, feedback, about };

struct SettingsPaneInfo {
    SettingsPane pane;
    std::string_view raw;
    std::string_view title;
    std::string_view iconName;  // a symbolic icon of the desktop's icon theme
    std::span<const std::string_view> keywords;
};

const SettingsPaneInfo& settingsPaneInfo(SettingsPane pane);
// The pane whose raw name is exactly `raw` ("general" … "about", "sync"); none
// for any other text, "Sync" included.
std::optional<SettingsPane> settingsPaneFromRawValue(std::string_view raw);
// The eight panes the list offers, in order: every pane but Sync.
const std::vector<SettingsPane>& listedSettingsPanes();

// The listed panes a search shows: all of them for a text that is empty once
// tabs and spaces are trimmed from its ends, otherwise those whose title or one
// of whose keywords contains the trimmed text as one string, in any case.
std::vector<SettingsPane> visibleSettingsPanes(std::string_view searchText);
// The selection after the search changed: a selected pane still shown stays,
// otherwise the first one shown, or none when none is.
std::optional<SettingsPane> reselectedSettingsPane(std::optional<SettingsPane> selection,
                                                   const std::vector<SettingsPane>& visible);

}  // namespace orvane

#pragma once
// Context menus as data: the window turns each entry into a menu item and
// calls its action when it is chosen.

#include "library/commands.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

struct MenuEntry {
    std::string title;  // empty for a separator
    bool separator = false;
    bool enabled = true;
    bool checked = false;
    int indent = 0;                         // the depth of a Cairn in "Add to Cairn"
    // The menu bar's command the item does for what was clicked: it shows that
    // command's keys, which do the same.
    std::optional<CommandId> command;
    std::optional<std::string> tagSwatch;   // a tag item: the tag whose colour its swatch shows
    // A colour submenu the window builds: the entry's current colour id
    // ("automatic", "custom" or a preset's id), and what a choice does
    // (none: automatic).
    std::optional<std::string> colorCurrent;
    std::function<void(const std::optional<std::string>& color)> chooseColor;
    std::function<void()> action;  // none for an entry that only opens its submenu
    std::vector<MenuEntry> submenu;

    static MenuEntry item(std::string title, std::function<void()> action) {
        MenuEntry e;
        e.title = std::move(title);
        e.action = std::move(action);
        return e;
    }
    static MenuEntry commandItem(CommandId command, std::string title, std::function<void()> action) {
        MenuEntry e = item(std::move(title), std::move(action));
        e.command = command;
        return e;
    }
    static MenuEntry separatorEntry() {
        MenuEntry e;
        e.separator = true;
        return e;
    }
};

}  // namespace orvane

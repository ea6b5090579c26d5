#pragma once
// The commands of the menu bar as data, made from library/command_table.h: the
// ids the code calls them by, and for each its title, its keys, its place in the
// menus and what it needs before it acts. The interface makes one action of
// each row and builds its menus, its shortcuts and its tooltips' keys from
// these rows alone.

#include "base/settings_keys.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane {

#define ORVANE_COMMAND(name, ...) name,
enum class CommandId : std::uint8_t {
#include "library/command_table.h"
};
#undef ORVANE_COMMAND

// The menu of the menu bar a command is in.
enum class Menu : std::uint8_t { file, edit, view, help };

// What a command needs before it is offered (and so before its keys act).
enum class Needs : std::uint8_t {
    nothing,       // always offered; acts by itself (its setting, the window, the application)
    handler,       // offered while the application has set its handler (a window of its own)
    library,       // the library window open, with a handler for it
    openableFile,  // as `library`, with a file that opens selected
    selection,     // as `library`, with anything selected; never acts while a name is being typed
    iconView,      // the files shown as icons
    undoStep,      // a step to undo
    redoStep,      // a step to redo
    focusEdits,    // the widget holding the keyboard focus has the command (cut, copy, paste, select all)
};

// One row of the table.
struct CommandRow {
    CommandId id;
    std::string_view title;
    std::string_view keys = "";  // portable key-sequence text; empty for none
    Menu menu;
    bool lineBefore = false;  // a separator above it in its menu
    Needs needs = Needs::nothing;
    // Said by the item while the open library window (or, for `handler`, the
    // application) has no handler for it; the item is disabled then.
    const char* missing = nullptr;
    const Setting<bool>* shownBy = nullptr;  // shown only while this setting is on
    const Setting<bool>* toggles = nullptr;  // flips this setting, checked while it is on
    const char* displayMode = nullptr;       // stores this display mode, checked while it is the one shown
};

#define ORVANE_COMMAND(name, ...) CommandRow{.id = CommandId::name, __VA_ARGS__},
inline constexpr std::array kCommands{
#include "library/command_table.h"
};
#undef ORVANE_COMMAND

constexpr bool commandsInIdOrder() {
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        if (static_cast<std::size_t>(kCommands[i].id) != i) return false;
    }
    return true;
}
static_assert(commandsInIdOrder(), "the rows are read by id: kCommands[id] is that id's row");

constexpr const CommandRow& commandRow(CommandId id) { return kCommands[static_cast<std::size_t>(id)]; }

// A command on the library, which the open library window acts on.
constexpr bool actsOnLibrary(const CommandRow& row) {
    return row.needs == Needs::library || row.needs == Needs::openableFile || row.needs == Needs::selection;
}

// Whether the command is offered at all, in the menu bar and in the context
// menus alike: one that a setting brings is hidden while the setting is off.
inline bool commandShown(CommandId id, const KeyValueStore& settings) {
    const Setting<bool>* shownBy = commandRow(id).shownBy;
    return !shownBy || readSetting(settings, *shownBy);
}

}  // namespace orvane

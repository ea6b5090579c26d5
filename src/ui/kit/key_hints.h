#pragma once
// The keys the window's tooltips name, by the menu command each stands for, so
// that a tooltip says what the menu's shortcut is, in this desktop's notation.

#include <QString>

#include <span>
#include <string_view>

namespace orvane::KeyHints {

struct Hint {
    std::string_view command;  // the menu command's title
    std::string_view keys;     // its shortcut in portable key-sequence text
};
// Every command a tooltip names, each with the shortcut the menu's table gives it.
std::span<const Hint> table();
// The command's keys as this desktop writes them ("Ctrl+Shift+P"); empty for a
// command not in the table.
QString keys(std::string_view command);
// "Show or hide the sidebar (F9)": the text with the command's keys in brackets.
QString withKeys(const QString& text, std::string_view command);

}  // namespace orvane::KeyHints

#pragma once
// The keys the window's tooltips name, by the menu command each stands for, so
// that a tooltip says what the menu's shortcut is, in this desktop's notation.

#include "library/commands.h"

#include <QKeySequence>
#include <QString>

namespace orvane::KeyHints {

// The command's keys, as the menus' actions and items take them; empty for a
// command without keys.
QKeySequence sequence(CommandId command);
// The command's keys as this desktop writes them ("Ctrl+Shift+P"); empty for a
// command without keys.
QString keys(CommandId command);
// "Show or hide the sidebar (F9)": the text with the command's keys in brackets.
QString withKeys(const QString& text, CommandId command);

}  // namespace orvane::KeyHints

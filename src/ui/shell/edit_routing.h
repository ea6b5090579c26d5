#pragma once
// Where the Edit menu's Cut, Copy, Paste and Select All go: to the widget that
// holds the keyboard focus, when it (or a widget it sits in) has that command
// of its own. Text fields and text areas edit their text, selectable labels
// copy and select theirs, and any widget of the window that declares a slot of
// the command's name ("cut", "copy", "paste", "selectAll") answers for the
// widgets inside it: the file views copy and paste files, a picture copies the
// words found in it, a web view its selection. Nothing is ever sent back as
// the command's own key, which the command's shortcut would take again.

#include <functional>

class QWidget;

namespace orvane {

enum class EditCommand { cut, copy, paste, selectAll };

// What `command` does where `focus` is; empty when nothing there has it.
std::function<void()> editActionFor(QWidget* focus, EditCommand command);

// Why `command` is not offered, for the disabled menu item's tooltip.
const char* editUnavailableReason(EditCommand command);

}  // namespace orvane

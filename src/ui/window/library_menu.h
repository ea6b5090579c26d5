#pragma once
// The library's context menus and clipboard in the window: menus built from
// the model's entries, and the system clipboard read and written in the forms
// file managers use.

#include "library/library_clipboard.h"
#include "library/library_menus.h"

#include <vector>

class QMenu;
class QWidget;

namespace orvane {

namespace LibraryMenu {
// A menu of the entries; colour entries open the colour submenu, tag items
// show their tag's colour. The caller owns the menu.
QMenu* build(const std::vector<MenuEntry>& entries, QWidget* parent);
}  // namespace LibraryMenu

namespace SystemClipboard {
void write(const ClipboardData& data);
// The types a paste reads, each as long as the clipboard holds it.
ClipboardData read();
}  // namespace SystemClipboard

}  // namespace orvane

#pragma once
// The library's context menus and clipboard in the window: menus built from
// the model's entries, the system clipboard read and written in the forms
// file managers use, and the copy and paste keys of a file view.

#include "library/library_clipboard.h"
#include "library/library_menus.h"

#include <memory>
#include <vector>

class QMenu;
class QWidget;

namespace orvane {

class LibraryViewModel;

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

// Ctrl+C and Ctrl+V on `view` (and the menu commands, which send those keys
// to the focused view) copy the selected files and paste files into the
// library; once the model is gone the keys do nothing.
void installFileClipboardKeys(QWidget* view, std::weak_ptr<LibraryViewModel> model);

}  // namespace orvane

#pragma once
// Showing a menu that was built for one click and is thrown away afterwards.

#include <QCoreApplication>
#include <QMenu>
#include <QPoint>
#include <QPointer>

namespace orvane {

// Shows `menu` at `globalPosition` and deletes it once it has closed. The menu
// runs until the chosen item's action has returned, so an action that opens a
// modal dialog runs while the menu still exists. (A menu deleted later on its
// hiding was freed by the dialog's own event loop while it was still handing
// out the action, and wrote into freed memory afterwards.) An action that
// deletes the menu's parent deletes the menu too; nothing is deleted twice.
inline void popUpContextMenu(QMenu* menu, const QPoint& globalPosition) {
    QPointer<QMenu> alive(menu);
    menu->exec(globalPosition);
    delete alive.data();
}

// Makes Shift+F10 open the context menu of the widget that has the keyboard,
// at the same place the Menu key opens it, in every window of the application.
// Installing it again does nothing.
void openContextMenusOnShiftF10(QCoreApplication& application);

}  // namespace orvane

#pragma once
// TrayItem: Orvane's icon in the desktop's system tray. A click toggles the drop
// shelf; its menu offers "Open Orvane" and "Show Drop Shelf" with the shelf's
// shortcut; after an import the icon shows a check mark for 1.2 s. A tray icon
// here takes no drops, so the shelf is the drop target. Where the desktop has no
// tray the item stays hidden and the application runs on without it.

#include "base/unset_members.h"

#include <functional>
#include <memory>
#include <string>

class QIcon;
class QMenu;
class QSystemTrayIcon;

namespace orvane {

class MainExecutor;

class TrayItem {
public:
    struct Actions {
        std::function<void()> toggleShelf;
        // Brings the library window forward (activating the application).
        std::function<void()> openOrvane;
        // The stored shortcut label, read at every showing of the menu.
        std::function<std::string()> hotKeyLabel;

        // Every member, and whether the one who builds it must set it.
        static constexpr auto members() {
            using S = Actions;
            return memberList(requiredMember("toggleShelf", &S::toggleShelf),
                              requiredMember("openOrvane", &S::openOrvane),
                              requiredMember("hotKeyLabel", &S::hotKeyLabel));
        }
        // The required members still unset.
        std::vector<std::string> unsetMembers() const { return orvane::unsetMembers(*this); }
    };

    // `main` times the check-mark flash.
    TrayItem(MainExecutor& main, Actions actions);
    // What it was given to reach outside itself.
    const Actions& actions() const { return actions_; }
    ~TrayItem();
    TrayItem(const TrayItem&) = delete;
    TrayItem& operator=(const TrayItem&) = delete;

    // Whether the desktop offers a tray to show the icon in.
    static bool trayAvailable();

    // Sets the tool tip from the current shortcut label.
    void refreshToolTip();
    // Shows the check mark, back to the usual icon 1.2 s after the last flash.
    void flashAdded();
    bool flashing() const { return flashing_; }

    QSystemTrayIcon& icon() { return *icon_; }
    QMenu& menu() { return *menu_; }
    // Rebuilds the menu's two items (done before each showing).
    void rebuildMenu();

private:
    MainExecutor& main_;
    Actions actions_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::shared_ptr<int> flashGeneration_;
    bool flashing_ = false;
};

// The tray's images, drawn for the sizes trays ask for.
QIcon trayMarkIcon();
QIcon trayAddedIcon();

}  // namespace orvane

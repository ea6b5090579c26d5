#pragma once
// Dropzone: Orvane's presence outside its windows. It owns the drop shelf, the
// tray item and the global hot key, and routes every drop on the shelf through
// the injected import. The shell creates one after the application state has
// started, then calls installStatusItem() and registerHotKey(); the settings
// change the shortcut through updateHotKey().

#include "base/unset_members.h"
#include "ui/shell/drop_shelf.h"
#include "ui/kit/hot_key_choice.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvane {

class GlobalHotKey;
class KeyValueStore;
class MainExecutor;
class TrayItem;

class Dropzone {
public:
    struct Hooks {
        // The drop import: files land in the Inbox, folders become Cairns, web
        // links are saved; the completion gets what was added (see DropImport).
        // Refreshing the open library belongs in it, before the completion runs.
        DropImport importDropped;
        // Activates Orvane and brings its library window forward.
        std::function<void()> openOrvane;
        // The X display for the hot key; absent: the session's own.
        std::optional<std::string> display;

        // Every member, and whether the one who builds it must set it.
        static constexpr auto members() {
            using S = Hooks;
            return memberList(requiredMember("importDropped", &S::importDropped),
                              requiredMember("openOrvane", &S::openOrvane),
                              optionalMember("display", &S::display, "the session's own display stands in"));
        }
        // The required members still unset.
        std::vector<std::string> unsetMembers() const { return orvane::unsetMembers(*this); }
    };

    Dropzone(KeyValueStore& settings, MainExecutor& main, Hooks hooks);
    // What it was given to reach outside itself.
    const Hooks& hooks() const { return hooks_; }
    ~Dropzone();
    Dropzone(const Dropzone&) = delete;
    Dropzone& operator=(const Dropzone&) = delete;

    // Creates the tray item (once).
    void installStatusItem();
    // Grabs the stored shortcut again, releasing the previous one. False when no
    // hot key could be registered (unavailable here, or another application holds it).
    bool registerHotKey();
    // Stores the shortcut (key code, modifier mask, label), refreshes the tray's
    // tool tip and registers the new shortcut; the old one stops at once.
    bool updateHotKey(std::uint32_t keyCode, std::uint32_t modifiers, const std::string& label);

    // Shows a fresh shelf near the pointer.
    void showShelf();
    // Hides a visible shelf, shows a hidden one (tray click, menu and hot key alike).
    void toggleShelf();

    // The shelf once it has been shown; null before.
    DropShelf* panel() const { return panel_.get(); }
    TrayItem* statusItem() const { return statusItem_.get(); }
    // The hot key once registerHotKey() has run; null before.
    GlobalHotKey* globalHotKey() const { return hotKey_.get(); }
    // Why the shortcut cannot work in this session; absent when it can. The
    // settings show it beside the shortcut.
    std::optional<std::string> hotKeyUnavailableReason() const;
    HotKeyChoice hotKey() const;

    // For the settings' help text: where drops go on this desktop.
    static constexpr const char* kTrayTakesNoDropsNote =
        "The tray icon opens the drop shelf; drop files, folders and links on the shelf to add them.";

private:
    DropShelf& shelf();

    KeyValueStore& settings_;
    MainExecutor& main_;
    Hooks hooks_;
    std::unique_ptr<DropShelf> panel_;
    std::unique_ptr<TrayItem> statusItem_;
    std::unique_ptr<GlobalHotKey> hotKey_;
};

}  // namespace orvane

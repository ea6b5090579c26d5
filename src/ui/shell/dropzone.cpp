/*
 * Creates the shelf, the tray item and the hot key when each is first needed and joins them: the
 * tray's toggle action and the hot key both end in toggleShelf(), while a drop goes from the shelf
 * through the import hook and its result comes back past the tray item. The shortcut is kept in
 * the settings and read from there at each use.
 */
#include "ui/shell/dropzone.h"

#include "base/key_value_store.h"
#include "platform/x11_key_grab.h"
#include "ui/shell/global_hot_key.h"
#include "ui/shell/tray_item.h"

#include <cstdlib>

namespace orvane {

Dropzone::Dropzone(KeyValueStore& settings, MainExecutor& main, Hooks hooks)
    : settings_(settings), main_(main), hooks_(std::move(hooks)) {}

// Defined here because the header only forward-declares TrayItem and GlobalHotKey, and deleting
// them through unique_ptr needs the complete types.
Dropzone::~Dropzone() = default;

DropShelf& Dropzone::shelf() {
    if (!panel_) {
        // The tray's check mark follows every shelf drop that added something.
        DropImport import = [this](std::vector<std::string> urls, std::function<void(DropOutcome)> completion) {
            if (!hooks_.importDropped) return;
            hooks_.importDropped(std::move(urls), [this, completion = std::move(completion)](DropOutcome outcome) {
                // statusItem_ is looked up when the import finishes, so a tray item installed
                // after the shelf was created flashes too.
                if (outcome.addedSomething() && statusItem_) statusItem_->flashAdded();
                completion(std::move(outcome));
            });
        };
        panel_ = std::make_unique<DropShelf>(main_, std::move(import));
    }
    return *panel_;
}

void Dropzone::showShelf() { shelf().showNearPointer(); }

void Dropzone::toggleShelf() { shelf().toggle(); }

void Dropzone::installStatusItem() {
    if (statusItem_) return;
    TrayItem::Actions actions;
    actions.toggleShelf = [this] { toggleShelf(); };
    actions.openOrvane = [this] {
        if (hooks_.openOrvane) hooks_.openOrvane();
    };
    actions.hotKeyLabel = [this] { return hotKey().label; };
    statusItem_ = std::make_unique<TrayItem>(main_, std::move(actions));
}

bool Dropzone::registerHotKey() {
    if (!hotKey_) {
        auto toggle = [this] { toggleShelf(); };
        hotKey_ = hooks_.display ? std::make_unique<GlobalHotKey>(toggle, *hooks_.display)
                                 : std::make_unique<GlobalHotKey>(toggle);
    }
    return hotKey_->update(hotKey());
}

bool Dropzone::updateHotKey(std::uint32_t keyCode, std::uint32_t modifiers, const std::string& label) {
    // Stored first, because registerHotKey() and the tray's label callback read the shortcut back
    // from the settings.
    HotKeyChoice{keyCode, modifiers, label}.store(settings_);
    if (statusItem_) statusItem_->refreshToolTip();
    return registerHotKey();
}

HotKeyChoice Dropzone::hotKey() const { return HotKeyChoice::read(settings_); }

std::optional<std::string> Dropzone::hotKeyUnavailableReason() const {
    // Before registerHotKey() has run there is no hot key to ask, so the session's environment
    // decides.
    if (hotKey_) return hotKey_->unavailableReason();
    return globalHotKeyUnavailableReason(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                         std::getenv("XDG_SESSION_TYPE"));
}

}  // namespace orvane

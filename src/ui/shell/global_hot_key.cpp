/*
 * Grabs a key combination on an X server and turns its presses into calls of the callback.
 * connect() opens the connection and sets a socket notifier that runs readEvents() when data
 * arrives; update() and sync() also run it directly. If the session is unsuitable or the
 * connection fails, grab_ stays null, the reason is kept and update() returns false.
 */
#include "ui/shell/global_hot_key.h"

#include "base/log.h"
#include "platform/x11_key_grab.h"

#include <QSocketNotifier>

#include <cstdlib>

namespace orvane {

GlobalHotKey::GlobalHotKey(std::function<void()> onPressed) : onPressed_(std::move(onPressed)) {
    unavailableReason_ = globalHotKeyUnavailableReason(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                                       std::getenv("XDG_SESSION_TYPE"));
    if (!unavailableReason_) connect(std::getenv("DISPLAY"));
}

GlobalHotKey::GlobalHotKey(std::function<void()> onPressed, const std::string& display)
    : onPressed_(std::move(onPressed)) {
    connect(display);
}

// notifier_ is declared after grab_ and so destroyed first, before the connection whose descriptor
// it watches.
GlobalHotKey::~GlobalHotKey() = default;

void GlobalHotKey::connect(const std::string& display) {
    std::string error;
    grab_ = X11KeyGrab::open(display, &error);
    if (!grab_) {
        unavailableReason_ = "The global shortcut is unavailable: " + error + ".";
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(grab_->fileDescriptor(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readEvents(); });
}

bool GlobalHotKey::update(std::uint32_t keyCode, std::uint32_t modifiers) {
    if (!grab_) return false;
    const HotKeyChoice choice{keyCode, modifiers, {}};
    const std::optional<std::uint32_t> keysym = choice.keysym();
    bool grabbed = false;
    // An unknown key code still releases the old combination, so the previous shortcut does not go
    // on firing.
    if (keysym)
        grabbed = grab_->grab(*keysym, choice.x11Modifiers());
    else
        grab_->release();
    if (!grabbed) log("Orvane hot key: ", readableHotKeyLabel(hotKeyLabel(keyCode, modifiers)), " could not be registered");
    // Waiting for the grab's replies can have queued events the socket no longer signals.
    readEvents();
    return grabbed;
}

bool GlobalHotKey::active() const { return grab_ && grab_->grabbed(); }

void GlobalHotKey::sync() {
    if (!grab_) return;
    grab_->sync();
    readEvents();
}

void GlobalHotKey::readEvents() {
    if (!grab_) return;
    for (int presses = grab_->takePresses(); presses > 0; --presses)
        if (onPressed_) onPressed_();
    // The socket of a lost connection stays readable, so a notifier left on would fire again and
    // again and keep the event loop busy.
    if (!grab_->connected() && notifier_) notifier_->setEnabled(false);
}

}  // namespace orvane

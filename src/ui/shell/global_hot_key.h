#pragma once
// GlobalHotKey: calls back on the main thread whenever the chosen key combination
// is pressed, in whatever application has the focus. It grabs the key on the X
// server; under Wayland, or without an X display, it is unavailable and says why
// (the settings show that sentence).

#include "ui/kit/hot_key_choice.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace orvane {

class X11KeyGrab;

class GlobalHotKey {
public:
    // Uses the session's display (DISPLAY, unless the session is Wayland).
    explicit GlobalHotKey(std::function<void()> onPressed);
    // Uses the X display `display` (tests start a server of their own).
    GlobalHotKey(std::function<void()> onPressed, const std::string& display);
    ~GlobalHotKey();
    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    // Replaces the combination: the previous one stops working at once. False when
    // the hot key is unavailable, the key code is unknown or another application
    // holds the combination; no hot key works then.
    bool update(std::uint32_t keyCode, std::uint32_t modifiers);
    bool update(const HotKeyChoice& choice) { return update(choice.keyCode, choice.modifiers); }

    bool available() const { return !unavailableReason_; }
    // Why no global hot key exists here; absent when one can.
    const std::optional<std::string>& unavailableReason() const { return unavailableReason_; }
    // Whether a combination is grabbed now.
    bool active() const;
    // Handles every press the X server has seen so far, without waiting for the
    // event loop to notice them.
    void sync();

private:
    void connect(const std::string& display);
    void readEvents();

    std::function<void()> onPressed_;
    std::optional<std::string> unavailableReason_;
    std::unique_ptr<X11KeyGrab> grab_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace orvane

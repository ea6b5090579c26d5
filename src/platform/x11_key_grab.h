#pragma once
// X11KeyGrab: a global key combination taken from the X server through a passive
// grab on the root window, on a connection of its own (so it works whatever Qt's
// platform is). The combination is grabbed with and without Caps Lock and Num
// Lock, so those locks never hide it. Free of Qt; the caller watches
// fileDescriptor() and calls takePresses() when it becomes readable.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvane {

// Why no global hot key can exist in this session, or nothing when one can. Under
// Wayland, clients cannot grab keys for the whole desktop; without a display there
// is nothing to grab from. The arguments are the session's environment values.
std::optional<std::string> globalHotKeyUnavailableReason(const char* display, const char* waylandDisplay,
                                                         const char* sessionType);

class X11KeyGrab {
public:
    // Connects to `display` (the DISPLAY value); absent when the server cannot be
    // reached, with the reason in `error`.
    static std::unique_ptr<X11KeyGrab> open(const std::string& display, std::string* error = nullptr);
    ~X11KeyGrab();
    X11KeyGrab(const X11KeyGrab&) = delete;
    X11KeyGrab& operator=(const X11KeyGrab&) = delete;

    // Releases the current combination and grabs `keysym` with the X modifier
    // mask `modifiers`. False when no key carries the keysym or another client
    // holds the combination; nothing is grabbed then.
    bool grab(std::uint32_t keysym, std::uint16_t modifiers);
    void release();
    bool grabbed() const;

    int fileDescriptor() const;
    // Reads every event that has arrived and returns how many fresh presses of
    // the combination it held (key repeat while held down does not count).
    // Follows keyboard-layout changes by grabbing again.
    int takePresses();
    // Waits until the server has handled everything sent to it so far (a round
    // trip); the events that produced are then read by takePresses().
    void sync();
    // False once the server connection broke.
    bool connected() const;

private:
    struct State;
    explicit X11KeyGrab(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace orvane

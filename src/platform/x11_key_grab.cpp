/*
 * Turns the events of a private xcb connection into a count of fresh hot key presses. open() fills
 * in the connection, root window and symbol table before an X11KeyGrab exists, so the other
 * methods use them unchecked. grab() records the combination and grabCurrent() turns it into
 * server grabs; takePresses() drains the events and repeats that step when the keyboard mapping
 * changes. Nothing here locks, so calls on one object must not overlap.
 */
#include "platform/x11_key_grab.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace orvane {
namespace {

constexpr xcb_keysym_t kNumLockKeysym = 0xff7f;
// The modifiers a hot key may name; the locks and the rarer modifiers are ignored.
constexpr std::uint16_t kRelevantModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

bool nonEmpty(const char* value) { return value && *value; }

}  // namespace

std::optional<std::string> globalHotKeyUnavailableReason(const char* display, const char* waylandDisplay,
                                                         const char* sessionType) {
    // Wayland is tested first because such a session often has a DISPLAY too, through Xwayland,
    // where a grab misses keys typed into native Wayland windows.
    if (nonEmpty(waylandDisplay) || (sessionType && std::string_view(sessionType) == "wayland"))
        return "Under Wayland the desktop lets no application take a global shortcut, so the drop shelf opens "
               "from the tray icon or its menu.";
    if (!nonEmpty(display))
        return "Without an X display there is no global shortcut; the drop shelf opens from the tray icon or "
               "its menu.";
    return std::nullopt;
}

struct X11KeyGrab::State {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_key_symbols_t* symbols = nullptr;

    // The combination asked for, kept to grab again after a layout change.
    std::optional<xcb_keysym_t> keysym;
    // Holds only bits of kRelevantModifiers, since isOurs() compares it for equality.
    std::uint16_t modifiers = 0;
    // Empty means nothing is grabbed; grabbed() looks at this list alone.
    std::vector<xcb_keycode_t> keycodes;
    std::vector<std::uint16_t> variants;  // modifier masks grabbed for each key code

    // Key repeat: with detectable repeat no release comes between repeated presses;
    // without it each repeat is a release and a press with the same time stamp.
    bool keyDown = false;
    xcb_timestamp_t lastReleaseTime = 0;

    // open() can give up with symbols still null. A connection that failed must be disconnected as
    // well.
    ~State() {
        if (symbols) xcb_key_symbols_free(symbols);
        if (connection) xcb_disconnect(connection);
    }

    // The bit Num Lock sets depends on the modifier mapping: eight rows of perModifier key codes,
    // where row m stands for bit 1 << m. A Num Lock key in row 4 gives 1 << 4 = 16. Without such a
    // key or a reply the mask is 0.
    std::uint16_t numLockMask() {
        std::uint16_t mask = 0;
        xcb_keycode_t* numLockCodes = xcb_key_symbols_get_keycode(symbols, kNumLockKeysym);
        if (!numLockCodes) return 0;
        xcb_get_modifier_mapping_reply_t* mapping =
            xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
        if (mapping) {
            const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping);
            const int perModifier = mapping->keycodes_per_modifier;
            for (int modifier = 0; modifier < 8; ++modifier) {
                for (int i = 0; i < perModifier; ++i) {
                    const xcb_keycode_t code = codes[modifier * perModifier + i];
                    // Unused slots in a row are 0 and must not match.
                    for (const xcb_keycode_t* n = numLockCodes; code != 0 && *n != XCB_NO_SYMBOL; ++n)
                        if (*n == code) mask |= static_cast<std::uint16_t>(1u << modifier);
                }
            }
            std::free(mapping);
        }
        std::free(numLockCodes);
        return mask;
    }

    // Needs both lists as they were when the grabs were made, so it runs before they are refilled.
    // Clearing keyDown keeps a release that never arrives from making the next press look like a
    // repeat.
    void ungrabAll() {
        for (xcb_keycode_t code : keycodes)
            for (std::uint16_t variant : variants) xcb_ungrab_key(connection, code, root, variant);
        keycodes.clear();
        variants.clear();
        keyDown = false;
        xcb_flush(connection);
    }

    bool grabCurrent() {
        ungrabAll();
        if (!keysym) return false;
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, *keysym);
        if (!codes) return false;
        for (const xcb_keycode_t* c = codes; *c != XCB_NO_SYMBOL; ++c) keycodes.push_back(*c);
        std::free(codes);
        if (keycodes.empty()) return false;

        const std::uint16_t numLock = numLockMask();
        // A passive grab matches the modifier state exactly, so each lock combination needs its
        // own. Control+Shift is 4 | 1 = 5, and 7 with Caps Lock; with Num Lock on bit 16, 21 and
        // 23 follow.
        variants = {modifiers, static_cast<std::uint16_t>(modifiers | XCB_MOD_MASK_LOCK)};
        if (numLock != 0 && (modifiers & numLock) == 0) {
            variants.push_back(static_cast<std::uint16_t>(modifiers | numLock));
            variants.push_back(static_cast<std::uint16_t>(modifiers | numLock | XCB_MOD_MASK_LOCK));
        }
        // The requests all go out before the first check waits for the server, which saves a round
        // trip for each grab.
        std::vector<xcb_void_cookie_t> cookies;
        for (xcb_keycode_t code : keycodes)
            for (std::uint16_t variant : variants)
                cookies.push_back(xcb_grab_key_checked(connection, 1, root, variant, code, XCB_GRAB_MODE_ASYNC,
                                                       XCB_GRAB_MODE_ASYNC));
        bool refused = false;
        for (xcb_void_cookie_t cookie : cookies) {
            if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
                refused = true;  // BadAccess: another client holds the combination
                std::free(error);
            }
        }
        // Some variants may have succeeded; kept, they would make the hot key work only in certain
        // lock states.
        if (refused) ungrabAll();
        return !refused;
    }

    // Lock bits are masked off first: Control+Shift with Num Lock on bit 16 arrives as 21, and 21
    // & 77 = 5.
    bool isOurs(xcb_keycode_t code, std::uint16_t state) const {
        if ((state & kRelevantModifiers) != modifiers) return false;
        for (xcb_keycode_t k : keycodes)
            if (k == code) return true;
        return false;
    }
};

X11KeyGrab::X11KeyGrab(std::unique_ptr<State> state) : state_(std::move(state)) {}
X11KeyGrab::~X11KeyGrab() = default;

std::unique_ptr<X11KeyGrab> X11KeyGrab::open(const std::string& display, std::string* error) {
    auto state = std::make_unique<State>();
    int screenNumber = 0;
    state->connection = xcb_connect(display.c_str(), &screenNumber);
    // xcb_connect reports failure through the connection's error state, not through a null
    // pointer.
    if (!state->connection || xcb_connection_has_error(state->connection)) {
        if (error) *error = "cannot connect to the X display \"" + display + "\"";
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(state->connection));
    // The screen number comes from the display string, 1 for ":0.1"; the iterator runs out if the
    // server has fewer screens.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) {
        if (error) *error = "the X display \"" + display + "\" has no such screen";
        return nullptr;
    }
    state->root = screens.data->root;
    state->symbols = xcb_key_symbols_alloc(state->connection);
    if (!state->symbols) {
        if (error) *error = "cannot read the keyboard mapping";
        return nullptr;
    }
    return std::unique_ptr<X11KeyGrab>(new X11KeyGrab(std::move(state)));
}

// The combination stays recorded even when the grab fails, so a later mapping change tries it
// again until release() forgets it.
bool X11KeyGrab::grab(std::uint32_t keysym, std::uint16_t modifiers) {
    state_->keysym = keysym;
    state_->modifiers = static_cast<std::uint16_t>(modifiers & kRelevantModifiers);
    return state_->grabCurrent();
}

void X11KeyGrab::release() {
    state_->keysym.reset();
    state_->ungrabAll();
}

bool X11KeyGrab::grabbed() const { return !state_->keycodes.empty(); }

int X11KeyGrab::fileDescriptor() const { return xcb_get_file_descriptor(state_->connection); }

bool X11KeyGrab::connected() const { return xcb_connection_has_error(state_->connection) == 0; }

void X11KeyGrab::sync() {
    // The reply comes only after the server has handled the earlier requests; its content is not
    // used.
    std::free(xcb_get_input_focus_reply(state_->connection, xcb_get_input_focus(state_->connection), nullptr));
}

int X11KeyGrab::takePresses() {
    int presses = 0;
    bool mappingChanged = false;
    // One read can queue several events inside xcb, and those would not make the descriptor
    // readable again, so the queue is emptied here.
    while (xcb_generic_event_t* event = xcb_poll_for_event(state_->connection)) {
        switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS: {
            const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
            if (state_->isOurs(press->detail, press->state)) {
                // A press at time 1000 counts; a release and press both stamped 1500 are a repeat;
                // after a release at 1700, a press at 1800 counts again.
                const bool repeat = state_->keyDown || press->time == state_->lastReleaseTime;
                if (!repeat) ++presses;
                state_->keyDown = true;
            }
            break;
        }
        case XCB_KEY_RELEASE: {
            const auto* release = reinterpret_cast<xcb_key_release_event_t*>(event);
            // Not checked with isOurs(): the modifiers may have been let go before the key.
            state_->keyDown = false;
            state_->lastReleaseTime = release->time;
            break;
        }
        case XCB_MAPPING_NOTIFY: {
            auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
            xcb_refresh_keyboard_mapping(state_->symbols, mapping);
            if (mapping->request != XCB_MAPPING_POINTER) mappingChanged = true;
            break;
        }
        default: break;
        }
        std::free(event);
    }
    // Grabbing after the loop turns a burst of mapping events into one new grab, made with the
    // refreshed symbols.
    if (mappingChanged && state_->keysym) {
        state_->grabCurrent();
        presses += takePresses();  // the grab's replies may have queued further events
    }
    return presses;
}

}  // namespace orvane

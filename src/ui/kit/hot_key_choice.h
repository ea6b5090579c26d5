#pragma once
// HotKeyChoice: the drop shelf's global hot key as the settings keep it. Key codes
// are the positional key codes of the settings format (11 is the B key); modifier
// masks use the classic bits (command 256, shift 512, option 2048, control 4096).
// This file maps them onto X keysyms and modifier masks and names them for people.
// Free of Qt and X headers.

#include "base/settings_keys.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

struct HotKeyChoice {
    static constexpr std::uint32_t kCommand = 256;
    static constexpr std::uint32_t kShift = 512;
    static constexpr std::uint32_t kOption = 2048;
    static constexpr std::uint32_t kControl = 4096;

    static constexpr std::string_view kKeyCodeKey = Settings::dropzoneKeyCode.key;
    static constexpr std::string_view kModifiersKey = Settings::dropzoneModifiers.key;
    static constexpr std::string_view kLabelKey = Settings::dropzoneKeyLabel.key;

    static constexpr std::uint32_t kDefaultKeyCode = static_cast<std::uint32_t>(Settings::dropzoneKeyCode.fallback);
    static constexpr std::uint32_t kDefaultModifiers = static_cast<std::uint32_t>(Settings::dropzoneModifiers.fallback);
    static constexpr std::string_view kDefaultLabel = Settings::dropzoneKeyLabel.fallback;
    static_assert(kDefaultModifiers == (kControl | kOption));

    std::uint32_t keyCode = kDefaultKeyCode;
    std::uint32_t modifiers = kDefaultModifiers;
    std::string label{kDefaultLabel};

    // The stored choice. A key code or mask that is not a whole number (text that
    // spells one counts: the settings file keeps numbers as text) or lies outside
    // 0 … 2^32 − 1 gives its default; a missing label gives the default label.
    static HotKeyChoice read(const KeyValueStore& settings);
    void store(KeyValueStore& settings) const;

    // The choice for a key given as an X keysym with a modifier mask; absent for a
    // key that has no key code here (or a keysym outside the table).
    static std::optional<HotKeyChoice> fromKeysym(std::uint32_t keysym, std::uint32_t modifiers);

    // The X keysym of the key, absent for an unknown key code.
    std::optional<std::uint32_t> keysym() const;
    // The X modifier mask (Control, Mod1 for option/Alt, Shift, Mod4 for command/Super).
    std::uint16_t x11Modifiers() const;

    bool operator==(const HotKeyChoice&) const = default;
};

// The stored label: the signs "⌃", "⌥", "⇧", "⌘" (each only when held, in that
// order) followed by the key's name.
std::string hotKeyLabel(std::uint32_t keyCode, std::uint32_t modifiers);

// A stored label as this desktop names keys: "⌃⌥B" reads "Ctrl+Alt+B" (command is
// the Super key here).
std::string readableHotKeyLabel(const std::string& label);

// The tray item's tool tip for a stored hot-key label.
std::string trayToolTip(const std::string& label);

}  // namespace orvane

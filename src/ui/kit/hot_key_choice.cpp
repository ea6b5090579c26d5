/*
 * Carries a hot key between four forms: the numbers and text in the settings store, X keysyms, X
 * modifier bits, and wording for people. One table joins key code, keysym and name, and lookups
 * scan it from either side, so a new row makes a key known to capture, grab and label at once. A
 * captured key enters through fromKeysym, which fills code, mask and label together; store and
 * read move those three to and from the settings, and keysym and x11Modifiers turn them back into
 * X terms. The label stays in its stored signs until readableHotKeyLabel rewords it for display.
 */
#include "ui/kit/hot_key_choice.h"

#include "base/key_value_store.h"
#include "base/settings_keys.h"

#include <array>
#include <charconv>
#include <limits>
#include <string_view>
#include <utility>

namespace orvane {
namespace {

// The name goes into the stored label, so renaming a key here changes labels made from then on,
// while those already in the settings keep their old text.
struct KeyEntry {
    std::uint32_t keyCode;
    // Letters stand in lower case, the form fromKeysym brings a capital to before it compares.
    std::uint32_t keysym;
    const char* name;
};

// Positional key codes of the settings format against the keysym that key
// produces on a US layout. Layout-specific characters are resolved later: the
// grab asks the X server which key carries the keysym now.
constexpr std::array kKeys{
    KeyEntry{0, 'a', "A"},        KeyEntry{1, 's', "S"},       KeyEntry{2, 'd', "D"},
    KeyEntry{3, 'f', "F"},        KeyEntry{4, 'h', "H"},       KeyEntry{5, 'g', "G"},
    KeyEntry{6, 'z', "Z"},        KeyEntry{7, 'x', "X"},       KeyEntry{8, 'c', "C"},
    KeyEntry{9, 'v', "V"},        KeyEntry{11, 'b', "B"},      KeyEntry{12, 'q', "Q"},
    KeyEntry{13, 'w', "W"},       KeyEntry{14, 'e', "E"},      KeyEntry{15, 'r', "R"},
    KeyEntry{16, 'y', "Y"},       KeyEntry{17, 't', "T"},      KeyEntry{18, '1', "1"},
    KeyEntry{19, '2', "2"},       KeyEntry{20, '3', "3"},      KeyEntry{21, '4', "4"},
    KeyEntry{22, '6', "6"},       KeyEntry{23, '5', "5"},      KeyEntry{24, '=', "="},
    KeyEntry{25, '9', "9"},       KeyEntry{26, '7', "7"},      KeyEntry{27, '-', "-"},
    KeyEntry{28, '8', "8"},       KeyEntry{29, '0', "0"},      KeyEntry{30, ']', "]"},
    KeyEntry{31, 'o', "O"},       KeyEntry{32, 'u', "U"},      KeyEntry{33, '[', "["},
    KeyEntry{34, 'i', "I"},       KeyEntry{35, 'p', "P"},      KeyEntry{36, 0xff0d, "Return"},
    KeyEntry{37, 'l', "L"},       KeyEntry{38, 'j', "J"},      KeyEntry{39, '\'', "'"},
    KeyEntry{40, 'k', "K"},       KeyEntry{41, ';', ";"},      KeyEntry{42, '\\', "\\"},
    KeyEntry{43, ',', ","},       KeyEntry{44, '/', "/"},      KeyEntry{45, 'n', "N"},
    KeyEntry{46, 'm', "M"},       KeyEntry{47, '.', "."},      KeyEntry{48, 0xff09, "Tab"},
    KeyEntry{49, ' ', "Space"},   KeyEntry{50, '`', "`"},      KeyEntry{51, 0xff08, "Backspace"},
    KeyEntry{53, 0xff1b, "Esc"},  KeyEntry{64, 0xffce, "F17"}, KeyEntry{65, 0xffae, "Num+."},
    KeyEntry{67, 0xffaa, "Num+*"}, KeyEntry{69, 0xffab, "Num++"}, KeyEntry{75, 0xffaf, "Num+/"},
    KeyEntry{76, 0xff8d, "Num+Enter"}, KeyEntry{78, 0xffad, "Num+-"}, KeyEntry{79, 0xffcf, "F18"},
    KeyEntry{80, 0xffd0, "F19"},  KeyEntry{81, 0xffbd, "Num+="}, KeyEntry{82, 0xffb0, "Num+0"},
    KeyEntry{83, 0xffb1, "Num+1"}, KeyEntry{84, 0xffb2, "Num+2"}, KeyEntry{85, 0xffb3, "Num+3"},
    KeyEntry{86, 0xffb4, "Num+4"}, KeyEntry{87, 0xffb5, "Num+5"}, KeyEntry{88, 0xffb6, "Num+6"},
    KeyEntry{89, 0xffb7, "Num+7"}, KeyEntry{90, 0xffd1, "F20"}, KeyEntry{91, 0xffb8, "Num+8"},
    KeyEntry{92, 0xffb9, "Num+9"}, KeyEntry{96, 0xffc2, "F5"},  KeyEntry{97, 0xffc3, "F6"},
    KeyEntry{98, 0xffc4, "F7"},   KeyEntry{99, 0xffc0, "F3"},  KeyEntry{100, 0xffc5, "F8"},
    KeyEntry{101, 0xffc6, "F9"},  KeyEntry{103, 0xffc8, "F11"}, KeyEntry{105, 0xffca, "F13"},
    KeyEntry{106, 0xffcd, "F16"}, KeyEntry{107, 0xffcb, "F14"}, KeyEntry{109, 0xffc7, "F10"},
    KeyEntry{111, 0xffc9, "F12"}, KeyEntry{113, 0xffcc, "F15"}, KeyEntry{114, 0xff63, "Ins"},
    KeyEntry{115, 0xff50, "Home"}, KeyEntry{116, 0xff55, "PgUp"}, KeyEntry{117, 0xffff, "Del"},
    KeyEntry{118, 0xffc1, "F4"},  KeyEntry{119, 0xff57, "End"}, KeyEntry{120, 0xffbf, "F2"},
    KeyEntry{121, 0xff56, "PgDown"}, KeyEntry{122, 0xffbe, "F1"}, KeyEntry{123, 0xff51, "Left"},
    KeyEntry{124, 0xff53, "Right"}, KeyEntry{125, 0xff54, "Down"}, KeyEntry{126, 0xff52, "Up"},
};

// Absence is a null pointer because code 0 is a real key, A. The pointer leads into the constant
// table, so it stays valid for the whole run.
const KeyEntry* entryForKeyCode(std::uint32_t keyCode) {
    for (const KeyEntry& e : kKeys)
        if (e.keyCode == keyCode) return &e;
    return nullptr;
}

// X modifier bits.
constexpr std::uint16_t kXShift = 1 << 0;
constexpr std::uint16_t kXControl = 1 << 2;
constexpr std::uint16_t kXMod1 = 1 << 3;
constexpr std::uint16_t kXMod4 = 1 << 6;

// A whole number in 0 … 2^32 − 1, stored as a number or as text that spells one.
std::optional<std::uint32_t> storedUnsigned(const KeyValueStore& settings, std::string_view key) {
    const std::optional<KeyValue> value = settings.value(key);
    if (!value) return std::nullopt;
    std::int64_t number = 0;
    if (const auto* i = std::get_if<std::int64_t>(&*value)) {
        number = *i;
    } else if (const auto* s = std::get_if<std::string>(&*value)) {
        // The text must be used up to its last character: "11" gives 11, while "11b" stops at the
        // b and is refused. So are " 11" and "+11", since from_chars skips neither blanks nor a
        // plus sign.
        const char* end = s->data() + s->size();
        const auto [ptr, ec] = std::from_chars(s->data(), end, number);
        if (ec != std::errc() || ptr != end || s->empty()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // The check runs on the 64-bit number, before narrowing; otherwise -1 would wrap to 4294967295
    // and 4294967296 to 0, and both would pass as key codes or masks.
    if (number < 0 || number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

}  // namespace

// Each part falls back on its own, so a bad key code still keeps a good stored mask. The label is
// read as it stands and not rebuilt from the other two.
HotKeyChoice HotKeyChoice::read(const KeyValueStore& settings) {
    HotKeyChoice choice;
    choice.keyCode = storedUnsigned(settings, kKeyCodeKey).value_or(kDefaultKeyCode);
    choice.modifiers = storedUnsigned(settings, kModifiersKey).value_or(kDefaultModifiers);
    choice.label = readSetting(settings, Settings::dropzoneKeyLabel);
    return choice;
}

// The numbers are widened to the signed 64-bit kind that storedUnsigned accepts; each 32-bit value
// fits without changing sign.
void HotKeyChoice::store(KeyValueStore& settings) const {
    settings.setValue(Settings::dropzoneKeyCode.key, static_cast<std::int64_t>(keyCode));
    settings.setValue(Settings::dropzoneModifiers.key, static_cast<std::int64_t>(modifiers));
    settings.setValue(Settings::dropzoneKeyLabel.key, label);
}

std::optional<HotKeyChoice> HotKeyChoice::fromKeysym(std::uint32_t keysym, std::uint32_t modifiers) {
    if (keysym >= 'A' && keysym <= 'Z') keysym += 'a' - 'A';  // held Shift reports the capital
    for (const KeyEntry& e : kKeys) {
        if (e.keysym != keysym) continue;
        // Other bits are dropped here, so they reach neither the label nor the comparison of two
        // choices: 1792 (256 + 512 + 1024) becomes 768.
        const std::uint32_t held = modifiers & (kCommand | kShift | kOption | kControl);
        return HotKeyChoice{e.keyCode, held, hotKeyLabel(e.keyCode, held)};
    }
    // Only capitals are folded, so a shifted sign such as "!" finds no row and ends here. Keypad
    // digits have rows of their own: keysym 0xffb1 gives code 83, while '1' gives 18.
    return std::nullopt;
}

std::optional<std::uint32_t> HotKeyChoice::keysym() const {
    if (const KeyEntry* e = entryForKeyCode(keyCode)) return e->keysym;
    return std::nullopt;
}

// The two masks place their bits differently, so each is translated singly. The default, control
// and option (6144), becomes 4 | 8 = 12; a bit outside the four known ones adds nothing.
std::uint16_t HotKeyChoice::x11Modifiers() const {
    std::uint16_t mask = 0;
    if (modifiers & kControl) mask |= kXControl;
    if (modifiers & kOption) mask |= kXMod1;
    if (modifiers & kShift) mask |= kXShift;
    if (modifiers & kCommand) mask |= kXMod4;
    return mask;
}

std::string hotKeyLabel(std::uint32_t keyCode, std::uint32_t modifiers) {
    std::string label;
    if (modifiers & HotKeyChoice::kControl) label += "⌃";
    if (modifiers & HotKeyChoice::kOption) label += "⌥";
    if (modifiers & HotKeyChoice::kShift) label += "⇧";
    if (modifiers & HotKeyChoice::kCommand) label += "⌘";
    const KeyEntry* e = entryForKeyCode(keyCode);
    // A code without a row still gets a label: 10 reads "Key 10".
    label += e ? std::string(e->name) : "Key " + std::to_string(keyCode);
    return label;
}

// Works from the front, swapping a sign for its word wherever one stands: "⌃⇧F5" becomes
// "Ctrl+Shift+F5". A label without signs comes back unchanged.
std::string readableHotKeyLabel(const std::string& label) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSigns{{
        {"⌃", "Ctrl+"}, {"⌥", "Alt+"}, {"⇧", "Shift+"}, {"⌘", "Super+"}}};
    std::string readable;
    std::string_view rest = label;
    while (!rest.empty()) {
        bool matched = false;
        for (const auto& [sign, name] : kSigns) {
            if (rest.starts_with(sign)) {
                readable += name;
                rest.remove_prefix(sign.size());
                matched = true;
                break;
            }
        }
        if (!matched) {
            // Anything else is copied byte by byte, which keeps other multi-byte characters whole
            // because their bytes follow in order.
            readable += rest.front();
            rest.remove_prefix(1);
        }
    }
    return readable;
}

// A tray icon on this desktop takes no drops, so the tip points to the shelf.
std::string trayToolTip(const std::string& label) {
    return "Orvane — click here or press " + readableHotKeyLabel(label) +
           " for the drop shelf, then drop files and folders on it";
}

}  // namespace orvane

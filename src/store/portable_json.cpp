/*
 * Gives the snapshot code typed values from outside JSON, and holds the text comparison, JSON
 * output and base64 rules it shares. A document passes through parseCapped into a DOM, and callers
 * wrap its objects in Fields, whose getters throw ReadError on a wrong type or an absent required
 * key. The readGuarded template turns that exception into an error message. Comparison treats
 * texts that differ only in Unicode composition as equal. The base64 functions stand apart: they
 * report bad input as nullopt and do not throw ReadError.
 */
#include "store/portable_json.h"

#include "base/text.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace orvane {

namespace portable {

namespace {

bool isASCII(std::string_view text) {
    // The cast is needed where char is signed: a byte such as 0xC3 would be negative there and
    // pass as ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// Turns the parser's error string into an exception, so callers can read field after field without
// checking each step.
json parseCapped(std::string_view bytes, const Caps& caps) {
    std::string error;
    auto root = CappedJson::parse(bytes, caps, error);
    if (!root) throw ReadError(error);
    return std::move(*root);
}

// ---- Typed fields ----

Fields::Fields(const json& value, std::string where) : object_(value), where_(std::move(where)) {
    // `object_` is a reference, so the JSON value must outlive this Fields. The message uses
    // `where_` because the parameter has been moved from.
    if (!object_.is_object()) throw ReadError(where_ + " is not a JSON object");
}

const json* Fields::find(const char* key) const {
    const auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
}

// Never returns without a value, which is why the getters below go straight to the type test.
const json& Fields::required(const char* key) const {
    const json* value = find(key);
    if (!value) throw ReadError(where_ + ": required key \"" + key + "\" is missing or null");
    return *value;
}

// The getters rely on this not returning: the conversion after each call runs only for the right
// type.
void Fields::wrongType(const char* key, const char* expected) const {
    throw ReadError(where_ + ": \"" + key + "\" is not " + expected);
}

std::string Fields::text(const char* key) const {
    const json& value = required(key);
    if (!value.is_string()) wrongType(key, "a string");
    return value.get<std::string>();
}

// Only a missing or null key gives nullopt. A value of another type, such as 5, still throws.
std::optional<std::string> Fields::optionalText(const char* key) const {
    const json* value = find(key);
    if (!value) return std::nullopt;
    if (!value->is_string()) wrongType(key, "a string");
    return value->get<std::string>();
}

std::int64_t Fields::integer(const char* key) const {
    const json& value = required(key);
    // The parser stores 7 as unsigned and -7 as signed. Unsigned values need their range checked
    // first, as 9223372036854775808 would otherwise turn negative; 1.0 is a float and is refused
    // below.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            wrongType(key, "a 64-bit signed integer");
        }
        return static_cast<std::int64_t>(u);
    }
    if (!value.is_number_integer()) wrongType(key, "an integer");
    return value.get<std::int64_t>();
}

// Integers are accepted too and converted, so a time may be written without a fraction.
double Fields::number(const char* key) const {
    const json& value = required(key);
    if (!value.is_number()) wrongType(key, "a number");
    return value.get<double>();
}

std::optional<double> Fields::optionalNumber(const char* key) const {
    const json* value = find(key);
    if (!value) return std::nullopt;
    if (!value->is_number()) wrongType(key, "a number");
    return value->get<double>();
}

bool Fields::boolean(const char* key) const {
    const json& value = required(key);
    if (!value.is_boolean()) wrongType(key, "true or false");
    return value.get<bool>();
}

// Returns the DOM's own array, not a copy, so it is valid only as long as the document.
const json::array_t& Fields::array(const char* key) const {
    const json& value = required(key);
    if (!value.is_array()) wrongType(key, "an array");
    return value.get_ref<const json::array_t&>();
}

// ---- Writing ----

std::string jsonString(std::string_view text) {
    return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string dumped(const json& value, JSONLayout layout) {
    return value.dump(layout == JSONLayout::indented ? 2 : -1, ' ', false, json::error_handler_t::replace);
}

// A whole number keeps its fraction: 2 becomes "2.0".
std::string numberText(double value) { return json(value).dump(); }

// ---- Text order ----

int compareText(std::string_view a, std::string_view b) {
    // Guids, fingerprints and kinds are ASCII, whose NFC form is itself; only
    // other text pays for composition.
    if (isASCII(a) && isASCII(b)) return a.compare(b);
    // An "é" stored as one code point and one stored as "e" plus a combining accent compare equal
    // here.
    return toNFC(a).compare(toNFC(b));
}

bool sameText(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Differing ASCII texts can't be equivalent, so composition is skipped.
    if (isASCII(a) && isASCII(b)) return false;
    return toNFC(a) == toNFC(b);
}

bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Both are set or both unset by now, so testing `a` is enough.
    return !a || sameText(*a, *b);
}

}  // namespace portable

// ---- Base64 ----

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> base64Values() {
    std::array<std::int8_t, 256> values{};
    // Zero is a valid digit value, so -1 marks characters outside the alphabet. That includes '='.
    for (auto& v : values) v = -1;
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}

constexpr auto kBase64Values = base64Values();

}  // namespace

std::string base64Encoded(std::span<const std::uint8_t> bytes) {
    std::string out;
    // The exact length with padding: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit digits: 4D 61 6E gives 19, 22, 5, 46, or
        // "TWFu".
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += kBase64Alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One leftover byte gives two digits and "==", two give three digits and "=": 4D alone becomes
    // "TQ==".
    if (rest > 0) {
        std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<Bytes> base64Decoded(std::string_view text) {
    // Unpadded text is refused. Empty text passes and decodes to no bytes.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            std::int8_t v;
            // '=' counts as zero bits only in the padding places of the last group. Elsewhere the
            // table lookup refuses it.
            if (c == '=' && last && k >= 4 - padding) {
                v = 0;
            } else {
                v = kBase64Values[static_cast<unsigned char>(c)];
                if (v < 0) return std::nullopt;
            }
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        // Bytes made up by padding are dropped: "TQ==" gives n = 0x4D0000, of which only 4D is
        // kept.
        if (!last || padding < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (!last || padding < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

std::optional<Bytes> vectorBlobFromBase64(std::string_view text) {
    auto bytes = base64Decoded(text);
    // The blob must consist of whole 4-byte units: "AAAA" decodes to 3 bytes and is refused,
    // "AAAAAA==" to 4 and is accepted.
    if (!bytes || bytes->size() % 4 != 0) return std::nullopt;
    return bytes;
}

}  // namespace orvane

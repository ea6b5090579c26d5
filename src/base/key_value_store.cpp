/*
 * Converts stored settings to the type a caller asks for, tells listeners about changes, and keeps
 * a store in memory. Each typed read calls the virtual value() once and works on the copy it
 * returns. MemoryKeyValueStore changes its map under its own mutex, releases it, and then calls
 * announce, which holds the separate listener mutex while the callbacks run.
 */
#include "base/key_value_store.h"

#include "base/ascii_case.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace orvane {
namespace {

// The whole text must be one finite number once outer spaces and tabs are gone: " 1e3 " gives
// 1000, while "12px", "inf" and "" give nothing. The trimming is needed because from_chars doesn't
// skip leading blanks.
std::optional<double> parseNumber(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Drops the fraction towards zero, so 2.9 gives 2 and -2.9 gives -2.
std::optional<std::int64_t> toInteger(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    const double t = std::trunc(v);
    // Converting a double outside the range is undefined, so it is refused first. The largest
    // int64 rounds up to 2^63 as a double, hence >= there; the smallest is exactly -2^63 and still
    // fits.
    if (t < static_cast<double>(std::numeric_limits<std::int64_t>::min()) ||
        t >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(t);
}

}  // namespace

std::optional<bool> KeyValueStore::boolValue(std::string_view key) const {
    const auto v = value(key);
    if (!v) return std::nullopt;
    if (const bool* b = std::get_if<bool>(&*v)) return *b;
    if (const auto* i = std::get_if<std::int64_t>(&*v)) return *i != 0;
    if (const double* d = std::get_if<double>(&*v)) return *d != 0;
    if (const auto* s = std::get_if<std::string>(&*v)) {
        const std::string l = lowercasedASCII(*s);
        if (l == "true" || l == "yes") return true;
        if (l == "false" || l == "no") return false;
        // Any number but zero counts as true: "2" is true, "0.0" false.
        if (const auto n = parseNumber(l)) return *n != 0;
    }
    return std::nullopt;
}

std::optional<std::int64_t> KeyValueStore::integerValue(std::string_view key) const {
    const auto v = value(key);
    if (!v) return std::nullopt;
    if (const bool* b = std::get_if<bool>(&*v)) return *b ? 1 : 0;
    if (const auto* i = std::get_if<std::int64_t>(&*v)) return *i;
    if (const double* d = std::get_if<double>(&*v)) return toInteger(*d);
    if (const auto* s = std::get_if<std::string>(&*v)) {
        // Tried before the double route, which would lose digits above 2^53: "9007199254740993"
        // would come back ending in 2.
        std::int64_t i = 0;
        const auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), i);
        if (ec == std::errc() && end == s->data() + s->size()) return i;
        const std::string l = lowercasedASCII(*s);
        if (l == "true" || l == "yes") return 1;
        if (l == "false" || l == "no") return 0;
        // Takes what the integer parse refused: "42.7" gives 42, and "9223372036854775808" is
        // absent because toInteger finds it too large.
        if (const auto n = parseNumber(*s)) return toInteger(*n);
    }
    return std::nullopt;
}

std::optional<double> KeyValueStore::doubleValue(std::string_view key) const {
    const auto v = value(key);
    if (!v) return std::nullopt;
    if (const bool* b = std::get_if<bool>(&*v)) return *b ? 1.0 : 0.0;
    // Beyond 2^53 the result may be rounded, as a double can't hold every such integer.
    if (const auto* i = std::get_if<std::int64_t>(&*v)) return static_cast<double>(*i);
    if (const double* d = std::get_if<double>(&*v)) return *d;
    if (const auto* s = std::get_if<std::string>(&*v)) {
        const std::string l = lowercasedASCII(*s);
        if (l == "true" || l == "yes") return 1.0;
        if (l == "false" || l == "no") return 0.0;
        return parseNumber(*s);
    }
    return std::nullopt;
}

std::optional<std::string> KeyValueStore::stringValue(std::string_view key) const {
    const auto v = value(key);
    if (!v) return std::nullopt;
    // Nothing is converted to text: a stored 42 is absent here.
    if (const auto* s = std::get_if<std::string>(&*v)) return *s;
    return std::nullopt;
}

std::optional<Bytes> KeyValueStore::bytesValue(std::string_view key) const {
    const auto v = value(key);
    if (!v) return std::nullopt;
    if (const auto* b = std::get_if<Bytes>(&*v)) return *b;
    return std::nullopt;
}

std::optional<std::vector<std::string>> KeyValueStore::stringListValue(std::string_view key) const {
    const auto v = value(key);
    if (!v) return std::nullopt;
    if (const auto* l = std::get_if<std::vector<std::string>>(&*v)) return *l;
    // A one-element list read back from a text store comes back as plain text.
    if (const auto* s = std::get_if<std::string>(&*v)) return std::vector<std::string>{*s};
    return std::nullopt;
}

// Tokens count up from 1 and aren't reused, so an old token can't stop a newer listener. The call
// waits while another thread is announcing.
std::uint64_t KeyValueStore::notify(ChangeListener listener) {
    std::lock_guard lock(listenersMutex_);
    const std::uint64_t token = nextToken_++;
    listeners_.emplace(token, std::make_shared<const ChangeListener>(std::move(listener)));
    return token;
}

void KeyValueStore::stopNotifying(std::uint64_t token) {
    std::lock_guard lock(listenersMutex_);
    // An unknown or already stopped token erases nothing.
    listeners_.erase(token);
}

void KeyValueStore::announce(std::string_view key) const {
    std::lock_guard lock(listenersMutex_);
    if (listeners_.empty()) return;
    // A listener may stop itself or another one: each is looked up again
    // before its call and kept alive through it.
    std::vector<std::uint64_t> tokens;
    // The tokens are copied because a callback may change the map during the loop. If listener 1
    // stops listener 2, the lookup for 2 fails and 3 is next; one added meanwhile waits for the
    // next announcement.
    for (const auto& [token, listener] : listeners_) tokens.push_back(token);
    for (const std::uint64_t token : tokens) {
        const auto found = listeners_.find(token);
        if (found == listeners_.end()) continue;
        const std::shared_ptr<const ChangeListener> listener = found->second;
        (*listener)(key);
    }
}

std::optional<KeyValue> MemoryKeyValueStore::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void MemoryKeyValueStore::setValue(std::string_view key, KeyValue value) {
    {
        std::lock_guard lock(mutex_);
        values_.insert_or_assign(std::string(key), std::move(value));
    }
    // Called after mutex_ is released: it isn't recursive, so a listener reading this store would
    // otherwise lock it twice on one thread.
    announce(key);
}

void MemoryKeyValueStore::removeValue(std::string_view key) {
    {
        std::lock_guard lock(mutex_);
        const auto it = values_.find(key);
        if (it != values_.end()) values_.erase(it);
    }
    // Announced even when the key held no value.
    announce(key);
}

std::vector<std::string> MemoryKeyValueStore::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // Keys come out in the map's sorted order, as a copy that later writes don't touch.
    for (const auto& [k, v] : values_) out.push_back(k);
    return out;
}

}  // namespace orvane

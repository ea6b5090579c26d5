/*
 * Builds the list of settings by including the settings table with macros that turn each entry
 * into a push_back. The header includes the same table to define the constants, so an entry added
 * there appears in both. The overload of `declared` is chosen by the constant's type.
 */
#include "base/settings_keys.h"

namespace orvane {

namespace {

template <class T>
DeclaredSetting declared(const Setting<T>& s) {
    if constexpr (std::is_same_v<T, Text>) {
        // The fallback is a string_view, so it is copied into a string for the KeyValue.
        return {s.key, KeyValue(std::string(s.fallback))};
    } else {
        return {s.key, KeyValue(s.fallback)};
    }
}
DeclaredSetting declared(const RangedSetting& s) { return {s.key, KeyValue(s.fallback), s.minimum, s.maximum}; }
template <class T>
DeclaredSetting declared(const StoredSetting<T>& s) {
    // A stored setting has no fallback; an empty T stands in its place.
    return {s.key, KeyValue(T{})};
}
template <class T>
DeclaredSetting declared(const SettingFamily<T>& s) {
    return {s.prefix, KeyValue(s.fallback)};
}

}  // namespace

std::vector<DeclaredSetting> declaredSettings() {
    std::vector<DeclaredSetting> all;
#define ORVANE_SETTING(name, type, key, fallback) all.push_back(declared(Settings::name));
#define ORVANE_RANGED(name, key, fallback, minimum, maximum) all.push_back(declared(Settings::name));
#define ORVANE_STORED(name, type, key) all.push_back(declared(Settings::name));
#define ORVANE_FAMILY(name, prefix, type, fallback) all.push_back(declared(Settings::name));
#include "base/settings_table.h"
#undef ORVANE_SETTING
#undef ORVANE_RANGED
#undef ORVANE_STORED
#undef ORVANE_FAMILY
    return all;
}

}  // namespace orvane

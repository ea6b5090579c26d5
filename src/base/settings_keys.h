#pragma once
// The settings, each declared once in base/settings_table.h: its key, its type
// and the value it has until the user sets it. Every reader goes through
// `readSetting`, so that no two parts disagree on a key's spelling or on what
// its absence means. Numbers with limits read back clamped into them. A change
// made through a store is announced to its listeners (KeyValueStore::notify),
// and a view follows the settings it shows through SettingsNotices.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/key_value_store.h"

namespace orvane {

// A text setting is declared by a constant text and read as a string.
using Text = std::string_view;
using StringList = std::vector<std::string>;

template <class T>
struct Setting {
    std::string_view key;
    T fallback;  // the value while the key was never set
};

// A number the interface lets the user move between two limits.
struct RangedSetting {
    std::string_view key;
    double fallback;
    double minimum;
    double maximum;

    // `value` brought into the limits; a value that is no number gives the fallback.
    constexpr double clamped(double value) const {
        if (!(value == value) || value == HUGE_VAL || value == -HUGE_VAL) return fallback;
        return std::clamp(value, minimum, maximum);
    }
};

// Bytes or a list of texts: absent until written, and read as absent or as it is.
template <class T>
struct StoredSetting {
    std::string_view key;
};

// One value for each suffix of a key: "viewOptions.textSize." + "icons".
template <class T>
struct SettingFamily {
    std::string_view prefix;
    T fallback;

    std::string key(std::string_view suffix) const { return std::string(prefix) + std::string(suffix); }
    bool holds(std::string_view key) const { return key.starts_with(prefix); }
};

namespace Settings {
#define ORVANE_SETTING(name, type, key, fallback) inline constexpr Setting<type> name{key, fallback};
#define ORVANE_RANGED(name, key, fallback, minimum, maximum) \
    inline constexpr RangedSetting name{key, fallback, minimum, maximum};
#define ORVANE_STORED(name, type, key) inline constexpr StoredSetting<type> name{key};
#define ORVANE_FAMILY(name, prefix, type, fallback) inline constexpr SettingFamily<type> name{prefix, fallback};
#include "base/settings_table.h"
#undef ORVANE_SETTING
#undef ORVANE_RANGED
#undef ORVANE_STORED
#undef ORVANE_FAMILY
}  // namespace Settings

// Every setting of the table with the value it has until set and, for numbers
// with limits, those limits: the one list a test checks the table by. A family
// is listed by its prefix.
struct DeclaredSetting {
    std::string_view key;
    KeyValue fallback;
    double minimum = 0;
    double maximum = 0;  // equal to minimum: no limits
};
std::vector<DeclaredSetting> declaredSettings();

inline bool readSetting(const KeyValueStore& store, const Setting<bool>& setting) {
    return store.boolValue(setting.key, setting.fallback);
}
inline std::int64_t readSetting(const KeyValueStore& store, const Setting<std::int64_t>& setting) {
    return store.integerValue(setting.key, setting.fallback);
}
inline double readSetting(const KeyValueStore& store, const Setting<double>& setting) {
    return store.doubleValue(setting.key, setting.fallback);
}
inline std::string readSetting(const KeyValueStore& store, const Setting<Text>& setting) {
    return store.stringValue(setting.key, std::string(setting.fallback));
}
// The stored number brought into the limits: a value written outside them
// (by hand, by an older version) is stored unchanged but never used as it is.
inline double readSetting(const KeyValueStore& store, const RangedSetting& setting) {
    return setting.clamped(store.doubleValue(setting.key, setting.fallback));
}
inline std::optional<Bytes> readSetting(const KeyValueStore& store, const StoredSetting<Bytes>& setting) {
    return store.bytesValue(setting.key);
}
inline std::optional<StringList> readSetting(const KeyValueStore& store, const StoredSetting<StringList>& setting) {
    return store.stringListValue(setting.key);
}
inline std::int64_t readSetting(const KeyValueStore& store, const SettingFamily<std::int64_t>& family,
                                std::string_view suffix) {
    return store.integerValue(family.key(suffix), family.fallback);
}

// What one object does when the settings it shows change: each setting it
// follows with its action, which may take the setting's value as read through
// the table. `changed(key)`, called by the object's store notice (or by its
// owner, which passes its notices on), runs the actions that follow `key` in
// the order they were added.
class SettingsNotices {
public:
    explicit SettingsNotices(const KeyValueStore& store) : store_(store) {}
    SettingsNotices(const SettingsNotices&) = delete;
    SettingsNotices& operator=(const SettingsNotices&) = delete;

    template <class S, class Act>
    SettingsNotices& on(const S& setting, Act act) {
        Action action{{setting.key}, {}, {}};
        if constexpr (std::is_invocable_v<Act&>) {
            action.act = std::move(act);
        } else {
            action.act = [this, setting, act = std::move(act)]() mutable { act(readSetting(store_, setting)); };
        }
        actions_.push_back(std::move(action));
        return *this;
    }
    // `act` runs when any of the settings stored under `keys` changed.
    SettingsNotices& onAny(std::initializer_list<std::string_view> keys, std::function<void()> act) {
        actions_.push_back({std::vector<std::string_view>(keys), {}, std::move(act)});
        return *this;
    }
    // `act` runs when any member of `family` or any of the settings under `keys` changed.
    template <class T>
    SettingsNotices& onFamily(const SettingFamily<T>& family, std::initializer_list<std::string_view> keys,
                              std::function<void()> act) {
        actions_.push_back({std::vector<std::string_view>(keys), family.prefix, std::move(act)});
        return *this;
    }

    bool follows(std::string_view key) const {
        return std::any_of(actions_.begin(), actions_.end(), [&](const Action& a) { return a.matches(key); });
    }
    void changed(std::string_view key) const {
        for (const Action& action : actions_) {
            if (action.matches(key)) action.act();
        }
    }

private:
    struct Action {
        std::vector<std::string_view> keys;
        std::string_view prefix;  // a family's, or empty
        std::function<void()> act;
        bool matches(std::string_view key) const {
            return (!prefix.empty() && key.starts_with(prefix)) ||
                   std::find(keys.begin(), keys.end(), key) != keys.end();
        }
    };
    const KeyValueStore& store_;
    std::vector<Action> actions_;
};

}  // namespace orvane

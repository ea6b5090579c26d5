#pragma once
// KeyValueStore: the settings store. Typed values (bool, integer, double,
// string, bytes, string list); a key that was never set is absent, which is
// distinct from false, zero or empty. The application keeps it in QSettings;
// tests use MemoryKeyValueStore.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane {

using Bytes = std::vector<std::uint8_t>;
using KeyValue = std::variant<bool, std::int64_t, double, std::string, Bytes, std::vector<std::string>>;

class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;

    // The stored value, absent when the key was never set (or was removed).
    virtual std::optional<KeyValue> value(std::string_view key) const = 0;
    virtual void setValue(std::string_view key, KeyValue value) = 0;
    virtual void removeValue(std::string_view key) = 0;
    // Every key that holds a value.
    virtual std::vector<std::string> keys() const = 0;

    bool contains(std::string_view key) const { return value(key).has_value(); }

    // Typed reads. Numbers convert among bool, integer and double, and text
    // such as "true", "NO" or "42" reads as the bool or number it spells (stores
    // that keep everything as text depend on it). Anything else is absent.
    std::optional<bool> boolValue(std::string_view key) const;
    std::optional<std::int64_t> integerValue(std::string_view key) const;
    std::optional<double> doubleValue(std::string_view key) const;
    std::optional<std::string> stringValue(std::string_view key) const;
    std::optional<Bytes> bytesValue(std::string_view key) const;
    std::optional<std::vector<std::string>> stringListValue(std::string_view key) const;

    // Reads with a default for the absent case.
    bool boolValue(std::string_view key, bool fallback) const { return boolValue(key).value_or(fallback); }
    std::int64_t integerValue(std::string_view key, std::int64_t fallback) const {
        return integerValue(key).value_or(fallback);
    }
    double doubleValue(std::string_view key, double fallback) const { return doubleValue(key).value_or(fallback); }
    std::string stringValue(std::string_view key, std::string fallback) const {
        return stringValue(key).value_or(std::move(fallback));
    }
};

// Keeps values in memory; safe to use from several threads.
class MemoryKeyValueStore final : public KeyValueStore {
public:
    std::optional<KeyValue> value(std::string_view key) const override;
    void setValue(std::string_view key, KeyValue value) override;
    void removeValue(std::string_view key) override;
    std::vector<std::string> keys() const override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, KeyValue, std::less<>> values_;
};

}  // namespace orvane

#pragma once
// KeyValueStore: the settings store. Typed values (bool, integer, double,
// string, bytes, string list); a key that was never set is absent, which is
// distinct from false, zero or empty. The application keeps it in QSettings;
// tests use MemoryKeyValueStore. Every write and removal through a store is
// announced to its listeners, so that an open view follows a change made
// anywhere else.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
    using ChangeListener = std::function<void(std::string_view key)>;

    KeyValueStore() = default;
    KeyValueStore(const KeyValueStore&) = delete;
    KeyValueStore& operator=(const KeyValueStore&) = delete;
    virtual ~KeyValueStore() = default;

    // The stored value, absent when the key was never set (or was removed).
    virtual std::optional<KeyValue> value(std::string_view key) const = 0;
    virtual void setValue(std::string_view key, KeyValue value) = 0;
    virtual void removeValue(std::string_view key) = 0;
    // Every key that holds a value.
    virtual std::vector<std::string> keys() const = 0;

    bool contains(std::string_view key) const { return value(key).has_value(); }

    // Asks the store to write out or exchange its pending changes; a store that
    // keeps none does nothing.
    virtual void syncNow() {}

    // `listener` is called with the key after each write or removal made through
    // this store, on the thread that made it. The token stops it: once
    // stopNotifying has returned the listener is not called again, and a call
    // running on another thread has finished (so a listener must not wait for
    // the thread that stops it).
    std::uint64_t notify(ChangeListener listener);
    void stopNotifying(std::uint64_t token);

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

protected:
    // Implementations call this after each write and removal.
    void announce(std::string_view key) const;

private:
    // Held while listeners run, so that stopping one waits for its call to end;
    // recursive so that a listener may write a setting or stop itself.
    mutable std::recursive_mutex listenersMutex_;
    std::map<std::uint64_t, std::shared_ptr<const ChangeListener>> listeners_;
    std::uint64_t nextToken_ = 1;
};

// One listener of a store's change notices, stopped when this is destroyed or
// reassigned. A view keeps it as its last member, so that it stops before the
// rest of the view goes.
class SettingsNotice {
public:
    SettingsNotice() = default;
    SettingsNotice(KeyValueStore& store, KeyValueStore::ChangeListener listener)
        : store_(&store), token_(store.notify(std::move(listener))) {}
    SettingsNotice(SettingsNotice&& other) noexcept : store_(other.store_), token_(other.token_) { other.store_ = nullptr; }
    SettingsNotice& operator=(SettingsNotice&& other) noexcept {
        if (this != &other) {
            stop();
            store_ = other.store_;
            token_ = other.token_;
            other.store_ = nullptr;
        }
        return *this;
    }
    ~SettingsNotice() { stop(); }
    void stop() {
        if (store_) store_->stopNotifying(token_);
        store_ = nullptr;
    }

private:
    KeyValueStore* store_ = nullptr;
    std::uint64_t token_ = 0;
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

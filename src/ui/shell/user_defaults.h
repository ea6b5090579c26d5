#pragma once
// The settings as the application reads them: the user's stored values, with
// defaults registered at launch standing in for keys the user never set, and
// the migrations of older keys that run at every launch.

#include "base/key_value_store.h"

#include <cstdint>
#include <functional>
#include <map>

namespace orvane {

// A settings store that answers registered defaults for absent keys. Writes
// and removals go to the backing store; a registered default is never stored.
// Every write and removal through it is announced to its listeners (notify).
class RegisteredDefaultsStore final : public KeyValueStore {
public:
    explicit RegisteredDefaultsStore(KeyValueStore& backing) : backing_(backing) {}

    // The value `key` reads while the user has stored none.
    void registerDefault(std::string_view key, KeyValue value);
    // True when the user (not a registered default) holds a value for `key`.
    bool hasStoredValue(std::string_view key) const { return backing_.contains(key); }

    std::optional<KeyValue> value(std::string_view key) const override;
    void setValue(std::string_view key, KeyValue value) override;
    void removeValue(std::string_view key) override;
    std::vector<std::string> keys() const override;
    void syncNow() override { backing_.syncNow(); }

private:
    KeyValueStore& backing_;
    mutable std::mutex mutex_;
    std::map<std::string, KeyValue, std::less<>> defaults_;
};

// Registers the default of "orvane.ai.enabled" from this machine's memory
// (answeringEnabledByDefault) and logs it.
void registerAskOrvaneDefault(RegisteredDefaultsStore& settings);

// Under an isolated self-test index no window geometry is restored; the
// application registers "ApplePersistenceIgnoreState" = true then.
void registerPersistenceDefault(RegisteredDefaultsStore& settings, bool qaIndexIsolated);

// Brings older settings up to date; runs at every launch.
void migrateDefaults(KeyValueStore& settings);

}  // namespace orvane

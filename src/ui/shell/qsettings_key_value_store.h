#pragma once
// The application's settings store, kept by QSettings.

#include "base/key_value_store.h"

#include <memory>
#include <mutex>

class QSettings;

namespace orvane {

class QSettingsKeyValueStore final : public KeyValueStore {
public:
    // The user's settings for this application.
    QSettingsKeyValueStore();
    // Settings kept in one INI file (tests, isolated runs).
    explicit QSettingsKeyValueStore(const std::string& iniPath);
    ~QSettingsKeyValueStore() override;

    std::optional<KeyValue> value(std::string_view key) const override;
    void setValue(std::string_view key, KeyValue value) override;
    void removeValue(std::string_view key) override;
    std::vector<std::string> keys() const override;

    // Writes pending changes to disk now.
    void syncNow() override;

private:
    mutable std::mutex mutex_;  // QSettings is reentrant, not thread-safe
    std::unique_ptr<QSettings> settings_;
};

}  // namespace orvane

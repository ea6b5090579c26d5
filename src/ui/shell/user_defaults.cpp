/*
 * Layers defaults registered at launch over the user's stored settings, and updates older keys.
 * Reads ask the backing store first and fall back to an in-memory map; writes and removals go to
 * the backing store and are then announced. The register functions fill only that map, while the
 * migration stores real values. The mutex guards the map alone.
 */
#include "ui/shell/user_defaults.h"

#include "app/system_memory.h"
#include "base/log.h"
#include "base/settings_keys.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <set>

namespace orvane {

void RegisteredDefaultsStore::registerDefault(std::string_view key, KeyValue value) {
    std::lock_guard lock(mutex_);
    defaults_.insert_or_assign(std::string(key), std::move(value));
}

std::optional<KeyValue> RegisteredDefaultsStore::value(std::string_view key) const {
    // A stored value wins, so the lock is taken only when there is none.
    if (auto stored = backing_.value(key)) return stored;
    std::lock_guard lock(mutex_);
    const auto found = defaults_.find(key);
    if (found == defaults_.end()) return std::nullopt;
    return found->second;
}

void RegisteredDefaultsStore::setValue(std::string_view key, KeyValue value) {
    backing_.setValue(key, std::move(value));
    announce(key);
}

void RegisteredDefaultsStore::removeValue(std::string_view key) {
    backing_.removeValue(key);
    // A registered default may show through again after this, so listeners should read the key
    // afresh.
    announce(key);
}

std::vector<std::string> RegisteredDefaultsStore::keys() const {
    std::set<std::string> all;
    for (auto& key : backing_.keys()) all.insert(std::move(key));
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : defaults_) all.insert(key);
    // The set has merged keys that are both stored and registered, and sorted them.
    return {all.begin(), all.end()};
}

void registerAskOrvaneDefault(RegisteredDefaultsStore& settings) {
    const std::uint64_t memory = physicalMemory();
    const char* forceLowMemory = std::getenv("ORVANE_FORCE_LOWMEM");
    // A string_view cannot be built from a null pointer, so an unset variable becomes nullopt.
    const bool enabled = answeringEnabledByDefault(
        memory, forceLowMemory ? std::optional<std::string_view>(forceLowMemory) : std::nullopt);
    settings.registerDefault(Settings::answeringEnabled.key, enabled);
    // The shift divides by 2^30 and drops the fraction: 16,000,000,000 bytes are logged as 14 GB.
    log("[Orvane] Ask Orvane default = ", enabled ? "on" : "off", " (physicalMemory ", memory >> 30, " GB)");
}

void registerPersistenceDefault(RegisteredDefaultsStore& settings, bool qaIndexIsolated) {
    if (qaIndexIsolated) settings.registerDefault(Settings::ignoreSavedFrames.key, true);
}

void migrateDefaults(KeyValueStore& settings) {
    // The default icon size chosen in the settings becomes the current size at each start.
    if (settings.contains(Settings::defaultIconViewSize.key)) {
        if (auto size = settings.doubleValue(Settings::defaultIconViewSize.key))
            settings.setValue(Settings::iconViewSize.key, *size);
    }
    using namespace Settings;
    // The flag set here keeps later launches from overwriting a size the user has chosen since.
    if (!readSetting(settings, onboardingCompleted) && !readSetting(settings, appliedInstallDefaults)) {
        settings.setValue(sidebarTextSize.key, std::string("medium"));
        settings.setValue(appliedInstallDefaults.key, true);
    }
    if (!settings.stringValue(sidebarTextSize.key)) {
        settings.setValue(sidebarTextSize.key, std::string(readSetting(settings, sidebarSmallIcons) ? "small" : "medium"));
    }
}

}  // namespace orvane

#include "base/settings_sync.h"

#include <algorithm>

namespace orvane {

SettingsSync::SettingsSync(KeyValueStore& local, KeyValueStore& remote, std::vector<std::string> keys)
    : local_(local), remote_(remote), keys_(std::move(keys)) {}

bool SettingsSync::mirrors(const std::string& key) const {
    return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

void SettingsSync::pullRemoteToLocal(const std::vector<std::string>& keys) {
    applying_ = true;
    for (const std::string& key : keys) {
        if (!mirrors(key)) continue;
        if (auto value = remote_.value(key)) local_.setValue(key, std::move(*value));
    }
    applying_ = false;
}

void SettingsSync::pushLocalToRemote(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        if (!mirrors(key)) continue;
        if (auto value = local_.value(key)) remote_.setValue(key, std::move(*value));
    }
}

void SettingsSync::remoteChanged(const std::optional<std::vector<std::string>>& changedKeys) {
    pullRemoteToLocal(changedKeys ? *changedKeys : keys_);
}

void SettingsSync::flush() {
    if (applying_) return;
    pushLocalToRemote(keys_);
    remote_.syncNow();
}

std::string SettingsSync::verifyMirror() {
    MemoryKeyValueStore local;
    MemoryKeyValueStore remote;
    SettingsSync mirror(local, remote, {"appearanceMode", "smallListText", "sidebarTextSize"});

    local.setValue("appearanceMode", std::string("dark"));
    local.setValue("smallListText", true);
    mirror.pushLocalToRemote(mirror.keys());
    const auto pushedMode = remote.value("appearanceMode");
    const auto pushedSmall = remote.value("smallListText");
    if (!pushedMode || *pushedMode != KeyValue(std::string("dark")) || !pushedSmall || *pushedSmall != KeyValue(true))
        return "FAIL: push local → remote lost values";

    remote.setValue("sidebarTextSize", std::string("large"));
    local.setValue("appearanceMode", std::string("keep-me"));
    local.setValue("untracked", std::string("local-only"));
    mirror.pullRemoteToLocal(mirror.keys());
    const auto pulled = local.value("sidebarTextSize");
    if (!pulled || *pulled != KeyValue(std::string("large"))) return "FAIL: pull remote → local missed a key";
    const auto untracked = local.value("untracked");
    if (!untracked || *untracked != KeyValue(std::string("local-only"))) return "FAIL: pull clobbered an unsynced key";

    return "PASS: settings mirror both directions (" + std::to_string(mirror.keys().size()) +
           " keys), unsynced keys untouched";
}

}  // namespace orvane

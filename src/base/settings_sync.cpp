/*
 * Moves values between two KeyValueStore objects for the keys given to the constructor. Both
 * directions run the same loop, which skips keys outside that list and writes only values the
 * source holds. remoteChanged() leads to the pull and flush() to the push; applying_ links the
 * two, since a pull sets it and a flush made meanwhile returns early.
 */
#include "base/settings_sync.h"

#include "base/settings_keys.h"

#include <algorithm>

namespace orvane {

SettingsSync::SettingsSync(KeyValueStore& local, KeyValueStore& remote, std::vector<std::string> keys)
    : local_(local), remote_(remote), keys_(std::move(keys)) {}

bool SettingsSync::mirrors(const std::string& key) const {
    return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

void SettingsSync::pullRemoteToLocal(const std::vector<std::string>& keys) {
    // Set before the first write, because code that reacts to local_.setValue() may call flush()
    // in the middle of the loop. Without the flag, that flush would send keys not pulled yet,
    // still at their old local values, over the newer remote ones.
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
    // A list that is present but empty pulls nothing; only an absent one falls back to keys_.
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
    using namespace Settings;
    // A key the mirror does not carry, which must stay as it is.
    constexpr std::string_view untracked = "untracked";
    SettingsSync mirror(local, remote,
                        {std::string(appearanceMode.key), std::string(smallListText.key), std::string(sidebarTextSize.key)});

    local.setValue(appearanceMode.key, std::string("dark"));
    local.setValue(smallListText.key, true);
    // sidebarTextSize has no local value yet, so this push skips it and writes two of the three
    // keys.
    mirror.pushLocalToRemote(mirror.keys());
    const auto pushedMode = remote.value(appearanceMode.key);
    const auto pushedSmall = remote.value(smallListText.key);
    if (!pushedMode || *pushedMode != KeyValue(std::string("dark")) || !pushedSmall || *pushedSmall != KeyValue(true))
        return "FAIL: push local → remote lost values";

    remote.setValue(sidebarTextSize.key, std::string("large"));
    local.setValue(appearanceMode.key, std::string("keep-me"));
    local.setValue(untracked, std::string("local-only"));
    // The remote store still holds "dark" from the push, so this pull also replaces "keep-me".
    mirror.pullRemoteToLocal(mirror.keys());
    const auto pulled = local.value(sidebarTextSize.key);
    if (!pulled || *pulled != KeyValue(std::string("large"))) return "FAIL: pull remote → local missed a key";
    const auto kept = local.value(untracked);
    if (!kept || *kept != KeyValue(std::string("local-only"))) return "FAIL: pull clobbered an unsynced key";

    return "PASS: settings mirror both directions (" + std::to_string(mirror.keys().size()) +
           " keys), unsynced keys untouched";
}

}  // namespace orvane

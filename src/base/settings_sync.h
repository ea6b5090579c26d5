#pragma once
// SettingsSync: copies a fixed list of setting keys between a local and a
// remote settings store, in either direction. Values arriving from the remote
// side are not pushed straight back: while a pull writes into the local store,
// flush() does nothing. Nothing is ever removed: a key absent on the side being
// read leaves the other side's value as it is, and keys outside the list are
// never read or written. One thread at a time.

#include "base/key_value_store.h"

#include <optional>
#include <string>
#include <vector>

namespace orvane {

class SettingsSync {
public:
    // Both stores must outlive the mirror.
    SettingsSync(KeyValueStore& local, KeyValueStore& remote, std::vector<std::string> keys);

    // Copies each of `keys` that is mirrored and that the remote store holds
    // into the local store, in the given order (a key given twice is copied twice).
    void pullRemoteToLocal(const std::vector<std::string>& keys);
    // The same from the local store to the remote one; it does not sync the remote store.
    void pushLocalToRemote(const std::vector<std::string>& keys);
    // The remote store changed: pulls the keys it names, or every mirrored key
    // when it names none (absent).
    void remoteChanged(const std::optional<std::vector<std::string>>& changedKeys);
    // Pushes every mirrored key and asks the remote store to sync, unless a pull
    // is writing right now.
    void flush();

    const std::vector<std::string>& keys() const { return keys_; }
    bool applying() const { return applying_; }

    // Exercises a mirror over two stores in memory and returns one line that
    // starts with "PASS: " or "FAIL: ". Touches no real settings.
    static std::string verifyMirror();

private:
    bool mirrors(const std::string& key) const;

    KeyValueStore& local_;
    KeyValueStore& remote_;
    std::vector<std::string> keys_;
    bool applying_ = false;
};

}  // namespace orvane

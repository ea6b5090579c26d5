#pragma once
// When the application state moves the index to the E5 embedder, and the
// crash guard around it. The steps themselves are AppState's
// (startEmbedderUpgrade, in embedder_upgrade_start.cpp); this header holds the
// decisions, so each row of the table can be checked on its own.

#include "indexing/crash_sentinel.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace orvane {

class KeyValueStore;

namespace embedder_upgrade_start {

// The crash-sentinel key of the upgrade.
inline constexpr const char* kSentinelKey = "__e5-embedder-upgrade__";

enum class Step {
    ignore,    // an upgrade already runs
    decline,   // no model on disk and no approval: summaries start, nothing else
    load,      // load (downloading when approved) the model
    failed,    // the model could not be loaded: summaries start
    refused,   // the upgrade crashed this machine twice: summaries start
    upgrade,   // re-embed the index
};

// Before the model is loaded.
Step beforeLoading(bool running, bool modelOnDisk, const KeyValueStore& settings);
// Once the loader is done: whether it holds an embedder, and the key's strikes.
Step afterLoading(bool loaded, std::int64_t strikes);
// Whether a path of the upgrade starts the summariser: unless answering is
// switched off ("orvane.ai.enabled" holds false).
bool digestAllowed(const KeyValueStore& settings);

// The upgrade's crash guard. Its marker names the key while the upgrade runs;
// a launch that finds it left by a dead process counts a strike. The marker is
// also removed when the guard is destroyed, since that happens only on an
// orderly end of the application: a clean quit during a long upgrade is no crash.
class Guard {
public:
    explicit Guard(const std::filesystem::path& directory) : sentinel_(directory) {}
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    std::int64_t strikes() const { return sentinel_.strikes(kSentinelKey); }
    void begin();
    // The upgrade completed: the marker and the key's strikes are gone.
    void end();

private:
    CrashSentinel sentinel_;
    bool inFlight_ = false;
};

}  // namespace embedder_upgrade_start
}  // namespace orvane

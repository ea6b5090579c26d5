#pragma once
// LibrarySync: makes each of the user's machines known to the others through
// the user's record database (platform/cloud_record_store.h). It publishes
// this machine as one "device" record (sync/record_mapping.h) and keeps the
// other machines' device records as rows of the index's devices table; a
// device whose record is removed leaves the table. Only device records travel
// this way: organisation and index travel through folder sync.
//
// Nothing runs until start(), which the Sync settings call when the device
// records are chosen. An attempt checks the account (up to six times, two
// seconds apart), saves this machine's record when it is due, fetches what
// changed and reports the outcome. Attempts run one at a time on the engine's
// own queue: one asked for while another is due or under way is merged into
// it. Status changes reach the status model on the main executor, in order.

#include "base/executor.h"
#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "platform/cloud_record_store.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvane {

class IndexStore;
class SyncStatusModel;

class LibrarySync {
public:
    // What the record database's fetches have reached, across launches.
    static constexpr std::string_view kStateKey = Settings::librarySyncState.key;
    static constexpr int kAccountChecks = 6;
    static constexpr std::chrono::seconds kAccountCheckInterval{2};
    // Failure sentences are cut to this many bytes for the status: enough
    // that a sentence naming a path is never cut inside it.
    static constexpr std::size_t kStatusMessageLimit = 4096;
    // The outcome of the last attempt, replaced whole each time; in the
    // application's own folder (a fixed name in the shared temporary folder
    // could be a link another user planted).
    static constexpr std::string_view kOutcomeFileName = "orvane_librarysync.log";

    struct Environment {
        KeyValueStore& settings;
        // Status changes run here.
        MainExecutor& main;
        // The record database as the settings now choose it; null when none is set up.
        std::function<std::unique_ptr<CloudRecordStore>()> recordStore;
        std::string deviceId;    // Device::id
        std::string deviceName;  // shown on the other machines
        // Seconds since 1970.
        std::function<double()> now;
        std::filesystem::path outcomeFile;
        // The pause between two account checks; absent: sleeps.
        std::function<void(Duration)> wait;
    };

    LibrarySync(IndexStore& store, SyncStatusModel& status, Environment environment);
    // Finishes the attempt under way; no later one runs.
    ~LibrarySync();
    LibrarySync(const LibrarySync&) = delete;
    LibrarySync& operator=(const LibrarySync&) = delete;

    // On the main thread. Does nothing unless the device records are chosen
    // ("syncLibraryViaICloud"). Without a record database reports unentitled;
    // otherwise queues this machine's record and runs an attempt — also when
    // it already ran in this process, so choosing the method again starts again.
    void start();
    // An attempt with what is due; start() when nothing has started yet.
    void syncNow();
    // Whether a record database was found by start().
    bool hasEngine() const;
    // Whether an attempt is due or under way.
    bool attemptPending() const;
    // Waits until the attempts queued so far have run (tests, shut-down).
    void waitUntilIdle();

private:
    struct State;
    void runAttempt();
    void attempt();
    void report(std::function<void(SyncStatusModel&)> change);
    void finish(const std::string& outcome);
    void applyChanges(const CloudRecordStore::Changes& changes);

    IndexStore& store_;
    SyncStatusModel& status_;
    Environment environment_;
    std::unique_ptr<State> state_;
};

}  // namespace orvane

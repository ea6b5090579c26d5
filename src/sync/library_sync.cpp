#include "sync/library_sync.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/serial_queue.h"
#include "base/settings_keys.h"
#include "store/index_store.h"
#include "store/index_store_devices.h"
#include "sync/record_mapping.h"
#include "sync/sync_files.h"
#include "sync/sync_status_model.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>

namespace orvane {

namespace {

constexpr std::string_view kDeviceKind = "device";

// The key of a record named kind:key.
std::string keyOf(std::string_view name) {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(name.substr(colon + 1));
}

}  // namespace

struct LibrarySync::State {
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // The record database; set on the main thread, read by attempts.
    mutable std::mutex lock;
    std::shared_ptr<CloudRecordStore> records;
    // An attempt is queued or under way.
    std::atomic<bool> attemptPending{false};  // an attempt is running
    std::atomic<bool> attemptQueued{false};   // an attempt waits on the queue to begin
    // This machine's record is still to be saved.
    std::atomic<bool> recordDue{false};
    SerialQueue queue{"org.orvane.Orvane.librarysync"};
};

LibrarySync::LibrarySync(IndexStore& store, SyncStatusModel& status, Environment environment)
    : store_(store), status_(status), environment_(std::move(environment)), state_(std::make_unique<State>()) {
    if (!environment_.wait) environment_.wait = [](Duration pause) { std::this_thread::sleep_for(pause); };
}

LibrarySync::~LibrarySync() {
    state_->alive.reset();
    state_->queue.shutDown();
}

void LibrarySync::report(std::function<void(SyncStatusModel&)> change) {
    std::weak_ptr<bool> alive = state_->alive;
    // An attempt that ends after the user chose another method says nothing:
    // the status already says off and must stay so.
    environment_.main.post([alive, change = std::move(change), &status = status_, &settings = environment_.settings] {
        if (alive.lock() && readSetting(settings, Settings::syncViaCloud)) change(status);
    });
}

bool LibrarySync::hasEngine() const {
    const std::lock_guard guard(state_->lock);
    return state_->records != nullptr;
}

bool LibrarySync::attemptPending() const { return state_->attemptPending || state_->attemptQueued; }

void LibrarySync::waitUntilIdle() { state_->queue.sync([] {}); }

void LibrarySync::start() {
    if (!readSetting(environment_.settings, Settings::syncViaCloud)) return;
    std::unique_ptr<CloudRecordStore> records = environment_.recordStore ? environment_.recordStore() : nullptr;
    if (!records) {
        log("Orvane LibrarySync: chosen, but no device record service is set up on this computer — skipping");
        report([](SyncStatusModel& s) { s.phase = SyncStatusModel::Phase::unentitled(); });
        return;
    }
    {
        // The database follows the settings (the shared folder); the same one is kept.
        const std::lock_guard guard(state_->lock);
        if (!state_->records || state_->records->location() != records->location()) state_->records = std::move(records);
    }
    state_->recordDue = true;
    log("Orvane LibrarySync: started — publishing device \u201c", environment_.deviceName, "\u201d");
    runAttempt();
}

void LibrarySync::syncNow() {
    if (!hasEngine()) return start();
    runAttempt();
}

void LibrarySync::runAttempt() {
    // One attempt at a time, on the queue. A request while one waits to begin
    // joins it; a request while one runs queues one more, which sees what
    // changed after the running one began.
    if (state_->attemptQueued.exchange(true)) {
        log("Orvane LibrarySync: an attempt is already waiting to begin; this one joins it");
        return;
    }
    report([](SyncStatusModel& s) { s.phase = SyncStatusModel::Phase::connecting(); });
    state_->queue.async([this] {
        state_->attemptPending = true;
        state_->attemptQueued = false;
        attempt();
        state_->attemptPending = false;
    });
}

void LibrarySync::finish(const std::string& outcome) {
    log("Orvane LibrarySync: ", outcome);
    if (!environment_.outcomeFile.empty()) writeFileAtomically(environment_.outcomeFile.string(), outcome);
}

void LibrarySync::attempt() {
    std::shared_ptr<CloudRecordStore> records;
    {
        const std::lock_guard guard(state_->lock);
        records = state_->records;
    }
    if (!records) return;

    // ---- The account ----
    for (int check = 1;; ++check) {
        const auto answer = records->accountStatus();
        const int status = static_cast<int>(answer.value_or(CloudRecordStore::AccountStatus::couldNotDetermine));
        log("Orvane LibrarySync: account status attempt ", check, " = ", status,
            " (0=couldNotDetermine 1=available 2=restricted 3=noAccount 4=temporarilyUnavailable)");
        if (answer == CloudRecordStore::AccountStatus::available) break;
        environment_.wait(kAccountCheckInterval);
        if (check == kAccountChecks) {
            finish("account NOT available — status " + std::to_string(status));
            report([status](SyncStatusModel& s) { s.phase = SyncStatusModel::Phase::accountUnavailable(status); });
            return;
        }
    }
    report([](SyncStatusModel& s) { s.phase = SyncStatusModel::Phase::syncing(); });

    // ---- Send this machine's record when due, then fetch ----
    std::optional<std::string> error;
    if (state_->recordDue) {
        const PortableDevice self{environment_.deviceId, environment_.deviceName, environment_.now()};
        error = records->save({RecordMapping::record(kDeviceKind, self.id, self)});
        log("Orvane LibrarySync: sent ", error ? 0 : 1, " record(s), ", error ? 1 : 0, " failed");
        if (!error) state_->recordDue = false;
    }
    if (!error) {
        // What the fetches reached, for the database it was reached in.
        const std::string location = records->location() + '\n';
        const std::string saved = readSetting(environment_.settings, Settings::librarySyncState);
        const std::string since = saved.starts_with(location) ? saved.substr(location.size()) : std::string();
        std::string fetchError;
        if (const auto changes = records->fetchChanges(RecordMapping::kZone, since, fetchError)) {
            applyChanges(*changes);
            environment_.settings.setValue(Settings::librarySyncState.key, location + changes->state);
        } else {
            error = fetchError;
        }
    }
    if (error) {
        finish("initial sync FAILED — " + *error);
        report([phase = SyncStatusModel::Phase::failed(sync_files::cutText(*error, kStatusMessageLimit))](
                   SyncStatusModel& s) { s.phase = phase; });
        return;
    }
    const int devices = static_cast<int>(store_.devicesFacet().devices().size());
    finish("initial sync ok — " + std::to_string(devices) + " device(s) known");
    report([devices, now = environment_.now()](SyncStatusModel& s) {
        s.phase = SyncStatusModel::Phase::upToDate();
        s.lastSync = now;
        s.deviceCount = devices;
    });
}

void LibrarySync::applyChanges(const CloudRecordStore::Changes& changes) {
    for (const CloudRecord& record : changes.modified) {
        if (RecordMapping::kindOf(record) != kDeviceKind) continue;
        const auto device = RecordMapping::device(record);
        // A record speaks only for the machine it is named after.
        if (!device || device->id != keyOf(record.name) || !sync_files::isDeviceId(device->id)) continue;
        if (device->id == environment_.deviceId || !std::isfinite(device->lastSeen)) continue;
        const std::string name = device->name.empty() ? std::string(sync_files::kUnknownDeviceName)
                                                      : sync_files::cutText(device->name, sync_files::kMaxDeviceNameBytes);
        if (!store_.devicesFacet().upsertRemoteDevice(device->id, name, device->lastSeen, "")) continue;
        log("Orvane LibrarySync: learned device \u201c", name, "\u201d from the device records");
    }
    for (const std::string& name : changes.deleted) {
        if (name.substr(0, name.find(':')) != kDeviceKind) continue;
        const std::string id = keyOf(name);
        if (id == environment_.deviceId) {
            // Someone removed this machine's record: it is published again at the next attempt.
            state_->recordDue = true;
            continue;
        }
        if (!store_.devicesFacet().removeRemoteDevice(id)) continue;
        log("Orvane LibrarySync: device ", id, " left the device records");
    }
}

}  // namespace orvane

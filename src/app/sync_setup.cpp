// The application state's side of sync between machines: the status models,
// the folder-sync engine over this process's store, and the settings that
// start and stop it.

#include "app/app_state.h"
#include "app/launch_sequence.h"

#include "base/settings_keys.h"
#include "platform/device.h"
#include "search/embedder.h"
#include "store/index_store.h"
#include "platform/cloud_record_store.h"
#include "store/index_store_devices.h"
#include "sync/folder_sync.h"
#include "sync/library_sync.h"
#include "sync/sync_files.h"
#include "sync/sync_status_model.h"

#include <unistd.h>

#include <chrono>
#include <utility>

namespace orvane {

struct AppState::Sync {
    SyncStatusModel cloudStatus;
    SyncStatusModel folderStatus;
    std::unique_ptr<FolderSync> folderSync;
    std::unique_ptr<LibrarySync> librarySync;
    bool folderSyncHearsIndexChanges = false;
};

namespace {

double nowSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The device records live in the shared sync folder, beside the machines'
// folders (whose names are device ids, so this one is never taken for one).
constexpr std::string_view kDeviceRecordsFolder = "Device Records";

}  // namespace

// The name this machine was registered under at launch.
std::string AppState::syncDeviceName() {
    std::string name;
    for (const auto& device : store_->devicesFacet().devices()) {
        if (device.isSelf) name = device.name;
    }
    if (name.empty()) {
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        name = LaunchSequence::deviceName(std::nullopt, host);
    }
    return name;
}

// Made on first use; never replaced.
SyncStatusModel& AppState::syncStatus() {
    if (!sync_) sync_ = std::make_shared<Sync>();
    return sync_->cloudStatus;
}

SyncStatusModel& AppState::folderStatus() {
    if (!sync_) sync_ = std::make_shared<Sync>();
    return sync_->folderStatus;
}

FolderSync& AppState::folderSync() {
    Sync& sync = (folderStatus(), *sync_);
    if (sync.folderSync) return *sync.folderSync;
    FolderSync::Environment environment{
        .settings = settings_,
        .main = main_,
        .applicationFolder = ownFolder(),
        .identity = {Device::id(settings_), syncDeviceName(), Device::symbol()},
        .now = nowSince1970,
        .embedder =
            [this] {
                const auto embedder = activeEmbedder_->current();
                return std::pair{embedder->id(), embedder->dimension()};
            },
        .indexDidChange = [this] { postIndexDidChange("another computer's changes were applied"); },
        .reloadSearchIndex = [this] { reloadSearchIndex(); },
        // The window that shows a Cairn another computer's merge joined into
        // another shows the Cairn it joined.
        .cairnsJoined =
            [this](const std::map<std::int64_t, std::int64_t>& moved) {
                if (!activeLibraryModel_) return;
                const auto shown = activeLibraryModel_->selectedCairn();
                if (const auto to = shown ? moved.find(*shown) : moved.end(); to != moved.end()) {
                    activeLibraryModel_->showCairn(to->second);
                }
            },
    };
    sync.folderSync = std::make_unique<FolderSync>(*store_, sync.folderStatus, std::move(environment));
    // Every index change is published at the engine's next pass, which runs now.
    if (!std::exchange(sync.folderSyncHearsIndexChanges, true)) {
        indexDidChange.add([&sync] {
            if (sync.folderSync) sync.folderSync->indexDidChange();
        });
    }
    return *sync.folderSync;
}

LibrarySync& AppState::librarySync() {
    Sync& sync = (syncStatus(), *sync_);
    if (sync.librarySync) return *sync.librarySync;
    LibrarySync::Environment environment{
        .settings = settings_,
        .main = main_,
        .recordStore = [this]() -> std::unique_ptr<CloudRecordStore> {
            const std::string folder = readSetting(settings_, Settings::syncFolderPath);
            if (folder.empty()) return nullptr;
            const std::filesystem::path shared(folder);
            return std::make_unique<FolderCloudRecordStore>(shared / sync_files::kRootName / kDeviceRecordsFolder,
                                                            shared);
        },
        .deviceId = Device::id(settings_),
        .deviceName = syncDeviceName(),
        .now = nowSince1970,
        .outcomeFile = ownFolder() / LibrarySync::kOutcomeFileName,
        .wait = {},
    };
    sync.librarySync = std::make_unique<LibrarySync>(*store_, sync.cloudStatus, std::move(environment));
    return *sync.librarySync;
}

void AppState::syncNow() {
    if (readSetting(settings_, Settings::syncMethod) == "folder") {
        folderSync().syncNow();
    } else {
        librarySync().syncNow();
    }
}

void AppState::useNewSyncId() {
    Sync& sync = (folderStatus(), *sync_);
    // The engines under the old id finish what they run first; both are made
    // again under the new one.
    sync.folderSync.reset();
    sync.librarySync.reset();
    settings_.setValue(Settings::deviceIdentity.key, std::string());
    const std::string id = Device::id(settings_);
    store_->devicesFacet().registerSelfDevice(id, syncDeviceName(), Device::symbol(), nowSince1970()).ignoreFailure();
    sync.folderStatus.idInUseElsewhere = false;
    const std::string method = readSetting(settings_, Settings::syncMethod);
    if (method == "folder") folderSync().start();
    if (method == "icloud") librarySync().start();
}

void AppState::loadDevices(std::function<void(std::vector<DeviceRow>)> done) {
    MainExecutor& main = main_;
    syncStatus();  // makes sync_, whose life bounds the answer's
    std::weak_ptr<Sync> alive = sync_;
    // The thread may start only once the application is quitting (the Sync
    // pane shown just before): it reads the store only while it is open.
    startThread([reads = storeReads_, &main, alive, done = std::move(done)]() mutable {
        std::vector<DeviceRow> rows;
        if (!reads->run([&rows](IndexStore& store) { rows = store.devicesFacet().devices(); })) return;
        main.post([alive, done = std::move(done), rows = std::move(rows)]() mutable {
            if (alive.lock()) done(std::move(rows));
        });
    });
}

void AppState::setSyncMethod(const std::string& method) {
    settings_.setValue(Settings::syncMethod.key, method);
    settings_.setValue(Settings::syncViaCloud.key, method == "icloud");
    settings_.setValue(Settings::syncViaFolder.key, method == "folder");
    if (method == "icloud") {
        librarySync().start();
    } else {
        // A device-record engine that ran is not stopped; its status says off.
        syncStatus().phase = SyncStatusModel::Phase::off();
    }
    if (method == "folder") {
        folderSync().start();
    } else {
        folderSync().stop();
    }
}

void AppState::setSyncFolder(const std::filesystem::path& folder) {
    settings_.setValue(Settings::syncFolderPath.key, folder.string());
    const std::string method = readSetting(settings_, Settings::syncMethod);
    if (method == "folder") folderSync().start();
    // The device records live in the folder: a new folder starts them again there.
    if (method == "icloud") librarySync().start();
}

}  // namespace orvane

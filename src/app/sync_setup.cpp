// The application state's side of sync between machines: the status models,
// the folder-sync engine over this process's store, and the settings that
// start and stop it.

#include "app/app_state.h"
#include "app/launch_sequence.h"

#include "base/settings_keys.h"
#include "platform/device.h"
#include "search/embedder.h"
#include "store/index_store.h"
#include "sync/folder_sync.h"
#include "sync/sync_status_model.h"

#include <unistd.h>

#include <chrono>

namespace orvane {

struct AppState::Sync {
    SyncStatusModel cloudStatus;
    SyncStatusModel folderStatus;
    std::unique_ptr<FolderSync> folderSync;
};

namespace {

double nowSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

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
    // The name this machine was registered under at launch.
    std::string name;
    for (const auto& device : store_->devices()) {
        if (device.isSelf) name = device.name;
    }
    if (name.empty()) {
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        name = LaunchSequence::deviceName(std::nullopt, host);
    }
    FolderSync::Environment environment{
        .settings = settings_,
        .main = main_,
        .applicationFolder = ownFolder(),
        .identity = {Device::id(settings_), name, Device::symbol()},
        .now = nowSince1970,
        .embedder =
            [this] {
                const auto embedder = activeEmbedder_->current();
                return std::pair{embedder->id(), embedder->dimension()};
            },
        .indexDidChange = [this] { postIndexDidChange("another computer's changes were applied"); },
        .reloadSearchIndex = [this] { reloadSearchIndex(); },
    };
    sync.folderSync = std::make_unique<FolderSync>(*store_, sync.folderStatus, std::move(environment));
    // Every index change is published at the engine's next pass, which runs now.
    indexDidChange.add([engine = sync.folderSync.get()] { engine->indexDidChange(); });
    return *sync.folderSync;
}

void AppState::setSyncMethod(const std::string& method) {
    settings_.setValue(Settings::syncMethod.key, method);
    settings_.setValue(Settings::syncViaCloud.key, method == "icloud");
    settings_.setValue(Settings::syncViaFolder.key, method == "folder");
    // No iCloud engine runs on this system; its status says off for every other method.
    if (method != "icloud") syncStatus().phase = SyncStatusModel::Phase::off();
    if (method == "folder") {
        folderSync().start();
    } else {
        folderSync().stop();
    }
}

void AppState::setSyncFolder(const std::filesystem::path& folder) {
    settings_.setValue(Settings::syncFolderPath.key, folder.string());
    if (readSetting(settings_, Settings::syncMethod) == "folder") folderSync().start();
}

}  // namespace orvane

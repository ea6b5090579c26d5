#include "app/launch_sequence.h"

#include "app/app_state.h"
#include "app/import_queue.h"
#include "app/watched_folders.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/serial_queue.h"
#include "base/settings_keys.h"
#include "extract/media_tool_runner.h"
#include "indexing/folder_watcher.h"
#include "platform/device.h"
#include "search/search_engine.h"
#include "store/index_store.h"
#include "store/index_store_devices.h"
#include "store/index_store_folders.h"
#include "store/index_store_portable.h"

#include <chrono>
#include <sstream>

#include <unistd.h>

namespace orvane {

namespace {

constexpr std::string_view kRemovedAtLaunch[] = {Settings::sidebarIconColor.key, Settings::sidebarIconColorCustom.key};
// /etc/machine-info is a few lines; anything larger is not it.
constexpr std::size_t kMaxMachineInfoBytes = 64 * 1024;

double secondsSince1970() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// PRETTY_HOSTNAME of /etc/machine-info: the name the user gave this machine.
std::optional<std::string> prettyHostName() {
    std::string text;
    if (!readWholeFile("/etc/machine-info", text, kMaxMachineInfoBytes)) return std::nullopt;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("PRETTY_HOSTNAME=")) continue;
        auto value = line.substr(16);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "Linux";
    return name;
}

}  // namespace

std::string LaunchSequence::deviceName(const std::optional<std::string>& prettyName, const std::string& host) {
    if (prettyName && !prettyName->empty()) return *prettyName;
    std::string name = host;
    for (auto at = name.find(".local"); at != std::string::npos; at = name.find(".local")) name.erase(at, 6);
    return name;
}

LaunchSequence::LaunchSequence(AppState& state, SerialQueue& utility, SerialQueue& loader)
    : state_(state), utility_(utility), loader_(loader) {}

void LaunchSequence::run(const std::function<void()>& verificationDispatch) {
    KeyValueStore& settings = state_.settings();
    const AppEnvironment& environment = state_.environment();
    IndexStore& store = state_.store();
    // Media tool: a newly installed one re-reads what only it can decode;
    // a removed one is forgotten, so that installing it again does the same.
    const bool seen = readSetting(settings, Settings::mediaToolSeen);
    const bool present =
        environment.mediaToolPresent ? environment.mediaToolPresent() : ExternalTools::ffmpeg().has_value();
    if (present && !seen) state_.ffmpegBecameAvailable();
    state_.rereadNewlyReadableFiles();
    if (!present && seen) settings.setValue(Settings::mediaToolSeen.key, false);
    for (std::string_view key : kRemovedAtLaunch) settings.removeValue(key);

    const double now = secondsSince1970();
    // Each is written again at the next launch when it fails now.
    store.devicesFacet().registerSelfDevice(Device::id(settings), deviceName(prettyHostName(), hostName()), Device::symbol(), now)
        .ignoreFailure();
    store.portableFacet().ensureGuids().ignoreFailure();
    // Before anything is purged, repaired or watched: a run that ends the
    // process in place leaves the library as this launch found it.
    if (verificationDispatch) verificationDispatch();

    store.foldersFacet().purgeRemovedFolders().ignoreFailure();
    store.foldersFacet().canonicalizeFolderPaths().ignoreFailure();
    WatchedFolders& folders = state_.watchedFolders();
    folders.repairMovedFolders();
    folders.migrateFoldersToLinkedCairns();

    utility_.async([&store, now] {
        store.foldersFacet().purgeIgnorableFiles().ignoreFailure();
        store.devicesFacet().syncSelfPresence(now).ignoreFailure();
        WatchedFolders::backfillFolderBookmarks(store);
    });

    state_.folders = store.foldersFacet().folders();
    state_.refreshStats();
    folders.startWatching();
    // Sync goes on as it was left: the method chosen before starts again.
    if (const std::string method = readSetting(settings, Settings::syncMethod); method == "folder" || method == "icloud") {
        state_.setSyncMethod(method);
    }
    state_.watchMounts();
    state_.imports().resumeSavedJobs();
    state_.searchEngine().warmUp();

    loader_.async([this] {
        state_.loadSearchIndexNow();
        state_.onMain([this] {
            state_.indexLoaded = true;
            state_.startEmbedderUpgrade();
        });
        state_.buildWordIndexNow();
        state_.indexer().requestRun(false);
    });
}

}  // namespace orvane

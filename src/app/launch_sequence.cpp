// The launch sequence of the application state.

#include "app/app_state.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/serial_queue.h"
#include "base/settings_keys.h"
#include "extract/media_tool_runner.h"
#include "indexing/folder_watcher.h"
#include "platform/device.h"
#include "search/search_engine.h"
#include "store/index_store.h"

#include <chrono>
#include <sstream>

#include <unistd.h>

namespace orvane {

namespace {

constexpr const char* kRemovedAtLaunch[] = {"sidebarIconColor", "sidebarIconColorCustom"};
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

std::string AppState::deviceName(const std::optional<std::string>& prettyName, const std::string& host) {
    if (prettyName && !prettyName->empty()) return *prettyName;
    std::string name = host;
    for (auto at = name.find(".local"); at != std::string::npos; at = name.find(".local")) name.erase(at, 6);
    return name;
}

void AppState::watchMounts() {
    // The thread touches nothing of the state: it posts, and the post checks
    // that the state still exists.
    std::weak_ptr<bool> alive = alive_;
    mountWatcher_ = std::make_unique<MountWatcher>(
        [this, alive, &main = main_] {
            main.post([this, alive] {
                if (alive.lock()) volumesDidChange.notify();
            });
        },
        environment_.mountTable);
    std::string error;
    if (!mountWatcher_->start(&error)) {
        log("Orvane mount watcher: ", error, "; drives plugged in from now on are seen at the next launch");
    }
}

void AppState::start(const std::function<void()>& verificationDispatch) {
    // Media tool: a newly installed one re-reads what only it can decode;
    // a removed one is forgotten, so that installing it again does the same.
    const bool seen = readSetting(settings_, Settings::mediaToolSeen);
    const bool present =
        environment_.mediaToolPresent ? environment_.mediaToolPresent() : ExternalTools::ffmpeg().has_value();
    if (present && !seen) ffmpegBecameAvailable();
    rereadNewlyReadableFiles();
    if (!present && seen) settings_.setValue(Settings::mediaToolSeen.key, false);
    for (const char* key : kRemovedAtLaunch) settings_.removeValue(key);

    const double now = secondsSince1970();
    store_->registerSelfDevice(Device::id(settings_), deviceName(prettyHostName(), hostName()), Device::symbol(),
                               now);
    store_->ensureGuids();
    // Before anything is purged, repaired or watched: a run that ends the
    // process in place leaves the library as this launch found it.
    if (verificationDispatch) verificationDispatch();

    store_->purgeRemovedFolders();
    store_->canonicalizeFolderPaths();
    repairMovedFolders();
    migrateFoldersToLinkedCairns();

    utility_->async([this, now] {
        store_->purgeIgnorableFiles();
        store_->syncSelfPresence(now);
        backfillFolderBookmarks(*store_);
    });

    folders = store_->folders();
    refreshStats();
    startWatching();
    watchMounts();
    resumeImportJobs();
    searchEngine_->warmUp();

    loader_->async([this] {
        loadSearchIndexNow();
        onMain([this] {
            indexLoaded = true;
            startEmbedderUpgrade();
        });
        indexer_->requestRun(false);
    });
}

}  // namespace orvane

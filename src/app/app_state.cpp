/*
 * Brings up the application state and holds the operations that act on it as a whole: locating,
 * locking and opening the index, moving it, restarting the program and telling observers of
 * changes. The constructor does the ordered work: fill gaps in the environment, wait for a
 * predecessor, apply a pending reset, resolve the folder, lock it, open the store, then build the
 * engines over the store. A move of the index is only recorded in the settings here; the
 * constructor of the next instance acts on it. Callbacks that may arrive late hold a weak
 * reference to `alive_`, which the destructor drops, so they do nothing once the state has gone.
 */
#include "app/app_state.h"

#include "app/import_queue.h"
#include "app/launch_sequence.h"
#include "app/watched_folders.h"

#include "answer/background_summariser.h"
#include "base/background_threads.h"
#include "base/child_process.h"
#include "base/log.h"
#include "base/serial_queue.h"
#include "base/settings_keys.h"
#include "extract/comic_archive.h"
#include "extract/media_tool_runner.h"
#include "extract/text_extractor.h"
#include "indexing/folder_watcher.h"
#include "ml/e5_loader.h"
#include "ml/hub_client.h"
#include "platform/xdg_folders.h"
#include "search/nl_embedder.h"
#include "search/search_engine.h"
#include "search/vector_index.h"
#include "search/visual_index.h"
#include "store/index_store.h"
#include "store/index_store_scopes.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace orvane {

namespace fs = std::filesystem;

namespace {

// Holds the first state whose construction completed; a second one built meanwhile does not
// replace it, and only the state held here clears it.
std::atomic<AppState*> sharedInstance{nullptr};

constexpr const char* kRelaunchedFromVariable = AppState::kRelaunchedFromVariable;
// How often a relaunched instance looks whether its predecessor has ended.
constexpr std::chrono::milliseconds kRelaunchPoll{50};
// The command line of this process is read back to start the new one with it.
constexpr std::size_t kMaxCommandLineBytes = 1 << 20;

// A relaunched instance must not open the index (or move it) while the
// instance that started it still has it open.
void waitForPredecessor() {
    const char* value = std::getenv(kRelaunchedFromVariable);
    if (!value || !*value) return;
    // Text that is not a number yields 0, which the test below turns away. That matters because
    // `kill` with pid 0 addresses the caller's own process group and would succeed until the
    // deadline.
    const long pid = std::strtol(value, nullptr, 10);
    ::unsetenv(kRelaunchedFromVariable);
    if (pid <= 1) return;
    const auto deadline = std::chrono::steady_clock::now() + AppState::kRelaunchWait;
    // Signal 0 delivers nothing and only asks whether the process exists. EPERM also means that it
    // exists, under another user, so the wait goes on; another error, such as ESRCH, ends it. With
    // a 50 ms poll and a 10 s limit that is at most about 200 looks.
    while (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) {
        if (std::chrono::steady_clock::now() >= deadline) {
            log("Orvane: the previous instance (", pid, ") is still running; going on");
            return;
        }
        std::this_thread::sleep_for(kRelaunchPoll);
    }
}

// Starts this program again with its own command line; true once the new
// process runs (posix_spawn reports a failed exec).
bool spawnThisProgram() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string line;
    line.assign(std::istreambuf_iterator<char>(in), {});
    if (line.size() > kMaxCommandLineBytes) return false;
    std::vector<std::string> arguments;
    // The kernel ends each argument with a NUL byte. "orvane\0--x\0" gives "orvane" and "--x":
    // after the second NUL `start` equals the size and the loop ends, so no empty argument is
    // added at the end, while an empty one in the middle is kept.
    for (std::size_t start = 0; start < line.size();) {
        const auto end = line.find('\0', start);
        arguments.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::error_code error;
    // The program is taken from the process's own link and not from the first argument, which may
    // be a bare name or a relative path.
    const auto program = fs::read_symlink("/proc/self/exe", error);
    if (error || arguments.empty()) return false;
    SpawnRequest request;
    request.program = program.string();
    request.arguments = std::move(arguments);
    for (std::string& variable : currentEnvironment()) {
        // An entry of this name already in the environment is left out, so that the new process
        // finds exactly one, holding the pid of this process.
        if (!variable.starts_with(std::string(kRelaunchedFromVariable) + "=")) {
            request.environment.push_back(std::move(variable));
        }
    }
    request.environment.push_back(std::string(kRelaunchedFromVariable) + "=" + std::to_string(::getpid()));
    pid_t child = 0;
    const int rc = spawnProcess(request, child);
    if (rc != 0) log("Orvane: relaunch failed: ", std::string(std::strerror(rc)));
    return rc == 0;
}

// `std::exit` does not unwind the stack, so when this runs inside the AppState constructor, the
// members built so far are not destroyed.
[[noreturn]] void endProcess(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::exit(1);
}

}  // namespace

ExtractionFormats AppState::extractionFormats() {
    ExtractionFormats formats;
    auto copy = [](const auto& set) { return std::set<std::string, std::less<>>(set.begin(), set.end()); };
    formats.supportedExtensions = copy(TextExtractor::supportedExtensions());
    formats.imageExtensions = copy(TextExtractor::imageExtensions());
    formats.comicExtensions = copy(ComicArchive::extensions());
    formats.audioExtensions = copy(TextExtractor::audioExtensions());
    formats.videoExtensions = copy(TextExtractor::videoExtensions());
    formats.undecodableContainers = copy(TextExtractor::containersNeedingMediaTool());
    formats.isTextLike = [](std::string_view extension) { return DocumentReaders::isTextLike(extension); };
    // Looked up at the moment of the call: a set of formats made earlier, such as the one handed
    // to the store, keeps the answer it was made with.
    formats.mediaToolAvailable = ExternalTools::ffmpeg().has_value();
    return formats;
}

AppState::AppState(KeyValueStore& settings, MainExecutor& main, Environment environment)
    : settings_(settings), main_(main), environment_(std::move(environment)), alive_(std::make_shared<bool>(true)) {
    if (environment_.home.empty()) {
        environment_.home = XdgFolders::home().value_or(fs::path()).string();
    }
    // These hooks are filled in once, so later code calls them without a test. `quit` gets no
    // default, which is why relaunch() tests it.
    if (!environment_.loginItem) environment_.loginItem = LoginItem::forThisApplication();
    if (!environment_.startNewInstance) environment_.startNewInstance = spawnThisProgram;
    if (!environment_.fatal) environment_.fatal = endProcess;

    launchAtLogin_ = environment_.loginItem->isEnabled();
    vectorIndex_ = std::make_unique<VectorIndex>();
    visualIndex_ = std::make_unique<VisualIndex>();
    // Downloaded models stay inside an isolated index folder.
    const fs::path modelFolder = ownFolder() / "mlx";
    SnapshotDownloader fetch = environment_.searchModelDownloader;
    if (!fetch) fetch = HubClient(HubClient::endpointFrom(settings_)).downloader();
    e5Loader_ = E5Loader::create(main_, modelFolder.string(), std::move(fetch));
    e5Loader_->setObserver([this](const ModelLoadState& state) { searchModel = state; });
    watcher_ = std::make_unique<FolderWatcher>(main_);
    utility_ = std::make_unique<SerialQueue>("org.orvane.Orvane.utility");
    loader_ = std::make_unique<SerialQueue>("org.orvane.Orvane.index-load");
    importer_ = std::make_unique<SerialQueue>("org.orvane.Orvane.import");
    // The three parts receive a state that is still under construction: `store_`, `searchEngine_`
    // and `indexer_` are null here, so their constructors must not reach for them.
    launch_ = std::make_unique<LaunchSequence>(*this, *utility_, *loader_);
    imports_ = std::make_unique<ImportQueue>(*this, *importer_);
    watchedFolders_ = std::make_unique<WatchedFolders>(*this, *utility_);

    if (environment_.heldModifiers) {
        // The mask drops bits other than the four known keys before the exact comparison. Shift,
        // Control and Option give 1 + 2 + 4 = 7 and match; with Command held as well the value is
        // 15 and does not.
        const unsigned held = environment_.heldModifiers() & (shift | control | option | command);
        gestureResetRequested_ = held == (shift | control | option);
    }

    waitForPredecessor();
    // Comes after the wait, so that a predecessor has had its time to let go of the files, and
    // before resolve(), so that the location is worked out from what the reset leaves behind.
    if (readSetting(settings_, Settings::pendingFactoryReset)) {
        IndexLocation::factoryReset(settings_, environment_.applicationFolder);
    }
    const auto mounts = environment_.mounts ? environment_.mounts() : MountSnapshot{};
    auto resolved = IndexLocation::resolve(settings_, environment_.applicationFolder, environment_.qaIndexDirectory,
                                           mounts);
    relocationFailure_ = resolved.relocationFailure;
    if (resolved.database.empty()) {
        environment_.fatal("Orvane cannot find your home folder, so it has nowhere to keep its library. Set HOME to "
                           "your home folder, then open Orvane again.");
        throw std::runtime_error("no home folder");  // as below: a returning fatal handler still stops here
    }
    // The lock is taken before the database is opened, so a second instance is turned away without
    // having opened the store.
    lockAndRestrictIndex(resolved.database.parent_path());
    try {
        store_ = std::make_unique<IndexStore>(resolved.database, settings_,
                                              environment_.formats ? *environment_.formats : extractionFormats());
    } catch (const std::exception& error) {
        environment_.fatal("Orvane could not open its index database at " + resolved.database.string() + ": " +
                           error.what());
        throw;  // a fatal handler that returns (tests) still stops the construction
    }
    storeReads_ = std::make_shared<StoreReads>(*store_);
    indexAvailability.blockedDrive = resolved.blockedDrive;

    // Every start begins with the English NLEmbedder; the search engine and the indexer both refer
    // to this one ActiveEmbedder object, so it must outlive them.
    activeEmbedder_ = std::make_unique<ActiveEmbedder>(NLEmbedder::english());
    searchEngine_ = std::make_unique<SearchEngine>(*store_, *vectorIndex_, *activeEmbedder_, settings_);
    auto options = environment_.indexer;
    if (options.appFolder.empty()) options.appFolder = environment_.applicationFolder;
    // A raw pointer into this state: the member order in the class destroys the indexer before the
    // visual index it points to.
    if (!options.visualIndex) options.visualIndex = visualIndex_.get();
    indexer_ = std::make_unique<Indexer>(*store_, *vectorIndex_, *activeEmbedder_, settings_, main_, options);
    std::weak_ptr<bool> alive = alive_;
    indexer_->onProgress = [this, alive](const std::optional<IndexingProgress>& progress) {
        if (alive.lock()) onIndexerProgress(progress);
    };
    indexer_->onPassFinished = [this, alive](bool mutated) {
        if (alive.lock()) onPassFinished(mutated);
    };

    // Applied directly at launch, without queuing any comics; only a change seen by the notice
    // below does that.
    TextExtractor::setComicPageOCR(readSetting(settings_, Settings::ocrComicPages));
    readerSettings_ = SettingsNotice(settings_, [this](std::string_view key) {
        if (key != Settings::ocrComicPages.key) return;
        const bool on = readSetting(settings_, Settings::ocrComicPages);
        // A write that leaves the value as it was stops here; otherwise each such write would
        // queue every comic again.
        if (on == TextExtractor::comicPageOCR()) return;
        TextExtractor::setComicPageOCR(on);
        recheckComics();
    });

    // The last step, so that shared() cannot hand out a state whose construction is unfinished or
    // has thrown. The exchange needs a variable because it writes the current value into it on
    // failure.
    AppState* expected = nullptr;
    sharedInstance.compare_exchange_strong(expected, this);
}

void AppState::recheckComics() {
    const ExtractionFormats formats = extractionFormats();
    // Copied again because the formats use a transparent comparator, which makes their sets a
    // different type from the plain set that the store query takes.
    const std::set<std::string> extensions(formats.comicExtensions.begin(), formats.comicExtensions.end());
    const std::vector<std::int64_t> ids = store_->scopesFacet().fileIdsWithExtensions(extensions);
    if (!ids.empty()) recheckFiles(ids, RereadReason::comicOCR);
}

// Three outcomes: the lock is obtained, another process holds it and construction ends, or locking
// failed for another reason and the launch continues with `indexLock_` empty. Permissions are
// changed only after the refusal, so a turned-away instance leaves them alone.
void AppState::lockAndRestrictIndex(const fs::path& indexFolder) {
    auto locked = IndexLock::acquire(indexFolder);
    if (!locked.lock && locked.refusal == IndexLock::Refusal::heldElsewhere) {
        const std::string message = "Orvane is already running with the library at \xE2\x80\x9C" +
                                    IndexLocation::canonicalFolder(indexFolder).string() +
                                    "\xE2\x80\x9D. Quit that Orvane before opening it again.";
        environment_.fatal(message);
        throw std::runtime_error(message);  // a fatal handler that returns (tests) still stops the construction
    }
    // A file system without locks still holds an index; this process goes on unguarded.
    if (!locked.lock) log("Orvane: the index is not locked against a second instance: ", locked.reason);
    indexLock_ = std::move(locked.lock);

    // The two folders can differ: with a library on a chosen drive, the application folder is
    // restricted here, while in the chosen folder only the index files are.
    IndexLocation::restrictToOwner(ownFolder());
    IndexLocation::restrictIndexFiles(indexFolder);
}

fs::path AppState::ownFolder() const {
    return environment_.qaIndexDirectory ? *environment_.qaIndexDirectory : environment_.applicationFolder;
}

void AppState::start(const std::function<void()>& verificationDispatch) { launch_->run(verificationDispatch); }

void AppState::watchMounts() {
    // The thread touches nothing of the state: it posts, and the post checks
    // that the state still exists.
    std::weak_ptr<bool> alive = alive_;
    // `main_` is captured by reference on its own, so that the watcher's thread can post without
    // reading a member through `this`.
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

// The order matters: close() first waits for reads under way, then the mount thread is stopped,
// and only then is `alive_` dropped, which turns work still waiting in the main executor into
// nothing. `storeReads_` and `mountWatcher_` may be null, the latter when watchMounts() never ran.
AppState::~AppState() {
    // A thread of its own that reads the store after this reads nothing.
    if (storeReads_) storeReads_->close();
    // Its thread posts here; it ends before anything it posts about.
    if (mountWatcher_) mountWatcher_->stop();
    AppState* self = this;
    sharedInstance.compare_exchange_strong(self, nullptr);
    alive_.reset();
}

AppState* AppState::shared() { return sharedInstance.load(); }

void AppState::startThread(std::function<void()>&& work) {
    BackgroundThreads::start(environment_.startThread, std::move(work));
}

// The check is made when the work runs, not when it is posted. It does not keep the state alive,
// so it holds only if the state is destroyed on the thread that runs the posted work.
void AppState::onMain(Work work) {
    std::weak_ptr<bool> alive = alive_;
    main_.post([alive, work = std::move(work)] {
        if (alive.lock()) work();
    });
}

bool AppState::answeringEnabled() const {
    // Read as an optional, so that a stored false, which is the user's choice, differs from no
    // value, which falls through to the memory rule.
    if (auto chosen = settings_.boolValue(Settings::answeringEnabled.key)) return *chosen;
    const char* force = std::getenv("ORVANE_FORCE_LOWMEM");
    return answeringEnabledByDefault(environment_.memory ? environment_.memory() : physicalMemory(),
                                     force ? std::optional<std::string_view>(force) : std::nullopt);
}

void AppState::setLaunchAtLogin(bool enabled) {
    launchAtLogin_ = enabled;
    std::string error;
    if (!environment_.loginItem->setEnabled(enabled, &error)) log("Orvane launch-at-login change failed: ", error);
}

void AppState::postIndexDidChange(std::string_view reason, std::source_location caller) {
    const std::string why = reason.empty() ? fs::path(caller.file_name()).filename().string() + ":" +
                                                 std::to_string(caller.line())
                                           : std::string(reason);
    log("Orvane indexDidChange \xE2\x86\x90 ", why);
    if (main_.isCurrent()) {
        indexDidChange.notify();
    } else {
        onMain([this] { indexDidChange.notify(); });
    }
}

void AppState::postEmbedderDidChange() {
    if (main_.isCurrent()) {
        embedderDidChange.notify();
    } else {
        onMain([this] { embedderDidChange.notify(); });
    }
}

fs::path AppState::indexFolder() const { return store_->dbURL().parent_path(); }

// A refused or unchanged folder returns before any setting is written. Otherwise two values are
// left for the next launch: where the index should be and where it is now. The open store stays
// where it is.
AppState::RelocationOutcome AppState::requestIndexRelocation(const fs::path& folder) {
    std::vector<CloudMount> mounts;
    if (environment_.mounts) {
        for (const auto& mount : environment_.mounts().mounts) mounts.push_back({mount.mountPoint, mount.fsType});
    }
    if (auto provider = cloudProvider(folder, environment_.home, mounts)) {
        return {RelocationOutcome::Kind::refused, provider};
    }
    if (IndexLocation::sameFolder(indexFolder(), folder)) return {RelocationOutcome::Kind::unchanged, std::nullopt};
    // The default location is expressed by having no stored folder, so choosing it removes the
    // key.
    if (IndexLocation::sameFolder(folder, environment_.applicationFolder)) {
        settings_.removeValue(Settings::indexFolder.key);
    } else {
        settings_.setValue(Settings::indexFolder.key, folder.lexically_normal().string());
    }
    settings_.setValue(Settings::indexRelocationFrom.key, indexFolder().string());
    return {RelocationOutcome::Kind::relaunchRequired, std::nullopt};
}

bool AppState::indexIsAtDefaultLocation() const {
    return IndexLocation::sameFolder(indexFolder(), environment_.applicationFolder);
}

void AppState::useLocalIndexInstead() {
    settings_.removeValue(Settings::indexFolder.key);
    // The recorded source goes too, so that no staged move is left for the next launch.
    settings_.removeValue(Settings::indexRelocationFrom.key);
    indexAvailability.blockedDrive = std::nullopt;
}

bool AppState::relaunch() {
    if (!environment_.startNewInstance()) {
        log("Orvane: could not start a new instance; this one keeps running");
        return false;
    }
    // Quitting comes only after the new process has started. That process waits up to
    // `kRelaunchWait` for this pid to end, then goes on and is refused if the index lock is still
    // held, so quitting has to finish within that time.
    if (environment_.quit) environment_.quit();
    return true;
}

void AppState::drainBackgroundWork() {
    // Work on one queue may queue more on another; a few rounds settle it.
    for (int round = 0; round < 3; ++round) {
        // An empty task on a serial queue returns once everything queued before it has run. Work
        // posted to the main executor is not waited for.
        importer_->sync([] {});
        loader_->sync([] {});
        utility_->sync([] {});
        if (libraryDigest_) libraryDigest_->waitForBackgroundWork();
    }
}

}  // namespace orvane

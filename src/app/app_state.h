#pragma once
// AppState: the application's core without its windows. It decides where the
// index lives and opens it, creates every long-lived service in a fixed order
// and owns them for the life of the process, publishes the library-wide state
// the windows read (statistics, health, indexing status), keeps the in-memory
// vector and image indexes in step with the store, and carries the maintenance
// operations: relocation, reset, relaunch, re-reading. Its parts are its own
// classes: the launch sequence, the import queue and the watched folders.
//
// One instance lives per process (shared()). Its state is read and written on
// the main executor's thread; store work runs on background queues and its
// results are handed back there. Creating it starts nothing: no pass, no
// watcher, no download.

#include "app/index_location.h"
#include "app/indexing_status.h"
#include "app/published.h"
#include "app/system_memory.h"
#include "base/background_threads.h"
#include "base/executor.h"
#include "base/key_value_store.h"
#include "indexing/indexer.h"
#include "ml/e5_loader.h"
#include "platform/cloud_location.h"
#include "platform/login_item.h"
#include "platform/mount_watcher.h"
#include "store/device_rows.h"
#include "store/extraction_formats.h"
#include "store/folder_rows.h"
#include "store/index_status.h"
#include "store/library_records.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

class ActiveEmbedder;
class AskOrvane;
class E5Loader;
class FolderSync;
class LibrarySync;
class FolderWatcher;
class IndexStore;
class ImportQueue;
class LaunchSequence;
class LocalModelEngine;
class SearchEngine;
class SerialQueue;
class SyncStatusModel;
class UndoManager;
class LibraryDigest;
class ModelBackend;
class SummaryWriter;
class SystemLanguageModel;
namespace embedder_upgrade_start {
class Guard;
}
class VectorIndex;
class VisualIndex;
class WatchedFolders;

// What the application state takes from its surroundings; tests replace it.
struct AppEnvironment {
    std::filesystem::path applicationFolder = IndexLocation::defaultApplicationFolder();
    std::optional<std::filesystem::path> qaIndexDirectory = IndexLocation::qaIndexDirectory();
    std::filesystem::path home;  // empty: $HOME
    std::function<MountSnapshot()> mounts = MountSnapshot::read;
    // Where mounts and unmounts are heard from once the state starts.
    MountTableSource mountTable;
    std::function<unsigned()> heldModifiers;  // absent: none held
    std::optional<LoginItem> loginItem;       // absent: this application's autostart entry
    // Starts a new instance of the application; true once it runs.
    std::function<bool()> startNewInstance;
    // Ends the application normally; set by the interface.
    std::function<void()> quit;
    // Ends the process after the index could not be opened.
    std::function<void(const std::string& message)> fatal;
    MemoryFigure memory = physicalMemory;
    std::optional<ExtractionFormats> formats;  // absent: what this build's readers read
    // Shows the hidden-files notice (a message, its explanation and a "Don't
    // remind me again" box) and calls back with the box's state when it closes.
    // Absent: no notice is shown.
    std::function<void(const std::string& message, const std::string& informative,
                       std::function<void(bool dontRemindAgain)> closed)>
        hiddenFilesNotice;
    Indexer::Options indexer;                  // appFolder is filled in
    // Whether the external media tool is installed; absent: look it up.
    std::function<bool()> mediaToolPresent;
    // What answers questions and writes summaries; absent: the loaded local model.
    std::shared_ptr<ModelBackend> answeringBackend;
    // Fetches the stronger search model; absent: the model hub the settings name.
    SnapshotDownloader searchModelDownloader;
    // Runs work on a thread of its own; absent: BackgroundThreads::start.
    BackgroundThreads::Starter startThread;
};

// What the application state asks of the open library window's model.
class ActiveLibrary {
public:
    virtual ~ActiveLibrary() = default;
    // Shows the Cairn in the sidebar.
    virtual void showCairn(std::int64_t cairnId) = 0;
    // The Cairn the window shows, if it shows one.
    virtual std::optional<std::int64_t> selectedCairn() const = 0;
    // Files the user added through the open panel: filed into `cairnId` when
    // given, and undoable as one step.
    virtual void filesImported(const std::vector<std::int64_t>& fileIds, std::optional<std::int64_t> cairnId) = 0;
};

class AppState {
public:
    // Notification names, as the log and other processes' tools see them.
    static constexpr std::string_view kIndexDidChange = "org.orvane.Orvane.indexDidChange";
    static constexpr std::string_view kEmbedderDidChange = "Orvane.embedderDidChange";

    // Modifier keys held at launch, as the interface reads them.
    enum Modifier : unsigned { shift = 1, control = 2, option = 4, command = 8 };

    static constexpr std::chrono::milliseconds kStatsDelay{120};
    static constexpr std::chrono::seconds kRereadThrottle{4};
    static constexpr int kHealthListLimit = 200;
    static constexpr std::int64_t kReaderGeneration = 2;
    static constexpr std::chrono::milliseconds kIndexLoadedPoll{100};
    static constexpr std::chrono::milliseconds kIndexLoadedSettle{300};
    // A relaunched instance waits at most this long for its predecessor to end
    // before it touches the index.
    static constexpr std::chrono::seconds kRelaunchWait{10};
    // Set in the environment of a relaunched instance: the process it replaces.
    static constexpr const char* kRelaunchedFromVariable = "ORVANE_RELAUNCHED_FROM";

    using Environment = AppEnvironment;

    // The settings and the main executor must outlive the state.
    AppState(KeyValueStore& settings, MainExecutor& main, Environment environment = {});
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // The instance of this process, once one exists.
    static AppState* shared();

    // The launch sequence (launch_sequence.h): brings the stored library up to
    // date for this machine, starts watching and the search warm-up, and queues
    // the load of every stored vector and image feature; once that is loaded,
    // indexLoaded becomes true and the first pass is asked for. Returns without
    // waiting for the load, so the window shows at once. Once per process, on
    // the main thread. `verificationDispatch` runs once this machine is
    // registered and every guid is given, before anything is purged, repaired or watched.
    void start(const std::function<void()>& verificationDispatch = nullptr);

    // ---- Published state ----
    Published<std::vector<FolderRef>> folders;
    Published<IndexStats> stats;
    Published<IndexHealth> health;
    // Where getting the stronger search model ready stands (the E5 loader's state).
    Published<ModelLoadState> searchModel;
    Published<bool> indexLoaded{false};
    Published<bool> openableFileSelected{false};
    Published<bool> anythingSelected{false};
    IndexingStatus indexing;
    IndexAvailability indexAvailability;

    // "orvane.ai.enabled", or when the user never set it the memory rule:
    // on from 12 GiB, off when ORVANE_FORCE_LOWMEM is "1".
    bool answeringEnabled() const;

    bool launchAtLogin() const { return launchAtLogin_; }
    // Registers or unregisters the autostart entry; a failure is logged and the
    // value stays as the user set it.
    void setLaunchAtLogin(bool enabled);

    // Exactly Shift, Control and Option were held at launch: the main window
    // asks whether to reset to defaults. True once; the request is then cleared.
    bool takeGestureResetRequest() { return std::exchange(gestureResetRequested_, false); }
    // Why a staged move of the index did not happen this launch; absent when none failed.
    const std::optional<std::string>& relocationFailure() const { return relocationFailure_; }

    // The open library window's model; set and cleared by that model.
    ActiveLibrary* activeLibraryModel() const { return activeLibraryModel_; }
    void setActiveLibraryModel(ActiveLibrary* model) { activeLibraryModel_ = model; }

    // ---- Notifications (main thread) ----
    ObserverList<> indexDidChange;
    ObserverList<> embedderDidChange;
    // A volume was mounted or unmounted (the mount table changed).
    ObserverList<> volumesDidChange;
    // Logs "Orvane indexDidChange ← " with the reason (or the caller's file and
    // line), then notifies on the main thread.
    void postIndexDidChange(std::string_view reason = {},
                            std::source_location caller = std::source_location::current());
    void postEmbedderDidChange();

    // ---- Services ----
    IndexStore& store() { return *store_; }
    // The store for work on a thread of its own, which may run after the state
    // has gone: a read runs only while the store is open, and the state waits
    // for the reads under way before it closes the store (first of all it
    // holds, so the engines over the store are there while a read runs too).
    class StoreReads {
    public:
        explicit StoreReads(IndexStore& store) : store_(&store) {}
        // Runs `read` with the store unless it has closed; false when it had.
        template <class F>
        bool run(F&& read) {
            std::shared_lock hold(lock_);
            if (!store_) return false;
            read(*store_);
            return true;
        }
        // No read runs from now on; returns once those under way have ended.
        void close() {
            std::unique_lock hold(lock_);
            store_ = nullptr;
        }

    private:
        std::shared_mutex lock_;
        IndexStore* store_;
    };
    const std::shared_ptr<StoreReads>& storeReads() const { return storeReads_; }
    // Runs `work` on a thread of its own, as the environment says.
    void startThread(std::function<void()>&& work);
    // Whether each cited file is still as indexed, read on a thread of its own
    // and handed to `done` there: the store's rows while it is open, then the
    // disk with nothing of the state held, so that a file on a volume that does
    // not answer holds up no quit. The reader holds nothing of the state and
    // may be called after it has gone; it answers nothing once the store has
    // closed.
    using CitationStatuses = std::map<std::int64_t, CitationStatus>;
    using CitationStatusReader =
        std::function<void(std::vector<std::int64_t> fileIds, std::function<void(CitationStatuses)> done)>;
    CitationStatusReader citationStatusReader() const;
    VectorIndex& vectorIndex() { return *vectorIndex_; }
    VisualIndex& visualIndex() { return *visualIndex_; }
    ActiveEmbedder& activeEmbedder() { return *activeEmbedder_; }
    SearchEngine& searchEngine() { return *searchEngine_; }
    E5Loader& e5Loader() { return *e5Loader_; }
    Indexer& indexer() { return *indexer_; }
    FolderWatcher& watcher() { return *watcher_; }
    ImportQueue& imports() { return *imports_; }
    WatchedFolders& watchedFolders() { return *watchedFolders_; }
    KeyValueStore& settings() { return settings_; }
    MainExecutor& main() { return main_; }
    const Environment& environment() const { return environment_; }
    // The local models and the answering engine, created on first use and
    // kept for the whole process: the Big engine's catalog models, and the
    // standard model behind the Fast engine, the suggestions and the
    // summaries. The answering model is the loaded standard model (or the
    // environment's back end); its file facts are read again after every
    // index change.
    LocalModelEngine& localModels();
    LocalModelEngine& standardModel();
    AskOrvane& askOrvane();
    // The model the answering engine asks, which also writes the summaries.
    // Creating it loads the standard model once it is on disk.
    std::shared_ptr<SystemLanguageModel> answeringModel();

    // ---- Index location ----
    struct RelocationOutcome {
        enum class Kind { refused, unchanged, relaunchRequired };
        Kind kind = Kind::unchanged;
        std::optional<CloudProvider> provider;  // refused
        bool operator==(const RelocationOutcome&) const = default;
    };
    // Records a move of the index to `folder` for the next launch; the caller
    // then relaunches. A cloud-synced or network folder is refused.
    RelocationOutcome requestIndexRelocation(const std::filesystem::path& folder);
    bool indexIsAtDefaultLocation() const;
    // Gives up a chosen folder whose drive is missing: the index now in use in
    // the application folder becomes the index.
    void useLocalIndexInstead();
    // Starts a new instance and quits once it runs; when it cannot be started
    // this one keeps running, and false is returned.
    bool relaunch();
    // The folder of the open index.
    std::filesystem::path indexFolder() const;

    // ---- Status, statistics, in-memory indexes ----
    // One refresh of `stats` and `health` 0.12 s after the first request; the
    // requests in between are merged into it.
    void refreshStats();
    // Recounts the files waiting to be read again; unforced at most every 4 s.
    void refreshPendingReread(bool force);
    void freezeSurplusIfNewPass(const std::optional<IndexingProgress>& progress);
    // Queues the files to be read again and asks for them at once.
    void recheckFiles(const std::vector<std::int64_t>& ids, RereadReason reason);
    // Queues every comic to be read again, as a change of "OCR comic pages" asks;
    // the change itself reaches the readers, in this process and in the workers.
    void recheckComics();
    // Re-reads media only the external media tool decodes, now that it was found.
    void ffmpegBecameAvailable();
    // Re-queues files an older generation of readers skipped as unsupported.
    void rereadNewlyReadableFiles();
    // Reloads both in-memory indexes from the store, in the background.
    void reloadSearchIndex();
    // Repairs stored vectors of another width than the embedder's, then reloads
    // the in-memory indexes and asks for a pass when any were repaired.
    void repairRestoredVectors();
    // Repairs the word index when it disagrees with the chunks and builds what
    // it lacks, showing its progress; on the calling (loader) thread.
    void buildWordIndexNow();
    // Calls `done` on the main thread once the index is loaded and built with
    // the active embedder, or after `timeout`; in both cases 0.3 s later.
    void waitForIndexLoaded(Duration timeout, Work done);

    // The application folder, or the isolated index folder in its place.
    std::filesystem::path ownFolder() const;
    // Starts hearing of mounts and unmounts: each one notifies volumesDidChange.
    void watchMounts();

    // ---- Organising backup, summaries, search upgrade, sync settings ----
    // Writes the organisation to a backup file ("Back Up Organizing"). Absent
    // on success, else the sentence for the user.
    std::optional<std::string> exportOrganizing(const std::filesystem::path& file);
    // Replaces the organisation with a backup's ("Restore Organizing"), as one
    // step of `undo` when given. The file is read and imported in the
    // background; `done` runs on the main thread with the sentence for the
    // user when it was refused (absent on success) and the backup's counts.
    struct OrganizingRestore {
        std::optional<std::string> failure;
        std::optional<std::string> summary;
    };
    void restoreOrganizing(const std::filesystem::path& file, UndoManager* undo,
                           std::function<void(OrganizingRestore)> done);

    // True from the decision to move the index to the E5 embedder until that ended.
    bool embedderUpgradeRunning() const { return embedderUpgradeRunning_; }
    // Records the user's yes to the stronger search model, then starts the upgrade.
    void approveSearchUpgrade();
    // Moves the index to the E5 embedder in the background when its model is on
    // disk or approved, unless the upgrade crashed the process twice; every path
    // ends by starting the summariser. A request while one runs is ignored.
    void startEmbedderUpgrade();
    // Starts the background summariser (created on first use) on the main
    // thread, unless "orvane.ai.enabled" holds false.
    void startLibraryDigest();
    // The summariser, once made.
    LibraryDigest* libraryDigest() const;
    // The summariser, made on first use: summaries are written with the
    // answering model while answering is enabled, else cut from each
    // document's opening; it steps aside while the shared answering gate is held.
    LibraryDigest& ensureLibraryDigest();

    // The sync method ("icloud", "folder" or "off") and the shared folder of
    // folder sync, as the Sync settings pane chooses them (Settings::syncMethod
    // and its neighbours). Recorded with their mirrors; the sync engines read them.
    // Also starts folder sync for "folder" and stops it for the others.
    void setSyncMethod(const std::string& method);
    // Also starts folder sync, or the device records kept in the folder, when that is the method.
    void setSyncFolder(const std::filesystem::path& folder);
    // The status of the iCloud device sync and of folder sync, for the windows.
    SyncStatusModel& syncStatus();
    SyncStatusModel& folderStatus();
    // The folder-sync engine, made on first use and kept for the process.
    FolderSync& folderSync();
    // The device-record engine over the shared folder's records, made on first use and kept.
    LibrarySync& librarySync();
    // "Sync Now": a folder-sync pass when that is the method, else a device-record attempt.
    void syncNow();
    // Gives this computer a new sync id, when another computer runs with its
    // id (a copied disk): the device row and the folder-sync engine follow it,
    // and folder sync starts again under it when that is the method.
    void useNewSyncId();
    // The devices table, read off the main thread and handed back on it.
    void loadDevices(std::function<void(std::vector<DeviceRow>)> done);

    // Waits until the background work queued so far, the summariser's included,
    // has finished (tests, benchmarks).
    void drainBackgroundWork();

    // The formats this build reads, as the store needs to know them.
    static ExtractionFormats extractionFormats();

private:
    // The state's parts, which reach the services and the main-thread helpers below.
    friend class ImportQueue;
    friend class LaunchSequence;
    friend class WatchedFolders;

    void onIndexerProgress(const std::optional<IndexingProgress>& progress);
    // This machine's name as the other machines see it.
    std::string syncDeviceName();
    void onPassFinished(bool mutated);
    void recountPendingReread();
    // Empties and reloads both in-memory indexes; runs on the loader queue.
    void loadSearchIndexNow();
    void rebuildVectorIndex();
    // Holds the index folder for this process, or ends the launch through
    // `fatal` when another process holds it; then leaves the application
    // folder and the index files to their owner alone.
    void lockAndRestrictIndex(const std::filesystem::path& indexFolder);
    // Publishes what a restored organisation changed.
    void organisationReplaced();
    // Posts `work` to the main executor; dropped once the state is gone.
    void onMain(Work work);

    KeyValueStore& settings_;
    MainExecutor& main_;
    Environment environment_;
    std::shared_ptr<bool> alive_;
    bool launchAtLogin_ = false;
    TimePoint lastRereadCount_ = TimePoint::min();
    bool statsRefreshQueued_ = false;
    bool gestureResetRequested_ = false;
    std::optional<std::string> relocationFailure_;
    ActiveLibrary* activeLibraryModel_ = nullptr;
    bool embedderUpgradeRunning_ = false;
    // The model summaries are written with, chosen when the summariser is made.
    std::shared_ptr<SystemLanguageModel> summaryModel_;

    // Before the store, so that it is let go only after the store has closed.
    std::optional<IndexLock> indexLock_;
    std::unique_ptr<VectorIndex> vectorIndex_;
    std::unique_ptr<VisualIndex> visualIndex_;
    std::shared_ptr<E5Loader> e5Loader_;
    std::unique_ptr<FolderWatcher> watcher_;
    std::unique_ptr<MountWatcher> mountWatcher_;
    std::unique_ptr<IndexStore> store_;
    std::shared_ptr<StoreReads> storeReads_;
    std::unique_ptr<ActiveEmbedder> activeEmbedder_;
    std::unique_ptr<SearchEngine> searchEngine_;
    std::unique_ptr<Indexer> indexer_;
    struct Answering;
    void makeLocalModels();
    std::shared_ptr<Answering> answering_;
    // Before the queues, so that the work queued for them has stopped when they go.
    std::unique_ptr<LaunchSequence> launch_;
    std::unique_ptr<ImportQueue> imports_;
    std::unique_ptr<WatchedFolders> watchedFolders_;
    // Declared last, so they stop first, while everything their work touches exists.
    std::unique_ptr<SerialQueue> utility_;
    std::unique_ptr<SerialQueue> loader_;
    std::unique_ptr<SerialQueue> importer_;
    // The summariser and its writer (which it uses, so declared first), and
    // the crash guard of an upgrade under way.
    std::shared_ptr<SummaryWriter> summaryWriter_;
    std::shared_ptr<LibraryDigest> libraryDigest_;
    std::shared_ptr<embedder_upgrade_start::Guard> upgradeGuard_;
    // The sync status models and engine (sync_setup.cpp). Last, so that the
    // engine stops before anything its passes use goes.
    struct Sync;
    std::shared_ptr<Sync> sync_;
    // Hands the readers' settings to the readers; last, so it stops before anything it calls goes.
    SettingsNotice readerSettings_;
};

}  // namespace orvane

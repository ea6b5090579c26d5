#pragma once
// ImportQueue: everything that enters the library comes through here: dropped
// and chosen files, folders and web links. Up to 300 files are recorded at once
// on the main thread; more become a job of a queue that runs one job at a time
// in the background, kept on disk so that a run that ends mid-import leaves it
// for the next launch. Every import that recorded files ends the same way: the
// watcher restarts, a pass is asked for, the library is told.
//
// Part of the application state, which owns it; used on the main thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <locale>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class AppState;
class SerialQueue;

class ImportQueue {
public:
    // A drop of more files than this is imported in the background, one job at a time.
    static constexpr std::size_t kImmediateImportLimit = 300;
    // Files handed to the importer at once inside a background job.
    static constexpr std::size_t kImportSlice = 500;
    // During a job the library is told of new files again after this many more.
    static constexpr int kChangeNoticeEvery = 2000;
    // Characters of a web link's host and path kept in its file name.
    static constexpr std::size_t kWebLinkNameCharacters = 80;
    // File names longer than this many bytes cannot be created.
    static constexpr std::size_t kMaxFileNameBytes = 255;
    // The unfinished import jobs, in the application folder.
    static constexpr const char* kImportJobsName = "import-jobs.json";
    // A job taken up again at this many launches without finishing is dropped:
    // it may be what ends the application.
    static constexpr int kMaxImportResumptions = 3;

    using Completion = std::function<void(std::vector<std::int64_t>)>;

    // `state` owns the queue; `worker` runs its background jobs. Both outlive it.
    ImportQueue(AppState& state, SerialQueue& worker);
    ImportQueue(const ImportQueue&) = delete;
    ImportQueue& operator=(const ImportQueue&) = delete;

    struct DropOutcome {
        std::vector<std::int64_t> fileIds;  // the dropped files', then the saved web links'
        int cairnsCreated = 0;              // folders handed to addFolder
    };
    // Imports what was dropped: items are absolute paths, "file:" URLs or web
    // links ("http:", "https:"); anything else is skipped. Folders go to
    // addFolder, web links are saved as link files. `completion` runs once on
    // the main thread: before this returns when the files were recorded at
    // once, else when their background job ends.
    void importDroppedDetailed(const std::vector<std::string>& items, std::function<void(DropOutcome)> completion);
    void importDropped(const std::vector<std::string>& items, Completion completion = nullptr);
    // The choice of the "Add Files and Folders…" panel: imported like a drop,
    // and the files handed to the active library model with the Cairn it showed.
    void addChosenItems(const std::vector<std::string>& items);
    // Queues the background import of a folder's tree into nested Cairns.
    void importFolder(const std::string& path);
    // Queues the jobs an earlier run left, each a limited number of times.
    void resumeSavedJobs();

    // The folder saved web links go to: "Links" in the application folder, or
    // in the isolated index folder.
    std::filesystem::path linksFolder() const;
    // The name a saved web link gets, before ".webloc" and any " 2": its host
    // and path, cut and cleaned. Absent for a text that is no http(s) link.
    static std::optional<std::string> webLinkBaseName(std::string_view url);
    // "1,200 files" in the user's locale (one file: its name).
    static std::string importJobName(const std::vector<std::string>& paths, const std::locale& locale);

private:
    struct Job {
        std::optional<std::string> folder;  // a folder tree, or else files
        std::vector<std::string> files;
        Completion completion;
        // Launches that have taken the job up again after a run ended before it finished.
        int resumptions = 0;
    };
    // Up to 300 paths at once here, more as a queued job.
    void importFileList(std::vector<std::string> paths, Completion completion);
    std::vector<std::int64_t> importWebLink(std::string_view url);
    // Queues a background job, keeps the queue on disk, and starts it when idle.
    void queue(Job job);
    void startNextIfIdle();
    void jobEnded();
    // Writes the running job and those waiting to "import-jobs.json" (removed
    // when there are none), so that a run that ends mid-import leaves them for the next.
    void save() const;
    std::filesystem::path jobsFile() const;
    void runFolderImport(const std::string& path, bool resumed);
    void runFileImport(std::vector<std::string> paths, Completion completion, bool resumed);
    // What every import that recorded files ends with.
    void recorded(int hiddenCount);
    void notifyHiddenFilesImported(int count);

    AppState& state_;
    SerialQueue& worker_;
    std::deque<Job> waiting_;
    std::optional<Job> running_;  // its folder or files, for the saved queue
};

}  // namespace orvane

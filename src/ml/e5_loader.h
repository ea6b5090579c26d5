#pragma once
// E5Loader: gets the E5 model onto the disk once and loads it, publishing its
// progress. All of its state lives on the main executor's thread; downloading
// and loading run on worker threads while it waits.

#include "base/executor.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvane {

class ComputeGate;
class E5Embedder;

// The folder downloaded models live in: "mlx" in the application folder
// ($XDG_DATA_HOME/Orvane, by default ~/.local/share/Orvane). Composed only; nothing is created.
// Empty when no home folder can be found.
std::string modelDownloadBase();

// Fetches a snapshot of a hub repository (id, revision, file patterns) into
// `destination`, reporting the fraction done from any thread; false when it did
// not complete. The model-hub client provides it; tests give their own.
using SnapshotDownloader = std::function<bool(const std::string& repository, const std::string& revision,
                                              const std::vector<std::string>& patterns,
                                              const std::string& destination,
                                              const std::function<void(double)>& progress)>;

// Where getting a model ready stands: not loaded, downloading (with the
// fraction done), loading, ready, or failed (with the sentence for the views).
struct ModelLoadState {
    enum class Kind { idle, downloading, loading, ready, failed };
    Kind kind = Kind::idle;
    double fraction = 0;  // downloading: 0 to 1
    std::string message;  // failed

    static ModelLoadState idle() { return {}; }
    static ModelLoadState downloading(double f) { return {Kind::downloading, f, {}}; }
    static ModelLoadState loading() { return {Kind::loading, 0, {}}; }
    static ModelLoadState ready() { return {Kind::ready, 0, {}}; }
    static ModelLoadState failed(std::string m) { return {Kind::failed, 0, std::move(m)}; }
    bool operator==(const ModelLoadState&) const = default;
};

class E5Loader : public std::enable_shared_from_this<E5Loader> {
public:
    static constexpr const char* kRepository = "intfloat/multilingual-e5-small";
    static constexpr const char* kRevision = "main";
    static constexpr std::size_t kMessageLimit = 200;  // characters of a failure kept for the views
    // Why the model is not there after a download, for the views.
    static constexpr const char* kDownloadFailed =
        "The search model could not be downloaded. Check the internet connection and try again.";
    static constexpr const char* kNoDownloader = "The search model cannot be downloaded on this computer.";
    // The files of an encoder's snapshot that loading reads: weights, configuration and tokenizer.
    static const std::vector<std::string>& snapshotPatterns();

    using State = ModelLoadState;

    // `downloadBase` defaults to modelDownloadBase(); without a downloader a
    // missing model simply stays missing.
    static std::shared_ptr<E5Loader> create(MainExecutor& main, std::string downloadBase = modelDownloadBase(),
                                            SnapshotDownloader downloader = nullptr, ComputeGate* gate = nullptr);
    // Waits for a download or load under way: no worker outlives the loader
    // (and so the executor it posts to). Not from a worker's own thread.
    ~E5Loader();

    // On the main thread. Downloads the model when it is not on disk, then loads
    // it under the compute gate; `done` runs on the main thread once the loader
    // is ready or failed (a download that did not bring the model fails too). On a ready loader it returns at once; a
    // call while a download or load is under way waits for that one.
    void ensureLoaded(Work done = nullptr);

    // Computed from the disk each time: the model folder holds "config.json",
    // the tokenizer model and at least one ".safetensors" file. The downloader
    // writes files under temporary names and renames each only when complete,
    // so a cut download never looks like a finished one.
    bool isDownloaded() const;

    // The snapshot folder: "models/intfloat/multilingual-e5-small" in the download base.
    std::string modelFolder() const;
    const std::string& downloadBase() const { return downloadBase_; }

    const State& state() const { return state_; }
    std::shared_ptr<E5Embedder> embedder() const { return embedder_; }
    // Called on the main thread after every change of state.
    void setObserver(std::function<void(const State&)> observer) { observer_ = std::move(observer); }

private:
    E5Loader(MainExecutor& main, std::string downloadBase, SnapshotDownloader downloader, ComputeGate* gate);
    void setState(State state);
    void load();
    void finish();
    // Runs `body` on a worker thread the loader joins; false when none could start.
    bool startWorker(std::function<void()> body);

    MainExecutor& main_;
    std::string downloadBase_;
    SnapshotDownloader downloader_;
    ComputeGate* gate_;
    State state_;
    std::shared_ptr<E5Embedder> embedder_;
    std::function<void(const State&)> observer_;
    std::vector<Work> waiters_;  // callers of ensureLoaded() waiting for the run under way
    std::vector<std::thread> workers_;
};

}  // namespace orvane

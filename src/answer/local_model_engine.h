#pragma once
// LocalModelEngine: the larger local language model behind Ask Orvane. It
// keeps the user's choice among the catalog's models, downloads a model's
// files once from the public model hub into "models/<repository id>" of the
// download folder, loads the selected model on demand, and streams one reply
// at a time. Loading and generating hold the compute gate, which the E5
// embedder shares, so a load, a reply and an embedding batch never run at once.
//
// All of its members are used on the main executor's thread; downloads, loads
// and replies run on worker threads and report back through the executor.

#include "answer/local_model.h"
#include "answer/system_language_model.h"
#include "base/executor.h"
#include "base/settings_keys.h"
#include "ml/e5_loader.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class ComputeGate;
class KeyValueStore;
class LanguageModel;

class LocalModelEngine : public std::enable_shared_from_this<LocalModelEngine> {
public:
    // The setting that holds the selected model's repository id.
    static constexpr std::string_view kModelKey = Settings::localModel.key;
    static constexpr const char* kRevision = "main";
    // A load failure's own text is cut to this many characters for the views.
    static constexpr std::size_t kMessageLimit = 200;
    // Appended to every prompt: the models answer without a thinking block.
    static constexpr const char* kNoThinkSuffix = "\n\n/no_think";
    // New tokens a reply has at most.
    static constexpr int kMaxReplyTokens = 1400;

    // idle: the selected model is not loaded (not downloaded, paused, or just
    // chosen); downloading: a load waits for its download; loading; ready;
    // failed: the last load failed, with the sentence for the views.
    using State = ModelLoadState;

    // Fetches a snapshot of a hub repository (id, revision, file patterns) into
    // `destination`, reporting the fraction done from any thread, and returns
    // once it completed, failed, or stopped because `stop` was set, with why it
    // failed (empty when it completed or was stopped). Whether the model
    // arrived is judged from the disk afterwards.
    using Downloader = std::function<std::string(const std::string& repository, const std::string& revision,
                                          const std::vector<std::string>& patterns, const std::string& destination,
                                          const std::function<void(double)>& progress, const std::atomic<bool>& stop)>;

    struct Options {
        std::string downloadBase;  // empty: modelDownloadBase(), the folder the E5 model shares
        Downloader downloader;     // absent: the model-hub client, at the endpoint the settings name
        ComputeGate* gate = nullptr;  // absent: the process-wide gate
        // The one model this engine holds, never stored as the selection (the
        // standard model); absent: the catalog model the setting names.
        std::optional<LocalModel> fixedModel;
    };

    // How a reply ended. A cancelled reply has no end: nothing is delivered after cancel().
    struct ReplyEnd {
        enum class Kind { complete, notReady, failed };
        Kind kind = Kind::complete;
        std::string error;  // failed: the runtime's reason
    };
    struct ReplyEvents {
        std::function<void(std::string_view piece)> piece;  // each next piece of the text
        std::function<void(const ReplyEnd& end)> end;       // once, after the gate is free again
        // Waiting for the compute gate, holding it, reading the prompt.
        std::function<void(const ModelProgress& progress)> progress;
    };

    // One reply under way. cancel(), or dropping the handle, stops generating
    // before the next token, frees the compute gate and silences the events.
    class Reply {
    public:
        Reply() = default;
        Reply(Reply&&) noexcept = default;
        Reply& operator=(Reply&& other) noexcept;
        ~Reply();
        void cancel();

    private:
        friend class LocalModelEngine;
        explicit Reply(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}
        std::shared_ptr<std::atomic<bool>> cancelled_;
    };

    // `physicalMemory` is the application's memory figure, read afresh at each use.
    static std::shared_ptr<LocalModelEngine> create(MainExecutor& main, KeyValueStore& settings,
                                                    std::function<std::uint64_t()> physicalMemory,
                                                    Options options);
    static std::shared_ptr<LocalModelEngine> create(MainExecutor& main, KeyValueStore& settings,
                                                    std::function<std::uint64_t()> physicalMemory) {
        return create(main, settings, std::move(physicalMemory), Options());
    }
    ~LocalModelEngine();

    // ---- Selection ----
    const LocalModel& model() const { return model_; }
    // Selecting another model stores its id, unloads the loaded model and
    // leaves the engine idle; it never starts or stops a download. An engine
    // with a fixed model keeps it.
    void setModel(const LocalModel& model);

    // ---- Loading ----
    // Makes the selected model ready: loads it under the compute gate once it
    // is on disk, waiting for its download when one is under way. It never
    // starts a download (that waits for the person's yes): a model that is not
    // on disk leaves the engine idle. The outcome is left in state();
    // `done` runs on the main thread once it is. A call made while an earlier
    // one is under way waits for it: two loads never run side by side.
    void ensureLoaded(Work done = nullptr);
    const State& state() const { return state_; }
    // One line of text for state(), naming the selected model.
    std::string stateMessage() const;
    // The loaded model; empty while none is loaded.
    std::shared_ptr<const LanguageModel> container() const { return container_; }

    // ---- Replies ----
    // Streams the loaded model's reply to `prompt`, on the main thread. Without
    // a loaded model the reply ends at once with notReady.
    [[nodiscard]] Reply stream(const std::string& prompt, ReplyEvents events);
    // A reply without a leading thinking block; empty while the block is still open.
    static std::string stripThinking(std::string_view text);

    // ---- Files ----
    // Starts fetching a model unless it is on disk or already being fetched.
    void startDownload(const LocalModel& model);
    // Stops a model's download; what arrived stays for the next start to resume.
    void pauseDownload(const LocalModel& model);
    // Stops its download, unloads it and removes its folder.
    void deleteModel(const LocalModel& model);
    // True when every weight file the model loads from is complete on disk and
    // no transfer was left unfinished in its folder.
    bool isDownloaded(const LocalModel& model) const;
    // Bytes the model's folder takes on disk.
    std::int64_t diskBytes(const LocalModel& model) const;
    // The model's snapshot folder; empty for an id that is not "organisation/repository".
    std::string modelFolder(const LocalModel& model) const;
    // The fraction done of every running download, by repository id.
    const std::map<std::string, double>& downloadProgress() const { return downloadProgress_; }
    // Why the model's last download stopped short, until it is started again
    // or deleted; empty when it did not fail.
    std::string downloadFailure(const LocalModel& model) const;

    // Called on the main thread after any change of the selection, state,
    // download progress or files on disk.
    std::uint64_t observe(Work changed);
    void unobserve(std::uint64_t token);

private:
    struct Download;
    struct FolderLock;

    LocalModelEngine(MainExecutor& main, KeyValueStore& settings, std::function<std::uint64_t()> physicalMemory,
                     Options options);
    void setState(State state);
    void notify();
    void afterDownload(std::uint64_t run);
    void load(std::uint64_t run);
    void loaded(std::uint64_t run, std::shared_ptr<const LanguageModel> model, std::string error);
    void endRun();
    std::string failureMessage(const std::string& error) const;
    void downloadProgressed(const std::string& id, const std::shared_ptr<Download>& task, double fraction);
    void downloadEnded(const std::string& id, const std::shared_ptr<Download>& task, std::string failure);

    MainExecutor& main_;
    KeyValueStore& settings_;
    std::function<std::uint64_t()> physicalMemory_;
    std::string downloadBase_;
    Downloader downloader_;
    ComputeGate* gate_;

    LocalModel model_;
    bool fixed_ = false;
    State state_;
    std::shared_ptr<const LanguageModel> container_;
    std::optional<std::string> loadedId_;
    std::map<std::string, double> downloadProgress_;
    std::map<std::string, std::shared_ptr<Download>> downloadTasks_;
    std::map<std::string, std::string> downloadFailures_;
    // One snapshot writes a model's folder at a time: a download started while
    // a paused one is still stopping waits for it.
    std::map<std::string, std::shared_ptr<FolderLock>> folderLocks_;
    std::multiset<std::string> deleting_;  // models whose folder is being removed

    // The ensureLoaded() under way: the model it is for, and its serial, which
    // a continuation compares so that a run ended early ignores its late news.
    struct Run {
        LocalModel model;
        std::uint64_t serial = 0;
        bool awaitsDownload = false;
        bool discard = false;  // its model was deleted while it loaded
        std::vector<Work> callers;  // waiting for this run's outcome
    };
    std::optional<Run> run_;
    std::uint64_t runs_ = 0;
    std::vector<Work> queued_;  // asked for another model while a run was under way

    std::map<std::uint64_t, Work> observers_;
    std::uint64_t nextObserver_ = 1;
};

}  // namespace orvane

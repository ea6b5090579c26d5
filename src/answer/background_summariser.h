#pragma once
// LibraryDigest: keeps a one-sentence summary, with its meaning vector, for
// every indexed document, so that sweeping questions about the whole library
// can be answered from one line per document. It works in the background in
// small batches on the main executor, and steps aside while a question is
// being answered: each batch first waits until no answer is in progress.
//
// A batch gives summaries that lost their vector (the embedder was replaced)
// a new one before it writes any new summary; a new vector keeps the label of
// how its sentence was made, so an extractive summary is still offered for
// replacement by a model sentence later. Three model time-outs without a
// model sentence between them switch the rest of the run to extractive
// summaries. While the embedder is not ready nothing can be stored: the run
// ends, and the next start() (after the embedder changed or a pass changed the
// index) carries on where it stopped.
//
// Store reads and writes and the embedding run on a background worker, one at
// a time; everything else, and every callback, on the main executor.

#include "answer/summary_writer.h"
#include "base/executor.h"
#include "base/settings_keys.h"
#include "store/index_store.h"
#include "store/summary_rows.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane {

class ActiveEmbedder;
class KeyValueStore;
class SerialQueue;

class LibraryDigest {
public:
    static constexpr int kBatchSize = 6;
    static constexpr int kExcerptChars = 4000;
    static constexpr int kTimeoutLimit = 3;
    static constexpr std::chrono::milliseconds kBatchPause{400};
    static constexpr std::chrono::milliseconds kGatePoll{500};
    // A write the index refused for want of room ends the run; the digest
    // looks again after this long, as indexing does, instead of trying every
    // document in turn and logging each refusal.
    static constexpr std::chrono::milliseconds kDiskFullRecheck{60'000};
    // Absent, or anything but a Boolean, counts as on; no control writes it.
    static constexpr std::string_view kEnabledKey = Settings::digestEnabled.key;

    // How sentences are written: a SummaryWriter's two operations.
    struct Writer {
        std::function<bool()> modelAvailable;
        std::function<void(const std::string& name, const std::string& excerpt, bool useModel,
                           std::function<void(SummaryWriter::Summary)> done)>
            summarize;
        // `writer` must outlive the digest.
        static Writer of(SummaryWriter& writer);
    };
    // Runs store and embedding work off the main thread; absent: the digest's own worker.
    using Background = std::function<void(Work)>;

    // `answeringDepth` is the number of answers in progress (absent: none).
    // Reads the progress once. Everything handed in must outlive the digest.
    LibraryDigest(IndexStore& store, ActiveEmbedder& active, KeyValueStore& settings, MainExecutor& main,
                  Writer writer, std::function<int()> answeringDepth, Background background = {});
    ~LibraryDigest();
    LibraryDigest(const LibraryDigest&) = delete;
    LibraryDigest& operator=(const LibraryDigest&) = delete;

    bool isEnabled() const;
    // Begins a run unless one exists, the digest is disabled, or it waits for
    // room on a full disk.
    void start();
    // Reads the store's summary progress and publishes it.
    void refreshProgress();
    // Waits until the store and embedding work handed to the digest's own
    // worker so far has finished (a Background given in is its giver's to wait for).
    void waitForBackgroundWork();

    int built() const { return built_; }
    int total() const { return total_; }
    bool isRunning() const { return running_; }
    // built / total, 0 while total is 0.
    double coverage() const;
    // Called after built, total or isRunning changed.
    std::function<void()> onChange;

    // The state of the current run.
    int summaryTimeouts() const { return summaryTimeouts_; }
    bool modelGaveUp() const { return modelGaveUp_; }
    const std::set<std::int64_t>& upgradeFutile() const { return upgradeFutile_; }

private:
    enum class Batch { more, done, embedderNotReady, diskFull };
    enum class Saved { stored, skipped, embedderNotReady, diskFull };
    void step();
    void endRun(Batch why);
    // How a batch ends after a document's outcome; absent when it goes on.
    static std::optional<Batch> batchStop(Saved saved);
    void buildOneBatch(std::function<void(Batch)> done);
    void revector(std::shared_ptr<std::vector<SummaryNeedingVector>> rows, std::size_t next,
                  std::function<void(Batch)> done);
    void summarizeJobs(std::shared_ptr<std::vector<SummaryJob>> jobs, std::size_t next,
                       std::function<void(Batch)> done);
    // Embeds `summary` and stores it (a new row with `model`, or with
    // `model` empty only the vector of the row there is).
    void embedAndSave(std::int64_t fileId, std::string summary, std::string fingerprint, std::string model,
                      std::function<void(Saved)> done);
    // Runs `work` in the background and `then` with its result on the main executor.
    template <class T>
    void inBackground(std::function<T()> work, std::function<void(T)> then);
    void changed();

    IndexStore& store_;
    ActiveEmbedder& active_;
    KeyValueStore& settings_;
    MainExecutor& main_;
    Writer writer_;
    std::function<int()> answeringDepth_;
    Background background_;
    std::unique_ptr<SerialQueue> worker_;
    std::shared_ptr<bool> alive_;

    int built_ = 0;
    int total_ = 0;
    bool running_ = false;
    int summaryTimeouts_ = 0;
    bool modelGaveUp_ = false;
    std::set<std::int64_t> upgradeFutile_;
    bool reportedEmbedderWait_ = false;
    bool waitingForRoom_ = false;
};

}  // namespace orvane

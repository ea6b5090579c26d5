#pragma once
// Indexer: keeps the index in step with the user's files. It runs one indexing
// pass at a time on its own serial queue, folds every request that arrives
// during a pass into one follow-up pass, sends progress to the main executor,
// and tells its owner after each pass whether the pass changed the index.
//
// A pass: check the embedder; check every loose file on disk (present,
// missing, moved, hidden, changed); back-fill fingerprints; then read every
// selected file in a child worker process under a time-out, chunk, embed and
// store it; last, transcribe a batch of the audio and video files waiting for
// it ("indexAudioVideo"). Files that killed the reader twice are recorded as
// "crashed" without being opened again. A file's name is kept as bytes in its
// path; nothing a single file does ends a pass, but a store write refused for a
// full disk does: the files not stored wait for a later pass, the waiting
// reason says so, and a pass is tried again after diskFullRecheck. Callbacks
// never run on the indexer's queue.

#include "base/executor.h"
#include "base/key_value_store.h"
#include "store/index_status.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane {

namespace Bookmark {
class Search;
}
class ActiveEmbedder;
class CrashSentinel;
class IndexStore;
class SerialQueue;
class VectorIndex;
class VisualIndex;
class VolumeProbe;
struct Cairn;
struct FileMeta;
class ExtractionWorker;
struct PreparedRead;
struct WorkItem;

class Indexer {
public:
    struct Options {
        // The application folder; the crash-sentinel files live there (or in the
        // self-test index folder, see CrashSentinel::defaultDirectory).
        std::filesystem::path appFolder;
        // A document's reading budget in processor seconds (see WorkerBudget);
        // its second try gets twice as many.
        double extractionSeconds = 360;
        // Once this many extractions of one pass overran, the rest get the short limit.
        int overrunsBeforeShortLimit = 3;
        double shortExtractionSeconds = 60;
        // The least processor time a transcription is given; a recording longer
        // than half of it gets twice its length.
        double transcriptionMinimumSeconds = 120;
        // How long after a pass in which a document or a recording ran out of
        // time the pass that tries it again is asked for.
        std::chrono::milliseconds retryDelay{kRetryDelay};
        // When set, the clock the readers' and transcriptions' processor budgets
        // are measured on, given the worker's process id, and the one of its
        // running helpers' use (tests run a budget out, or keep a reader
        // working, when they choose).
        std::function<std::optional<double>(int pid)> processorClock;
        std::function<std::optional<double>(int pid)> helperClock;
        // Audio and video files transcribed per pass; a full batch asks for another pass.
        int mediaFilesPerPass = kMediaFilesPerPass;
        // How often a pass held up by the embedder looks again whether it can run.
        std::chrono::milliseconds embedderRecheck{2000};
        // The clock of the progress throttle and of the reader's time budgets.
        std::function<TimePoint()> clock;
        // When set, the clock one file's read budget is measured on instead
        // (tests run a budget out for the one file they mean, while others read).
        std::function<TimePoint(const std::string& path)> readClock;
        // How long one pass may spend looking for files gone from where they
        // were, measured on `clock`. Files not looked for in time are missing
        // for now and looked for by the next pass, which is asked for.
        std::chrono::milliseconds lookBudget{kLookBudget};
        // How long after a pass stopped by a full disk the indexer tries again.
        std::chrono::milliseconds diskFullRecheck{60'000};
        // Makes the per-pass volume facts; the default reads the mount table.
        std::function<std::unique_ptr<VolumeProbe>()> volumeProbe;
        // Files read at once, each by a worker process of its own; 0: one per
        // processor but one.
        int extractionWorkers = 0;
        // Where the feature vectors of read images go, besides the store; must
        // outlive the indexer. Without one they are only stored.
        VisualIndex* visualIndex = nullptr;
    };

    // The store, index, embedder holder, settings and main executor must outlive
    // the indexer. Starts no pass.
    Indexer(IndexStore& store, VectorIndex& index, ActiveEmbedder& embedder, KeyValueStore& settings,
            MainExecutor& main, Options options);
    // Cancels a running pass at its next checkpoint and waits for it to end.
    ~Indexer();
    Indexer(const Indexer&) = delete;
    Indexer& operator=(const Indexer&) = delete;

    // Asks for a pass; returns at once. A request during a pass becomes one
    // follow-up pass. Under ORVANE_QA_HOLD_INDEXER unforced requests are dropped.
    void requestRun(bool force = false);
    // Reads these files in the next pass even if unchanged on disk.
    void forceReread(const std::vector<std::int64_t>& fileIds);
    // Stops indexing: passes that start end at once, the running one ends at its
    // next checkpoint and owed follow-ups are dropped. Does not wait.
    void pauseAndCancel();
    // Lifts the pause and asks for a pass.
    void resume();

    // Set once, before the first request. Called on the main executor.
    std::function<void(const std::optional<IndexingProgress>&)> onProgress;
    std::function<void(bool mutated)> onPassFinished;
    // Absent while passes can run; otherwise why they cannot (the embedder is
    // loading, the index was built by another embedder, or the disk that holds
    // the index is full: kIndexDiskFullSentence). Called on the main executor
    // whenever it changes.
    std::function<void(const std::optional<std::string>& reason)> onWaitingChanged;

    bool lastPassMutated() const;
    // A pass is scheduled or running.
    bool isRunning() const;
    std::optional<std::string> waitingReason() const;
    CrashSentinel& sentinel();

    static constexpr int kFingerprintsPerPass = 300;
    static constexpr int kMediaFilesPerPass = 20;
    // Read files stored in one transaction once the writer is free for them:
    // a commit rewrites the pages a batch touched (each table's last leaf,
    // each index's path), so fewer, larger batches write less of the log.
    static constexpr std::size_t kFilesPerWrite = 48;
    // While the writer still writes the batch before, the loop keeps taking
    // read files into the next one rather than wait, up to this many: the
    // readers then never stand still for the writer, and one transaction stays short.
    static constexpr std::size_t kFilesPerBusyWrite = 128;
    // A file this long takes a reader as long as a few hundred typical ones
    // together: its embedding is shared with the processors' pool.
    static constexpr std::int64_t kLongFileBytes = 256 * 1024;
    // Loose-file checks stored in one call: enough that the trips to the store's
    // queue stop counting, few enough that a search waits for no long write.
    static constexpr std::size_t kFileChecksPerStoreCall = 256;
    static constexpr std::chrono::milliseconds kProgressThrottle{200};
    // A look for one vanished file may walk thousands of folder entries; a
    // pass over hundreds of deleted files must not spend a minute on them.
    static constexpr std::chrono::milliseconds kLookBudget{2000};
    static constexpr std::chrono::milliseconds kRetryDelay{std::chrono::minutes(15)};

private:
    struct Pass;
    struct State;
    struct WriteBatch;
    void run();
    void report(const std::optional<IndexingProgress>& progress);
    bool isCancelled();
    // True when the pass is to stop here: cancelled, or the disk is full.
    bool checkpoint(Pass& pass);
    // After a store write failed: true (and the pass stops) when the disk is full.
    bool stopsForFullDisk(Pass& pass);
    void setWaiting(std::optional<std::string> reason);
    void scheduleEmbedderRecheck();
    void scheduleDiskFullRecheck();
    // Asks for a pass after retryDelay, for the files that ran out of time.
    void scheduleRetry();
    void runSteps(Pass& pass);

    void scanLinkedFolders(Pass& pass);
    void walkLinkedRoot(Pass& pass, const Cairn& root);
    void addLinkedFile(Pass& pass, const Cairn& root, const std::string& path);
    std::int64_t cairnIdForDir(Pass& pass, const std::string& dir, const Cairn& root);
    void checkLooseFiles(Pass& pass);
    // Leaves what it found of the file on disk in the pass's checks.
    void checkLooseFile(Pass& pass, const FileMeta& file);
    // Stores the pass's checks in one call and empties the list.
    void recordChecks(Pass& pass);
    // Where a file that went away during the pass is now.
    std::optional<std::string> locate(Pass& pass, const FileMeta& file);
    // Looks for a file known not to be at its path, through its bookmark and in its folder.
    std::optional<std::string> lookFor(Pass& pass, const FileMeta& file, Bookmark::Search& search);
    std::optional<std::string> hunt(Pass& pass, const FileMeta& file);
    void backfillFingerprints(Pass& pass);
    void workLoop(Pass& pass);
    // On a reader slot: everything reading one file takes before it is stored.
    PreparedRead prepareRead(Pass& pass, const WorkItem& item, ExtractionWorker& worker, CrashSentinel& marker);
    // On the queue, in work-list order: adds what the store is to keep of a
    // read file to the next write, and writes it.
    void addWrite(Pass& pass, WriteBatch& batch, int index, PreparedRead read);
    // Hands the batch to the writer once the one before it is written, and
    // makes that one's files searchable while the writer writes this one.
    void storeWrites(Pass& pass, WriteBatch& batch);
    // Waits for the batch being written and makes its files searchable.
    void finishWrites(Pass& pass);
    // Waits for the batch being written and returns it with its results; empty when none is.
    WriteBatch landWrites(Pass& pass);
    // The writer has no batch it is still writing.
    static bool writerIsFree(const Pass& pass);
    // The stored files of a written batch become searchable; the others are logged.
    void applyWrites(Pass& pass, WriteBatch& landed);
    // The file is gone from where it was selected: marked missing, or followed.
    void followVanished(Pass& pass, const WorkItem& item);
    void storeCrashed(Pass& pass, const WorkItem& item);
    void recordFingerprint(Pass& pass, std::int64_t fileId, const std::string& path);
    void runMediaPass(Pass& pass);
    void finalizeMedia(Pass& pass, std::int64_t fileId, const std::string& path, const std::string& content,
                       std::optional<std::string> skipReason);
    bool readImageFeature(ExtractionWorker& worker, const WorkItem& item, double seconds,
                          std::optional<std::vector<float>>& out, std::vector<std::string>& logLines);

    IndexStore& store_;
    VectorIndex& index_;
    ActiveEmbedder& active_;
    KeyValueStore& settings_;
    MainExecutor& main_;
    Options options_;
    std::unique_ptr<CrashSentinel> sentinel_;
    std::unique_ptr<State> state_;
    // Declared last so it is destroyed first: its thread is joined while
    // everything a pass uses still exists.
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace orvane

#pragma once
// The indexer's private pass state, shared by the files that implement the
// steps of a pass. Not for use outside indexing/.

#include "base/serial_queue.h"
#include "indexing/extraction_worker.h"
#include "indexing/file_facts.h"
#include "indexing/indexer.h"
#include "indexing/read_pool.h"
#include "indexing/volume_probe.h"
#include "platform/bookmark.h"
#include "store/cairn_rows.h"
#include "store/file_rows.h"
#include "store/index_store.h"
#include "store/index_store_files.h"
#include "store/library_records.h"

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane {

class Embedder;

// One file the work loop reads, with its facts as read from disk now.
struct WorkItem {
    std::int64_t folderId = 0;
    std::string path;
    double mtime = 0;
    std::int64_t size = 0;
    double ctime = 0;
    std::string kind;
    // Its reading ran out of time once: this is its second and last try.
    bool lastTry = false;
};

// A document whose reading ran out of time waits for a second try with
// kReadRetryFactor times the time; a second overrun is final.
inline constexpr const char* kReadRetryReason = "extractionRetry";
inline constexpr double kReadRetryFactor = 2;

struct Indexer::State {
    // Guards the scheduling fields; held only for reads and writes of them.
    std::mutex lock;
    bool running = false;
    bool pendingRun = false;
    bool cancelled = false;
    bool paused = false;
    bool pendingForce = false;
    std::set<std::int64_t> forcedRereads;
    bool qaHold = false;

    // Written on the queue only.
    bool passMutated = false;
    TimePoint lastReport = TimePoint::min();
    bool recheckScheduled = false;
    bool diskFullRecheckScheduled = false;
    bool retryScheduled = false;

    std::atomic<bool> lastPassMutated{false};
    // Set by the destructor: a worker still reading is killed rather than
    // waited for, so quitting never waits for a slow file.
    std::atomic<bool> shuttingDown{false};
    // The transcription worker process, used from the queue only.
    ExtractionWorker worker;
    // The text readers, started by the first pass that reads files.
    std::unique_ptr<ReadPool> readers;
    // Guards the indexer's sentinel, which the readers strike and the queue forgives.
    std::mutex sentinelLock;
    // Writes the read files to the store while the work loop gathers the next ones.
    std::unique_ptr<SerialQueue> writer;
    mutable std::mutex waitingLock;
    std::optional<std::string> waiting;
    // Files looked for in vain, with what their folder was like then: one is
    // looked for again only once that has changed (something came or went in
    // its folder, or its volume came back). Written on the queue only.
    std::map<std::int64_t, std::string> lookedFor;
};

// Read files waiting to be stored together, in work-list order.
struct Indexer::WriteBatch {
    std::vector<int> indices;
    std::vector<FileWrite> writes;
    // The word index's words of the writes' chunks (FilesFacet::wordsOfChunks).
    FilesFacet::ChunkWords words;
    // Once written: one result per write (absent when not stored), or why the
    // whole batch failed.
    std::vector<std::optional<StoredFile>> stored;
    std::optional<std::string> failure;
};

struct Indexer::Pass {
    struct HuntCandidate {
        std::string path;
        std::int64_t size = -1;
        std::optional<double> mtime;
        std::optional<double> ctime;
    };

    double start = 0;
    std::shared_ptr<Embedder> embedder;
    std::unique_ptr<VolumeProbe> volumes;
    std::vector<WorkItem> work;
    std::vector<std::int64_t> seenIds;
    // The files whose latest write in this pass confirmed them as well
    // (FileWrite::checkedAt): the pass's end need not rewrite their rows.
    std::set<std::int64_t> checkedByWrite;
    std::set<std::int64_t> forced;
    std::vector<std::pair<std::int64_t, std::string>> media;
    int overruns = 0;
    // A file ran out of time on its first try: a pass a while later tries it again.
    bool leftForRetry = false;
    // The files being written, and their results once written.
    WriteBatch writing;
    std::future<std::vector<std::optional<StoredFile>>> written;
    // Overruns the readers have met so far: what the next file's budget depends on.
    std::atomic<int> overrunsSeen{0};
    bool reachedWork = false;
    // A write failed for want of space: the pass ends at its next checkpoint.
    bool diskFull = false;
    // Something unexpected ended the pass.
    bool failed = false;

    // Each folder's ".hidden", read once a pass.
    FileFacts::HiddenLists hidden;
    std::set<std::string> loosePaths;
    // The stored facts of every loose file found on disk, by its current path:
    // what the missing-file search needs when a file vanishes before it is read.
    std::map<std::string, FileMeta> rows;
    std::map<std::string, std::vector<HuntCandidate>> huntCache;
    // The folders the pass's bookmark searches have listed, shared by them.
    Bookmark::Search bookmarks;
    // Time spent looking for vanished files, against Options::lookBudget.
    Duration lookTime{0};
    // Some vanished files were left for the next pass to look for.
    bool looksPutOff = false;
    std::set<std::string> claimed;
    std::set<std::int64_t> addedByScan;
    // The files waiting for their second try (kReadRetryReason), read from
    // the store once a pass, when the first file waiting to be read again is checked.
    std::optional<std::set<std::int64_t>> waitingForRetry;
    // What the loose-file check found, waiting to be stored together.
    std::vector<FileCheck> checks;

    // The linked-folder scan's values.
    struct Scan {
        std::set<std::string> knownPaths;         // stored and ignored paths: never added again
        std::vector<Cairn> cairns;                // as read at the start of the scan
        std::map<std::string, std::int64_t> folderMap;  // linked folder path → Cairn id
    } scan;
};

// Audio and video are transcribed by the media pass, never read by the work loop.
bool isMedia(const std::string& path);
// Images get a feature vector besides their text.
bool isImage(const std::string& path);

}  // namespace orvane

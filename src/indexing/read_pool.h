#pragma once
// ReadPool: the threads that read a pass's files ahead of the work loop. Each
// slot is a thread of its own with a worker process of its own (its own time
// budget, kill and crash strikes) and an in-flight marker of its own for the
// work it does in this process (chunking and embedding a text). Items are
// handed out in the work list's order and taken back in that order, so the
// work loop stores what a single reader would have given it, file by file. At
// most kWaitingLimit items are read ahead of the one the loop takes: a long
// pass never holds more than that many texts in memory. Side by side the slots
// keep the processors busy, so a slot works on its item alone; only an item
// the caller names as long (a big text, which would hold up the loop while the
// others stand at the limit) spreads its embedding over the shared pool. Not
// for use outside indexing/.

#include "base/executor.h"
#include "base/log.h"
#include "extract/chunker.h"
#include "indexing/extraction_worker.h"
#include "search/embedder.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

class CrashSentinel;

// What a slot made of one work item, for the work loop to store.
struct PreparedRead {
    // Strikes reached the limit (before or while reading): stored as crashed, never read.
    bool crashed = false;
    WorkerResult result;
    // The time budget the extraction was given.
    double timeout = 0;
    // Lines for the log, written by the work loop in the work list's order.
    std::vector<std::string> logLines;
    // Nothing was learnt about the file (no worker, or the pass is stopping):
    // it waits for the next pass. `logLines` say why.
    bool leftWaiting = false;
    // The reader found nothing where the file was: the loop looks where it went.
    bool vanished = false;
    std::optional<std::vector<float>> feature;
    std::vector<Chunker::Piece> pieces;
    // The pieces hold every word of the text (Chunker::Cut).
    bool piecesHoldEveryWord = false;
    Embedder::DocumentVectors embedded;
    std::optional<std::string> fingerprint;
    // The preparation itself failed; the file stays as it was stored.
    std::optional<std::string> error;
};

class ReadPool {
public:
    // How many read items may wait for the work loop.
    // Enough that the other slots keep reading while one embeds a long text.
    static constexpr std::size_t kWaitingLimit = 256;

    using Prepare = std::function<PreparedRead(std::size_t index, ExtractionWorker& worker, CrashSentinel& marker)>;
    // Whether item `index` is long enough that its slot shares its work with the pool.
    using IsLong = std::function<bool(std::size_t index)>;

    // `slots` threads (at least 1), started on the first pass; their markers live
    // in `sentinelDirectory`, their workers measure budgets on `clock`.
    ReadPool(std::size_t slots, std::filesystem::path sentinelDirectory, std::function<TimePoint()> clock);
    // Stops and joins the slots; their workers are killed.
    ~ReadPool();
    ReadPool(const ReadPool&) = delete;
    ReadPool& operator=(const ReadPool&) = delete;

    // Starts handing out items 0 … total − 1 to `prepare`. One pass at a time.
    void begin(std::size_t total, Prepare prepare, IsLong isLong = nullptr);
    // Item `index`, once ready; items are taken in order. When the pool is shut
    // down before the item was read, its result says cancelled.
    PreparedRead take(std::size_t index);
    // Whether item `index` is ready to be taken without waiting.
    bool ready(std::size_t index);
    // Ends the pass: hands out nothing more, kills reads still running and waits
    // for the slots to be idle.
    void end();
    // From any thread: every read running now and later is cancelled at once.
    void shutDown();
    // Raised while reads are to stop; the slots' workers watch it.
    const std::atomic<bool>* stopFlag() const;

    std::size_t slots() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Collects one log line, built as log() builds it.
template <class... Parts>
void note(std::vector<std::string>& lines, const Parts&... parts) {
    std::string line;
    (detail::appendLogPart(line, parts), ...);
    lines.push_back(std::move(line));
}

}  // namespace orvane

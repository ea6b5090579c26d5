#pragma once
// EmbedderUpgrade: moves the whole index into the E5 vector space, mends
// chunk vectors left at another embedder's width, and embeds an index of the
// built-in embedder again once when its features have changed.
//
// run() holds the indexer, re-embeds the text of every live chunk, writes all
// new vectors together with the new "activeEmbedder" meta value in one
// transaction, then replaces the in-memory vector index and the active
// embedder. A failed commit changes nothing: the store, the vector index and the
// active embedder still agree on the old embedder. Chunks whose batch gave no
// vector keep their old vector in the store (and are left out of the rebuilt
// index); repairMismatchedVectors() finds them by their byte length.
//
// Both calls block their caller while embedding; run them off the main thread.
// The store, vector index, active-embedder holder and main executor must
// outlive the upgrade.

#include "base/executor.h"
#include "search/embedder.h"
#include "store/index_status.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

class IndexStore;
class KeyValueStore;
class NLEmbedder;
class VectorIndex;

class EmbedderUpgrade {
public:
    // What the upgrade needs of the indexer. Unset members are skipped.
    struct IndexerControl {
        // Stops indexing without waiting: sets the indexer's pause, drops any
        // owed follow-up pass (forced or not) and cancels the pass under way.
        std::function<void()> pauseAndCancel;
        // Lifts the pause, then asks for an unforced pass.
        std::function<void()> resume;
        // Asks for an unforced pass.
        std::function<void()> requestRun;
    };

    // The embedder the index is upgraded to.
    static constexpr const char* kTargetEmbedderId = "e5-small-v1";
    // Settings key: the user approved downloading the model for the upgrade.
    // Chunk texts per embedDocuments call of the upgrade; the E5 embedder splits
    // them into its own smaller batches.
    static constexpr std::size_t kBatchSize = 256;
    // Meta key: the built-in embedder's feature version the stored vectors were
    // made with; an index without it was made by the first version.
    static constexpr const char* kFeatureVersionKey = "nlFeatureVersion";
    // Chunks fetched and re-embedded per round of the repair.
    static constexpr int kRepairBatch = 200;
    // In-progress reports closer together than this are dropped; the first, the
    // last and the final absent report always go through.
    static constexpr std::chrono::milliseconds kReportInterval{200};

    // `main` runs onProgress, and its clock paces the reports.
    EmbedderUpgrade(IndexStore& store, VectorIndex& index, IndexerControl indexer, ActiveEmbedder& active,
                    MainExecutor& main);

    // Called on the main executor: phase `upgrading` with the chunks done so
    // far, or absent once the upgrade has finished.
    std::function<void(const std::optional<IndexingProgress>&)> onProgress;

    // Whether the upgrade may start at all: the model is already on disk, or
    // the user approved the download.
    static bool shouldStart(bool modelOnDisk, const KeyValueStore& settings);

    // True while the index does not record "e5-small-v1" as its embedder.
    bool isNeeded() const;

    // Upgrades the index to `embedder` (the E5 embedder; null does nothing). On
    // an index that already records it, only makes it the active embedder when
    // it is not, and asks for a pass. Otherwise the indexer is held from start
    // to end and released with a pass request whatever the outcome, and the
    // outcome is written to the log.
    void run(const std::shared_ptr<Embedder>& embedder);

    // Re-embeds, 200 at a time, every chunk (of any file) whose stored vector is
    // missing or not as long as `embedder`'s vectors, and writes each row on its
    // own. Stops when no chunk is left, when a round gives no usable vector, or
    // when a write fails (the count may then include rows that were not
    // written). Returns the number of vectors rewritten; 0 when the embedder is
    // not ready or gives no probe vector. Each chunk is embedded on its own,
    // without its file's context (Embedder::addFileContext): the repair mends
    // chunks left behind by an upgrade to E5, whose vectors take none.
    int repairMismatchedVectors(Embedder& embedder);

    // When the stored vectors are the built-in embedder's (the index records
    // "nl" or no embedder) but were made with other features than `embedder`'s,
    // embeds every live chunk again exactly as run() does: indexer held, one
    // transaction for all vectors, then the vector index replaced and the
    // summary vectors cleared; the feature version is recorded afterwards. An
    // index without chunks only records the version. A failed commit changes
    // nothing and is tried again at the next call. Returns the number of stored
    // chunks when they were re-embedded, else 0.
    int refreshBuiltInVectors(const std::shared_ptr<NLEmbedder>& embedder);

    // A stored chunk: its file and its own id. The store gives a file's chunks
    // ids in their order in the file.
    struct ChunkKey {
        std::int64_t fileId = 0;
        std::int64_t chunkId = 0;
    };
    // Gives stored chunks' new vectors their file context as the indexer gave
    // them (Embedder::addFileContext): vectors[i] is the vector of keys[i]'s
    // chunk, in any order of files and chunks; each file's vectors are passed
    // together, in chunk-id order.
    static void addFileContexts(const Embedder& embedder, const std::vector<ChunkKey>& keys,
                                std::vector<std::optional<EmbeddingVector>>& vectors);

private:
    // Re-embeds every live chunk with `embedder` and commits the vectors with
    // "activeEmbedder" = its id, as described at run(); true when committed.
    bool reembedAll(const std::shared_ptr<Embedder>& embedder);
    void report(const std::optional<IndexingProgress>& progress);
    std::string activeId() const;

    IndexStore& store_;
    VectorIndex& index_;
    IndexerControl indexer_;
    ActiveEmbedder& active_;
    MainExecutor& main_;
    std::optional<TimePoint> lastReport_;  // absent: nothing delivered yet
};

}  // namespace orvane

#include "search/embedder_upgrade.h"

#include "base/key_value_store.h"
#include "base/log.h"
#include "base/settings_keys.h"
#include "search/nl_embedder.h"
#include "search/vector_index.h"
#include "store/index_store.h"
#include "store/index_store_chunks.h"
#include "store/index_store_summaries.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace orvane {

namespace {

constexpr const char* kActiveEmbedderKey = "activeEmbedder";
// What the repair embeds to learn the live embedder's vector length.
constexpr const char* kProbeText = "dimension probe";

void call(const std::function<void()>& f) {
    if (f) f();
}

// Stops the indexer for its lifetime and releases it on every path, an
// exception from an embedder included.
struct IndexerHold {
    const EmbedderUpgrade::IndexerControl& indexer;
    explicit IndexerHold(const EmbedderUpgrade::IndexerControl& control) : indexer(control) { call(indexer.pauseAndCancel); }
    ~IndexerHold() { call(indexer.resume); }
    IndexerHold(const IndexerHold&) = delete;
    IndexerHold& operator=(const IndexerHold&) = delete;
};

IndexingProgress upgrading(int processed, int total) {
    return IndexingProgress{IndexingProgress::Phase::upgrading, processed, total, {}};
}

}  // namespace

EmbedderUpgrade::EmbedderUpgrade(IndexStore& store, VectorIndex& index, IndexerControl indexer,
                                 ActiveEmbedder& active, MainExecutor& main)
    : store_(store), index_(index), indexer_(std::move(indexer)), active_(active), main_(main) {}

bool EmbedderUpgrade::shouldStart(bool modelOnDisk, const KeyValueStore& settings) {
    return modelOnDisk || readSetting(settings, Settings::searchUpgradeApproved);
}

bool EmbedderUpgrade::isNeeded() const {
    const auto recorded = store_.metaValue(kActiveEmbedderKey);
    return !recorded || *recorded != kTargetEmbedderId;
}

std::string EmbedderUpgrade::activeId() const { return active_.current()->id(); }

void EmbedderUpgrade::run(const std::shared_ptr<Embedder>& embedder) {
    if (!embedder) return;
    if (!isNeeded()) {
        // The vectors are already E5's; only the live embedder may lag behind.
        if (activeId() != embedder->id()) {
            active_.replace(embedder);
            call(indexer_.requestRun);
        }
        return;
    }

    // Held until the end, on every path: a pass writing old-space vectors while
    // the upgrade re-embeds would be overwritten or left behind, and an indexer
    // left paused would never index again (an embedder may throw).
    const IndexerHold hold(indexer_);

    reembedAll(embedder);
}

bool EmbedderUpgrade::reembedAll(const std::shared_ptr<Embedder>& embedder) {
    std::vector<ChunkTextRow> chunks;
    store_.chunksFacet().loadAllChunkTexts([&](const ChunkTextRow& row) { chunks.push_back(row); });

    if (chunks.empty()) {
        // Only the meta value changes; written through the transaction so a
        // failure is seen and the embedder is not swapped over an index that
        // still names the old one.
        if (store_.chunksFacet().applyReembedding({}, embedder->id())) {
            active_.replace(embedder);
            return true;
        }
        log("Orvane: embedder upgrade failed to commit — index unchanged, staying on ", activeId());
        return false;
    }

    const int total = static_cast<int>(chunks.size());
    report(upgrading(0, total));
    std::vector<std::optional<EmbeddingVector>> vectors(chunks.size());
    for (std::size_t start = 0; start < chunks.size(); start += kBatchSize) {
        const std::size_t end = std::min(chunks.size(), start + kBatchSize);
        std::vector<std::string> texts;
        texts.reserve(end - start);
        // The texts are not needed again: moved out, so at most one batch of
        // them exists twice.
        for (std::size_t i = start; i < end; ++i) texts.push_back(std::move(chunks[i].text));
        auto batch = embedder->embedDocuments(texts);
        for (std::size_t i = start; i < end; ++i) {
            const std::size_t k = i - start;
            if (k < batch.size() && batch[k] && !batch[k]->empty()) vectors[i] = std::move(batch[k]);
        }
        report(upgrading(static_cast<int>(end), total));
    }
    std::vector<ChunkKey> keys;
    keys.reserve(chunks.size());
    for (const auto& chunk : chunks) keys.push_back({chunk.fileId, chunk.chunkId});
    addFileContexts(*embedder, keys, vectors);

    std::vector<VectorUpdate> updates;
    std::vector<VectorIndex::Row> rows;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (!vectors[i]) continue;
        updates.push_back({chunks[i].chunkId, *vectors[i]});
        rows.push_back({chunks[i].chunkId, chunks[i].fileId, std::move(chunks[i].path), std::move(*vectors[i])});
    }

    bool committed = false;
    if (updates.empty()) {
        log("Orvane: embedder upgrade produced no vectors — staying on ", activeId());
    } else if (store_.chunksFacet().applyReembedding(updates, embedder->id())) {
        index_.replaceAll(rows);
        active_.replace(embedder);
        // Summaries were embedded in the old space; the summariser embeds them again.
        if (!store_.summariesFacet().clearSummaryVectors()) log("Orvane: summary vectors of the old embedder could not be cleared");
        log("Orvane: embedder upgraded to ", embedder->id(), " — re-embedded ", updates.size(), " chunks");
        committed = true;
    } else {
        log("Orvane: embedder upgrade failed to commit — index unchanged, staying on ", activeId());
    }
    report(std::nullopt);
    return committed;
}

void EmbedderUpgrade::addFileContexts(const Embedder& embedder, const std::vector<ChunkKey>& keys,
                                      std::vector<std::optional<EmbeddingVector>>& vectors) {
    std::vector<std::size_t> order(std::min(keys.size(), vectors.size()));
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&keys](std::size_t a, std::size_t b) {
        return keys[a].fileId != keys[b].fileId ? keys[a].fileId < keys[b].fileId : keys[a].chunkId < keys[b].chunkId;
    });
    std::vector<std::optional<EmbeddingVector>> file;
    for (std::size_t start = 0, end = 0; start < order.size(); start = end) {
        file.clear();
        for (end = start; end < order.size() && keys[order[end]].fileId == keys[order[start]].fileId; ++end) {
            file.push_back(std::move(vectors[order[end]]));
        }
        embedder.addFileContext(file);
        for (std::size_t i = start; i < end; ++i) vectors[order[i]] = std::move(file[i - start]);
    }
}

int EmbedderUpgrade::refreshBuiltInVectors(const std::shared_ptr<NLEmbedder>& embedder) {
    const auto recorded = store_.metaValue(kActiveEmbedderKey);
    if (!embedder || (recorded && *recorded != embedder->id())) return 0;
    const auto version = store_.metaValue(kFeatureVersionKey);
    if (version && *version == embedder->featureVersion()) return 0;
    const std::int64_t chunks = store_.chunksFacet().chunkRowCount();
    if (chunks > 0) {
        const IndexerHold hold(indexer_);
        if (!reembedAll(embedder)) return 0;
    }
    // Unwritten, the vectors are made again at the next launch: wasted work, nothing wrong.
    store_.setMetaValue(kFeatureVersionKey, embedder->featureVersion()).ignoreFailure();
    return static_cast<int>(chunks);
}

int EmbedderUpgrade::repairMismatchedVectors(Embedder& embedder) {
    if (!embedder.isReady()) return 0;
    const auto probe = embedder.embedQuery(kProbeText);
    if (!probe || probe->empty()) return 0;
    const std::size_t dimension = probe->size();
    const int byteLength = static_cast<int>(dimension * sizeof(float));
    if (store_.chunksFacet().countChunksWithVectorBytes(byteLength) < 1) return 0;

    int rewritten = 0;
    for (;;) {
        const auto batch = store_.chunksFacet().chunksWithVectorBytes(byteLength, kRepairBatch);
        if (batch.empty()) break;
        std::vector<std::string> texts;
        texts.reserve(batch.size());
        for (const auto& chunk : batch) texts.push_back(chunk.text);
        auto vectors = embedder.embedDocuments(texts);
        std::vector<VectorUpdate> kept;
        for (std::size_t i = 0; i < batch.size() && i < vectors.size(); ++i) {
            if (vectors[i] && vectors[i]->size() == dimension) kept.push_back({batch[i].id, std::move(*vectors[i])});
        }
        if (kept.empty()) break;
        const bool written = store_.chunksFacet().updateChunkVectors(kept).isOk();
        rewritten += static_cast<int>(kept.size());
        // A row that cannot be written comes back in the next fetch: going on
        // would embed it again and again without end.
        if (!written) break;
    }
    if (rewritten > 0) log("Orvane: repaired ", rewritten, " chunk vector(s) left at the wrong dimension");
    return rewritten;
}

void EmbedderUpgrade::report(const std::optional<IndexingProgress>& progress) {
    if (progress && progress->processed < progress->total) {
        const TimePoint now = main_.now();
        if (lastReport_ && now - *lastReport_ < kReportInterval) return;
        lastReport_ = now;
    }
    // The sink is copied: the upgrade may be gone before the main executor runs it.
    main_.post([sink = onProgress, progress] {
        if (sink) sink(progress);
    });
}

}  // namespace orvane

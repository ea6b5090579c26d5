#pragma once
// The store's chunks, their vectors and the image features: loading them for
// the search, reading passages and locators, counting and re-embedding.
// Reached as IndexStore::chunksFacet(); runs on the store's queue like every
// other store call.

#include "store/chunk_rows.h"
#include "store/index_store.h"
#include "store/store_status.h"

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace orvane {

// A handle: it holds no state of its own and must not outlive the store that made it.
class ChunksFacet {
public:
    // Every chunk vector of live files, in chunk-id order, read in pages; the
    // callback runs on the caller's thread between pages and may call the store.
    void loadAllChunks(const std::function<void(const ChunkVectorRow&)>& callback);
    // The callbacks of these two run on the store's queue: copy the row, never call the store.
    void loadAllChunkTexts(const std::function<void(const ChunkTextRow&)>& callback);
    void loadAllImageFeatures(const std::function<void(const ImageFeatureRow&)>& callback);
    StoreStatus setImageFeature(std::int64_t fileId, std::span<const float> vector);

    std::map<std::int64_t, std::string> chunkTexts(const std::vector<std::int64_t>& ids);
    // Text and locator of each chunk that has a row, in one read.
    std::map<std::int64_t, ChunkPassage> chunkPassages(const std::vector<std::int64_t>& ids);
    // Chunks of files whose path ends with the suffix (a LIKE pattern after "%").
    std::vector<ChunkLocatorRow> chunkLocators(const std::string& pathSuffix);

    std::int64_t chunkRowCount();
    std::int64_t imageFeatureRowCount();
    std::int64_t searchableFileCount();  // present files with text
    std::int64_t distinctVectorWidths();
    // Chunks whose vector is NULL or not `byteLength` bytes long.
    std::int64_t countChunksWithVectorBytes(int byteLength);
    std::vector<ChunkNeedingVector> chunksWithVectorBytes(int byteLength, int limit);
    // Row by row, no transaction; a failing row leaves that chunk as it was.
    // True when every row was written.
    StoreStatus updateChunkVectors(const std::vector<VectorUpdate>& updates);
    // Replaces the vectors and the "activeEmbedder" meta value in one
    // transaction. False, with nothing changed, when any write or the commit fails.
    StoreStatus applyReembedding(const std::vector<VectorUpdate>& updates, const std::string& embedderId);

private:
    friend class IndexStore;
    using Impl = IndexStore::Impl;
    explicit ChunksFacet(IndexStore::Impl& impl) : impl_(&impl) {}

    IndexStore::Impl* impl_;
};

}  // namespace orvane

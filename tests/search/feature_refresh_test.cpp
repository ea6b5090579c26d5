// The once-only re-embedding of an index whose built-in vectors were made with
// earlier features.

#include "base/key_value_store.h"
#include "base/manual_executor.h"
#include "search/embedder_upgrade.h"
#include "search/nl_embedder.h"
#include "search/search_engine.h"
#include "search/vector_index.h"
#include "store/index_store_chunks.h"
#include "store/index_store_files.h"
#include "store/store_fixture.h"
#include "store/vector_blob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Exercises EmbedderUpgrade::refreshBuiltInVectors and addFileContexts against a real store seeded
// with hand-made vectors. addFile writes chunks straight into the store, bypassing the embedder,
// and storedVectors reads them back by chunk id, so a test can tell a re-embedded row from an
// untouched one. The pass is steered by two stored values, the active embedder's id and the
// recorded feature version, which each test sets or leaves absent before calling it. The indexer
// is replaced by callbacks that log their names in indexerCalls, which shows whether and in what
// order it was paused.
class FeatureRefreshTest : public StoreTest {
protected:
    // A unit vector no text embeds to: what the earlier features stored.
    static std::vector<float> earlierVector(std::size_t seed) {
        std::vector<float> v(EmbeddingService::kDimension, 0.0f);
        // Unit length comes from 0.6² + 0.8² = 0.36 + 0.64 = 1, which needs the two positions to
        // differ; if they met, the second write would replace the first. Seed 14 fills positions
        // 14 and 101 (14 * 7 + 3) of a 512-long vector.
        v[seed % v.size()] = 0.6f;
        v[(seed * 7 + 3) % v.size()] = 0.8f;
        return v;
    }

    std::vector<std::int64_t> addFile(const std::string& path, const std::vector<std::string>& texts) {
        std::vector<ChunkInput> chunks;
        std::string content;
        for (const auto& text : texts) {
            // The seed is read before the push, so a file's first chunk gets the path's length,
            // the second that plus one. Tests that recompute a stored vector rely on this.
            chunks.push_back({text, earlierVector(chunks.size() + path.size()), std::nullopt});
            content += text + "\n";
        }
        auto stored = store->filesFacet().replaceFile(0, path, fs::path(path).filename().string(), 1000, 10, 500, "Text", content,
                                         chunks);
        // An EXPECT, since gtest's ASSERT macros return without a value and so can't be used in a
        // function that returns one.
        EXPECT_TRUE(stored);
        return stored ? stored->chunkIds : std::vector<std::int64_t>{};
    }

    std::map<std::int64_t, std::vector<float>> storedVectors() {
        std::map<std::int64_t, std::vector<float>> out;
        store->chunksFacet().loadAllChunks([&](const ChunkVectorRow& row) { out[row.chunkId] = floatsFromBlob(row.vector); });
        return out;
    }

    std::unique_ptr<EmbedderUpgrade> makeUpgrade() {
        // The callbacks capture the fixture, so the upgrade must not outlive it; each test keeps
        // it as a local.
        EmbedderUpgrade::IndexerControl control{
            [this] { indexerCalls.push_back("pauseAndCancel"); },
            [this] { indexerCalls.push_back("resume"); },
            [this] { indexerCalls.push_back("requestRun"); },
        };
        return std::make_unique<EmbedderUpgrade>(*store, index, control, active, main);
    }

    // Must stay declared before active, which is initialised from it: members are built in
    // declaration order.
    std::shared_ptr<NLEmbedder> nl = std::make_shared<NLEmbedder>();
    ActiveEmbedder active{nl};
    VectorIndex index;
    ManualExecutor main;
    std::vector<std::string> indexerCalls;
};

TEST_F(FeatureRefreshTest, IndexOfEarlierFeaturesIsEmbeddedAgainOnce) {
    const auto lease = addFile("/lib/lease.txt", {"The tenant may end this lease early with sixty days notice.",
                                                  "The security deposit is returned within thirty days."});
    const auto bread = addFile("/lib/bread.txt", {"Knead the dough and bake the bread for forty minutes."});
    EXPECT_TRUE(store->setMetaValue("activeEmbedder", "nl"));
    // Loads the earlier vectors into the in-memory index too, so the search below depends on the
    // refresh replacing them there as well as in the store.
    store->chunksFacet().loadAllChunks([&](const ChunkVectorRow& row) {
        index.append(row.chunkId, row.fileId, std::string(row.path), floatsFromBlob(row.vector));
    });
    ASSERT_FALSE(store->metaValue(EmbedderUpgrade::kFeatureVersionKey));

    auto upgrade = makeUpgrade();
    // Counts chunks, not files: two of the lease and one of the bread.
    EXPECT_EQ(upgrade->refreshBuiltInVectors(nl), 3);
    // Comparing the whole list also rules out a requestRun.
    EXPECT_EQ(indexerCalls, (std::vector<std::string>{"pauseAndCancel", "resume"}));
    EXPECT_EQ(store->metaValue(EmbedderUpgrade::kFeatureVersionKey), NLEmbedder::kFeatureVersion);
    EXPECT_EQ(store->metaValue("activeEmbedder"), "nl");

    // The rows keep their ids; each vector is now what indexing the file would
    // store: its text's embedding, the lease's second chunk with the file's context.
    const auto vectors = storedVectors();
    ASSERT_EQ(vectors.size(), 3u);
    EXPECT_EQ(vectors.at(lease[0]), *nl->embedQuery("The tenant may end this lease early with sixty days notice."));
    EXPECT_EQ(vectors.at(bread[0]), *nl->embedQuery("Knead the dough and bake the bread for forty minutes."));
    auto leaseVectors = nl->embedDocuments({"The tenant may end this lease early with sixty days notice.",
                                            "The security deposit is returned within thirty days."});
    nl->addFileContext(leaseVectors);
    EXPECT_EQ(vectors.at(lease[1]), *leaseVectors[1]);
    // Guards the check above it: if the file context changed nothing, that one would pass without
    // proving that context was applied.
    EXPECT_NE(vectors.at(lease[1]), *nl->embedQuery("The security deposit is returned within thirty days."));
    // Still three: the new vectors took the place of the old rows; appending them would have given
    // six.
    EXPECT_EQ(index.rowCount(), 3u);

    // Search works on the new vectors.
    SearchEngine engine(*store, index, active, settings);
    const auto results = engine.search("end the lease early", 10);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results[0].path, "/lib/lease.txt");
    EXPECT_EQ(results[0].id, lease[0]);

    // Once only: the recorded version stops a second pass.
    indexerCalls.clear();
    EXPECT_EQ(upgrade->refreshBuiltInVectors(nl), 0);
    EXPECT_TRUE(indexerCalls.empty());
    EXPECT_EQ(storedVectors(), vectors);
}

// Stored chunks come in any order; each file's context is its own first chunk's.
TEST_F(FeatureRefreshTest, FileContextsFollowFilesAndChunkOrder) {
    const std::vector<std::string> a = {"Galaxies and their redshift.", "The telescope's mirror.", "Star charts."};
    const std::vector<std::string> b = {"Bread dough needs kneading.", "Bake it for forty minutes."};
    auto expectedA = nl->embedDocuments(a);
    nl->addFileContext(expectedA);
    auto expectedB = nl->embedDocuments(b);
    nl->addFileContext(expectedB);

    // File 7's chunks are 30, 31, 32 and file 3's are 10, 11, interleaved and out of order.
    const std::vector<EmbedderUpgrade::ChunkKey> keys = {{7, 32}, {3, 11}, {7, 30}, {3, 10}, {7, 31}};
    // Each text sits at the position of its key: a[2] with chunk 32, b[1] with 11, a[0] with 30,
    // b[0] with 10, a[1] with 31.
    auto vectors = nl->embedDocuments({a[2], b[1], a[0], b[0], a[1]});
    // A file's opening is its lowest chunk id, here 30 and 10. Taking the first one listed would
    // wrongly lean file 7 on chunk 32. Results stay in the order of the keys.
    EmbedderUpgrade::addFileContexts(*nl, keys, vectors);
    EXPECT_EQ(vectors, (std::vector<std::optional<EmbeddingVector>>{expectedA[2], expectedB[1], expectedA[0],
                                                                    expectedB[0], expectedA[1]}));
}

TEST_F(FeatureRefreshTest, OnlyTheBuiltInEmbeddersVectorsAreTouched) {
    const auto chunks = addFile("/lib/lease.txt", {"The tenant may end this lease early."});
    auto upgrade = makeUpgrade();

    // Vectors of another embedder stay as they are, and no version is recorded.
    EXPECT_TRUE(store->setMetaValue("activeEmbedder", "e5-small-v1"));
    EXPECT_EQ(upgrade->refreshBuiltInVectors(nl), 0);
    // The first chunk's seed is 0 plus the path's 14 characters.
    EXPECT_EQ(storedVectors().at(chunks[0]), earlierVector(0 + std::string("/lib/lease.txt").size()));
    EXPECT_FALSE(store->metaValue(EmbedderUpgrade::kFeatureVersionKey));
    EXPECT_TRUE(indexerCalls.empty());

    // A recorded current version means the vectors are already this version's.
    EXPECT_TRUE(store->setMetaValue("activeEmbedder", "nl"));
    // The stored vector is still the hand-made one, so this shows that the recorded version alone
    // decides, not the vectors' contents.
    EXPECT_TRUE(store->setMetaValue(EmbedderUpgrade::kFeatureVersionKey, NLEmbedder::kFeatureVersion));
    EXPECT_EQ(upgrade->refreshBuiltInVectors(nl), 0);
    EXPECT_EQ(storedVectors().at(chunks[0]), earlierVector(0 + std::string("/lib/lease.txt").size()));
}

// With no chunks there is nothing to embed, so the indexer isn't paused, yet the version is still
// written. That differs from the other embedder's case, which also returns 0 but records nothing.
TEST_F(FeatureRefreshTest, EmptyIndexOnlyRecordsTheVersion) {
    auto upgrade = makeUpgrade();
    EXPECT_EQ(upgrade->refreshBuiltInVectors(nl), 0);
    EXPECT_EQ(store->metaValue(EmbedderUpgrade::kFeatureVersionKey), NLEmbedder::kFeatureVersion);
    EXPECT_TRUE(indexerCalls.empty());
}

}  // namespace
}  // namespace orvane

// Chunks, vectors and image features: bulk loads, look-ups and re-embedding.

#include "store/index_store_chunks.h"
#include "store/index_store_files.h"
#include "store/vector_blob.h"
#include "store_fixture.h"

using namespace orvane;

namespace {

// Checks how chunk vectors, chunk texts and image features are read in bulk, looked up by id and
// replaced when the embedding changes. The tests store files through replaceFile with vectors
// whose numbers tell which chunk they came from, then read them back through callbacks or compare
// the blobs as hex. Triggers and a commit hook make a write fail partway, to show that vectors and
// the recorded embedder change together or not at all. The last test fixes the byte layout of a
// vector without using a store.
std::vector<ChunkInput> numberedChunks(int count, float base) {
    std::vector<ChunkInput> chunks;
    for (int i = 0; i < count; ++i) {
        chunks.push_back({"text " + std::to_string(i), {base + static_cast<float>(i), -1.0f}, i});
    }
    return chunks;
}

}  // namespace

TEST_F(StoreTest, PagedLoadDeliversEveryLiveChunkOnce) {
    int calls = 0;
    // With no chunks stored, the callback is not called.
    store->chunksFacet().loadAllChunks([&](const ChunkVectorRow&) { ++calls; });
    EXPECT_EQ(calls, 0);

    // The folder row has its removed flag set, so the file stored under folder 1 keeps its chunks
    // but must not be delivered by the loads.
    run("INSERT INTO folders(id, path, added_at, removed) VALUES(1, '/gone', 0, 1)");
    // More than one page of 2,000 rows, and a file of a removed folder in between.
    auto first = store->filesFacet().replaceFile(0, "/a", "a", 1, 1, 1, "Text", "", numberedChunks(1500, 0));
    auto hidden = store->filesFacet().replaceFile(1, "/gone/b", "b", 1, 1, 1, "Text", "", numberedChunks(10, 0));
    auto last = store->filesFacet().replaceFile(0, "/c", "c", 1, 1, 1, "Text", "", numberedChunks(1500, 10000));
    // The results are dereferenced from here on, so a failed write has to end the test.
    ASSERT_TRUE(first && hidden && last);
    // Chunk 7 keeps its row and its text but has an empty vector. The vector load must leave it
    // out, while the text load still delivers it.
    run("UPDATE chunks SET vector = zeroblob(0) WHERE id = " + std::to_string(first->chunkIds[7]));

    std::vector<std::int64_t> ids;
    std::vector<float> all;  // one contiguous array, as the in-memory index keeps it
    store->chunksFacet().loadAllChunks([&](const ChunkVectorRow& row) {
        ids.push_back(row.chunkId);
        EXPECT_EQ(row.path, row.fileId == first->fileId ? "/a" : "/c");
        appendFloatsFromBlob(row.vector, all);
    });
    // The two visible files have 3,000 chunks, less the one without a vector.
    ASSERT_EQ(ids.size(), 2999u);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    ASSERT_EQ(all.size(), 2 * 2999u);
    EXPECT_EQ(all[0], 0.0f);
    // Chunk i holds {base + i, -1}, two floats each. Without chunk 7, the eighth pair belongs to
    // chunk 8 and starts at index 14.
    EXPECT_EQ(all[2 * 7], 8.0f);  // chunk 7 was skipped
    // The last chunk is number 1499 of the file with base 10000, which gives 11499. It is the
    // second to last float because -1 follows it.
    EXPECT_EQ(all[all.size() - 2], 11499.0f);
    // The row count ignores visibility: 1500 + 10 + 1500, with the hidden file and the empty
    // vector included.
    EXPECT_EQ(store->chunksFacet().chunkRowCount(), 3010);

    // The texts follow the same visibility.
    int texts = 0;
    store->chunksFacet().loadAllChunkTexts([&](const ChunkTextRow& row) {
        ++texts;
        EXPECT_NE(row.fileId, hidden->fileId);
    });
    EXPECT_EQ(texts, 3000);
}

TEST_F(StoreTest, LookupsCountsAndImageFeatures) {
    auto stored = store->filesFacet().replaceFile(0, "/dir/it's.pdf", "it's.pdf", 1, 1, 1, "PDF", "words", numberedChunks(3, 0));
    ASSERT_TRUE(stored);
    const auto& ids = stored->chunkIds;
    run("UPDATE chunks SET locator = NULL WHERE id = " + std::to_string(ids[1]));
    // The unknown id 999 gets no entry in the result, rather than an empty one.
    EXPECT_EQ(store->chunksFacet().chunkTexts({ids[0], ids[2], 999}), (std::map<std::int64_t, std::string>{{ids[0], "text 0"}, {ids[2], "text 2"}}));
    const auto passages = store->chunksFacet().chunkPassages({ids[0], ids[1], 999});
    ASSERT_EQ(passages.size(), 2u);
    EXPECT_EQ(passages.at(ids[0]).text, "text 0");
    // Locator 0 is a real value and must stay distinct from the missing locator of the next chunk.
    EXPECT_EQ(passages.at(ids[0]).locator, 0);
    EXPECT_EQ(passages.at(ids[1]).text, "text 1");
    EXPECT_EQ(passages.at(ids[1]).locator, std::nullopt);
    EXPECT_TRUE(store->chunksFacet().chunkTexts({}).empty());
    const auto rows = store->chunksFacet().chunkLocators(std::string("it's.pdf"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], (ChunkLocatorRow{1, std::nullopt, "text 1"}));
    // The argument works as a pattern: "%" occurs nowhere in the name, yet it matches all three
    // chunks.
    EXPECT_EQ(store->chunksFacet().chunkLocators(std::string("%")).size(), 3u);
    EXPECT_EQ(store->chunksFacet().searchableFileCount(), 1);

    // Widths: 8-byte vectors, then one of 12 bytes.
    EXPECT_EQ(store->chunksFacet().distinctVectorWidths(), 1);
    // Three floats make a 12-byte vector, while the other two chunks keep their 8 bytes.
    EXPECT_TRUE(store->chunksFacet().updateChunkVectors({{ids[0], {1, 2, 3}}}));
    EXPECT_EQ(store->chunksFacet().distinctVectorWidths(), 2);
    // Despite the name, this counts the chunks whose width differs from the argument. Only the
    // 12-byte vector is not 8 bytes wide, hence 1; the next call, given 12, returns the two 8-byte
    // chunks.
    EXPECT_EQ(store->chunksFacet().countChunksWithVectorBytes(8), 1);
    EXPECT_EQ(store->chunksFacet().chunksWithVectorBytes(12, 10).size(), 2u);

    // A 6-byte blob reads as one element.
    EXPECT_TRUE(store->chunksFacet().setImageFeature(stored->fileId, std::vector<float>{4, 5}));
    // Cuts the 8-byte blob of {4, 5} in the middle of its second float. The whole float 4 is read
    // and the two spare bytes are dropped.
    run("UPDATE image_features SET vector = substr(vector, 1, 6)");
    std::vector<ImageFeatureRow> features;
    store->chunksFacet().loadAllImageFeatures([&](const ImageFeatureRow& row) { features.push_back(row); });
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(features[0].vector, std::vector<float>{4});
    EXPECT_EQ(features[0].path, "/dir/it's.pdf");
}

TEST_F(StoreTest, ReembeddingIsAllOrNothing) {
    auto stored = store->filesFacet().replaceFile(0, "/a", "a", 1, 1, 1, "Text", "", numberedChunks(3, 0));
    ASSERT_TRUE(stored);
    const auto& ids = stored->chunkIds;
    EXPECT_TRUE(store->setMetaValue("activeEmbedder", "old"));
    const std::string vectorsBefore = run("SELECT group_concat(hex(vector)) FROM chunks");

    // With no vectors to replace, the new embedder is still recorded.
    EXPECT_TRUE(store->chunksFacet().applyReembedding({}, "nl"));
    EXPECT_EQ(store->metaValue("activeEmbedder"), "nl");

    // Only the third chunk's update is refused, so any new vectors written for the first two have
    // to be undone as well.
    run("CREATE TRIGGER refuse BEFORE UPDATE ON chunks WHEN OLD.id = " + std::to_string(ids[2]) +
        " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(store->chunksFacet().applyReembedding({{ids[0], {9}}, {ids[1], {9}}, {ids[2], {9}}}, "e5"));
    EXPECT_EQ(store->metaValue("activeEmbedder"), "nl");
    EXPECT_EQ(run("SELECT group_concat(hex(vector)) FROM chunks"), vectorsBefore);
    run("DROP TRIGGER refuse");

    // A commit that fails is undone and reported, not taken for success.
    sqlite3_commit_hook(IndexStoreTestAccess::db(*store), [](void*) { return 1; }, nullptr);
    EXPECT_FALSE(store->chunksFacet().applyReembedding({{ids[0], {9}}}, "e5"));
    // The hook stays on the connection until it is removed, and while it returns non-zero SQLite
    // turns each commit into a rollback. The successful run below needs it gone.
    sqlite3_commit_hook(IndexStoreTestAccess::db(*store), nullptr, nullptr);
    EXPECT_EQ(store->metaValue("activeEmbedder"), "nl");
    EXPECT_EQ(run("SELECT group_concat(hex(vector)) FROM chunks"), vectorsBefore);

    EXPECT_TRUE(store->chunksFacet().applyReembedding({{ids[0], {9}}}, "e5"));
    EXPECT_EQ(store->metaValue("activeEmbedder"), "e5");
    // 9.0 is 0x41100000 as a 32-bit float, and its bytes are stored lowest first.
    EXPECT_EQ(run("SELECT hex(vector) FROM chunks WHERE id = " + std::to_string(ids[0])), "00001041");
}

TEST(VectorBlob, LittleEndianFloatsWithoutHeader) {
    const std::vector<float> v = {1.0f, -2.5f};
    const auto blob = vectorBlob(v);
    // 1.0 is 0x3F800000 and -2.5 is 0xC0200000; each is written with its lowest byte first, and no
    // length or type comes before them.
    EXPECT_EQ(blob, (std::vector<std::uint8_t>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0}));
    EXPECT_EQ(floatsFromBlob(blob), v);
    // Three bytes do not make up one float, so the result is empty.
    EXPECT_TRUE(floatsFromBlob(std::vector<std::uint8_t>{1, 2, 3}).empty());
}

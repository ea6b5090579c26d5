#include "search/vector_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace orvane;

namespace {

// A vector whose dot product with unit(0) is `score`.
std::vector<float> withScore(float score, std::size_t dim = 4) {
    std::vector<float> v(dim, 0.0f);
    v[0] = score;
    v[1] = std::sqrt(1.0f - score * score);
    return v;
}

std::vector<float> unit(std::size_t axis, std::size_t dim = 4) {
    std::vector<float> v(dim, 0.0f);
    v[axis] = 1.0f;
    return v;
}

// A generator of numbers spread evenly over [-1, 1).
auto uniform(std::uint64_t seed) {
    return [state = seed]() mutable {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<float>(state >> 40) / static_cast<float>(1ull << 23) - 1.0f;
    };
}

std::vector<std::int64_t> chunkIds(const std::vector<VectorIndex::Hit>& hits) {
    std::vector<std::int64_t> ids;
    for (const auto& h : hits) ids.push_back(h.chunkId);
    return ids;
}

}  // namespace

TEST(VectorIndex, EmptyIndexAndWrongLengths) {
    VectorIndex index;
    EXPECT_TRUE(index.topK(unit(0), 5).empty());
    index.removeFile(1);
    EXPECT_EQ(index.rowCount(), 0u);

    index.append(1, 1, "/a", {});  // an empty vector sets no dimension
    EXPECT_EQ(index.dimension(), 0u);
    index.append(2, 1, "/a", unit(0));
    index.append(3, 1, "/a", unit(0, 5));  // another length is dropped
    EXPECT_EQ(index.dimension(), 4u);
    EXPECT_EQ(index.rowCount(), 1u);
    EXPECT_TRUE(index.topK(unit(0, 5), 5).empty());
    EXPECT_TRUE(index.topK(unit(0), 0).empty());
}

// Exact scores of given chunks, and for a shorter query the cosine of the
// rows' first coordinates with it.
TEST(VectorIndex, ScoresOfChunksOverTheirFirstCoordinates) {
    VectorIndex index;
    index.append(1, 1, "/a", {0.6f, 0.0f, 0.8f, 0.0f});
    index.append(2, 2, "/b", {0.0f, 0.0f, 0.0f, 1.0f});
    index.append(3, 3, "/c", {0.3f, 0.4f, 0.0f, std::sqrt(0.75f)});
    index.removeFile(3);
    const auto full = index.scoresOf({0.0f, 0.0f, 1.0f, 0.0f}, {{1}, {2}, {3}, {9}});
    ASSERT_EQ(full.size(), 4u);
    EXPECT_FLOAT_EQ(*full[0], 0.8f);
    EXPECT_FLOAT_EQ(*full[1], 0.0f);
    EXPECT_FALSE(full[2]);  // removed
    EXPECT_FALSE(full[3]);  // never held
    // Row 1 is (0.6, 0) over its first two coordinates, row 2 is 0 there.
    const auto part = index.scoresOf({1.0f, 0.0f}, {{1}, {2}});
    EXPECT_FLOAT_EQ(*part[0], 1.0f);
    EXPECT_FLOAT_EQ(*part[1], 0.0f);
    EXPECT_FALSE(index.scoresOf({1.0f, 0.0f, 0.0f, 0.0f, 0.0f}, {{1}})[0]);
}

// A hit's row is read where it was found, also among rows out of chunk-id
// order; once compaction has moved the rows, the chunk is looked for, never
// read at a row that now holds another chunk.
TEST(VectorIndex, ScoresOfAHitAtItsRowAndAfterTheRowsMoved) {
    VectorIndex index;
    index.append(9, 1, "/a", {1.0f, 0.0f});
    index.append(4, 2, "/b", {0.0f, 1.0f});
    const auto hits = index.topK({0.0f, 1.0f}, 1);
    ASSERT_EQ(chunkIds(hits), (std::vector<std::int64_t>{4}));
    const auto unordered = index.scoresOf({0.0f, 1.0f}, {{4, hits[0].row}, {4}});
    EXPECT_FLOAT_EQ(*unordered[0], 1.0f);
    EXPECT_FALSE(unordered[1]);  // no row given, and no order to look by

    VectorIndex moved;
    const auto rows = VectorIndex::kCompactionMinTombstones + 1;
    for (std::int64_t c = 1; c <= rows; ++c) moved.append(c, 1, "/gone", {1.0f, 0.0f});
    moved.append(rows + 1, 2, "/kept", {0.0f, 1.0f});
    for (std::int64_t c = rows + 2; c <= 2 * rows + 1; ++c) moved.append(c, 3, "/other", {0.6f, 0.8f});
    const auto first = moved.topK({0.0f, 1.0f}, 1);
    ASSERT_EQ(chunkIds(first), (std::vector<std::int64_t>{rows + 1}));
    moved.removeFile(1);
    ASSERT_EQ(moved.tombstones(), 0);  // compacted: the chunk's old row holds one of /other's
    EXPECT_FLOAT_EQ(*moved.scoresOf({0.0f, 1.0f}, {{rows + 1, first[0].row}})[0], 1.0f);
}

TEST(VectorIndex, ScoreCutRestrictionAndOrder) {
    VectorIndex index;
    index.append(1, 10, "/a", withScore(0.12f));
    index.append(2, 10, "/a", withScore(0.1201f));
    index.append(3, 20, "/b", withScore(0.9f));
    index.append(4, 30, "/c", withScore(-0.9f));
    index.append(5, 30, "/c", withScore(0.5f));

    const auto hits = index.topK(unit(0), 10);
    EXPECT_EQ(chunkIds(hits), (std::vector<std::int64_t>{3, 5, 2}));
    EXPECT_EQ(hits[0].path, "/b");
    EXPECT_EQ(hits[0].fileId, 20);
    EXPECT_NEAR(hits[0].score, 0.9f, 1e-6f);

    EXPECT_TRUE(index.topK(unit(0), 10, std::unordered_set<std::int64_t>{}).empty());
    EXPECT_EQ(chunkIds(index.topK(unit(0), 10, std::unordered_set<std::int64_t>{10, 30})),
              (std::vector<std::int64_t>{5, 2}));
}

TEST(VectorIndex, TiesKeepRowOrderAtEveryK) {
    VectorIndex index;
    for (std::int64_t id = 1; id <= 5; ++id) index.append(id, id, "/f", withScore(0.5f));
    EXPECT_EQ(chunkIds(index.topK(unit(0), 3)), (std::vector<std::int64_t>{1, 2, 3}));

    // Once the list is full, an equal later score never displaces an earlier row,
    // while a better one goes in front of the ties.
    index.append(6, 6, "/f", withScore(0.7f));
    index.append(7, 7, "/f", withScore(0.5f));
    index.append(8, 8, "/f", withScore(0.6f));
    EXPECT_EQ(chunkIds(index.topK(unit(0), 3)), (std::vector<std::int64_t>{6, 8, 1}));
    EXPECT_EQ(chunkIds(index.topK(unit(0), 1)), (std::vector<std::int64_t>{6}));
    EXPECT_EQ(chunkIds(index.topK(unit(0), 100)), (std::vector<std::int64_t>{6, 8, 1, 2, 3, 4, 5, 7}));
}

TEST(VectorIndex, RemoveFileAndUpdatePath) {
    VectorIndex index;
    index.append(1, 10, "/old", withScore(0.8f));
    index.append(2, 10, "/old", withScore(0.7f));
    index.append(3, 20, "/other", withScore(0.6f));

    index.updatePath(10, "/new");
    auto hits = index.topK(unit(0), 10);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].path, "/new");
    EXPECT_EQ(hits[1].path, "/new");
    EXPECT_EQ(hits[2].path, "/other");

    index.removeFile(10);
    EXPECT_EQ(index.tombstones(), 2);
    EXPECT_EQ(index.rowCount(), 3u);  // dead rows wait for compaction
    EXPECT_EQ(chunkIds(index.topK(unit(0), 10)), (std::vector<std::int64_t>{3}));
    // Removing the dead-row marker itself must not count the dead rows twice.
    index.removeFile(-1);
    EXPECT_EQ(index.tombstones(), 2);
    index.updatePath(-1, "/ghost");
    EXPECT_EQ(index.topK(unit(0), 10)[0].path, "/other");
}

TEST(VectorIndex, TellsAChunksFileAndTheRunOfItsFile) {
    VectorIndex index;
    // File 10: chunks 1–3; file 20: chunks 4 and 6 (5 was never stored); file 30: chunk 7.
    for (const auto& [chunk, file] : std::vector<std::pair<int, int>>{{1, 10}, {2, 10}, {3, 10}, {4, 20}, {6, 20}, {7, 30}}) {
        index.append(chunk, file, "/f" + std::to_string(file), unit(0));
    }
    const struct {
        std::int64_t chunk;
        std::optional<VectorIndex::ChunkSpan> span;
    } cases[] = {
        {2, VectorIndex::ChunkSpan{10, 1, 3, true}},
        {6, VectorIndex::ChunkSpan{20, 4, 6, false}},  // a gap in the ids
        {7, VectorIndex::ChunkSpan{30, 7, 7, true}},
        {5, std::nullopt},
        {8, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto span = index.spanOfChunk(c.chunk);
        ASSERT_EQ(span.has_value(), c.span.has_value()) << c.chunk;
        if (!span) continue;
        EXPECT_EQ(span->fileId, c.span->fileId) << c.chunk;
        EXPECT_EQ(span->first, c.span->first) << c.chunk;
        EXPECT_EQ(span->last, c.span->last) << c.chunk;
        EXPECT_EQ(span->whole, c.span->whole) << c.chunk;
    }
    // A removed file's rows are no chunk's.
    index.removeFile(10);
    EXPECT_FALSE(index.spanOfChunk(2));
    // A file of two runs, the other file's rows between them, is not whole.
    index.append(8, 40, "/f40", unit(0));
    index.append(9, 50, "/f50", unit(0));
    index.append(10, 40, "/f40", unit(0));
    const auto split = index.spanOfChunk(8);
    ASSERT_TRUE(split);
    EXPECT_FALSE(split->whole);
    // Rows out of chunk order cannot be found by halving: the index says it does not know.
    index.append(3, 60, "/f60", unit(0));
    EXPECT_FALSE(index.spanOfChunk(7));
}

TEST(VectorIndex, CompactionThreshold) {
    struct Case {
        int rows;
        int removed;
        bool compacts;
    };
    // More than 1000 dead rows that are also more than a quarter of all rows.
    const Case cases[] = {{4003, 1001, true}, {4004, 1001, false}, {1500, 1000, false}};
    for (const Case& c : cases) {
        VectorIndex index;
        for (int i = 0; i < c.rows; ++i) {
            index.append(i, i < c.removed ? 1 : 2 + i, "/f", withScore(0.5f + 0.4f * i / c.rows));
        }
        index.removeFile(1);
        EXPECT_EQ(index.rowCount(), static_cast<std::size_t>(c.compacts ? c.rows - c.removed : c.rows)) << c.rows;
        EXPECT_EQ(index.tombstones(), c.compacts ? 0 : c.removed) << c.rows;
        // Compaction keeps every live row with its own vector.
        const auto hits = index.topK(unit(0), 2);
        ASSERT_EQ(hits.size(), 2u);
        EXPECT_EQ(hits[0].chunkId, c.rows - 1);
        EXPECT_NEAR(hits[0].score, 0.5f + 0.4f * (c.rows - 1) / c.rows, 1e-5f);
    }
}

TEST(VectorIndex, DimensionFollowsWhatItHolds) {
    VectorIndex index;
    index.replaceAll({{1, 1, "/a", unit(0, 384)}, {2, 1, "/a", unit(0, 512)}, {3, 2, "/b", unit(1, 384)}});
    EXPECT_EQ(index.dimension(), 384u);
    EXPECT_EQ(index.rowCount(), 2u);
    index.replaceAll({});
    EXPECT_EQ(index.dimension(), 0u);

    // After removeAll another embedder's vectors are taken, not silently dropped.
    index.append(1, 1, "/a", unit(0, 512));
    index.removeAll();
    EXPECT_EQ(index.dimension(), 0u);
    index.append(2, 1, "/a", unit(0, 384));
    EXPECT_EQ(index.dimension(), 384u);
    EXPECT_EQ(chunkIds(index.topK(unit(0, 384), 5)), (std::vector<std::int64_t>{2}));

    // Removing the last live file empties the index, dimension included.
    index.removeFile(1);
    EXPECT_EQ(index.rowCount(), 0u);
    EXPECT_EQ(index.dimension(), 0u);
    index.append(3, 3, "/c", unit(0, 512));
    EXPECT_EQ(index.rowCount(), 1u);
}

// A large index scores by 8-bit codes first, then exactly: what it returns is
// what the exact scan returns, cut, ties, restriction and dead rows included.
TEST(VectorIndex, CompressedScanSelectsAsTheExactScan) {
    VectorIndex exact(std::numeric_limits<std::size_t>::max());
    VectorIndex compressed(0);
    const auto both = [&](auto&& change) {
        change(exact);
        change(compressed);
    };
    both([](VectorIndex& index) {
        index.append(1, 10, "/a", withScore(0.12f));
        index.append(2, 10, "/a", withScore(0.1201f));
        for (std::int64_t id = 3; id <= 7; ++id) index.append(id, 20, "/b", withScore(0.5f));
        index.append(8, 30, "/c", withScore(0.9f));
        index.append(9, 40, "/d", withScore(0.7f));
    });
    EXPECT_EQ(chunkIds(compressed.topK(unit(0), 10)), (std::vector<std::int64_t>{8, 9, 3, 4, 5, 6, 7, 2}));
    EXPECT_EQ(chunkIds(compressed.topK(unit(0), 3)), (std::vector<std::int64_t>{8, 9, 3}));
    EXPECT_EQ(chunkIds(compressed.topK(unit(0), 10, std::unordered_set<std::int64_t>{10, 40})),
              (std::vector<std::int64_t>{9, 2}));
    both([](VectorIndex& index) { index.removeFile(30); });
    EXPECT_EQ(chunkIds(compressed.topK(unit(0), 2)), (std::vector<std::int64_t>{9, 3}));

    // Many rows of realistic spread: the same hits and scores as the exact scan.
    auto next = uniform(0x2545F4914F6CDD1Dull);
    const auto randomUnit = [&](std::size_t dim, const std::vector<float>* near) {
        std::vector<float> v(dim);
        float norm = 0;
        for (std::size_t i = 0; i < dim; ++i) {
            v[i] = next() + (near ? 3.0f * (*near)[i] : 0.0f);
            norm += v[i] * v[i];
        }
        for (float& x : v) x /= std::sqrt(norm);
        return v;
    };
    constexpr std::size_t kDim = 64;
    std::vector<std::vector<float>> centres;
    // Two clusters: 3,000 rows near each query, more than the exact stage scores.
    for (int c = 0; c < 2; ++c) centres.push_back(randomUnit(kDim, nullptr));
    both([](VectorIndex& index) { index.removeAll(); });
    for (std::int64_t id = 0; id < 6000; ++id) {
        const auto v = randomUnit(kDim, &centres[static_cast<std::size_t>(id) % centres.size()]);
        both([&](VectorIndex& index) { index.append(id, id / 4, "/f", v); });
    }
    for (int q = 0; q < 16; ++q) {
        const auto query = randomUnit(kDim, &centres[static_cast<std::size_t>(q) % centres.size()]);
        const auto want = exact.topK(query, 400);
        const auto got = compressed.topK(query, 400);
        ASSERT_EQ(want.size(), 400u);
        ASSERT_EQ(chunkIds(got), chunkIds(want)) << "query " << q;
        for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].score, want[i].score);
    }
}

// Over a set large enough to be scanned in several slices, the first stage
// keeps every row of the exact top 400, and stays in step with the matrix as
// files are removed (with and without compaction) and the rows are replaced.
TEST(VectorIndex, FirstStageKeepsTheExactTopThroughChanges) {
    auto next = uniform(0x9E3779B97F4A7C15ull);
    constexpr std::size_t kDim = 96;  // a block and a half
    constexpr std::int64_t kRows = 40000;
    constexpr int kClusters = 8;
    std::vector<std::vector<float>> centres(kClusters, std::vector<float>(kDim));
    for (auto& c : centres) {
        for (float& x : c) x = next();
    }
    // Rows near a centre, each with its own share of noise, so the scores near
    // the 400th are dense.
    const auto near = [&](std::size_t cluster, float noise) {
        std::vector<float> v(kDim);
        float norm = 0;
        for (std::size_t i = 0; i < kDim; ++i) {
            v[i] = centres[cluster][i] + noise * next();
            norm += v[i] * v[i];
        }
        for (float& x : v) x /= std::sqrt(norm);
        return v;
    };
    std::vector<VectorIndex::Row> rows;
    for (std::int64_t id = 0; id < kRows; ++id) {
        const auto cluster = static_cast<std::size_t>(id) % kClusters;
        rows.push_back({id, id / 10, "/f" + std::to_string(id / 10), near(cluster, 1.0f + 0.5f * next())});
    }
    VectorIndex exact(std::numeric_limits<std::size_t>::max());
    VectorIndex compressed(0);
    // Scanned exactly until it grows past its switch, which the appends below
    // cross: its codes are made then, dead rows among them.
    VectorIndex late(std::numeric_limits<std::size_t>::max());
    const auto all = [&](auto&& change) {
        change(exact);
        change(compressed);
        change(late);
    };
    all([&](VectorIndex& index) { index.replaceAll(rows); });
    const auto expectSame = [&](const char* stage) {
        for (int q = 0; q < 8; ++q) {
            const auto query = near(static_cast<std::size_t>(q) % kClusters, 1.5f);
            const auto want = exact.topK(query, 400);
            ASSERT_EQ(want.size(), 400u) << stage;
            for (const VectorIndex* index : {&compressed, &late}) {
                const auto got = index->topK(query, 400);
                ASSERT_EQ(chunkIds(got), chunkIds(want)) << stage << ", query " << q;
                for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i].score, want[i].score) << stage;
                const std::unordered_set<std::int64_t> some = {1, 7, 100, 2500, 3999};
                ASSERT_EQ(chunkIds(index->topK(query, 400, some)), chunkIds(exact.topK(query, 400, some))) << stage;
            }
        }
    };
    expectSame("loaded");
    // An index below its switch holds no codes.
    EXPECT_LT(late.memoryBytes(), compressed.memoryBytes());

    // A few files go: dead rows stay in place.
    for (std::int64_t file = 0; file < 400; file += 3) {
        all([&](VectorIndex& index) { index.removeFile(file); });
    }
    ASSERT_GT(compressed.tombstones(), 0);
    expectSame("rows removed");
    // Most files go: the matrix is compacted, codes with it.
    for (std::int64_t file = 400; file < 3000; ++file) {
        all([&](VectorIndex& index) { index.removeFile(file); });
    }
    ASSERT_LT(compressed.rowCount(), static_cast<std::size_t>(kRows));  // compacted on the way
    for (std::int64_t file = 3000; file < 3300; file += 2) {
        all([&](VectorIndex& index) { index.removeFile(file); });
    }
    ASSERT_GT(late.tombstones(), 0);
    late.setCompressedScanMinRows(late.rowCount() + 10000);
    for (std::int64_t id = kRows; id < kRows + 20000; ++id) {
        const auto v = near(static_cast<std::size_t>(id) % kClusters, 1.0f);
        all([&](VectorIndex& index) { index.append(id, id / 10, "/g", v); });
    }
    expectSame("compacted and appended");
    EXPECT_EQ(late.memoryBytes(), compressed.memoryBytes());

    std::reverse(rows.begin(), rows.end());
    all([&](VectorIndex& index) { index.replaceAll(rows); });
    expectSame("replaced");
}

TEST(VectorIndex, MemoryStaysNearTheFloats) {
    constexpr std::size_t kDim = 512;
    constexpr std::size_t kRows = 2000;
    VectorIndex index;
    std::vector<VectorIndex::Row> rows;
    for (std::size_t i = 0; i < kRows; ++i) {
        rows.push_back({static_cast<std::int64_t>(i), 1, "/short", withScore(0.5f, kDim)});
    }
    index.replaceAll(rows);
    const double floats = static_cast<double>(kRows * kDim * sizeof(float));
    EXPECT_GE(static_cast<double>(index.memoryBytes()), floats);
    EXPECT_LE(static_cast<double>(index.memoryBytes()), 1.2 * floats);
    // Long paths are counted too.
    const std::size_t before = index.memoryBytes();
    index.updatePath(1, std::string(1000, 'p'));
    EXPECT_GE(index.memoryBytes(), before + kRows * 1000);
    index.replaceAll({});
    EXPECT_LT(index.memoryBytes(), 1024u);
}

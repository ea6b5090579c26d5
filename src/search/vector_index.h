#pragma once
// VectorIndex: the meaning vector of every stored chunk, in memory, as one dense
// row-major matrix, and the nearest chunks to a query by one matrix-vector
// product: exact in floats for a smaller index, for a large one first over a
// four-bit copy of each row (an eighth of its size, made once the index is
// large) and then exact for the best of them.
//
// Every row comes from one embedder and has unit length, so a score is a cosine
// similarity. Removed rows stay in place as zeroed "dead" rows (file id -1) until
// they are worth compacting. The dimension follows what the index holds: it is
// set by the first vector that enters an empty index and goes back to 0 whenever
// the index holds no live row, so a switch to an embedder of another dimension
// is never blocked by a stale one. Vectors of another length than the rows held
// are dropped silently. Every call is thread-safe and holds one lock throughout,
// so a query never sees a half-added file.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace orvane {

class VectorIndex {
public:
    struct Entry {
        std::int64_t chunkId = 0;
        std::int64_t fileId = 0;  // -1 marks a dead row
        std::string path;
    };
    // A row that is not known.
    static constexpr std::size_t kUnknownRow = static_cast<std::size_t>(-1);
    struct Hit {
        std::int64_t chunkId = 0;
        std::int64_t fileId = 0;
        std::string path;
        float score = 0;
        // The chunk's row when it was found, so that scoresOf reads it there
        // without looking for the chunk among every row.
        std::size_t row = kUnknownRow;
    };
    // A chunk and the row it was last found at (Hit::row), or kUnknownRow.
    struct ChunkAt {
        std::int64_t chunkId = 0;
        std::size_t row = kUnknownRow;
    };
    // A chunk's file and the run of rows of that file around it: chunk ids
    // `first` to `last`, `whole` when they are every live row of the file and
    // their ids have no gap.
    struct ChunkSpan {
        std::int64_t fileId = 0;
        std::int64_t first = 0;
        std::int64_t last = 0;
        bool whole = false;
    };
    struct Row {
        std::int64_t chunkId = 0;
        std::int64_t fileId = 0;
        std::string path;
        std::vector<float> vector;
    };

    // Rows scoring at or below this are not returned: below it, texts are
    // unrelated (for a query that can reach a whole stored vector; see
    // Embedder::queryReach).
    static constexpr float kScoreCut = 0.12f;
    // Dead rows are compacted away once they exceed this many and a quarter of all rows.
    static constexpr std::int64_t kCompactionMinTombstones = 1000;
    // From this many rows on, a query first scores every row by its four-bit
    // codes and then scores the best kCompressedCandidates rows exactly; below
    // it, every row is scored exactly. Both read the matrix on every processor.
    static constexpr std::size_t kCompressedScanMinRows = 100000;
    // Over the built-in embedder's vectors, the exact top 400 rank at worst
    // about 2,100th by the four-bit score (1,000 queries over 100,000 rows; over
    // a million rows, ten copies of each, about 1,700th): twice that is kept.
    static constexpr std::size_t kCompressedCandidates = 4096;

    // `compressedScanMinRows` moves the switch to the compressed scan (tests, benchmarks).
    explicit VectorIndex(std::size_t compressedScanMinRows = kCompressedScanMinRows);
    ~VectorIndex();
    VectorIndex(const VectorIndex&) = delete;
    VectorIndex& operator=(const VectorIndex&) = delete;

    // Adds one row; the index does not deduplicate, so callers remove a file's rows
    // before adding its new ones.
    void append(std::int64_t chunkId, std::int64_t fileId, const std::string& path, const std::vector<float>& vector);
    // Discards everything and rebuilds from `rows`; the first row's length sets the
    // dimension and rows of another length are skipped.
    void replaceAll(const std::vector<Row>& rows);
    // Marks every row of the file dead (it is never returned again) and compacts
    // when worthwhile.
    void removeFile(std::int64_t fileId);
    // Sets the path of every row of the file.
    void updatePath(std::int64_t fileId, const std::string& newPath);
    // Empties the index, dimension included.
    void removeAll();

    // The at most k best live rows scoring above `cut`, by score descending;
    // equal scores keep row order. `restrictTo` limits the files (empty: nothing);
    // absent means every file. A query of another length than the rows gives nothing.
    std::vector<Hit> topK(const std::vector<float>& query, std::size_t k,
                          const std::optional<std::unordered_set<std::int64_t>>& restrictTo = std::nullopt,
                          float cut = kScoreCut) const;

    // The exact score of each chunk's live row against `query`, in the chunks'
    // order: for a query shorter than the rows, the cosine of the rows' first
    // query-length coordinates with it (0 for a row that is 0 there), which
    // are all it reads. A chunk still at its given row is read there; one
    // that is not (the rows were compacted since, or no row was given) is
    // looked for by the rows' chunk-id order. Absent for a chunk the index
    // does not hold live, for a query longer than the rows, or for a chunk
    // not at its row while the rows are out of chunk-id order.
    std::vector<std::optional<float>> scoresOf(const std::vector<float>& query,
                                               const std::vector<ChunkAt>& chunks) const;

    // The file of the live row of `chunkId` and its file's run of rows, found
    // by the rows' order (chunk ids only grow as files are added); absent when
    // the index does not hold the chunk, or holds its rows out of that order.
    std::optional<ChunkSpan> spanOfChunk(std::int64_t chunkId) const;

    // Moves the switch to the compressed scan (benchmarks compare the two).
    void setCompressedScanMinRows(std::size_t rows);

    // Rows in the matrix, dead ones included; dead rows; the row length.
    std::size_t rowCount() const;
    // Bytes the rows take: the matrix, its codes, the entries (paths included)
    // and the score buffer.
    std::size_t memoryBytes() const;
    std::int64_t tombstones() const;
    // Rows not marked dead, read under one hold of the lock.
    std::int64_t liveRows() const;
    std::size_t dimension() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    std::size_t compressedScanMinRows_;
};

}  // namespace orvane

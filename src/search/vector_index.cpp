#include "search/vector_index.h"

#include "search/vector_codes.h"

#include "base/large_pages.h"
#include "base/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace orvane {

namespace {

// A scan is cut into blocks of this many rows, handed out one at a time to the
// calling thread and to as many more as the blocks and the processors warrant:
// a small index is scanned on the calling thread alone, and on a busy machine
// a worker that is held up delays one block, not a fixed share of the matrix.
constexpr std::size_t kRowsPerBlock = 16 * 1024;

// The first stage scores this many rows at a time before selecting among them.
constexpr std::size_t kScoredTogether = 256;
// A candidate scored exactly is fetched this many rows ahead, a cache line at a time.
constexpr std::size_t kPrefetchRows = 4;
constexpr std::size_t kCacheLine = 64;

// The dot product of two rows. Sixteen partial sums let the compiler use the
// widest vector unit the processor has.
__attribute__((target_clones("avx2", "default"))) float dotFloat(const float* a, const float* b, std::size_t n) {
    float lanes[16] = {};
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        for (std::size_t l = 0; l < 16; ++l) lanes[l] += a[i + l] * b[i + l];
    }
    float sum = 0;
    for (; i < n; ++i) sum += a[i] * b[i];
    for (float l : lanes) sum += l;
    return sum;
}

// Runs work(worker, first, end) over consecutive blocks of [0, rows), each
// block once, and returns the number of workers (each keeps its own results).
// The workers are items of the shared pool: one the pool has no thread free for
// runs after another on the caller and finds the blocks taken.
template <class Work>
std::size_t forBlocks(std::size_t rows, const Work& work) {
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t blocks = (rows + kRowsPerBlock - 1) / kRowsPerBlock;
    const std::size_t workers = std::clamp<std::size_t>(blocks, 1, processors);
    if (workers == 1) {
        work(std::size_t{0}, std::size_t{0}, rows);
        return 1;
    }
    std::atomic<std::size_t> nextBlock{0};
    ThreadPool::shared().parallelFor(workers, [&](std::size_t worker) {
        for (std::size_t b = nextBlock.fetch_add(1, std::memory_order_relaxed); b < blocks;
             b = nextBlock.fetch_add(1, std::memory_order_relaxed)) {
            work(worker, b * kRowsPerBlock, std::min(rows, (b + 1) * kRowsPerBlock));
        }
    });
    return workers;
}

// A row and its score: approximate in the first stage, exact in the selection.
struct Candidate {
    float score;
    std::size_t row;
};

// The range of a dead row: its approximate score is NaN, below every floor, so
// the first stage passes it over without reading its entry.
constexpr CodeRange kDeadRange{std::numeric_limits<float>::quiet_NaN(), 0.0f};

// Best first.
bool higher(const Candidate& a, const Candidate& b) { return a.score > b.score; }

}  // namespace

struct VectorIndex::State {
    mutable std::mutex lock;
    // The matrices grow as files are read and are scanned whole by every query.
    LargeArray<float> vectors;  // row-major, entries.size() × dimension
    // The same rows as four-bit codes (codeBytes a row) and their ranges, for
    // the first stage of a large scan. They are made once the index is large
    // enough to be scanned so, and kept from then on (`coded`); a smaller index
    // holds none.
    LargeArray<std::uint8_t> codes;
    std::vector<CodeRange> codeRanges;
    std::size_t codeBytes = 0;
    bool coded = false;
    std::vector<Entry> entries;
    std::int64_t tombstones = 0;
    std::size_t dimension = 0;
    // Buffers reused across queries (topK holds the lock throughout): one score
    // per row, the query's codes, each worker's candidates and floor, and the
    // rows to rescore.
    mutable std::vector<float> scores;
    mutable QueryCodes queryCodes;
    mutable std::vector<std::vector<Candidate>> workerCandidates;
    mutable std::vector<float> workerFloors;
    mutable std::vector<Candidate> candidates;
    // Live rows per file: removing a file that has none (every file read for
    // the first time) needs no walk over the whole matrix.
    std::unordered_map<std::int64_t, std::size_t> liveRows;
    // The rows are in ascending chunk-id order, so a chunk's row is found by
    // halving (removals and compaction keep the order).
    bool ordered = true;

    void clear() {
        vectors.clear();
        codes.clear();
        codeRanges.clear();
        entries.clear();
        liveRows.clear();
        ordered = true;
        tombstones = 0;
        dimension = 0;
        codeBytes = 0;
        coded = false;
    }

    // Makes the codes of every row once the index holds `minRows` rows.
    void codeFrom(std::size_t minRows) {
        if (coded || dimension == 0 || entries.size() < minRows) return;
        // Uncoded, the index holds no codes: these all start as zero, a dead row's codes.
        codes.resize(entries.size() * codeBytes);
        codeRanges.resize(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            codeRanges[i] = entries[i].fileId == -1
                                ? kDeadRange
                                : encodeFourBit(vectors.data() + i * dimension, dimension, codes.data() + i * codeBytes);
        }
        coded = true;
    }

    void setDimension(std::size_t n) {
        dimension = n;
        codeBytes = fourBitCodeBytes(n);
    }

    void compactIfNeeded() {
        const auto rows = static_cast<std::int64_t>(entries.size());
        if (tombstones == rows) {
            // Nothing live is left: drop the dead rows and the dimension with them.
            clear();
            return;
        }
        if (tombstones <= kCompactionMinTombstones) return;
        if (rows >= 4 * tombstones) return;
        LargeArray<float> keptVectors;
        LargeArray<std::uint8_t> keptCodes;
        std::vector<CodeRange> keptRanges;
        std::vector<Entry> keptEntries;
        const auto kept = static_cast<std::size_t>(rows - tombstones);
        keptVectors.reserve(kept * dimension);
        if (coded) {
            keptCodes.reserve(kept * codeBytes);
            keptRanges.reserve(kept);
        }
        keptEntries.reserve(kept);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].fileId == -1) continue;
            keptEntries.push_back(std::move(entries[i]));
            const float* row = vectors.data() + i * dimension;
            keptVectors.append(row, dimension);
            if (!coded) continue;
            const std::uint8_t* code = codes.data() + i * codeBytes;
            keptCodes.append(code, codeBytes);
            keptRanges.push_back(codeRanges[i]);
        }
        vectors = std::move(keptVectors);
        codes = std::move(keptCodes);
        codeRanges = std::move(keptRanges);
        entries = std::move(keptEntries);
        tombstones = 0;
    }

    void push(std::int64_t chunkId, std::int64_t fileId, const std::string& path, const std::vector<float>& vector) {
        vectors.append(vector.data(), vector.size());
        if (coded) {
            codes.resize(codes.size() + codeBytes);
            codeRanges.push_back(encodeFourBit(vector.data(), dimension, codes.data() + codes.size() - codeBytes));
        }
        if (!entries.empty() && chunkId <= entries.back().chunkId) ordered = false;
        entries.push_back(Entry{chunkId, fileId, path});
        ++liveRows[fileId];
    }
};

VectorIndex::VectorIndex(std::size_t compressedScanMinRows)
    : state_(std::make_unique<State>()), compressedScanMinRows_(compressedScanMinRows) {}
VectorIndex::~VectorIndex() = default;

void VectorIndex::append(std::int64_t chunkId, std::int64_t fileId, const std::string& path,
                         const std::vector<float>& vector) {
    std::lock_guard<std::mutex> hold(state_->lock);
    State& s = *state_;
    if (s.dimension == 0 && !vector.empty()) s.setDimension(vector.size());
    if (vector.empty() || vector.size() != s.dimension) return;
    s.push(chunkId, fileId, path, vector);
    s.codeFrom(compressedScanMinRows_);
}

std::vector<std::optional<float>> VectorIndex::scoresOf(const std::vector<float>& query,
                                                        const std::vector<ChunkAt>& chunks) const {
    std::vector<std::optional<float>> out(chunks.size());
    std::lock_guard<std::mutex> hold(state_->lock);
    const State& s = *state_;
    if (query.empty() || query.size() > s.dimension) return out;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        std::size_t row = chunks[i].row;
        if (row >= s.entries.size() || s.entries[row].chunkId != chunks[i].chunkId) {
            if (!s.ordered) continue;
            const auto found = std::lower_bound(s.entries.begin(), s.entries.end(), chunks[i].chunkId,
                                                [](const Entry& e, std::int64_t id) { return e.chunkId < id; });
            if (found == s.entries.end() || found->chunkId != chunks[i].chunkId) continue;
            row = static_cast<std::size_t>(found - s.entries.begin());
        }
        if (s.entries[row].fileId == -1) continue;
        const float* vector = s.vectors.data() + row * s.dimension;
        const float dot = dotFloat(vector, query.data(), query.size());
        if (query.size() == s.dimension) {
            out[i] = dot;
            continue;
        }
        const float norm = std::sqrt(dotFloat(vector, vector, query.size()));
        out[i] = norm > 0 ? dot / norm : 0.0f;
    }
    return out;
}

std::optional<VectorIndex::ChunkSpan> VectorIndex::spanOfChunk(std::int64_t chunkId) const {
    std::lock_guard<std::mutex> hold(state_->lock);
    const State& s = *state_;
    if (!s.ordered) return std::nullopt;
    const auto found = std::lower_bound(s.entries.begin(), s.entries.end(), chunkId,
                                        [](const Entry& e, std::int64_t id) { return e.chunkId < id; });
    if (found == s.entries.end() || found->chunkId != chunkId || found->fileId == -1) return std::nullopt;
    const std::int64_t fileId = found->fileId;
    auto begin = found;
    while (begin != s.entries.begin() && std::prev(begin)->fileId == fileId) --begin;
    auto end = std::next(found);
    while (end != s.entries.end() && end->fileId == fileId) ++end;
    const auto rows = static_cast<std::size_t>(end - begin);
    ChunkSpan span{fileId, begin->chunkId, std::prev(end)->chunkId, false};
    const auto live = s.liveRows.find(fileId);
    span.whole = live != s.liveRows.end() && live->second == rows &&
                 span.last - span.first + 1 == static_cast<std::int64_t>(rows);
    return span;
}

void VectorIndex::replaceAll(const std::vector<Row>& rows) {
    std::lock_guard<std::mutex> hold(state_->lock);
    State& s = *state_;
    s.clear();
    // Give the memory of the old matrix back before the new one is built.
    s.vectors.shrinkToFit();
    s.codes.shrinkToFit();
    s.codeRanges.shrink_to_fit();
    s.entries.shrink_to_fit();
    if (rows.empty() || rows.front().vector.empty()) return;
    s.setDimension(rows.front().vector.size());
    s.vectors.reserve(rows.size() * s.dimension);
    s.entries.reserve(rows.size());
    if (rows.size() >= compressedScanMinRows_) {
        s.codes.reserve(rows.size() * s.codeBytes);
        s.codeRanges.reserve(rows.size());
        s.coded = true;
    }
    for (const Row& row : rows) {
        if (row.vector.size() != s.dimension) continue;
        s.push(row.chunkId, row.fileId, row.path, row.vector);
    }
}

void VectorIndex::removeFile(std::int64_t fileId) {
    std::lock_guard<std::mutex> hold(state_->lock);
    State& s = *state_;
    if (s.dimension == 0 || fileId == -1) return;
    const auto live = s.liveRows.find(fileId);
    if (live == s.liveRows.end()) return;
    s.liveRows.erase(live);
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
        if (s.entries[i].fileId != fileId) continue;
        s.entries[i].fileId = -1;
        ++s.tombstones;
        std::fill_n(s.vectors.data() + i * s.dimension, s.dimension, 0.0f);
        if (!s.coded) continue;
        std::fill_n(s.codes.data() + i * s.codeBytes, s.codeBytes, std::uint8_t{0});
        s.codeRanges[i] = kDeadRange;
    }
    s.compactIfNeeded();
}

void VectorIndex::updatePath(std::int64_t fileId, const std::string& newPath) {
    std::lock_guard<std::mutex> hold(state_->lock);
    for (Entry& e : state_->entries) {
        if (e.fileId == fileId && fileId != -1) e.path = newPath;
    }
}

void VectorIndex::removeAll() {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->clear();
}

std::vector<VectorIndex::Hit> VectorIndex::topK(const std::vector<float>& query, std::size_t k,
                                                const std::optional<std::unordered_set<std::int64_t>>& restrictTo,
                                                float cut) const {
    std::lock_guard<std::mutex> hold(state_->lock);
    const State& s = *state_;
    std::vector<Hit> hits;
    if (k == 0 || s.dimension == 0 || query.size() != s.dimension || s.entries.empty()) return hits;
    if (restrictTo && restrictTo->empty()) return hits;

    const std::size_t rows = s.entries.size();
    const std::size_t dim = s.dimension;
    s.scores.resize(rows);
    // The rows to select from, in row order, each with its exact score.
    std::vector<std::size_t> order;
    if (rows < compressedScanMinRows_ || !s.coded) {
        // scores = M · q over the whole matrix.
        forBlocks(rows, [&](std::size_t, std::size_t first, std::size_t end) {
            for (std::size_t i = first; i < end; ++i) s.scores[i] = dotFloat(s.vectors.data() + i * dim, query.data(), dim);
        });
    } else {
        // First stage: four-bit scores over the whole matrix, an eighth of the
        // bytes. The best kCompressedCandidates of the live rows in the
        // restriction are then scored exactly, whatever their approximate
        // score, and the selection below sees them as the exact scan would.
        quantiseQuery(query.data(), dim, s.queryCodes);
        const std::size_t keep = std::max(k, kCompressedCandidates);
        const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
        if (s.workerCandidates.size() < processors) s.workerCandidates.resize(processors);
        for (auto& local : s.workerCandidates) local.clear();
        s.workerFloors.assign(s.workerCandidates.size(), -std::numeric_limits<float>::infinity());
        // Each worker keeps at least its own best `keep`, so together they hold
        // the best `keep` of all. A worker gathers the rows above its floor and,
        // whenever it holds twice `keep`, keeps the best half and raises the
        // floor to the worst of them: constant work a row, where a heap of that
        // size cost as much as the scoring.
        const std::size_t workers = forBlocks(rows, [&](std::size_t worker, std::size_t first, std::size_t end) {
            std::vector<Candidate>& local = s.workerCandidates[worker];
            local.reserve(2 * keep);
            float& floor = s.workerFloors[worker];  // a worker's blocks share it
            float approx[kScoredTogether];
            for (std::size_t batch = first; batch < end; batch += kScoredTogether) {
                const std::size_t n = std::min(kScoredTogether, end - batch);
                approximateDots(s.codes.data() + batch * s.codeBytes, s.codeRanges.data() + batch, n, s.queryCodes,
                                approx);
                for (std::size_t j = 0; j < n; ++j) {
                    if (!(approx[j] > floor)) continue;  // dead rows too: their score is NaN
                    const std::size_t i = batch + j;
                    if (restrictTo && !restrictTo->count(s.entries[i].fileId)) continue;
                    local.push_back(Candidate{approx[j], i});
                    if (local.size() < 2 * keep) continue;
                    std::nth_element(local.begin(), local.begin() + static_cast<std::ptrdiff_t>(keep - 1), local.end(),
                                     higher);
                    local.resize(keep);
                    floor = local[keep - 1].score;
                }
            }
        });
        s.candidates.clear();
        for (std::size_t t = 0; t < workers; ++t) {
            s.candidates.insert(s.candidates.end(), s.workerCandidates[t].begin(), s.workerCandidates[t].end());
        }
        if (s.candidates.size() > keep) {
            std::nth_element(s.candidates.begin(), s.candidates.begin() + static_cast<std::ptrdiff_t>(keep - 1),
                             s.candidates.end(), higher);
            s.candidates.resize(keep);
        }
        order.reserve(s.candidates.size());
        for (const Candidate& candidate : s.candidates) order.push_back(candidate.row);
        std::sort(order.begin(), order.end());
        // The candidates lie anywhere in the matrix: each row is fetched a few
        // rows ahead, so that its reading overlaps the products before it. On
        // this thread alone: spread over the workers, it cost more than it saved
        // whenever the processors were busy with other work.
        const std::size_t rowBytes = dim * sizeof(float);
        for (std::size_t n = 0; n < order.size(); ++n) {
            if (n + kPrefetchRows < order.size()) {
                const char* ahead = reinterpret_cast<const char*>(s.vectors.data() + order[n + kPrefetchRows] * dim);
                for (std::size_t b = 0; b < rowBytes; b += kCacheLine) __builtin_prefetch(ahead + b);
            }
            s.scores[order[n]] = dotFloat(s.vectors.data() + order[n] * dim, query.data(), dim);
        }
    }
    const std::size_t selected = order.empty() && (rows < compressedScanMinRows_ || !s.coded) ? rows : order.size();

    // The best k by score, and among equal scores the earlier row: a heap with
    // the worst of them in front, which a later row with an equal score never
    // displaces. Hits (and their paths) are made for the k kept only.
    const auto before = [](const Candidate& a, const Candidate& b) {
        return a.score > b.score || (a.score == b.score && a.row < b.row);
    };
    std::vector<Candidate>& best = s.candidates;
    best.clear();
    best.reserve(k + 1);
    for (std::size_t n = 0; n < selected; ++n) {
        const std::size_t i = order.empty() ? n : order[n];
        const float score = s.scores[i];
        if (!(score > cut)) continue;
        if (best.size() >= k && !(score > best.front().score)) continue;
        const Entry& e = s.entries[i];
        if (e.fileId == -1) continue;
        if (restrictTo && !restrictTo->count(e.fileId)) continue;
        best.push_back(Candidate{score, i});
        std::push_heap(best.begin(), best.end(), before);
        if (best.size() > k) {
            std::pop_heap(best.begin(), best.end(), before);
            best.pop_back();
        }
    }
    std::sort(best.begin(), best.end(), before);
    hits.reserve(best.size());
    for (const Candidate& c : best) {
        const Entry& e = s.entries[c.row];
        hits.push_back(Hit{e.chunkId, e.fileId, e.path, c.score, c.row});
    }
    return hits;
}

void VectorIndex::setCompressedScanMinRows(std::size_t rows) {
    std::lock_guard<std::mutex> hold(state_->lock);
    compressedScanMinRows_ = rows;
    state_->codeFrom(rows);
}

std::size_t VectorIndex::rowCount() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->entries.size();
}

std::size_t VectorIndex::memoryBytes() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    const State& s = *state_;
    // Sizes, not capacities: room that growth reserved beyond the rows is
    // never written, so it takes address space but no memory.
    std::size_t bytes = s.vectors.size() * sizeof(float) + s.codes.size() + s.codeRanges.size() * sizeof(CodeRange) +
                        s.entries.size() * sizeof(Entry) + s.scores.size() * sizeof(float);
    // A path longer than the string's own buffer lives on the heap.
    for (const Entry& e : s.entries) {
        if (e.path.capacity() > std::string().capacity()) bytes += e.path.capacity() + 1;
    }
    return bytes;
}

std::int64_t VectorIndex::tombstones() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->tombstones;
}

std::int64_t VectorIndex::liveRows() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return static_cast<std::int64_t>(state_->entries.size()) - state_->tombstones;
}

std::size_t VectorIndex::dimension() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->dimension;
}

}  // namespace orvane

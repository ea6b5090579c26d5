#include "search/vector_index.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace orvane {

namespace {

// A scan slice never has fewer rows than this, so a small index is scanned on
// the calling thread alone and a large one on every processor.
constexpr std::size_t kRowsPerSlice = 16 * 1024;
// A compressed candidate scoring below the cut by no more than its quantisation
// error could be above it exactly; this slack is far above that error for the
// vectors the embedders make (about 0.002: hundreds of small components).
constexpr float kApproxSlack = 0.02f;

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

std::int32_t dotCodesPortable(const std::int8_t* a, const std::int8_t* b, std::size_t n) {
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::int32_t>(a[i]) * static_cast<std::int32_t>(b[i]);
    return sum;
}

#if defined(__x86_64__)
// 32 products a step: |a| times b with a's sign, multiplied and added in pairs
// to 16 bits, then to 32. Codes lie in [-127, 127], so no pair sum saturates.
__attribute__((target("avx2"))) std::int32_t dotCodesAvx2(const std::int8_t* a, const std::int8_t* b,
                                                         std::size_t n) {
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i sum = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i pairs = _mm256_maddubs_epi16(_mm256_sign_epi8(va, va), _mm256_sign_epi8(vb, va));
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(pairs, ones));
    }
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    const __m128i quarter = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4E));
    const __m128i total = _mm_add_epi32(quarter, _mm_shuffle_epi32(quarter, 0xB1));
    return _mm_cvtsi128_si32(total) + dotCodesPortable(a + i, b + i, n - i);
}
#endif

using DotCodes = std::int32_t (*)(const std::int8_t*, const std::int8_t*, std::size_t);

DotCodes chooseDotCodes() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return dotCodesAvx2;
#endif
    return dotCodesPortable;
}

const DotCodes dotCodes = chooseDotCodes();

// A row as 8-bit codes: code × scale is the component, within scale / 2.
float quantise(const float* row, std::size_t n, std::int8_t* codes) {
    float largest = 0;
    for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(row[i]));
    if (!(largest > 0) || !std::isfinite(largest)) {
        std::fill_n(codes, n, std::int8_t{0});
        return 0.0f;
    }
    const float scale = largest / 127.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float c = std::nearbyint(row[i] / scale);
        codes[i] = static_cast<std::int8_t>(std::clamp(c, -127.0f, 127.0f));
    }
    return scale;
}

// Runs work(first, end) over [0, rows) in slices, on the calling thread and on
// as many more as the rows and the processors warrant. A slice whose thread
// cannot be started runs on the calling thread.
template <class Work>
void forSlices(std::size_t rows, const Work& work) {
    const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t slices = std::clamp<std::size_t>(rows / kRowsPerSlice, 1, processors);
    if (slices == 1) {
        work(std::size_t{0}, rows);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(slices - 1);
    for (std::size_t t = 1; t < slices; ++t) {
        const std::size_t first = rows * t / slices;
        const std::size_t end = rows * (t + 1) / slices;
        try {
            threads.emplace_back([&work, first, end] { work(first, end); });
        } catch (const std::system_error&) {
            work(first, end);
        }
    }
    work(std::size_t{0}, rows / slices);
    for (std::thread& t : threads) t.join();
}

}  // namespace

struct VectorIndex::State {
    mutable std::mutex lock;
    std::vector<float> vectors;  // row-major, entries.size() × dimension
    std::vector<std::int8_t> codes;  // the same rows as 8-bit codes, for the first stage of a large scan
    std::vector<float> codeScales;   // one per row
    std::vector<Entry> entries;
    std::int64_t tombstones = 0;
    std::size_t dimension = 0;
    mutable std::vector<float> scores;  // one per row, reused across queries
    // Live rows per file: removing a file that has none (every file read for
    // the first time) needs no walk over the whole matrix.
    std::unordered_map<std::int64_t, std::size_t> liveRows;

    void clear() {
        vectors.clear();
        codes.clear();
        codeScales.clear();
        entries.clear();
        liveRows.clear();
        tombstones = 0;
        dimension = 0;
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
        std::vector<float> keptVectors;
        std::vector<std::int8_t> keptCodes;
        std::vector<float> keptScales;
        std::vector<Entry> keptEntries;
        const auto kept = static_cast<std::size_t>(rows - tombstones);
        keptVectors.reserve(kept * dimension);
        keptCodes.reserve(kept * dimension);
        keptScales.reserve(kept);
        keptEntries.reserve(kept);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].fileId == -1) continue;
            keptEntries.push_back(std::move(entries[i]));
            const float* row = vectors.data() + i * dimension;
            keptVectors.insert(keptVectors.end(), row, row + dimension);
            const std::int8_t* code = codes.data() + i * dimension;
            keptCodes.insert(keptCodes.end(), code, code + dimension);
            keptScales.push_back(codeScales[i]);
        }
        vectors = std::move(keptVectors);
        codes = std::move(keptCodes);
        codeScales = std::move(keptScales);
        entries = std::move(keptEntries);
        tombstones = 0;
    }

    void push(std::int64_t chunkId, std::int64_t fileId, const std::string& path, const std::vector<float>& vector) {
        vectors.insert(vectors.end(), vector.begin(), vector.end());
        codes.resize(codes.size() + dimension);
        codeScales.push_back(quantise(vector.data(), dimension, codes.data() + codes.size() - dimension));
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
    if (s.dimension == 0 && !vector.empty()) s.dimension = vector.size();
    if (vector.empty() || vector.size() != s.dimension) return;
    s.push(chunkId, fileId, path, vector);
}

void VectorIndex::replaceAll(const std::vector<Row>& rows) {
    std::lock_guard<std::mutex> hold(state_->lock);
    State& s = *state_;
    s.clear();
    // Give the memory of the old matrix back before the new one is built.
    s.vectors.shrink_to_fit();
    s.codes.shrink_to_fit();
    s.codeScales.shrink_to_fit();
    s.entries.shrink_to_fit();
    if (rows.empty() || rows.front().vector.empty()) return;
    s.dimension = rows.front().vector.size();
    s.vectors.reserve(rows.size() * s.dimension);
    s.codes.reserve(rows.size() * s.dimension);
    s.codeScales.reserve(rows.size());
    s.entries.reserve(rows.size());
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
        std::fill_n(s.vectors.begin() + static_cast<std::ptrdiff_t>(i * s.dimension), s.dimension, 0.0f);
        std::fill_n(s.codes.begin() + static_cast<std::ptrdiff_t>(i * s.dimension), s.dimension, std::int8_t{0});
        s.codeScales[i] = 0.0f;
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
                                                const std::optional<std::unordered_set<std::int64_t>>& restrictTo) const {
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
    if (rows < compressedScanMinRows_) {
        // scores = M · q over the whole matrix.
        forSlices(rows, [&](std::size_t first, std::size_t end) {
            for (std::size_t i = first; i < end; ++i) s.scores[i] = dotFloat(s.vectors.data() + i * dim, query.data(), dim);
        });
    } else {
        // First stage: 8-bit scores over the whole matrix, a quarter of the
        // bytes. The best kCompressedCandidates of them (above the cut less the
        // slack, of live rows in the restriction) are scored exactly; the
        // selection below then sees them as the exact scan would.
        std::vector<std::int8_t> queryCodes(dim);
        const float queryScale = quantise(query.data(), dim, queryCodes.data());
        const std::size_t keep = std::max(k, kCompressedCandidates);
        const float approxCut = kScoreCut - kApproxSlack;
        using Candidate = std::pair<float, std::size_t>;
        const auto worse = [](const Candidate& a, const Candidate& b) { return a.first > b.first; };
        // Each slice keeps its own best `keep` (a min-heap on the approximate
        // score); together they hold the best `keep` of all.
        std::mutex merge;
        std::vector<Candidate> heap;
        heap.reserve(keep + 1);
        forSlices(rows, [&](std::size_t first, std::size_t end) {
            std::vector<Candidate> local;
            local.reserve(keep + 1);
            for (std::size_t i = first; i < end; ++i) {
                const float approx = static_cast<float>(dotCodes(s.codes.data() + i * dim, queryCodes.data(), dim)) *
                                     s.codeScales[i] * queryScale;
                if (!(approx > approxCut)) continue;
                if (local.size() >= keep && !(approx > local.front().first)) continue;
                const Entry& e = s.entries[i];
                if (e.fileId == -1) continue;
                if (restrictTo && !restrictTo->count(e.fileId)) continue;
                local.emplace_back(approx, i);
                std::push_heap(local.begin(), local.end(), worse);
                if (local.size() > keep) {
                    std::pop_heap(local.begin(), local.end(), worse);
                    local.pop_back();
                }
            }
            std::lock_guard<std::mutex> holdMerge(merge);
            for (const Candidate& c : local) {
                if (heap.size() >= keep && !(c.first > heap.front().first)) continue;
                heap.push_back(c);
                std::push_heap(heap.begin(), heap.end(), worse);
                if (heap.size() > keep) {
                    std::pop_heap(heap.begin(), heap.end(), worse);
                    heap.pop_back();
                }
            }
        });
        order.reserve(heap.size());
        for (const auto& candidate : heap) order.push_back(candidate.second);
        std::sort(order.begin(), order.end());
        for (std::size_t i : order) s.scores[i] = dotFloat(s.vectors.data() + i * dim, query.data(), dim);
    }
    const std::size_t selected = order.empty() && rows < compressedScanMinRows_ ? rows : order.size();

    // Keep at most k + 1 candidates. Until the list first overflows it is unsorted;
    // from then on it stays sorted, and a later row is inserted after every equal
    // score, so ties keep row order and never displace an earlier row.
    const auto byScore = [](const Hit& a, const Hit& b) { return a.score > b.score; };
    hits.reserve(k + 1);
    float floor = -std::numeric_limits<float>::infinity();
    bool sorted = false;
    for (std::size_t n = 0; n < selected; ++n) {
        const std::size_t i = order.empty() ? n : order[n];
        const float score = s.scores[i];
        if (!(score > kScoreCut)) continue;
        if (hits.size() >= k && !(score > floor)) continue;
        const Entry& e = s.entries[i];
        if (e.fileId == -1) continue;
        if (restrictTo && !restrictTo->count(e.fileId)) continue;
        Hit hit{e.chunkId, e.fileId, e.path, score};
        if (!sorted) {
            hits.push_back(std::move(hit));
            if (hits.size() <= k) continue;
            std::stable_sort(hits.begin(), hits.end(), byScore);
            sorted = true;
        } else {
            hits.insert(std::upper_bound(hits.begin(), hits.end(), hit, byScore), std::move(hit));
        }
        hits.pop_back();
        floor = hits.back().score;
    }
    if (!sorted) std::stable_sort(hits.begin(), hits.end(), byScore);
    return hits;
}

void VectorIndex::setCompressedScanMinRows(std::size_t rows) {
    std::lock_guard<std::mutex> hold(state_->lock);
    compressedScanMinRows_ = rows;
}

std::size_t VectorIndex::rowCount() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->entries.size();
}

std::int64_t VectorIndex::tombstones() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->tombstones;
}

std::size_t VectorIndex::dimension() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->dimension;
}

}  // namespace orvane

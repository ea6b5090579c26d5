#include "search/vector_index.h"

#include <cblas.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <mutex>

namespace orvane {

struct VectorIndex::State {
    mutable std::mutex lock;
    std::vector<float> vectors;  // row-major, entries.size() × dimension
    std::vector<Entry> entries;
    std::int64_t tombstones = 0;
    std::size_t dimension = 0;
    mutable std::vector<float> scores;  // one per row, reused across queries

    void clear() {
        vectors.clear();
        entries.clear();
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
        std::vector<Entry> keptEntries;
        keptVectors.reserve(static_cast<std::size_t>(rows - tombstones) * dimension);
        keptEntries.reserve(static_cast<std::size_t>(rows - tombstones));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].fileId == -1) continue;
            keptEntries.push_back(std::move(entries[i]));
            const float* row = vectors.data() + i * dimension;
            keptVectors.insert(keptVectors.end(), row, row + dimension);
        }
        vectors = std::move(keptVectors);
        entries = std::move(keptEntries);
        tombstones = 0;
    }
};

VectorIndex::VectorIndex() : state_(std::make_unique<State>()) {}
VectorIndex::~VectorIndex() = default;

void VectorIndex::append(std::int64_t chunkId, std::int64_t fileId, const std::string& path,
                         const std::vector<float>& vector) {
    std::lock_guard<std::mutex> hold(state_->lock);
    State& s = *state_;
    if (s.dimension == 0 && !vector.empty()) s.dimension = vector.size();
    if (vector.empty() || vector.size() != s.dimension) return;
    s.vectors.insert(s.vectors.end(), vector.begin(), vector.end());
    s.entries.push_back(Entry{chunkId, fileId, path});
}

void VectorIndex::replaceAll(const std::vector<Row>& rows) {
    std::lock_guard<std::mutex> hold(state_->lock);
    State& s = *state_;
    s.clear();
    // Give the memory of the old matrix back before the new one is built.
    s.vectors.shrink_to_fit();
    s.entries.shrink_to_fit();
    if (rows.empty() || rows.front().vector.empty()) return;
    s.dimension = rows.front().vector.size();
    s.vectors.reserve(rows.size() * s.dimension);
    s.entries.reserve(rows.size());
    for (const Row& row : rows) {
        if (row.vector.size() != s.dimension) continue;
        s.vectors.insert(s.vectors.end(), row.vector.begin(), row.vector.end());
        s.entries.push_back(Entry{row.chunkId, row.fileId, row.path});
    }
}

void VectorIndex::removeFile(std::int64_t fileId) {
    std::lock_guard<std::mutex> hold(state_->lock);
    State& s = *state_;
    if (s.dimension == 0) return;
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
        if (s.entries[i].fileId != fileId || fileId == -1) continue;
        s.entries[i].fileId = -1;
        ++s.tombstones;
        std::fill_n(s.vectors.begin() + static_cast<std::ptrdiff_t>(i * s.dimension), s.dimension, 0.0f);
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

    // scores = M · q, one single-precision product over the contiguous matrix; the
    // BLAS takes 32-bit sizes, so very tall matrices go in slices.
    const std::size_t rows = s.entries.size();
    s.scores.resize(rows);
    constexpr std::size_t kMaxRowsPerCall = std::size_t{1} << 30;
    for (std::size_t first = 0; first < rows; first += kMaxRowsPerCall) {
        const std::size_t count = std::min(kMaxRowsPerCall, rows - first);
        cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<blasint>(count), static_cast<blasint>(s.dimension), 1.0f,
                    s.vectors.data() + first * s.dimension, static_cast<blasint>(s.dimension), query.data(), 1, 0.0f,
                    s.scores.data() + first, 1);
    }

    // Keep at most k + 1 candidates. Until the list first overflows it is unsorted;
    // from then on it stays sorted, and a later row is inserted after every equal
    // score, so ties keep row order and never displace an earlier row.
    const auto byScore = [](const Hit& a, const Hit& b) { return a.score > b.score; };
    hits.reserve(k + 1);
    float floor = -std::numeric_limits<float>::infinity();
    bool sorted = false;
    for (std::size_t i = 0; i < rows; ++i) {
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

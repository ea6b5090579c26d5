/*
 * Finds the nearest images by brute force: one matrix-vector product gives the dot product of a
 * stored row with every row, and the squared lengths saved by append turn those into distances. A
 * search takes its query from the matrix itself, so a file must be appended before it can be
 * looked up. Removal overwrites only a row's file id and norm; its floats stay in the matrix and
 * are still multiplied until removeAll clears the arrays.
 */
#include "search/visual_index.h"

#include "ml/tensor.h"

#include <cblas.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <mutex>

namespace orvane {
namespace {
// The norm of a dead row: far enough that no distance to it is ever small.
constexpr float kDeadNorm = std::numeric_limits<float>::max();
}  // namespace

// Parallel arrays: row i owns fileIds[i], paths[i], norms[i] and the floats from i * dimension on,
// so they must grow and clear together. norms holds squared lengths, without the root.
struct VisualIndex::State {
    mutable std::mutex lock;
    std::vector<float> vectors;
    std::vector<float> norms;
    std::vector<std::int64_t> fileIds;
    std::vector<std::string> paths;
    std::int64_t tombstones = 0;
    std::size_t dimension = 0;

    // The caller must already hold the lock; std::mutex is not recursive, which is why append
    // calls this and not removeFile.
    void removeFileLocked(std::int64_t fileId) {
        if (dimension == 0) return;
        for (std::size_t i = 0; i < fileIds.size(); ++i) {
            if (fileIds[i] != fileId) continue;
            fileIds[i] = -1;
            norms[i] = kDeadNorm;
            ++tombstones;
        }
    }
};

VisualIndex::VisualIndex() : state_(std::make_unique<State>()) {}
VisualIndex::~VisualIndex() = default;

void VisualIndex::removeAll() {
    State& s = *state_;
    std::lock_guard guard(s.lock);
    s.vectors.clear();
    s.norms.clear();
    s.fileIds.clear();
    s.paths.clear();
    s.tombstones = 0;
}

void VisualIndex::append(std::int64_t fileId, const std::string& path, const std::vector<float>& vector) {
    State& s = *state_;
    std::lock_guard guard(s.lock);
    if (s.dimension == 0) s.dimension = vector.size();
    // An empty vector given to an index with no dimension yet ends here, leaving the dimension at
    // 0 for the next append to set.
    if (s.dimension < 1 || vector.size() != s.dimension) return;
    // The product below takes 32-bit sizes.
    if (s.dimension > static_cast<std::size_t>(INT_MAX) || s.fileIds.size() >= static_cast<std::size_t>(INT_MAX)) return;
    // Done only after the checks above, so a rejected vector leaves the file's old row live.
    s.removeFileLocked(fileId);
    float sum = 0;
    for (const float v : vector) sum += v * v;
    s.vectors.insert(s.vectors.end(), vector.begin(), vector.end());
    s.norms.push_back(sum);
    s.fileIds.push_back(fileId);
    s.paths.push_back(path);
}

void VisualIndex::removeFile(std::int64_t fileId) {
    State& s = *state_;
    std::lock_guard guard(s.lock);
    s.removeFileLocked(fileId);
}

std::vector<VisualIndex::Hit> VisualIndex::similar(std::int64_t fileId, std::size_t k, float maxDistance) const {
    const State& s = *state_;
    std::lock_guard guard(s.lock);
    const std::size_t rows = s.fileIds.size();
    if (s.dimension == 0 || rows == 0) return {};
    const auto found = std::find(s.fileIds.begin(), s.fileIds.end(), fileId);
    // -1 is refused because the search would otherwise match a dead row.
    if (fileId == -1 || found == s.fileIds.end()) return {};
    const auto queryRow = static_cast<std::size_t>(found - s.fileIds.begin());
    const std::vector<float> query(s.vectors.begin() + static_cast<std::ptrdiff_t>(queryRow * s.dimension),
                                   s.vectors.begin() + static_cast<std::ptrdiff_t>((queryRow + 1) * s.dimension));
    std::vector<float> dots(rows, 0.0f);
    keepBlasSerial();
    cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<blasint>(rows), static_cast<blasint>(s.dimension), 1.0f,
                s.vectors.data(), static_cast<blasint>(s.dimension), query.data(), 1, 0.0f, dots.data(), 1);
    const float queryNorm = s.norms[queryRow];
    std::vector<Hit> hits;
    for (std::size_t j = 0; j < rows; ++j) {
        if (j == queryRow || s.fileIds[j] == -1) continue;
        // |a - b|² = |a|² + |b|² - 2ab: for (3, 4) and (0, 4), 25 + 16 - 32 = 9, so the distance
        // is 3. Rounding can take near-identical rows slightly below zero, where the root would be
        // NaN, hence the clamp.
        const float distance = std::sqrt(std::max(queryNorm + s.norms[j] - 2 * dots[j], 0.0f));
        if (distance <= maxDistance) hits.push_back({s.fileIds[j], s.paths[j], distance});
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.distance < b.distance; });
    if (hits.size() > k) hits.resize(k);
    return hits;
}

std::size_t VisualIndex::rowCount() const {
    std::lock_guard guard(state_->lock);
    return state_->fileIds.size();
}
std::int64_t VisualIndex::tombstones() const {
    std::lock_guard guard(state_->lock);
    return state_->tombstones;
}
std::int64_t VisualIndex::liveRows() const {
    std::lock_guard guard(state_->lock);
    return static_cast<std::int64_t>(state_->fileIds.size()) - state_->tombstones;
}
std::size_t VisualIndex::dimension() const {
    std::lock_guard guard(state_->lock);
    return state_->dimension;
}

}  // namespace orvane

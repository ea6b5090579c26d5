#include "ml/attention.h"

#include "ml/attention_kernels.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace orvane {

namespace {

// Queries and keys a block of attention takes at once.
constexpr std::size_t kQueryBlock = 64;
constexpr std::size_t kKeyBlock = 256;
// Attention tasks a forward call aims for at least, so a decoded token's few
// key-value heads still give every worker a share of a long context's keys.
constexpr std::size_t kAttentionTasks = 32;
// Query rows a block at most for which attention's two products run as plain
// loops: a decoded token's block has only the heads of one group, and sgemm's
// set-up (and the lock around its buffers, which the workers then contend for)
// cost several times the arithmetic of such a block.
constexpr std::size_t kLoopRows = 8;

// scores[r·kb + j] = scale · (queries row r) · (keys row j), for rows × kb,
// headDim values a row.
//
// Both products are built for wider vectors as well, the widest this processor
// runs chosen when the program loads: a long context makes them a large share
// of a decoded token.
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
void blockScores(const float* queries, std::size_t rows, const float* keys, std::size_t kb, std::size_t headDim,
                 float scale, float* scores) {
    const int d = static_cast<int>(headDim);
    if (rows > kLoopRows) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows), static_cast<int>(kb), d, scale,
                    queries, d, keys, d, 0.0f, scores, static_cast<int>(kb));
        return;
    }
    // Lanes of partial sums, so the compiler keeps them in vector registers.
    constexpr std::size_t kLanes = 16;
    for (std::size_t j = 0; j < kb; ++j) {
        const float* key = keys + j * headDim;
        for (std::size_t r = 0; r < rows; ++r) {
            const float* query = queries + r * headDim;
            float lanes[kLanes] = {};
            std::size_t i = 0;
            for (; i + kLanes <= headDim; i += kLanes)
                for (std::size_t l = 0; l < kLanes; ++l) lanes[l] += query[i + l] * key[i + l];
            // The lanes halved and halved again: vector additions, not sixteen in a row.
            for (std::size_t half = kLanes / 2; half > 1; half /= 2)
                for (std::size_t l = 0; l < half; ++l) lanes[l] += lanes[l + half];
            float dot = lanes[0] + lanes[1];
            for (; i < headDim; ++i) dot += query[i] * key[i];
            scores[r * kb + j] = scale * dot;
        }
    }
}

// out[r] += Σ_j weights[r·kb + j] · (values row j), for rows × headDim.
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
void blockValues(const float* weights, std::size_t rows, const float* values, std::size_t kb, std::size_t headDim,
                 float* out) {
    const int d = static_cast<int>(headDim);
    if (rows > kLoopRows) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(rows), d, static_cast<int>(kb), 1.0f,
                    weights, static_cast<int>(kb), values, d, 1.0f, out, d);
        return;
    }
    for (std::size_t j = 0; j < kb; ++j) {
        const float* value = values + j * headDim;
        for (std::size_t r = 0; r < rows; ++r) {
            const float weight = weights[r * kb + j];
            float* to = out + r * headDim;
            for (std::size_t i = 0; i < headDim; ++i) to[i] += weight * value[i];
        }
    }
}

// The online softmax's loops over a block's scores, in lanes of partial
// results so that they vectorise (a float sum or maximum taken one value
// after another cannot be reordered), built for wider vectors as well: a
// prompt's block takes an exponential a score, as many as its products'
// multiply-adds ÷ the head size.
constexpr std::size_t kSoftmaxLanes = 16;

// The largest of s[0, n) and `floor`.
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
float peakOf(const float* s, std::size_t n, float floor) {
    float lanes[kSoftmaxLanes];
    std::fill_n(lanes, kSoftmaxLanes, floor);
    std::size_t j = 0;
    for (; j + kSoftmaxLanes <= n; j += kSoftmaxLanes)
        for (std::size_t l = 0; l < kSoftmaxLanes; ++l) lanes[l] = std::max(lanes[l], s[j + l]);
    float peak = floor;
    for (float lane : lanes) peak = std::max(peak, lane);
    for (; j < n; ++j) peak = std::max(peak, s[j]);
    return peak;
}

// s[j] = exp(s[j] − peak) for j < n, and their sum.
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
float exponentiate(float* s, std::size_t n, float peak) {
    for (std::size_t j = 0; j < n; ++j) s[j] = fastExp(s[j] - peak);
    float lanes[kSoftmaxLanes] = {};
    std::size_t j = 0;
    for (; j + kSoftmaxLanes <= n; j += kSoftmaxLanes)
        for (std::size_t l = 0; l < kSoftmaxLanes; ++l) lanes[l] += s[j + l];
    float sum = 0;
    for (float lane : lanes) sum += lane;
    for (; j < n; ++j) sum += s[j];
    return sum;
}

void portableToHalves(const float* in, std::size_t n, std::uint16_t* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = detail::halfOf(in[i]);
}

void portableToFloats(const std::uint16_t* in, std::size_t n, float* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = detail::floatOf(in[i]);
}

detail::HalfAttentionKernels portableHalfAttention() {
    return {"portable", 0, nullptr, nullptr, portableToHalves, portableToFloats};
}

// libgcc answers for AVX-512 only when the operating system also saves the
// zmm registers (it reads XCR0).
bool canRun(std::string_view name) {
    __builtin_cpu_init();
    if (name == "avx512") return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("fma");
    if (name == "avx2")
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
    return name == "portable";
}

detail::HalfAttentionKernels kernelsNamed(std::string_view name) {
    if (name == "avx512") return detail::avx512HalfAttention();
    if (name == "avx2") return detail::avx2HalfAttention();
    return portableHalfAttention();
}

detail::HalfAttentionKernels& halfAttention() {
    static detail::HalfAttentionKernels set =
        kernelsNamed(canRun("avx512") ? "avx512" : canRun("avx2") ? "avx2" : "portable");
    return set;
}

}  // namespace

const char* attentionKernelName() { return halfAttention().name; }

bool setAttentionKernels(std::string_view name) {
    if (!canRun(name)) return false;
    halfAttention() = kernelsNamed(name);
    return true;
}

void floatsToHalves(const float* in, std::size_t n, std::uint16_t* out) { halfAttention().toHalves(in, n, out); }

void halvesToFloats(const std::uint16_t* in, std::size_t n, float* out) { halfAttention().toFloats(in, n, out); }

void causalAttention(const Matrix& queries, std::size_t start, const AttentionCache& cache,
                     const AttentionHeads& shape, Matrix& context) {
    const std::size_t n = queries.rows;
    const std::size_t heads = shape.heads, kvHeads = shape.kvHeads, headDim = shape.headDim;
    const std::size_t headStride = cache.headStride;
    // Each query attends to the cached positions up to its own. A task takes
    // one key-value head with the queries of all the heads that share it, for a
    // block of positions, through the keys a block at a time: the block's
    // scores come from one product, and its softmax runs online (a running peak
    // and sum a query, the outputs rescaled when the peak rises), so no score
    // matrix larger than a block is ever built. The blocks of the last
    // positions, which see the most keys, go first. When there are too few
    // such tasks to go round the workers (a decoded token has one a key-value
    // head), each also splits its keys into runs of whole blocks, and the runs'
    // partial results are merged by their peaks afterwards.
    // Every row is written below: a matrix kept from an earlier call is only resized.
    context.rows = n;
    context.cols = heads * headDim;
    context.values.resize(n * context.cols);
    const float scale = 1.0f / std::sqrt(static_cast<float>(headDim));
    const std::size_t group = heads / kvHeads;
    const std::size_t queryBlocks = (n + kQueryBlock - 1) / kQueryBlock;
    const std::size_t keyBlocks = (start + n + kKeyBlock - 1) / kKeyBlock;
    const std::size_t splits =
        std::clamp<std::size_t>(kAttentionTasks / (kvHeads * queryBlocks), 1, keyBlocks);
    const std::size_t blocksPerSplit = (keyBlocks + splits - 1) / splits;
    const std::size_t blockRows = group * std::min(kQueryBlock, n);
    // Where the processor converts vectors of 16-bit values, every block reads
    // the cache in place; elsewhere a block is converted to floats first, for
    // the float products.
    const detail::HalfAttentionKernels half = halfAttention();
    // Per task, when split: its rows' unnormalised outputs, peaks and sums.
    std::vector<float> partOut, partPeaks, partSums;
    if (splits > 1) {
        partOut.resize(kvHeads * queryBlocks * splits * blockRows * headDim);
        partPeaks.resize(kvHeads * queryBlocks * splits * blockRows);
        partSums.resize(partPeaks.size());
    }
    parallelFor(kvHeads * queryBlocks * splits, [&](std::size_t task) {
        const std::size_t split = task % splits;
        const std::size_t kvHead = task / splits % kvHeads;
        const std::size_t t0 = (queryBlocks - 1 - task / splits / kvHeads) * kQueryBlock;
        const std::size_t m = std::min(kQueryBlock, n - t0);
        const std::size_t rows = group * m;          // row j·m + i: head kvHead·group + j, position t0 + i
        const std::size_t visible = start + t0 + m;  // keys the block's last query sees
        const std::size_t keysFrom = std::min(visible, split * blocksPerSplit * kKeyBlock);
        const std::size_t keysTo = std::min(visible, keysFrom + blocksPerSplit * kKeyBlock);
        const bool direct = half.scores && headDim % half.lanes == 0 && headDim <= detail::kMaxDirectHeadDim;
        const std::uint16_t* headKeys = cache.keys + kvHead * headStride;
        const std::uint16_t* headValues = cache.values + kvHead * headStride;
        // A block of keys and of values at a time as floats, for the float
        // products; or, for the vector kernels, the block's keys transposed,
        // then in the same buffer its values as floats.
        thread_local std::vector<float> blockQueries, scores, own, ownPeaks, ownSums, blockKeys, blockValuesOf;
        if (direct) {
            blockKeys.resize(detail::scratchFloats(kKeyBlock, headDim));
        } else {
            blockKeys.resize(kKeyBlock * headDim);
            blockValuesOf.resize(kKeyBlock * headDim);
        }
        float *out, *peaks, *sums;
        if (splits > 1) {
            out = partOut.data() + task * blockRows * headDim;
            peaks = partPeaks.data() + task * blockRows;
            sums = partSums.data() + task * blockRows;
        } else {
            own.resize(rows * headDim);
            ownPeaks.resize(rows);
            ownSums.resize(rows);
            out = own.data();
            peaks = ownPeaks.data();
            sums = ownSums.data();
        }
        std::fill(out, out + rows * headDim, 0.0f);
        std::fill(peaks, peaks + rows, -INFINITY);
        std::fill(sums, sums + rows, 0.0f);
        blockQueries.resize(rows * headDim);
        scores.resize(rows * kKeyBlock);
        for (std::size_t j = 0; j < group; ++j)
            for (std::size_t i = 0; i < m; ++i)
                std::memcpy(blockQueries.data() + (j * m + i) * headDim, queries.row(t0 + i) + (kvHead * group + j) * headDim,
                            headDim * sizeof(float));
        for (std::size_t k0 = keysFrom; k0 < keysTo; k0 += kKeyBlock) {
            const std::size_t kb = std::min(kKeyBlock, keysTo - k0);
            if (direct) {
                half.scores(blockQueries.data(), rows, headKeys + k0 * headDim, kb, headDim, scale, scores.data(),
                            blockKeys.data());
            } else {
                halvesToFloats(headKeys + k0 * headDim, kb * headDim, blockKeys.data());
                blockScores(blockQueries.data(), rows, blockKeys.data(), kb, headDim, scale, scores.data());
            }
            for (std::size_t r = 0; r < rows; ++r) {
                float* s = scores.data() + r * kb;
                const std::size_t position = start + t0 + r % m;
                const std::size_t seen = position + 1 > k0 ? std::min(kb, position + 1 - k0) : 0;
                const float peak = peakOf(s, seen, peaks[r]);
                if (peak > peaks[r]) {
                    const float rescale = std::exp(peaks[r] - peak);
                    sums[r] *= rescale;
                    for (std::size_t d = 0; d < headDim; ++d) out[r * headDim + d] *= rescale;
                    peaks[r] = peak;
                }
                sums[r] += exponentiate(s, seen, peak);
                for (std::size_t j = seen; j < kb; ++j) s[j] = 0;
            }
            if (direct) {
                half.values(scores.data(), rows, headValues + k0 * headDim, kb, headDim, out, blockKeys.data());
            } else {
                halvesToFloats(headValues + k0 * headDim, kb * headDim, blockValuesOf.data());
                blockValues(scores.data(), rows, blockValuesOf.data(), kb, headDim, out);
            }
        }
        if (splits > 1) return;
        for (std::size_t j = 0; j < group; ++j)
            for (std::size_t i = 0; i < m; ++i) {
                const float inverse = 1.0f / sums[j * m + i];
                const float* from = out + (j * m + i) * headDim;
                float* to = context.row(t0 + i) + (kvHead * group + j) * headDim;
                for (std::size_t d = 0; d < headDim; ++d) to[d] = from[d] * inverse;
            }
    });
    if (splits > 1) {
        // Every row sees the first position, so the first run's peak is finite
        // and a run that saw nothing (peak −∞) weighs nothing.
        for (std::size_t block = 0; block < kvHeads * queryBlocks; ++block) {
            const std::size_t kvHead = block % kvHeads;
            const std::size_t t0 = (queryBlocks - 1 - block / kvHeads) * kQueryBlock;
            const std::size_t m = std::min(kQueryBlock, n - t0);
            for (std::size_t r = 0; r < group * m; ++r) {
                const std::size_t first = block * splits;
                float peak = -INFINITY;
                for (std::size_t sp = 0; sp < splits; ++sp) peak = std::max(peak, partPeaks[(first + sp) * blockRows + r]);
                float* to = context.row(t0 + r % m) + (kvHead * group + r / m) * headDim;
                std::fill(to, to + headDim, 0.0f);
                float sum = 0;
                for (std::size_t sp = 0; sp < splits; ++sp) {
                    const std::size_t at = (first + sp) * blockRows + r;
                    const float weight = std::exp(partPeaks[at] - peak);
                    sum += weight * partSums[at];
                    const float* from = partOut.data() + at * headDim;
                    for (std::size_t d = 0; d < headDim; ++d) to[d] += weight * from[d];
                }
                const float inverse = 1.0f / sum;
                for (std::size_t d = 0; d < headDim; ++d) to[d] *= inverse;
            }
        }
    }
}

}  // namespace orvane

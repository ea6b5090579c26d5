#include "ml/quantized.h"

#include "ml/quant_kernels.h"
#include "ml/safetensors.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane {

namespace detail {

namespace {

std::uint32_t loadWord(const std::uint8_t* p) {
    std::uint32_t u;
    std::memcpy(&u, p, sizeof u);
    return u;
}

void portableRows(const QuantMatrix& w, std::size_t first, std::size_t last, const PreparedVector& in, float* y) {
    const float* x = in.values;
    const float* groupSums = in.groupSums;
    if (w.bits == 0) {
        for (std::size_t r = first; r < last; ++r) {
            const float* row = w.floats + r * w.cols;
            float acc = 0;
            for (std::size_t c = 0; c < w.cols; ++c) acc += row[c] * x[c];
            y[r] = acc;
        }
        return;
    }
    const std::size_t groups = w.groups();
    const std::size_t gs = static_cast<std::size_t>(w.groupSize);
    const std::size_t perWord = 32 / static_cast<std::size_t>(w.bits);
    const std::uint32_t mask = (1u << w.bits) - 1;
    for (std::size_t r = first; r < last; ++r) {
        const std::uint8_t* row = w.packed + r * w.packedRowBytes();
        float acc = 0;
        for (std::size_t g = 0; g < groups; ++g) {
            float dot = 0;
            for (std::size_t j = 0; j < gs; j += perWord) {
                std::uint32_t word = loadWord(row + (g * gs + j) / perWord * 4);
                for (std::size_t k = 0; k < perWord; ++k, word >>= w.bits)
                    dot += static_cast<float>(word & mask) * x[g * gs + j + k];
            }
            const std::size_t at = r * groups + g;
            acc += load16(w.scales, at, w.bf16Scales) * dot + load16(w.biases, at, w.bf16Scales) * groupSums[g];
        }
        y[r] = acc;
    }
}

}  // namespace

void portableDequantize(const QuantMatrix& w, std::size_t r, std::size_t from, std::size_t to, float* out) {
    const std::size_t groups = w.groups();
    const std::size_t gs = static_cast<std::size_t>(w.groupSize);
    const std::size_t perWord = 32 / static_cast<std::size_t>(w.bits);
    const std::uint32_t mask = (1u << w.bits) - 1;
    const std::uint8_t* row = w.packed + r * w.packedRowBytes();
    for (std::size_t g = from / gs; g < to / gs; ++g) {
        const float scale = load16(w.scales, r * groups + g, w.bf16Scales);
        const float bias = load16(w.biases, r * groups + g, w.bf16Scales);
        for (std::size_t j = 0; j < gs; j += perWord) {
            std::uint32_t word;
            std::memcpy(&word, row + (g * gs + j) / perWord * 4, sizeof word);
            for (std::size_t k = 0; k < perWord; ++k, word >>= w.bits)
                out[g * gs + j + k - from] = static_cast<float>(word & mask) * scale + bias;
        }
    }
}

KernelSet portableKernels() { return {"portable", portableRows, portableDequantize, false}; }

void portableRowsFor(const QuantMatrix& w, std::size_t first, std::size_t last, const PreparedVector& x, float* y) {
    portableRows(w, first, last, x, y);
}

}  // namespace detail

namespace {

bool hasAvx2() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
#else
    return false;
#endif
}

// libgcc answers for AVX-512 only when the operating system also saves the
// mask and zmm registers (it reads XCR0), so no further check is needed.
bool hasAvx512() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

bool hasVnni() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512vnni");
#else
    return false;
#endif
}

detail::KernelSet& kernelSlot() {
    static detail::KernelSet set = [] {
#if defined(__x86_64__)
        if (hasAvx512() && hasVnni()) return detail::avx512VnniKernels();
        if (hasAvx512()) return detail::avx512Kernels();
        if (hasAvx2()) return detail::avx2Kernels();
#endif
        return detail::portableKernels();
    }();
    return set;
}

const detail::KernelSet& kernels() { return kernelSlot(); }

// A matrix-vector call's tasks are cut largest first: each takes its share of
// the bytes still left to read (a decoded token is bound by those reads), so
// the workers start on long runs of memory and end together on short ones
// instead of waiting for the one still reading a large last task.
// At most this many rows a task: a long run of memory to read ...
constexpr std::size_t kMatVecRowsPerTask = 128;
// ... and at least this many bytes, to be worth a worker's wake-up.
constexpr std::size_t kMatVecMinTaskBytes = 32 * 1024;
// A task takes the bytes left ÷ (this × the threads).
constexpr std::size_t kMatVecShare = 2;

// A matrix product runs as tasks of one tile of the weight against one block
// of rows of x: the tile is dequantised a slice of columns at a time into a
// buffer that stays in the core's cache (kTileRows × kTileDepth floats, 2 MB),
// and sgemm adds each slice's product onto the block's outputs. Tiles this tall
// spread the cost of sgemm's packing of x over many weight rows; blocks of x
// give enough tasks to keep every worker busy.
constexpr std::size_t kTileRows = 256;
constexpr std::size_t kTileDepth = 2048;
constexpr std::size_t kBlockRows = 128;

// The input vector as the kernels want it.
struct PreparedInput {
    std::vector<float> sums;
    std::vector<std::int8_t> codes;
    std::vector<float> codeScales;
    std::vector<float> codeResiduals;
    detail::PreparedVector view;
};

bool usesCodes(const QuantMatrix& w) { return kernels().wantsCodes4 && w.bits == 4 && w.groupSize % 64 == 0; }

// Loops over a block of the input keep their partial results in this many
// lanes, so the compiler vectorises them without reordering a sum itself.
constexpr std::size_t kLanes = 16;

float sumOf(const float* x, std::size_t n) {
    float s = 0;
    if (n % kLanes != 0) {
        for (std::size_t i = 0; i < n; ++i) s += x[i];
        return s;
    }
    float lanes[kLanes] = {};
    for (std::size_t i = 0; i < n; i += kLanes)
        for (std::size_t j = 0; j < kLanes; ++j) lanes[j] += x[i + j];
    for (float lane : lanes) s += lane;
    return s;
}

// The largest magnitude of 64 values.
float peakOf64(const float* x) {
    float lanes[kLanes] = {};
    for (std::size_t i = 0; i < 64; i += kLanes)
        for (std::size_t j = 0; j < kLanes; ++j) lanes[j] = std::max(lanes[j], std::fabs(x[i + j]));
    float peak = 0;
    for (float lane : lanes) peak = std::max(peak, lane);
    return peak;
}

// Adding 1.5 · 2^23 to a value of magnitude at most 2^22 rounds it to the
// nearest integer, ties to even, and leaves that integer in the sum's low
// mantissa bits (two's complement): one addition a lane, where a library call
// or a conversion costs one a value.
constexpr float kRound = 12582912.0f;

void prepare(const QuantMatrix& w, const float* x, PreparedInput& in) {
    in.view = {};  // `in` may be reused: nothing of an earlier input stays in view
    in.view.values = x;
    if (w.bits == 0) return;
    const std::size_t gs = static_cast<std::size_t>(w.groupSize);
    in.sums.resize(w.groups());
    for (std::size_t g = 0; g < w.groups(); ++g) in.sums[g] = sumOf(x + g * gs, gs);
    in.view.groupSums = in.sums.data();
    if (!usesCodes(w)) return;
    // Symmetric int8 codes a block of 64, scaled to the block's largest magnitude.
    in.codes.resize(w.cols);
    in.codeScales.resize(w.cols / 64);
    in.codeResiduals.assign(w.groups(), 0.0f);
    for (std::size_t block = 0; block < w.cols; block += 64) {
        const float scale = peakOf64(x + block) / 127.0f;
        const float inverse = scale > 0 ? 1.0f / scale : 0.0f;
        in.codeScales[block / 64] = scale;
        float shifted[64], codes[64];
        for (std::size_t j = 0; j < 64; ++j) shifted[j] = x[block + j] * inverse + kRound;
        for (std::size_t j = 0; j < 64; ++j) codes[j] = shifted[j] - kRound;
        std::uint32_t bits[64];
        std::memcpy(bits, shifted, sizeof bits);
        std::int8_t* to = in.codes.data() + block;
        for (std::size_t j = 0; j < 32; ++j) {
            to[j] = static_cast<std::int8_t>(bits[2 * j] & 0xffu);
            to[32 + j] = static_cast<std::int8_t>(bits[2 * j + 1] & 0xffu);
        }
        // The codes are small integers: their float sum is exact.
        const float coded = sumOf(codes, 64) * scale;
        in.codeResiduals[block / gs] += sumOf(x + block, 64) - coded;
    }
    in.view.codes = in.codes.data();
    in.view.codeScales = in.codeScales.data();
    in.view.codeResiduals = in.codeResiduals.data();
}

}  // namespace

std::size_t QuantMatrix::bytesRead() const {
    if (bits == 0) return rows * cols * sizeof(float);
    return rows * (packedRowBytes() + groups() * 4);
}

QuantMatrix QuantMatrix::slice(std::size_t r, std::size_t count) const {
    QuantMatrix s = *this;
    s.rows = rows / count;
    const std::size_t first = r * s.rows;
    if (bits == 0) {
        s.floats = floats + first * cols;
    } else {
        s.packed = packed + first * packedRowBytes();
        s.scales = scales + first * groups() * 2;
        s.biases = biases + first * groups() * 2;
    }
    return s;
}

void dequantizeRow(const QuantMatrix& w, std::size_t r, float* out) {
    if (w.bits == 0) {
        std::memcpy(out, w.floats + r * w.cols, w.cols * sizeof(float));
        return;
    }
    kernels().dequantize(w, r, 0, w.cols, out);
}

namespace {

// The prepared inputs of one call, one for each distinct input and layout: the
// products of a layer that share their input (queries, keys and values; the
// experts' gates and ups) prepare it once. Kept between calls by the calling
// thread, so a decoded token allocates nothing here.
struct PreparedInputs {
    struct Key {
        const float* x;
        std::size_t cols;
        int bits, groupSize;
        bool operator==(const Key&) const = default;
    };
    std::vector<Key> keys;
    std::vector<PreparedInput> inputs;
    std::size_t used = 0;

    void clear() {
        keys.clear();
        used = 0;
    }
    // The prepared form of x for w, made on first request.
    std::size_t add(const QuantMatrix& w, const float* x) {
        const Key key{x, w.cols, w.bits, w.groupSize};
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return i;
        keys.push_back(key);
        if (used == inputs.size()) inputs.emplace_back();
        prepare(w, x, inputs[used]);
        return used++;
    }
};

// The tasks of one call, the products' rows one product after another, cut
// as above.
class RowTasks {
public:
    struct Task {
        std::size_t product, from, to;
    };
    void clear() {
        tasks_.clear();
        products_.clear();
    }
    void add(const QuantMatrix& w) { products_.push_back({w.rows, w.rows ? w.bytesRead() / w.rows : 0}); }
    // Cuts the tasks for a call spread over `threads` threads.
    void cut(std::size_t threads) {
        std::size_t left = 0;
        for (const Product& p : products_) left += p.rows * p.rowBytes;
        const std::size_t parts = kMatVecShare * std::max<std::size_t>(1, threads);
        for (std::size_t i = 0; i < products_.size(); ++i) {
            const Product& p = products_[i];
            const std::size_t rowBytes = std::max<std::size_t>(1, p.rowBytes);
            const std::size_t fewest = std::clamp<std::size_t>(kMatVecMinTaskBytes / rowBytes, 1, kMatVecRowsPerTask);
            for (std::size_t from = 0; from < p.rows;) {
                const std::size_t rows = std::min(
                    p.rows - from, std::clamp<std::size_t>(left / parts / rowBytes, fewest, kMatVecRowsPerTask));
                tasks_.push_back({i, from, from + rows});
                from += rows;
                left -= std::min(left, rows * p.rowBytes);
            }
        }
    }
    std::size_t count() const { return tasks_.size(); }
    Task at(std::size_t task) const { return tasks_[task]; }

private:
    struct Product {
        std::size_t rows, rowBytes;
    };
    std::vector<Task> tasks_;
    std::vector<Product> products_;
};

// The caller's plan of a call, kept by the calling thread between calls. The
// workers read it through a reference, since the name of a thread_local would
// give each worker its own.
struct RowPlan {
    PreparedInputs inputs;
    std::vector<std::size_t> inputOf;    // per product
    std::vector<std::size_t> upInputOf;  // per gated pair: x prepared for its up matrix
    RowTasks tasks;

    void clear() {
        inputs.clear();
        inputOf.clear();
        upInputOf.clear();
        tasks.clear();
    }
    void add(const QuantMatrix& w, const float* x) {
        inputOf.push_back(inputs.add(w, x));
        tasks.add(w);
    }
    const detail::PreparedVector& input(std::size_t product) const { return inputs.inputs[inputOf[product]].view; }
};

RowPlan& callerPlan() {
    thread_local RowPlan plan;
    return plan;
}

}  // namespace

void quantMatVec(std::span<const MatVec> products) {
    RowPlan& plan = callerPlan();
    plan.clear();
    for (const MatVec& p : products) plan.add(*p.w, p.x);
    plan.tasks.cut(parallelThreads());
    const detail::RowsKernel rowsKernel = kernels().rows;
    parallelFor(plan.tasks.count(), [&](std::size_t task) {
        const auto t = plan.tasks.at(task);
        const MatVec& p = products[t.product];
        rowsKernel(*p.w, t.from, t.to, plan.input(t.product), p.y);
    });
}

void quantGatedMatVec(std::span<const GatedMatVec> products) {
    RowPlan& plan = callerPlan();
    plan.clear();
    // The up matrix reads x prepared for its own layout: one preparation when
    // the two layouts agree, as they do in a model.
    for (const GatedMatVec& p : products) {
        plan.add(*p.gate, p.x);
        plan.upInputOf.push_back(plan.inputs.add(*p.up, p.x));
    }
    plan.tasks.cut(parallelThreads());
    const detail::RowsKernel rowsKernel = kernels().rows;
    parallelFor(plan.tasks.count(), [&](std::size_t task) {
        const auto t = plan.tasks.at(task);
        const GatedMatVec& p = products[t.product];
        // The up rows of the task land at their own indices of a worker's buffer.
        thread_local std::vector<float> up;
        up.resize(p.up->rows);
        rowsKernel(*p.gate, t.from, t.to, plan.input(t.product), p.y);
        rowsKernel(*p.up, t.from, t.to, plan.inputs.inputs[plan.upInputOf[t.product]].view, up.data());
        for (std::size_t r = t.from; r < t.to; ++r) p.y[r] = silu(p.y[r]) * up[r];
    });
}

void quantMatMul(std::span<const MatMul> products) {
    // Per product: its tiles, its blocks of x rows (of nearly equal size), and its first task.
    struct Plan {
        std::size_t tiles, blocks, blockRows;
    };
    std::vector<Plan> plans(products.size());
    std::vector<std::size_t> firstTask(products.size() + 1, 0);
    for (std::size_t i = 0; i < products.size(); ++i) {
        const MatMul& p = products[i];
        p.y->rows = p.x->rows;
        p.y->cols = p.w->rows;
        p.y->values.resize(p.x->rows * p.w->rows);
        Plan& plan = plans[i];
        plan.tiles = (p.w->rows + kTileRows - 1) / kTileRows;
        plan.blocks = (p.x->rows + kBlockRows - 1) / kBlockRows;
        plan.blockRows = plan.blocks ? (p.x->rows + plan.blocks - 1) / plan.blocks : 0;
        firstTask[i + 1] = firstTask[i] + plan.tiles * plan.blocks;
    }
    const detail::DequantizeKernel dequantize = kernels().dequantize;
    parallelFor(firstTask.back(), [&](std::size_t task) {
        const std::size_t i = static_cast<std::size_t>(
            std::upper_bound(firstTask.begin(), firstTask.end(), task) - firstTask.begin() - 1);
        const QuantMatrix& w = *products[i].w;
        const Matrix& x = *products[i].x;
        Matrix& y = *products[i].y;
        const Plan& plan = plans[i];
        const std::size_t tile = (task - firstTask[i]) / plan.blocks;
        const std::size_t block = (task - firstTask[i]) % plan.blocks;
        const std::size_t first = tile * kTileRows;
        const std::size_t rows = std::min(kTileRows, w.rows - first);
        const std::size_t from = block * plan.blockRows;
        const std::size_t count = std::min(plan.blockRows, x.rows - from);
        thread_local std::vector<float> buffer;
        for (std::size_t k = 0; k < w.cols; k += kTileDepth) {
            const std::size_t depth = std::min(kTileDepth, w.cols - k);
            const float* slice = nullptr;
            std::size_t stride = w.cols;
            if (w.bits == 0) {
                slice = w.floats + first * w.cols + k;
            } else {
                buffer.resize(rows * depth);
                for (std::size_t r = 0; r < rows; ++r) dequantize(w, first + r, k, k + depth, buffer.data() + r * depth);
                slice = buffer.data();
                stride = depth;
            }
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(count), static_cast<int>(rows),
                        static_cast<int>(depth), 1.0f, x.row(from) + k, static_cast<int>(x.cols), slice,
                        static_cast<int>(stride), k ? 1.0f : 0.0f, y.row(from) + first, static_cast<int>(y.cols));
        }
    });
}

void quantMatMul(const QuantMatrix& w, const Matrix& x, Matrix& y) {
    const MatMul p{&w, &x, &y};
    quantMatMul({&p, 1});
}

const char* quantKernelName() { return kernels().name; }

bool setQuantKernels(std::string_view name) {
    if (name == "portable") {
        kernelSlot() = detail::portableKernels();
        return true;
    }
#if defined(__x86_64__)
    if (name == "avx2" && hasAvx2()) {
        kernelSlot() = detail::avx2Kernels();
        return true;
    }
    if (name == "avx512" && hasAvx512()) {
        kernelSlot() = detail::avx512Kernels();
        return true;
    }
    if (name == "avx512-vnni" && hasAvx512() && hasVnni()) {
        kernelSlot() = detail::avx512VnniKernels();
        return true;
    }
    if (name == "wide-on-avx2" && hasAvx2()) {
        kernelSlot() = detail::wideOnAvx2Kernels();
        return true;
    }
#endif
    return false;
}

QuantizedTensor quantizeAffine(std::span<const float> values, std::size_t rows, std::size_t cols, int bits,
                               int groupSize, bool bf16Scales) {
    const auto round16 = [bf16Scales](float v) {
        return bf16Scales ? bfloat16ToFloat(floatToBfloat16(v)) : halfToFloat(floatToHalf(v));
    };
    const std::size_t gs = static_cast<std::size_t>(groupSize);
    const std::size_t groups = cols / gs;
    const std::size_t perWord = 32 / static_cast<std::size_t>(bits);
    const float top = static_cast<float>((1u << bits) - 1);
    QuantizedTensor out;
    out.words.assign(rows * cols / perWord, 0);
    out.scales.resize(rows * groups);
    out.biases.resize(rows * groups);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t g = 0; g < groups; ++g) {
            const float* v = values.data() + r * cols + g * gs;
            const auto [lo, hi] = std::minmax_element(v, v + gs);
            float scale = round16((*hi - *lo) / top);
            if (scale == 0) scale = 1;  // a constant group: every code 0
            const float bias = round16(*lo);
            out.scales[r * groups + g] = scale;
            out.biases[r * groups + g] = bias;
            for (std::size_t j = 0; j < gs; ++j) {
                const float q = std::clamp(std::nearbyint((v[j] - bias) / scale), 0.0f, top);
                const std::size_t index = r * cols + g * gs + j;
                out.words[index / perWord] |= static_cast<std::uint32_t>(q) << ((index % perWord) * bits);
            }
        }
    return out;
}

}  // namespace orvane

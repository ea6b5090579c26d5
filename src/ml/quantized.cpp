#include "ml/quantized.h"

#include "ml/quant_kernels.h"
#include "ml/safetensors.h"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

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
// At most this many bytes a task: a long run of memory to read (each task
// starts its streams afresh, and a start costs the wait for its first lines) ...
constexpr std::size_t kMatVecMaxTaskBytes = 512 * 1024;
// ... and at least this many bytes, to be worth a worker's wake-up.
constexpr std::size_t kMatVecMinTaskBytes = 32 * 1024;
// A task takes the bytes left ÷ (this × the threads).
constexpr std::size_t kMatVecShare = 2;
// Columns of an input one task prepares (rounded to whole groups): about a
// microsecond's work.
constexpr std::size_t kPrepareColumns = 1024;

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

// Sizes `in` for x against w; prepareColumns then fills it, a range at a time.
void reserve(const QuantMatrix& w, const float* x, PreparedInput& in) {
    in.view = {};  // `in` may be reused: nothing of an earlier input stays in view
    in.view.values = x;
    if (w.bits == 0) return;
    in.sums.resize(w.groups());
    in.view.groupSums = in.sums.data();
    if (!usesCodes(w)) return;
    in.codes.resize(w.cols);
    in.codeScales.resize(w.cols / 64);
    in.codeResiduals.assign(w.groups(), 0.0f);
    in.view.codes = in.codes.data();
    in.view.codeScales = in.codeScales.data();
    in.view.codeResiduals = in.codeResiduals.data();
}

// Columns [from, to) of x, whole groups, into `in` as reserve sized it: the
// sums of their groups, and when the kernels read codes, their blocks' codes.
void prepareColumns(const QuantMatrix& w, const float* x, PreparedInput& in, std::size_t from, std::size_t to) {
    if (w.bits == 0) return;
    const std::size_t gs = static_cast<std::size_t>(w.groupSize);
    for (std::size_t g = from / gs; g < to / gs; ++g) in.sums[g] = sumOf(x + g * gs, gs);
    if (!usesCodes(w)) return;
    // Symmetric int8 codes a block of 64, scaled to the block's largest magnitude.
    for (std::size_t block = from; block < to; block += 64) {
        const float scale = peakOf64(x + block) / 127.0f;
        const float inverse = scale > 0 ? 1.0f / scale : 0.0f;
        in.codeScales[block / 64] = scale;
        float shifted[64], codes[64];
        for (std::size_t j = 0; j < 64; ++j) shifted[j] = x[block + j] * inverse + kRound;
        for (std::size_t j = 0; j < 64; ++j) codes[j] = shifted[j] - kRound;
        std::uint32_t bits[64];
        std::memcpy(bits, shifted, sizeof bits);
        const detail::BlockCodes at = detail::blockCodes(block / 64, w.cols / 64);
        std::int8_t* even = in.codes.data() + at.even;
        std::int8_t* odd = in.codes.data() + at.odd;
        for (std::size_t j = 0; j < 32; ++j) {
            even[j] = static_cast<std::int8_t>(bits[2 * j] & 0xffu);
            odd[j] = static_cast<std::int8_t>(bits[2 * j + 1] & 0xffu);
        }
        // The codes are small integers: their float sum is exact.
        const float coded = sumOf(codes, 64) * scale;
        in.codeResiduals[block / gs] += sumOf(x + block, 64) - coded;
    }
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
    // A range of columns of one input, prepared by one task.
    struct Chunk {
        std::size_t input, from, to;
    };
    std::vector<Key> keys;
    std::vector<const QuantMatrix*> layouts;
    std::vector<PreparedInput> inputs;
    std::vector<Chunk> chunks;
    std::size_t used = 0;

    void clear() {
        keys.clear();
        layouts.clear();
        chunks.clear();
        used = 0;
    }
    // The index of x prepared for w: sized on first request, and its columns
    // cut into chunks for prepare().
    std::size_t add(const QuantMatrix& w, const float* x) {
        const Key key{x, w.cols, w.bits, w.groupSize};
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return i;
        keys.push_back(key);
        layouts.push_back(&w);
        if (used == inputs.size()) inputs.emplace_back();
        reserve(w, x, inputs[used]);
        if (w.bits != 0) {
            const std::size_t step = std::max<std::size_t>(kPrepareColumns / static_cast<std::size_t>(w.groupSize), 1) *
                                     static_cast<std::size_t>(w.groupSize);
            for (std::size_t from = 0; from < w.cols; from += step) chunks.push_back({used, from, std::min(w.cols, from + step)});
        }
        return used++;
    }
    // One chunk is prepared on the caller at once (its rows would wait for it
    // anyway); returns the chunks left for the tasks.
    std::size_t prepareOnCaller() {
        if (chunks.size() != 1) return chunks.size();
        prepare(0);
        return 0;
    }
    void prepare(std::size_t chunk) {
        const Chunk& c = chunks[chunk];
        prepareColumns(*layouts[c.input], keys[c.input].x, inputs[c.input], c.from, c.to);
    }
};

// A call's first tasks prepare its inputs, a chunk each; a task of rows waits
// until every chunk is done. Every chunk's task is claimed before any task of
// rows (the pool hands tasks out in order) and never waits itself, so the wait
// always ends; it is about one chunk's time, against a section of its own.
class PreparedGate {
public:
    explicit PreparedGate(std::size_t chunks) : chunks_(chunks) {}
    void done() { done_.fetch_add(1, std::memory_order_release); }
    void await() {
        for (unsigned spin = 0; done_.load(std::memory_order_acquire) < chunks_; ++spin) {
            if (spin < kGateSpins) {
#if defined(__x86_64__)
                __builtin_ia32_pause();
#endif
            } else {
                std::this_thread::yield();  // the thread with the chunk may be waiting for a core
            }
        }
    }

private:
    static constexpr unsigned kGateSpins = 1u << 12;
    std::size_t chunks_;
    std::atomic<std::size_t> done_{0};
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
    // A product of `rows` rows that reads `bytes` bytes in all.
    void add(std::size_t rows, std::size_t bytes) { products_.push_back({rows, rows ? bytes / rows : 0}); }
    // Cuts the tasks for a call spread over `threads` threads.
    void cut(std::size_t threads) {
        std::size_t left = 0;
        for (const Product& p : products_) left += p.rows * p.rowBytes;
        const std::size_t parts = kMatVecShare * std::max<std::size_t>(1, threads);
        for (std::size_t i = 0; i < products_.size(); ++i) {
            const Product& p = products_[i];
            const std::size_t rowBytes = std::max<std::size_t>(1, p.rowBytes);
            const std::size_t most = std::max<std::size_t>(1, kMatVecMaxTaskBytes / rowBytes);
            const std::size_t fewest = std::clamp<std::size_t>(kMatVecMinTaskBytes / rowBytes, 1, most);
            for (std::size_t from = 0; from < p.rows;) {
                const std::size_t rows =
                    std::min(p.rows - from, std::clamp<std::size_t>(left / parts / rowBytes, fewest, most));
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
        tasks.add(w.rows, w.bytesRead());
    }
    // A gated pair: its tasks read both matrices' rows.
    void add(const QuantMatrix& gate, const QuantMatrix& up, const float* x) {
        inputOf.push_back(inputs.add(gate, x));
        upInputOf.push_back(inputs.add(up, x));
        tasks.add(gate.rows, gate.bytesRead() + up.bytesRead());
    }
    const detail::PreparedVector& input(std::size_t product) const { return inputs.inputs[inputOf[product]].view; }

    // Cuts the tasks and runs them, the inputs' chunks first, then rows(task) for each task of rows.
    template <class Rows>
    void run(const Rows& rows) {
        tasks.cut(parallelThreadsAvailable());
        const std::size_t chunks = inputs.prepareOnCaller();
        PreparedGate gate(chunks);
        parallelFor(chunks + tasks.count(), [&](std::size_t task) {
            if (task < chunks) {
                inputs.prepare(task);
                gate.done();
                return;
            }
            gate.await();
            rows(tasks.at(task - chunks));
        });
    }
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
    const detail::RowsKernel rowsKernel = kernels().rows;
    plan.run([&](RowTasks::Task t) {
        const MatVec& p = products[t.product];
        rowsKernel(*p.w, t.from, t.to, plan.input(t.product), p.y);
    });
}

void quantGatedMatVec(std::span<const GatedMatVec> products) {
    RowPlan& plan = callerPlan();
    plan.clear();
    // The up matrix reads x prepared for its own layout: one preparation when
    // the two layouts agree, as they do in a model.
    for (const GatedMatVec& p : products) plan.add(*p.gate, *p.up, p.x);
    const detail::RowsKernel rowsKernel = kernels().rows;
    plan.run([&](RowTasks::Task t) {
        const GatedMatVec& p = products[t.product];
        // The up rows of the task land at their own indices of a worker's buffer.
        thread_local std::vector<float> up;
        up.resize(p.up->rows);
        rowsKernel(*p.gate, t.from, t.to, plan.input(t.product), p.y);
        rowsKernel(*p.up, t.from, t.to, plan.inputs.inputs[plan.upInputOf[t.product]].view, up.data());
        for (std::size_t r = t.from; r < t.to; ++r) p.y[r] = silu(p.y[r]) * up[r];
    });
}

namespace {

// Values an activation code block of the int8 product covers: a group of the
// weights, or 64 of a larger one (an activation's outliers then spoil fewer
// codes).
constexpr std::size_t kCodeBlock = 64;
// Activation rows one task of the int8 product reads against its tile: its
// panels are unpacked once for them all.
constexpr std::size_t kInt8BlockRows = 512;
// Tasks a thread at least, for the wider tiles: fewer and longer tasks leave
// the last round of a small product to a few of the threads.
constexpr std::size_t kInt8TasksPerThread = 4;

// Weight rows a task of the int8 product takes, for a batch of `blocks` blocks.
std::size_t int8TileRows(const QuantMatrix& w, std::size_t blocks) {
    const std::size_t wide = kernels().int8TileRows, narrow = detail::kInt8NarrowTileRows;
    // A set that asks for tiles no wider than the narrow ones gets its own
    // (its kernel reads them a chunk of columns at a time for all its bands).
    if (wide <= narrow) return wide;
    const std::size_t tasks = (w.rows + wide - 1) / wide * blocks;
    return tasks >= kInt8TasksPerThread * parallelThreadsAvailable() ? wide : narrow;
}

bool usesInt8(const QuantMatrix& w) {
    return kernels().matMul4 && w.bits == 4 && w.groupSize % 32 == 0 && w.cols % 8 == 0;
}

// A batch's rows coded for the int8 product with one layout of weights, in
// the bands the kernel set reads.
struct CodedBatch {
    const Matrix* x = nullptr;
    std::size_t groupSize = 0;
    std::vector<std::int8_t> codes;
    std::vector<float> scales, groupSums, corrections;
    detail::CodedRows view;

    void reserve(const Matrix& batch, std::size_t gs, std::size_t bandRows) {
        x = &batch;
        groupSize = gs;
        const std::size_t block = std::min(kCodeBlock, gs);
        const std::size_t rows = paddedRows(bandRows);
        codes.resize(rows * batch.cols);
        scales.resize(rows * batch.cols / block);
        groupSums.resize(rows * batch.cols / gs);
        corrections.resize(groupSums.size());
        view = {block, bandRows, codes.data(), scales.data(), groupSums.data(), corrections.data()};
    }
    // The batch's rows and the zero rows that fill its last band.
    std::size_t paddedRows(std::size_t bandRows) const { return (x->rows + bandRows - 1) / bandRows * bandRows; }
    // Row r (zeros past the batch's rows): symmetric codes a block, scaled to
    // the block's largest magnitude, by the kernel set's coder.
    void code(std::size_t r) {
        const std::size_t cols = x->cols, block = view.blockSize, C = view.bandRows;
        const std::size_t band = r / C, c = r % C, groups = cols / groupSize, blocks = cols / block;
        std::int8_t* bandCodes = codes.data() + band * cols * C + 4 * c;
        float* bandScales = scales.data() + band * blocks * C + c;
        float* bandSums = groupSums.data() + band * groups * C + c;
        float* bandCorrections = corrections.data() + band * groups * C + c;
        if (r >= x->rows) {
            for (std::size_t k = 0; k < cols; k += 4) std::memset(bandCodes + k * C, 0, 4);
            for (std::size_t b = 0; b < blocks; ++b) bandScales[b * C] = 0;
            for (std::size_t g = 0; g < groups; ++g) bandSums[g * C] = bandCorrections[g * C] = 0;
            return;
        }
        kernels().int8Code(x->row(r), cols, groupSize, block, C, bandCodes, bandScales, bandSums, bandCorrections);
    }
};

// A buffer of a cache line's alignment, grown (its contents dropped) to
// what is asked. The kernels read their panels and spread codes a vector at
// a time: from the 16-byte alignment the allocator gives, every other
// 32-byte vector would straddle two cache lines.
template <class T>
class LineAlignedBuffer {
public:
    T* reserve(std::size_t count) {
        if (count > count_) {
            constexpr std::size_t kLine = 64;
            bytes_.reset(new unsigned char[count * sizeof(T) + kLine]);
            const auto at = reinterpret_cast<std::uintptr_t>(bytes_.get());
            data_ = reinterpret_cast<T*>((at + kLine - 1) / kLine * kLine);
            count_ = count;
        }
        return data_;
    }

private:
    std::unique_ptr<unsigned char[]> bytes_;
    T* data_ = nullptr;
    std::size_t count_ = 0;
};

// Each worker's buffers for the int8 product, grown to the widest w and the
// most rows of x a call takes (`rows`, whole bands) met. Left uninitialised:
// the kernel writes what it reads.
const detail::Int8Scratch& int8Scratch(std::size_t cols, std::size_t groups, std::size_t rows) {
    thread_local LineAlignedBuffer<std::uint8_t> codes;
    thread_local LineAlignedBuffer<float> scales, offsets, out;
    thread_local detail::Int8Scratch scratch{};
    scratch = {codes.reserve(cols * detail::kInt8TileRows), scales.reserve(groups * detail::kInt8TileRows),
               offsets.reserve(groups * detail::kInt8TileRows), out.reserve(detail::kInt8TileRows * rows)};
    return scratch;
}

}  // namespace

void quantMatMul(std::span<const MatMul> products) {
    // Per product: its tiles, its blocks of x rows (of nearly equal size), and its first task.
    struct Plan {
        std::size_t tiles, blocks, blockRows, tileRows;
        std::size_t coded;  // the int8 product's input in `batches`, else kNotCoded
    };
    constexpr std::size_t kNotCoded = SIZE_MAX;
    // The caller's, kept between calls; the workers reach it through the
    // reference (the name of a thread_local would give each its own).
    thread_local std::vector<CodedBatch> callerBatches;
    std::vector<CodedBatch>& batches = callerBatches;
    std::size_t batchCount = 0;
    std::vector<Plan> plans(products.size());
    std::vector<std::size_t> firstTask(products.size() + 1, 0);
    for (std::size_t i = 0; i < products.size(); ++i) {
        const MatMul& p = products[i];
        p.y->rows = p.x->rows;
        p.y->cols = p.w->rows;
        p.y->values.resize(p.x->rows * p.w->rows);
        Plan& plan = plans[i];
        plan.coded = kNotCoded;
        plan.tileRows = kTileRows;
        std::size_t blockRows = kBlockRows;
        if (usesInt8(*p.w)) {
            // Products that share their input (queries, keys and values) code it once.
            const auto gs = static_cast<std::size_t>(p.w->groupSize);
            std::size_t b = 0;
            while (b < batchCount && (batches[b].x != p.x || batches[b].groupSize != gs)) ++b;
            if (b == batchCount) {
                if (batches.size() == batchCount) batches.emplace_back();
                batches[batchCount++].reserve(*p.x, gs, kernels().int8Rows);
            }
            plan.coded = b;
            blockRows = kInt8BlockRows;
            plan.tileRows = int8TileRows(*p.w, (p.x->rows + blockRows - 1) / blockRows);
        }
        plan.tiles = (p.w->rows + plan.tileRows - 1) / plan.tileRows;
        plan.blocks = (p.x->rows + blockRows - 1) / blockRows;
        plan.blockRows = plan.blocks ? (p.x->rows + plan.blocks - 1) / plan.blocks : 0;
        // The int8 product's blocks start on its bands.
        if (plan.coded != kNotCoded && plan.blocks) {
            const std::size_t band = kernels().int8Rows;
            plan.blockRows = (plan.blockRows + band - 1) / band * band;
            plan.blocks = (p.x->rows + plan.blockRows - 1) / plan.blockRows;
        }
        firstTask[i + 1] = firstTask[i] + plan.tiles * plan.blocks;
    }
    // The coding, a band a task, before any product: a band's rows lie
    // interleaved in the same cache lines, which one thread then writes alone.
    const std::size_t bandRows = kernels().int8Rows;
    std::vector<std::size_t> firstBand(batchCount + 1, 0);
    for (std::size_t b = 0; b < batchCount; ++b)
        firstBand[b + 1] = firstBand[b] + batches[b].paddedRows(bandRows) / bandRows;
    if (firstBand.back()) {
        parallelFor(firstBand.back(), [&](std::size_t task) {
            const std::size_t b = static_cast<std::size_t>(
                std::upper_bound(firstBand.begin(), firstBand.end(), task) - firstBand.begin() - 1);
            const std::size_t first = (task - firstBand[b]) * bandRows;
            for (std::size_t r = first; r < first + bandRows; ++r) batches[b].code(r);
        });
    }
    const detail::DequantizeKernel dequantize = kernels().dequantize;
    const detail::Int8MatMulKernel int8 = kernels().matMul4;
    parallelFor(firstTask.back(), [&](std::size_t task) {
        const std::size_t i = static_cast<std::size_t>(
            std::upper_bound(firstTask.begin(), firstTask.end(), task) - firstTask.begin() - 1);
        const QuantMatrix& w = *products[i].w;
        const Matrix& x = *products[i].x;
        Matrix& y = *products[i].y;
        const Plan& plan = plans[i];
        const std::size_t tile = (task - firstTask[i]) / plan.blocks;
        const std::size_t block = (task - firstTask[i]) % plan.blocks;
        const std::size_t first = tile * plan.tileRows;
        const std::size_t rows = std::min(plan.tileRows, w.rows - first);
        const std::size_t from = block * plan.blockRows;
        const std::size_t count = std::min(plan.blockRows, x.rows - from);
        if (plan.coded != kNotCoded) {
            int8(w, first, rows, batches[plan.coded].view, from, count, y.values.data(), y.cols,
                 int8Scratch(w.cols, w.groups(), plan.blockRows));
            return;
        }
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

bool quantMatMulUsesInt8() { return kernels().matMul4 != nullptr; }

std::size_t int8PeakProbe(std::size_t iterations) {
    const auto probe = kernels().int8Peak;
    return probe ? probe(iterations) : 0;
}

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

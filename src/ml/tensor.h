#pragma once
// The few tensor shapes and kernels the encoders need: row-major float matrices,
// linear layers, layer normalisation, GELU and scaled dot-product attention over
// packed sequences. Shapes are checked by the callers; the kernels trust the
// sizes they are given.
//
// The kernels spread their work over one process-wide pool of worker threads.
// On processors with AVX2 and FMA the encoder's products run on our own
// kernels over weights laid out once at load; elsewhere each worker runs sgemm
// single-threaded on its own block. OpenBLAS runs on one thread in the whole
// process, and its own threads are stopped as the program starts: they spin
// between products and would take the workers' cores.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace orvane {

// A read-only run of floats, either borrowed from a mapped model file (kept
// alive through `owner`) or owned by `owner` itself.
struct FloatBlock {
    const float* data = nullptr;
    std::size_t size = 0;
    std::shared_ptr<const void> owner;

    static FloatBlock owning(std::vector<float> values);
};

// A row-major rows × cols matrix that owns its values.
struct Matrix {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<float> values;

    Matrix() = default;
    Matrix(std::size_t r, std::size_t c) : rows(r), cols(c), values(r * c, 0.0f) {}
    float* row(std::size_t r) { return values.data() + r * cols; }
    const float* row(std::size_t r) const { return values.data() + r * cols; }
};

// y = x · Wᵀ + b, where x is rows × in, W is out × in (the layout model files
// store) and b has `out` entries (or is null). y is resized to rows × out.
void linear(const Matrix& x, const float* weight, const float* bias, std::size_t out, Matrix& y);

// x = LayerNorm(x + residual) row by row, with gain and bias of x.cols entries.
// `residual` may be null.
void addLayerNorm(Matrix& x, const Matrix* residual, const float* gain, const float* bias, float eps);

// GELU with the exact error function, in place.
void gelu(Matrix& x);

// A linear layer: its weight of out × in (the layout model files store) and its
// bias of `out` entries (or none), plus the weight laid out for the wide
// product kernels when the processor has them.
struct LinearWeight {
    std::size_t out = 0;
    std::size_t in = 0;
    FloatBlock weight, bias;
    std::vector<float> panels;  // empty without the wide kernels

    static LinearWeight make(FloatBlock weight, FloatBlock bias, std::size_t out, std::size_t in);
};

enum class Activation { none, gelu };

// y = act(x · Wᵀ + b); y is resized to x.rows × w.out. Its storage is reused
// when it is large enough, so a caller that keeps y allocates once.
void linear(const Matrix& x, const LinearWeight& w, Activation act, Matrix& y);

// x = LayerNorm(x + in · Wᵀ + b) row by row, with gain and bias of x.cols
// (= w.out) entries; `in` has x.rows rows.
void linearAddLayerNorm(const Matrix& in, const LinearWeight& w, Matrix& x, const float* gain, const float* bias,
                        float eps);

// Multi-head self-attention of packed sequences: row r of `qkv` holds that
// position's query, key and value (hidden wide each, heads side by side), and
// the sequences' rows follow one another with the given lengths. Writes each
// position's context (hidden wide) into the same row of `context`, resized to
// qkv.rows × hidden. A sequence attends only to its own positions, so no other
// sequence and no padding ever enters its result.
void selfAttention(const Matrix& qkv, const std::vector<std::size_t>& lengths, std::size_t heads, Matrix& context);

// The encoder kernels in use: "avx2" or "portable".
const char* encoderKernelName();
// Switches the encoder kernels ("portable", or "avx2" when this processor has
// AVX2 and FMA); false when it cannot.
bool setEncoderKernels(std::string_view name);

// Runs body(i) for every i in [0, count), spread over the process-wide worker
// pool and the calling thread; returns when all are done. A call made while the
// pool is busy (from inside a body, or from another thread) runs alone.
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body);
// The threads a parallelFor call spreads over, the caller's included.
std::size_t parallelThreads();
// Of those, the ones that took part in the latest section: on a machine whose
// other work keeps cores busy, only as many as there are cores left (the
// others sleep), read from the system's count of runnable threads every few
// milliseconds, and no more than the section's caller bounded it to.
std::size_t parallelThreadsTakingPart();
// For tests: a function that answers how many threads of other work are ready
// to run, in place of the system's count (an empty one restores it).
void setParallelLoadProbe(std::function<std::size_t()> probe);
// The threads a parallelFor call from this thread would spread over now: those
// the machine's load leaves, within this thread's ParallelThreadBound.
std::size_t parallelThreadsAvailable();

// The cores this process may run on (its affinity: a process held to some
// cores by taskset or a cpuset gets a pool of that many threads, not one a core
// of the machine). The environment variable ORVANE_THREADS, where set to a
// count, fixes the pool's threads instead, whatever the load (for benchmarks).
std::size_t usableCores();

// While one lives, the parallelFor calls made on its thread spread over at
// most `threads` threads, the caller's included (0: no bound).
class ParallelThreadBound {
public:
    explicit ParallelThreadBound(std::size_t threads);
    ~ParallelThreadBound();
    ParallelThreadBound(const ParallelThreadBound&) = delete;
    ParallelThreadBound& operator=(const ParallelThreadBound&) = delete;

private:
    std::size_t previous_;
};

// Chooses the thread count of one kind of repeated pass (a layer of a decoded
// token, a layer of a prompt's chunk) from the passes' own times: it tries the
// counts from the threads available down to half of them, in that order, a few
// passes each, keeps the fastest by the median of its passes, and tries them
// again every kPassesBetweenTrials passes (the machine's load moves). The
// trials' first pass is not timed: it pays for waking the workers the count
// before them left asleep (the later counts are smaller, and wake none). A
// count whose first pass is well behind the fastest so far gets no more: a
// prompt's trials would otherwise cost a fair share of its reading. Bounded at
// every pass by the threads available; with ORVANE_THREADS set, the fixed
// count.
class ThreadChoice {
public:
    static constexpr std::size_t kTrialsEach = 3;
    static constexpr double kBehind = 1.15;
    static constexpr std::size_t kPassesBetweenTrials = 1024;

    // The threads for the next pass.
    std::size_t next();
    // The pass that next() gave `threads` took `seconds`.
    void record(std::size_t threads, double seconds);
    // The count the last trials chose (0 before any).
    std::size_t chosen() const;

private:
    bool trying() const { return candidate_ < candidates_.size(); }

    mutable std::mutex mutex_;
    std::vector<std::size_t> candidates_;  // empty: trials to start at the next pass
    std::size_t candidate_ = 0;            // the one on trial; candidates_.size() once chosen
    std::vector<double> samples_;          // its timed passes
    bool settling_ = false;                // the trials' first pass, not timed
    double bestSeconds_ = 0;               // the fastest median so far
    std::size_t passes_ = 0, chosen_ = 0;
};

// Sets OpenBLAS to one thread and stops its own threads, once per process. It
// runs as the program starts; code that calls OpenBLAS itself calls it as well,
// so that a program using only that code gets it too.
void keepBlasSerial();

// Scales `v` to unit Euclidean length; a zero vector stays zero. Returns false for a zero vector.
bool normalize(std::vector<float>& v);

// exp(x) for softmax and GELU loops, written branch-free so the compiler
// vectorises those loops (the library exp is a call per element). Cody-Waite
// range reduction and a degree-6 polynomial: within 2 ulp over the float range.
inline float fastExp(float x) {
    x = std::min(88.3762626647949f, std::max(-87.3365447505531f, x));
    // Round to nearest by the 1.5·2^23 trick: baseline x86-64 has no vector rounding instruction.
    constexpr float kRound = 12582912.0f;
    const float n = (x * 1.44269504088896341f + kRound) - kRound;
    float r = x - n * 0.693359375f;
    r -= n * -2.12194440e-4f;
    float p = 1.9875691500e-4f;
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * r * r + r + 1.0f;
    std::int32_t bits = (static_cast<std::int32_t>(n) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

}  // namespace orvane

#include "ml/tensor.h"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace orvane {

namespace {

// Workers for the parts of a forward pass that are not one big sgemm (attention
// per sequence and head, GELU, layer norms). sgemm brings its own threads; these
// sleep on a condition variable while it runs, so the two do not compete.
class WorkerPool {
public:
    static WorkerPool& shared() {
        static WorkerPool* pool = new WorkerPool();  // never destroyed: workers run until exit
        return *pool;
    }

    // Runs body(i) for every i in [0, count), spread over the workers and the
    // caller. Only one section runs at a time; a caller that finds the pool busy
    // does its work alone. The caller waits only for the workers that took part:
    // one the system has not yet run when every task is claimed is not waited
    // for (on a busy machine that can take milliseconds), and finds the section
    // over when it wakes.
    void run(std::size_t count, const std::function<void(std::size_t)>& body) {
        std::unique_lock section(sectionMutex_, std::try_to_lock);
        if (!section.owns_lock() || workers_.empty() || count < 2) {
            for (std::size_t i = 0; i < count; ++i) body(i);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            body_ = &body;
            count_ = count;
            next_.store(0);
            ++generation_;
        }
        wake_.notify_all();
        drain(body, count);
        // Every task is claimed now, each by the caller or by a worker inside.
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return inside_ == 0; });
        body_ = nullptr;
    }

private:
    WorkerPool() {
        // The pool does the threading for every kernel, products included: each
        // worker runs sgemm on its own block of rows. OpenBLAS's own threads
        // would otherwise spin between products and steal the workers' cores.
        openblas_set_num_threads(1);
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 1; i < std::min(cores, kMaxWorkers); ++i) workers_.emplace_back([this] { work(); });
        for (auto& w : workers_) w.detach();
    }

    void drain(const std::function<void(std::size_t)>& body, std::size_t count) {
        for (std::size_t i = next_.fetch_add(1); i < count; i = next_.fetch_add(1)) body(i);
    }

    void work() {
        std::uint64_t seen = 0;
        for (;;) {
            const std::function<void(std::size_t)>* body;
            std::size_t count;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return generation_ != seen && body_; });
                seen = generation_;
                body = body_;
                count = count_;
                ++inside_;
            }
            drain(*body, count);
            std::lock_guard lock(mutex_);
            if (--inside_ == 0) done_.notify_one();
        }
    }

    static constexpr unsigned kMaxWorkers = 64;
    std::mutex sectionMutex_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> workers_;
    const std::function<void(std::size_t)>* body_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::size_t inside_ = 0;  // workers draining the current section
    std::uint64_t generation_ = 0;
};

// Rows per parallel task for row-wise kernels, so each task is worth waking a thread for.
constexpr std::size_t kRowsPerTask = 16;

void forRowBlocks(std::size_t rows, const std::function<void(std::size_t, std::size_t)>& body) {
    const std::size_t tasks = (rows + kRowsPerTask - 1) / kRowsPerTask;
    WorkerPool::shared().run(tasks, [&](std::size_t t) {
        body(t * kRowsPerTask, std::min(rows, (t + 1) * kRowsPerTask));
    });
}

// exp(x) for the softmax and GELU loops, written branch-free so the compiler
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

// erf(x) by Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7, under
// float rounding of the activations it feeds).
inline float fastErf(float x) {
    const float a = std::fabs(x);
    const float t = 1.0f / (1.0f + 0.3275911f * a);
    const float poly = t * (0.254829592f + t * (-0.284496736f + t * (1.421413741f + t * (-1.453152027f + t * 1.061405429f))));
    const float y = 1.0f - poly * fastExp(-a * a);
    return std::copysign(y, x);
}

// Rows per block of a linear layer.
constexpr std::size_t kLinearRows = 128;

// sgemm runs a product below this many multiply-adds (m·n·k) on the calling
// thread; attention is cut into row blocks under it so that the blocks run side
// by side on the workers instead of each waking sgemm's own threads.
constexpr std::size_t kSingleThreadedProduct = 262144;

}  // namespace

FloatBlock FloatBlock::owning(std::vector<float> values) {
    auto held = std::make_shared<std::vector<float>>(std::move(values));
    FloatBlock block;
    block.data = held->data();
    block.size = held->size();
    block.owner = std::move(held);
    return block;
}

void linear(const Matrix& x, const float* weight, const float* bias, std::size_t out, Matrix& y) {
    y.rows = x.rows;
    y.cols = out;
    y.values.resize(x.rows * out);
    if (x.rows == 0) return;
    // Start from the bias so sgemm adds the product onto it (beta = 1).
    // Each block of rows is one single-threaded product on a worker; blocks of
    // kLinearRows keep sgemm's packing of the weight worthwhile.
    const std::size_t tasks = (x.rows + kLinearRows - 1) / kLinearRows;
    WorkerPool::shared().run(tasks, [&](std::size_t t) {
        const std::size_t from = t * kLinearRows;
        const std::size_t rows = std::min(kLinearRows, x.rows - from);
        float beta = 0.0f;
        if (bias) {
            for (std::size_t r = from; r < from + rows; ++r) std::memcpy(y.row(r), bias, out * sizeof(float));
            beta = 1.0f;
        }
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows), static_cast<int>(out),
                    static_cast<int>(x.cols), 1.0f, x.row(from), static_cast<int>(x.cols), weight,
                    static_cast<int>(x.cols), beta, y.row(from), static_cast<int>(out));
    });
}

void addLayerNorm(Matrix& x, const Matrix* residual, const float* gain, const float* bias, float eps) {
    const std::size_t n = x.cols;
    forRowBlocks(x.rows, [&](std::size_t from, std::size_t to) {
    for (std::size_t r = from; r < to; ++r) {
        float* row = x.row(r);
        if (residual) {
            const float* add = residual->row(r);
            for (std::size_t i = 0; i < n; ++i) row[i] += add[i];
        }
        double mean = 0;
        for (std::size_t i = 0; i < n; ++i) mean += row[i];
        mean /= static_cast<double>(n);
        double var = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = row[i] - mean;
            var += d * d;
        }
        var /= static_cast<double>(n);
        const float inv = static_cast<float>(1.0 / std::sqrt(var + eps));
        const float m = static_cast<float>(mean);
        for (std::size_t i = 0; i < n; ++i) row[i] = (row[i] - m) * inv * gain[i] + bias[i];
    }
    });
}

void gelu(Matrix& x) {
    constexpr float kInvSqrt2 = 0.70710678118654752440f;
    forRowBlocks(x.rows, [&](std::size_t from, std::size_t to) {
        float* values = x.row(from);
        const std::size_t n = (to - from) * x.cols;
        for (std::size_t i = 0; i < n; ++i) values[i] = 0.5f * values[i] * (1.0f + fastErf(values[i] * kInvSqrt2));
    });
}

void selfAttention(const Matrix& q, const Matrix& k, const Matrix& v, std::size_t first, std::size_t length,
                   std::size_t heads, Matrix& context) {
    if (length == 0) return;
    const std::size_t hidden = q.cols;
    const std::size_t headDim = hidden / heads;
    const float scale = 1.0f / std::sqrt(static_cast<float>(headDim));
    const int ld = static_cast<int>(hidden);
    const int len = static_cast<int>(length);
    const std::size_t blockRows = std::max<std::size_t>(1, kSingleThreadedProduct / (length * headDim));
    const std::size_t blocksPerHead = (length + blockRows - 1) / blockRows;
    WorkerPool::shared().run(heads * blocksPerHead, [&](std::size_t task) {
        const std::size_t h = task / blocksPerHead;
        const std::size_t row0 = (task % blocksPerHead) * blockRows;
        const std::size_t rows = std::min(blockRows, length - row0);
        const int m = static_cast<int>(rows);
        thread_local std::vector<float> scores;
        scores.resize(rows * length);
        const std::size_t column = h * headDim;
        const float* qBlock = q.values.data() + (first + row0) * hidden + column;
        // scores = scale · Q_h · K_hᵀ  (rows × length)
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, len, static_cast<int>(headDim), scale, qBlock, ld,
                    k.values.data() + first * hidden + column, ld, 0.0f, scores.data(), len);
        for (std::size_t i = 0; i < rows; ++i) {
            float* row = scores.data() + i * length;
            float peak = row[0];
            for (std::size_t j = 1; j < length; ++j) peak = std::max(peak, row[j]);
            for (std::size_t j = 0; j < length; ++j) row[j] = fastExp(row[j] - peak);
            float sum = 0;
            for (std::size_t j = 0; j < length; ++j) sum += row[j];
            const float inv = 1.0f / sum;
            for (std::size_t j = 0; j < length; ++j) row[j] *= inv;
        }
        // context_h = softmax · V_h  (rows × headDim)
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, static_cast<int>(headDim), len, 1.0f,
                    scores.data(), len, v.values.data() + first * hidden + column, ld, 0.0f,
                    context.values.data() + (first + row0) * hidden + column, ld);
    });
}

void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
    WorkerPool::shared().run(count, body);
}

bool normalize(std::vector<float>& v) {
    double sum = 0;
    for (float x : v) sum += static_cast<double>(x) * x;
    if (!(sum > 0)) return false;
    const float inv = static_cast<float>(1.0 / std::sqrt(sum));
    for (float& x : v) x *= inv;
    return true;
}

}  // namespace orvane

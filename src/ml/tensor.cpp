#include "ml/tensor.h"

#include "ml/encoder_kernels.h"

#include <cblas.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

// Stops OpenBLAS's server threads; present in the pthread builds of OpenBLAS,
// absent (and so null) in others.
extern "C" int blas_thread_shutdown_(void) __attribute__((weak));
// OpenBLAS's thread counts (for work, and of its server): while the first is 0
// as OpenBLAS starts, OpenBLAS takes it from the environment or the processors
// and starts that many threads less one.
extern "C" int blas_cpu_number __attribute__((weak));
extern "C" int blas_num_threads __attribute__((weak));

namespace orvane {

namespace {

// OpenBLAS starts one thread a core when it loads, and each spins on
// sched_yield for a tenth of a second or so before it sleeps: on the cores a
// pass has just started to use, and almost all of it kernel time. The pool
// below does all threading, so OpenBLAS is kept serial: before any library of
// the program starts, its thread count is set to one, so that it starts none.
void oneBlasThreadFromTheStart(int, char**, char**) {
    if (&blas_cpu_number == nullptr || &blas_num_threads == nullptr) return;
    if (blas_cpu_number != 0 || blas_num_threads != 0) return;
    blas_cpu_number = 1;
    blas_num_threads = 1;
}

// Only an executable runs these: after its libraries are loaded, before any starts.
[[gnu::used, gnu::section(".preinit_array")]] void (*const oneBlasThreadAtPreinit)(int, char**, char**) =
    oneBlasThreadFromTheStart;

}  // namespace

void keepBlasSerial() {
    static std::once_flag once;
    std::call_once(once, [] {
        openblas_set_num_threads(1);
        // Threads started all the same (a program without the setting above).
        if (blas_thread_shutdown_ != nullptr) blas_thread_shutdown_();
    });
}

namespace {

// As the program's own code starts. Setting the thread count again later
// would start OpenBLAS's threads again; only keepBlasSerial() sets it.
[[maybe_unused]] const bool blasSerialAtStart = (keepBlasSerial(), true);

// The bound a ParallelThreadBound sets on its thread's parallelFor calls (0: none).
thread_local std::size_t callerThreadBound = 0;

// The count ORVANE_THREADS asks for, or 0 where it is unset or not a count.
std::size_t threadsFromEnvironment() {
    const char* value = std::getenv("ORVANE_THREADS");
    if (!value || !*value) return 0;
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    return *end == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Workers for every kernel: each takes tasks (a tile of a product, a block of
// a head's attention, rows of a norm) until none are left. A decoded token runs
// a few hundred short sections back to back with little serial work between
// them, so between sections a worker first spins for a bounded while (a sleep
// and a wake-up cost more than a small section itself, and on a busy machine
// the wake-up can take milliseconds) and only then sleeps on a futex, so idle
// workers take no core.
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
    // closed when it wakes.
    void run(std::size_t count, const std::function<void(std::size_t)>& body) {
        std::unique_lock section(sectionMutex_, std::try_to_lock);
        if (!section.owns_lock() || workers_.empty() || count < 2) {
            for (std::size_t i = 0; i < count; ++i) body(i);
            return;
        }
        if (!fixed_) fitToLoad();
        const std::uint32_t allowed = boundedWorkers(callerThreadBound);
        if (allowed_.exchange(allowed) < allowed) allowed_.notify_all();
        // Only the holder of sectionMutex_ writes these; the workers read them
        // after they see the section open (the release below).
        body_ = &body;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        const std::uint32_t id = nextSection();
        open_.store(id);
        started_.store(id, std::memory_order_release);
        started_.notify_all();  // a system call only when some worker sleeps
        drain(body, count);
        // Every task is claimed now. Closing and then counting the workers
        // inside pairs with a worker's entering and then checking the section
        // (both sequentially consistent): either this count sees the worker,
        // or the worker sees the section closed and leaves without a task.
        open_.store(0);
        std::uint32_t inside = inside_.load();
        for (unsigned spin = 0; inside != 0 && spin < kSpinRounds; ++spin) {
            pause();
            inside = inside_.load();
        }
        while (inside != 0) {
            inside_.wait(inside);
            inside = inside_.load();
        }
    }

    std::size_t threads() const { return workers_.size() + 1; }
    std::size_t takingPart() const { return allowed_.load(std::memory_order_relaxed) + 1; }
    // The threads a section from this thread would take part with now.
    std::size_t available() const { return boundedWorkers(callerThreadBound) + 1; }
    bool fixed() const { return fixed_; }

    void setLoadProbe(std::function<std::size_t()> probe) {
        std::lock_guard section(sectionMutex_);
        probe_ = std::move(probe);
        lastOthers_.fill(0);
        nextCheck_ = {};
    }

private:
    WorkerPool() {
        // The pool does the threading for every kernel, products included: each
        // worker runs sgemm on its own block of rows.
        keepBlasSerial();
        const std::size_t asked = threadsFromEnvironment();
        fixed_ = asked != 0;
        const std::size_t cores = usableCores();
        heldToSomeCores_ = cores < std::thread::hardware_concurrency();
        const std::size_t threads = fixed_ ? asked : cores;
        const auto workers = static_cast<unsigned>(std::min<std::size_t>(threads, kMaxWorkers) - 1);
        loadAllowed_.store(workers);
        allowed_.store(workers);
        for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this, i] { work(i); });
        for (auto& w : workers_) w.detach();
    }

    // The threads of other work ready to run on the machine: those the
    // system counts as runnable, less this caller and every worker not
    // standing aside. The system counts a worker spinning between sections,
    // or woken for one and not yet run; one asleep since the last section is
    // subtracted all the same, so the load is understated, never overstated.
    // 0 where the system cannot tell.
    // The system counts the whole machine's threads and cannot say which
    // cores they run on: for a process held to some of the cores (taskset, a
    // cpuset) the others' work mostly runs on the rest, and is not counted.
    // There the thread choice's own timing finds the count the cores allow.
    std::size_t othersRunnable() const {
        if (probe_) return probe_();
        if (heldToSomeCores_) return 0;
        const std::size_t runnable = runnableThreads();
        const std::size_t ours = 1 + workers_.size() - standing_.load(std::memory_order_relaxed);
        return runnable > ours ? runnable - ours : 0;
    }

    // The workers a section takes with the load's share and a caller's bound of `threads` (0: none).
    std::uint32_t boundedWorkers(std::size_t threads) const {
        const std::uint32_t load = loadAllowed_.load(std::memory_order_relaxed);
        return threads ? std::min(load, static_cast<std::uint32_t>(threads - 1)) : load;
    }

    // On a machine whose other work keeps some cores busy, a section's tasks
    // go to as many threads as there are cores left, half of them at the
    // least: a worker the system
    // takes off its core in the middle of a task holds up the whole section
    // until it runs again (a decoded token runs hundreds of sections of a
    // tenth of a millisecond, and a time slice is milliseconds), where fewer
    // threads each keep a core. The load is read every few milliseconds; the
    // pool shrinks only for load seen in every one of the last few readings
    // (a process that ran for an instant costs no thread) and grows back at
    // the first reading without it. Only the section's holder calls this.
    void fitToLoad() {
        const auto now = std::chrono::steady_clock::now();
        if (now < nextCheck_) return;
        nextCheck_ = now + kLoadInterval;
        std::rotate(lastOthers_.rbegin(), lastOthers_.rbegin() + 1, lastOthers_.rend());
        lastOthers_[0] = othersRunnable();
        const std::size_t others = *std::min_element(lastOthers_.begin(), lastOthers_.end());
        const std::size_t cores = workers_.size() + 1;
        // A stray runnable thread (the system's own) is not worth a worker.
        // And never fewer than half the workers: where more threads are ready
        // than there are cores, each gets its share of the time, and fewer
        // threads would get fewer cores' worth in all.
        const std::size_t busy = others > kStrayThreads ? others - kStrayThreads : 0;
        const std::size_t floor = (cores - 1) / 2;
        loadAllowed_.store(static_cast<std::uint32_t>(std::max(floor, busy < cores - 1 ? cores - 1 - busy : 0)),
                           std::memory_order_relaxed);
    }

    // The running-thread count of /proc/loadavg ("0.50 0.40 0.30 3/210 1234":
    // 3), read without the stream library: this runs between sections.
    static std::size_t runnableThreads() {
        const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        char text[128];
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n <= 0) return 0;
        text[n] = 0;
        const char* field = text;
        for (int spaces = 0; spaces < 3 && *field; ++field) spaces += *field == ' ';
        std::size_t running = 0;
        for (; *field >= '0' && *field <= '9'; ++field) running = running * 10 + static_cast<std::size_t>(*field - '0');
        return *field == '/' ? running : 0;
    }

    static void pause() {
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    }

    // Section numbers run 1, 2, … and skip 0, which marks "closed".
    std::uint32_t nextSection() {
        std::uint32_t id = started_.load(std::memory_order_relaxed) + 1;
        return id ? id : 1;
    }

    void drain(const std::function<void(std::size_t)>& body, std::size_t count) {
        for (std::size_t i = next_.fetch_add(1, std::memory_order_relaxed); i < count;
             i = next_.fetch_add(1, std::memory_order_relaxed))
            body(i);
    }

    // The number of the next section after `seen`, spinning a bounded while and then sleeping.
    std::uint32_t awaitSection(std::uint32_t seen) {
        std::uint32_t id = started_.load(std::memory_order_acquire);
        for (unsigned spin = 0; id == seen && spin < kSpinRounds; ++spin) {
            pause();
            id = started_.load(std::memory_order_acquire);
        }
        while (id == seen) {
            started_.wait(seen, std::memory_order_acquire);
            id = started_.load(std::memory_order_acquire);
        }
        return id;
    }

    // Worker `index` (from 0) takes part while the pool allows more than
    // `index` workers; otherwise it sleeps until the load falls.
    void work(std::uint32_t index) {
        std::uint32_t seen = 0;
        for (;;) {
            for (std::uint32_t allowed = allowed_.load(); index >= allowed; allowed = allowed_.load()) {
                standing_.fetch_add(1, std::memory_order_relaxed);
                allowed_.wait(allowed);
                standing_.fetch_sub(1, std::memory_order_relaxed);
            }
            seen = awaitSection(seen);
            if (index >= allowed_.load()) continue;
            inside_.fetch_add(1);
            if (open_.load() == seen) drain(*body_, count_);
            if (inside_.fetch_sub(1) == 1) inside_.notify_one();
        }
    }

    static constexpr unsigned kMaxWorkers = 64;
    // Pauses a thread spins through before it sleeps: some tens of microseconds,
    // longer than the serial work between the sections of a decoded token, far
    // shorter than a scheduler's time slice.
    static constexpr unsigned kSpinRounds = 1u << 12;
    std::mutex sectionMutex_;
    std::vector<std::thread> workers_;
    const std::function<void(std::size_t)>* body_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::uint32_t> started_{0};  // the number of the latest section
    std::atomic<std::uint32_t> open_{0};     // the section still handing out tasks, or 0
    std::atomic<std::uint32_t> inside_{0};   // workers that entered a section and have not left it
    std::atomic<std::uint32_t> allowed_{0};  // workers that take part, the first ones; the others sleep
    std::atomic<std::uint32_t> loadAllowed_{0};  // of them, those the machine's load leaves (the holder's)
    bool fixed_ = false;  // ORVANE_THREADS sets the count: no fitting to the load
    bool heldToSomeCores_ = false;  // the process may run on fewer cores than the machine has
    std::atomic<std::uint32_t> standing_{0};  // workers asleep while they stand aside
    // The load's readings, newest first, and when to read it next (the section holder's).
    static constexpr std::chrono::milliseconds kLoadInterval{5};
    static constexpr std::size_t kStrayThreads = 1;
    std::array<std::size_t, 4> lastOthers_{};
    std::chrono::steady_clock::time_point nextCheck_{};
    std::function<std::size_t()> probe_;
};

// Rows per parallel task for row-wise kernels, so each task is worth waking a thread for.
constexpr std::size_t kRowsPerTask = 16;

void forRowBlocks(std::size_t rows, const std::function<void(std::size_t, std::size_t)>& body) {
    const std::size_t tasks = (rows + kRowsPerTask - 1) / kRowsPerTask;
    WorkerPool::shared().run(tasks, [&](std::size_t t) {
        body(t * kRowsPerTask, std::min(rows, (t + 1) * kRowsPerTask));
    });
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

// Rows per block of a linear layer on sgemm.
constexpr std::size_t kLinearRows = 128;

// A task of a linear layer on the wide kernels: rows × columns of the result.
// Big enough that a panel of the weight serves many rows while it is in the
// cache, small enough that a batch gives every worker several tasks to balance.
constexpr std::size_t kTileRows = 48;
constexpr std::size_t kTileColumns = 192;
// Rows of a task that takes whole rows of the result (a product followed by
// its layer norm).
constexpr std::size_t kNormRows = 32;

bool processorHasWideKernels() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

std::atomic<bool>& wideKernels() {
    static std::atomic<bool> on{processorHasWideKernels()};
    return on;
}

bool wideKernelsFor(const LinearWeight& w) { return !w.panels.empty() && wideKernels().load(std::memory_order_relaxed); }

// Shapes m as rows × cols, keeping its storage when it is big enough.
void resize(Matrix& m, std::size_t rows, std::size_t cols) {
    m.rows = rows;
    m.cols = cols;
    m.values.resize(rows * cols);
}

// row = LayerNorm(row + add) over n entries; `add` may be null. The moments
// are summed in double so long rows lose nothing to rounding.
void layerNormRow(float* row, const float* add, std::size_t n, const float* gain, const float* bias, float eps) {
    if (add)
        for (std::size_t i = 0; i < n; ++i) row[i] += add[i];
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
    resize(y, x.rows, out);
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
    forRowBlocks(x.rows, [&](std::size_t from, std::size_t to) {
        for (std::size_t r = from; r < to; ++r)
            layerNormRow(x.row(r), residual ? residual->row(r) : nullptr, x.cols, gain, bias, eps);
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

LinearWeight LinearWeight::make(FloatBlock weight, FloatBlock bias, std::size_t out, std::size_t in) {
    LinearWeight w;
    w.out = out;
    w.in = in;
    if (processorHasWideKernels()) {
        // Panel j holds output rows 16j … 16j + 15 of the weight, one step of
        // 16 values per input column; rows past `out` stay zero.
        const std::size_t panels = (out + detail::kPanelWidth - 1) / detail::kPanelWidth;
        w.panels.assign(panels * in * detail::kPanelWidth, 0.0f);
        for (std::size_t o = 0; o < out; ++o) {
            float* lane = w.panels.data() + (o / detail::kPanelWidth) * in * detail::kPanelWidth + o % detail::kPanelWidth;
            const float* source = weight.data + o * in;
            for (std::size_t p = 0; p < in; ++p) lane[p * detail::kPanelWidth] = source[p];
        }
    }
    w.weight = std::move(weight);
    w.bias = std::move(bias);
    return w;
}

void linear(const Matrix& x, const LinearWeight& w, Activation act, Matrix& y) {
    if (!wideKernelsFor(w)) {
        linear(x, w.weight.data, w.bias.data, w.out, y);
        if (act == Activation::gelu) gelu(y);
        return;
    }
    resize(y, x.rows, w.out);
    const std::size_t rowBlocks = (x.rows + kTileRows - 1) / kTileRows;
    const std::size_t colBlocks = (w.out + kTileColumns - 1) / kTileColumns;
    const std::size_t panelStride = w.in * detail::kPanelWidth;
    WorkerPool::shared().run(rowBlocks * colBlocks, [&](std::size_t t) {
        const std::size_t r0 = (t / colBlocks) * kTileRows, rows = std::min(kTileRows, x.rows - r0);
        const std::size_t c0 = (t % colBlocks) * kTileColumns, cols = std::min(kTileColumns, w.out - c0);
        detail::avx2PanelProduct(x.row(r0), x.cols, rows, w.panels.data() + (c0 / detail::kPanelWidth) * panelStride,
                                 panelStride, w.in, cols, w.bias.data ? w.bias.data + c0 : nullptr, y.row(r0) + c0,
                                 y.cols);
        // While the tile is still in the core's cache.
        if (act == Activation::gelu)
            for (std::size_t r = r0; r < r0 + rows; ++r) detail::avx2Gelu(y.row(r) + c0, cols);
    });
}

void linearAddLayerNorm(const Matrix& in, const LinearWeight& w, Matrix& x, const float* gain, const float* bias,
                        float eps) {
    if (!wideKernelsFor(w)) {
        thread_local Matrix product;
        linear(in, w.weight.data, w.bias.data, w.out, product);
        addLayerNorm(x, &product, gain, bias, eps);
        return;
    }
    // Each task takes whole rows, so it normalises them straight after their product.
    const std::size_t tasks = (in.rows + kNormRows - 1) / kNormRows;
    WorkerPool::shared().run(tasks, [&](std::size_t t) {
        const std::size_t r0 = t * kNormRows, rows = std::min(kNormRows, in.rows - r0);
        thread_local std::vector<float> tile;
        tile.resize(rows * w.out);
        detail::avx2PanelProduct(in.row(r0), in.cols, rows, w.panels.data(), w.in * detail::kPanelWidth, w.in, w.out,
                                 w.bias.data, tile.data(), w.out);
        for (std::size_t r = 0; r < rows; ++r)
            layerNormRow(x.row(r0 + r), tile.data() + r * w.out, x.cols, gain, bias, eps);
    });
}

namespace {

// One attention task: query rows [row0, row0 + rows) of a sequence's head.
struct AttentionTask {
    std::size_t first, length, head, row0, rows;
};

// The attention of one task on sgemm: scores of its rows, softmax, context.
void portableAttention(const Matrix& qkv, const AttentionTask& t, std::size_t headDim, float scale, Matrix& context) {
    const std::size_t hidden = context.cols;
    const int ld = static_cast<int>(qkv.cols);
    const int len = static_cast<int>(t.length);
    const int m = static_cast<int>(t.rows);
    thread_local std::vector<float> scores;
    scores.resize(t.rows * t.length);
    const std::size_t column = t.head * headDim;
    const float* q = qkv.row(t.first + t.row0) + column;
    const float* k = qkv.row(t.first) + hidden + column;
    const float* v = qkv.row(t.first) + 2 * hidden + column;
    // scores = scale · Q_h · K_hᵀ  (rows × length)
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, len, static_cast<int>(headDim), scale, q, ld, k, ld, 0.0f,
                scores.data(), len);
    for (std::size_t i = 0; i < t.rows; ++i) {
        float* row = scores.data() + i * t.length;
        float peak = row[0];
        for (std::size_t j = 1; j < t.length; ++j) peak = std::max(peak, row[j]);
        for (std::size_t j = 0; j < t.length; ++j) row[j] = fastExp(row[j] - peak);
        float sum = 0;
        for (std::size_t j = 0; j < t.length; ++j) sum += row[j];
        const float inv = 1.0f / sum;
        for (std::size_t j = 0; j < t.length; ++j) row[j] *= inv;
    }
    // context_h = softmax · V_h  (rows × headDim)
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, static_cast<int>(headDim), len, 1.0f, scores.data(), len,
                v, ld, 0.0f, context.row(t.first + t.row0) + column, static_cast<int>(hidden));
}

// The same on the wide kernels. The head's keys and values are laid out as
// panels in the worker's own buffers (a small copy beside the products), so the
// scores are one panel product and the context another; only this task's rows
// of scores exist at any time.
void wideAttention(const Matrix& qkv, const AttentionTask& t, std::size_t headDim, float scale, Matrix& context) {
    constexpr std::size_t W = detail::kPanelWidth;
    const std::size_t hidden = context.cols;
    const std::size_t length = t.length;
    const std::size_t padded = (length + W - 1) / W * W;
    const std::size_t dimPanels = (headDim + W - 1) / W;
    thread_local std::vector<float> keys, values, scores;
    keys.assign(padded * headDim, 0.0f);
    values.assign(dimPanels * padded * W, 0.0f);
    scores.resize(t.rows * padded);
    const std::size_t column = t.head * headDim;
    for (std::size_t j = 0; j < length; ++j) {
        const float* key = qkv.row(t.first + j) + hidden + column;
        float* lane = keys.data() + (j / W) * headDim * W + j % W;
        for (std::size_t c = 0; c < headDim; ++c) lane[c * W] = key[c];
        const float* value = key + hidden;
        for (std::size_t c = 0; c < headDim; ++c) values[(c / W) * padded * W + j * W + c % W] = value[c];
    }
    detail::avx2PanelProduct(qkv.row(t.first + t.row0) + column, qkv.cols, t.rows, keys.data(), headDim * W, headDim,
                             padded, nullptr, scores.data(), padded);
    for (std::size_t i = 0; i < t.rows; ++i) {
        float* row = scores.data() + i * padded;
        detail::avx2Softmax(row, length, scale);
        std::fill(row + length, row + padded, 0.0f);
    }
    detail::avx2PanelProduct(scores.data(), padded, t.rows, values.data(), padded * W, padded, headDim, nullptr,
                             context.row(t.first + t.row0) + column, hidden);
}

// Query rows per attention task: a whole sequence of up to this many, so its
// keys and values are laid out once; longer ones in blocks of this many, which
// keeps a task's scores within the core's cache.
constexpr std::size_t kAttentionRows = 128;

}  // namespace

void selfAttention(const Matrix& qkv, const std::vector<std::size_t>& lengths, std::size_t heads, Matrix& context) {
    const std::size_t hidden = qkv.cols / 3;
    const std::size_t headDim = hidden / heads;
    resize(context, qkv.rows, hidden);
    const float scale = 1.0f / std::sqrt(static_cast<float>(headDim));
    // Every sequence, head and block of rows is one task of one parallel run.
    // The caller's own list: the workers read it through this reference, since
    // the name of a thread_local would give each worker its own.
    thread_local std::vector<AttentionTask> callerTasks;
    std::vector<AttentionTask>& tasks = callerTasks;
    tasks.clear();
    std::size_t first = 0;
    for (const std::size_t length : lengths) {
        for (std::size_t h = 0; h < heads; ++h)
            for (std::size_t row0 = 0; row0 < length; row0 += kAttentionRows)
                tasks.push_back({first, length, h, row0, std::min(kAttentionRows, length - row0)});
        first += length;
    }
    const bool wide = wideKernels().load(std::memory_order_relaxed);
    WorkerPool::shared().run(tasks.size(), [&](std::size_t i) {
        if (wide) {
            wideAttention(qkv, tasks[i], headDim, scale, context);
        } else {
            portableAttention(qkv, tasks[i], headDim, scale, context);
        }
    });
}

const char* encoderKernelName() { return wideKernels().load() ? "avx2" : "portable"; }

bool setEncoderKernels(std::string_view name) {
    if (name == "portable") {
        wideKernels().store(false);
        return true;
    }
    if (name == "avx2" && processorHasWideKernels()) {
        wideKernels().store(true);
        return true;
    }
    return false;
}

void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
    WorkerPool::shared().run(count, body);
}

std::size_t parallelThreads() { return WorkerPool::shared().threads(); }

std::size_t parallelThreadsTakingPart() { return WorkerPool::shared().takingPart(); }

std::size_t parallelThreadsAvailable() { return WorkerPool::shared().available(); }

std::size_t usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

ParallelThreadBound::ParallelThreadBound(std::size_t threads) : previous_(callerThreadBound) {
    callerThreadBound = threads;
}

ParallelThreadBound::~ParallelThreadBound() { callerThreadBound = previous_; }

std::size_t ThreadChoice::next() {
    if (WorkerPool::shared().fixed()) return parallelThreads();
    std::lock_guard lock(mutex_);
    const std::size_t available = parallelThreadsAvailable();
    if (candidates_.empty()) {
        // The pool's share of the machine and counts down to half of it: a
        // section's fixed costs grow with its threads, and a token's reads
        // stop gaining from more of them once the memory is saturated.
        for (std::size_t eighths = 8; eighths >= 4; --eighths) {
            const std::size_t n = std::max<std::size_t>(1, (available * eighths + 7) / 8);
            if (std::find(candidates_.begin(), candidates_.end(), n) == candidates_.end()) candidates_.push_back(n);
        }
        candidate_ = 0;
        samples_.clear();
        settling_ = true;
        bestSeconds_ = 0;
    }
    return std::min(trying() ? candidates_[candidate_] : chosen_, available);
}

void ThreadChoice::record(std::size_t threads, double seconds) {
    std::lock_guard lock(mutex_);
    static_cast<void>(threads);  // the count next() gave: its candidate's, unless the load had taken threads since
    if (candidates_.empty()) return;
    if (!trying()) {
        if (++passes_ >= kPassesBetweenTrials) candidates_.clear();  // try the counts again: the load moves
        return;
    }
    if (settling_) {
        settling_ = false;
        return;
    }
    samples_.push_back(seconds);
    const bool first = candidate_ == 0;  // the fastest so far, having no other to be behind
    const bool behind = !first && samples_.size() == 1 && seconds > kBehind * bestSeconds_;
    if (!behind && samples_.size() < kTrialsEach) return;
    if (!behind) {
        std::nth_element(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(samples_.size() / 2),
                         samples_.end());
        const double median = samples_[samples_.size() / 2];
        if (first || median < bestSeconds_) {
            bestSeconds_ = median;
            chosen_ = candidates_[candidate_];
        }
    }
    samples_.clear();
    if (++candidate_ == candidates_.size()) passes_ = 0;
}

std::size_t ThreadChoice::chosen() const {
    std::lock_guard lock(mutex_);
    return chosen_;
}

void setParallelLoadProbe(std::function<std::size_t()> probe) { WorkerPool::shared().setLoadProbe(std::move(probe)); }

bool normalize(std::vector<float>& v) {
    double sum = 0;
    for (float x : v) sum += static_cast<double>(x) * x;
    if (!(sum > 0)) return false;
    const float inv = static_cast<float>(1.0 / std::sqrt(sum));
    for (float& x : v) x *= inv;
    return true;
}

}  // namespace orvane

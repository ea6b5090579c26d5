// The quantised kernels at the shapes of Qwen3-4B's feed-forward layer (2,560
// wide in, 9,728 out, 4-bit weights in groups of 64), once per kernel set, so
// the sets compare in one run; a set this processor lacks is reported as
// skipped. Per set:
//   prefill: a 512-token chunk times the weights (the batch product); items
//            a second are multiply-adds;
//   decode: one token times the weights (the matrix-vector product); bytes a
//           second are the weight bytes read;
//   int8_peak: the set's byte dot products from registers on every worker,
//              multiply-adds a second: prefill's share of it is the kernel's
//              efficiency;
//   prefill_one_thread: prefill on the calling thread alone, with its
//              share of the same thread's peak, measured beside it
//              ("of_peak"): the kernel's own efficiency, free of how the
//              work spreads over the workers.
// And, on the kernel set the processor gets by default, a 1,024-token chunk
// of a prompt through the products of a layer of Qwen3-14B, each call as the
// model makes it (prefill14b/attention_in: queries, keys and values from one
// input; attention_out; mlp_in: gate and up; mlp_out: down), with its share
// of the int8 peak on the same workers measured beside each call
// ("of_peak").

#include "ml/quantized.h"
#include "ml/safetensors.h"
#include "ml/tensor.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvane;

constexpr std::size_t kIn = 2560, kOut = 9728, kChunk = 512;
constexpr int kBits = 4, kGroup = 64;

// A random 4-bit matrix with small scales (the values stay finite), owning its bytes.
struct RandomMatrix {
    RandomMatrix(std::size_t rows, std::size_t cols) : words(rows * cols * kBits / 32), halves(2 * rows * cols / kGroup) {
        std::uint64_t state = 0x9e3779b97f4a7c15ull;
        for (auto& w : words) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            w = static_cast<std::uint32_t>(state);
        }
        const std::size_t groups = rows * cols / kGroup;
        for (std::size_t g = 0; g < groups; ++g) {
            halves[g] = floatToBfloat16(0.001f);
            halves[groups + g] = floatToBfloat16(-0.0075f);
        }
        matrix.rows = rows;
        matrix.cols = cols;
        matrix.bits = kBits;
        matrix.groupSize = kGroup;
        matrix.packed = reinterpret_cast<const std::uint8_t*>(words.data());
        matrix.scales = reinterpret_cast<const std::uint8_t*>(halves.data());
        matrix.biases = reinterpret_cast<const std::uint8_t*>(halves.data() + groups);
    }
    std::vector<std::uint32_t> words;
    std::vector<std::uint16_t> halves;  // the scales, then the biases
    QuantMatrix matrix;
};

const RandomMatrix& weights() {
    static const RandomMatrix w(kOut, kIn);
    return w;
}

bool choose(benchmark::State& state, const char* kernels) {
    if (setQuantKernels(kernels)) return true;
    state.SkipWithError((std::string("skipped: this processor cannot run the ") + kernels + " kernels").c_str());
    return false;
}

void prefill(benchmark::State& state, const char* kernels) {
    if (!choose(state, kernels)) return;
    Matrix x(kChunk, kIn), y;
    for (std::size_t i = 0; i < x.values.size(); ++i) x.values[i] = static_cast<float>(i % 29) * 0.01f - 0.14f;
    for (auto _ : state) {
        quantMatMul(weights().matrix, x, y);
        benchmark::DoNotOptimize(y.values.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kChunk * kIn * kOut));
}

void decode(benchmark::State& state, const char* kernels) {
    if (!choose(state, kernels)) return;
    std::vector<float> x(kIn), y(kOut);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i % 29) * 0.01f - 0.14f;
    const MatVec product{&weights().matrix, x.data(), y.data()};
    for (auto _ : state) {
        quantMatVec({&product, 1});
        benchmark::DoNotOptimize(y.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * weights().matrix.bytesRead()));
}

void int8Peak(benchmark::State& state, const char* kernels) {
    if (!choose(state, kernels)) return;
    if (int8PeakProbe(1) == 0) {
        state.SkipWithError((std::string("skipped: the ") + kernels + " kernels have no int8 products").c_str());
        return;
    }
    constexpr std::size_t kTasks = 64, kIterations = 1 << 16;
    std::size_t total = 0;
    for (auto _ : state) {
        std::atomic<std::size_t> macs{0};
        parallelFor(kTasks, [&](std::size_t) { macs += int8PeakProbe(kIterations); });
        total += macs.load();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(total));
}

void prefillOneThread(benchmark::State& state, const char* kernels) {
    if (!choose(state, kernels)) return;
    if (int8PeakProbe(1) == 0) {
        state.SkipWithError((std::string("skipped: the ") + kernels + " kernels have no int8 products").c_str());
        return;
    }
    const ParallelThreadBound alone(1);
    Matrix x(kChunk, kIn), y;
    for (std::size_t i = 0; i < x.values.size(); ++i) x.values[i] = static_cast<float>(i % 29) * 0.01f - 0.14f;
    double seconds = 0, peakSeconds = 0, peakMacs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        quantMatMul(weights().matrix, x, y);
        benchmark::DoNotOptimize(y.values.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        start = std::chrono::steady_clock::now();
        peakMacs += static_cast<double>(int8PeakProbe(1 << 18));
        peakSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
    }
    const double macs = static_cast<double>(state.iterations()) * kChunk * kIn * kOut;
    state.SetItemsProcessed(static_cast<std::int64_t>(macs));
    state.counters["of_peak"] = seconds > 0 && peakMacs > 0 ? macs / seconds / (peakMacs / peakSeconds) : 0;
}

// The products of one call of a Qwen3-14B layer: each a weight shape, all on one input.
struct LayerCall {
    const char* name;
    std::size_t in;
    std::vector<std::size_t> outs;
};
const LayerCall kLayerCalls[] = {
    {"attention_in", 5120, {5120, 1024, 1024}},
    {"attention_out", 5120, {5120}},
    {"mlp_in", 5120, {17408, 17408}},
    {"mlp_out", 17408, {5120}},
};
constexpr std::size_t kPromptChunk = 1024;

void prefill14b(benchmark::State& state) {
    const LayerCall& call = kLayerCalls[state.range(0)];
    state.SetLabel(call.name);
    if (int8PeakProbe(1) == 0) {
        state.SkipWithError("skipped: this processor's kernels have no int8 products");
        return;
    }
    std::vector<std::unique_ptr<RandomMatrix>> w;
    for (const std::size_t out : call.outs) w.push_back(std::make_unique<RandomMatrix>(out, call.in));
    Matrix x(kPromptChunk, call.in);
    for (std::size_t i = 0; i < x.values.size(); ++i) x.values[i] = static_cast<float>(i % 29) * 0.01f - 0.14f;
    std::vector<Matrix> y(w.size());
    std::vector<MatMul> products;
    double macs = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
        products.push_back({&w[i]->matrix, &x, &y[i]});
        macs += static_cast<double>(kPromptChunk * call.in * call.outs[i]);
    }
    constexpr std::size_t kTasksPerThread = 4, kIterations = 1 << 18;
    double seconds = 0, peakSeconds = 0, peakMacs = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        quantMatMul(products);
        benchmark::DoNotOptimize(y[0].values.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        std::atomic<std::size_t> done{0};
        start = std::chrono::steady_clock::now();
        parallelFor(parallelThreads() * kTasksPerThread, [&](std::size_t) { done += int8PeakProbe(kIterations); });
        peakSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peakMacs += static_cast<double>(done.load());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(macs * static_cast<double>(state.iterations())));
    state.counters["of_peak"] =
        seconds > 0 && peakMacs > 0 ? macs * static_cast<double>(state.iterations()) / seconds / (peakMacs / peakSeconds) : 0;
}
BENCHMARK(prefill14b)->DenseRange(0, 3)->UseRealTime()->Unit(benchmark::kMillisecond);


#define ORVANE_KERNEL_SET(set, name)                                            \
    BENCHMARK_CAPTURE(prefill, set, name)->UseRealTime()->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(prefillOneThread, set, name)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(decode, set, name)->UseRealTime()->Unit(benchmark::kMicrosecond);  \
    BENCHMARK_CAPTURE(int8Peak, set, name)->UseRealTime()->Unit(benchmark::kMillisecond)

ORVANE_KERNEL_SET(portable, "portable");
ORVANE_KERNEL_SET(avx2, "avx2");
ORVANE_KERNEL_SET(avx512, "avx512");
ORVANE_KERNEL_SET(avx512_vnni, "avx512-vnni");
ORVANE_KERNEL_SET(wide_on_avx2, "wide-on-avx2");

}  // namespace

BENCHMARK_MAIN();

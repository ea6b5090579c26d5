// Encoder throughput on a model of E5-small's real shapes (12 layers, hidden
// 384, 12 heads, FFN 1536, vocabulary 250,002) with random weights: 256 chunks
// of 128 and of 512 tokens, in batches of 16 as the embedder runs them. Prints
// chunks per second and achieved GFLOP/s, the same machine's sgemm peak on the
// encoder's largest matrix shape, and last the ratio of the two at 128 tokens.
// Each size's line also gives its wall and CPU seconds: CPU time far above
// wall time × cores in use would mean threads spinning. On a machine shared
// with other work the wall-clock ratio moves with the load; the per-core line
// divides the encoder's work per CPU second by what single-threaded sgemm does
// per CPU second, which the load moves far less. An argument names the kernel
// set to run ("avx2" or "portable"); "--smoke" runs one batch of a one-layer
// model with a small vocabulary instead, only to see that it runs.

#include "ml/xlmr_encoder.h"

#include <cblas.h>
#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

using namespace orvane;

namespace {

constexpr int kChunks = 256;
constexpr int kBatch = 16;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto total = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return total(usage.ru_utime) + total(usage.ru_stime);
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A cheap deterministic generator: the weights only need to be non-degenerate.
struct Random {
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    float next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>(static_cast<std::int32_t>(state >> 32)) * (0.05f / 2147483648.0f);
    }
};

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// GFLOP/s of sgemm on the calling thread's clock: wall time, or its own CPU
// time (for a single-threaded sgemm).
double sgemmPeak(bool cpuTime, int rounds) {
    // The encoder's largest product: 16 chunks × 128 tokens against the FFN weight.
    const int m = kBatch * 128, n = 1536, k = 384;
    std::vector<float> a(static_cast<std::size_t>(m) * k, 0.5f), b(static_cast<std::size_t>(n) * k, 0.25f),
        c(static_cast<std::size_t>(m) * n);
    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuSeconds();
        constexpr int kRepeats = 20;
        for (int i = 0; i < kRepeats; ++i)
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f,
                        c.data(), n);
        const double elapsed = cpuTime ? threadCpuSeconds() - cpuStart : seconds(start);
        best = std::max(best, 2.0 * m * n * k * kRepeats / elapsed / 1e9);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // "embed_bench portable" runs the encoder on its portable kernels.
    const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
    if (argc > 1 && !smoke && !setEncoderKernels(argv[1])) {
        std::fprintf(stderr, "embed_bench: this processor cannot run the %s kernels\n", argv[1]);
        return 1;
    }
    XlmrConfig config;
    config.vocabSize = smoke ? 1000 : 250002;
    config.hiddenSize = 384;
    config.numHiddenLayers = smoke ? 1 : 12;
    config.numAttentionHeads = 12;
    config.intermediateSize = 1536;
    config.maxPositionEmbeddings = 514;
    config.layerNormEps = 1e-12f;

    Random random;
    const WeightLookup weights = [&](const std::string& name, const std::vector<std::int64_t>& shape,
                                     std::string*) -> std::optional<FloatBlock> {
        std::size_t n = 1;
        for (auto d : shape) n *= static_cast<std::size_t>(d);
        std::vector<float> values(n);
        const bool gain = name.ends_with("LayerNorm.weight");
        for (auto& v : values) v = gain ? 1.0f : random.next();
        return FloatBlock::owning(std::move(values));
    };
    std::string error;
    const auto encoder = XlmrEncoder::load(config, weights, "", &error);
    if (!encoder) {
        std::fprintf(stderr, "embed_bench: %s\n", error.c_str());
        return 1;
    }

    double gflops128 = 0, gflopsPerCpuSecond128 = 0;
    Matrix hidden;  // kept from batch to batch, as the embedders keep theirs
    const int chunkCount = smoke ? kBatch : kChunks;
    for (const int tokens : {128, 512}) {
        std::vector<std::vector<int>> chunks(chunkCount, std::vector<int>(static_cast<std::size_t>(tokens)));
        for (auto& chunk : chunks)
            for (auto& id : chunk) id = static_cast<int>(random.state % static_cast<std::uint64_t>(config.vocabSize - 2)) + 1, random.next();
        encoder->forward({chunks.begin(), chunks.begin() + kBatch}, hidden);  // warm up
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = cpuSeconds();
        double flops = 0;
        for (int first = 0; first < chunkCount; first += kBatch) {
            const std::vector<std::vector<int>> batch(chunks.begin() + first, chunks.begin() + first + kBatch);
            encoder->forward(batch, hidden);
            flops += encoder->flops(std::vector<std::size_t>(kBatch, static_cast<std::size_t>(tokens)));
        }
        const double elapsed = seconds(start);
        const double cpu = cpuSeconds() - cpuStart;
        const double gflops = flops / elapsed / 1e9;
        if (tokens == 128) {
            gflops128 = gflops;
            gflopsPerCpuSecond128 = flops / cpu / 1e9;
        }
        std::printf("%d tokens: %.1f chunks/s, %.1f GFLOP/s, %.2f s wall, %.2f s cpu\n", tokens, chunkCount / elapsed,
                    gflops, elapsed, cpu);
    }
    openblas_set_num_threads(1);
    const int rounds = smoke ? 1 : 5;
    const double corePeak = sgemmPeak(true, rounds);
    std::printf("per core: %.1f GFLOP per CPU second at 128 tokens, single-threaded sgemm %.1f, ratio %.2f\n",
                gflopsPerCpuSecond128, corePeak, gflopsPerCpuSecond128 / corePeak);
    // The peak is what sgemm reaches with every core.
    openblas_set_num_threads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    const double peak = sgemmPeak(false, rounds);
    std::printf("sgemm peak: %.1f GFLOP/s\n", peak);
    std::printf("sgemm ratio: %.2f\n", gflops128 / peak);
    return 0;
}

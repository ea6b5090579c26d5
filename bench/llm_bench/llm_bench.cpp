// Decode and prefill speed of the local Qwen3 runtime on models of the real
// shapes of Qwen3-4B, Qwen3-14B and Qwen3-30B-A3B (the mixture of experts),
// with random 4-bit weights in the MLX layout, a few layers deep (enough to be
// far larger than the caches) or every layer of the model (--layers all),
// written to a temporary folder ($TMPDIR; a whole 4B model is 2.3 GB) and
// loaded as real snapshots.
//
// In the same run, beside each round of measurement (the machine is shared and
// its speed drifts), it measures the streaming read bandwidth and the
// processor's int8 dot-product peak on the worker pool, and reports medians:
//   decode: tokens/s after a context of 16 tokens (or --context N) and of
//           2,000, in rounds taken in turn, with the median over pairs of
//           rounds of the speed after 2,000 ÷ the speed after 16, against
//           the bandwidth limit (weight bytes a token reads ÷ the bandwidth
//           measured before each pair of rounds);
//   prefill: the time of a 3,000-token prompt (--prompt N) read in the
//           runtime's chunks, its multiply-adds a second against the int8
//           peak measured in the same process on the same threads before
//           the prompt and between its layers (the median of those probes,
//           each the median of short rounds), and the time of a
//           300-token follow-up read after it (what a next question costs when
//           the runtime keeps what it read); and the same share in
//           processor time (multiply-adds a processor-second of the reading
//           against the peak's), which a machine shared with other work
//           leaves alone where it shrinks the seconds of the clock;
// per layer, and for the whole models (4B, 14B, 30B-A3B, 32B). The measured
// shape's whole model is its run plus, for each layer it lacks, the time its
// middle layers took (clocked between layers, so the output head and the
// embeddings count once, as they do in the whole model); the other shapes
// scale the measured bandwidth and multiply-add rates by their bytes and
// multiply-adds. Each whole model's prompt time stands beside its int8 limit:
// the prompt's weight multiply-adds at the measured int8 peak. It prints the
// threads the runtime used in each phase and the peak resident memory without
// the bandwidth probe's buffer. The last two lines are "bandwidth ratio: R",
// the decode ratio of the first model measured, and "prefill int8 ratio: R",
// its prefill's share of the int8 peak. --kernels forces a kernel set by name
// ("wide-on-avx2": the AVX-512 set's code built for AVX2). --threads N fixes
// the runtime's thread count (ORVANE_THREADS), where by default it chooses
// one from what it measures. It says how much of the weights the processor
// reads through its 2 MiB pages; --as-downloaded writes each file of the
// model in 64 KiB pieces, as a download does, where the system's cache keeps
// them in pieces of that size (written whole, a file is kept in 2 MiB ones).
//
//   llm_bench [--model 4b|14b|30b|both] [--layers N|all] [--decode N] [--prompt N] [--context N]
//             [--threads N] [--kernels portable|avx2|avx512|avx512-vnni|wide-on-avx2] [--as-downloaded] [--smoke]
//
// --layers N takes 3 or more: a whole model's figures take the time of the
// run's middle layers (neither the first nor the last) for each layer it lacks.
// --smoke: models of a few hundred weights a layer in place of the real shapes,
// and a small buffer for the bandwidth, only to see that it runs.

#include "ml/language_model.h"
#include "ml/quantized.h"
#include "ml/qwen3_model.h"
#include "ml/safetensors.h"
#include "ml/tensor.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <cmath>
#include <ctime>
#include <vector>

using namespace orvane;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Processor seconds this process has used, all its threads together.
// The kernel's own count (the scheduler's running time of every thread), not
// getrusage's, which samples at the timer's tick: a few milliseconds of the
// peak's products would read as no time or as a whole tick.
double processorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Random {
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

struct Shape {
    const char* name;
    bool moe;
    int vocab, hidden, layers, heads, kvHeads, headDim, intermediate;
    int experts, expertsPerToken, expertIntermediate;
    bool tied;
};

// The published shapes of the four catalog models.
constexpr Shape k4B{"Qwen3-4B", false, 151936, 2560, 36, 32, 8, 128, 9728, 0, 0, 0, true};
constexpr Shape k14B{"Qwen3-14B", false, 151936, 5120, 40, 40, 8, 128, 17408, 0, 0, 0, false};
constexpr Shape k30B{"Qwen3-30B-A3B", true, 151936, 2048, 48, 32, 4, 128, 6144, 128, 8, 768, false};
constexpr Shape k32B{"Qwen3-32B", false, 151936, 5120, 64, 64, 8, 128, 25600, 0, 0, 0, false};
// Shapes for --smoke, a dense one and a mixture of experts.
constexpr Shape kSmoke{"smoke", false, 512, 256, 1, 4, 2, 64, 512, 0, 0, 0, true};
constexpr Shape kSmokeMoe{"smoke-moe", true, 512, 256, 1, 4, 2, 64, 512, 8, 2, 128, false};

constexpr int kBits = 4;
constexpr int kGroup = 64;

// Random quantised weights: codes uniform, scales and biases small, so the
// activations stay finite through any depth.
void addQuantised(std::vector<NamedTensor>& out, const std::string& module, std::int64_t stack, std::int64_t rows,
                  std::int64_t cols, Random& random) {
    std::vector<std::int64_t> lead = stack ? std::vector<std::int64_t>{stack} : std::vector<std::int64_t>{};
    auto shape = [&](std::int64_t last) {
        auto s = lead;
        s.push_back(rows);
        s.push_back(last);
        return s;
    };
    const std::int64_t count = std::max<std::int64_t>(stack, 1) * rows;
    NamedTensor w{module + ".weight", shape(cols * kBits / 32), {}, DType::U32};
    w.words.resize(static_cast<std::size_t>(count * cols * kBits / 32));
    for (auto& word : w.words) word = static_cast<std::uint32_t>(random.next());
    const auto groups = static_cast<std::size_t>(count * cols / kGroup);
    const float scale = 0.04f / std::sqrt(static_cast<float>(cols));
    NamedTensor s{module + ".scales", shape(cols / kGroup), std::vector<float>(groups, scale), DType::BF16};
    NamedTensor b{module + ".biases", shape(cols / kGroup), std::vector<float>(groups, -7.5f * scale), DType::BF16};
    out.push_back(std::move(w));
    out.push_back(std::move(s));
    out.push_back(std::move(b));
}

void addOnes(std::vector<NamedTensor>& out, const std::string& name, int n) {
    out.push_back({name, {n}, std::vector<float>(static_cast<std::size_t>(n), 1.0f), DType::BF16});
}

// Writes a snapshot of `layers` layers of `shape`: one shard a layer, plus one for the embeddings.
bool writeModel(const Shape& shape, int layers, const std::string& folder) {
    std::filesystem::create_directories(folder);
    nlohmann::json config = {{"model_type", shape.moe ? "qwen3_moe" : "qwen3"},
                             {"vocab_size", shape.vocab},
                             {"hidden_size", shape.hidden},
                             {"num_hidden_layers", layers},
                             {"num_attention_heads", shape.heads},
                             {"num_key_value_heads", shape.kvHeads},
                             {"head_dim", shape.headDim},
                             {"intermediate_size", shape.intermediate},
                             {"rms_norm_eps", 1e-6},
                             {"rope_theta", 1000000},
                             {"max_position_embeddings", 40960},
                             {"tie_word_embeddings", shape.tied},
                             {"quantization", {{"group_size", kGroup}, {"bits", kBits}}}};
    if (shape.moe) {
        config.update({{"num_experts", shape.experts}, {"num_experts_per_tok", shape.expertsPerToken},
                       {"moe_intermediate_size", shape.expertIntermediate}, {"norm_topk_prob", true}});
    }
    std::ofstream(folder + "/config.json") << config.dump();
    Random random;
    nlohmann::json map = nlohmann::json::object();
    const auto writeShard = [&](const std::string& name, const std::vector<NamedTensor>& tensors) {
        for (const auto& t : tensors) map[t.name] = name;
        std::string error;
        if (!writeSafeTensors(folder + "/" + name, tensors, &error)) {
            std::fprintf(stderr, "llm_bench: %s\n", error.c_str());
            return false;
        }
        return true;
    };
    {
        std::vector<NamedTensor> t;
        addQuantised(t, "model.embed_tokens", 0, shape.vocab, shape.hidden, random);
        if (!shape.tied) addQuantised(t, "lm_head", 0, shape.vocab, shape.hidden, random);
        addOnes(t, "model.norm.weight", shape.hidden);
        if (!writeShard("embeddings.safetensors", t)) return false;
    }
    const int q = shape.heads * shape.headDim, kv = shape.kvHeads * shape.headDim;
    for (int l = 0; l < layers; ++l) {
        std::vector<NamedTensor> t;
        const std::string p = "model.layers." + std::to_string(l) + ".";
        addOnes(t, p + "input_layernorm.weight", shape.hidden);
        addOnes(t, p + "post_attention_layernorm.weight", shape.hidden);
        addOnes(t, p + "self_attn.q_norm.weight", shape.headDim);
        addOnes(t, p + "self_attn.k_norm.weight", shape.headDim);
        addQuantised(t, p + "self_attn.q_proj", 0, q, shape.hidden, random);
        addQuantised(t, p + "self_attn.k_proj", 0, kv, shape.hidden, random);
        addQuantised(t, p + "self_attn.v_proj", 0, kv, shape.hidden, random);
        addQuantised(t, p + "self_attn.o_proj", 0, shape.hidden, q, random);
        if (shape.moe) {
            addQuantised(t, p + "mlp.gate", 0, shape.experts, shape.hidden, random);
            addQuantised(t, p + "mlp.switch_mlp.gate_proj", shape.experts, shape.expertIntermediate, shape.hidden, random);
            addQuantised(t, p + "mlp.switch_mlp.up_proj", shape.experts, shape.expertIntermediate, shape.hidden, random);
            addQuantised(t, p + "mlp.switch_mlp.down_proj", shape.experts, shape.hidden, shape.expertIntermediate, random);
        } else {
            addQuantised(t, p + "mlp.gate_proj", 0, shape.intermediate, shape.hidden, random);
            addQuantised(t, p + "mlp.up_proj", 0, shape.intermediate, shape.hidden, random);
            addQuantised(t, p + "mlp.down_proj", 0, shape.hidden, shape.intermediate, random);
        }
        if (!writeShard("layer-" + std::to_string(l) + ".safetensors", t)) return false;
    }
    std::ofstream(folder + "/model.safetensors.index.json") << nlohmann::json{{"weight_map", map}}.dump();
    return true;
}

// Each of the model's files written again `piece` bytes at a time and
// flushed, as a download writes it (the copy then takes the file's name).
bool rewriteInPieces(const std::string& folder, std::size_t piece) {
    std::vector<char> bytes(piece);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".safetensors") continue;
        const std::string from = entry.path().string(), to = from + ".part";
        std::ifstream in(from, std::ios::binary);
        const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0) return false;
        bool written = true;
        while (written && (in.read(bytes.data(), static_cast<std::streamsize>(piece)) || in.gcount() > 0))
            written = ::write(out, bytes.data(), static_cast<std::size_t>(in.gcount())) == in.gcount();
        written = ::fsync(out) == 0 && written;
        ::close(out);
        std::error_code ec;
        if (written) std::filesystem::rename(to, from, ec);
        if (!written || ec) return false;
    }
    return true;
}

// Bytes of the model's files, and of the process's file mappings those
// mapped in 2 MiB pages (the weights are its only mapped files that large).
struct LargePages {
    double modelBytes = 0, inLargePages = 0;
};
LargePages largePagesOf(const std::string& folder) {
    LargePages l;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".safetensors") l.modelBytes += static_cast<double>(entry.file_size());
    std::ifstream rollup("/proc/self/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
        if (line.starts_with("FilePmdMapped:")) l.inLargePages = 1024.0 * std::atof(line.c_str() + line.find(':') + 1);
    return l;
}

// Weight bytes a decode step reads, and weight multiply-adds a token costs, of a whole model.
struct Cost {
    double layerBytes, headBytes, layerMacs;
};
Cost costOf(const Shape& s) {
    const double group = (static_cast<double>(kBits) / 8) + 4.0 / kGroup;  // bytes a weight, scales and biases included
    const double q = static_cast<double>(s.heads) * s.headDim, kv = static_cast<double>(s.kvHeads) * s.headDim;
    double macs = s.hidden * (2 * q + 2 * kv);
    macs += s.moe ? s.hidden * s.experts + 3.0 * s.hidden * s.expertIntermediate * s.expertsPerToken
                  : 3.0 * s.hidden * s.intermediate;
    return {macs * group, static_cast<double>(s.vocab) * s.hidden * group, macs};
}

// The machine's own limits, measured with the same threads the runtime uses,
// right beside each measurement of the runtime (the machine is shared, and its
// speed drifts).
class Machine {
public:
    // The bandwidth's buffer: far larger than the caches.
    static constexpr std::size_t kBytes = std::size_t(1) << 30;

    explicit Machine(std::size_t bytes = kBytes) : buffer_(bytes / 8) {
        parallelFor(kTasks, [&](std::size_t t) {  // touch every page from the threads that will read it
            const std::size_t n = buffer_.size() / kTasks;
            for (std::size_t i = t * n; i < (t + 1) * n; ++i) buffer_[i] = i;
        });
    }

    // Streaming read bandwidth: every thread sums its share of a buffer far larger than the caches.
    double bandwidth(int rounds) {
        std::vector<double> rates;
        for (int round = 0; round < rounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            parallelFor(kTasks, [&](std::size_t t) {
                const std::size_t n = buffer_.size() / kTasks;
                const std::uint64_t* p = buffer_.data() + t * n;
                std::uint64_t a = 0, b = 0, c = 0, d = 0;
                for (std::size_t i = 0; i < n; i += 4) {
                    a += p[i];
                    b ^= p[i + 1];
                    c += p[i + 2];
                    d ^= p[i + 3];
                }
                sink_ += a + b + c + d;
            });
            rates.push_back(static_cast<double>(buffer_.size() * 8) / seconds(start));
        }
        return median(rates);
    }

    // The kernel set's int8 dot products at their peak on `threads` threads
    // (the caller's included), multiply-adds a second: every worker runs
    // independent chains of them from registers, the same share each, in
    // `rounds` short rounds, of which the median counts, by the clock and by
    // processor time. Zero for a set without them.
    struct Int8Rate {
        double clock = 0, processor = 0;
    };
    Int8Rate int8Peak(int rounds, std::size_t threads) {
        const ParallelThreadBound bound(threads);
        const std::size_t tasks = threads * kPeakTasksPerThread;
        std::vector<double> clock, processor;
        for (int round = 0; round < rounds; ++round) {
            std::atomic<std::size_t> macs{0};
            const double processorStart = processorSeconds();
            const auto start = std::chrono::steady_clock::now();
            parallelFor(tasks, [&](std::size_t) { macs += int8PeakProbe(kPeakIterations); });
            clock.push_back(static_cast<double>(macs.load()) / seconds(start));
            processor.push_back(static_cast<double>(macs.load()) / (processorSeconds() - processorStart));
        }
        return {median(clock), median(processor)};
    }

    // Bytes of the bandwidth's buffer, all of them resident.
    std::size_t bytes() const { return buffer_.size() * sizeof(std::uint64_t); }

private:
    static constexpr std::size_t kTasks = 256;
    // A few tasks a worker, each a few milliseconds of products: a round
    // (about a hundredth of a second) far longer than a worker's wake-up.
    static constexpr std::size_t kPeakTasksPerThread = 4;
    static constexpr std::size_t kPeakIterations = std::size_t(1) << 18;
    std::vector<std::uint64_t> buffer_;
    std::atomic<std::uint64_t> sink_{0};
};

// The process's peak resident memory, less `probeBytes` (the bandwidth
// probe's buffer, touched before the model loads and resident throughout, so
// it is part of every peak).
double peakResidentGiB(std::size_t probeBytes) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double bytes = static_cast<double>(usage.ru_maxrss) * 1024.0 - static_cast<double>(probeBytes);
    return std::max(0.0, bytes) / (1024.0 * 1024.0 * 1024.0);
}

// One forward pass, clocked as a whole and between its layers: `layer` is
// the mean time of a middle layer (after the first, up to the last; the
// first carries the embeddings, the last the output head), or 0 for a model
// of fewer than three layers. `between`, where given, runs after each layer
// but the last, on the threads the layer ran with, outside the clock, and is
// told the layer's time and whether it was a middle one.
struct Clocked {
    double total = 0, layer = 0;
};

Clocked clockedForward(const Qwen3Model& model, KvCache& cache, std::span<const int> tokens, std::vector<float>& logits,
                       const std::function<void(double, bool)>& between = {}) {
    const std::size_t layers = static_cast<std::size_t>(model.config().layers);
    double middle = 0, paused = 0;
    const auto start = std::chrono::steady_clock::now();
    auto mark = start;
    const auto afterLayer = [&](std::size_t done) {
        const auto now = std::chrono::steady_clock::now();
        const double layer = std::chrono::duration<double>(now - mark).count();
        if (done >= 2) middle += layer;
        if (between) between(layer, done >= 2);
        mark = std::chrono::steady_clock::now();
        paused += std::chrono::duration<double>(mark - now).count();
        return true;
    };
    model.forward(cache, tokens, logits, nullptr, afterLayer);
    Clocked c{seconds(start) - paused, 0};
    if (layers >= 3) c.layer = middle / static_cast<double>(layers - 2);
    return c;
}

// A run's seconds for a model `extra` layers deeper: the middle layers' time for each.
double deeper(Clocked c, int extra) { return c.total + extra * c.layer; }

struct Measured {
    double decodeSeconds;      // median a token after the short context
    double longDecodeSeconds;  // median a token after kLongContext tokens
    double longShare;          // median over paired rounds of short ÷ long token time
    double bandwidth;          // median beside the decode rounds
    double decodeRatio;        // median over rounds of decode speed ÷ the round's bandwidth limit
    double prefillSeconds;     // median for the prompt
    double followUpSeconds;    // median for kFollowUp tokens read after it
    double int8Peak;           // multiply-adds a second, median beside the prefill rounds
    double prefillRatio;       // median over rounds of prefill multiply-adds a second ÷ the round's int8 peak
    double prefillRatioLow, prefillRatioHigh;  // the rounds' lowest and highest
    double processorRatio;     // the same a second of processor time (idle workers' spinning included)
    double bytesPerToken, macsPerToken, prefillMacs;
    // The same figures for the whole model of the measured shape (the
    // measurement itself when it ran every layer), medians as above.
    double wholeDecodeSeconds, wholeLongDecodeSeconds, wholePrefillSeconds, wholeFollowUpSeconds;
    // Each prefill round's prompt time (the run's and the whole model's) and its int8 peak, in order.
    std::vector<double> roundPrefillSeconds, roundWholePrefillSeconds, roundPeaks;
    // Threads taking part, median over the passes of each phase.
    double decodeThreads, prefillThreads;
    // The model's files and how much of them is mapped in 2 MiB pages, after the measurements.
    LargePages largePages;
};

constexpr int kRounds = 3;
// Short rounds of each probe of the int8 peak beside a reading, the median counted.
constexpr int kPeakRounds = 8;
// The context of the second decode measurement, and the new tokens of a follow-up question.
constexpr std::size_t kLongContext = 2000;
constexpr std::size_t kFollowUp = 300;

// A round of `tokens` decoded tokens after `context` positions of `cache`
// (cut back to them first): each token's clocked pass; `threads` gets the
// threads each took part with.
std::vector<Clocked> decodeRound(const Qwen3Model& model, KvCache& cache, std::size_t context, int tokens,
                                 const std::vector<int>& source, std::vector<double>& threads) {
    std::vector<float> logits;
    std::vector<Clocked> steps;
    cache.truncate(context);
    for (int i = 0; i < tokens; ++i) {
        const int token = source[static_cast<std::size_t>(20 + i) % source.size()];
        steps.push_back(clockedForward(model, cache, std::span(&token, 1), logits));
        threads.push_back(static_cast<double>(parallelThreadsTakingPart()));
    }
    return steps;
}

std::vector<double> totals(const std::vector<Clocked>& steps, int extraLayers = 0) {
    std::vector<double> out;
    for (const Clocked& c : steps) out.push_back(deeper(c, extraLayers));
    return out;
}

// Decode rounds after the short context and, when `longCache` holds
// kLongContext positions, after the long one, taken in turn (short, long,
// short, …) so that both see the same drift of a shared machine, each pair
// beside a bandwidth measurement. The bandwidth is measured before each pair
// of rounds, not before each token: a pass over a buffer far larger than the
// caches right before a token would also evict what decoding keeps in them
// from one token to the next, which real generation never does (tokens
// measured so ran markedly slower). `extraLayers`: the layers the whole model
// has beyond the measured one.
void decode(Machine& machine, const Qwen3Model& model, KvCache& shortCache, std::size_t shortContext,
            KvCache& longCache, int tokens, const std::vector<int>& source, int extraLayers, Measured& m) {
    const bool paired = longCache.length() >= kLongContext;
    std::vector<Clocked> steps, longSteps;
    std::vector<double> bandwidths, ratios, shares, threads;
    for (int round = 0; round < kRounds; ++round) {
        const double bandwidth = machine.bandwidth(3);
        const auto roundSteps = decodeRound(model, shortCache, shortContext, tokens, source, threads);
        steps.insert(steps.end(), roundSteps.begin(), roundSteps.end());
        bandwidths.push_back(bandwidth);
        ratios.push_back(static_cast<double>(model.bytesPerToken()) / median(totals(roundSteps)) / bandwidth);
        if (!paired) continue;
        const auto longRound = decodeRound(model, longCache, kLongContext, tokens, source, threads);
        longSteps.insert(longSteps.end(), longRound.begin(), longRound.end());
        shares.push_back(median(totals(roundSteps)) / median(totals(longRound)));
    }
    m.decodeSeconds = median(totals(steps));
    m.wholeDecodeSeconds = median(totals(steps, extraLayers));
    m.bandwidth = median(bandwidths);
    m.decodeRatio = median(ratios);
    m.longDecodeSeconds = paired ? median(totals(longSteps)) : 0;
    m.wholeLongDecodeSeconds = paired ? median(totals(longSteps, extraLayers)) : 0;
    m.longShare = paired ? median(shares) : 0;
    m.decodeThreads = median(threads);
}

// The folder for a model's snapshot: a private one under the system's temporary folder.
std::string modelFolder(const Shape& shape) {
    return (std::filesystem::temp_directory_path() /
            ("orvane-llm-bench-" + std::to_string(::getpid()) + "-" + shape.name))
        .string();
}

// The piece a download writes at a time, for --as-downloaded.
constexpr std::size_t kDownloadPiece = 64 * 1024;

Measured measure(Machine& machine, const Shape& shape, int layers, int decodeTokens, int promptTokens,
                 int contextTokens, bool asDownloaded) {
    const std::string folder = modelFolder(shape);
    std::printf("%s: writing %d layers to %s%s\n", shape.name, layers, folder.c_str(),
                asDownloaded ? ", in 64 KiB pieces as a download writes them" : "");
    std::fflush(stdout);
    if (!writeModel(shape, layers, folder) || (asDownloaded && !rewriteInPieces(folder, kDownloadPiece))) {
        std::filesystem::remove_all(folder);
        std::exit(1);
    }
    std::string error;
    auto model = Qwen3Model::load(folder, &error);
    if (!model) {
        std::fprintf(stderr, "llm_bench: %s\n", error.c_str());
        std::filesystem::remove_all(folder);
        std::exit(1);
    }
    const int extraLayers = shape.layers - layers;
    Measured m{};
    m.bytesPerToken = static_cast<double>(model->bytesPerToken());
    m.macsPerToken = static_cast<double>(model->weightMacsPerToken());
    // The prompt runs every layer for every token; the output head only for each chunk's last.
    const std::size_t chunk = GenerationParameters{}.prefillChunk;
    const double headMacs = static_cast<double>(shape.vocab) * shape.hidden;
    m.prefillMacs = (m.macsPerToken - headMacs) * promptTokens +
                    headMacs * std::ceil(static_cast<double>(promptTokens) / static_cast<double>(chunk));

    std::vector<int> prompt(static_cast<std::size_t>(promptTokens) + kFollowUp);
    Random random;
    for (int& t : prompt) t = static_cast<int>(random.next() % static_cast<std::uint64_t>(shape.vocab));
    const auto question = std::span(prompt).first(static_cast<std::size_t>(promptTokens));
    const auto followUp = std::span(prompt).subspan(static_cast<std::size_t>(promptTokens));
    std::vector<float> logits;
    std::vector<double> prefillThreads;
    // Reads `tokens` in the runtime's chunks: the passes' times summed.
    // `between` as for clockedForward, also told the chunk's tokens.
    const auto read = [&](KvCache& cache, std::span<const int> tokens,
                          const std::function<void(double, bool, std::size_t)>& between = {}) {
        Clocked sum;
        for (std::size_t done = 0; done < tokens.size(); done += chunk) {
            const std::size_t count = std::min(chunk, tokens.size() - done);
            const auto betweenLayers = [&](double layer, bool middle) { between(layer, middle, count); };
            const Clocked c = clockedForward(*model, cache, tokens.subspan(done, count), logits,
                                             between ? std::function<void(double, bool)>(betweenLayers) : nullptr);
            sum.total += c.total;
            sum.layer += c.layer;
            prefillThreads.push_back(static_cast<double>(parallelThreadsTakingPart()));
        }
        return sum;
    };

    // The short context for decoding, read and warmed.
    KvCache cache(model->config());
    std::vector<int> context(static_cast<std::size_t>(contextTokens));
    for (std::size_t i = 0; i < context.size(); ++i) context[i] = prompt[i % prompt.size()];
    read(cache, context);
    // The threads the latest prompt pass took part with, for the int8 peak beside the next.
    std::size_t promptThreads = prefillThreads.empty() ? parallelThreads() : static_cast<std::size_t>(prefillThreads.back());
    prefillThreads.clear();
    for (int warm = 0; warm < 3; ++warm) {
        const int token = prompt[static_cast<std::size_t>(warm)];
        model->forward(cache, std::span(&token, 1), logits);
    }

    // Prefill: the whole prompt in the runtime's chunks, then the follow-up
    // after it. Each round's int8 peak is measured in the same process at the
    // same thread count and close in time: before the prompt, on the threads
    // of the prompt pass before it, and after each layer of each chunk but
    // the last, on the threads the layer ran with, outside the reading's
    // clock; the round's peak is the median of those probes, and its share of
    // the peak its multiply-adds a second against that. Each middle layer's
    // own share against the probe right after it is printed too, the
    // median and the spread. A peak taken once before and once after a
    // reading of a minute, the faster counted, moved with the machine's
    // moment by a fifth from one run to the next.
    std::vector<double> runs, followUps, wholeRuns, wholeFollowUps, peaks, ratios, processorRatios;
    KvCache fresh(model->config());
    const double layerMacs = (m.macsPerToken - headMacs) / static_cast<double>(layers);
    for (int round = 0; round < kRounds; ++round) {
        std::vector<double> clockPeaks, processorPeaks, layerRatios;
        const auto probe = [&](std::size_t threads) {
            const Machine::Int8Rate rate = machine.int8Peak(kPeakRounds, std::max<std::size_t>(1, threads));
            clockPeaks.push_back(rate.clock);
            processorPeaks.push_back(rate.processor);
        };
        fresh.clear();
        probe(promptThreads);
        double run = 0, runLayer = 0, processorRun = 0, probing = 0;
        for (std::size_t done = 0; done < question.size(); done += chunk) {
            const double processor = processorSeconds();
            const Clocked c = read(fresh, question.subspan(done, std::min(chunk, question.size() - done)),
                                   [&](double layer, bool middle, std::size_t tokens) {
                                       const double probeStart = processorSeconds();
                                       probe(parallelThreadsAvailable());
                                       probing += processorSeconds() - probeStart;
                                       if (middle && layer > 0 && clockPeaks.back() > 0)
                                           layerRatios.push_back(layerMacs * static_cast<double>(tokens) / layer / clockPeaks.back());
                                   });
            processorRun += processorSeconds() - processor;
            run += c.total;
            runLayer += c.layer;
            promptThreads = static_cast<std::size_t>(prefillThreads.back());
        }
        processorRun -= probing;
        runs.push_back(run);
        wholeRuns.push_back(deeper({run, runLayer}, extraLayers));
        const Clocked next = read(fresh, followUp);
        followUps.push_back(next.total);
        wholeFollowUps.push_back(deeper(next, extraLayers));
        const double peak = median(clockPeaks), processorPeak = median(processorPeaks);
        peaks.push_back(peak);
        ratios.push_back(peak > 0 ? m.prefillMacs / run / peak : 0);
        std::sort(layerRatios.begin(), layerRatios.end());
        std::printf("%s: prefill round %d: %.2f s, int8 peak %.1f G/s (median of %zu probes, %.1f to %.1f), ratio %.2f; "
                    "a middle layer's against the probe after it %.2f (median of %zu, %.2f to %.2f)\n",
                    shape.name, round + 1, run, peak / 1e9, clockPeaks.size(),
                    *std::min_element(clockPeaks.begin(), clockPeaks.end()) / 1e9,
                    *std::max_element(clockPeaks.begin(), clockPeaks.end()) / 1e9, ratios.back(), median(layerRatios),
                    layerRatios.size(), layerRatios.empty() ? 0.0 : layerRatios.front(),
                    layerRatios.empty() ? 0.0 : layerRatios.back());
        std::fflush(stdout);
        processorRatios.push_back(processorPeak > 0 ? m.prefillMacs / processorRun / processorPeak : 0);
    }
    m.prefillRatioLow = *std::min_element(ratios.begin(), ratios.end());
    m.prefillRatioHigh = *std::max_element(ratios.begin(), ratios.end());
    m.processorRatio = median(processorRatios);
    m.prefillSeconds = median(runs);
    m.followUpSeconds = median(followUps);
    m.wholePrefillSeconds = median(wholeRuns);
    m.roundPrefillSeconds = runs;
    m.roundWholePrefillSeconds = wholeRuns;
    m.roundPeaks = peaks;
    m.wholeFollowUpSeconds = median(wholeFollowUps);
    m.int8Peak = median(peaks);
    m.prefillRatio = median(ratios);
    m.prefillThreads = median(prefillThreads);

    // Decode after the short context and after a long one (the prompt's first kLongContext positions).
    decode(machine, *model, cache, context.size(), fresh, decodeTokens, prompt, extraLayers, m);
    m.largePages = largePagesOf(folder);
    model.reset();
    std::filesystem::remove_all(folder);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    std::string which = "both";
    int layers = 0, decodeTokens = 24, promptTokens = 3000, contextTokens = 16;
    bool smoke = false, allLayers = false, asDownloaded = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--smoke" || arg == "--as-downloaded") {
            (arg == "--smoke" ? smoke : asDownloaded) = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) break;
        if (arg == "--model") which = argv[i + 1];
        else if (arg == "--layers" && std::string(argv[i + 1]) == "all") allLayers = true;
        else if (arg == "--layers") layers = std::atoi(argv[i + 1]);
        else if (arg == "--decode") decodeTokens = std::atoi(argv[i + 1]);
        else if (arg == "--prompt") promptTokens = std::atoi(argv[i + 1]);
        else if (arg == "--context") contextTokens = std::max(1, std::atoi(argv[i + 1]));
        else if (arg == "--threads") setenv("ORVANE_THREADS", argv[i + 1], 1);  // read as the pool starts, below
        else if (arg == "--kernels" && !setQuantKernels(argv[i + 1])) {
            std::fprintf(stderr, "llm_bench: kernels \"%s\" are not available here\n", argv[i + 1]);
            return 2;
        }
    }
    // A whole model's figures take its middle layers' time for each layer the
    // run lacks, and a run of one or two layers has no middle layer to clock.
    if (!allLayers && (layers == 1 || layers == 2)) {
        std::fprintf(stderr,
                     "llm_bench: a run of %d layers has no middle layer to clock, so its whole-model figures would be "
                     "the run itself; use --layers 3 or more, or --layers all\n",
                     layers);
        return 2;
    }
    Machine machine(smoke ? std::size_t(1) << 24 : Machine::kBytes);
    std::printf("kernels: %s, worker pool: %zu threads%s (this process may run on %zu of the machine's %u cores)\n",
                quantKernelName(), parallelThreads(), std::getenv("ORVANE_THREADS") ? ", fixed by ORVANE_THREADS" : "",
                usableCores(), std::thread::hardware_concurrency());

    std::vector<const Shape*> shapes;
    if (which == "4b" || which == "both") shapes.push_back(smoke ? &kSmoke : &k4B);
    if (which == "14b") shapes.push_back(smoke ? &kSmoke : &k14B);
    if (which == "30b" || which == "both") shapes.push_back(smoke ? &kSmokeMoe : &k30B);
    if (shapes.empty()) {
        std::fprintf(stderr, "llm_bench: no model \"%s\" (4b, 14b, 30b or both)\n", which.c_str());
        return 2;
    }
    for (const Shape* shape : shapes) {
        if (!smoke && layers > shape->layers) {
            std::fprintf(stderr, "llm_bench: %s has %d layers, fewer than the %d asked for; use --layers all\n",
                         shape->name, shape->layers, layers);
            return 2;
        }
    }
    double firstRatio = 0, firstInt8Ratio = 0;
    for (const Shape* shape : shapes) {
        const int depth = allLayers ? shape->layers : layers ? layers : shape->moe ? 3 : 8;
        const Measured m = measure(machine, *shape, depth, decodeTokens, promptTokens, contextTokens, asDownloaded);
        const double macRate = m.prefillMacs / m.prefillSeconds;
        std::printf("%s, %d layers: decode %.2f tokens/s after %d tokens, %.2f after %zu (median of %d each; "
                    "speed after %zu ÷ after %d %.2f, median of %d paired rounds), %.0f MB a token; read bandwidth "
                    "%.1f GB/s (median of %d) -> limit %.2f tokens/s; ratio %.2f (median of %d rounds)\n",
                    shape->name, depth, 1 / m.decodeSeconds, contextTokens,
                    m.longDecodeSeconds > 0 ? 1 / m.longDecodeSeconds : 0.0, kLongContext, kRounds * decodeTokens,
                    kLongContext, contextTokens, m.longShare, kRounds, m.bytesPerToken / 1e6, m.bandwidth / 1e9,
                    3 * kRounds, m.bandwidth / m.bytesPerToken, m.decodeRatio, kRounds);
        std::printf("%s, %d layers: prefill %d tokens in %.2f s (median of %d): %.0f tokens/s, %.1f G multiply-adds/s; "
                    "int8 peak %.1f G/s (median of %d rounds, each the median of probes before the prompt and after each layer "
                    "but the last of each of its %zu chunks, on the threads the layer ran with); ratio %.2f (median of %d "
                    "rounds, %.2f to %.2f); a %zu-token follow-up after it in %.3f s\n",
                    shape->name, depth, promptTokens, m.prefillSeconds, kRounds, promptTokens / m.prefillSeconds,
                    macRate / 1e9, m.int8Peak / 1e9, kRounds,
                    (static_cast<std::size_t>(promptTokens) + GenerationParameters{}.prefillChunk - 1) /
                        GenerationParameters{}.prefillChunk,
                    m.prefillRatio, kRounds, m.prefillRatioLow, m.prefillRatioHigh, kFollowUp, m.followUpSeconds);
        std::printf("%s, %d layers: threads taking part %.0f in decode, %.0f in prefill (medians over the passes)\n",
                    shape->name, depth, m.decodeThreads, m.prefillThreads);
        std::printf("%s, %d layers: weights mapped in 2 MiB pages %.0f %% (%.2f of %.2f GB)\n", shape->name, depth,
                    m.largePages.modelBytes > 0 ? 100 * m.largePages.inLargePages / m.largePages.modelBytes : 0.0,
                    m.largePages.inLargePages / 1e9, m.largePages.modelBytes / 1e9);
        // Per layer: decode time shared out by the bytes each part reads; prefill is nearly all layers.
        const Cost own = costOf(*shape);
        std::printf("%s: per layer %.2f ms a decoded token, %.0f ms a 1,000 prompt tokens\n", shape->name,
                    1e3 * m.decodeSeconds * own.layerBytes / m.bytesPerToken,
                    1e3 * m.prefillSeconds / depth * 1000 / promptTokens);
        std::printf("%s: prefill int8 ratio in processor time %.2f (multiply-adds a processor-second of the prompt's "
                    "reading ÷ the peak's, median of %d rounds: what the machine's other work leaves alone)\n",
                    shape->name, m.processorRatio, kRounds);
        if (firstRatio == 0) {
            firstRatio = m.decodeRatio;
            firstInt8Ratio = m.prefillRatio;
        }
        // The measured shape's whole model from its own passes (its middle
        // layers' time for each layer it lacks); the other shapes from the
        // achieved bandwidth and multiply-add rates, by their bytes and
        // multiply-adds.
        const double achievedBandwidth = m.bytesPerToken / m.decodeSeconds;
        for (const Shape* whole : {&k4B, &k14B, &k30B, &k32B}) {
            if (whole->moe != shape->moe) continue;
            const Cost c = costOf(*whole);
            const double bytes = c.layerBytes * whole->layers + c.headBytes;
            const double macs = c.layerMacs * whole->layers;
            const double wholeMacs = macs * promptTokens + static_cast<double>(whole->vocab) * whole->hidden *
                                                               std::ceil(promptTokens / static_cast<double>(GenerationParameters{}.prefillChunk));
            const bool own = whole == shape;
            const double scale = macs / (m.prefillMacs / promptTokens);
            const double prompt = own ? m.wholePrefillSeconds : m.prefillSeconds * scale;
            const double next = own ? m.wholeFollowUpSeconds : m.followUpSeconds * scale;
            const double rate = own ? 1 / m.wholeDecodeSeconds : achievedBandwidth / bytes;
            const double longRate = own ? (m.wholeLongDecodeSeconds > 0 ? 1 / m.wholeLongDecodeSeconds : 0)
                                        : achievedBandwidth / bytes * m.longShare;
            const double limit = m.int8Peak > 0 ? wholeMacs / m.int8Peak : 0;
            // Each round's prompt time against the limit at its own peak, the median of those: the
            // median time over the median peak pairs one round's time with another's peak.
            std::vector<double> overLimit;
            for (std::size_t r = 0; r < m.roundPeaks.size(); ++r) {
                const double seconds = own ? m.roundWholePrefillSeconds[r] : m.roundPrefillSeconds[r] * scale;
                if (m.roundPeaks[r] > 0) overLimit.push_back(seconds / (wholeMacs / m.roundPeaks[r]));
            }
            std::printf("  %s %s (%d layers): first token of a %d-token prompt in %.1f s (int8 limit %.1f s at the median "
                        "peak; %.2f× its round's limit, median of %zu rounds), of a %zu-token follow-up in %.2f s; decode "
                        "%.1f tokens/s after %d tokens, %.1f after %zu\n",
                        own && depth == whole->layers ? "measured" : "estimate", whole->name, whole->layers,
                        promptTokens, prompt, limit, median(overLimit), overLimit.size(), kFollowUp, next, rate,
                        contextTokens, longRate, kLongContext);
        }
    }
    std::printf("peak resident memory: %.2f GiB (without the bandwidth probe's %.2f GiB buffer)\n",
                peakResidentGiB(machine.bytes()), static_cast<double>(machine.bytes()) / (1024.0 * 1024.0 * 1024.0));
    std::printf("bandwidth ratio: %.2f\n", firstRatio);
    std::printf("prefill int8 ratio: %.2f\n", firstInt8Ratio);
    return 0;
}

// Search throughput, in two parts.
//
// Whole searches: a generated corpus (files of chunks drawn from a made-up
// vocabulary) is embedded with the built-in embedder, stored in a scratch index
// database and loaded into the vector index as the application does; then
// plain, phrase, required-word and excluded-word queries run through
// SearchEngine::search, and passage retrieval through retrieve. Prints median
// and 95th-percentile milliseconds per query.
//
// Vector top-400 over 10,000 / 100,000 / 1,000,000 random 512-float rows. The
// scan reads the whole matrix once per query, so it is bounded by memory
// bandwidth; the program measures that bandwidth in the same run with a plain
// streaming read of an equally large buffer on every core, and ends with
// "bandwidth ratio: R" (scan GB/s over streaming GB/s at 1,000,000 rows).
//
//   search_bench [--quick]     --quick uses a smaller corpus and stops the
//                              vector part at 100,000 rows (and prints no ratio)

#include "base/key_value_store.h"
#include "base/log.h"
#include "search/embedder.h"
#include "search/nl_embedder.h"
#include "search/search_engine.h"
#include "search/vector_index.h"
#include "store/index_store.h"
#include "store/vector_blob.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace orvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kDimension = 512;
constexpr std::size_t kTopK = 400;

struct Random {
    std::uint64_t state;
    float next() {  // uniform in [-1, 1)
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<float>(state >> 40) / static_cast<float>(1ull << 23) - 1.0f;
    }
};

std::vector<float> randomUnit(Random& rng) {
    std::vector<float> v(kDimension);
    float norm = 0;
    for (float& x : v) {
        x = rng.next();
        norm += x * x;
    }
    const float scale = 1.0f / std::sqrt(norm);
    for (float& x : v) x *= scale;
    return v;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds to sum `buffer` on every hardware thread at once: a plain streaming read.
double streamingRead(const std::vector<float>& buffer) {
    static volatile float sink = 0;
    const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<float> partial(threads, 0.0f);
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const std::size_t begin = buffer.size() * t / threads;
            const std::size_t end = buffer.size() * (t + 1) / threads;
            float lanes[16] = {};
            std::size_t i = begin;
            for (; i + 16 <= end; i += 16) {
                for (int l = 0; l < 16; ++l) lanes[l] += buffer[i + l];
            }
            float sum = 0;
            for (; i < end; ++i) sum += buffer[i];
            for (float l : lanes) sum += l;
            partial[t] = sum;
        });
    }
    for (auto& w : workers) w.join();
    const double elapsed = seconds(Clock::now() - start);
    for (float p : partial) sink = sink + p;
    return elapsed;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

// Made-up words of two to four syllables, so that texts share words and stems
// in a controlled way; index 0 is the most common.
std::vector<std::string> vocabulary(std::size_t count, Random& rng) {
    static const char* syllables[] = {"ka", "lo", "mi", "ter", "san", "vo", "rel", "du", "pen", "ar",
                                      "ist", "or", "ne", "ble", "cu", "ma", "tion", "ri", "sto", "gal"};
    std::vector<std::string> words;
    while (words.size() < count) {
        std::string w;
        const int n = 2 + static_cast<int>((rng.next() + 1.0f) * 1.5f);
        for (int i = 0; i < n; ++i) w += syllables[static_cast<std::size_t>((rng.next() + 1.0f) * 10.0f) % 20];
        words.push_back(w);
    }
    return words;
}

// A word index skewed towards the common words, as in real text.
std::size_t skewedWord(Random& rng, std::size_t vocabularySize) {
    const float u = (rng.next() + 1.0f) * 0.5f;
    return std::min(vocabularySize - 1, static_cast<std::size_t>(u * u * u * static_cast<float>(vocabularySize)));
}

std::string sentence(Random& rng, const std::vector<std::string>& words, int length) {
    std::string s;
    for (int i = 0; i < length; ++i) {
        if (i) s += ' ';
        s += words[skewedWord(rng, words.size())];
    }
    return s + ". ";
}

void wholeSearches(bool quick) {
    const std::size_t files = quick ? 500 : 3000;
    constexpr std::size_t kChunksPerFile = 6;
    constexpr int kSentencesPerChunk = 8;
    setLogToStderr(false);
    Random rng{0xC0FFEEull};
    const auto words = vocabulary(4000, rng);

    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-search-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    const std::filesystem::path folder = pattern;
    MemoryKeyValueStore settings;
    {
        IndexStore store(folder / "index.db", settings);
        auto embedder = std::make_shared<NLEmbedder>();
        ActiveEmbedder active(embedder);
        VectorIndex index;

        const auto buildStart = Clock::now();
        for (std::size_t f = 0; f < files; ++f) {
            std::vector<std::string> texts;
            std::string content;
            for (std::size_t c = 0; c < kChunksPerFile; ++c) {
                std::string text;
                for (int s = 0; s < kSentencesPerChunk; ++s) text += sentence(rng, words, 12);
                content += text;
                texts.push_back(std::move(text));
            }
            const auto vectors = embedder->embedDocuments(texts);
            std::vector<IndexStore::ChunkInput> chunks;
            for (std::size_t c = 0; c < texts.size(); ++c) {
                chunks.push_back({texts[c], vectors[c].value_or(std::vector<float>{}), std::nullopt});
            }
            const std::string path = "/bench/file" + std::to_string(f) + ".txt";
            store.replaceFile(0, path, "file" + std::to_string(f) + ".txt", 1000, 100, 1000, "Text", content, chunks);
        }
        const double buildSeconds = seconds(Clock::now() - buildStart);
        const auto loadStart = Clock::now();
        store.loadAllChunks([&](const IndexStore::ChunkVectorRow& row) {
            index.append(row.chunkId, row.fileId, std::string(row.path), floatsFromBlob(row.vector));
        });
        std::printf("whole searches: %zu files, %zu chunks, embedded and stored in %.1f s, loaded in %.2f s\n", files,
                    index.rowCount(), buildSeconds, seconds(Clock::now() - loadStart));

        SearchEngine engine(store, index, active, settings);
        engine.warmUp();
        const auto word = [&] { return words[skewedWord(rng, words.size())]; };
        struct Kind {
            const char* name;
            std::function<std::string()> query;
        };
        const Kind kinds[] = {
            {"plain", [&] { return word() + " " + word() + " " + word(); }},
            {"phrase", [&] { return "\"" + word() + " " + word() + "\" " + word(); }},
            {"required", [&] { return word() + " " + word() + " +" + word(); }},
            {"excluded", [&] { return word() + " " + word() + " -" + word(); }},
        };
        const int runs = quick ? 50 : 200;
        for (const Kind& kind : kinds) {
            std::vector<double> times;
            std::size_t found = 0;
            for (int r = 0; r < runs; ++r) {
                const std::string query = kind.query();
                const auto start = Clock::now();
                found += engine.search(query, 100).size();
                times.push_back(seconds(Clock::now() - start));
            }
            std::printf("  search, %-8s median %7.2f ms, p95 %7.2f ms, %5.1f results per query\n", kind.name,
                        median(times) * 1e3, percentile(times, 0.95) * 1e3,
                        static_cast<double>(found) / static_cast<double>(runs));
        }
        std::vector<double> times;
        for (int r = 0; r < runs; ++r) {
            const std::vector<std::string> queries = {kinds[0].query(), kinds[0].query()};
            const auto start = Clock::now();
            engine.retrieve(queries, 12, 6000, std::nullopt, 3);
            times.push_back(seconds(Clock::now() - start));
        }
        std::printf("  retrieve, 2 queries  median %7.2f ms, p95 %7.2f ms\n", median(times) * 1e3,
                    percentile(times, 0.95) * 1e3);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    wholeSearches(quick);
    std::vector<std::size_t> sizes = {10000, 100000};
    if (!quick) sizes.push_back(1000000);

    Random rng{0x9E3779B97F4A7C15ull};
    std::printf("vector top-%zu, %zu floats per row, %u hardware threads (medians)\n", kTopK, kDimension,
                std::thread::hardware_concurrency());
    for (std::size_t rows : sizes) {
        VectorIndex index;
        for (std::size_t i = 0; i < rows; ++i) {
            index.append(static_cast<std::int64_t>(i), static_cast<std::int64_t>(i / 8), "/bench", randomUnit(rng));
        }
        std::vector<std::vector<float>> queries;
        for (int q = 0; q < 8; ++q) queries.push_back(randomUnit(rng));
        for (int w = 0; w < 3; ++w) index.topK(queries[static_cast<std::size_t>(w)], kTopK);

        const bool largest = rows == 1000000;
        // At the largest size the streaming read runs between the queries, so both
        // see the same machine load.
        std::vector<float> buffer(largest ? rows * kDimension : 0, 1.0f);
        const int runs = largest ? 21 : rows >= 100000 ? 101 : 1001;
        std::vector<double> queryTimes;
        std::vector<double> streamTimes;
        std::size_t found = 0;
        for (int r = 0; r < runs; ++r) {
            const auto start = Clock::now();
            found += index.topK(queries[static_cast<std::size_t>(r) % queries.size()], kTopK).size();
            queryTimes.push_back(seconds(Clock::now() - start));
            if (largest) streamTimes.push_back(streamingRead(buffer));
        }
        const double perQuery = median(queryTimes);
        const double bytes = static_cast<double>(rows * kDimension * sizeof(float));
        const double scanGBs = bytes / perQuery / 1e9;
        std::printf("%8zu rows: %8.3f ms per query, %6.2f GB/s of matrix read, %zu hits per query\n", rows,
                    perQuery * 1e3, scanGBs, found / static_cast<std::size_t>(runs));
        if (largest) {
            const double streamGBs = bytes / median(streamTimes) / 1e9;
            std::printf("streaming read of %.2f GB on every thread: %.2f GB/s\n", bytes / 1e9, streamGBs);
            std::printf("bandwidth ratio: %.2f\n", scanGBs / streamGBs);
        }
    }
    return 0;
}

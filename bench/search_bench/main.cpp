// Vector search throughput: top-400 over 10,000 / 100,000 / 1,000,000 random
// 512-float rows. The scan reads the whole matrix once per query, so it is
// bounded by memory bandwidth; the program measures that bandwidth in the same
// run with a plain streaming read of an equally large buffer on every core, and
// ends with "bandwidth ratio: R" (scan GB/s over streaming GB/s at 1,000,000 rows).
//
//   search_bench [--quick]     --quick stops at 100,000 rows (and prints no ratio)

#include "search/vector_index.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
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

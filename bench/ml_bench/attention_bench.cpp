// The causal attention at Qwen3-4B's heads (32 query heads sharing 8
// key-value heads of 128): a decoded token after 16 and after 2,000 cached
// positions, and the last 512-token chunk of a 3,000-token prompt. Items a
// second are multiply-adds of the two products (scores and weighted values).

#include "ml/attention.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace orvane;

constexpr std::size_t kHeads = 32, kKvHeads = 8, kHeadDim = 128;

void attention(benchmark::State& state) {
    const auto start = static_cast<std::size_t>(state.range(0)), n = static_cast<std::size_t>(state.range(1));
    const std::size_t capacity = start + n, stride = capacity * kHeadDim;
    std::vector<float> row(kKvHeads * stride);
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<float>(i % 23) * 0.05f - 0.5f;
    std::vector<std::uint16_t> keys(row.size()), values(row.size());
    floatsToHalves(row.data(), row.size(), keys.data());
    floatsToHalves(row.data(), row.size(), values.data());
    Matrix queries(n, kHeads * kHeadDim), context;
    for (std::size_t i = 0; i < queries.values.size(); ++i) queries.values[i] = static_cast<float>(i % 19) * 0.05f;
    for (auto _ : state) {
        causalAttention(queries, start, {keys.data(), values.data(), stride}, {kHeads, kKvHeads, kHeadDim}, context);
        benchmark::DoNotOptimize(context.values.data());
    }
    // Each query sees the positions up to its own.
    const double seen = static_cast<double>(n) * static_cast<double>(start) + static_cast<double>(n * (n + 1) / 2);
    state.SetItemsProcessed(static_cast<std::int64_t>(static_cast<double>(state.iterations()) * 2 * seen * kHeads * kHeadDim));
}

BENCHMARK(attention)->ArgNames({"cached", "queries"})->Args({16, 1})->Args({2000, 1})->Args({2488, 512})
    ->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

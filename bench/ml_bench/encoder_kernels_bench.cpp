// The encoder's linear layers at E5-small's shapes for one batch (16 chunks of
// 128 tokens), on the wide kernels and on the portable sgemm tiles, so the two
// can be compared in one run. Items per second are multiply-adds.

#include "ml/tensor.h"

#include <benchmark/benchmark.h>

namespace {

using namespace orvane;

void linearLayer(benchmark::State& state, const char* kernels, std::size_t out, std::size_t in, Activation act) {
    if (!setEncoderKernels(kernels)) {
        state.SkipWithError("this processor cannot run these kernels");
        return;
    }
    constexpr std::size_t kRows = 16 * 128;
    Matrix x(kRows, in), y;
    for (std::size_t i = 0; i < x.values.size(); ++i) x.values[i] = static_cast<float>(i % 17) * 0.01f;
    std::vector<float> weight(out * in), bias(out, 0.5f);
    for (std::size_t i = 0; i < weight.size(); ++i) weight[i] = static_cast<float>(i % 13) * 0.001f;
    const LinearWeight w = LinearWeight::make(FloatBlock::owning(weight), FloatBlock::owning(bias), out, in);
    for (auto _ : state) {
        linear(x, w, act, y);
        benchmark::DoNotOptimize(y.values.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows * out * in));
}

BENCHMARK_CAPTURE(linearLayer, qkv_avx2, "avx2", 1152, 384, Activation::none)->UseRealTime();
BENCHMARK_CAPTURE(linearLayer, qkv_portable, "portable", 1152, 384, Activation::none)->UseRealTime();
BENCHMARK_CAPTURE(linearLayer, ffn_in_gelu_avx2, "avx2", 1536, 384, Activation::gelu)->UseRealTime();
BENCHMARK_CAPTURE(linearLayer, ffn_in_gelu_portable, "portable", 1536, 384, Activation::gelu)->UseRealTime();
BENCHMARK_CAPTURE(linearLayer, ffn_out_avx2, "avx2", 384, 1536, Activation::none)->UseRealTime();
BENCHMARK_CAPTURE(linearLayer, ffn_out_portable, "portable", 384, 1536, Activation::none)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

#include "ml/attention.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace orvane {
namespace {

// The causal attention against plain double arithmetic on the same 16-bit
// keys and values, on every kernel set (one this processor lacks is
// skipped), for the shapes its paths take: a decoded token (one query, its
// keys split among the workers; the cache read in place, its group of heads
// four at a time and the rest), a prompt's chunk after a cached prefix
// (blocks of queries, the last one short), few query rows (the plain loops)
// and many (the products, or tiles of rows over transposed keys, the last
// tiles short and the last keys not a whole tile), a real head size (128)
// and widths off the vector lanes.
struct AttentionCase {
    const char* name;
    std::size_t heads, kvHeads, headDim, start, n;
};
constexpr AttentionCase kCases[] = {
    {"decoded token after a long context", 8, 2, 128, 1500, 1},
    {"prompt chunk after a prefix", 4, 2, 32, 300, 150},
    {"first chunk, one head a group", 2, 2, 64, 0, 70},
    {"few rows, odd head size", 6, 3, 6, 257, 3},
    {"many rows, odd head size", 3, 1, 10, 40, 33},
    {"decoded token, five heads a group, three vectors a head", 10, 2, 48, 700, 1},
    {"two tokens, three heads a group, one vector a head", 6, 2, 16, 520, 2},
    {"eleven heads a group: tiles of eight, two and one", 11, 1, 16, 100, 1},
};

class CausalAttentionTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        previous_ = attentionKernelName();
        if (!setAttentionKernels(GetParam())) GTEST_SKIP() << "this processor cannot run the " << GetParam() << " kernels";
    }
    void TearDown() override { setAttentionKernels(previous_); }

private:
    std::string previous_;
};

INSTANTIATE_TEST_SUITE_P(KernelSets, CausalAttentionTest, ::testing::Values("portable", "avx2", "avx512"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(CausalAttentionTest, EveryPathMeetsTheSoftmaxOfThePlainProducts) {
    std::mt19937 rng(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (const AttentionCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::size_t positions = c.start + c.n, capacity = positions + 5;  // the cache holds more than is used
        const std::size_t stride = capacity * c.headDim;
        std::vector<std::uint16_t> keys(c.kvHeads * stride), values(keys.size());
        std::vector<float> row(c.headDim);
        for (std::size_t h = 0; h < c.kvHeads; ++h)
            for (std::size_t p = 0; p < positions; ++p) {
                // Keys of a large spread, so the softmax's peak moves from block to block.
                for (float& v : row) v = 3.0f * normal(rng);
                floatsToHalves(row.data(), c.headDim, keys.data() + h * stride + p * c.headDim);
                for (float& v : row) v = normal(rng);
                floatsToHalves(row.data(), c.headDim, values.data() + h * stride + p * c.headDim);
            }
        Matrix queries(c.n, c.heads * c.headDim), context;
        for (float& v : queries.values) v = normal(rng);
        causalAttention(queries, c.start, {keys.data(), values.data(), stride}, {c.heads, c.kvHeads, c.headDim},
                        context);
        ASSERT_EQ(context.rows, c.n);
        ASSERT_EQ(context.cols, c.heads * c.headDim);

        std::vector<float> key(c.headDim), value(c.headDim);
        double worst = 0;
        for (std::size_t t = 0; t < c.n; ++t)
            for (std::size_t h = 0; h < c.heads; ++h) {
                const std::size_t kv = h / (c.heads / c.kvHeads);
                const float* q = queries.row(t) + h * c.headDim;
                std::vector<double> scores(c.start + t + 1), out(c.headDim, 0.0);
                double peak = -INFINITY, sum = 0;
                for (std::size_t p = 0; p < scores.size(); ++p) {
                    halvesToFloats(keys.data() + kv * stride + p * c.headDim, c.headDim, key.data());
                    double dot = 0;
                    for (std::size_t d = 0; d < c.headDim; ++d) dot += static_cast<double>(q[d]) * key[d];
                    scores[p] = dot / std::sqrt(static_cast<double>(c.headDim));
                    peak = std::max(peak, scores[p]);
                }
                for (std::size_t p = 0; p < scores.size(); ++p) {
                    const double weight = std::exp(scores[p] - peak);
                    sum += weight;
                    halvesToFloats(values.data() + kv * stride + p * c.headDim, c.headDim, value.data());
                    for (std::size_t d = 0; d < c.headDim; ++d) out[d] += weight * value[d];
                }
                for (std::size_t d = 0; d < c.headDim; ++d)
                    worst = std::max(worst, std::abs(out[d] / sum - context.row(t)[h * c.headDim + d]));
            }
        // Float sums of a few thousand terms of size 1, against double ones.
        EXPECT_LT(worst, 2e-4);
    }
}

// Each value at every place of a run of 37 (vectors of 16 or 8 and a scalar
// tail), so the set's vector conversions and its tail all meet it.
TEST_P(CausalAttentionTest, HalvesHoldValuesInRangeRoundToNearestAndClampThoseBeyond) {
    struct Case {
        float in, out;
    };
    const Case cases[] = {
        {0.0f, 0.0f},
        {-1.5f, -1.5f},
        {0.099975586f, 0.099975586f},      // exactly a half
        {1.0f + 1.0f / 2048, 1.0f},        // halfway between two halves: to the even one
        {1.0f + 3.0f / 2048, 1.0f + 1.0f / 512},
        {65504.0f, 65504.0f},
        {1e6f, 65504.0f},                  // beyond the range: its largest finite value
        {-1e6f, -65504.0f},
        {INFINITY, 65504.0f},
        {5.9604645e-8f, 5.9604645e-8f},    // the smallest subnormal half, not zero
    };
    constexpr std::size_t kRun = 37;
    for (const Case& c : cases)
        for (std::size_t at = 0; at < kRun; ++at) {
            std::vector<float> in(kRun, 2.0f), out(kRun);
            std::vector<std::uint16_t> halves(kRun);
            in[at] = c.in;
            floatsToHalves(in.data(), kRun, halves.data());
            halvesToFloats(halves.data(), kRun, out.data());
            ASSERT_EQ(out[at], c.out) << c.in << " at " << at;
            ASSERT_EQ(out[(at + 1) % kRun], 2.0f);
        }
    const float nan = NAN;
    std::uint16_t half;
    float back;
    floatsToHalves(&nan, 1, &half);
    halvesToFloats(&half, 1, &back);
    EXPECT_TRUE(std::isnan(back));
}

}  // namespace
}  // namespace orvane

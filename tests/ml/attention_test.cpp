#include "ml/attention.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace orvane {
namespace {

// The causal attention against plain double arithmetic on the same 16-bit
// keys and values, for the shapes its paths take: a decoded token (one
// query, its keys split among the workers), a prompt's chunk after a cached
// prefix (blocks of queries, the last one short), few query rows (the plain
// loops) and many (the products), a real head size (128) and widths off the
// vector lanes.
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
};

TEST(CausalAttentionTest, EveryPathMeetsTheSoftmaxOfThePlainProducts) {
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

TEST(CausalAttentionTest, HalvesHoldValuesInRangeAndClampThoseBeyond) {
    const float in[] = {0.0f, -1.5f, 0.099975586f, 65504.0f, 1e6f, -1e6f, 6e-8f};
    std::uint16_t halves[std::size(in)];
    float out[std::size(in)];
    floatsToHalves(in, std::size(in), halves);
    halvesToFloats(halves, std::size(in), out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], -1.5f);
    EXPECT_EQ(out[2], 0.099975586f);
    EXPECT_EQ(out[3], 65504.0f);
    EXPECT_EQ(out[4], 65504.0f);
    EXPECT_EQ(out[5], -65504.0f);
    EXPECT_NEAR(out[6], 6e-8f, 3e-8f);  // a subnormal half, not zero
    EXPECT_GT(out[6], 0.0f);
}

}  // namespace
}  // namespace orvane

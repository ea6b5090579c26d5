#include "ml/quantized.h"
#include "ml/safetensors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace orvane {
namespace {

// The batch product of 4-bit weights on every kernel set with int8 products
// (one this processor lacks is skipped), against double arithmetic on the
// same weights: groups of one code block, of part of one and of two, weight
// rows that end inside a panel, batches that end inside a band, and rows of
// many groups.
class Int8BatchProductTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        previous_ = quantKernelName();
        if (!setQuantKernels(GetParam())) GTEST_SKIP() << "this processor cannot run the " << GetParam() << " kernels";
        if (!quantMatMulUsesInt8()) GTEST_SKIP() << "the " << GetParam() << " kernels have no int8 products";
    }
    void TearDown() override { setQuantKernels(previous_); }

private:
    std::string previous_;
};

INSTANTIATE_TEST_SUITE_P(KernelSets, Int8BatchProductTest,
                         ::testing::Values("avx2", "avx512", "avx512-vnni", "wide-on-avx2"), [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_P(Int8BatchProductTest, EveryGroupSizeAndRaggedEdgeMeetsTheExactProduct) {
    struct Case {
        int groupSize;
        std::size_t rows, cols, batch;
    };
    // (The last has enough groups to a row for the scales to be unpacked a
    // run of sixteen at a time, and some after the run.)
    const Case cases[] = {{64, 40, 256, 7}, {32, 17, 192, 9}, {128, 33, 384, 5}, {64, 64, 128, 1}, {32, 21, 640, 6}};
    std::mt19937 rng(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE("groups of " + std::to_string(c.groupSize) + ", " + std::to_string(c.batch) + " rows");
        std::vector<float> weights(c.rows * c.cols);
        for (float& v : weights) v = normal(rng);
        const QuantizedTensor q = quantizeAffine(weights, c.rows, c.cols, 4, c.groupSize);
        std::vector<std::uint16_t> halves;
        for (float s : q.scales) halves.push_back(floatToBfloat16(s));
        for (float b : q.biases) halves.push_back(floatToBfloat16(b));
        QuantMatrix w;
        w.rows = c.rows;
        w.cols = c.cols;
        w.bits = 4;
        w.groupSize = c.groupSize;
        w.packed = reinterpret_cast<const std::uint8_t*>(q.words.data());
        w.scales = reinterpret_cast<const std::uint8_t*>(halves.data());
        w.biases = reinterpret_cast<const std::uint8_t*>(halves.data() + q.scales.size());
        // Activations with an outlier a row, as a model's have: it sets its block's scale.
        Matrix x(c.batch, c.cols), y;
        for (float& v : x.values) v = normal(rng);
        for (std::size_t r = 0; r < c.batch; ++r) x.row(r)[(r * 37) % c.cols] = 20.0f;
        quantMatMul(w, x, y);
        ASSERT_EQ(y.rows, c.batch);
        ASSERT_EQ(y.cols, c.rows);
        // Each activation is coded to within half a step of its block's codes
        // (64 values, or the group when smaller), a step being the block's
        // largest magnitude ÷ 127: the product is off by at most Σ |w| · half
        // its step, plus the float sums' rounding.
        const std::size_t block = std::min<std::size_t>(64, static_cast<std::size_t>(c.groupSize));
        std::vector<float> row(c.cols);
        for (std::size_t o = 0; o < c.rows; ++o) {
            dequantizeRow(w, o, row.data());
            for (std::size_t r = 0; r < c.batch; ++r) {
                const float* in = x.row(r);
                double exact = 0, bound = 1e-4;
                for (std::size_t k = 0; k < c.cols; ++k) {
                    float peak = 0;
                    for (std::size_t j = k / block * block; j < (k / block + 1) * block; ++j) peak = std::max(peak, std::fabs(in[j]));
                    exact += static_cast<double>(row[k]) * in[k];
                    bound += std::fabs(row[k]) * (peak / 127.0 / 2 + 1e-6 * std::fabs(in[k]));
                }
                ASSERT_NEAR(y.row(r)[o], exact, bound) << "row " << o << ", batch row " << r;
            }
        }
    }
}

}  // namespace
}  // namespace orvane

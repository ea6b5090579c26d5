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
        bool oneThread = false;  // few tasks a thread take the kernel set's widest tiles
    };
    // (The fifth has enough groups to a row for the scales to be unpacked a
    // run of sixteen at a time, and some after the run; the sixth has rows
    // whose words are not a whole run of a panel's width, unpacked one at a
    // time; the seventh, on one thread, has tiles of the most rows a call
    // takes and a last tile of 100 rows, whole panels and part of one. The
    // last two have rows longer than a kernel's pass, cut into chunks of
    // whole groups that are no power of two long, of groups of one block
    // and of two, and a last tile of part of a panel.)
    const Case cases[] = {{64, 40, 256, 7},  {32, 17, 192, 9},      {128, 33, 384, 5},
                          {64, 64, 128, 1},  {32, 21, 640, 6},      {32, 13, 96, 5},
                          {64, 484, 256, 7, true}, {64, 37, 8448, 6}, {128, 19, 8320, 3}};
    std::mt19937 rng(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE("groups of " + std::to_string(c.groupSize) + ", " + std::to_string(c.rows) + " × " +
                     std::to_string(c.batch) + " rows");
        const ParallelThreadBound bound(c.oneThread ? 1 : parallelThreads());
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

// Every weight at its largest code (15) against activations at their largest
// codes (±127), for group sizes that the kernels read in one, two and four
// halves of 32 columns: a product's 16-bit sums then reach 30,480 a lane, so
// a kernel that let them run longer before widening, added them with
// saturation, or multiplied unmasked nibbles (pairs past 32,767) would be far
// off. Weight rows fill a pair of panels and one more; the batch ends inside
// a band.
TEST_P(Int8BatchProductTest, LargestCodesAddUpWithoutSaturating) {
    constexpr std::size_t kRows = 24, kCols = 512, kBatch = 6;
    for (const int groupSize : {32, 64, 128}) {
        SCOPED_TRACE("groups of " + std::to_string(groupSize));
        const std::vector<std::uint32_t> words(kRows * kCols / 8, 0xffffffffu);
        const std::size_t groups = kRows * kCols / static_cast<std::size_t>(groupSize);
        std::vector<std::uint16_t> halves(2 * groups, floatToBfloat16(0.0f));
        std::fill(halves.begin(), halves.begin() + static_cast<std::ptrdiff_t>(groups), floatToBfloat16(1.0f));
        QuantMatrix w;
        w.rows = kRows;
        w.cols = kCols;
        w.bits = 4;
        w.groupSize = groupSize;
        w.packed = reinterpret_cast<const std::uint8_t*>(words.data());
        w.scales = reinterpret_cast<const std::uint8_t*>(halves.data());
        w.biases = reinterpret_cast<const std::uint8_t*>(halves.data() + groups);
        // All +1, all −1, halves of opposite signs, a large scale, and signs
        // that change every 32 columns.
        Matrix x(kBatch, kCols), y;
        for (std::size_t k = 0; k < kCols; ++k) {
            x.row(0)[k] = 1.0f;
            x.row(1)[k] = -1.0f;
            x.row(2)[k] = k < kCols / 2 ? 1.0f : -1.0f;
            x.row(3)[k] = 300.0f;
            x.row(4)[k] = (k / 32) % 2 ? -2.0f : 2.0f;
            x.row(5)[k] = -0.25f;
        }
        quantMatMul(w, x, y);
        ASSERT_EQ(y.rows, kBatch);
        ASSERT_EQ(y.cols, kRows);
        for (std::size_t r = 0; r < kBatch; ++r) {
            double exact = 0;
            for (std::size_t k = 0; k < kCols; ++k) exact += 15.0 * x.row(r)[k];
            for (std::size_t o = 0; o < kRows; ++o)
                ASSERT_NEAR(y.row(r)[o], exact, 1e-4 * 15.0 * kCols * std::fabs(x.row(r)[0]) + 1e-3)
                    << "row " << o << ", batch row " << r;
        }
    }
}

}  // namespace
}  // namespace orvane

#include "ml/qwen3_model.h"

#include "ml/quantized.h"
#include "ml/safetensors.h"
#include "ml/tiny_qwen3.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace orvane {
namespace {

using testing::KernelChoice;
using testing::TinyQwen3;

// The kernel sets to run a model test on, with how close to the reference's
// logits each must come: with 4-bit weights, whose products the vector sets
// run on int8 codes of the activations, and with 8-bit or plain weights,
// which they run in floats. Each bound is about 1.3 times the worst error
// measured on the tiny models (0.097 on codes; 0.0069 in floats, most of it
// the keys and values held in 16 bits; 0.0019 for the portable set's 4-bit).
struct KernelCase {
    const char* name;
    double tolerance4, toleranceOther;
};
constexpr KernelCase kKernelCases[] = {{"portable", 2.5e-3, 9e-3},
                                       {"avx2", 0.125, 9e-3},
                                       {"avx512", 0.125, 9e-3},
                                       {"avx512-vnni", 0.125, 9e-3},
                                       {"wide-on-avx2", 0.125, 9e-3}};
using testing::TinyQwen3Options;

// How far a product on int8 codes of its input may fall from the exact one,
// as a share of the root of the sum of its squared terms: a code's error is
// at most half a step, 1/254 of its block's largest magnitude, and such
// errors add up like a random walk over the terms.
constexpr double kCodeError = 0.03;

class Qwen3Test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(test.begin(), test.end(), '/', '-');  // a parameterised test's index
        dir_ = std::filesystem::temp_directory_path() / ("orvane-qwen3-" + std::to_string(::getpid()) + "-" + test);
        std::filesystem::remove_all(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string folder(const std::string& name = "model") const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

// A test run on one kernel set; a set this processor lacks is skipped, and says so.
class KernelSetTest : public Qwen3Test, public ::testing::WithParamInterface<KernelCase> {
protected:
    void SetUp() override {
        Qwen3Test::SetUp();
        choice_.emplace(GetParam().name);
        if (!choice_->available) GTEST_SKIP() << "this processor cannot run the " << GetParam().name << " kernels";
    }
    double tolerance(int bits) const { return bits == 4 ? GetParam().tolerance4 : GetParam().toleranceOther; }
    bool isPortable() const { return std::string(GetParam().name) == "portable"; }

    std::optional<KernelChoice> choice_;
};

INSTANTIATE_TEST_SUITE_P(Kernels, KernelSetTest, ::testing::ValuesIn(kKernelCases),
                         [](const ::testing::TestParamInfo<KernelCase>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

double maxDifference(const std::vector<float>& a, const std::vector<double>& b) {
    double worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

const std::vector<int> kPrompt = {3, 17, 42, 5, 88, 61, 0, 95, 23, 23, 7};

TEST_P(KernelSetTest, LogitsMatchTheReferenceForEveryLayout) {
    const struct {
        const char* name;
        TinyQwen3Options options;
    } cases[] = {
        {"dense 4-bit, sharded", {false, 4, 64, true, false}},
        {"dense 8-bit, one file, tied head", {false, 8, 64, false, true}},
        {"dense 4-bit, groups of 32", {false, 4, 32, true, false}},
        {"dense plain floats", {false, 0, 0, true, false}},
        {"experts 4-bit, sharded", {true, 4, 64, true, false}},
        {"experts plain floats, tied head", {true, 0, 0, false, true}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder("m" + std::to_string(index++));
        TinyQwen3Options options = c.options;
        auto tiny = TinyQwen3::create(path, options);
        std::string error;
        auto model = Qwen3Model::load(path, &error);
        ASSERT_TRUE(model) << error;
        EXPECT_EQ(model->config().mixtureOfExperts, options.mixtureOfExperts);
        const auto reference = tiny.referenceLogits(kPrompt);
        KvCache cache(model->config());
        std::vector<float> logits;
        ASSERT_TRUE(model->forward(cache, kPrompt, logits, &error)) << error;
        EXPECT_EQ(cache.length(), kPrompt.size());
        ASSERT_EQ(logits.size(), static_cast<std::size_t>(tiny.vocab));
        EXPECT_LT(maxDifference(logits, reference.back()), tolerance(options.bits));
    }
}

TEST_P(KernelSetTest, ChunkedPrefillAndDecodeGiveTheSameLogits) {
    for (bool experts : {false, true}) {
        SCOPED_TRACE(experts ? "experts" : "dense");
        const std::string path = folder(experts ? "moe" : "dense");
        auto tiny = TinyQwen3::create(path, {experts, 4, 64, true, false});
        auto model = Qwen3Model::load(path);
        ASSERT_TRUE(model);
        const auto reference = tiny.referenceLogits(kPrompt);

        // Token by token: every step's logits match the reference at that position.
        KvCache stepwise(model->config());
        std::vector<float> logits;
        for (std::size_t t = 0; t < kPrompt.size(); ++t) {
            ASSERT_TRUE(model->forward(stepwise, std::span(kPrompt).subspan(t, 1), logits));
            EXPECT_LT(maxDifference(logits, reference[t]), tolerance(4)) << "position " << t;
        }
        const std::vector<float> decoded = logits;

        // Chunks of 4, 4 and 3.
        KvCache chunked(model->config());
        for (std::size_t t = 0; t < kPrompt.size(); t += 4)
            ASSERT_TRUE(model->forward(chunked, std::span(kPrompt).subspan(t, std::min<std::size_t>(4, kPrompt.size() - t)), logits));
        EXPECT_LT(maxDifference(logits, reference.back()), tolerance(4));
        if (isPortable()) {
            for (std::size_t i = 0; i < logits.size(); ++i) EXPECT_NEAR(logits[i], decoded[i], 1e-4) << i;
        }
    }
}

TEST_P(KernelSetTest, LongPromptsMatchTheReferenceAcrossAttentionBlocks) {
    // 333 tokens: several blocks of queries and more than one block of keys,
    // read whole and in two chunks whose boundary falls inside a key block.
    // Then tokens decoded after the prompt, up to 700 positions (three blocks
    // of 256 keys, the last partly filled): a decoded token has one attention
    // task a key-value head, so each task's keys are split into runs and merged.
    std::vector<int> prompt(700);
    std::mt19937 rng(3);
    for (int& t : prompt) t = static_cast<int>(rng() % 96);
    const auto head = std::span(prompt).first(333);
    for (bool experts : {false, true}) {
        SCOPED_TRACE(experts ? "experts" : "dense");
        TinyQwen3Options options{experts, 4, 64, true, false};
        options.maxPositions = 1024;
        const std::string path = folder(experts ? "moe" : "dense");
        auto tiny = TinyQwen3::create(path, options);
        auto model = Qwen3Model::load(path);
        ASSERT_TRUE(model);
        const auto references = tiny.referenceLogits(prompt);
        const auto& reference = references[head.size() - 1];
        std::vector<float> whole, chunked;
        KvCache one(model->config()), two(model->config());
        ASSERT_TRUE(model->forward(one, head, whole));
        ASSERT_TRUE(model->forward(two, head.first(200), chunked));
        ASSERT_TRUE(model->forward(two, head.subspan(200), chunked));
        EXPECT_LT(maxDifference(whole, reference), tolerance(4));
        EXPECT_LT(maxDifference(chunked, reference), tolerance(4));

        // Decoded one at a time across the edge of the second key block,
        // then once more at the end of the context.
        std::vector<float> logits;
        for (const std::size_t t : {510, 511, 512, 513, 699}) {
            if (two.length() < t) {
                const auto chunk = std::span(prompt).subspan(two.length(), t - two.length());
                ASSERT_TRUE(model->forward(two, chunk, logits));
            }
            ASSERT_TRUE(model->forward(two, std::span(prompt).subspan(t, 1), logits));
            EXPECT_LT(maxDifference(logits, references[t]), tolerance(4)) << "position " << t;
        }
    }
}

TEST_F(Qwen3Test, ForwardRefusesBadTokensAndOverlongContextsWithoutTouchingTheCache) {
    TinyQwen3::create(folder(), {});
    auto model = Qwen3Model::load(folder());
    ASSERT_TRUE(model);
    KvCache cache(model->config());
    std::vector<float> logits;
    std::string error;
    ASSERT_TRUE(model->forward(cache, std::vector<int>{1, 2, 3}, logits));
    EXPECT_FALSE(model->forward(cache, std::vector<int>{4, 96}, logits, &error));
    EXPECT_NE(error.find("vocabulary"), std::string::npos);
    EXPECT_FALSE(model->forward(cache, std::vector<int>{4, -1}, logits));
    EXPECT_FALSE(model->forward(cache, std::vector<int>(62, 1), logits, &error));  // context is 64
    EXPECT_NE(error.find("context"), std::string::npos);
    EXPECT_FALSE(model->forward(cache, std::vector<int>{}, logits));
    EXPECT_EQ(cache.length(), 3u);
    EXPECT_TRUE(model->forward(cache, std::vector<int>(61, 1), logits));
    EXPECT_EQ(cache.length(), 64u);
}

TEST_F(Qwen3Test, HostileConfigsAreRefused) {
    const nlohmann::json good = nlohmann::json::parse(TinyQwen3{}.configJson());
    ASSERT_TRUE(Qwen3Config::parse(good.dump()));
    const struct {
        const char* key;
        nlohmann::json value;
    } cases[] = {
        {"model_type", "llama"},
        {"model_type", nullptr},
        {"hidden_size", 1 << 30},
        {"hidden_size", -64},
        {"hidden_size", 64.5},
        {"vocab_size", 0},
        {"num_hidden_layers", 100000},
        {"num_key_value_heads", 3},
        {"num_key_value_heads", 8},
        {"head_dim", 33},
        {"rms_norm_eps", -1},
        {"rope_theta", "big"},
        {"rope_scaling", {{"type", "yarn"}, {"factor", 4}}},
        {"max_position_embeddings", 1ll << 40},
        {"tie_word_embeddings", "yes"},
        {"quantization", {{"group_size", 64}, {"bits", 3}}},
        {"quantization", {{"group_size", 7}, {"bits", 4}}},
        {"quantization", {{"group_size", 64}, {"bits", 4}, {"model.layers.0.mlp.gate", {{"bits", 2}}}}},
    };
    for (const auto& c : cases) {
        nlohmann::json config = good;
        config[c.key] = c.value;
        std::string error;
        EXPECT_FALSE(Qwen3Config::parse(config.dump(), &error)) << c.key << " = " << c.value.dump();
        EXPECT_FALSE(error.empty());
    }
    nlohmann::json moe = good;
    moe["model_type"] = "qwen3_moe";
    EXPECT_FALSE(Qwen3Config::parse(moe.dump())) << "experts need their sizes";
    moe.update({{"num_experts", 8}, {"num_experts_per_tok", 9}, {"moe_intermediate_size", 64}});
    EXPECT_FALSE(Qwen3Config::parse(moe.dump())) << "more experts a token than there are";
    EXPECT_FALSE(Qwen3Config::parse("[1, 2]"));
    EXPECT_FALSE(Qwen3Config::parse("{\"model_type\": \"qwen3\""));
}

TEST_F(Qwen3Test, MixtureConfigsMarkTheirSparseLayers) {
    nlohmann::json config = nlohmann::json::parse(TinyQwen3{}.configJson());
    config.update({{"model_type", "qwen3_moe"}, {"num_hidden_layers", 6}, {"num_experts", 8},
                   {"num_experts_per_tok", 2}, {"moe_intermediate_size", 64}, {"decoder_sparse_step", 2},
                   {"mlp_only_layers", {3}}, {"norm_topk_prob", true}});
    auto parsed = Qwen3Config::parse(config.dump());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->sparseLayers, (std::vector<bool>{false, true, false, false, false, true}));
    EXPECT_TRUE(parsed->normTopKProb);
}

// Rewrites one tensor of a shard (by editing its header) and expects the load to fail.
TEST_F(Qwen3Test, InconsistentOrTruncatedWeightsAreRefused) {
    const auto shard = [&](const std::string& path, int n) {
        return path + "/model-0000" + std::to_string(n) + "-of-00002.safetensors";
    };
    const auto expectRefused = [&](const std::string& path, const char* what) {
        std::string error;
        EXPECT_FALSE(Qwen3Model::load(path, &error)) << what;
        EXPECT_FALSE(error.empty()) << what;
    };

    {  // a truncated shard
        const std::string path = folder("truncated");
        TinyQwen3::create(path, {});
        std::filesystem::resize_file(shard(path, 1), std::filesystem::file_size(shard(path, 1)) - 100);
        expectRefused(path, "truncated shard");
    }
    {  // a missing shard
        const std::string path = folder("missing");
        TinyQwen3::create(path, {});
        std::filesystem::remove(shard(path, 2));
        expectRefused(path, "missing shard");
    }
    {  // an index that points outside the folder
        const std::string path = folder("escape");
        TinyQwen3::create(path, {});
        std::ifstream in(path + "/model.safetensors.index.json");
        nlohmann::json index = nlohmann::json::parse(in);
        index["weight_map"]["model.norm.weight"] = "../elsewhere.safetensors";
        std::ofstream(path + "/model.safetensors.index.json") << index.dump();
        expectRefused(path, "index leaving the folder");
    }
    {  // a config whose sizes disagree with the weights
        const std::string path = folder("mismatch");
        auto tiny = TinyQwen3::create(path, {});
        tiny.intermediate = 192;
        std::ofstream(path + "/config.json") << tiny.configJson();
        expectRefused(path, "intermediate size disagreeing with the weights");
    }
    {  // a config that says 8 bits for 4-bit weights
        const std::string path = folder("bits");
        auto tiny = TinyQwen3::create(path, {});
        tiny.options.bits = 8;
        std::ofstream(path + "/config.json") << tiny.configJson();
        expectRefused(path, "bits disagreeing with the weights");
    }
    {  // quantised weights with no biases
        const std::string path = folder("biases");
        TinyQwen3::create(path, {false, 4, 64, false, false});
        auto file = SafeTensorsFile::open(path + "/model.safetensors");
        ASSERT_TRUE(file);
        std::vector<NamedTensor> kept;
        for (const auto& [name, info] : file->tensors()) {
            if (name == "model.layers.1.mlp.up_proj.biases") continue;
            NamedTensor t{name, info.shape, {}, info.dtype};
            if (info.dtype == DType::U32) {
                t.words.resize(info.elementCount());
                std::memcpy(t.words.data(), file->bytes(info), info.end - info.begin);
            } else {
                auto f = file->floats(name, info.shape);
                ASSERT_TRUE(f);
                t.values.assign(f->data, f->data + f->size);
            }
            kept.push_back(std::move(t));
        }
        file.reset();
        ASSERT_TRUE(writeSafeTensors(path + "/model.safetensors", kept));
        expectRefused(path, "missing biases");
    }
    expectRefused(folder("nothing-here"), "no folder");
}

// A matrix quantised by our quantiser, with BF16 (or F16) scales and biases, and the view the kernels read.
struct Quantised {
    Quantised(const std::vector<float>& w, std::size_t rows, std::size_t cols, int bits, int group, bool bf16 = true)
        : tensor(quantizeAffine(w, rows, cols, bits, group, bf16)) {
        const auto to16 = [bf16](float v) { return bf16 ? floatToBfloat16(v) : floatToHalf(v); };
        for (float s : tensor.scales) scales.push_back(to16(s));
        for (float b : tensor.biases) biases.push_back(to16(b));
        matrix.rows = rows;
        matrix.cols = cols;
        matrix.bits = bits;
        matrix.groupSize = group;
        matrix.bf16Scales = bf16;
        matrix.packed = reinterpret_cast<const std::uint8_t*>(tensor.words.data());
        matrix.scales = reinterpret_cast<const std::uint8_t*>(scales.data());
        matrix.biases = reinterpret_cast<const std::uint8_t*>(biases.data());
    }
    QuantizedTensor tensor;
    std::vector<std::uint16_t> scales, biases;
    QuantMatrix matrix;
};

TEST_P(KernelSetTest, QuantiserAndKernelsAgreeWithPlainArithmetic) {
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_int_distribution<int> step(-127, 127);
    for (int bits : {4, 8})
        for (int group : {32, 64, 128, 256})
        for (bool bf16 : {true, false}) {
            SCOPED_TRACE("bits " + std::to_string(bits) + ", group " + std::to_string(group) + (bf16 ? ", BF16" : ", F16"));
            // 19 groups a row: the sets that take groups eight or sixteen at a
            // time end on a part; in groups of 64, sixteen blocks of 64 and then
            // three, a pair and a last block without a partner.
            const std::size_t rows = 70, cols = 19 * static_cast<std::size_t>(group);
            std::vector<float> w(rows * cols);
            for (float& v : w) v = normal(rng);
            const Quantised quantised(w, rows, cols, bits, group, bf16);
            const QuantizedTensor& q = quantised.tensor;
            const QuantMatrix& m = quantised.matrix;

            // Two inputs: one whose int8 codes are exact (multiples of 0.01 up
            // to ±1.27 with 1.27 in every block of 32), which every kernel set
            // must meet to float rounding; and a Gaussian one, which the int8
            // codes meet within their error (a small fraction of the typical
            // size of a term, times √cols).
            std::vector<float> exact(cols), gaussian(cols);
            for (std::size_t c = 0; c < cols; ++c) exact[c] = c % 32 == 5 ? 1.27f : 0.01f * static_cast<float>(step(rng));
            for (float& v : gaussian) v = normal(rng);
            std::vector<float> row(cols);
            for (const auto* input : {&exact, &gaussian}) {
                const std::vector<float>& x = *input;
                SCOPED_TRACE(input == &exact ? "exact codes" : "gaussian");
                // Single rows read int8 codes from groups of 64 on; batches from groups of 32.
                const bool codes = !isPortable() && bits == 4 && group % 64 == 0 && input == &gaussian;
                const bool batchCodes = !isPortable() && bits == 4 && input == &gaussian;
                std::vector<float> y(rows);
                const MatVec p{&m, x.data(), y.data()};
                quantMatVec({&p, 1});
                Matrix xs(3, cols), ys;
                for (std::size_t i = 0; i < 3; ++i) std::copy(x.begin(), x.end(), xs.row(i));
                quantMatMul(m, xs, ys);
                for (std::size_t r = 0; r < rows; ++r) {
                    // Dequantised values lie within half a step of the originals.
                    dequantizeRow(m, r, row.data());
                    double expected = 0, terms = 0;
                    for (std::size_t c = 0; c < cols; ++c) {
                        const float half = q.scales[r * (cols / group) + c / group] * 0.5f;
                        ASSERT_LE(std::abs(row[c] - w[r * cols + c]), half + 1e-2f * std::abs(w[r * cols + c]) + 1e-6f);
                        expected += static_cast<double>(row[c]) * x[c];
                        terms += static_cast<double>(row[c]) * row[c] * x[c] * x[c];
                    }
                    const double tight = 1e-3 * (1 + std::abs(expected));
                    EXPECT_NEAR(y[r], expected, codes ? kCodeError * std::sqrt(terms) : tight);
                    EXPECT_NEAR(ys.row(2)[r], expected, batchCodes ? kCodeError * std::sqrt(terms) : tight);
                }
            }
        }
}

TEST_P(KernelSetTest, EveryKernelSetReadsHalfFloatScalesAsThePortableOneDoes) {
    // F16 scales and biases from the edges of the format (subnormals, the
    // largest values, a negative zero), in 17 groups a row so that the sets
    // read sixteen at a time and then one; the last two rows also have an
    // infinite scale among the sixteen and a NaN bias in the last group.
    const std::uint16_t kHalves[] = {0x0001, 0x03ff, 0x0400, 0x3c00, 0x7bff, 0xfbff, 0x8000, 0x3555, 0xb0f0};
    const std::size_t rows = 4, group = 32, groups = 17, cols = groups * group;
    std::mt19937 rng(11);
    std::vector<std::uint32_t> words(rows * cols / 8);
    for (auto& word : words) word = static_cast<std::uint32_t>(rng());
    std::vector<std::uint16_t> scales(rows * groups), biases(rows * groups);
    for (std::size_t i = 0; i < scales.size(); ++i) {
        scales[i] = kHalves[rng() % std::size(kHalves)];
        biases[i] = kHalves[rng() % std::size(kHalves)];
    }
    scales[(rows - 2) * groups + 3] = 0x7c00;
    biases[(rows - 1) * groups + 16] = 0x7e00;
    QuantMatrix m;
    m.rows = rows;
    m.cols = cols;
    m.bits = 4;
    m.groupSize = static_cast<int>(group);
    m.bf16Scales = false;
    m.packed = reinterpret_cast<const std::uint8_t*>(words.data());
    m.scales = reinterpret_cast<const std::uint8_t*>(scales.data());
    m.biases = reinterpret_cast<const std::uint8_t*>(biases.data());
    std::vector<float> x(cols);
    for (std::size_t c = 0; c < cols; ++c) x[c] = static_cast<float>(c % 7) - 3.0f;

    const auto run = [&](std::vector<float>& values, std::vector<float>& y) {
        values.resize(rows * cols);
        for (std::size_t r = 0; r < rows; ++r) dequantizeRow(m, r, values.data() + r * cols);
        y.resize(rows);
        const MatVec p{&m, x.data(), y.data()};
        quantMatVec({&p, 1});
    };
    std::vector<float> portableValues, portableY;
    {
        KernelChoice choice("portable");
        run(portableValues, portableY);
    }
    ASSERT_FALSE(std::isfinite(portableY[rows - 2]));
    ASSERT_FALSE(std::isfinite(portableY[rows - 1]));
    std::vector<float> values, y;
    run(values, y);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (std::isnan(portableValues[i])) {
            ASSERT_TRUE(std::isnan(values[i])) << i;
        } else if (std::isinf(portableValues[i])) {
            ASSERT_EQ(values[i], portableValues[i]) << i;
        } else {
            ASSERT_NEAR(values[i], portableValues[i], 1e-6 * std::abs(portableValues[i]) + 1e-30) << i;
        }
    }
    for (std::size_t r = 0; r + 2 < rows; ++r) EXPECT_NEAR(y[r], portableY[r], 1e-5 * (1 + std::abs(portableY[r]))) << r;
    EXPECT_FALSE(std::isfinite(y[rows - 2]));
    EXPECT_FALSE(std::isfinite(y[rows - 1]));

    // The batch product reads the same scales, within its codes' error.
    Matrix xs(2, cols), ys;
    for (std::size_t i = 0; i < 2; ++i) std::copy(x.begin(), x.end(), xs.row(i));
    quantMatMul(m, xs, ys);
    for (std::size_t r = 0; r + 2 < rows; ++r) {
        double terms = 0;
        for (std::size_t c = 0; c < cols; ++c) terms += std::pow(static_cast<double>(portableValues[r * cols + c]) * x[c], 2);
        const double bound = isPortable() ? 1e-4 * (1 + std::abs(portableY[r])) : kCodeError * std::sqrt(terms);
        EXPECT_NEAR(ys.row(1)[r], portableY[r], bound) << r;
    }
    EXPECT_FALSE(std::isfinite(ys.row(1)[rows - 2]));
    EXPECT_FALSE(std::isfinite(ys.row(1)[rows - 1]));
}

TEST_P(KernelSetTest, ProductsSharingAnInputAndGatedPairsMatchEachProductRunAlone) {
    // One call over two inputs, each read by matrices of different layouts
    // (4-bit in groups of 64 and 32, 8-bit, plain floats) and twice by the
    // same layout: every product must see its input prepared for its own
    // layout, as when it runs alone.
    std::mt19937 rng(13);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const std::size_t rows = 40, cols = 256;
    std::vector<float> w(rows * cols);
    for (float& v : w) v = normal(rng);
    const Quantised q4(w, rows, cols, 4, 64), q4small(w, rows, cols, 4, 32), q8(w, rows, cols, 8, 64);
    QuantMatrix plain;
    plain.rows = rows;
    plain.cols = cols;
    plain.floats = w.data();
    std::vector<float> a(cols), b(cols);
    for (float& v : a) v = normal(rng);
    for (float& v : b) v = 3.0f * normal(rng);
    const QuantMatrix* matrices[] = {&q4.matrix, &q4small.matrix, &q8.matrix, &plain, &q4.matrix};
    std::vector<MatVec> together;
    std::vector<std::vector<float>> joint, alone;
    for (const auto* x : {&a, &b})
        for (const QuantMatrix* m : matrices) {
            joint.emplace_back(rows);
            alone.emplace_back(rows);
            together.push_back({m, x->data(), nullptr});
        }
    for (std::size_t i = 0; i < together.size(); ++i) {
        together[i].y = joint[i].data();
        const MatVec single{together[i].w, together[i].x, alone[i].data()};
        quantMatVec({&single, 1});
    }
    quantMatVec(together);
    for (std::size_t i = 0; i < together.size(); ++i)
        for (std::size_t r = 0; r < rows; ++r) ASSERT_EQ(joint[i][r], alone[i][r]) << "product " << i << ", row " << r;

    // Gated pairs (rows past a task of 32, across layouts) equal the gate
    // applied to the two plain products.
    const GatedMatVec pairs[] = {{&q4.matrix, &q8.matrix, a.data(), joint[0].data()},
                                 {&q4small.matrix, &plain, b.data(), joint[1].data()}};
    quantGatedMatVec(pairs);
    for (std::size_t r = 0; r < rows; ++r) {
        EXPECT_EQ(joint[0][r], silu(alone[0][r]) * alone[2][r]) << r;
        EXPECT_EQ(joint[1][r], silu(alone[6][r]) * alone[8][r]) << r;
    }
}

TEST_P(KernelSetTest, BatchedProductsCoverEveryTileAndBlockEdge) {
    // Shapes past one weight tile (256 rows; 64 for the int8 product), one
    // column slice (2048), one block of x rows (128; 512 for the int8 product),
    // with a last panel of weight rows and a last run of x rows cut short (300
    // and 515 are neither multiples of 8 nor of 16), run together in one call
    // with an empty batch.
    std::mt19937 rng(9);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    const std::size_t rows = 300, cols = 2048 + 128;
    std::vector<float> w(rows * cols);
    for (float& v : w) v = normal(rng);
    const Quantised held(w, rows, cols, 4, 64);
    const QuantMatrix& quantised = held.matrix;
    QuantMatrix plain;
    plain.rows = rows;
    plain.cols = cols;
    plain.floats = w.data();

    Matrix x(515, cols), none(0, cols);
    std::vector<std::size_t> checkedRows;  // every 13th row, and the last
    for (std::size_t i = 0; i < x.rows; i += 13) checkedRows.push_back(i);
    checkedRows.push_back(x.rows - 1);
    for (float& v : x.values) v = normal(rng);
    Matrix yq, yp, empty;
    const MatMul products[] = {{&quantised, &x, &yq}, {&plain, &x, &yp}, {&plain, &none, &empty}};
    quantMatMul(products);
    ASSERT_EQ(yq.rows, x.rows);
    ASSERT_EQ(yq.cols, rows);
    EXPECT_EQ(empty.rows, 0u);
    std::vector<float> row(cols);
    for (std::size_t r = 0; r < rows; ++r) {
        dequantizeRow(quantised, r, row.data());
        for (const std::size_t i : checkedRows) {
            double expectedQ = 0, expectedP = 0, terms = 0;
            for (std::size_t c = 0; c < cols; ++c) {
                expectedQ += static_cast<double>(row[c]) * x.row(i)[c];
                expectedP += static_cast<double>(w[r * cols + c]) * x.row(i)[c];
                terms += static_cast<double>(row[c]) * row[c] * x.row(i)[c] * x.row(i)[c];
            }
            const double boundQ = isPortable() ? 1e-3 * (1 + std::abs(expectedQ)) : kCodeError * std::sqrt(terms);
            ASSERT_NEAR(yq.row(i)[r], expectedQ, boundQ) << r << ", " << i;
            ASSERT_NEAR(yp.row(i)[r], expectedP, 1e-3 * (1 + std::abs(expectedP))) << r << ", " << i;
        }
    }
}

}  // namespace
}  // namespace orvane

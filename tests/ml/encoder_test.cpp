#include "ml/e5_embedder.h"
#include "ml/tensor.h"
#include "ml/safetensors.h"
#include "ml/tiny_model.h"
#include "ml/xlmr_encoder.h"
#include "ml/xlmr_tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Generated once: training the tokenizer is the slow part.
class EncoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new std::string((fs::temp_directory_path() / ("orvane-encoder-" + std::to_string(::getpid()))).string());
        model_ = new testing::TinyModel(testing::TinyModel::create(*folder_));
    }
    static void TearDownTestSuite() {
        fs::remove_all(*folder_);
        delete model_;
        delete folder_;
    }

    // A copy of the model folder to break in one way.
    std::string copyFolder(const std::string& name) {
        const std::string to = *folder_ + "-" + name;
        fs::remove_all(to);
        fs::copy(*folder_, to, fs::copy_options::recursive);
        return to;
    }

    static void expectClose(const std::vector<float>& got, const std::vector<double>& want, double tolerance) {
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tolerance) << "component " << i;
    }

    static std::string* folder_;
    static testing::TinyModel* model_;
};
std::string* EncoderTest::folder_ = nullptr;
testing::TinyModel* EncoderTest::model_ = nullptr;

TEST_F(EncoderTest, TokenizerShiftsIdsToTheXlmrVocabulary) {
    auto tokenizer = XlmrTokenizer::fromSerialized(model_->tokenizerModel);
    ASSERT_TRUE(tokenizer);
    for (const std::string text : {"The quick brown fox", "Le café est très chaud", "", "zzz ¤ ☃ unseen"}) {
        EXPECT_EQ(tokenizer->encode(text), model_->referenceTokens(text)) << text;
    }
    const auto unseen = tokenizer->encode("☃");
    EXPECT_NE(std::find(unseen.begin(), unseen.end(), XlmrTokenizer::kUnk), unseen.end());
    // Specials typed as text stay text.
    const auto typed = tokenizer->encode("<s> </s>");
    EXPECT_EQ(std::count(typed.begin(), typed.end(), XlmrTokenizer::kBos), 1);
    EXPECT_EQ(std::count(typed.begin(), typed.end(), XlmrTokenizer::kEos), 1);
    EXPECT_FALSE(XlmrTokenizer::fromSerialized("not a model"));
}

// Switches the encoder kernels for one scope and back.
class KernelScope {
public:
    explicit KernelScope(const char* name) : previous_(encoderKernelName()), ok_(setEncoderKernels(name)) {}
    ~KernelScope() { setEncoderKernels(previous_); }
    bool ok() const { return ok_; }

private:
    std::string previous_;
    bool ok_;
};

TEST_F(EncoderTest, EmbeddingsMatchTheReferenceForwardPass) {
    // The suite's model (heads of 4 values), one with the real model's head
    // size of 32, and one whose widths are not whole panels of the kernels.
    const auto shaped = [](const std::string& folder, int hidden, int heads, int intermediate) {
        testing::TinyModel shape;
        shape.hidden = hidden;
        shape.heads = heads;
        shape.intermediate = intermediate;
        return testing::TinyModel::create(folder, 7, shape);
    };
    const std::string realFolder = *folder_ + "-heads32", oddFolder = *folder_ + "-odd";
    const testing::TinyModel real = shaped(realFolder, 64, 2, 100), odd = shaped(oddFolder, 24, 3, 40);
    const struct {
        const char* name;
        const testing::TinyModel* model;
        std::string folder;
    } shapes[] = {{"heads of 4", model_, *folder_}, {"heads of 32", &real, realFolder}, {"widths of 24 and 40", &odd, oddFolder}};
    const std::vector<std::string> texts = {"passage: The quick brown fox jumps over the lazy dog.",
                                            "query: café", "x", "Meeting notes about the garden project in spring."};
    bool skipped = false;
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::string error;
        auto model = E5Model::load(shape.folder, &error);
        ASSERT_TRUE(model) << error;
        EXPECT_EQ(model->dimension(), shape.model->hidden);
        EXPECT_EQ(model->maxTokens(), 512);
        std::vector<std::vector<int>> ids;
        for (const auto& t : texts) ids.push_back(shape.model->referenceTokens(t));
        const auto reference = shape.model->referenceEmbed(ids);
        for (const char* kernels : {"portable", "avx2"}) {
            const KernelScope scope(kernels);
            if (!scope.ok()) {
                skipped = true;
                continue;
            }
            const auto vectors = model->embed(texts);
            ASSERT_EQ(vectors.size(), texts.size());
            for (std::size_t i = 0; i < texts.size(); ++i) {
                SCOPED_TRACE(std::string(kernels) + ": " + texts[i]);
                expectClose(vectors[i], reference[i], 2e-5);
            }
        }
    }
    fs::remove_all(realFolder);
    fs::remove_all(oddFolder);
    if (skipped) GTEST_SKIP() << "this processor lacks AVX2 and FMA: only the portable kernels ran";
}

TEST_F(EncoderTest, ATextGetsTheSameVectorAloneAndInAPaddedBatch) {
    auto model = E5Model::load(*folder_);
    ASSERT_TRUE(model);
    const std::string text = "Invoices from the bank";
    const auto alone = model->embed({text});
    const auto batched = model->embed({"A journey of a thousand miles begins with a single step, they say, and so on.",
                                       text, "Der schnelle braune Fuchs springt über den faulen Hund immer wieder."});
    ASSERT_EQ(batched.size(), 3u);
    for (std::size_t i = 0; i < alone[0].size(); ++i) EXPECT_NEAR(alone[0][i], batched[1][i], 1e-6);
}

TEST_F(EncoderTest, LongTextsAreCutToTheModelsPositions) {
    auto model = E5Model::load(*folder_);
    ASSERT_TRUE(model);
    std::mt19937 rng(3);
    const char* words[] = {"fox", "garden", "bank", "café", "Hund", "river", "sea", "notes"};
    std::string text;
    for (int i = 0; i < 2000; ++i) text += std::string(words[rng() % 8]) + " ";
    ASSERT_GT(model_->referenceTokens(text).size(), 2000u);

    const auto ids = model->tokens(text);
    ASSERT_EQ(ids.size(), 512u);
    EXPECT_EQ(ids.front(), XlmrTokenizer::kBos);
    EXPECT_EQ(ids.back(), XlmrTokenizer::kEos);
    auto expected = model_->referenceTokens(text);
    expected.resize(512);
    expected.back() = XlmrTokenizer::kEos;
    EXPECT_EQ(ids, expected);

    const auto vectors = model->embed({text});
    expectClose(vectors[0], model_->referenceEmbed({expected})[0], 2e-5);
}

TEST_F(EncoderTest, LoadFailuresSayWhatIsWrong) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> breakIt;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"no-tokenizer", [](const std::string& f) { fs::remove(f + "/sentencepiece.bpe.model"); },
         "sentencepiece.bpe.model"},
        {"no-weights", [](const std::string& f) { fs::remove(f + "/model.safetensors"); }, "no .safetensors"},
        {"no-config", [](const std::string& f) { fs::remove(f + "/config.json"); }, "config.json"},
        {"wrong-shape",
         [](const std::string& f) {
             std::vector<NamedTensor> tensors;
             for (const auto& name : testing::tensorNames(model_->layers)) {
                 const auto& w = model_->weights.at(name);
                 tensors.push_back({name, {static_cast<std::int64_t>(w.size())}, w, DType::F32});
             }
             ASSERT_TRUE(writeSafeTensors(f + "/model.safetensors", tensors));
         },
         "has shape"},
        {"vocabulary-too-small",
         [](const std::string& f) {
             std::ofstream(f + "/config.json")
                 << R"({"vocab_size": 8, "hidden_size": 16, "num_hidden_layers": 2, "num_attention_heads": 4,
                       "intermediate_size": 32, "max_position_embeddings": 514})";
         },
         "shape"},
        {"bad-pooling", [](const std::string& f) { std::ofstream(f + "/1_Pooling/config.json") << "[]"; }, "pooling"},
    };
    for (const auto& c : cases) {
        const std::string f = copyFolder(c.name);
        c.breakIt(f);
        std::string error;
        EXPECT_FALSE(E5Model::load(f, &error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        fs::remove_all(f);
    }
}

TEST(XlmrConfigTest, RefusesConfigsOutsideItsLimits) {
    const std::string base = R"("hidden_size": 16, "num_hidden_layers": 2, "num_attention_heads": 4,
                                "intermediate_size": 32, "max_position_embeddings": 514)";
    struct Case {
        std::string json;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"{" + base + "}", "lacks vocab_size"},
        {R"({"vocab_size": 99999999999, )" + base + "}", "out of range"},
        {R"({"vocab_size": "10", )" + base + "}", "not an integer"},
        {R"({"vocab_size": 10, "hidden_act": "relu", )" + base + "}", "gelu"},
        {R"({"vocab_size": 10, "pad_token_id": 600, )" + base + "}", "no room"},
        {R"({"vocab_size": 10, "hidden_size": 15, "num_hidden_layers": 2, "num_attention_heads": 4,
             "intermediate_size": 32, "max_position_embeddings": 514})",
         "multiple"},
        {"nonsense", "not a JSON object"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(XlmrConfig::fromJson(c.json, &error)) << c.json;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    const auto ok = XlmrConfig::fromJson(R"({"vocab_size": 10, "layer_norm_eps": 1e-12, )" + base + "}");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->maxTokens(), 512);
    EXPECT_FLOAT_EQ(ok->layerNormEps, 1e-12f);
}

TEST(PoolingTest, EachModeUsesOnlyItsOwnRows) {
    Matrix hidden(5, 2);
    hidden.values = {1, 0, 3, 0, -1, 2, 100, 100, 0, 4};  // sequence 1: rows 0–2, sequence 2: rows 3–4
    const std::vector<std::size_t> lengths = {3, 2};
    EXPECT_EQ(pool(hidden, lengths, Pooling::mean, false)[0], (std::vector<float>{1, 2.0f / 3}));
    EXPECT_EQ(pool(hidden, lengths, Pooling::cls, false)[1], (std::vector<float>{100, 100}));
    EXPECT_EQ(pool(hidden, lengths, Pooling::max, false)[0], (std::vector<float>{3, 2}));
    EXPECT_EQ(pool(hidden, lengths, Pooling::lastToken, false)[1], (std::vector<float>{0, 4}));
    EXPECT_EQ(pool(hidden, lengths, Pooling::lastToken, true)[1], (std::vector<float>{0, 1}));
    EXPECT_EQ(poolingFromJson(R"({"pooling_mode_cls_token": true})"), Pooling::cls);
    EXPECT_EQ(poolingFromJson(R"({})"), Pooling::mean);
}

// An encoder of random weights at shapes the tiny model does not reach: heads
// of 32 (a whole panel and more), an intermediate size off the panel width and
// sequences longer than one attention block.
std::unique_ptr<XlmrEncoder> randomEncoder() {
    XlmrConfig config;
    config.vocabSize = 60;
    config.hiddenSize = 64;
    config.numHiddenLayers = 2;
    config.numAttentionHeads = 2;
    config.intermediateSize = 100;
    config.maxPositionEmbeddings = 300;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> draw(-0.2f, 0.2f);
    const WeightLookup weights = [&](const std::string& name, const std::vector<std::int64_t>& shape,
                                     std::string*) -> std::optional<FloatBlock> {
        std::size_t n = 1;
        for (auto d : shape) n *= static_cast<std::size_t>(d);
        std::vector<float> values(n);
        const bool gain = name.ends_with("LayerNorm.weight");
        for (auto& v : values) v = gain ? 1.0f + draw(rng) : draw(rng);
        return FloatBlock::owning(std::move(values));
    };
    return XlmrEncoder::load(config, weights, "");
}

double cosine(const std::vector<float>& a, const std::vector<float>& b) {
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += static_cast<double>(a[i]) * b[i];
        na += static_cast<double>(a[i]) * a[i];
        nb += static_cast<double>(b[i]) * b[i];
    }
    return dot / std::sqrt(na * nb);
}

TEST(EncoderBatchTest, MixedLengthsInOneBatchGiveTheVectorsOfOneAtATime) {
    const auto encoder = randomEncoder();
    ASSERT_TRUE(encoder);
    std::mt19937 rng(5);
    // Lengths around the row blocks of the products and of attention.
    std::vector<std::vector<int>> batch;
    std::vector<std::size_t> lengths;
    for (const std::size_t length : {1u, 7u, 130u, 16u, 33u, 6u, 200u}) {
        std::vector<int> ids(length);
        for (auto& id : ids) id = static_cast<int>(rng() % 60);
        batch.push_back(std::move(ids));
        lengths.push_back(length);
    }
    bool skipped = false;
    for (const char* kernels : {"portable", "avx2"}) {
        const KernelScope scope(kernels);
        if (!scope.ok()) {
            skipped = true;
            continue;
        }
        SCOPED_TRACE(kernels);
        const auto together = pool(encoder->forward(batch), lengths, Pooling::mean, true);
        ASSERT_EQ(together.size(), batch.size());
        // Twice on the same buffers, so a batch after a larger one is checked too.
        Matrix hidden;
        for (int round = 0; round < 2; ++round) {
            for (std::size_t i = 0; i < batch.size(); ++i) {
                encoder->forward({batch[i]}, hidden);
                const auto alone = pool(hidden, {lengths[i]}, Pooling::mean, true);
                EXPECT_GT(cosine(alone[0], together[i]), 1 - 1e-5) << "sequence " << i;
            }
        }
    }
    if (skipped) GTEST_SKIP() << "this processor lacks AVX2 and FMA: only the portable kernels ran";
}

TEST(EncoderBatchTest, TheWideKernelsGiveThePortableVectors) {
    const auto encoder = randomEncoder();
    ASSERT_TRUE(encoder);
    std::vector<std::vector<int>> batch = {{3, 14, 15, 9, 26, 5}, std::vector<int>(150, 0), {59}};
    for (std::size_t i = 0; i < batch[1].size(); ++i) batch[1][i] = static_cast<int>((i * 7) % 60);
    const std::vector<std::size_t> lengths = {6, 150, 1};
    std::vector<std::vector<float>> portable;
    {
        const KernelScope scope("portable");
        portable = pool(encoder->forward(batch), lengths, Pooling::mean, true);
    }
    const KernelScope scope("avx2");
    if (!scope.ok()) GTEST_SKIP() << "this processor lacks AVX2 and FMA";
    const auto wide = pool(encoder->forward(batch), lengths, Pooling::mean, true);
    for (std::size_t i = 0; i < batch.size(); ++i) EXPECT_GT(cosine(wide[i], portable[i]), 1 - 1e-5) << i;
}

TEST(WorkerPoolTest, BackToBackSectionsRunEveryTaskOnceAndEndOnlyWhenAllAreDone) {
    // Thousands of short sections in a row, the pattern of a decoded token,
    // while a second thread keeps calling in (it runs its own alone while the
    // pool is busy): each section returns only after all of its tasks ran,
    // each exactly once.
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> otherRuns{0};
    std::thread other([&] {
        while (!stop.load()) parallelFor(5, [&](std::size_t) { otherRuns.fetch_add(1); });
    });
    std::vector<std::atomic<int>> runs(64);
    for (std::size_t section = 0; section < 2000; ++section) {
        const std::size_t count = 2 + section % 63;
        for (std::size_t i = 0; i < count; ++i) runs[i].store(0);
        parallelFor(count, [&](std::size_t i) {
            // A little work first, so a section that ended too early shows.
            volatile std::size_t sink = 0;
            for (std::size_t k = 0; k < 2000; ++k) sink = sink + k;
            runs[i].fetch_add(1);
        });
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << "section " << section << ", task " << i;
    }
    stop.store(true);
    other.join();
    EXPECT_EQ(otherRuns.load() % 5, 0u);
}


// The distinct threads that ran the tasks of a section of `tasks` short
// tasks, added to those in `seen`: how many there are now.
std::size_t threadsOfASection(std::size_t tasks, std::vector<std::thread::id>& seen) {
    std::mutex mutex;
    parallelFor(tasks, [&](std::size_t) {
        volatile std::size_t sink = 0;
        for (std::size_t k = 0; k < 20000; ++k) sink = sink + k;
        std::lock_guard lock(mutex);
        if (std::find(seen.begin(), seen.end(), std::this_thread::get_id()) == seen.end())
            seen.push_back(std::this_thread::get_id());
    });
    return seen.size();
}

TEST(WorkerPoolTest, OnABusyMachineOnlyTheCoresLeftTakePartAndAllAgainOnceItIsIdle) {
    const std::size_t threads = parallelThreads();
    if (threads < 7) GTEST_SKIP() << "the pool has " << threads << " threads here, too few to leave some aside";
    // The pool's fit to a load of `others` runnable threads of other work.
    std::atomic<std::size_t> others{0};
    setParallelLoadProbe([&] { return others.load(); });
    const auto fitTo = [&](std::size_t load, std::size_t expected) {
        others.store(load);
        // The load is read every few milliseconds, and the pool shrinks only
        // for load seen in several readings: sections run until it has (or
        // far longer than that takes, for a pool that never fits).
        for (int section = 0; section < 200000 && parallelThreadsTakingPart() != expected; ++section)
            parallelFor(2, [](std::size_t) {});
        return parallelThreadsTakingPart();
    };
    // Other work keeps all but two thirds of the cores busy (one runnable
    // thread more is the system's own, and costs no core)...
    const std::size_t left = threads * 2 / 3;
    ASSERT_EQ(fitTo(threads - left + 1, left), left);
    for (int section = 0; section < 20; ++section) {
        std::vector<std::thread::id> seen;
        EXPECT_LE(threadsOfASection(64, seen), left) << "section " << section;
    }
    // ...and then more threads than there are cores: half the pool stays.
    ASSERT_EQ(fitTo(2 * threads, (threads - 1) / 2 + 1), (threads - 1) / 2 + 1);

    ASSERT_EQ(fitTo(0, threads), threads);
    // The workers that stood aside take tasks again (over a few sections: on
    // a machine with fewer cores than the pool has threads, not all of them
    // are running whenever a section is open).
    std::vector<std::thread::id> seen;
    std::size_t all = 0;
    for (int section = 0; section < 2000 && all <= left; ++section) all = threadsOfASection(64, seen);
    EXPECT_GT(all, left);
    setParallelLoadProbe({});
}

TEST(WorkerPoolTest, ABoundedCallerSpreadsOverNoMoreThreadsThanItsBoundAndAllAgainAfterIt) {
    const std::size_t threads = parallelThreads();
    if (threads < 3) GTEST_SKIP() << "the pool has " << threads << " threads here, too few to bound";
    setParallelLoadProbe([] { return std::size_t(0); });
    {
        const ParallelThreadBound bound(2);
        EXPECT_EQ(parallelThreadsAvailable(), 2u);
        for (int section = 0; section < 20; ++section) {
            std::vector<std::thread::id> seen;
            EXPECT_LE(threadsOfASection(64, seen), 2u) << "section " << section;
        }
        EXPECT_EQ(parallelThreadsTakingPart(), 2u);
    }
    EXPECT_EQ(parallelThreadsAvailable(), threads);
    std::vector<std::thread::id> seen;
    std::size_t all = 0;
    for (int section = 0; section < 2000 && all <= 2; ++section) all = threadsOfASection(64, seen);
    EXPECT_GT(all, 2u);
    setParallelLoadProbe({});
}

TEST(WorkerPoolTest, AThreadChoiceKeepsTheFastestCountWithinTheLoadsShareAndTriesAgainLater) {
    const std::size_t threads = parallelThreads();
    if (threads < 4) GTEST_SKIP() << "the pool has " << threads << " threads here, too few to choose among";
    std::atomic<std::size_t> others{0};
    setParallelLoadProbe([&] { return others.load(); });
    parallelFor(2, [](std::size_t) {});  // the pool fits itself to the probe
    ThreadChoice choice;
    std::vector<std::size_t> tried;
    const auto passes = [&](std::size_t count, const auto& seconds) {
        for (std::size_t pass = 0; pass < count; ++pass) {
            const std::size_t n = choice.next();
            tried.push_back(n);
            choice.record(n, seconds(n));
        }
    };
    // Passes that run faster on fewer threads (reads of a saturated memory):
    // the trials reach down to half the pool, and the choice keeps that.
    const std::size_t half = (threads + 1) / 2;
    constexpr std::size_t kEnoughForTrials = 40;
    passes(kEnoughForTrials, [](std::size_t n) { return static_cast<double>(n); });
    EXPECT_EQ(*std::min_element(tried.begin(), tried.end()), half);
    EXPECT_EQ(*std::max_element(tried.begin(), tried.end()), threads);
    EXPECT_EQ(choice.chosen(), half);
    EXPECT_EQ(choice.next(), half);
    // Then more threads run faster: the choice moves once it tries again, and
    // a count far behind the fastest (half the pool takes twice as long) gets
    // one pass only.
    tried.clear();
    passes(ThreadChoice::kPassesBetweenTrials + kEnoughForTrials, [](std::size_t n) { return 1.0 / static_cast<double>(n); });
    EXPECT_EQ(choice.chosen(), threads);
    const auto trials = std::find(tried.begin(), tried.end(), threads);  // before them, the passes kept at half
    EXPECT_EQ(std::count(trials, tried.end(), half), 1);
    // A load that leaves fewer threads bounds the choice at once.
    others.store(threads);
    for (int section = 0; section < 200000 && parallelThreadsAvailable() == threads; ++section)
        parallelFor(2, [](std::size_t) {});
    EXPECT_LT(parallelThreadsAvailable(), threads);
    EXPECT_EQ(choice.next(), parallelThreadsAvailable());
    setParallelLoadProbe({});
}

}  // namespace
}  // namespace orvane

/*
 * Checks text generation from prompt to reply on a tiny model written to disk, using a separate
 * reference computation, fresh loads and fixed seeds as yardsticks. Most tests compare two runs
 * that must agree: generated against reference, warm against cold, first against repeated.
 * Generation reports through callbacks, which the tests use to gather text, follow prompt reading
 * and cancel from inside a run. A model keeps what it read between calls, so the order of prompts
 * matters, and the tests on reuse call forgetPrompts() or load a new model when they need a clean
 * start. The sampler is tested on its own with hand-made logits.
 */
#include "ml/language_model.h"

#include "ml/compute_gate.h"
#include "ml/qwen3_model.h"
#include "ml/qwen3_tokenizer.h"
#include "ml/tiny_qwen3.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace orvane {
namespace {

using testing::TinyQwen3;

// Each test gets its own folder, named by process id and test name, and a freshly loaded model
// that has read nothing yet. tiny_ stays available as the reference for the same weights.
class LanguageModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = (std::filesystem::temp_directory_path() /
                   ("orvane-lm-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                      .string();
        std::filesystem::remove_all(folder_);
        testing::TinyQwen3Options options;
        options.vocab = 320;  // room for the small tokenizer's 303 ids
        tiny_ = TinyQwen3::create(folder_, options);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before load() reads it.
        std::ofstream(folder_ + "/tokenizer.json") << testing::smallTokenizerJson();
        std::string error;
        model_ = LanguageModel::load(folder_, &error);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use model_
        // without checking it.
        ASSERT_TRUE(model_) << error;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string folder_;
    TinyQwen3 tiny_;
    std::shared_ptr<const LanguageModel> model_;
};

TEST_F(LanguageModelTest, GreedyDecodingFollowsTheReferenceAndRepeats) {
    testing::KernelChoice exact("portable");  // the reference's argmax is held to float arithmetic
    const std::vector<int> prompt = model_->tokenizer().chatPrompt("hi aab");
    GenerationParameters greedy;
    greedy.temperature = 0;
    greedy.maxTokens = 8;
    greedy.prefillChunk = 5;

    // The reference's argmax, one token at a time over the growing sequence.
    std::vector<int> sequence = prompt, expected;
    for (int i = 0; i < greedy.maxTokens; ++i) {
        // The reference goes over the whole sequence again for every token and takes the logits
        // after the last one. That is slow but keeps no state between steps, so it can't share a
        // mistake in reuse with the model under test.
        const auto logits = tiny_.referenceLogits(sequence).back();
        const int next = static_cast<int>(std::max_element(logits.begin(), logits.end()) - logits.begin());
        // 301 is the token that ends the turn. It is left out of expected because generate()
        // neither counts it nor turns it into text.
        if (next == 301) break;
        expected.push_back(next);
        sequence.push_back(next);
    }

    ASSERT_GE(expected.size(), 3u) << "the fixture should say something before it ends its turn";
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> progress;
    GenerationCallbacks callbacks;
    callbacks.text = [&](std::string_view piece) { text += piece; };
    callbacks.prefillProgress = [&](std::size_t done, std::size_t total) { progress.emplace_back(done, total); };
    const auto result = model_->generate(prompt, greedy, callbacks);
    EXPECT_EQ(result.generatedTokens, expected.size());
    EXPECT_EQ(text, model_->tokenizer().decode(expected));
    ASSERT_FALSE(progress.empty());
    // The prompt length divided by the chunk of 5, rounded up: 12 tokens would be read as 5, 5 and
    // 2, giving three reports.
    EXPECT_EQ(progress.size(), (prompt.size() + 4) / 5);
    EXPECT_EQ(progress.back(), std::make_pair(prompt.size(), prompt.size()));

    std::string again;
    callbacks.text = [&](std::string_view piece) { again += piece; };
    // The model has already read this prompt, so the repeat also shows that starting from kept
    // state doesn't change the reply.
    model_->generate(prompt, greedy, callbacks);
    EXPECT_EQ(again, text);
}

// Greedy replies, and the reads each made, of a model that keeps what it read.
struct Replies {
    std::vector<std::string> texts;
    std::vector<GenerationResult> results;
    std::vector<std::size_t> firstReports;  // tokens read by the first chunk's report
};
// The prompts go through one model in order, so a later one can reuse what an earlier one left.
// Temperature 0 makes the replies comparable between models, and the chunk of 4 is what the
// expected first reports are computed from.
Replies replyTo(const LanguageModel& model, const std::vector<std::vector<int>>& prompts) {
    GenerationParameters greedy;
    greedy.temperature = 0;
    greedy.maxTokens = 6;
    greedy.prefillChunk = 4;
    Replies out;
    for (const auto& prompt : prompts) {
        std::string text;
        std::size_t first = 0;
        GenerationCallbacks callbacks;
        callbacks.text = [&](std::string_view piece) { text += piece; };
        // Keeps the first report and ignores later ones; 0 means that none has come yet.
        callbacks.prefillProgress = [&](std::size_t done, std::size_t) { first = first ? first : done; };
        out.results.push_back(model.generate(prompt, greedy, callbacks));
        out.texts.push_back(text);
        out.firstReports.push_back(first);
    }
    return out;
}

TEST_F(LanguageModelTest, AFollowUpReadsOnlyItsNewTokensAndAnswersAsAColdRead) {
    const auto& tokenizer = model_->tokenizer();
    const std::vector<int> question = tokenizer.chatPrompt("hi aab");
    const std::vector<int> other = tokenizer.chatPrompt("ba ba");
    // The follow-up: the first question, its reply's first tokens, and more.
    std::vector<int> followUp = question;
    const auto reply = tokenizer.encode(replyTo(*model_, {question}).texts[0]);
    ASSERT_GE(reply.size(), 2u);
    // Two reply tokens are enough to show that tokens the model generated itself are reused along
    // with the prompt it was given.
    followUp.insert(followUp.end(), reply.begin(), reply.begin() + 2);
    for (int t : tokenizer.chatPrompt("ab")) followUp.push_back(t);
    // Producing the reply above already made the model read the question. Without forgetting it,
    // the first warm read would reuse tokens and the check for 0 would fail.
    model_->forgetPrompts();

    // Another prompt between the two does not push the first out.
    const Replies warm = replyTo(*model_, {question, other, followUp});
    // Reading and decoding were timed, for the answering watchdogs.
    EXPECT_GT(model_->measuredSpeed().promptTokensPerSecond, 0);
    EXPECT_GT(model_->measuredSpeed().decodeTokensPerSecond, 0);
    EXPECT_EQ(warm.results[0].reusedTokens, 0u);
    EXPECT_EQ(warm.results[2].reusedTokens, question.size() + 2);
    // Reading starts after the reused tokens and reports after one chunk of 4. With a question of
    // 10 tokens and a follow-up of 30, 12 are reused and the first report says 16. The minimum
    // covers a follow-up that ends inside that chunk.
    EXPECT_EQ(warm.firstReports[2], std::min(followUp.size(), question.size() + 2 + 4));
    EXPECT_GT(model_->keptBytes(), 0u);

    // Each cold read (a fresh model, nothing kept) says exactly the same.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto cold = LanguageModel::load(folder_);
        ASSERT_TRUE(cold);
        EXPECT_EQ(cold->measuredSpeed(), MeasuredSpeed{});  // a fresh load has measured nothing
        // A new model for each prompt, so none of the three can lean on another.
        const Replies fresh = replyTo(*cold, {i == 0 ? question : i == 1 ? other : followUp});
        EXPECT_EQ(fresh.results[0].reusedTokens, 0u);
        EXPECT_EQ(fresh.texts[0], warm.texts[i]);
        EXPECT_EQ(fresh.results[0].generatedTokens, warm.results[i].generatedTokens);
    }

    // The same prompt again reads only its last token, whose logits choose the reply.
    const Replies again = replyTo(*model_, {followUp});
    // The last token has to be read again even when all of the prompt is known, because the logits
    // that follow it are needed to choose the first reply token.
    EXPECT_EQ(again.results[0].reusedTokens, followUp.size() - 1);
    EXPECT_EQ(again.texts[0], warm.texts[2]);
}

TEST_F(LanguageModelTest, ARunOfReadsSharingInstructionsReadsThemOnceAndLeavesTheConversationKept) {
    const auto& tokenizer = model_->tokenizer();
    const std::vector<int> question = tokenizer.chatPrompt("hi aab");
    // Three summaries: the same instructions, then each its own text.
    std::vector<std::vector<int>> summaries;
    for (const char* text : {"ab ab", "ba a", "aab b"}) {
        std::vector<int> prompt = tokenizer.encode("Summarise in one line what follows. bab aab abba.");
        for (int t : tokenizer.chatPrompt(text)) prompt.push_back(t);
        summaries.push_back(std::move(prompt));
    }
    // Counts the tokens the first two prompts share from the start: {5, 6, 7} and {5, 6, 9} would
    // give 2. This covers the instructions and also the opening of the chat prompt, up to where
    // the texts differ.
    const std::size_t instructions = static_cast<std::size_t>(
        std::mismatch(summaries[0].begin(), summaries[0].end(), summaries[1].begin(), summaries[1].end()).first -
        summaries[0].begin());
    ASSERT_GT(instructions, 10u);
    model_->forgetPrompts();

    const Replies first = replyTo(*model_, {question});
    std::vector<int> followUp = question;
    for (int t : tokenizer.encode(first.texts[0])) followUp.push_back(t);
    for (int t : tokenizer.chatPrompt("ab")) followUp.push_back(t);
    // The follow-up comes after three unrelated reads on purpose: had each summary taken a place
    // of its own, the conversation could have been pushed out by then.
    const Replies run = replyTo(*model_, {summaries[0], summaries[1], summaries[2], followUp});
    EXPECT_EQ(run.results[0].reusedTokens, 0u);
    EXPECT_EQ(run.results[1].reusedTokens, instructions);
    EXPECT_EQ(run.results[2].reusedTokens, instructions);
    // The conversation's read outlived the summaries; the follow-up answers as a cold read does.
    EXPECT_GE(run.results[3].reusedTokens, question.size());
    const auto cold = LanguageModel::load(folder_);
    ASSERT_TRUE(cold);
    EXPECT_EQ(replyTo(*cold, {followUp}).texts[0], run.texts[3]);
}

TEST_F(LanguageModelTest, NothingIsKeptWhenMemoryIsShort) {
    // The two pointers share ownership with model_ while pointing at its inner parts, so the
    // second model uses the same weights and tokenizer and keeps them alive. What differs is
    // PromptReuse, whose function returns 1; under it, a repeated prompt must reuse nothing and
    // still get the same reply.
    const auto short_ = std::make_shared<const LanguageModel>(
        std::shared_ptr<const Qwen3Model>(model_, &model_->model()),
        std::shared_ptr<const Qwen3Tokenizer>(model_, &model_->tokenizer()),
        PromptReuse{2, [] { return std::uint64_t(1); }});
    const auto prompt = model_->tokenizer().chatPrompt("hi aab");
    const Replies replies = replyTo(*short_, {prompt, prompt});
    EXPECT_EQ(replies.results[1].reusedTokens, 0u);
    EXPECT_EQ(short_->keptBytes(), 0u);
    EXPECT_EQ(replies.texts[1], replies.texts[0]);
}

TEST_F(LanguageModelTest, SeededSamplingRepeatsAndTheLimitHolds) {
    GenerationParameters p;
    p.temperature = 1.0f;
    p.topP = 0.9f;
    // The same seed has to give the same text in both runs, although the second one may start from
    // a prompt the model has already read.
    p.seed = 1234;
    p.maxTokens = 12;
    std::string first, second;
    GenerationCallbacks a, b;
    a.text = [&](std::string_view piece) { first += piece; };
    b.text = [&](std::string_view piece) { second += piece; };
    const auto r1 = model_->respond("tell me", p, a);
    const auto r2 = model_->respond("tell me", p, b);
    EXPECT_EQ(first, second);
    EXPECT_EQ(r1.generatedTokens, r2.generatedTokens);
    EXPECT_LE(r1.generatedTokens, 12u);
    // The reply may also end by itself before the limit, so the exact count is checked just for
    // the case where the limit stopped it.
    if (r1.end == GenerationResult::End::tokenLimit) {
        EXPECT_EQ(r1.generatedTokens, 12u);
    }
    // A limit of 0 means no tokens at all, not an unlimited reply, and it is reported as the limit
    // being reached.
    p.maxTokens = 0;
    EXPECT_EQ(model_->respond("tell me", p, {}).end, GenerationResult::End::tokenLimit);
}

TEST_F(LanguageModelTest, TheEndOfTurnTokenEndsTheReplyUnsaid) {
    // A model whose most likely token after "a" is "b", after "b" "c", and
    // after "c" the end of the turn.
    const std::string folder = folder_ + "-turn";
    testing::TinyQwen3Options options;
    options.vocab = 320;
    // Plain characters serve as token ids here. From the prompt "xa" the likely path is b, then c,
    // then 301.
    options.successors = {{'a', 'b'}, {'b', 'c'}, {'c', 301}};
    const auto tiny = TinyQwen3::create(folder, options);
    std::ofstream(folder + "/tokenizer.json") << testing::smallTokenizerJson();
    const auto model = LanguageModel::load(folder);
    ASSERT_TRUE(model);
    const auto reference = tiny.referenceLogits({'x', 'a'}).back();
    // Confirms through the reference that the fixture really favours b after a, so that a failure
    // further down points at generation and not at the weights.
    ASSERT_EQ(std::max_element(reference.begin(), reference.end()) - reference.begin(), 'b');

    const std::vector<int> prompt = {'x', 'a'};
    // Runs once greedily and once at the default temperature, so both ways of choosing a token are
    // shown to stop at the end of the turn.
    for (const float temperature : {0.0f, GenerationParameters{}.temperature}) {
        SCOPED_TRACE(temperature);
        GenerationParameters p;
        p.temperature = temperature;
        p.seed = 7;
        std::string text;
        GenerationCallbacks callbacks;
        callbacks.text = [&](std::string_view piece) { text += piece; };
        const auto result = model->generate(prompt, p, callbacks);
        EXPECT_EQ(result.end, GenerationResult::End::endOfTurn);
        // Two tokens, b and c: the one that ends the turn is neither counted nor passed to the
        // text callback.
        EXPECT_EQ(result.generatedTokens, 2u);
        EXPECT_EQ(text, "bc");
    }
    // TearDown removes folder_ alone, and this folder lies beside it, not inside it.
    std::filesystem::remove_all(folder);
}

TEST_F(LanguageModelTest, CancellingStopsWithinOneTokenAndFreesTheGate) {
    ComputeGate gate;
    std::atomic<bool> cancel{false};
    GenerationParameters p;
    p.temperature = 0;
    p.maxTokens = 50;
    std::size_t pieces = 0;
    bool heldWhileRunning = false;
    GenerationCallbacks callbacks;
    callbacks.cancel = &cancel;
    // Cancel from inside the first token's callback: no further token may follow.
    std::size_t tokensAtCancel = 0;
    // Runs in the middle of generation, so it is the place to see whether the gate is held. The
    // flag it sets must be noticed before another piece is delivered.
    callbacks.text = [&](std::string_view) {
        heldWhileRunning = gate.isBusy();
        ++pieces;
        cancel = true;
    };
    GenerationResult result;
    // A greedy reply may end without any text, and then the callback would not run. Several
    // messages are tried until one speaks, with the flag and the counter reset each time.
    for (const char* message : {"aaaa", "ab ab", "hello there"}) {
        cancel = false;
        pieces = 0;
        result = model_->respond(message, p, callbacks, &gate);
        if (pieces > 0) break;  // the greedy reply started with text
    }
    ASSERT_EQ(pieces, 1u);
    EXPECT_EQ(result.end, GenerationResult::End::cancelled);
    tokensAtCancel = result.generatedTokens;
    EXPECT_LE(tokensAtCancel, 4u) << "a character is at most four byte tokens";
    EXPECT_TRUE(heldWhileRunning);
    EXPECT_FALSE(gate.isBusy());

    // Cancelled during the prompt: no further chunk is read and nothing is generated.
    cancel = false;
    std::size_t chunks = 0;
    GenerationCallbacks during;
    during.cancel = &cancel;
    during.prefillProgress = [&](std::size_t, std::size_t) {
        ++chunks;
        cancel = true;
    };
    // With chunks of 2 the message needs several, so a count of exactly 1 shows that reading
    // stopped early.
    p.prefillChunk = 2;
    result = model_->respond("a longer message than two tokens", p, during, &gate);
    EXPECT_EQ(result.end, GenerationResult::End::cancelled);
    EXPECT_EQ(chunks, 1u);
    EXPECT_EQ(result.generatedTokens, 0u);
    EXPECT_FALSE(gate.isBusy());

    // Read in one chunk with reports within it (one a layer of the fixture's
    // two): cancelled at the first, the pass stops there and nothing of the
    // chunk is kept, so the same message read again reuses only what it did.
    const std::string message = "a message read in a single pass";
    std::vector<std::size_t> reports;
    during.prefillProgress = [&](std::size_t done, std::size_t) {
        reports.push_back(done);
        cancel = true;
    };
    cancel = false;
    // The chunk of 512 is far larger than the message, so the reports seen here come from within a
    // single chunk.
    p.prefillChunk = 512;
    p.progressTokens = 1;
    const GenerationResult stopped = model_->respond(message, p, during, &gate);
    EXPECT_EQ(stopped.end, GenerationResult::End::cancelled);
    EXPECT_TRUE(stopped.error.empty());
    const std::size_t read = stopped.promptTokens - stopped.reusedTokens;
    // With two layers, the first report comes when half the work is done and is given as tokens.
    // For a prompt of 40 with 10 reused, 30 are read and the report says 10 + 15 = 25.
    EXPECT_EQ(reports, std::vector<std::size_t>{stopped.reusedTokens + read / 2});
    cancel = false;
    reports.clear();
    during.prefillProgress = [&](std::size_t done, std::size_t) { reports.push_back(done); };
    result = model_->respond(message, p, during, &gate);
    EXPECT_NE(result.end, GenerationResult::End::cancelled);
    // Had the stopped pass left part of its chunk behind, this number would be larger than before.
    EXPECT_EQ(result.reusedTokens, stopped.reusedTokens);
    // Uncancelled, the same read reports at both layers: 25 and then 40 in the example above.
    EXPECT_EQ(reports, (std::vector<std::size_t>{stopped.reusedTokens + read / 2, stopped.promptTokens}));
    EXPECT_FALSE(gate.isBusy());
}

TEST(TokenSamplerTest, TemperatureAndNucleusBoundTheChoice) {
    // Logarithms of probabilities, so that softmax at temperature 1 gives back very nearly 0.5,
    // 0.3, 0.2 and 0.0001.
    const std::vector<float> logits = {std::log(0.5f), std::log(0.3f), std::log(0.2f), std::log(1e-4f)};
    TokenSampler greedy(0, 0.95f, 1);
    EXPECT_EQ(greedy.next(logits), 0);
    // Token 0 alone already exceeds a topP of 0.01, so sampling has a single choice, whatever the
    // seed.
    TokenSampler narrow(1.0f, 0.01f, 2);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(narrow.next(logits), 0);

    // topP 0.75: the nucleus is {0, 1} (0.5 + 0.3 reaches it); token 2 never comes.
    TokenSampler nucleus(1.0f, 0.75f, 3);
    int counts[4] = {};
    for (int i = 0; i < 4000; ++i) ++counts[nucleus.next(logits)];
    EXPECT_EQ(counts[2] + counts[3], 0);
    // Within the nucleus the shares are scaled up to sum to 1: 0.5 / 0.8 = 0.625. The tolerance is
    // about five standard deviations for 4000 draws.
    EXPECT_NEAR(counts[0] / 4000.0, 0.625, 0.04);

    // Every token in reach with topP 1, in proportion.
    TokenSampler full(1.0f, 1.0f, 4);
    int all[4] = {};
    for (int i = 0; i < 4000; ++i) ++all[full.next(logits)];
    EXPECT_NEAR(all[2] / 4000.0, 0.2, 0.03);

    // A large vocabulary whose nucleus lies beyond the first candidates sorted.
    std::vector<float> flat(5000, 0.0f);
    // With 5000 equal logits each token has 1/5000, so reaching 0.9 takes about 4500 of them. In
    // 300 draws from so many, a highest id of 1000 or less is practically impossible unless the
    // nucleus was cut short.
    TokenSampler wide(1.0f, 0.9f, 5);
    int highest = 0;
    for (int i = 0; i < 300; ++i) highest = std::max(highest, wide.next(flat));
    EXPECT_GT(highest, 1000);
}

}  // namespace
}  // namespace orvane

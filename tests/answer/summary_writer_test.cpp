/*
 * Checks the text rules that turn a model reply or a document's opening into a short summary, then
 * runs the whole writer against a scripted model. A test queues replies, asks for a summary and
 * compares three things: the text, the "extractive" or "on-device" label and the time-out flag.
 * Replies must be queued before the request that uses them. The writer's clock moves only when a
 * test advances it, while the model answers from a real worker thread, so the shared helper both
 * turns the loop and sleeps.
 */
#include "answer/summary_writer.h"

#include "answer/scripted_model.h"
#include "answer/system_language_model.h"
#include "base/log.h"
#include "base/manual_executor.h"
#include "base/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace orvane {
namespace {

using namespace std::chrono_literals;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(SummaryWriterText, CleanStripAndCutFollowTheirRules) {
    const std::string sentence = "Quarterly budget for the garden club, with receipts";
    // 1000 characters: a full stop after character 130 and none later.
    const std::string stopLate = repeat("a", 130) + "." + repeat(" word", 200);
    // Here the stop comes after only 50 characters, too early to end the summary. The first 240
    // characters finish on a broken " wor", so the cut falls back to the space at index 236,
    // leaving 37 whole words before the ellipsis.
    const std::string stopEarly = repeat("b", 50) + "." + repeat(" word", 200);
    // The phrase is 14 characters long, so 300 characters hold 21 of them plus "long s". The last
    // space is at index 298, and the cleaned text therefore ends in "long" and an ellipsis.
    const std::string longModel = repeat("long sentence ", 30);  // 420 characters, no full stop
    struct Case {
        const char* name;
        std::string reply;
        std::string cleaned;
    };
    // An empty expected value means the reply is unusable, which makes the writer fall back to the
    // document's opening. Both strings in the array case have 16 characters, so only their order
    // can decide.
    const Case cases[] = {
        {"a plain sentence", "  " + sentence + "\n", sentence},
        {"JSON: the longest text value", R"({"title":"Garden","summary":")" + sentence + R"(","n":3})", sentence},
        {"JSON array, first of equal length wins", R"(["abcdefghijklmnop","qrstuvwxyzabcdef"])",
         "abcdefghijklmnop"},
        {"broken JSON", "{\"summary\": \"" + sentence, ""},
        {"JSON without text", "[1, 2, true, null]", ""},
        {"straight quotes go", "\"" + sentence + "\"", sentence},
        {"curly quotes stay", "\u201c" + sentence + "\u201d", "\u201c" + sentence + "\u201d"},
        {"Summary: lead-in", "Summary: a lower-case sentence here", "A lower-case sentence here"},
        {"This document is, then a dash", "This document is \u2014 notes on pruning roses", "Notes on pruning roses"},
        {"too little after the lead-in keeps it", "This document is a receipt", "This document is a receipt"},
        {"too short altogether", "Receipt.", ""},
        {"long model sentence cut at 300", longModel,
         longModel.substr(0, longModel.substr(0, 300).rfind(' ')) + "\u2026"},
    };
    for (const Case& c : cases) EXPECT_EQ(SummaryWriter::clean(c.reply), c.cleaned) << c.name;

    // The stop lies within the 240 characters, so the text ends there as a full sentence and gets
    // no ellipsis.
    EXPECT_EQ(SummaryWriter::extractive(stopLate, 240), repeat("a", 130) + ".");
    const std::string early = SummaryWriter::extractive(stopEarly, 240);
    // The ellipsis takes three bytes in UTF-8, hence the last three bytes.
    EXPECT_EQ(early.substr(early.size() - 3), "\u2026");
    EXPECT_EQ(early, graphemePrefix(stopEarly, 240).substr(0, graphemePrefix(stopEarly, 240).rfind(' ')) + "\u2026");
    // With no stop and no space to cut at, the word itself is broken at exactly 240.
    EXPECT_EQ(SummaryWriter::extractive(repeat("x", 300), 240), repeat("x", 240) + "\u2026");
    // Characters, not bytes: 240 accented letters are within the limit.
    EXPECT_EQ(SummaryWriter::extractive(repeat("\u00e9", 240), 240), repeat("\u00e9", 240));
}

TEST(SummaryWriterText, InstructionsAndPrompt) {
    // Pins the exact length, so an edit to the wording that changes it has to be made here too.
    EXPECT_EQ(graphemeCount(SummaryWriter::instructions()), 550u);
    // Of the 4000 characters offered, the prompt keeps the first 3500.
    EXPECT_EQ(SummaryWriter::prompt("a.txt", repeat("z", 4000)),
              "FILE NAME: a.txt\nOPENING OF THE DOCUMENT:\n" + repeat("z", 3500));
}

class SummaryWriterTest : public ::testing::Test {
protected:
    SummaryWriterTest() {
        setLogToStderr(false);
        // Must be set before create(), which returns nothing without it.
        setenv(ScriptedModel::kEnvironmentGate, "/tmp/orvane-qa", 1);
        scripted = ScriptedModel::create();
        writer = std::make_unique<SummaryWriter>(main, std::make_shared<SystemLanguageModel>(scripted));
    }
    ~SummaryWriterTest() override {
        writer.reset();
        unsetenv(ScriptedModel::kEnvironmentGate);
    }

    // Turns the loop until the writer answered; the model's worker thread hands its reply over.
    SummaryWriter::Summary summarize(const std::string& excerpt, bool useModel, Duration advanceBy = {}) {
        std::optional<SummaryWriter::Summary> result;
        writer->summarize("notes.txt", excerpt, useModel, [&](SummaryWriter::Summary s) { result = std::move(s); });
        // Work the request has already queued runs before the clock is moved.
        main.runUntilIdle();
        if (advanceBy > Duration::zero()) main.advance(advanceBy);
        // The reply depends on a real thread, so the wait is bounded: 60000 turns of at least 1 ms
        // each, about a minute, and then the test fails instead of hanging.
        for (int turn = 0; !result && turn < 60000; ++turn) {
            main.runUntilIdle();
            if (!result) std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(result);
        // An empty summary stands in for a missing one, so the failed check above is reported
        // without reading an empty optional.
        return result.value_or(SummaryWriter::Summary{});
    }

    // Declared before the writer that is built on it, so it is destroyed after the writer.
    ManualExecutor main;
    std::shared_ptr<ScriptedModel> scripted;
    std::unique_ptr<SummaryWriter> writer;
};

TEST_F(SummaryWriterTest, BlankOpeningGivesNothingWithoutAskingTheModel) {
    EXPECT_EQ(summarize(" \n\t \n", true), SummaryWriter::Summary{});
    EXPECT_TRUE(scripted->transcripts().empty());
}

TEST_F(SummaryWriterTest, WithoutTheModelTheOpeningIsCollapsedAndKept) {
    // Line breaks and runs of spaces each become one space. The result has 94 characters and is
    // kept whole, without an ellipsis.
    const std::string opening = "Minutes of the\n\n  allotment   meeting, " + repeat("x", 60);
    EXPECT_EQ(summarize(opening, false), (SummaryWriter::Summary{"Minutes of the allotment meeting, " + repeat("x", 60),
                                                                 "extractive", false}));
    EXPECT_TRUE(scripted->transcripts().empty());
}

TEST_F(SummaryWriterTest, AModelSentenceIsCleanedAndLabelled) {
    // The lead-in arrives as a piece of its own, so it can only be removed properly once the
    // pieces are joined.
    scripted->enqueue({{"Summary: ", "minutes of an allotment society meeting"}});
    EXPECT_EQ(summarize("Minutes of the allotment meeting", true),
              (SummaryWriter::Summary{"Minutes of an allotment society meeting", "on-device", false}));
    const auto asked = scripted->transcripts();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].instructions, SummaryWriter::instructions());
    EXPECT_TRUE(asked[0].tools.empty());
    EXPECT_EQ(asked[0].entries.at(0).text,
              "FILE NAME: notes.txt\nOPENING OF THE DOCUMENT:\nMinutes of the allotment meeting");
}

TEST_F(SummaryWriterTest, FailedOrEmptyRepliesFallBackWithoutATimeOut) {
    scripted->enqueue({{}, ScriptedModel::Reply::End::fail, "no memory"});
    EXPECT_EQ(summarize("Minutes of the allotment meeting", true),
              (SummaryWriter::Summary{"Minutes of the allotment meeting", "extractive", false}));
    // This reply finishes normally but cleans to nothing, and is treated like a failure. The
    // time-out flag stays false in both cases because no deadline passed.
    scripted->enqueue({{"{not json"}});
    EXPECT_EQ(summarize("Minutes of the allotment meeting", true),
              (SummaryWriter::Summary{"Minutes of the allotment meeting", "extractive", false}));
}

TEST_F(SummaryWriterTest, AnOverrunCallTimesOutAndIsCancelled) {
    // Text has arrived but the call never ends. Once 25 seconds pass, that partial text is dropped
    // in favour of the opening.
    scripted->enqueue({{"a late sentence that arrives"}, ScriptedModel::Reply::End::stall});
    EXPECT_EQ(summarize("Minutes of the allotment meeting", true, 25s),
              (SummaryWriter::Summary{"Minutes of the allotment meeting", "extractive", true}));
    // The stalled call was stopped: the next one is answered on the same worker.
    scripted->enqueue({{"Seating plan for the allotment society dinner"}});
    EXPECT_EQ(summarize("Seating plan", true).model, "on-device");
}

TEST_F(SummaryWriterTest, AnAnswerJustInsideTheDeadlineCounts) {
    scripted->enqueue({{"Seating plan for the allotment society dinner"}});
    // Together with the 25-second test this brackets the deadline: 24 seconds must not reach it,
    // and 25 must.
    EXPECT_FALSE(summarize("Seating plan", true, 24s).timedOut);
}

}  // namespace
}  // namespace orvane

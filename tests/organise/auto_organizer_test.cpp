// The organiser over a real store and the scripted model, on a virtual clock:
// cleaning, prompts, batching, splitting, merging, refusals and deadlines.

#include "organise/auto_organizer.h"

#include "answer/scripted_model.h"
#include "base/background_threads.h"
#include "base/manual_executor.h"
#include "store/index_store_summaries.h"
#include "store/index_store_tags.h"
#include "store/store_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

using Reply = ScriptedModel::Reply;
using Kind = AutoOrganizer::Kind;

// A tag loses its outer punctuation and is matched without regard to case. It takes the
// vocabulary's own spelling where there is one ("TRAVEL" becomes "TrAvel") and lower case
// otherwise, so folding must never overwrite a spelling the person already uses.
TEST(OrganiserCleaning, TagsAndCairnNamesAreCleanedAsTheyShouldBe) {
    struct TagCase {
        std::vector<std::string> tags, vocabulary, expected;
    };
    // Several spellings of one tag give one result, and blanks or pure punctuation give none. A
    // tag of 32 letters is kept while one of 33 is dropped whole, not cut. The last row keeps the
    // inner "++" and folds Ü, so lower-casing has to reach beyond ASCII.
    const std::vector<TagCase> tagCases = {
        {{"  ", "#Recipes!", " "}, {}, {"recipes"}},
        {{"  ", "#Recipes!", " "}, {"Recipes"}, {"Recipes"}},
        {{"Travel", "travel.", "TRAVEL"}, {}, {"travel"}},
        {{"Travel", "travel.", "TRAVEL"}, {"TrAvel"}, {"TrAvel"}},
        {{std::string(33, 'a'), "...", std::string(32, 'b')}, {}, {std::string(32, 'b')}},
        {{"c++ code", "«Ünïcode»"}, {}, {"c++ code", "ünïcode"}},
    };
    for (const auto& c : tagCases) {
        // The failure label reads tags[1], so a case needs at least two tags.
        EXPECT_EQ(AutoOrganizer::cleanTags(c.tags, c.vocabulary), c.expected) << c.tags[1];
    }
    // Punctuation breaks words instead of vanishing, which turns "Tom's" into "Tom S". No more
    // than four words remain, each with one capital, accented letters included. A name of
    // punctuation alone becomes empty, and the organiser drops a group with such a name.
    const std::vector<std::pair<std::string, std::string>> nameCases = {
        {"tax returns, 2023-2024!", "Tax Returns 2023 2024"},
        {"Tom's Recipes", "Tom S Recipes"},
        {"one two three four five", "One Two Three Four"},
        {"!!!", ""},
        {"  lease ", "Lease"},
        {"\tÉTÉ\tphotos", "Été Photos"},
    };
    for (const auto& [raw, cleaned] : nameCases) EXPECT_EQ(AutoOrganizer::cleanCairnName(raw), cleaned) << raw;
}

TEST(OrganiserPrompts, ATagAndACairnBatchReadWordForWord) {
    // At 500 characters the line is longer than either cut checked below: 240 in the tag prompt
    // and 80 in the second cairn prompt.
    const std::string line(500, 'x');
    const std::vector<AutoOrganizer::Brief> briefs = {{42, "Budget.xlsx", line, {"finance", "2024"}},
                                                      {7, "Say \"hi\".txt", "short line", {}}};
    // The bracketed tag note appears only for a file that has tags, and quotes inside a file name
    // go into the prompt unescaped.
    EXPECT_EQ(AutoOrganizer::tagPrompt(briefs, {"finance", "2024"}),
              "TAGS THIS PERSON ALREADY USES (reuse only when one truly fits): finance, 2024\n\nFILES:\n"
              "- id 42: \"Budget.xlsx\" (already tagged: finance, 2024) \u2014 " + std::string(240, 'x') + "\n"
              "- id 7: \"Say \"hi\".txt\" \u2014 short line\n");
    // The second argument limits the length of each line. With 0 the dash goes as well, leaving
    // bare names; with 80 the long line is cut and "short line" stays whole. The tags a file
    // already has are not mentioned here.
    EXPECT_EQ(AutoOrganizer::cairnPrompt(briefs, 0), "FILES:\n- id 42: \"Budget.xlsx\"\n- id 7: \"Say \"hi\".txt\"\n");
    EXPECT_EQ(AutoOrganizer::cairnPrompt(briefs, 80),
              "FILES:\n- id 42: \"Budget.xlsx\" \u2014 " + std::string(80, 'x') + "\n- id 7: \"Say \"hi\".txt\" \u2014 short line\n");

    // The names run from t100 to t199, all equally long, so no name can be found inside another. A
    // line break right after t179 shows that the list ends with the eightieth tag.
    std::vector<std::string> many;
    for (int i = 0; i < 100; ++i) many.push_back("t" + std::to_string(100 + i));
    const auto prompt = AutoOrganizer::tagPrompt({}, many);
    EXPECT_NE(prompt.find("t179\n"), std::string::npos);
    EXPECT_EQ(prompt.find("t180"), std::string::npos);
    EXPECT_EQ(AutoOrganizer::tagPrompt({}, {}),
              "TAGS THIS PERSON ALREADY USES (reuse only when one truly fits): (none yet)\n\nFILES:\n");
}

// The store and the model's threads are real, while the organiser's callbacks and deadlines run on
// a manual executor. A test therefore has to pump that executor and also give the threads real
// time, which run() does for most of them.
class OrganiserTest : public StoreTest {
protected:
    // The base fixture comes first because the gate variable is set to its folder, and the
    // variable is in place before the scripted model is created.
    void SetUp() override {
        StoreTest::SetUp();
        setenv(ScriptedModel::kEnvironmentGate, folder.c_str(), 1);
        scripted = ScriptedModel::create();
        model = std::make_shared<SystemLanguageModel>(scripted);
    }
    // The organiser is released first, while the store it was given by reference still stands. The
    // base fixture is taken down only after the wait for the model threads.
    void TearDown() override {
        organizer.reset();
        // Every model thread has ended: none was left running past its deadline.
        EXPECT_TRUE(BackgroundThreads::waitUntilEnded(10s));
        unsetenv(ScriptedModel::kEnvironmentGate);
        StoreTest::TearDown();
    }

    // Files with readable text, named f1.txt, f2.txt, …
    std::vector<std::int64_t> addFiles(int count) {
        // The irregular spacing in the text is deliberate: briefs must show it as "Text of file
        // 1". File names keep counting across calls through offset_, but the number in the text
        // starts again at 1 with each call.
        std::vector<std::int64_t> ids;
        for (int i = 1; i <= count; ++i) {
            ids.push_back(addFile("/d/f" + std::to_string(ids.size() + 1 + offset_) + ".txt", 0,
                                  "Text   of\nfile " + std::to_string(i)));
        }
        offset_ += count;
        return ids;
    }

    static Reply answer(const std::string& json) { return {{json}, Reply::End::finish, {}, {}}; }
    static Reply failure() { return {{}, Reply::End::fail, "refused", {}}; }
    Reply stall() {
        Reply r{{}, Reply::End::stall, {}, {}};
        // The hook tells run() that the request has really begun, which is its cue to move the
        // clock. It captures the fixture, so the fixture has to outlive the request.
        r.before = [this](const auto&) { ++stallsEntered; };
        return r;
    }
    // The reason is given stray spaces and a JSON-escaped line break so that tests can see it
    // trimmed. The tag is pasted in without escaping and must not contain quotes or backslashes.
    static std::string tagAnswer(const std::vector<std::int64_t>& ids, const std::string& tag) {
        std::string out = R"({"files":[)";
        for (std::size_t i = 0; i < ids.size(); ++i)
            out += std::string(i ? "," : "") + R"({"fileId":)" + std::to_string(ids[i]) + R"(,"tags":[")" + tag + R"("],"why":" about )" + tag + R"( \n"})";
        return out + "]}";
    }
    static std::string group(const std::string& name, const std::vector<std::int64_t>& ids) {
        std::string out = R"({"name":")" + name + R"(","fileIds":[)";
        for (std::size_t i = 0; i < ids.size(); ++i) out += std::string(i ? "," : "") + std::to_string(ids[i]);
        return out + R"(],"why":"alike"})";
    }
    static std::string cairnAnswer(const std::vector<std::string>& groups) {
        std::string out = R"({"cairns":[)";
        for (std::size_t i = 0; i < groups.size(); ++i) out += std::string(i ? "," : "") + groups[i];
        return out + "]}";
    }

    // Runs the organiser to its end, moving the clock past a deadline only
    // once a stalled request has really begun.
    AutoOrganizer::Result run(Kind kind, const std::vector<std::int64_t>& ids,
                              std::shared_ptr<SystemLanguageModel> with = nullptr) {
        // Each run replaces the previous organiser but shares the store, the executor and, unless
        // another is passed, the scripted model with its transcripts.
        organizer = AutoOrganizer::create(*store, with ? with : model, main);
        std::optional<AutoOrganizer::Result> result;
        auto done = [&](AutoOrganizer::Result r) { result = std::move(r); };
        kind == Kind::tags ? organizer->suggestTags(ids, done) : organizer->suggestCairns(ids, done);
        int advanced = 0;
        // The loop is bounded so that a run that never answers fails the test instead of hanging
        // it: 20000 rounds of at least 1 ms give it some 20 seconds of real time.
        for (int round = 0; round < 20000 && !result; ++round) {
            main.runUntilIdle();
            // Each stalled request earns exactly one advance by the full deadline. Moving the
            // clock earlier could time out a request that has not started. The local count starts
            // at 0 while stallsEntered lasts as long as the fixture, so a test that stalls should
            // call run() only once.
            if (stallsEntered > advanced) {
                ++advanced;
                main.advance(std::chrono::seconds(static_cast<int>(AutoOrganizer::kRequestDeadlineSeconds)));
            }
            if (!result) std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(result) << "the run never ended";
        // A default failure stands in when no answer came, so the caller never reads an empty
        // optional.
        return result.value_or(AutoOrganizer::Failure{});
    }
    // A refusal is recorded as a test failure and an empty outcome is returned, so std::get cannot
    // throw. Callers that index into the lists must check their size first.
    static AutoOrganizer::Outcome outcome(const AutoOrganizer::Result& r) {
        EXPECT_TRUE(std::holds_alternative<AutoOrganizer::Outcome>(r));
        return std::holds_alternative<AutoOrganizer::Outcome>(r) ? std::get<AutoOrganizer::Outcome>(r)
                                                                  : AutoOrganizer::Outcome{};
    }
    // The ids each request's prompt listed, request by request.
    std::vector<std::vector<std::int64_t>> promptedIds() const {
        std::vector<std::vector<std::int64_t>> out;
        for (const auto& t : scripted->transcripts()) {
            std::vector<std::int64_t> ids;
            const auto& text = t.entries.front().text;
            // The five characters of "- id " are skipped and stoll stops at the colon after the
            // number. This relies on no file name or text in these tests containing the same
            // marker.
            for (auto at = text.find("- id "); at != std::string::npos; at = text.find("- id ", at + 1))
                ids.push_back(std::stoll(text.substr(at + 5)));
            out.push_back(ids);
        }
        return out;
    }

    // Members are destroyed in reverse order, so the executor outlives the organiser that was
    // given it.
    ManualExecutor main;
    std::shared_ptr<ScriptedModel> scripted;
    std::shared_ptr<SystemLanguageModel> model;
    std::shared_ptr<AutoOrganizer> organizer;
    // Atomic because the hook of a stalled reply can raise it on a model thread while the test
    // thread polls it.
    std::atomic<int> stallsEntered{0};
    int offset_ = 0;
};

}  // namespace

// Tag batches hold 20 files, so 45 files make requests of 20, 20 and 5.
TEST_F(OrganiserTest, FortyFiveFilesAreAskedForInThreeBatchesInOrder) {
    const auto ids = addFiles(45);
    // This puts "Travel" into the vocabulary and onto the first file. The model's "travel" then
    // adds nothing to that file, which counts as skipped and leaves 44 suggestions.
    EXPECT_TRUE(store->tagsFacet().addTag("Travel", {ids[0]}));
    std::vector<std::int64_t> first(ids.begin(), ids.begin() + 20), second(ids.begin() + 20, ids.begin() + 40),
        third(ids.begin() + 40, ids.end());
    scripted->enqueue(answer(tagAnswer(first, "travel")));
    scripted->enqueue(answer(tagAnswer(second, "recipes")));
    scripted->enqueue(answer(tagAnswer(third, "recipes")));
    const auto out = outcome(run(Kind::tags, ids));
    EXPECT_EQ(promptedIds(), (std::vector<std::vector<std::int64_t>>{first, second, third}));
    EXPECT_EQ(scripted->transcripts()[0].instructions, AutoOrganizer::kTagInstructions);
    // The first file already carries Travel; the others take its stored spelling.
    ASSERT_EQ(out.tags.size(), 44u);
    EXPECT_EQ(out.skipped, 1);
    EXPECT_EQ(out.failedBatches, 0);
    EXPECT_EQ(out.tags[0].fileId, ids[1]);
    // The first flag tells whether the tag is new: false for the stored Travel, true for recipes,
    // which no file carries yet.
    EXPECT_EQ(out.tags[0].tags, (std::vector<AutoOrganizer::SuggestedTag>{{"Travel", false, true}}));
    EXPECT_EQ(out.tags[0].why, "about travel");
    EXPECT_EQ(out.tags[0].readFrom, "Text of file 2");
    // With the first file missing from the results, index 30 is ids[31], which belongs to the
    // second batch.
    EXPECT_EQ(out.tags[30].tags, (std::vector<AutoOrganizer::SuggestedTag>{{"recipes", true, true}}));
}

// The 20 files are asked for again as two halves of 10 after the time-out. The failure stays
// counted although both halves succeed and no file is lost.
TEST_F(OrganiserTest, ATimedOutBatchWhoseHalvesAnswerCountsOneFailure) {
    const auto ids = addFiles(20);
    std::vector<std::int64_t> first(ids.begin(), ids.begin() + 10), second(ids.begin() + 10, ids.end());
    scripted->enqueue(stall());
    scripted->enqueue(answer(tagAnswer(first, "one")));
    scripted->enqueue(answer(tagAnswer(second, "two")));
    const auto out = outcome(run(Kind::tags, ids));
    EXPECT_EQ(out.failedBatches, 1);
    ASSERT_EQ(out.tags.size(), 20u);
    EXPECT_EQ(out.tags.front().tags[0].tag, "one");
    EXPECT_EQ(out.tags.back().tags[0].tag, "two");
    EXPECT_EQ(promptedIds()[1], first);
}

TEST_F(OrganiserTest, ARunStopsAfterThreeTimeOutsInARowAndEveryStalledRequestEnds) {
    // The three stalled requests cover 20, 10 and 5 files.
    const auto ids = addFiles(45);
    for (int i = 0; i < 3; ++i) scripted->enqueue(stall());
    const auto out = outcome(run(Kind::tags, ids));
    // The batch, its first half and that half's first half: then nothing more is asked.
    EXPECT_EQ(scripted->transcripts().size(), 3u);
    EXPECT_EQ(out.failedBatches, 3);
    // Files that were never asked about count as skipped too: the second halves and both later
    // batches.
    EXPECT_EQ(out.skipped, 45);
    EXPECT_TRUE(out.tags.empty());
    // TearDown waits for the three model threads: each was cancelled at its deadline.
}

// The first try shows each file's text and the third only names. The fourth request shows text
// again, and its one answer settles all four files. Every failed try is counted, even though no
// file ends up skipped.
TEST_F(OrganiserTest, ACairnBatchTriesShorterLinesThenSplits) {
    const auto ids = addFiles(4);
    scripted->enqueue(failure());
    scripted->enqueue(failure());
    scripted->enqueue(failure());
    // The id 999 belongs to no file of the run and must disappear from "Other", which is still
    // proposed with its one remaining file.
    scripted->enqueue(answer(cairnAnswer({group("Lease", {ids[0], ids[1]}), group("lease ", {ids[2], ids[1]}),
                                          group("!!!", {ids[3]}), group("Other", {ids[3], 999})})));
    const auto out = outcome(run(Kind::cairns, ids));
    EXPECT_EQ(out.failedBatches, 3);
    const auto transcripts = scripted->transcripts();
    ASSERT_EQ(transcripts.size(), 4u);
    EXPECT_NE(transcripts[0].entries[0].text.find("f1.txt\" \u2014 Text of file 1"), std::string::npos);
    EXPECT_NE(transcripts[2].entries[0].text.find("f1.txt\"\n"), std::string::npos);  // names only
    EXPECT_NE(transcripts[3].entries[0].text.find("f1.txt\" \u2014 Text"), std::string::npos);
    // "Lease" and "lease " are one proposal; file 2 stays in the first group;
    // the punctuation-only group is dropped and its file taken by a later one.
    ASSERT_EQ(out.cairns.size(), 2u);
    EXPECT_EQ(out.cairns[0].name, "Lease");
    EXPECT_EQ(out.cairns[0].fileIds, (std::vector<std::int64_t>{ids[0], ids[1], ids[2]}));
    EXPECT_EQ(out.cairns[0].fileNames, (std::vector<std::string>{"f1.txt", "f2.txt", "f3.txt"}));
    EXPECT_EQ(out.cairns[0].why, "alike");
    EXPECT_EQ(out.cairns[1].fileIds, std::vector<std::int64_t>{ids[3]});
    EXPECT_EQ(out.skipped, 0);
}

TEST_F(OrganiserTest, GroupsOfOneNameInTwoBatchesBecomeOneProposal) {
    // Cairn batches hold 60 files, so the 61st is asked about alone. The first answer leaves out
    // ids[59], and merging "Recipes" with "recipes" gives 59 + 1 = 60 files.
    const auto ids = addFiles(61);
    std::vector<std::int64_t> first(ids.begin(), ids.begin() + 59);
    scripted->enqueue(answer(cairnAnswer({group("Recipes", first)})));
    scripted->enqueue(answer(cairnAnswer({group("recipes", {ids[60]})})));
    const auto out = outcome(run(Kind::cairns, ids));
    ASSERT_EQ(out.cairns.size(), 1u);
    EXPECT_EQ(out.cairns[0].fileIds.size(), 60u);
    EXPECT_EQ(out.skipped, 1);  // file 60 was in no group of its batch
}

TEST_F(OrganiserTest, AFileAnsweredTwiceCountsOnceAndCarriedTagsAreDropped) {
    const auto ids = addFiles(3);
    EXPECT_TRUE(store->tagsFacet().addTag("recipes", {ids[1]}));
    // Four rules meet in this reply: a file gets at most two tags, so "Third" is dropped; the
    // first entry for a file wins over "later"; a tag the file already carries is no suggestion,
    // whatever its case; and the unknown id 999 is ignored.
    scripted->enqueue(answer(R"({"files":[{"fileId":)" + std::to_string(ids[0]) +
                             R"(,"tags":["First","Second","Third"],"why":"a"},{"fileId":)" + std::to_string(ids[0]) +
                             R"(,"tags":["later"],"why":"b"},{"fileId":)" + std::to_string(ids[1]) +
                             R"(,"tags":["Recipes"],"why":"c"},{"fileId":999,"tags":["x"],"why":"d"}]})"));
    const auto out = outcome(run(Kind::tags, ids));
    ASSERT_EQ(out.tags.size(), 1u);
    EXPECT_EQ(out.tags[0].tags, (std::vector<AutoOrganizer::SuggestedTag>{{"first", true, true}, {"second", true, true}}));
    EXPECT_EQ(out.skipped, 2);  // file 2 had only its own tag, file 3 no answer
}

TEST_F(OrganiserTest, RefusalsSayWhyAndUnavailabilityComesFirst) {
    // One more than the limit. The ids need not exist in the store, because the count is refused
    // before any file is read.
    std::vector<std::int64_t> many(201);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::int64_t>(i + 1);
    auto failureOf = [](const AutoOrganizer::Result& r) { return std::get<AutoOrganizer::Failure>(r).description(); };
    EXPECT_EQ(failureOf(run(Kind::tags, many)), "Choose up to 200 files at a time (you selected 201).");
    // This call breaks the limit as well, yet the answer is that the model is unavailable: that
    // check comes before the count.
    EXPECT_EQ(failureOf(run(Kind::cairns, many, SystemLanguageModel::unavailable())),
              AutoOrganizer::Failure::kUnavailableText);
    // A file without text and an id the store does not know are treated alike: neither gives the
    // model anything to read.
    const auto empty = addFile("/d/empty.txt");
    EXPECT_EQ(failureOf(run(Kind::tags, {empty, 12345})),
              "None of these files has readable text yet, so there's nothing to suggest from.");
    EXPECT_EQ(failureOf(run(Kind::cairns, {})),
              "None of these files has readable text yet, so there's nothing to suggest from.");
    // Exactly 200 ids pass the count check and fail only at the next one, so the limit is
    // inclusive.
    many.pop_back();
    EXPECT_EQ(std::get<AutoOrganizer::Failure>(run(Kind::tags, many)).kind, AutoOrganizer::Failure::Case::nothingToRead);
    // None of these refusals may cost a request to the model.
    EXPECT_TRUE(scripted->transcripts().empty());
}

TEST_F(OrganiserTest, ASummaryIsReadBeforeTheText) {
    const auto ids = addFiles(2);
    ASSERT_TRUE(store->summariesFacet().saveSummary(ids[1], "A lease for the flat.", {}, "", "test"));
    // Briefs follow the order of the ids passed in, not that of the store, and the unknown 777
    // leaves no gap. The file without a summary falls back to its text.
    const auto briefs = AutoOrganizer::create(*store, model, main)->briefs({ids[1], 777, ids[0]});
    ASSERT_EQ(briefs.size(), 2u);
    EXPECT_EQ(briefs[0].line, "A lease for the flat.");
    EXPECT_EQ(briefs[1].line, "Text of file 1");
}

TEST_F(OrganiserTest, ACancelledRunStopsItsRequestAndNeverAnswers) {
    const auto ids = addFiles(2);
    scripted->enqueue(stall());
    organizer = AutoOrganizer::create(*store, model, main);
    bool answered = false;
    organizer->suggestTags(ids, [&](AutoOrganizer::Result) { answered = true; });
    // Cancelling waits until the request is really stalled, so that it meets a running request and
    // not one still queued.
    for (int round = 0; round < 20000 && stallsEntered == 0; ++round) {
        main.runUntilIdle();
        std::this_thread::sleep_for(1ms);
    }
    organizer->cancel();
    EXPECT_TRUE(BackgroundThreads::waitUntilEnded(10s));
    // Moving the clock and running what is queued gives a leftover deadline or late reply its
    // chance to call back. The single transcript below shows that cancelling does not lead to a
    // retry with half the batch.
    main.advance(60s);
    main.runUntilIdle();
    EXPECT_FALSE(answered);
    EXPECT_EQ(scripted->transcripts().size(), 1u);
}

TEST_F(OrganiserTest, ARunDrivenFromOutsideIsAnsweredFromTheRepliesFile) {
    const auto ids = addFiles(2);
    const auto replies = folder / "replies";
    // Each line holds a request label, a tab and the JSON reply. The cairn line comes first to
    // show that a tag run passes over it and takes the line with its own label.
    std::ofstream(replies) << "CairnBatch\t" << cairnAnswer({group("Never", {ids[0]})}) << "\n"
                           << "TagBatch\t" << tagAnswer({ids[1]}, "scripted") << "\n";
    setenv(ScriptedModel::kRepliesFileVariable, replies.c_str(), 1);
    const auto first = outcome(run(Kind::tags, ids));
    const auto second = outcome(run(Kind::tags, ids));  // the line is used once
    // The variable is cleared before any ASSERT, since a failing one returns at once and would
    // leave it set for later tests.
    unsetenv(ScriptedModel::kRepliesFileVariable);
    ASSERT_EQ(first.tags.size(), 1u);
    EXPECT_EQ(first.tags[0].fileId, ids[1]);
    EXPECT_EQ(first.tags[0].tags[0].tag, "scripted");
    EXPECT_TRUE(second.tags.empty());
    EXPECT_EQ(second.skipped, 2);
}

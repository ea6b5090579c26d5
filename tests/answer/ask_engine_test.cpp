// The answering engine over a real store and search engine, with the scripted
// model and a virtual clock: streaming, retry, watchdogs, cancellation, saved
// conversations, scope and the verification run.

#include "answer/answering_gate.h"
#include "answer/ask_orvane.h"
#include "answer/local_model.h"
#include "answer/local_model_backend.h"
#include "answer/local_model_engine.h"
#include "answer/scripted_model.h"
#include "base/manual_executor.h"
#include "engine_fixture.h"
#include "ml/compute_gate.h"
#include "ml/language_model.h"
#include "ml/tiny_qwen3.h"
#include "search/nl_embedder.h"
#include "search/search_engine.h"
#include "search/vector_index.h"
#include "store/index_store_conversations.h"
#include "store/index_store_files.h"
#include "store/store_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <semaphore>
#include <thread>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

using Kind = AskOrvane::TurnState::Kind;
using Reply = ScriptedModel::Reply;

// Wires AskOrvane to the store, an in-memory vector index and a scripted model. Replies are
// produced on worker threads and delivered through main, so a test sees progress only when it runs
// that executor, and time limits pass only when it advances the clock.
class AskEngineTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // Set before the scripted model is created and removed in TearDown, so that it does not
        // leak into other tests of the process.
        setenv(ScriptedModel::kEnvironmentGate, folder.c_str(), 1);
        scripted = ScriptedModel::create();
        model = std::make_shared<SystemLanguageModel>(scripted);
        search = std::make_unique<SearchEngine>(*store, index, active, settings);
    }
    void TearDown() override {
        // Taken down in the reverse of the order they were built: ask was made on the search
        // engine and the store, and the search engine on the store, which the base class closes
        // last.
        ask.reset();
        search.reset();
        unsetenv(ScriptedModel::kEnvironmentGate);
        StoreTest::TearDown();
    }

    // Writes one file to both places a search needs, the store and the vector index, and returns
    // its id for use in scopes. The index entries carry the chunk ids the store handed out, so
    // that a hit leads back to its stored text.
    std::int64_t addDocument(const std::string& path, const std::vector<std::string>& texts) {
        std::vector<ChunkInput> chunks;
        // The count of chunks so far is also the index of the text the vector belongs to: the
        // first vector finds 0 chunks and takes texts[0]. This relies on one vector per text, in
        // the same order.
        for (const auto& vector : nl->embedDocuments(texts)) chunks.push_back({texts[chunks.size()], *vector, {}});
        std::string content;
        for (const auto& text : texts) content += text + "\n";
        const auto name = std::filesystem::path(path).filename().string();
        auto stored = store->filesFacet().replaceFile(0, path, name, 1000, 10, 500, "Text", content, chunks);
        EXPECT_TRUE(stored);
        for (std::size_t i = 0; i < chunks.size(); ++i)
            index.append(stored->chunkIds[i], stored->fileId, path, chunks[i].vector);
        return stored->fileId;
    }

    // Replaces any earlier engine, so turns start empty while saved conversations stay in the
    // store. Passing nothing selects the scripted model. Memory is reported as a fixed 16 GiB,
    // which keeps the results independent of the machine the tests run on.
    AskOrvane& makeAsk(std::shared_ptr<SystemLanguageModel> with = nullptr) {
        ask = AskOrvane::create({main, *search, *store, settings, with ? with : model, nullptr, nullptr, &gate,
                                 [] { return std::uint64_t{16} << 30; }});
        // Lets anything posted during creation finish before the test asks its first question.
        main.runUntilIdle();
        return *ask;
    }

    // Turns the loop until `done` holds; a very long wait fails the test (a deadlock).
    bool pumpUntil(const std::function<bool()>& done) {
        // At least 60 seconds of real time in steps of 1 ms. The sleep gives the workers time to
        // post, and the virtual clock is left to the tests, so waiting here does not by itself run
        // out a watchdog.
        for (int round = 0; round < 60000; ++round) {
            main.runUntilIdle();
            if (done()) return true;
            std::this_thread::sleep_for(1ms);
        }
        ADD_FAILURE() << "gave up waiting";
        return false;
    }
    void finish() {
        // Both conditions are needed: the turn's end and the release of the gate are separate, and
        // tests look at the gate's depth right after this returns.
        pumpUntil([&] { return !ask->isAnswering() && gate.depth() == 0; });
    }
    // at() throws for a turn that does not exist, so a wrong index fails the test and reads
    // nothing out of bounds.
    const AskOrvane::Turn& turn(std::size_t i) { return ask->turns().at(i); }
    std::string storedSeqs() {
        // The inner query orders the rows by insertion, so a conversation saved at positions 1 and
        // then 2 reads "1,2".
        return run("SELECT group_concat(seq, ',') FROM (SELECT seq FROM conversation_turns ORDER BY id)");
    }

    // Workers of abandoned replies may post after the test: the executor outlives them.
    ManualExecutor& main = *new ManualExecutor();
    AnsweringGate gate;
    std::shared_ptr<NLEmbedder> nl = std::make_shared<NLEmbedder>();
    // Members are initialised in the order they are declared, so nl has to stay above this line.
    ActiveEmbedder active{nl};
    VectorIndex index;
    std::unique_ptr<SearchEngine> search;
    // The same object that sits inside model, kept apart so that tests can queue replies and read
    // back the transcripts it was given.
    std::shared_ptr<ScriptedModel> scripted;
    std::shared_ptr<SystemLanguageModel> model;
    std::shared_ptr<AskOrvane> ask;
};

// Prompts are searched for this exact sentence, so it is stored as a single chunk.
constexpr const char* kLeaseText = "The notice period of the lease is two months, given in writing.";

TEST_F(AskEngineTest, NormalStreamEndsDoneNamesSourcesAndIsSaved) {
    addDocument("/lib/lease.txt", {kLeaseText});
    makeAsk();
    scripted->enqueue({{"The notice ", "period is two months."}, Reply::End::finish, {}, {}});
    ask->ask("  What is the notice period of the lease?\n");
    // Checked before the loop runs: ask() takes its place at the gate and adds the turn at once,
    // with the reply still to come.
    EXPECT_EQ(gate.depth(), 1);
    EXPECT_EQ(turn(0).state.kind, Kind::thinking);
    finish();
    // The spaces and the line break around the question are gone, both in the turn and in the
    // title made from it.
    EXPECT_EQ(turn(0).question, "What is the notice period of the lease?");
    EXPECT_EQ(turn(0).state.kind, Kind::done);
    EXPECT_EQ(turn(0).answer, "The notice period is two months.");
    ASSERT_EQ(turn(0).sources.size(), 1u);
    EXPECT_EQ(turn(0).sources[0].name, "lease.txt");
    EXPECT_EQ(turn(0).candidateFileCount, 1);
    ASSERT_EQ(ask->conversations().size(), 1u);
    EXPECT_EQ(ask->currentId(), ask->conversations()[0].id);
    EXPECT_EQ(ask->conversations()[0].title, "What is the notice period of the lease?");
    // Positions within a conversation count from 0.
    EXPECT_EQ(storedSeqs(), "0");
    // The prompt carried the passage; the instructions rode along.
    const auto asked = scripted->transcripts();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].entries.back().text.find(kLeaseText), std::string::npos);
    EXPECT_EQ(asked[0].instructions, AskOrvane::instructions());
}

TEST_F(AskEngineTest, FailuresAreRetriedOnceInPlainProse) {
    addDocument("/lib/lease.txt", {kLeaseText});
    makeAsk();
    struct Case {
        const char* what;
        // The second reply is what the one retry receives. Both are queued before the question, as
        // the retry starts without the test's help.
        Reply first, second;
        Kind kind;
        std::string text;  // the answer, or the failure's text
    };
    for (const auto& c : std::vector<Case>{
             {"throw then prose", {{}, Reply::End::fail, "boom", {}}, {{"Two months."}, Reply::End::finish, {}, {}},
              Kind::done, "Two months."},
             {"artifact then prose",
              {{"{\"query\": \"notice period\"}"}, Reply::End::finish, {}, {}},
              {{"Two months."}, Reply::End::finish, {}, {}},
              Kind::done, "Two months."},
             {"two failures", {{"half"}, Reply::End::fail, "boom", {}}, {{}, Reply::End::fail, "again", {}},
              Kind::failed, AskOrvane::kFailedText},
             {"an artifact twice", {{"TOOL_CALL: x"}, Reply::End::finish, {}, {}},
              {{"tool_calls: []"}, Reply::End::finish, {}, {}}, Kind::failed, AskOrvane::kFailedText},
         }) {
        // Clearing the scope also starts a new conversation, which is why turn(0) is the current
        // case's own turn each time round.
        ask->setScope(std::nullopt);
        // Transcripts gather over all the cases, so each case counts from where the last one
        // ended.
        const auto before = scripted->transcripts().size();
        scripted->enqueue(c.first);
        scripted->enqueue(c.second);
        ask->ask("What is the notice period?");
        finish();
        EXPECT_EQ(turn(0).state.kind, c.kind) << c.what;
        if (c.kind == Kind::done)
            EXPECT_EQ(turn(0).answer, c.text) << c.what;
        else
            EXPECT_EQ(turn(0).state.message, c.text) << c.what;
        const auto asked = scripted->transcripts();
        // Exactly two calls: the first try and one retry, even where the retry fails as well.
        ASSERT_EQ(asked.size(), before + 2) << c.what;
        // The retry differs from the first try in two ways: its prompt opens with the request for
        // plain prose, and it offers no tools.
        EXPECT_TRUE(asked.back().entries.back().text.starts_with(AskOrvane::kPlainProsePrefix)) << c.what;
        EXPECT_TRUE(asked.back().tools.empty()) << c.what;
    }
    // Only the two answered questions were saved.
    int saved = 0;
    // Each case may have its own conversation, so the turns are added up over all of them.
    for (const auto& row : ask->conversations()) saved += row.turnCount;
    EXPECT_EQ(saved, 2);
}

TEST_F(AskEngineTest, SilenceIsAbandonedAtTheNextCheckAndRetried) {
    addDocument("/lib/lease.txt", {kLeaseText});
    makeAsk();
    // Streams its text and then neither ends nor fails, which leaves only the watchdog to finish
    // it.
    scripted->enqueue({{"Thinking about"}, Reply::End::stall, {}, {}});
    scripted->enqueue({{"Two months."}, Reply::End::finish, {}, {}});
    ask->ask("What is the notice period?");
    // Waiting for the text fixes the virtual moment at which the silence begins. The check for an
    // empty list comes first because turn(0) would throw.
    pumpUntil([&] { return !ask->turns().empty() && turn(0).answer == "Thinking about"; });
    main.advance(90s);  // silent for exactly 90 s: not yet
    main.runUntilIdle();
    EXPECT_EQ(scripted->transcripts().size(), 1u);
    EXPECT_EQ(turn(0).state.kind, Kind::streaming);
    // 90 s and 5 s make 95 s of silence, past the limit. The retry's text then replaces "Thinking
    // about" and is not added to it.
    main.advance(5s);  // the next check gives up and the retry starts
    finish();
    EXPECT_EQ(scripted->transcripts().size(), 2u);
    EXPECT_EQ(turn(0).state.kind, Kind::done);
    EXPECT_EQ(turn(0).answer, "Two months.");
}

TEST_F(AskEngineTest, PromptReadingKeepsASlowStartAlive) {
    addDocument("/lib/lease.txt", {kLeaseText});
    makeAsk();
    // The whole reading takes longer than the 90 s of silence the previous test allows, but no gap
    // between two reports exceeds 10 s. Only if each report restarts the silence can the reply
    // survive.
    constexpr int kSteps = 20;  // 200 s of reading, reported every 10 s
    std::counting_semaphore<kSteps> step(0);
    std::atomic<int> reported{0};
    Reply slow{{"Two months."}, Reply::End::finish, {}, {}};
    // Runs on the reply's worker, ahead of its text. It refers to step and reported on the test's
    // stack, so the test must not return before finish() has seen the reply end.
    slow.before = [&](const std::function<void(const ModelProgress&)>& progress) {
        for (int k = 1; k <= kSteps; ++k) {
            step.acquire();
            progress({ModelProgress::Kind::readingPrompt, static_cast<std::size_t>(k), kSteps});
            // Counted after progress has returned, so once the test sees k, the report is already
            // on its way and running the loop delivers it.
            ++reported;
        }
    };
    scripted->enqueue(std::move(slow));
    ask->ask("What is the notice period?");
    // The clock must not move until the model has been called, or the first 10 s would pass before
    // the reading begins.
    pumpUntil([&] { return scripted->transcripts().size() == 1; });
    for (int k = 1; k <= kSteps; ++k) {
        // Time moves first and the report follows, so each step is a real gap of 10 s that a
        // report then ends.
        main.advance(10s);
        step.release();
        pumpUntil([&] { return reported == k; });
        main.runUntilIdle();
        if (k < kSteps) {  // after the last, text follows at once
            EXPECT_EQ(turn(0).status, AskOrvane::kReadingStatus);
            // How far the reading is, for the panel's reading line.
            EXPECT_EQ(turn(0).promptDone, static_cast<std::size_t>(k));
            EXPECT_EQ(turn(0).promptTotal, static_cast<std::size_t>(kSteps));
        }
    }
    finish();
    EXPECT_EQ(scripted->transcripts().size(), 1u);  // never abandoned
    EXPECT_EQ(turn(0).state.kind, Kind::done);
    EXPECT_EQ(turn(0).answer, "Two months.");
    // The reading line is cleared once the answer is complete.
    EXPECT_TRUE(turn(0).status.empty());
}

TEST_F(AskEngineTest, ASecondQuestionCancelsTheFirstAndOnlyItIsSaved) {
    addDocument("/lib/lease.txt", {kLeaseText});
    makeAsk();
    scripted->enqueue({{"The first"}, Reply::End::stall, {}, {}});
    scripted->enqueue({{"Second answer."}, Reply::End::finish, {}, {}});
    ask->ask("What is the notice period?");
    pumpUntil([&] { return turn(0).answer == "The first"; });
    ask->ask("And the deposit?");
    finish();  // the stalled reply was stopped, or this would wait for ever
    // A cancelled turn keeps the state and the partial text it had; it becomes neither done nor
    // failed.
    EXPECT_EQ(turn(0).state.kind, Kind::streaming);
    EXPECT_EQ(turn(0).answer, "The first");
    EXPECT_EQ(turn(1).state.kind, Kind::done);
    EXPECT_EQ(turn(1).answer, "Second answer.");
    EXPECT_EQ(scripted->transcripts().size(), 2u);  // no retry for the cancelled reply
    EXPECT_EQ(gate.depth(), 0);
    ASSERT_EQ(ask->conversations().size(), 1u);
    EXPECT_EQ(ask->conversations()[0].title, "And the deposit?");
    // The cancelled question held position 0. Its number is not given out again, so the saved one
    // is at 1, and the conversation takes its title from the first question that was saved.
    EXPECT_EQ(storedSeqs(), "1");
}

TEST_F(AskEngineTest, EmptyLibraryGivesNoContextWithoutAModelCall) {
    makeAsk();
    ask->ask("What is the notice period?");
    finish();
    EXPECT_EQ(turn(0).state.kind, Kind::noContext);
    // With nothing retrieved the engine settles the turn by itself and never calls the model.
    EXPECT_TRUE(scripted->transcripts().empty());
    EXPECT_EQ(ask->conversations().size(), 1u);  // saved with its empty answer
    // Blank questions, or no model to answer with, change nothing.
    ask->ask(" \n\t ");
    EXPECT_EQ(ask->turns().size(), 1u);
    // A new engine over the same store: the conversation saved above is still there but not open,
    // so there are no turns.
    makeAsk(SystemLanguageModel::unavailable());
    EXPECT_FALSE(ask->canAsk());
    ask->ask("Anything?");
    EXPECT_TRUE(ask->turns().empty());
    EXPECT_EQ(gate.depth(), 0);
    ask->setUseBigModel(true);
    // Choosing the big model is enough to allow a question although the system model is
    // unavailable, and the choice is written to the settings.
    EXPECT_TRUE(ask->canAsk());
    EXPECT_EQ(settings.boolValue(AskOrvane::kUseBigModelKey), true);
}

TEST_F(AskEngineTest, SequenceNumbersStayUniqueAfterReopening) {
    addDocument("/lib/lease.txt", {kLeaseText});
    makeAsk();
    // The first question fails (not saved), the second creates the conversation at position 1.
    scripted->enqueue({{}, Reply::End::fail, "boom", {}});
    // One question uses up two failures, the first try and its retry.
    scripted->enqueue({{}, Reply::End::fail, "boom", {}});
    ask->ask("What is the notice period?");
    finish();
    scripted->enqueue({{"Two months."}, Reply::End::finish, {}, {}});
    ask->ask("And in writing?");
    finish();
    EXPECT_EQ(storedSeqs(), "1");
    const auto id = *ask->currentId();

    // Leaves the conversation, so that open() has to bring it back from the store and cannot use
    // what is in memory.
    ask->setScope(std::nullopt);
    ask->open(id);
    // The one turn reloaded has position 1, not 0. Counting turns would give the next question 1
    // again; it has to follow the highest position in use, which gives the "1,2" expected below.
    ASSERT_EQ(ask->turns().size(), 1u);
    EXPECT_EQ(turn(0).question, "And in writing?");
    EXPECT_EQ(turn(0).state.kind, Kind::done);
    scripted->enqueue({{"Yes."}, Reply::End::finish, {}, {}});
    ask->ask("Is that required?");
    finish();
    EXPECT_EQ(storedSeqs(), "1,2");
    EXPECT_EQ(ask->conversations().at(0).turnCount, 2);
    // Reads the store directly, to show that the turn was written and does not only exist in the
    // open engine.
    const auto reloaded = store->conversationsFacet().loadTurns(id);
    ASSERT_EQ(reloaded.size(), 2u);
    EXPECT_EQ(reloaded[1].question, "Is that required?");

    // Renaming keeps the turns; deleting the open conversation empties them.
    ask->rename(id, "  Lease  ");
    // The new title is trimmed like a question.
    EXPECT_EQ(ask->conversations().at(0).title, "Lease");
    EXPECT_EQ(ask->turns().size(), 2u);
    ask->remove(id);
    EXPECT_TRUE(ask->turns().empty());
    EXPECT_FALSE(ask->currentId());
    EXPECT_TRUE(ask->conversations().empty());
}

TEST(AskOrvaneText, ToolArtifacts) {
    // The rows pin both sides of the rule. The word "tool" alone does not count, nor does JSON
    // with an "answer" key, while a "query" or "api_call" key does. The sentence with an input, a
    // tool and an output counts too, although a person might write it. Blank replies are no
    // artifact.
    for (const auto& [reply, artifact] : std::vector<std::pair<std::string, bool>>{
             {"", false},
             {"  \n", false},
             {"TOOL_CALL lookUpFiles", true},
             {"{\"query\": \"lease\"}", true},
             {"{\"api_call\": 1}", true},
             {"{\"answer\": \"two months\"}", false},
             {"Here: tool_call(lookUpFiles)", true},
             {"file_metadata_request", true},
             {"Tool: lookUpFiles", true},
             {"tool call follows", true},
             {"A tool for the garden shed.", false},
             {"The input: a tool, the output: a shelf.", true},
             {"The notice period is two months.", false},
         })
        EXPECT_EQ(AskOrvane::looksLikeToolArtifact(reply), artifact) << reply;
}

TEST(AskOrvaneWatchdog, TheLocalLimitsFollowTheSpeedTheModelMeasured) {
    using std::chrono::seconds;
    // The two limits are independent: silence follows the speed of reading the prompt, the total
    // that of writing the answer. A speed of 0 means not measured and leaves the floor of 180 s or
    // 900 s in place.
    struct Case {
        MeasuredSpeed speed;
        seconds silent, total;
    };
    // With 400 tokens a second, 384 tokens take under a second, and at 20 a second 2800 take 140
    // s, so both floors hold. At 0.7 a second, 384 tokens take 548.6 s; at 0.25 a second, 2800
    // take 11200 s.
    for (const auto& [speed, silent, total] : std::vector<Case>{
             {{0, 0}, seconds(180), seconds(900)},          // nothing measured yet
             {{400, 20}, seconds(180), seconds(900)},       // a fast machine keeps the floors
             {{1, 0}, seconds(3 * 128), seconds(900)},      // three chunks of 128 tokens at 1 a second
             {{0, 1}, seconds(180), seconds(2 * 1400)},     // twice the longest reply at 1 a second
             {{0.7, 0.25}, seconds(549), seconds(11200)},   // 548.6 s rounded up to whole seconds
         }) {
        const auto limits = AskOrvane::localWatchdog(speed);
        EXPECT_EQ(limits.silent, silent) << speed.promptTokensPerSecond;
        EXPECT_EQ(limits.total, total) << speed.decodeTokensPerSecond;
        // How often the watchdog looks does not change with the speed.
        EXPECT_EQ(limits.check, AskOrvane::kLocalWatchdog.check);
    }
}

TEST(AskOrvaneText, AutoTitle) {
    // Exactly the longest title kept whole. One letter more and the title is cut to 52 with an
    // ellipsis; the blanks around a question are removed before counting.
    const std::string fiftyTwo(52, 'a');
    // In the last two rows the 52nd character is a space, which is dropped before the ellipsis.
    // The German row counts characters and not bytes: each "ü" takes two bytes, and a cut after 52
    // bytes would end inside "in".
    for (const auto& [question, title] : std::vector<std::pair<std::string, std::string>>{
             {"  What is the notice period?\n", "What is the notice period?"},
             {fiftyTwo, fiftyTwo},
             {fiftyTwo + "b", fiftyTwo + "…"},
             {" " + fiftyTwo + "b ", fiftyTwo + "…"},
             {"What does the lease say about the notice period and the deposit?",
              "What does the lease say about the notice period and…"},
             {"Wie lang ist die Kündigungsfrist für die Wohnung in der Straße?",
              "Wie lang ist die Kündigungsfrist für die Wohnung in…"},
         })
        EXPECT_EQ(AskOrvane::autoTitle(question), title) << question;
}

TEST_F(AskEngineTest, ScopeOperations) {
    // Added out of alphabetical order, and one with a capital, so that a sorted list of names
    // cannot come about by chance.
    const auto cherry = addDocument("/lib/cherry.txt", {"cherry"});
    const auto apple = addDocument("/lib/apple.txt", {"apple"});
    const auto banana = addDocument("/lib/Banana.txt", {"banana"});
    makeAsk();
    using Scope = AskOrvane::Scope;
    // Reads through the optional, so a scope must be set when it is called.
    const auto names = [](const std::optional<Scope>& scope) {
        std::string out;
        for (const auto& file : scope->files) out += file.name + ";";
        return out;
    };
    // A scope given without its files gets them, by name and ignoring case.
    ask->setScope(Scope{{cherry, apple, banana, 999}, "Fruit", {}});
    EXPECT_EQ(ask->scope()->label, "Fruit");
    EXPECT_EQ(names(ask->scope()), "apple.txt;Banana.txt;cherry.txt;");
    // No proposals while a scope is set.
    ask->proposeScope(AskOrvane::ProposedScope{{apple}, "Apples"});
    EXPECT_FALSE(ask->proposedScope());
    // Widening recomputes the label.
    ask->addToScope({apple});
    // Apple was already in the scope and is not counted twice. The label counts ids and not files
    // found, so 999 makes it four.
    EXPECT_EQ(ask->scope()->label, "4 files");

    ask->setScope(std::nullopt);
    ask->proposeScope(AskOrvane::ProposedScope{{apple}, "Apples"});
    ASSERT_TRUE(ask->proposedScope());
    EXPECT_EQ(ask->libraryFileCount(), 3);
    // A proposal gets its files filled in just as a scope does.
    EXPECT_EQ(names(ask->proposedScope()), "apple.txt;");
    // Proposing nothing withdraws the proposal that was there.
    ask->proposeScope(std::nullopt);
    EXPECT_FALSE(ask->proposedScope());
    ask->proposeScope(AskOrvane::ProposedScope{{apple}, "Apples"});
    ask->acceptProposedScope();
    EXPECT_FALSE(ask->proposedScope());
    EXPECT_EQ(ask->scope()->label, "Apples");

    // A single file is named; a single unknown id still counts as files.
    ask->setScope(std::nullopt);
    // With no scope set, adding to it creates one.
    ask->addToScope({banana});
    EXPECT_EQ(ask->scope()->label, "Banana.txt");
    ask->setScope(std::nullopt);
    ask->addToScope({999});
    EXPECT_EQ(ask->scope()->label, "1 files");

    // The scope is saved with the conversation, widened later, and restored on open.
    ask->setScope(Scope{{apple}, "Apples", {}});
    // No reply is queued for this question: the checks below rest on the files considered and on
    // the scope, not on the words of an answer.
    ask->ask("What about apples?");
    finish();
    ASSERT_EQ(ask->turns().size(), 1u);
    EXPECT_EQ(turn(0).candidateFileCount, 1);
    // The conversation is already saved at this point, so the wider scope has to be written to it
    // again.
    ask->addToScope({banana});
    const auto id = *ask->currentId();
    // Clears the scope in memory, so what open() restores can only come from the store.
    ask->setScope(std::nullopt);
    ask->open(id);
    ASSERT_TRUE(ask->scope());
    EXPECT_EQ(ask->scope()->label, "2 files");
    EXPECT_EQ(names(ask->scope()), "apple.txt;Banana.txt;");
}

TEST_F(AskEngineTest, VerificationRunReports) {
    makeAsk();
    // verify() returns its report as text when it is done, with no pumping by the test. With no
    // passages it stops before the model, so no reply is needed.
    EXPECT_EQ(ask->verify("Where is the lease?"), "NO CONTEXT (0 chunks retrieved) for “Where is the lease?”");
    addDocument("/lib/lease.txt", {kLeaseText, "The deposit is returned within a month of the lease ending."});
    const auto notes = addDocument("/lib/notes.txt", {"Notes on the lease: notice period two months."});
    scripted->enqueue({{"Two months."}, Reply::End::finish, {}, {}});
    EXPECT_EQ(ask->verify("What is the notice period of the lease?"),
              "PASS — sources [lease.txt, notes.txt]\nANSWER: Two months.");
    const auto prompt = scripted->transcripts().back().entries.back().text;
    EXPECT_TRUE(prompt.starts_with("EXCERPTS from the user’s files:\n[1] ")) << prompt;
    EXPECT_TRUE(prompt.ends_with("\n\nQUESTION: What is the notice period of the lease?")) << prompt;

    scripted->enqueue({{"Two months."}, Reply::End::finish, {}, {}});
    // One reply for each turn, since a second question makes verify() run a short conversation.
    scripted->enqueue({{"Within a month."}, Reply::End::finish, {}, {}});
    EXPECT_EQ(ask->verify("What is the notice period?", "And the deposit?"),
              "TURN 1: Two months.\n\nTURN 2 [And the deposit?]: Within a month.");
    // The follow-up prompt begins with the earlier question and answer, and the excerpts come
    // after them.
    EXPECT_TRUE(scripted->transcripts().back().entries.back().text.starts_with(
        "EARLIER IN THIS CONVERSATION:\nQ: What is the notice period?\nA: Two months.\n\nEXCERPTS"));

    // In the background, over the scope as it was when asked; the report comes on the main loop.
    scripted->enqueue({{"Two months."}, Reply::End::finish, {}, {}});
    std::optional<std::string> report;
    ask->setScope(AskOrvane::Scope{{notes}, "Notes", {}});
    ask->verifyInBackground("What is the notice period?", std::nullopt, [&](std::string r) { report = std::move(r); });
    // Cleared straight after asking. The report still names notes.txt alone, which shows that the
    // scope was taken at the call.
    ask->setScope(std::nullopt);
    // Nothing is delivered until the loop runs, even if the worker has already finished.
    EXPECT_FALSE(report);
    pumpUntil([&] { return report.has_value(); });
    EXPECT_EQ(report, "PASS — sources [notes.txt]\nANSWER: Two months.");

    // A single failure is enough here: verify() reports the error as it stands and does not retry
    // as ask() does.
    scripted->enqueue({{}, Reply::End::fail, "boom", {}});
    EXPECT_EQ(ask->verify("What is the notice period?"), "ERROR: boom");
    // None of the verification runs left a turn in the conversation.
    EXPECT_TRUE(ask->turns().empty());
    EXPECT_EQ(gate.depth(), 0);

    makeAsk(SystemLanguageModel::unavailable());
    EXPECT_TRUE(ask->verify("x").starts_with("MODEL UNAVAILABLE: unavailable(\""));
    report.reset();
    ask->verifyInBackground("x", std::nullopt, [&](std::string r) { report = std::move(r); });
    // No pumping in between: without a model the callback runs within the call itself.
    EXPECT_TRUE(report && report->starts_with("MODEL UNAVAILABLE: ")) << report.value_or("none");
}

// End to end on a tiny generated model behind the local back end: the reply
// streams into the turn, names its source, is saved, and frees the gate.
TEST_F(AskEngineTest, TinyLocalModelAnswersFromTheIndex) {
    const std::string modelFolder = (folder / "tiny").string();
    // Writes a complete small model to the test's folder, so loading, reading and generating run
    // for real without a download.
    orvane::testing::writeTinySnapshot(modelFolder);
    std::string error;
    const auto loaded = LanguageModel::load(modelFolder, &error);
    ASSERT_TRUE(loaded) << error;
    ComputeGate compute;
    addDocument("/lib/lease.txt", {kLeaseText});
    makeAsk(std::make_shared<SystemLanguageModel>(
        std::make_shared<LocalModelBackend>([&] { return LocalModelAccess{loaded, &compute}; })));
    ASSERT_TRUE(ask->canAsk());
    // What is heard outlives the test's body: a change may still be told while
    // the fixture takes the conversation down.
    struct Heard {
        int changes = 0;
        bool reading = false;  // the prompt's reading was reported
    };
    const auto heard = std::make_shared<Heard>();
    ask->observe([this, heard] {
        ++heard->changes;
        // The status passes and is cleared before the test ends, so it is remembered as soon as it
        // has been seen once.
        heard->reading = heard->reading || (!ask->turns().empty() && turn(0).status == AskOrvane::kReadingStatus);
    });
    ask->ask("What is the notice period of the lease?");
    finish();
    EXPECT_EQ(turn(0).state.kind, Kind::done) << turn(0).state.message;
    // The tiny model's words are not predictable in a useful way, so only the presence of an
    // answer is checked.
    EXPECT_FALSE(turn(0).answer.empty());
    ASSERT_EQ(turn(0).sources.size(), 1u);
    EXPECT_EQ(turn(0).sources[0].name, "lease.txt");
    EXPECT_EQ(ask->conversations().size(), 1u);
    // More than two changes means that listeners were told about steps on the way as well.
    EXPECT_GT(heard->changes, 2);
    EXPECT_TRUE(heard->reading);
    EXPECT_FALSE(compute.isBusy());
}

// The local back end, recording of each reply its prompt's tokens and how
// many of them the first report of the reading had read.
class RecordingBackend final : public ModelBackend {
public:
    explicit RecordingBackend(LocalModelAccess access)
        : access_(access), local_([access] { return access; }) {}
    ModelAvailability availability() const override { return local_.availability(); }
    ModelReply generate(const ModelTranscript& transcript, const ModelGenerationOptions& options,
                        const std::function<void(std::string_view piece)>& piece,
                        const CancellationToken& cancel) override {
        // Built with the same tokenizer as the model's. The two lists grow together, so prompts[i]
        // and firstReads[i] belong to the same reply.
        prompts.push_back(LocalModelBackend::promptTokens(access_.model->tokenizer(), transcript));
        firstReads.push_back(0);
        ModelGenerationOptions recorded = options;
        // Stands in for the caller's progress function. It refers to options, which belongs to the
        // caller and stays alive while generate() runs.
        recorded.progress = [this, &options](const ModelProgress& progress) {
            // 0 stands for no report yet, so only the first report of each reply is kept.
            if (progress.kind == ModelProgress::Kind::readingPrompt && firstReads.back() == 0)
                firstReads.back() = progress.done;
            // Passed on, because the engine needs the reports for its status line and its
            // watchdog.
            if (options.progress) options.progress(progress);
        };
        return local_.generate(transcript, recorded, piece, cancel);
    }
    std::vector<std::vector<int>> prompts;
    std::vector<std::size_t> firstReads;

private:
    LocalModelAccess access_;
    LocalModelBackend local_;
};

TEST_F(AskEngineTest, ANextQuestionReadsOnlyWhatFollowsThePromptItShares) {
    const std::string modelFolder = (folder / "tiny").string();
    orvane::testing::writeTinySnapshot(modelFolder);
    const auto loaded = LanguageModel::load(modelFolder);
    ASSERT_TRUE(loaded);
    ComputeGate compute;
    addDocument("/lib/lease.txt", {kLeaseText});
    const auto backend = std::make_shared<RecordingBackend>(LocalModelAccess{loaded, &compute});
    makeAsk(std::make_shared<SystemLanguageModel>(backend));
    // Both questions go into one conversation, one after the other, so that the second finds what
    // the model kept from the first.
    for (const char* question : {"What is the notice period of the lease?", "And how is it given?"}) {
        ask->ask(question);
        finish();
    }
    // Two prompts for two questions: no retry took place, so index 1 is the follow-up.
    ASSERT_EQ(backend->prompts.size(), 2u);
    EXPECT_EQ(turn(1).state.kind, Kind::done) << turn(1).state.message;
    // The second prompt shares the instructions, and more, with the first:
    // its reading begins after them.
    const auto& [first, second] = std::tie(backend->prompts[0], backend->prompts[1]);
    // The length of the common beginning, in tokens. Passing both ends keeps the comparison in
    // bounds whichever prompt is shorter.
    const auto shared = static_cast<std::size_t>(
        std::mismatch(first.begin(), first.end(), second.begin(), second.end()).first - first.begin());
    ASSERT_GT(shared, 20u);
    // The first report of each comes within its first pass over the prompt.
    const std::size_t pass = GenerationParameters{}.prefillChunk;
    EXPECT_LE(backend->firstReads[0], std::min(first.size(), pass));
    // Had the reading begun at 0, the first report could lie at or below the shared part. With 300
    // shared tokens and a pass of 128, it has to fall between 301 and 428.
    EXPECT_GT(backend->firstReads[1], shared);
    EXPECT_LE(backend->firstReads[1], std::min(second.size(), shared + pass));
    // The reuse rests on state the model holds between replies, which takes memory.
    EXPECT_GT(loaded->keptBytes(), 0u);
}

}  // namespace

namespace {

// Time spent behind another model job does not count as silence: the turn says
// it waits, and the limits start once the reply holds the compute gate.
TEST_F(AskEngineTest, WaitingForTheComputeGateIsNotAStall) {
    const std::string modelFolder = (folder / "tiny").string();
    orvane::testing::writeTinySnapshot(modelFolder);
    std::string error;
    const auto loaded = LanguageModel::load(modelFolder, &error);
    ASSERT_TRUE(loaded) << error;
    ComputeGate compute;
    addDocument("/lib/lease.txt", {kLeaseText});
    makeAsk(std::make_shared<SystemLanguageModel>(
        std::make_shared<LocalModelBackend>([&] { return LocalModelAccess{loaded, &compute}; })));
    // The test holds the gate itself, so the reply's worker has to queue behind it.
    compute.acquire();  // an embedding batch
    ask->ask("What is the notice period of the lease?");
    // Both are needed: the status shows that the turn knows it waits, and the count that its
    // worker has really reached the gate.
    pumpUntil([&] { return turn(0).status == AskOrvane::kWaitingStatus && compute.waitingCount() == 1; });
    // Well past the 180 s of silence that the local limits allow at the least, so the turn would
    // be given up if waiting counted.
    main.advance(600s);
    main.runUntilIdle();
    // Still before the first word: the reading line says it waits.
    EXPECT_EQ(turn(0).state.kind, Kind::thinking);
    EXPECT_EQ(turn(0).status, AskOrvane::kWaitingStatus);
    compute.release();
    finish();
    EXPECT_EQ(turn(0).state.kind, Kind::done) << turn(0).state.message;
    EXPECT_TRUE(turn(0).status.empty());
    EXPECT_FALSE(compute.isBusy());
}

}  // namespace

namespace {

// The larger local model answers when chosen: loaded on demand, its reply
// streamed without the thinking block; a model that cannot load fails the turn
// with the engine's own sentence and no reply.
TEST_F(AskEngineTest, LargerLocalModelAnswersOrSaysWhyItCannot) {
    const auto downloads = folder / "downloads";
    LocalModelEngine::Options options;
    options.downloadBase = downloads.string();
    // Writes no files, so the only model files are those the test puts in place itself.
    options.downloader = [](const std::string&, const std::string&, const std::vector<std::string>&,
                            const std::string&, const std::function<void(double)>&, const std::atomic<bool>&) {
        return std::string();
    };
    ComputeGate compute;
    options.gate = &compute;
    auto local = LocalModelEngine::create(main, settings, [] { return std::uint64_t{16} << 30; }, options);
    const auto& small = LocalModel::catalog()[0];
    local->setModel(small);
    addDocument("/lib/lease.txt", {kLeaseText});
    // Built here and not with makeAsk, which passes no local engine. The system model is
    // unavailable, so an answer can only come from the larger one.
    ask = AskOrvane::create({main, *search, *store, settings, SystemLanguageModel::unavailable(), local, nullptr,
                             &gate, [] { return std::uint64_t{16} << 30; }});
    main.runUntilIdle();
    ask->setUseBigModel(true);

    ask->ask("What is the notice period of the lease?");  // nothing on disk: nothing downloads, the turn says why
    finish();
    // Compares the whole state, so the turn has to carry the engine's own message word for word.
    EXPECT_EQ(turn(0).state, AskOrvane::TurnState::failedWith(local->stateMessage(), true));
    EXPECT_TRUE(turn(0).state.message.starts_with("Qwen3 4B isn’t on this computer yet.")) << turn(0).state.message;
    EXPECT_TRUE(ask->conversations().empty());

    // Puts the files where the engine looks for this model. setModel is not called again, so the
    // second question itself has to find and load them.
    orvane::testing::writeTinySnapshot(local->modelFolder(small));
    ask->ask("What is the notice period of the lease?");
    finish();
    // The failed turn stays on screen at position 0 although it is never saved.
    EXPECT_EQ(turn(1).state.kind, Kind::done) << turn(1).state.message;
    EXPECT_EQ(turn(1).sources.at(0).name, "lease.txt");
    EXPECT_EQ(ask->conversations().size(), 1u);
    EXPECT_FALSE(compute.isBusy());
}

}  // namespace

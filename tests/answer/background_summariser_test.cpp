/*
 * Drives LibraryDigest against a real SQLite index in a private folder and checks which files it
 * summarises, in what order, and when it pauses, gives up on the model or stops. Time is virtual:
 * the digest posts its steps to a ManualExecutor, and nothing moves until a test runs the loop or
 * advances the clock. Most tests replace the summary writer with callbacks that answer from a
 * script and record every request, so a test fills the files and the script first, then calls
 * make(), start() and runToEnd(). Results are read back through the digest's counters or through a
 * second database connection.
 */
#include "answer/background_summariser.h"

#include "answer/scripted_model.h"
#include "answer/system_language_model.h"
#include "base/key_value_store.h"
#include "base/log.h"
#include "base/manual_executor.h"
#include "base/temporary_files.h"
#include "logged_lines.h"
#include "search/embedder.h"
#include "store/index_store.h"
#include "store/index_store_files.h"
#include "store/index_store_fingerprints.h"
#include "store/index_store_summaries.h"
#include "store/store_fixture.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Summary = SummaryWriter::Summary;

// Gives every text the same vector of length one (0.36 + 0.64 = 1), so the tests can tell whether
// a summary has a vector but not what it means. Clearing ready simulates an embedder that cannot
// work yet.
class TwoWordEmbedder final : public Embedder {
public:
    const std::string& id() const override { return id_; }
    bool isReady() const override { return ready; }
    std::size_t dimension() const override { return 2; }
    std::vector<std::optional<EmbeddingVector>> embedDocuments(const std::vector<std::string>& texts) override {
        std::vector<std::optional<EmbeddingVector>> out;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // An embedder that is not ready still returns one entry per text, so results keep
            // matching their inputs by position.
            if (ready) out.push_back(EmbeddingVector{0.6f, 0.8f});
            else out.push_back(std::nullopt);
        }
        return out;
    }
    std::optional<EmbeddingVector> embedQuery(const std::string&) override { return EmbeddingVector{0.6f, 0.8f}; }
    std::atomic<bool> ready{true};

private:
    std::string id_ = "test";
};

class LibraryDigestTest : public ::testing::Test {
protected:
    LibraryDigestTest() {
        setLogToStderr(false);
        store = std::make_unique<IndexStore>(std::filesystem::path(scratch.path()) / "index.db", settings);
    }
    ~LibraryDigestTest() override {
        // The digest goes first, so that nothing is left working on the index when the second
        // connection closes.
        digest.reset();
        if (raw) sqlite3_close(raw);
    }

    std::int64_t textFile(const std::string& name, const std::string& content = "Minutes of the meeting") {
        // The fingerprint is derived from the name, so a test that saves a summary by hand can
        // pass the matching one: file "u" has "fp-u".
        const auto id = store->filesFacet().replaceFile(0, "/d/" + name, name, 1, 1, 1, "Text", content, {})->fileId;
        EXPECT_TRUE(store->fingerprintsFacet().setFileFingerprint(id, "fp-" + name));
        return id;
    }

    // Builds the digest over a scripted writer. Every callback answers before it returns and the
    // work runner runs its job on the spot, so a whole run stays on the test's thread. The
    // callbacks read the fixture's fields at each call, which lets a test change modelAvailable,
    // depth or script after this.
    LibraryDigest& make() {
        LibraryDigest::Writer writer{
            [this] { return modelAvailable; },
            [this](const std::string& name, const std::string& excerpt, bool useModel,
                   std::function<void(Summary)> done) {
                asked.push_back({name, useModel});
                // With no script left, the opening text itself comes back as an extractive
                // summary, and a blank opening gives an empty one.
                if (script.empty()) {
                    if (excerpt.find_first_not_of(' ') == std::string::npos) done({});
                    else done({excerpt, "extractive", false});
                    return;
                }
                Summary next = script.front();
                script.pop_front();
                // A scripted reply with a model label but no text gets a sentence made from the
                // file name, so a script need not know which file it will serve.
                if (next.summary.empty() && !next.model.empty()) next.summary = "A sentence about " + name;
                done(next);
            }};
        digest = std::make_unique<LibraryDigest>(*store, active, settings, main, std::move(writer),
                                                 [this] { return depth; }, [](Work work) { work(); });
        return *digest;
    }

    // Turns the loop, moving the virtual clock, until the run has ended.
    void runToEnd() {
        // The limit of 1000 turns makes a digest that never finishes fail the check below instead
        // of hanging the test. Work still pending after the run has ended is drained as well.
        for (int turn = 0; turn < 1000 && (digest->isRunning() || main.pending() > 0); ++turn) {
            main.runUntilIdle();
            if (main.pending() > 0) main.advance(500ms);
        }
        EXPECT_FALSE(digest->isRunning());
    }

    // Returns the first column of all rows joined by commas, with "null" for an SQL NULL. The
    // connection is separate from the store's, so it sees only what has been committed; it opens
    // on first use and stays open for the fixture's life. A query that does not prepare leaves
    // stmt null and yields an empty string.
    std::string column(const std::string& query) {
        if (!raw) sqlite3_open((std::filesystem::path(scratch.path()) / "index.db").c_str(), &raw);
        sqlite3_stmt* stmt = nullptr;
        std::string out;
        sqlite3_prepare_v2(raw, query.c_str(), -1, &stmt, nullptr);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            if (!out.empty()) out += ",";
            const auto* text = sqlite3_column_text(stmt, 0);
            out += text ? reinterpret_cast<const char*>(text) : "null";
        }
        sqlite3_finalize(stmt);
        return out;
    }

    // Members are destroyed in reverse order, so the digest goes before the store, embedder,
    // executor and settings it was built on, and the folder holding the database goes last.
    PrivateFolder scratch{"orvane-digest-"};
    MemoryKeyValueStore settings;
    ManualExecutor main;
    std::unique_ptr<IndexStore> store;
    std::shared_ptr<TwoWordEmbedder> embedder = std::make_shared<TwoWordEmbedder>();
    ActiveEmbedder active{embedder};
    bool modelAvailable = true;
    int depth = 0;
    std::deque<Summary> script;
    std::vector<std::pair<std::string, bool>> asked;
    std::unique_ptr<LibraryDigest> digest;
    sqlite3* raw = nullptr;
};

TEST_F(LibraryDigestTest, AnEmptyLibraryEndsTheRunAndTheSwitchIsReadEachStart) {
    auto& d = make();
    d.start();
    // A second start during a run must neither fail nor end it.
    d.start();
    EXPECT_TRUE(d.isRunning());
    runToEnd();
    // With no documents the share is defined as zero, not as a division of zero by zero.
    EXPECT_EQ(d.coverage(), 0.0);

    settings.setValue(LibraryDigest::kEnabledKey, false);
    d.start();
    EXPECT_FALSE(d.isRunning());
    settings.setValue(LibraryDigest::kEnabledKey, std::string("false"));  // not a Boolean: on
    d.start();
    EXPECT_TRUE(d.isRunning());
    runToEnd();
}

TEST_F(LibraryDigestTest, SummarisesEveryDocumentInBatchesOfSix) {
    for (int i = 0; i < 8; ++i) textFile("f" + std::to_string(i));
    modelAvailable = false;  // else each extractive summary is offered for an upgrade too
    auto& d = make();
    EXPECT_EQ(d.total(), 8);
    d.start();
    main.runUntilIdle();
    EXPECT_EQ(asked.size(), 6u);  // the first batch, then a pause
    runToEnd();
    EXPECT_EQ(asked.size(), 8u);
    EXPECT_EQ(d.built(), 8);
    EXPECT_EQ(d.coverage(), 1.0);
}

TEST_F(LibraryDigestTest, AnAnswerInProgressPausesTheLoopAndItsEndResumesIt) {
    textFile("a");
    auto& d = make();
    // The digest is told of no change; it has to notice the new depth on its own, within 500 ms of
    // virtual time.
    depth = 1;
    d.start();
    main.runUntilIdle();
    main.advance(10s);
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(d.isRunning());
    depth = 0;
    main.advance(500ms);
    EXPECT_EQ(asked.size(), 1u);
    runToEnd();
}

TEST_F(LibraryDigestTest, LostVectorsComeBackFirstAndKeepTheirOrigin) {
    std::vector<std::int64_t> old;
    // Seven summaries are one more than a batch holds, so restoring the vectors takes two batches,
    // and the fresh file has to wait for both.
    for (int i = 0; i < 7; ++i) {
        old.push_back(textFile("old" + std::to_string(i)));
        const std::vector<float> v{1.0f, 0.0f};
        EXPECT_TRUE(store->summariesFacet().saveSummary(old.back(), "An old sentence", v, "fp-old" + std::to_string(i),
                                       i == 0 ? "extractive" : SummaryWriter::kModelLabel));
    }
    ASSERT_TRUE(store->summariesFacet().clearSummaryVectors());
    const auto fresh = textFile("fresh");
    auto& d = make();
    d.start();
    main.runUntilIdle();
    // One batch re-vectors six and writes nothing new.
    EXPECT_EQ(column("SELECT COUNT(*) FROM file_summaries WHERE vector IS NOT NULL"), "6");
    EXPECT_TRUE(asked.empty());
    main.advance(400ms);
    EXPECT_EQ(column("SELECT COUNT(*) FROM file_summaries WHERE vector IS NOT NULL"), "7");
    EXPECT_TRUE(asked.empty());
    runToEnd();
    // Restoring a vector must not alter who wrote the sentence: an extractive one relabelled as
    // the model's would no longer be offered for an upgrade.
    EXPECT_EQ(column("SELECT model FROM file_summaries WHERE file_id = " + std::to_string(old[0])), "extractive");
    EXPECT_EQ(column("SELECT model FROM file_summaries WHERE file_id = " + std::to_string(old[1])),
              SummaryWriter::kModelLabel);
    EXPECT_EQ(column("SELECT COUNT(*) FROM file_summaries WHERE model = 'revector'"), "0");
    EXPECT_EQ(column("SELECT summary FROM file_summaries WHERE file_id = " + std::to_string(fresh)),
              "Minutes of the meeting");
}

TEST_F(LibraryDigestTest, ThreeTimeOutsSwitchTheRunToExtractiveAndLogOnce) {
    for (int i = 0; i < 5; ++i) textFile("t" + std::to_string(i));
    const Summary timedOut{"Minutes", "extractive", true};
    // The fourth time-out arrives after the run has already given up, which shows that the message
    // is not logged again. The fifth file finds the script empty and gets a plain extractive
    // summary.
    script = {timedOut, timedOut, timedOut, timedOut};
    const auto logged = [] {
        return loggedLines("Orvane digest: on-device summary model timed out 3× — using extractive "
                           "summaries for the rest of this run").size();
    };
    const std::size_t before = logged();
    auto& d = make();
    d.start();
    runToEnd();
    ASSERT_EQ(asked.size(), 5u);
    EXPECT_TRUE(asked[2].second);
    EXPECT_FALSE(asked[3].second);
    EXPECT_FALSE(asked[4].second);
    EXPECT_TRUE(d.modelGaveUp());
    EXPECT_EQ(logged(), before + 1);
}

// Uses the real SummaryWriter with a model that never finishes its first three replies, so the
// time-outs come from the writer itself.
TEST_F(LibraryDigestTest, StalledScriptedModelRepliesEndInExtractiveSummaries) {
    setenv(ScriptedModel::kEnvironmentGate, "/tmp/orvane-qa", 1);
    auto scripted = ScriptedModel::create();
    for (int i = 0; i < 3; ++i) scripted->enqueue({{}, ScriptedModel::Reply::End::stall});
    for (int i = 0; i < 4; ++i) textFile("s" + std::to_string(i), "Minutes of meeting " + std::to_string(i));
    const auto timeOutLines = [] { return loggedLines("Orvane digest: summary timed out for ").size(); };
    const std::size_t before = timeOutLines();
    {
        SummaryWriter writer(main, std::make_shared<SystemLanguageModel>(scripted));
        digest = std::make_unique<LibraryDigest>(*store, active, settings, main, LibraryDigest::Writer::of(writer),
                                                 nullptr, [](Work work) { work(); });
        digest->start();
        // The virtual clock moves only while the loop has nothing left to run;
        // the model's replies arrive from its worker thread.
        for (int turn = 0; turn < 20000 && digest->isRunning(); ++turn) {
            // The short real sleep gives the worker thread a chance to post its reply before
            // virtual time moves; otherwise a time-out could overtake a reply already on its way.
            if (main.runUntilIdle() == 0) {
                std::this_thread::sleep_for(1ms);
                if (main.runUntilIdle() == 0) main.advance(500ms);
            }
        }
        EXPECT_FALSE(digest->isRunning());
        EXPECT_TRUE(digest->modelGaveUp());
        // The digest was built over the writer declared in this block, so it has to go before the
        // block ends.
        digest.reset();
    }
    unsetenv(ScriptedModel::kEnvironmentGate);
    EXPECT_EQ(scripted->transcripts().size(), 3u);  // the fourth was cut without asking
    EXPECT_EQ(column("SELECT COUNT(*) FROM file_summaries WHERE model = 'extractive' AND vector IS NOT NULL"), "4");
    EXPECT_EQ(timeOutLines(), before + 3);
}

TEST_F(LibraryDigestTest, AModelSentenceResetsTheCountAndAnExtractiveResultDoesNot) {
    for (int i = 0; i < 6; ++i) textFile("r" + std::to_string(i));
    const Summary timedOut{"Minutes", "extractive", true};
    const Summary model{"", SummaryWriter::kModelLabel, false};
    const Summary plain{"Minutes of the meeting", "extractive", false};
    // The count runs 1, 2, 0, 1, 1, 2: the model's sentence clears it, the plain extractive result
    // leaves it alone, and it never reaches the three that would switch the model off.
    script = {timedOut, timedOut, model, timedOut, plain, timedOut};
    auto& d = make();
    d.start();
    runToEnd();
    EXPECT_FALSE(d.modelGaveUp());
    EXPECT_EQ(d.summaryTimeouts(), 2);
    for (const auto& [name, useModel] : asked) EXPECT_TRUE(useModel) << name;
}

TEST_F(LibraryDigestTest, AFailedUpgradeKeepsTheExtractiveSummaryForThisRunOnly) {
    const auto id = textFile("u");
    const std::vector<float> v{1.0f, 0.0f};
    EXPECT_TRUE(store->summariesFacet().saveSummary(id, "Minutes", v, "fp-u", "extractive"));
    script = {Summary{"Minutes again", "extractive", true}};
    auto& d = make();
    d.start();
    runToEnd();
    ASSERT_EQ(asked.size(), 1u);
    // The file is remembered as not worth another try, which keeps this run from offering it over
    // and over. The second start below offers it again, so the memory lasts for one run.
    EXPECT_EQ(d.upgradeFutile(), std::set<std::int64_t>{id});
    EXPECT_EQ(column("SELECT summary FROM file_summaries WHERE file_id = " + std::to_string(id)), "Minutes");
    script = {Summary{"", SummaryWriter::kModelLabel, false}};
    d.start();
    runToEnd();
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(column("SELECT model FROM file_summaries WHERE file_id = " + std::to_string(id)),
              SummaryWriter::kModelLabel);
}

TEST_F(LibraryDigestTest, WithoutAReadyEmbedderTheRunWaitsForTheNextStart) {
    textFile("w");
    textFile("blank", "   ");
    embedder->ready = false;
    auto& d = make();
    d.start();
    runToEnd();
    EXPECT_EQ(column("SELECT COUNT(*) FROM file_summaries"), "0");
    // The summary of the first file cannot be stored without a vector, so the run ends there and
    // the blank file is not reached.
    EXPECT_EQ(asked.size(), 1u);  // not asked again and again
    embedder->ready = true;
    d.start();
    runToEnd();
    EXPECT_EQ(d.built(), 2);
    // A blank document is stored as skipped and counts as built, so coverage can still reach the
    // full library.
    EXPECT_EQ(column("SELECT model FROM file_summaries ORDER BY file_id"), "extractive,skipped");
}

TEST_F(LibraryDigestTest, AFullDiskEndsTheRunAtTheFirstRefusalAndTheDigestCarriesOnOnceThereIsRoom) {
    constexpr int kFiles = 30;
    // Long openings, so that each summary needs a page of its own.
    for (int i = 0; i < kFiles; ++i) textFile("f" + std::to_string(i), std::string(3000, static_cast<char>('a' + i % 26)));
    modelAvailable = false;
    sqlite3* db = IndexStoreTestAccess::db(*store);
    // Capping the database at its present size makes SQLite report a full disk as soon as a write
    // needs a new page. The cap applies to one connection, so it has to be set on the store's own.
    sql(db, "PRAGMA max_page_count = " + sql(db, "PRAGMA page_count"));
    const auto failuresBefore = IndexStore::failedStatements();
    auto& d = make();

    // Forty seconds of a full disk, with the starts indexing passes would ask for.
    for (int second = 0; second < 40; ++second) {
        d.start();
        main.runUntilIdle();
        main.advance(1s);
    }
    main.runUntilIdle();
    // The counter is shared by all stores in the process, hence the difference. Forty starts with
    // one failure show that start() does not cut the wait short.
    EXPECT_EQ(IndexStore::failedStatements() - failuresBefore, 1u) << "one refused write, then it waits";
    EXPECT_EQ(loggedLines("Orvane digest: the disk that holds the index is full").size(), 1u);
    // SQLite may roll a transaction back by itself when the disk is full; a further ROLLBACK would
    // then fail with this message.
    for (const auto& line : loggedLines()) EXPECT_EQ(line.find("cannot rollback"), std::string::npos) << line;
    EXPECT_LT(d.built(), kFiles);

    // Room again: the digest looks by itself after its wait, and finishes.
    sql(db, "PRAGMA max_page_count = 1073741823");
    // No start() is called here: the digest's own timer has to wake it.
    main.advance(LibraryDigest::kDiskFullRecheck);
    main.runUntilIdle();
    runToEnd();
    EXPECT_EQ(d.built(), kFiles);
}

}  // namespace
}  // namespace orvane

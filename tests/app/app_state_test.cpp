/*
 * Drives an application state through its store, search indexes, progress tracking and settings,
 * with the main executor's clock under the test's control. Tests put rows into the store or feed
 * progress to the indexer's callbacks, then settle the queues or advance the clock and read the
 * state's values. Results come back through the main executor, so a check made before it is pumped
 * still sees the old value. A test that needs another state closes the first or gives the new one
 * its own application folder.
 */
#include "app_fixture.h"

#include "answer/ask_orvane.h"
#include "answer/scripted_model.h"

#include "app/feedback_report.h"
#include "app/system_memory.h"
#include "extract/media_transcriber.h"
#include "logged_lines.h"
#include "search/embedder.h"
#include "search/vector_index.h"
#include "search/visual_index.h"
#include "store/index_store_chunks.h"
#include "store/index_store_files.h"
#include "store/index_store_reading.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

class AppStateTest : public AppFixture {
protected:
    void SetUp() override { state = open(); }

    // Stores a row and one chunk per vector; without vectors the file has no chunks. The path is
    // not created on disk. A failed store is recorded as a test failure and gives 0, so the caller
    // carries on instead of dereferencing an empty result.
    std::int64_t addFile(const std::string& name, std::vector<std::vector<float>> vectors = {}) {
        std::vector<ChunkInput> chunks;
        for (auto& vector : vectors) chunks.push_back({"text of " + name, std::move(vector), std::nullopt});
        auto stored = state->store().filesFacet().replaceFile(0, (root() / name).string(), name, 1, 10, 1, "Text", "text", chunks);
        EXPECT_TRUE(stored);
        return stored ? stored->fileId : 0;
    }
    // Compare this with a count taken earlier in the same test: opening the state may already have
    // logged lines with the same prefix.
    static std::size_t logCount(std::string_view prefix) {
        return loggedLines(prefix).size();
    }
    static IndexingProgress indexingProgress(int total, int processed = 0) {
        return {IndexingProgress::Phase::indexing, processed, total, {}};
    }

    // Declared in the derived class, so it is destroyed before the fixture members that its
    // callbacks point at.
    std::unique_ptr<AppState> state;
};

TEST_F(AppStateTest, StatisticsRefreshesWithinTheDelayAreOneRead) {
    addFile("a.txt");
    const auto before = logCount("Orvane refreshStats: ");
    // Requests go out at 0, 10, ... 90 ms and leave the clock at 100 ms with nothing read. The 30
    // ms added below are enough for the one read that serves all ten.
    for (int i = 0; i < 10; ++i) {
        state->refreshStats();
        main.advance(milliseconds(10));
    }
    settle(*state);
    EXPECT_EQ(logCount("Orvane refreshStats: "), before);  // 0.1 s in: not yet
    main.advance(milliseconds(30));
    settle(*state);
    EXPECT_EQ(logCount("Orvane refreshStats: "), before + 1);
    EXPECT_EQ(state->stats.get().fileCount, 1);
    EXPECT_EQ(state->health.get().totalCount, 1);
    // A request after the refresh ran schedules the next one.
    state->refreshStats();
    main.advance(AppState::kStatsDelay);
    settle(*state);
    EXPECT_EQ(logCount("Orvane refreshStats: "), before + 2);
}

// Work on a thread of its own that reads the store (the Sync pane's devices,
// the diagnostic report's counts, the freshness of an answer's sources, the
// answering self-check) may start only once the state is going, as when the
// application quits right after asking: it reads nothing then and answers
// nothing; while the state lives it answers.
TEST_F(AppStateTest, StoreReadsOnAThreadOfTheirOwnEndWithTheState) {
    setenv(ScriptedModel::kEnvironmentGate, root().c_str(), 1);
    std::vector<std::function<void()>> held;
    // The state from SetUp holds the index in the default application folder, so it has to go
    // before another state opens there.
    state.reset();
    AppEnvironment e = environment();
    // Keeps the work instead of starting a thread, so the test decides whether it runs before or
    // after the state is destroyed.
    e.startThread = [&held](std::function<void()>&& work) { held.push_back(std::move(work)); };
    e.answeringBackend = ScriptedModel::create();
    // 64 GiB: with no answering setting stored, the memory figure decides, and this much turns
    // answering on.
    e.memory = [] { return std::uint64_t{64} << 30; };
    state = std::make_unique<AppState>(settings, main, std::move(e));
    const auto cited = addFile("cited.txt");
    std::vector<std::string> answers;
    const auto ask = [&] {
        state->loadDevices([&answers](std::vector<DeviceRow>) { answers.push_back("devices"); });
        FeedbackReport::generate(*state, [&answers](std::string) { answers.push_back("report"); });
        state->citationStatusReader()({cited}, [&answers](AppState::CitationStatuses statuses) {
            answers.push_back("cited " + std::to_string(statuses.size()));
        });
        state->askOrvane().verifyInBackground("lease", std::nullopt,
                                              [&answers](std::string report) { answers.push_back(report); });
        // Each of the four requests must hand over exactly one piece of work. A request that read
        // the store directly would not show up here.
        ASSERT_EQ(held.size(), 4u);
    };
    const auto runHeld = [&] {
        // The exchange empties held before the loop, so work that starts further work appends to a
        // fresh list and not to the one being walked. It also lets the next ask() count from zero.
        for (auto& work : std::exchange(held, {})) work();
        main.runUntilIdle();
    };
    main.runUntilIdle();
    ask();
    runHeld();
    // The order in which answers arrive is not under test. Sorting is by byte value, which puts
    // the capital N first.
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{"NO CONTEXT (0 chunks retrieved) for “lease”", "cited 1", "devices",
                                                  "report"}));
    answers.clear();
    ask();
    // The work was handed over while the state lived and runs after it is gone, so it has to
    // notice that by itself and drop its callback.
    state.reset();
    runHeld();
    EXPECT_EQ(answers, std::vector<std::string>{});
    unsetenv(ScriptedModel::kEnvironmentGate);
}

// The first file stored sets the width to 4, and the 3-wide vector of narrow.txt is left out,
// which gives two rows. The picture's 2-wide feature goes to the visual index and does not disturb
// that width.
TEST_F(AppStateTest, ReloadKeepsTheFirstVectorWidth) {
    addFile("wide.txt", {{1, 0, 0, 0}, {0, 1, 0, 0}});
    addFile("narrow.txt", {{1, 0, 0}});
    const auto picture = addFile("picture.png");
    EXPECT_TRUE(state->store().chunksFacet().setImageFeature(picture, std::vector<float>{0.5f, 0.5f}));
    // A row that exists in memory and not in the store. Reloading must replace the index, not add
    // to it, or the count below would be 3.
    state->vectorIndex().append(99, 99, "/stale", {0, 0, 0, 1});
    state->reloadSearchIndex();
    settle(*state);
    EXPECT_EQ(state->vectorIndex().dimension(), 4u);
    EXPECT_EQ(state->vectorIndex().rowCount(), 2u);
    const auto hits = state->vectorIndex().topK({0, 1, 0, 0}, 5);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].path, (root() / "wide.txt").string());
    EXPECT_EQ(state->visualIndex().rowCount(), 1u);
}

TEST_F(AppStateTest, PassClockFollowsProgress) {
    auto& status = state->indexing;
    status.setProgress(indexingProgress(5));
    EXPECT_TRUE(status.passClock.running.get());
    status.setProgress(indexingProgress(5, 3));
    EXPECT_EQ(status.passClock.passes.get(), 0);
    status.setProgress(std::nullopt);
    // A repeated end must not count the same pass twice: passes goes from 0 to 1 and stays there.
    status.setProgress(std::nullopt);
    EXPECT_FALSE(status.passClock.running.get());
    EXPECT_EQ(status.passClock.passes.get(), 1);
}

// Surplus is the waiting files beyond the pass's total, here 150 - 120 = 30. It is taken when the
// pass begins because pendingReread shrinks as files are read: worked out again at 100 waiting,
// the surplus would vanish halfway through.
TEST_F(AppStateTest, SurplusIsFixedOncePerPass) {
    auto& status = state->indexing;
    status.pendingReread = 150;
    state->freezeSurplusIfNewPass(indexingProgress(120));
    EXPECT_EQ(status.surplusBeyondPass.get(), 30);
    status.pendingReread = 100;  // the pass reads its files
    state->freezeSurplusIfNewPass(indexingProgress(120, 50));
    EXPECT_EQ(status.surplusBeyondPass.get(), 30);
    // A scanning report has a total of 0. Taken as a new pass, it would turn all 100 waiting files
    // into surplus.
    state->freezeSurplusIfNewPass(IndexingProgress{IndexingProgress::Phase::scanning, 0, 0, {}});
    EXPECT_EQ(status.surplusBeyondPass.get(), 30);
    // The end of the pass clears the key, which lets the next pass fix its own figure. There 150 -
    // 200 is negative and becomes 0.
    state->freezeSurplusIfNewPass(std::nullopt);
    EXPECT_TRUE(status.surplusPassKey.empty());
    status.pendingReread = 150;
    state->freezeSurplusIfNewPass(indexingProgress(200));
    EXPECT_EQ(status.surplusBeyondPass.get(), 0);
}

TEST_F(AppStateTest, WaitingFilesAreRecountedAtMostEveryFourSecondsDuringAPass) {
    const auto a = addFile("a.txt"), b = addFile("b.txt"), c = addFile("c.txt");
    EXPECT_TRUE(state->store().readingFacet().markForReread({a}, RereadReason::citation));
    // settle() does not move the clock, so the only time that passes between recounts is what the
    // test advances.
    auto progress = [&] {
        state->indexer().onProgress(indexingProgress(3));
        settle(*state);
    };
    progress();
    EXPECT_EQ(state->indexing.pendingReread.get(), 1);
    EXPECT_EQ(state->indexing.pendingRereadReason.get(), RereadReason::citation);

    EXPECT_TRUE(state->store().readingFacet().markForReread({b}, RereadReason::newReader));
    // 3 s after the first count is inside the four seconds; the 2 s added next make 5 s and let
    // the recount through.
    main.advance(seconds(3));
    progress();
    EXPECT_EQ(state->indexing.pendingReread.get(), 1);  // throttled
    main.advance(seconds(2));
    progress();
    EXPECT_EQ(state->indexing.pendingReread.get(), 2);
    EXPECT_EQ(state->indexing.pendingRereadReason.get(), std::nullopt);  // two reasons

    // The end of a pass recounts at once, and changed passes announce it.
    EXPECT_TRUE(state->store().readingFacet().markForReread({c}, RereadReason::newReader));
    int changes = 0;
    state->indexDidChange.add([&] { ++changes; });
    // No time has passed since the last recount, so the figure of 3 shows that the end of a pass
    // is not held back by the throttle. With no pass running, the whole backlog is surplus.
    state->indexer().onProgress(std::nullopt);
    state->indexer().onPassFinished(true);
    settle(*state);
    EXPECT_EQ(state->indexing.pendingReread.get(), 3);
    EXPECT_EQ(state->indexing.surplusBeyondPass.get(), 3);
    EXPECT_EQ(changes, 1);
    // A pass that changed nothing is not announced, so listeners are not made to refresh for it.
    state->indexer().onPassFinished(false);
    settle(*state);
    EXPECT_EQ(changes, 1);
}

TEST_F(AppStateTest, RecordingsWaitingForTranscriptionAreCountedApartWithWhy) {
    const auto memo = addFile("memo.mp3");
    EXPECT_TRUE(state->store().readingFacet().markForReread({memo}, RereadReason::newReader));
    // The memo is now marked both for rereading and for transcription. It must appear in the
    // second count alone.
    EXPECT_TRUE(state->store().readingFacet().setFileTranscriptionPending(memo, true));
    const auto recount = [&] {
        // Finishing a pass recounts without waiting for the throttle, and false keeps it from
        // announcing a change.
        state->indexer().onPassFinished(false);
        settle(*state);
    };
    recount();
    EXPECT_EQ(state->indexing.pendingReread.get(), 0) << "not a file waiting to be indexed";
    EXPECT_EQ(state->indexing.pendingTranscription.get(), 1);
    EXPECT_EQ(state->indexing.transcriptionBlocked.get(), "\u201CIndex audio & video\u201D is off");

    settings.setValue("indexAudioVideo", true);
    recount();
    const auto blocked = state->indexing.transcriptionBlocked.get();
    // Whether a speech model is installed depends on the machine running the test, so both
    // outcomes are accepted, each with its own value.
    if (MediaTranscriber().isAvailable()) EXPECT_EQ(blocked, std::nullopt);
    else EXPECT_EQ(blocked, "no speech model is installed");
}

TEST_F(AppStateTest, ReaderGenerationIsRecordedEvenWithNothingToReread) {
    // The library is empty and the settings are fresh, so the stored generation can only come from
    // this call and not from a file being marked.
    state->rereadNewlyReadableFiles();
    settle(*state);
    EXPECT_EQ(settings.integerValue("readerGeneration"), 2);
}

TEST_F(AppStateTest, WaitForIndexLoaded) {
    bool done = false;
    state->waitForIndexLoaded(seconds(0), [&] { done = true; });
    main.runUntilIdle();
    main.advance(milliseconds(299));
    EXPECT_FALSE(done);
    main.advance(milliseconds(1));
    EXPECT_TRUE(done);  // a timeout of 0 still settles for 0.3 s

    done = false;
    state->waitForIndexLoaded(seconds(10), [&] { done = true; });
    main.advance(seconds(2));
    EXPECT_FALSE(done);
    state->indexLoaded = true;
    // Up to 100 ms for the flag to be noticed, then the same 300 ms of settling as above, long
    // before the 10 s timeout.
    main.advance(milliseconds(100) + milliseconds(300));
    EXPECT_TRUE(done);

    // An index built by another embedder is not ready until the timeout.
    EXPECT_TRUE(state->store().setMetaValue("activeEmbedder", "e5-small-v1"));
    done = false;
    state->waitForIndexLoaded(seconds(1), [&] { done = true; });
    // The index still counts as loaded, so the foreign embedder alone holds this back. The 1 s
    // timeout plus 0.3 s of settling ends at 1.3 s, between the checks at 1.2 s and 1.4 s.
    main.advance(milliseconds(1200));
    EXPECT_FALSE(done);
    main.advance(milliseconds(200));
    EXPECT_TRUE(done);
}

TEST_F(AppStateTest, LaunchAtLoginWritesTheAutostartEntry) {
    const fs::path entry = root() / "autostart" / "orvane.desktop";
    EXPECT_FALSE(state->launchAtLogin());
    state->setLaunchAtLogin(true);
    std::ifstream in(entry);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("Exec=\"/usr/bin/orvane\"\n"), std::string::npos);
    // A later launch reads the entry; it has a library of its own, as this one holds its index.
    auto later = [&] {
        auto e = environment();
        e.applicationFolder = root() / "later";
        return std::make_unique<AppState>(settings, main, e);
    };
    EXPECT_TRUE(later()->launchAtLogin());
    { std::ofstream(entry, std::ios::app) << "Hidden=true\n"; }
    // An entry that exists but says Hidden=true counts as off, so the presence of the file alone
    // does not decide.
    EXPECT_FALSE(later()->launchAtLogin());
    state->setLaunchAtLogin(false);
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(AppStateTest, AnsweringFollowsTheMemoryFigureUntilTheUserChooses) {
    // Each machine has its library; the fixture's state holds the default one.
    auto e = environment();
    e.applicationFolder = root() / "twelve";
    // kGiB / 1024 is one MiB, so this is 12 GiB less 300 MiB, roughly what a 12 GiB machine
    // reports. Without the rounding it would fall short of 12 GiB.
    e.memory = [] { return roundedToInstalledSize(12 * kGiB - 300 * (kGiB / 1024)); };
    AppState twelve(settings, main, e);
    EXPECT_TRUE(twelve.answeringEnabled());
    e.applicationFolder = root() / "eight";
    e.memory = [] { return 8 * kGiB; };
    AppState eight(settings, main, e);
    EXPECT_FALSE(eight.answeringEnabled());
    // Set after both states were built: a stored choice outranks memory and is seen by a state
    // already open.
    settings.setValue("orvane.ai.enabled", true);
    EXPECT_TRUE(eight.answeringEnabled());
}

TEST(SystemMemory, InstalledSizeAndAnsweringDefault) {
    // Pairs of reported and expected size. A figure a little under a whole size is raised to it
    // (7.7 GiB gives 8), while 10.25 GiB is left alone.
    const std::pair<std::uint64_t, std::uint64_t> rounding[] = {
        {12 * kGiB, 12 * kGiB},
        {12 * kGiB - 400 * (kGiB / 1024), 12 * kGiB},  // 11.6 GiB reported
        {8 * kGiB - 300 * (kGiB / 1024), 8 * kGiB},
        {10 * kGiB + kGiB / 4, 10 * kGiB + kGiB / 4},  // far from a whole size: as reported
        {0, 0},
    };
    for (const auto& [reported, installed] : rounding) EXPECT_EQ(roundedToInstalledSize(reported), installed);
    EXPECT_TRUE(answeringEnabledByDefault(16 * kGiB, std::nullopt));
    EXPECT_TRUE(answeringEnabledByDefault(12 * kGiB, std::nullopt));
    EXPECT_FALSE(answeringEnabledByDefault(8 * kGiB, std::nullopt));
    // The second argument can switch answering off whatever the memory: "1" does so at 64 GiB,
    // "true" does not.
    EXPECT_FALSE(answeringEnabledByDefault(64 * kGiB, "1"));
    EXPECT_TRUE(answeringEnabledByDefault(64 * kGiB, "true"));
    EXPECT_GT(physicalMemory(), 0u);
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST_F(AppStateTest, AnsweringEngineIsMadeOnceOverTheLocalModel) {
    auto& ask = state->askOrvane();
    // The same address twice: the engine is created once and kept, so its turns survive between
    // calls.
    EXPECT_EQ(&ask, &state->askOrvane());
    // No local model is loaded: the answering model says so.
    EXPECT_FALSE(ask.canAsk());
    EXPECT_EQ(ask.availability().message,
              ModelAvailability::unavailable(ModelAvailability::Reason::notEnabled).message());
    // An empty library is answered without a model.
    ask.setUseBigModel(true);
    ask.ask("What is in the lease?");
    // The answer needs both worker threads and the main executor, so the loop pumps one and gives
    // the other real time. The bound turns a hang into a failed check.
    for (int round = 0; round < 5000 && ask.isAnswering(); ++round) {
        settle(*state);
        std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_EQ(ask.turns().size(), 1u);
    EXPECT_EQ(ask.turns()[0].state.kind, AskOrvane::TurnState::Kind::noContext);
}

}  // namespace
}  // namespace orvane

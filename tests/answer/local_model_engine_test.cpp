/*
 * Drives a LocalModelEngine through choosing, downloading, loading, streaming and deleting models,
 * and checks what its state, messages and callbacks show along the way. Models are tiny snapshots
 * written into the folder the engine looks in, or downloads scripted by the test. To catch the
 * engine in the middle of a load or reply, a test takes the compute gate itself or holds a
 * worker's post, acts, then lets go and pumps. Expectations placed before a pump check what
 * happens synchronously. A test with scripted downloads ends or pauses each call before its body
 * returns, since the worker still uses that local object.
 */
#include "answer/local_model_engine.h"

#include "answer/engine_fixture.h"
#include "ml/language_model.h"
#include "ml/safetensors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::EngineTest;
using testing::kGiB;
using testing::pumpUntil;
using testing::ScriptedDownloads;
using State = LocalModelEngine::State;

// A snapshot whose weights are whole but which no model can be made of.
void writeUnloadableSnapshot(const std::string& folder) {
    fs::create_directories(folder);
    // The file is well formed but holds one float named x, and no config.json is written beside
    // it. ASSERT_TRUE returns from this helper alone; the test itself goes on.
    ASSERT_TRUE(writeSafeTensors(folder + "/model.safetensors", {{"x", {1}, {1.0f}}}));
}

TEST_F(EngineTest, CreationTakesTheStoredChoiceOrTheRecommendation) {
    memory_ = 24 * kGiB;
    engine_ = makeEngine();
    EXPECT_EQ(engine_->model().name, "Qwen3 14B");
    EXPECT_FALSE(settings_.contains(LocalModelEngine::kModelKey));  // creation writes nothing back
    EXPECT_EQ(engine_->state(), State::idle());
    EXPECT_TRUE(engine_->stateMessage().starts_with("Qwen3 14B isn’t on this computer yet.")) << engine_->stateMessage();

    settings_.setValue(LocalModelEngine::kModelKey, std::string("mlx-community/Qwen3-32B-4bit"));
    EXPECT_EQ(makeEngine()->model().name, "Qwen3 32B");
    settings_.setValue(LocalModelEngine::kModelKey, std::string("someone/else"));
    // The stored id is not in the catalog, so it is passed over. 64 GiB recommends 30B, a third
    // answer that neither the earlier memory size nor the earlier stored id would give.
    memory_ = 64 * kGiB;
    EXPECT_EQ(makeEngine()->model().name, "Qwen3 30B");
}

TEST_F(EngineTest, SelectingAnotherModelStoresItAndUnloads) {
    testing::writeTinySnapshot(folderOf(small()));
    engine_ = makeEngine();
    engine_->setModel(small());
    loadSelected();
    ASSERT_EQ(engine_->state(), State::ready()) << engine_->state().message;
    EXPECT_EQ(engine_->stateMessage(), "Qwen3 4B is ready.");
    // Keeping this pointer stops the address from being reused, so equality further down means the
    // very same model and not a reload.
    const auto loaded = engine_->container();
    ASSERT_TRUE(loaded);

    // The same model again changes nothing, not even the setting.
    settings_.removeValue(LocalModelEngine::kModelKey);
    // The count outlives the test's body: the engine may still tell its
    // observers of a change while the fixture tears it down.
    const auto changes = std::make_shared<int>(0);
    engine_->observe([changes] { ++*changes; });
    engine_->setModel(small());
    EXPECT_EQ(*changes, 0);
    EXPECT_EQ(engine_->container(), loaded);
    EXPECT_FALSE(settings_.contains(LocalModelEngine::kModelKey));
    loadSelected();  // already loaded: no second load
    EXPECT_EQ(engine_->container(), loaded);

    engine_->setModel(middle());
    EXPECT_EQ(settings_.stringValue(LocalModelEngine::kModelKey), middle().id);
    EXPECT_EQ(engine_->state(), State::idle());
    EXPECT_FALSE(engine_->container());
    EXPECT_GE(*changes, 1);
}

TEST_F(EngineTest, ProgressIsShownUntilAPauseAndLateReportsAreIgnored) {
    ScriptedDownloads downloads;
    engine_ = makeEngine(downloads.downloader());
    engine_->setModel(small());
    bool done = false;
    engine_->startDownload(small());
    // ensureLoaded() joins the download already started, which is what ties the engine's state to
    // it. Without a waiting load the state stays idle, as the second half shows.
    engine_->ensureLoaded([&] { done = true; });
    EXPECT_EQ(engine_->state(), State::downloading(0));

    auto call = downloads.call(0);
    EXPECT_EQ(call->repository, small().id);
    EXPECT_EQ(call->destination, folderOf(small()));
    EXPECT_EQ(call->patterns, (std::vector<std::string>{"*.safetensors", "*.json"}));
    call->progress(0.379);
    main_.runUntilIdle();
    EXPECT_EQ(engine_->state(), State::downloading(0.379));
    EXPECT_EQ(engine_->stateMessage(), "Downloading Qwen3 4B… 37%");
    EXPECT_EQ(engine_->downloadProgress().at(small().id), 0.379);
    engine_->startDownload(small());  // already running: nothing new starts

    call->progress(0.5);  // arrives after the pause below
    // The 0.5 report is still queued when the pause comes. Run afterwards, it must neither bring
    // back the progress entry nor move the state from idle to downloading.
    engine_->pauseDownload(small());
    EXPECT_EQ(engine_->state(), State::idle());
    main_.runUntilIdle();
    EXPECT_TRUE(engine_->downloadProgress().empty());
    EXPECT_EQ(engine_->state(), State::idle());
    EXPECT_TRUE(done);
    // Nobody calls end(0): the pause alone has to make the download return. The count of 1 then
    // shows that the repeated startDownload() made no call of its own.
    pumpUntil(main_, [&] { return call->returned.load(); });
    EXPECT_EQ(downloads.count(), 1u);

    // A download started from the settings leaves the state alone.
    engine_->startDownload(small());
    downloads.call(1)->progress(0.25);
    main_.runUntilIdle();
    EXPECT_EQ(engine_->state(), State::idle());
    EXPECT_EQ(engine_->downloadProgress().at(small().id), 0.25);
    downloads.end(1);
    pumpUntil(main_, [&] { return engine_->downloadProgress().empty(); });
    EXPECT_EQ(engine_->state(), State::idle());
}

TEST_F(EngineTest, AFailedDownloadLeavesTheEngineIdle) {
    ScriptedDownloads downloads;
    engine_ = makeEngine(downloads.downloader());
    engine_->setModel(small());
    bool done = false;
    engine_->startDownload(small());
    engine_->ensureLoaded([&] { done = true; });
    downloads.call(0)->progress(0.5);
    downloads.end(0);  // returns with nothing on disk
    pumpUntil(main_, [&] { return done; });
    EXPECT_EQ(engine_->state(), State::idle());
    EXPECT_TRUE(engine_->downloadProgress().empty());
    EXPECT_EQ(engine_->stateMessage(), "Qwen3 4B isn’t on this computer yet. Download it (~2 GB) from the engine menu "
                                       "or in Settings ▸ Ask Orvane.");
}

TEST_F(EngineTest, AFailedLoadSaysWhyAndSuggestsAModelThatFits) {
    struct Case {
        std::uint64_t memory;
        const LocalModel* model;
        std::string prefix;
    };
    // The suggestion depends on both memory and model: 14B with 16 GiB names the smaller 4B, while
    // with 64 GiB no suggestion is expected.
    const std::vector<Case> cases = {
        {16 * kGiB, &middle(), "Qwen3 14B needs more memory than this computer has — try Qwen3 4B. "},
        {64 * kGiB, &middle(), ""},
        {64 * kGiB, &small(), ""},
    };
    for (const auto& c : cases) {
        memory_ = c.memory;
        writeUnloadableSnapshot(folderOf(*c.model));
        engine_ = makeEngine();
        engine_->setModel(*c.model);
        ASSERT_TRUE(engine_->isDownloaded(*c.model));
        loadSelected();
        ASSERT_EQ(engine_->state().kind, State::Kind::failed);
        const std::string& message = engine_->state().message;
        EXPECT_TRUE(message.starts_with(c.prefix)) << message;
        EXPECT_GT(message.size(), c.prefix.size()) << "the runtime's reason follows";
        // size() counts bytes and a UTF-8 character takes up to four, so the factor leaves room
        // for a limit counted in characters.
        EXPECT_LE(message.size() - c.prefix.size(), 4 * LocalModelEngine::kMessageLimit);
        EXPECT_EQ(engine_->stateMessage(), "Couldn’t load " + c.model->name + ": " + message);
        EXPECT_FALSE(engine_->container());
    }
}

TEST_F(EngineTest, ASelectionChangedDuringALoadLeavesTheStateAlone) {
    testing::writeTinySnapshot(folderOf(small()));
    engine_ = makeEngine();
    engine_->setModel(small());
    gate_.acquire();  // an embedding batch holds the gate: the load waits in line
    bool done = false;
    engine_->ensureLoaded([&] { done = true; });
    EXPECT_EQ(engine_->state(), State::loading());
    EXPECT_EQ(engine_->stateMessage(), "Loading Qwen3 4B…");
    // The load for the small model is still waiting for the gate. Its end must run the callback,
    // yet neither publish a container nor touch the state of the newly chosen model.
    engine_->setModel(middle());
    EXPECT_EQ(engine_->state(), State::idle());
    gate_.release();
    pumpUntil(main_, [&] { return done; });
    EXPECT_EQ(engine_->state(), State::idle());
    EXPECT_FALSE(engine_->container());
}

TEST_F(EngineTest, ASelectionChangedDuringADownloadEndsTheWaitButNotTheDownload) {
    ScriptedDownloads downloads;
    engine_ = makeEngine(downloads.downloader());
    engine_->setModel(small());
    bool done = false;
    engine_->startDownload(small());
    engine_->ensureLoaded([&] { done = true; });
    auto call = downloads.call(0);
    engine_->setModel(middle());
    // Nothing was pumped since setModel(), so the waiting callback ran inside that call. The
    // download itself carries on: its progress is kept per model, apart from the state.
    EXPECT_TRUE(done);
    EXPECT_EQ(engine_->state(), State::idle());
    call->progress(0.5);
    main_.runUntilIdle();
    EXPECT_EQ(engine_->downloadProgress().at(small().id), 0.5);
    EXPECT_EQ(engine_->state(), State::idle());
    downloads.end(0);
    pumpUntil(main_, [&] { return engine_->downloadProgress().empty(); });
}

TEST_F(EngineTest, OverlappingLoadsOfOneModelLoadItOnce) {
    testing::writeTinySnapshot(folderOf(small()));
    engine_ = makeEngine();
    engine_->setModel(small());
    // With the gate taken, the first load cannot finish before the second request comes, so the
    // two really overlap.
    gate_.acquire();
    std::vector<std::shared_ptr<const LanguageModel>> seen;
    engine_->ensureLoaded([&] { seen.push_back(engine_->container()); });
    engine_->ensureLoaded([&] { seen.push_back(engine_->container()); });
    gate_.release();
    pumpUntil(main_, [&] { return seen.size() == 2; });
    // Two null containers would also be equal, so the first is checked before the comparison. seen
    // owns what it holds, so equal pointers mean one load.
    ASSERT_TRUE(seen[0]);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(engine_->container(), seen[0]);
    EXPECT_EQ(engine_->state(), State::ready());
}

TEST_F(EngineTest, ALoadForAnotherModelWaitsForTheOneUnderWay) {
    testing::writeTinySnapshot(folderOf(small()));
    testing::writeTinySnapshot(folderOf(middle()));
    engine_ = makeEngine();
    engine_->setModel(small());
    gate_.acquire();
    bool first = false, second = false;
    engine_->ensureLoaded([&] { first = true; });
    engine_->setModel(middle());
    engine_->ensureLoaded([&] {
        second = true;
        // The order is checked inside the callback, since by the end of the test both flags are
        // true either way.
        EXPECT_TRUE(first);
    });
    pumpUntil(main_, [&] { return gate_.waitingCount() == 1; });
    // Running the queue dry gives a second load its chance to line up as well. One waiter
    // afterwards means it is held back until the first has ended.
    main_.runUntilIdle();
    EXPECT_EQ(gate_.waitingCount(), 1u) << "the second load has not started beside the first";
    // Unlike a wait for a download, a wait for a load is not cut short by choosing another model;
    // it lasts until that load ends.
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    gate_.release();
    pumpUntil(main_, [&] { return second; });
    EXPECT_EQ(engine_->state(), State::ready());
    EXPECT_EQ(engine_->model(), middle());
}

TEST_F(EngineTest, StreamingWithoutALoadedModelEndsAtOnce) {
    engine_ = makeEngine();
    std::vector<LocalModelEngine::ReplyEnd::Kind> ends;
    int pieces = 0;
    // The reply is kept in a variable because dropping it would stop it, and a stopped reply
    // reports no end.
    auto reply = engine_->stream("hello", {[&](std::string_view) { ++pieces; },
                                           [&](const LocalModelEngine::ReplyEnd& end) { ends.push_back(end.kind); }});
    main_.runUntilIdle();
    EXPECT_EQ(pieces, 0);
    EXPECT_EQ(ends, (std::vector{LocalModelEngine::ReplyEnd::Kind::notReady}));
}

// The watchdog gives up on a reply by cancelling it or by dropping it.
TEST_F(EngineTest, AStoppedReplyFreesTheGateWithinOneToken) {
    testing::writeTinySnapshot(folderOf(small()));
    engine_ = makeEngine();
    engine_->setModel(small());
    loadSelected();
    ASSERT_EQ(engine_->state(), State::ready());
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropped" : "cancelled");
        int pieces = 0, ends = 0;
        // Armed before stream() starts the worker, which could otherwise post its first piece
        // before the hold is in place.
        main_.holdNextWorkerPost();
        const std::size_t before = main_.workerPosts();
        auto reply = std::make_unique<LocalModelEngine::Reply>(engine_->stream(
            "hello", {[&](std::string_view) { ++pieces; }, [&](const LocalModelEngine::ReplyEnd&) { ++ends; }}));
        main_.waitUntilHeld();  // the reply sits inside its first piece, holding the gate
        EXPECT_TRUE(gate_.isBusy());
        if (drop)
            reply.reset();
        else
            reply->cancel();
        // The stop comes while the worker is frozen, so the first piece reaches the main queue
        // only afterwards. It must be discarded there, which is why pieces stays 0.
        main_.letGo();
        pumpUntil(main_, [&] { return !gate_.isBusy(); });
        main_.runUntilIdle();
        // The piece under way, and at most one more token's.
        EXPECT_LE(main_.workerPosts() - before, 2u) << "the reply went on after it was stopped";
        EXPECT_EQ(pieces, 0);
        EXPECT_EQ(ends, 0);
    }
}

TEST_F(EngineTest, AReplyDroppedWhileWaitingForTheGateGeneratesNothing) {
    testing::writeTinySnapshot(folderOf(small()));
    engine_ = makeEngine();
    engine_->setModel(small());
    loadSelected();
    gate_.acquire();
    std::size_t before = 0;
    {
        auto reply = engine_->stream("hello", {});
        pumpUntil(main_, [&] { return gate_.waitingCount() == 1; });
        before = main_.workerPosts();  // the report that it waits for the gate
    }
    gate_.release();  // hands the gate to the abandoned reply, which gives it straight back
    pumpUntil(main_, [&] { return !gate_.isBusy(); });
    // No new post means that neither a piece nor an end report left the worker.
    EXPECT_EQ(main_.workerPosts(), before);
}

TEST_F(EngineTest, StripThinkingRemovesOnlyALeadingThinkingBlock) {
    // Spaces and newlines before the opening tag are accepted, a tab is not, and a block after
    // other text stays. The cut ends at the first closing tag, so a second one remains in the
    // reply. An unclosed block, as in a reply still being written, leaves nothing. Blank lines
    // after the block go, but whitespace at the end is kept, as is all of a plain answer.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<think>\n\n</think>\n\nHello there", "Hello there"},
        {"\n <think>still pondering", ""},
        {"Sure. <think>later</think> done", "Sure. <think>later</think> done"},
        {"\t<think>x</think>y", "\t<think>x</think>y"},
        {"  plain answer \n", "  plain answer \n"},
        {"<think>a</think>b</think>c  \n", "b</think>c  \n"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(LocalModelEngine::stripThinking(in), out) << '"' << in << '"';
}

TEST_F(EngineTest, StateMessagesNameTheSelectedModel) {
    engine_ = makeEngine();
    engine_->setModel(LocalModel::catalog()[2]);
    EXPECT_EQ(engine_->stateMessage(), "Qwen3 30B isn’t on this computer yet. Download it (~17 GB) from the engine "
                                       "menu or in Settings ▸ Ask Orvane.");
    // Percentages are truncated, never rounded up.
    const std::vector<std::pair<double, std::string>> fractions = {{0, "0"}, {0.379, "37"}, {0.29, "29"},
                                                                   {0.999, "99"}, {1, "100"}};
    ScriptedDownloads downloads;
    // setModel() above stored the 30B choice in settings_, and this new engine picks it up from
    // there.
    engine_ = makeEngine(downloads.downloader());
    engine_->startDownload(engine_->model());
    engine_->ensureLoaded();
    auto call = downloads.call(0);
    // 0.29 is the tricky one: in doubles 0.29 * 100 comes out just below 29, and a bare truncation
    // would show 28. 0.999 must stay at 99, so that 100 appears only when the download is
    // complete.
    for (const auto& [fraction, percent] : fractions) {
        call->progress(fraction);
        main_.runUntilIdle();
        EXPECT_EQ(engine_->stateMessage(), "Downloading Qwen3 30B… " + percent + "%");
    }
    engine_->pauseDownload(engine_->model());
    pumpUntil(main_, [&] { return call->returned.load(); });
}

TEST_F(EngineTest, OnlyACompleteSnapshotCountsAsDownloaded) {
    engine_ = makeEngine();
    const std::string folder = folderOf(small());
    EXPECT_FALSE(engine_->isDownloaded(small()));
    EXPECT_EQ(engine_->diskBytes(small()), 0);
    testing::writeTinySnapshot(folder);
    EXPECT_TRUE(engine_->isDownloaded(small()));
    std::int64_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) bytes += static_cast<std::int64_t>(e.file_size());
    EXPECT_GE(engine_->diskBytes(small()), bytes);

    const std::string shard = folder + "/model-00002-of-00002.safetensors";
    const auto size = fs::file_size(shard);
    // Each entry breaks one thing and leaves the rest whole. One missing byte is enough, the
    // renamed files keep their contents, and the leftover .incomplete file stands beside a full
    // set.
    const std::vector<std::pair<std::string, std::function<void()>>> damage = {
        {"a shard cut short", [&] { fs::resize_file(shard, size - 1); }},
        {"a shard missing", [&] { fs::rename(shard, shard + ".away"); }},
        {"a transfer left unfinished", [&] { std::ofstream(folder + "/tokenizer.json.incomplete") << "{"; }},
        {"an index missing", [&] { fs::rename(folder + "/model.safetensors.index.json", folder + "/index.away"); }},
    };
    for (const auto& [what, harm] : damage) {
        // Each round starts from a whole snapshot, which passed the check above, so a false answer
        // can be put down to this one kind of damage.
        fs::remove_all(folder);
        testing::writeTinySnapshot(folder);
        harm();
        EXPECT_FALSE(engine_->isDownloaded(small())) << what;
    }
}

TEST_F(EngineTest, DeletingTheLoadedModelUnloadsItAndRemovesItsFolder) {
    testing::writeTinySnapshot(folderOf(small()));
    engine_ = makeEngine();
    engine_->setModel(small());
    loadSelected();
    ASSERT_EQ(engine_->state(), State::ready());
    // The count outlives the test's body: the folder's removal may still be
    // told while the fixture tears the engine down.
    const auto changes = std::make_shared<int>(0);
    engine_->observe([changes] { ++*changes; });
    engine_->deleteModel(small());
    EXPECT_EQ(engine_->state(), State::idle());
    EXPECT_FALSE(engine_->container());
    // This holds before any pump, while the folder may still be there; its removal is awaited
    // below.
    EXPECT_FALSE(engine_->isDownloaded(small()));
    pumpUntil(main_, [&] { return !fs::exists(folderOf(small())); });
    EXPECT_GE(*changes, 2);  // at once, and once the folder is gone

    // A model with no folder: nothing on disk changes, and the views still hear of it.
    *changes = 0;
    engine_->deleteModel(middle());
    pumpUntil(main_, [&] { return *changes >= 2; });
    EXPECT_TRUE(fs::exists(root_));
}

TEST_F(EngineTest, ADeletedModelInTheMiddleOfItsLoadNeverBecomesReady) {
    testing::writeTinySnapshot(folderOf(small()));
    engine_ = makeEngine();
    engine_->setModel(small());
    gate_.acquire();
    bool done = false;
    engine_->ensureLoaded([&] { done = true; });
    // The load is waiting for the gate when its model is deleted. It still has to finish and run
    // its callback, but its result is thrown away.
    engine_->deleteModel(small());
    gate_.release();
    pumpUntil(main_, [&] { return done; });
    EXPECT_EQ(engine_->state(), State::idle());
    EXPECT_FALSE(engine_->container());
    pumpUntil(main_, [&] { return !fs::exists(folderOf(small())); });
}

}  // namespace
}  // namespace orvane

/*
 * Runs the e5 loader and embedder on a tiny generated model, so no test needs the network. The
 * model is created and loaded once for the suite, while each test gets a base folder of its own.
 * Loader tests pass a fake download, or copy the model into place, and then turn a manual executor
 * that stands in for the interface thread: results from the loader's worker reach the test only
 * while that executor runs. Embedder tests compare its vectors with those the model gives
 * directly, and hold a gate to force a timeout.
 */
#include "ml/e5_embedder.h"
#include "ml/e5_loader.h"

#include "base/log.h"
#include "base/manual_executor.h"
#include "base/text.h"
#include "logged_lines.h"
#include "ml/compute_gate.h"
#include "ml/safetensors.h"
#include "ml/tiny_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = E5Loader::State;

class E5Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        source_ = new std::string((fs::temp_directory_path() / ("orvane-e5-model-" + std::to_string(::getpid()))).string());
        testing::TinyModel::create(*source_);
        // Stays null when the model does not load, which SetUp turns into a failed assertion
        // instead of a null dereference in the test bodies.
        model_ = E5Model::load(*source_).get() ? new std::shared_ptr<E5Model>(E5Model::load(*source_)) : nullptr;
    }
    static void TearDownTestSuite() {
        fs::remove_all(*source_);
        delete source_;
        delete model_;
    }
    void SetUp() override {
        ASSERT_TRUE(model_);
        // Process id and test name together make the folder unique; it is still removed first, in
        // case an earlier process with the same id left one behind.
        base_ = (fs::temp_directory_path() / ("orvane-e5-base-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                    .string();
        fs::remove_all(base_);
        // Silences stderr only: the lines are still recorded, and tests read them back through
        // loggedLines.
        setLogToStderr(false);
    }
    void TearDown() override {
        fs::remove_all(base_);
        setLogToStderr(true);
    }

    // Turns the manual loop until `done` is set, as the interface thread would.
    void runUntil(const bool& done) {
        // Gives up after 20000 turns of at least 1 ms, so a callback that never comes fails the
        // test after some 20 seconds or more instead of hanging it. `done` can be a plain bool
        // because the callbacks that set it run on this thread, inside runUntilIdle.
        for (int i = 0; i < 20000 && !done; ++i) {
            main_.runUntilIdle();
            if (!done) std::this_thread::sleep_for(1ms);
        }
        // A fatal assertion returns from this helper only; the calling test goes on to its own
        // checks.
        ASSERT_TRUE(done);
    }

    static void copyModel(const std::string& to) {
        // fs::copy creates the target folder itself but not its missing parents. It also throws if
        // a file is already there, so a folder can be filled this way only once.
        fs::create_directories(fs::path(to).parent_path());
        fs::copy(*source_, to, fs::copy_options::recursive);
    }

    // Vectors computed in different batches agree to rounding.
    static void expectNear(const Vector& a, const Vector& b) {
        // Fatal, so that the loop never indexes past the end of a shorter `b`.
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-6);
    }

    // Outlives the loaders that post to it, since those are locals of the test bodies.
    ManualExecutor main_;
    std::string base_;
    static std::string* source_;
    static std::shared_ptr<E5Model>* model_;
};
std::string* E5Test::source_ = nullptr;
std::shared_ptr<E5Model>* E5Test::model_ = nullptr;

TEST_F(E5Test, IsDownloadedNeedsEveryFileComplete) {
    auto loader = E5Loader::create(main_, base_);
    EXPECT_EQ(loader->modelFolder(), base_ + "/models/intfloat/multilingual-e5-small");
    const std::string folder = loader->modelFolder();
    struct Case {
        std::vector<std::string> files;
        bool downloaded;
    };
    // Files hold a single byte, so the answer depends on which names are present, not on a usable
    // model. A weights file still named `.incomplete` counts as missing.
    const std::vector<Case> cases = {
        {{}, false},
        {{"model.safetensors"}, false},
        {{"config.json"}, false},
        {{"config.json", "model.safetensors"}, false},
        {{"config.json", "sentencepiece.bpe.model", "model.safetensors.incomplete"}, false},
        {{"config.json", "sentencepiece.bpe.model", "model.safetensors"}, true},
    };
    EXPECT_FALSE(loader->isDownloaded());  // no folder at all
    for (const auto& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto& f : c.files) std::ofstream(folder + "/" + f) << "x";
        EXPECT_EQ(loader->isDownloaded(), c.downloaded) << ::testing::PrintToString(c.files);
    }
}

TEST_F(E5Test, DownloadsThenLoadsAndReportsEachState) {
    std::vector<std::string> patterns;
    // Runs on the loader's worker, so `patterns` may be read only after `done` has been seen.
    auto loader = E5Loader::create(main_, base_, [&](const std::string& repository, const std::string& revision,
                                                    const std::vector<std::string>& p, const std::string& destination,
                                                    const std::function<void(double)>& progress) {
        EXPECT_EQ(repository, "intfloat/multilingual-e5-small");
        EXPECT_EQ(revision, "main");
        patterns = p;
        progress(0.5);
        copyModel(destination);
        progress(1.0);
        return true;
    });
    std::vector<State> seen;
    loader->setObserver([&](const State& s) { seen.push_back(s); });
    bool done = false;
    loader->ensureLoaded([&] { done = true; });
    runUntil(done);
    // The first downloading(0) comes from the loader itself; 0.5 and 1.0 are the two progress
    // calls of the fake download. ready is already in the list when `done` is set, so observers
    // hear of it no later than the caller does.
    EXPECT_EQ(seen, (std::vector<State>{State::downloading(0), State::downloading(0.5), State::downloading(1.0),
                                        State::loading(), State::ready()}));
    EXPECT_EQ(patterns, (std::vector<std::string>{"*.safetensors", "*.json", "*.txt", "*.model"}));
    ASSERT_TRUE(loader->embedder());
    EXPECT_EQ(loader->embedder()->id(), "e5-small-v1");
    EXPECT_TRUE(loader->embedder()->embedQuery("river"));

    // A ready loader answers at once, touching neither the disk nor the gate.
    fs::remove_all(base_);
    // With the gate held here, a loader that queued for it could not answer, and nothing turns the
    // executor before `again` is checked.
    ComputeGate::shared().acquire();
    bool again = false;
    loader->ensureLoaded([&] { again = true; });
    EXPECT_TRUE(again);
    ComputeGate::shared().release();
    // Still the five states from above: the repeated call reported nothing to the observer.
    EXPECT_EQ(seen.size(), 5u);
}

TEST_F(E5Test, OverlappingCallsShareOneDownloadAndLoad) {
    std::atomic<int> downloads{0};
    auto loader = E5Loader::create(main_, base_, [&](auto&&, auto&&, auto&&, const std::string& destination, auto&&) {
        ++downloads;
        copyModel(destination);
        return true;
    });
    bool first = false, second = false;
    loader->ensureLoaded([&] { first = true; });
    // Made before the executor has turned, so the first call cannot have finished from the
    // loader's point of view.
    loader->ensureLoaded([&] { second = true; });
    // Waits for the first callback only; the second must have been answered by the same run of the
    // executor.
    runUntil(first);
    EXPECT_TRUE(second);
    EXPECT_EQ(downloads.load(), 1);
    EXPECT_EQ(loader->state(), State::ready());
}

TEST_F(E5Test, ADownloadThatBringsNoModelFailsWithItsReason) {
    auto loader = E5Loader::create(main_, base_, [](auto&&...) { return false; });
    bool done = false;
    loader->ensureLoaded([&] { done = true; });
    runUntil(done);
    EXPECT_EQ(loader->state(), State::failed(E5Loader::kDownloadFailed));
    EXPECT_FALSE(loader->embedder());

    // Shares the base folder with the first loader, whose download wrote nothing, so the model is
    // still missing and there is no way to fetch it.
    auto without = E5Loader::create(main_, base_);
    done = false;
    without->ensureLoaded([&] { done = true; });
    runUntil(done);
    EXPECT_EQ(without->state(), State::failed(E5Loader::kNoDownloader));

    // A later try starts again rather than staying failed.
    copyModel(loader->modelFolder());
    done = false;
    // This loader's download still returns false, so it can become ready only by finding the
    // copied files and skipping the download.
    loader->ensureLoaded([&] { done = true; });
    runUntil(done);
    EXPECT_EQ(loader->state(), State::ready());
}

TEST_F(E5Test, ADownloadThatThrowsIsLoggedAndNoWorkerOutlivesTheLoader) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    auto loader = E5Loader::create(main_, base_, [&, released](auto&&...) -> bool {
        // A promise can be set only once, so a second call of the download would throw here,
        // before the wait.
        started.set_value();
        released.wait();
        throw std::runtime_error("the network went away");
    });
    loader->ensureLoaded();
    // Makes sure the worker is inside the download before the loader is dropped; otherwise the
    // test might never meet a running worker.
    started.get_future().wait();
    release.set_value();
    // Dropping the loader waits for its worker, which by then has logged and posted its end.
    loader.reset();
    EXPECT_EQ(main_.pending(), 1u);
    main_.runUntilIdle();  // the posted end finds no loader and does nothing
    const auto logged = loggedLines("Orvane: model download of");
    ASSERT_FALSE(logged.empty());
    // The text after the dash is the exception's what(), carried from the worker into the log.
    EXPECT_EQ(logged.back(),
              "Orvane: model download of intfloat/multilingual-e5-small failed \u2014 the network went away");
}

TEST_F(E5Test, ALoadFailureKeepsTheFirst200Characters) {
    auto loader = E5Loader::create(main_, base_);
    // The configuration and tokenizer stay valid, and the files being present means no downloader
    // is needed; only the weights are replaced below.
    copyModel(loader->modelFolder());
    // A prefix this long makes the loader's complaint about the next tensor longer than the cap.
    const std::string longName = std::string(300, 'w') + "embeddings.word_embeddings.weight";
    // The name alone is 333 characters, 300 of them the prefix, so a message that quotes it must
    // pass 200. The single value cannot match the shape of an embedding table, which makes the
    // load fail at this tensor.
    ASSERT_TRUE(writeSafeTensors(loader->modelFolder() + "/model.safetensors", {{longName, {1}, {0.0f}, DType::F32}}));
    bool done = false;
    loader->ensureLoaded([&] { done = true; });
    runUntil(done);
    ASSERT_EQ(loader->state().kind, State::Kind::failed);
    EXPECT_EQ(graphemeCount(loader->state().message), 200u);
    EXPECT_EQ(loader->state().message.rfind("tensor \"www", 0), 0u) << loader->state().message;
    EXPECT_FALSE(loader->embedder());
    // A failed load has to give the gate back too, or later model work in the process would wait
    // forever.
    EXPECT_FALSE(ComputeGate::shared().isBusy());
}

TEST_F(E5Test, EmbedderPrefixesNormalisesAndKeepsOrderAcrossBatches) {
    auto& model = *model_;
    E5Embedder embedder(model);
    EXPECT_TRUE(embedder.embedDocuments({}).empty());

    const char* words[] = {"fox", "garden", "bank", "café", "Hund", "river", "sea", "notes", "spring", "letters", "dog"};
    std::vector<std::string> texts;
    // Both indices repeat every 11 steps, so there are 11 distinct texts, each three times: i = 1
    // and i = 12 both give "garden notes", as 7 and 84 leave 7 when divided by 11.
    for (int i = 0; i < 33; ++i) texts.push_back(std::string(words[i % 11]) + " " + words[(i * 7) % 11]);
    const auto vectors = embedder.embedDocuments(texts);
    ASSERT_EQ(vectors.size(), 33u);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_TRUE(vectors[i]) << i;
        // The model gets the prefix by hand here and one text at a time, hence the tolerance: the
        // embedder may have run the same text among others.
        expectNear(*vectors[i], model->embed({"passage: " + texts[i]})[0]);
    }
    const auto query = embedder.embedQuery("river");
    ASSERT_TRUE(query);
    expectNear(*query, model->embed({"query: river"})[0]);
    // The same word under the document prefix must give another vector, which shows that the
    // prefix reaches the model.
    EXPECT_NE(*query, model->embed({"passage: river"})[0]);

    const auto decomposed = embedder.embedQuery("cafe\xCC\x81");  // e + combining acute
    const auto composed = embedder.embedQuery("caf\xC3\xA9");
    ASSERT_TRUE(decomposed && composed);
    // Compared exactly, unlike the vectors above: both spellings run alone, so once they normalise
    // to the same text nothing differs between the two runs.
    EXPECT_EQ(*decomposed, *composed);
}

TEST_F(E5Test, ABatchThatWaitsTooLongYieldsAbsentVectorsOnlyForItself) {
    // A gate of the test's own, so the wait and the counts below depend on no other user of the
    // shared one.
    ComputeGate gate;
    E5Embedder embedder(*model_, &gate, 50ms);
    gate.acquire();  // another model job holds the gate
    const auto vectors = embedder.embedDocuments({"one", "two", "three"});
    // A timeout keeps one entry per text, all empty, so callers can still match results to texts
    // by index.
    EXPECT_EQ(vectors, (std::vector<std::optional<Vector>>(3)));
    const auto lines = loggedLines("Orvane: e5 embed batch timed out");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Orvane: e5 embed batch timed out — skipping vectors for this batch");
    EXPECT_EQ(gate.waitingCount(), 1u);  // the late batch still waits for its turn

    // Hands the gate to the late batch. The patient one below queues behind it, so its vector
    // arriving shows that the late batch has finished and released.
    gate.release();
    // The late batch takes its turn and lets go; a batch with room to wait
    // (not the 50 ms above: a busy machine may need longer) then gets its vector.
    E5Embedder patient(*model_, &gate, std::chrono::minutes(10));
    EXPECT_TRUE(patient.embedDocuments({"one"})[0]);
    EXPECT_FALSE(gate.isBusy());
    EXPECT_EQ(gate.waitingCount(), 0u);
}

}  // namespace
}  // namespace orvane

#include "search/embedder_upgrade.h"

#include "base/log.h"
#include "base/manual_executor.h"
#include "logged_lines.h"
#include "ml/compute_gate.h"
#include "ml/e5_embedder.h"
#include "ml/tiny_model.h"
#include "search/e5_search_embedder.h"
#include "search/nl_embedder.h"
#include "search/vector_index.h"
#include "store/index_store_chunks.h"
#include "store/index_store_files.h"
#include "store/store_fixture.h"
#include "store/vector_blob.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Progress = std::optional<IndexingProgress>;

Progress upgrading(int processed, int total) {
    return IndexingProgress{IndexingProgress::Phase::upgrading, processed, total, {}};
}

std::string lastLog(std::string_view prefix) {
    const auto lines = loggedLines(prefix);
    return lines.empty() ? std::string() : lines.back();
}

// A deterministic embedder with hooks for the paths the real one rarely takes:
// texts it cannot embed, a call that throws, time passing while it works.
class ScriptedEmbedder final : public Embedder {
public:
    explicit ScriptedEmbedder(std::string id = "e5-small-v1", std::size_t dimension = 8)
        : id_(std::move(id)), dimension_(dimension) {}

    const std::string& id() const override { return id_; }
    bool isReady() const override { return ready; }
    std::size_t dimension() const override { return dimension_; }

    std::vector<std::optional<EmbeddingVector>> embedDocuments(const std::vector<std::string>& texts) override {
        batchSizes.push_back(texts.size());
        if (throwOnCall && batchSizes.size() == *throwOnCall) throw std::runtime_error("model crashed");
        if (whileEmbedding) whileEmbedding();
        std::vector<std::optional<EmbeddingVector>> out;
        for (const auto& text : texts) out.push_back(failAll ? std::nullopt : embed(text));
        return out;
    }
    std::optional<EmbeddingVector> embedQuery(const std::string& text) override {
        return probeWorks ? embed(text) : std::nullopt;
    }

    std::optional<EmbeddingVector> embed(const std::string& text) const {
        if ((refuseUnreadable && text.find("unreadable") != std::string::npos)) return std::nullopt;
        EmbeddingVector v(dimension_);
        const std::size_t h = std::hash<std::string>{}(text);
        for (std::size_t i = 0; i < dimension_; ++i) v[i] = ((h >> i) & 1) ? 1.0f : -1.0f;
        for (auto& x : v) x /= std::sqrt(static_cast<float>(dimension_));
        return v;
    }

    bool ready = true;
    bool probeWorks = true;
    bool failAll = false;  // documents only; the probe query still works
    bool refuseUnreadable = false;
    std::optional<std::size_t> throwOnCall;
    std::function<void()> whileEmbedding;
    std::vector<std::size_t> batchSizes;

private:
    std::string id_;
    std::size_t dimension_;
};

class EmbedderUpgradeTest : public StoreTest {
protected:
    static void SetUpTestSuite() {
        modelFolder_ = new std::string((fs::temp_directory_path() / ("orvane-upgrade-model-" + std::to_string(::getpid()))).string());
        testing::TinyModel::create(*modelFolder_);
        auto model = E5Model::load(*modelFolder_);
        if (model) e5_ = new std::shared_ptr<Embedder>(std::make_shared<E5SearchEmbedder>(std::make_shared<E5Embedder>(model)));
    }
    static void TearDownTestSuite() {
        fs::remove_all(*modelFolder_);
        delete modelFolder_;
        delete e5_;
    }
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(e5_);
        e5 = *e5_;
    }

    std::unique_ptr<EmbedderUpgrade> makeUpgrade() {
        EmbedderUpgrade::IndexerControl control{
            [this] { indexerCalls.push_back("pauseAndCancel"); },
            [this] { indexerCalls.push_back("resume"); },
            [this] { indexerCalls.push_back("requestRun"); },
        };
        auto upgrade = std::make_unique<EmbedderUpgrade>(*store, index, control, active, main);
        upgrade->onProgress = [this](const Progress& p) { progress.push_back(p); };
        return upgrade;
    }

    // A file whose chunks carry the built-in embedder's vectors, as indexing stores them.
    std::vector<std::int64_t> addIndexedFile(const std::string& path, const std::vector<std::string>& texts) {
        std::vector<ChunkInput> chunks;
        for (const auto& text : texts) chunks.push_back({text, *nl->embedQuery(text), std::nullopt});
        auto stored = store->filesFacet().replaceFile(0, path, fs::path(path).filename().string(), 1000, 10, 500, "Text",
                                         "content", chunks);
        EXPECT_TRUE(stored);
        return stored ? stored->chunkIds : std::vector<std::int64_t>{};
    }

    // The launch load: every stored vector into the in-memory index.
    void loadIndex() {
        index.removeAll();
        store->chunksFacet().loadAllChunks([&](const ChunkVectorRow& row) {
            index.append(row.chunkId, row.fileId, std::string(row.path), floatsFromBlob(row.vector));
        });
    }

    std::map<std::int64_t, std::vector<float>> storedVectors() {
        std::map<std::int64_t, std::vector<float>> out;
        store->chunksFacet().loadAllChunks([&](const ChunkVectorRow& row) { out[row.chunkId] = floatsFromBlob(row.vector); });
        return out;
    }

    // Three files, five chunks, an index loaded from them and a summary with a vector.
    void stageLibrary() {
        a = addIndexedFile("/lib/a.txt", {"the fox runs in the garden", "a letter to the bank"});
        b = addIndexedFile("/lib/b.txt", {"river and sea", "notes of spring"});
        c = addIndexedFile("/lib/c.txt", {"Hund und café"});
        loadIndex();
        run("INSERT INTO file_summaries(file_id, summary, vector, built_at) "
            "SELECT file_id, 'a fox', x'0000803f', 0 FROM chunks WHERE id = " + std::to_string(a[0]));
    }

    static void expectNear(const std::vector<float>& x, const std::vector<float>& y) {
        ASSERT_EQ(x.size(), y.size());
        for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], y[i], 1e-5);
    }

    std::shared_ptr<Embedder> e5;
    std::shared_ptr<Embedder> nl = std::make_shared<NLEmbedder>();
    ActiveEmbedder active{nl};
    VectorIndex index;
    ManualExecutor main;
    std::vector<std::string> indexerCalls;
    std::vector<Progress> progress;
    std::vector<std::int64_t> a, b, c;

    static std::string* modelFolder_;
    static std::shared_ptr<Embedder>* e5_;
};
std::string* EmbedderUpgradeTest::modelFolder_ = nullptr;
std::shared_ptr<Embedder>* EmbedderUpgradeTest::e5_ = nullptr;

TEST_F(EmbedderUpgradeTest, TheE5AdapterForwardsToTheModel) {
    EXPECT_EQ(e5->id(), "e5-small-v1");
    EXPECT_TRUE(e5->isReady());
    const auto query = e5->embedQuery("river");
    ASSERT_TRUE(query);
    EXPECT_EQ(query->size(), e5->dimension());
    EXPECT_NE(*query, *e5->embedDocuments({"river"})[0]);  // "query: " and "passage: " differ
}

TEST_F(EmbedderUpgradeTest, ReembedsEveryChunkAndSwapsStoreIndexAndEmbedderTogether) {
    stageLibrary();
    auto upgrade = makeUpgrade();
    ASSERT_TRUE(upgrade->isNeeded());
    upgrade->run(e5);

    EXPECT_EQ(store->metaValue("activeEmbedder"), "e5-small-v1");
    EXPECT_FALSE(upgrade->isNeeded());
    EXPECT_EQ(active.current(), e5);

    const std::map<std::int64_t, std::string> texts = store->chunksFacet().chunkTexts({a[0], a[1], b[0], b[1], c[0]});
    const auto vectors = storedVectors();
    ASSERT_EQ(vectors.size(), 5u);
    for (const auto& [id, text] : texts) expectNear(vectors.at(id), *e5->embedDocuments({text})[0]);

    EXPECT_EQ(index.dimension(), e5->dimension());
    EXPECT_EQ(index.rowCount(), 5u);
    const auto hits = index.topK(*e5->embedDocuments({"river and sea"})[0], 1);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].chunkId, b[0]);
    EXPECT_EQ(hits[0].path, "/lib/b.txt");

    EXPECT_EQ(run("SELECT vector IS NULL FROM file_summaries"), "1");
    EXPECT_EQ(indexerCalls, (std::vector<std::string>{"pauseAndCancel", "resume"}));
    EXPECT_EQ(lastLog("Orvane: embedder up"), "Orvane: embedder upgraded to e5-small-v1 — re-embedded 5 chunks");
    main.runUntilIdle();
    EXPECT_EQ(progress, (std::vector<Progress>{upgrading(0, 5), upgrading(5, 5), std::nullopt}));
}

TEST_F(EmbedderUpgradeTest, AFailureMidwayLeavesTheOldVectorsIndexAndEmbedder) {
    stageLibrary();
    const auto before = storedVectors();
    // The fourth of five vector writes fails, as a full disk would.
    run("CREATE TRIGGER fail_midway BEFORE UPDATE OF vector ON chunks WHEN NEW.id = " + std::to_string(b[1]) +
        " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    auto upgrade = makeUpgrade();
    upgrade->run(e5);

    EXPECT_EQ(store->metaValue("activeEmbedder"), std::nullopt);
    EXPECT_EQ(storedVectors(), before);
    EXPECT_EQ(active.current(), nl);
    EXPECT_EQ(index.dimension(), nl->dimension());
    EXPECT_EQ(index.rowCount(), 5u);
    EXPECT_EQ(index.topK(*nl->embedQuery("river and sea"), 1).at(0).chunkId, b[0]);
    EXPECT_EQ(run("SELECT vector IS NULL FROM file_summaries"), "0");
    EXPECT_EQ(lastLog("Orvane: embedder up"),
              "Orvane: embedder upgrade failed to commit — index unchanged, staying on nl");
    EXPECT_EQ(indexerCalls, (std::vector<std::string>{"pauseAndCancel", "resume"}));
    main.runUntilIdle();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::nullopt);

    // Nothing was half done, so the next attempt simply succeeds.
    run("DROP TRIGGER fail_midway");
    makeUpgrade()->run(e5);
    EXPECT_EQ(store->metaValue("activeEmbedder"), "e5-small-v1");
    EXPECT_EQ(active.current(), e5);
}

TEST_F(EmbedderUpgradeTest, AnEmbedderThatThrowsMidwayChangesNothingAndReleasesTheIndexer) {
    for (int f = 0; f < 3; ++f) {
        std::vector<std::string> texts;
        for (int i = 0; i < 100; ++i) texts.push_back("chunk " + std::to_string(f) + " " + std::to_string(i));
        addIndexedFile("/lib/" + std::to_string(f) + ".txt", texts);
    }
    const auto before = storedVectors();
    auto scripted = std::make_shared<ScriptedEmbedder>();
    scripted->throwOnCall = 2;
    EXPECT_THROW(makeUpgrade()->run(scripted), std::runtime_error);
    EXPECT_EQ(indexerCalls, (std::vector<std::string>{"pauseAndCancel", "resume"}));
    EXPECT_EQ(store->metaValue("activeEmbedder"), std::nullopt);
    EXPECT_EQ(storedVectors(), before);
    EXPECT_EQ(active.current(), nl);
}

TEST_F(EmbedderUpgradeTest, AnEmptyIndexOnlyRecordsAndSwapsTheEmbedder) {
    makeUpgrade()->run(e5);
    EXPECT_EQ(store->metaValue("activeEmbedder"), "e5-small-v1");
    EXPECT_EQ(active.current(), e5);
    EXPECT_EQ(indexerCalls, (std::vector<std::string>{"pauseAndCancel", "resume"}));
    main.runUntilIdle();
    EXPECT_TRUE(progress.empty());
}

TEST_F(EmbedderUpgradeTest, AnIndexAlreadyAtE5OnlyCatchesTheActiveEmbedderUp) {
    stageLibrary();
    EXPECT_TRUE(store->setMetaValue("activeEmbedder", "e5-small-v1"));
    const auto before = storedVectors();
    makeUpgrade()->run(e5);
    EXPECT_EQ(active.current(), e5);
    EXPECT_EQ(indexerCalls, (std::vector<std::string>{"requestRun"}));  // never paused

    makeUpgrade()->run(e5);  // with E5 active too: nothing at all
    EXPECT_EQ(indexerCalls, (std::vector<std::string>{"requestRun"}));
    EXPECT_EQ(storedVectors(), before);
    EXPECT_EQ(index.dimension(), nl->dimension());
    main.runUntilIdle();
    EXPECT_TRUE(progress.empty());
}

TEST_F(EmbedderUpgradeTest, ProgressIsThrottledButTheFirstAndLastReportsAlwaysArrive) {
    std::vector<std::string> texts;
    for (int i = 0; i < 600; ++i) texts.push_back("passage number " + std::to_string(i));
    addIndexedFile("/lib/long.txt", texts);

    struct Case {
        Duration perBatch;
        std::vector<Progress> expected;
    };
    const Case cases[] = {
        {0ms, {upgrading(0, 600), upgrading(600, 600), std::nullopt}},
        {300ms, {upgrading(0, 600), upgrading(256, 600), upgrading(512, 600), upgrading(600, 600), std::nullopt}},
    };
    for (const auto& testCase : cases) {
        EXPECT_TRUE(store->setMetaValue("activeEmbedder", "nl"));
        active.replace(nl);
        progress.clear();
        auto scripted = std::make_shared<ScriptedEmbedder>();
        scripted->whileEmbedding = [&] { main.advance(testCase.perBatch); };
        makeUpgrade()->run(scripted);
        main.runUntilIdle();
        EXPECT_EQ(progress, testCase.expected) << testCase.perBatch.count();
        EXPECT_EQ(scripted->batchSizes, (std::vector<std::size_t>{256, 256, 88}));
    }
}

TEST_F(EmbedderUpgradeTest, NoVectorAtAllChangesNothing) {
    stageLibrary();
    const auto before = storedVectors();
    auto scripted = std::make_shared<ScriptedEmbedder>();
    scripted->failAll = true;
    makeUpgrade()->run(scripted);
    EXPECT_EQ(lastLog("Orvane: embedder up"), "Orvane: embedder upgrade produced no vectors — staying on nl");
    EXPECT_EQ(store->metaValue("activeEmbedder"), std::nullopt);
    EXPECT_EQ(storedVectors(), before);
    EXPECT_EQ(active.current(), nl);
    EXPECT_EQ(indexerCalls, (std::vector<std::string>{"pauseAndCancel", "resume"}));
    main.runUntilIdle();
    EXPECT_EQ(progress.back(), std::nullopt);
}

TEST_F(EmbedderUpgradeTest, APartialResultIsCommittedAndTheRepairMendsTheRest) {
    a = addIndexedFile("/lib/a.txt", {"a readable page", "an unreadable page", "another readable page"});
    auto scripted = std::make_shared<ScriptedEmbedder>();
    scripted->refuseUnreadable = true;
    makeUpgrade()->run(scripted);

    EXPECT_EQ(store->metaValue("activeEmbedder"), "e5-small-v1");
    EXPECT_EQ(storedVectors().at(a[1]).size(), nl->dimension());  // its old vector stays for the repair
    EXPECT_EQ(index.rowCount(), 2u);
    EXPECT_EQ(lastLog("Orvane: embedder up"), "Orvane: embedder upgraded to e5-small-v1 — re-embedded 2 chunks");

    scripted->refuseUnreadable = false;
    auto upgrade = makeUpgrade();
    EXPECT_EQ(upgrade->repairMismatchedVectors(*scripted), 1);
    EXPECT_EQ(storedVectors().at(a[1]), *scripted->embed("an unreadable page"));
    EXPECT_EQ(upgrade->repairMismatchedVectors(*scripted), 0);
}

TEST_F(EmbedderUpgradeTest, RepairRewritesVectorsOfAnotherWidthWithTheRealModel) {
    stageLibrary();
    makeUpgrade()->run(e5);
    // A file restored from the trash still has the built-in embedder's vectors,
    // and one chunk's vector was lost.
    const auto restored = addIndexedFile("/lib/restored.txt", {"letters from the river", "a dog in spring"});
    run("UPDATE chunks SET vector = x'' WHERE id = " + std::to_string(c[0]));

    EXPECT_EQ(makeUpgrade()->repairMismatchedVectors(*e5), 3);
    EXPECT_EQ(lastLog("Orvane: repaired"), "Orvane: repaired 3 chunk vector(s) left at the wrong dimension");
    const auto vectors = storedVectors();
    expectNear(vectors.at(restored[0]), *e5->embedDocuments({"letters from the river"})[0]);
    expectNear(vectors.at(c[0]), *e5->embedDocuments({"Hund und café"})[0]);
    EXPECT_EQ(store->chunksFacet().countChunksWithVectorBytes(static_cast<int>(e5->dimension() * 4)), 0);
}

TEST_F(EmbedderUpgradeTest, RepairFetchesTwoHundredAtATimeAndStopsWhenNothingUsableComesBack) {
    std::vector<std::string> texts;
    for (int i = 0; i < 450; ++i) texts.push_back("old chunk " + std::to_string(i));
    const auto ids = addIndexedFile("/lib/old.txt", texts);

    struct Case {
        std::string name;
        std::function<void(ScriptedEmbedder&)> arrange;
        int rewritten;
        std::vector<std::size_t> batches;
    };
    const Case cases[] = {
        {"not ready", [](ScriptedEmbedder& e) { e.ready = false; }, 0, {}},
        {"no probe vector", [](ScriptedEmbedder& e) { e.probeWorks = false; }, 0, {}},
        {"no usable vector", [](ScriptedEmbedder& e) { e.failAll = true; }, 0, {200}},
        // Without the stop the failing row would be fetched and embedded forever.
        {"a write fails", [&](ScriptedEmbedder&) {
             run("CREATE TRIGGER fail_one BEFORE UPDATE OF vector ON chunks WHEN NEW.id = " + std::to_string(ids[5]) +
                 " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
         }, 200, {200}},
        {"every chunk", [&](ScriptedEmbedder&) { run("DROP TRIGGER fail_one"); }, 251, {200, 51}},
        {"nothing left", [](ScriptedEmbedder&) {}, 0, {}},
    };
    for (const auto& testCase : cases) {
        ScriptedEmbedder scripted;
        testCase.arrange(scripted);
        EXPECT_EQ(makeUpgrade()->repairMismatchedVectors(scripted), testCase.rewritten) << testCase.name;
        EXPECT_EQ(scripted.batchSizes, testCase.batches) << testCase.name;
    }
}

TEST(EmbedderUpgradeStart, NeedsTheModelOnDiskOrTheUsersApproval) {
    struct Case {
        bool onDisk;
        std::optional<KeyValue> approved;
        bool starts;
    };
    const Case cases[] = {
        {false, std::nullopt, false},
        {false, KeyValue(false), false},
        {false, KeyValue(true), true},
        {true, std::nullopt, true},
        {true, KeyValue(false), true},
    };
    for (const auto& testCase : cases) {
        MemoryKeyValueStore settings;
        if (testCase.approved) settings.setValue("orvane.search.upgradeApproved", *testCase.approved);
        EXPECT_EQ(EmbedderUpgrade::shouldStart(testCase.onDisk, settings), testCase.starts);
    }
}

TEST_F(EmbedderUpgradeTest, E5AdapterTellsABatchThatGaveUpWaitingFromOneThatWorked) {
    auto model = E5Model::load(*modelFolder_);
    ASSERT_TRUE(model);
    // Outlives the test: a batch that was given up on still finishes on its own thread.
    static ComputeGate gate;
    // A wait no loaded machine runs out of for the batch that works; a short one
    // for the batch that cannot start before the wait ends, whatever the load.
    E5SearchEmbedder patient(std::make_shared<E5Embedder>(model, &gate, std::chrono::minutes(10)));
    E5SearchEmbedder embedder(std::make_shared<E5Embedder>(model, &gate, std::chrono::milliseconds(50)));

    const auto fine = patient.embedDocumentsReportingTimeouts({"a note about kestrels"});
    EXPECT_FALSE(fine.timedOut);
    ASSERT_EQ(fine.vectors.size(), 1u);
    EXPECT_TRUE(fine.vectors[0]);

    // Someone else holds the gate past the wait: the batch gives up, and says so.
    gate.acquire();
    const auto late = embedder.embedDocumentsReportingTimeouts({"one", "two"});
    gate.release();
    gate.withGate([] {});  // first in, first out: the abandoned batch has run by now
    EXPECT_TRUE(late.timedOut);
    ASSERT_EQ(late.vectors.size(), 2u);
    EXPECT_FALSE(late.vectors[0]);
    EXPECT_FALSE(late.vectors[1]);
}

}  // namespace
}  // namespace orvane

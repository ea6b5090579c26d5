#include "indexing/indexer.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/manual_executor.h"
#include "extract/fixtures.h"
#include "indexing/crash_sentinel.h"
#include "indexing/extraction_worker.h"
#include "indexing/folder_importer.h"
#include "indexing/store_failure.h"
#include "indexing/test_readers.h"
#include "logged_lines.h"
#include "platform/bookmark.h"
#include "search/nl_embedder.h"
#include "search/vector_index.h"
#include "search/visual_index.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_chunks.h"
#include "store/index_store_files.h"
#include "store/index_store_fingerprints.h"
#include "store/index_store_folders.h"
#include "store/index_store_scopes.h"
#include "store/index_store_search.h"
#include "store/index_store_stats.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::writeFile;

// The built-in embedder, with a switch for "still loading" and for batches that time out.
class SwitchableEmbedder final : public Embedder {
public:
    const std::string& id() const override { return inner.id(); }
    bool isReady() const override { return ready.load(); }
    std::size_t dimension() const override { return inner.dimension(); }
    std::vector<std::optional<EmbeddingVector>> embedDocuments(const std::vector<std::string>& texts) override {
        return inner.embedDocuments(texts);
    }
    DocumentVectors embedDocumentsReportingTimeouts(const std::vector<std::string>& texts) override {
        if (!timeOut.load()) return {inner.embedDocuments(texts), false};
        // The second half of the batch never arrived.
        auto vectors = inner.embedDocuments(texts);
        for (std::size_t i = vectors.size() / 2; i < vectors.size(); ++i) vectors[i].reset();
        return {std::move(vectors), true};
    }
    std::optional<EmbeddingVector> embedQuery(const std::string& text) override { return inner.embedQuery(text); }

    NLEmbedder inner;
    std::atomic<bool> ready{true};
    std::atomic<bool> timeOut{false};
};

class IndexerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLogToStderr(false);
        folder = testing::scratchFolder();
        library = folder / "library";
        store = std::make_unique<IndexStore>(folder / "index.db", settings);
    }
    void TearDown() override {
        indexer.reset();
        store.reset();
        fs::remove_all(folder);
    }

    // Budgets run on a clock that stands still until a hanging reader or feature
    // step has started (it marks "<path>.started" in the library): each start
    // moves it a day on, past any wall-clock guard. So a budget runs out
    // exactly when a test means it to, never because the machine is busy.
    void makeIndexer(double extractionSeconds = 600, const std::function<void(Indexer::Options&)>& adjust = nullptr) {
        Indexer::Options options;
        options.appFolder = folder / "app";
        options.extractionSeconds = extractionSeconds;
        options.shortExtractionSeconds = extractionSeconds / 2;
        options.embedderRecheck = 10ms;
        // One reader: the clock below moves for every read at once.
        options.extractionWorkers = 1;
        options.clock = [library = library, start = Clock::now()] {
            auto now = start;
            std::error_code error;
            for (fs::directory_iterator it(library, error), end; !error && it != end; it.increment(error)) {
                const std::string name = it->path().filename().string();
                const bool hangs = name.find(testing::kHangingReaderName) != std::string::npos ||
                                   name.find(testing::kHangingFeaturesName) != std::string::npos;
                if (hangs && name.ends_with(".started")) now += 24h * testing::startsMarked(it->path());
            }
            return now;
        };
        if (adjust) adjust(options);
        indexer = std::make_unique<Indexer>(*store, index, active, settings, main, options);
        indexer->onPassFinished = [this](bool mutated) { finished.push_back(mutated); };
        indexer->onProgress = [this](const std::optional<IndexingProgress>& p) { progress.push_back(p); };
    }

    // Adds a file to the library as an import does: a row without text, to be read.
    std::int64_t addFile(const fs::path& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        auto stored = store->filesFacet().replaceFile(0, path.string(), path.filename().string(), 0, st.st_size, 0, "TXT", "", {});
        EXPECT_TRUE(stored);
        if (auto bookmark = Bookmark::make(path.string())) {
            EXPECT_TRUE(store->filesFacet().setFileBookmark(stored->fileId, *bookmark));
        }
        return stored->fileId;
    }

    // Waits until `count` passes have finished, turning the main loop; `bound`
    // only ends a failing wait (the readers' one for a pass over many files).
    void waitForPasses(std::size_t count, std::chrono::seconds bound = testing::kFailureBound) {
        ASSERT_TRUE(eventually(
            [&] {
                main.runUntilIdle();
                return finished.size() >= count;
            },
            bound))
            << "passes finished: " << finished.size();
    }
    void runPass(std::chrono::seconds bound = testing::kFailureBound) {
        const auto before = finished.size();
        progress.clear();
        indexer->requestRun();
        waitForPasses(before + 1, bound);
    }
    bool readInLastPass() const {
        for (const auto& p : progress) {
            if (p && p->phase == IndexingProgress::Phase::indexing) return true;
        }
        return false;
    }
    std::set<std::int64_t> meaningHits(const std::string& query) {
        std::set<std::int64_t> ids;
        for (const auto& hit : index.topK(*active.current()->embedQuery(query), 3)) ids.insert(hit.fileId);
        return ids;
    }
    std::vector<std::int64_t> wordHits(const std::string& word) {
        return store->searchFacet().fileIdsContaining(std::nullopt, {word}, {}, 10);
    }
    std::optional<std::string> reason(std::int64_t id) { return store->filesFacet().extractionState(id).skipReason; }
    std::set<std::int64_t> checked(const std::vector<std::int64_t>& ids) {
        std::set<std::int64_t> out;
        for (const auto& [id, status] : store->statsFacet().citationStatus(ids)) {
            if (status.lastChecked) out.insert(id);
        }
        return out;
    }
    FileMeta loose(std::int64_t id) {
        for (const auto& file : store->filesFacet().looseFiles()) {
            if (file.id == id) return file;
        }
        return {};
    }

    fs::path folder;
    fs::path library;
    MemoryKeyValueStore settings;
    std::unique_ptr<IndexStore> store;
    VectorIndex index;
    // For a test that gives the indexer one: it outlives the indexer, which a
    // test that fails mid-pass leaves running until TearDown.
    VisualIndex visual;
    std::shared_ptr<SwitchableEmbedder> embedder = std::make_shared<SwitchableEmbedder>();
    ActiveEmbedder active{embedder};
    ManualExecutor main;
    std::unique_ptr<Indexer> indexer;
    std::vector<bool> finished;
    std::vector<std::optional<IndexingProgress>> progress;
};

TEST_F(IndexerTest, FolderTreeBecomesSearchableAndPassesFollowEditsRenamesMovesAndDeletes) {
    writeFile(library / "heron.txt", "The grey heron waits motionless by the river bank, watching for fish.");
    writeFile(library / "notes" / "budget.md", "# Budget\n\nThe quarterly budget of the garden covers seeds and compost.");
    writeFile(library / "recipes" / "soup.txt", "Lentil soup needs onions, carrots, cumin and a long slow simmer.");
    writeFile(library / "letters" / "keeper.txt", "Dear Anna, the lighthouse keeper sends regards from the coast.");
    writeFile(library / "empty.txt", "");
    FolderImporter(*store, index).importFolder(library.string());
    const auto id = [&](const fs::path& path) { return store->filesFacet().fileId(path.string()).value_or(-1); };
    const auto heron = id(library / "heron.txt");
    const auto budget = id(library / "notes" / "budget.md");
    const auto soup = id(library / "recipes" / "soup.txt");
    const auto keeper = id(library / "letters" / "keeper.txt");
    const auto empty = id(library / "empty.txt");
    makeIndexer();

    runPass();
    EXPECT_TRUE(finished.back());
    for (auto id : {heron, budget, soup, keeper}) {
        EXPECT_TRUE(store->filesFacet().content(id)) << id;
        EXPECT_EQ(reason(id), std::nullopt) << id;
    }
    EXPECT_EQ(reason(empty), "noTextFound");
    EXPECT_EQ(store->chunksFacet().chunkRowCount(), 4);
    EXPECT_EQ(index.rowCount(), 4u);
    EXPECT_EQ(meaningHits("heron river fish").count(heron), 1u);
    EXPECT_EQ(wordHits("lighthouse"), std::vector<std::int64_t>{keeper});
    EXPECT_TRUE(store->metaValue("lastSweepAt"));
    EXPECT_EQ(checked({heron, budget, soup, keeper, empty}), (std::set<std::int64_t>{heron, budget, soup, keeper, empty}));
    EXPECT_TRUE(store->fingerprintsFacet().fileFingerprint(heron));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), (IndexingProgress{IndexingProgress::Phase::scanning, 0, 0, ""}));
    EXPECT_EQ(progress.back(), std::nullopt);

    // Nothing changed: nothing is read again.
    runPass();
    EXPECT_FALSE(readInLastPass());
    EXPECT_FALSE(finished.back());

    // An edit is read again; the old words and vectors go.
    writeFile(library / "recipes" / "soup.txt", "Pumpkin soup wants ginger, nutmeg and cream.");
    fs::last_write_time(library / "recipes" / "soup.txt", fs::last_write_time(library / "heron.txt") + 5s);
    runPass();
    EXPECT_TRUE(readInLastPass());
    EXPECT_EQ(wordHits("pumpkin"), std::vector<std::int64_t>{soup});
    EXPECT_TRUE(wordHits("lentil").empty());
    EXPECT_EQ(index.rowCount() - static_cast<std::size_t>(index.tombstones()), 4u);

    // A new name in the same folder is followed without reading; so is a move
    // to another folder, through the bookmark; a deleted file is flagged missing.
    fs::rename(library / "heron.txt", library / "grey-heron.txt");
    fs::create_directories(library / "archive");
    fs::rename(library / "letters" / "keeper.txt", library / "archive" / "keeper.txt");
    fs::remove(library / "notes" / "budget.md");
    runPass();
    EXPECT_FALSE(readInLastPass());
    EXPECT_TRUE(finished.back());
    EXPECT_EQ(store->filesFacet().fileId((library / "grey-heron.txt").string()), heron);
    EXPECT_EQ(store->filesFacet().fileId((library / "archive" / "keeper.txt").string()), keeper);
    EXPECT_EQ(wordHits("heron"), std::vector<std::int64_t>{heron});
    const auto hits = index.topK(*active.current()->embedQuery("heron river fish"), 1);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].path, (library / "grey-heron.txt").string());
    ASSERT_TRUE(store->scopesFacet().record(budget));
    EXPECT_TRUE(store->scopesFacet().record(budget)->missing);
    EXPECT_FALSE(store->scopesFacet().record(heron)->missing);

    // It comes back: the flag clears.
    writeFile(library / "notes" / "budget.md", "# Budget\n\nThe quarterly budget of the garden covers seeds and compost.");
    runPass();
    EXPECT_FALSE(store->scopesFacet().record(budget)->missing);
}

TEST_F(IndexerTest, ReaderThatHangsIsStoppedTwiceAndOneThatCrashesTwiceIsSkippedAsCrashed) {
    ASSERT_EQ(mkfifo((library.string() + "-pipe.txt").c_str(), 0600), 0);
    writeFile(library / "slow-hang-reader.txt", "never read");
    writeFile(library / "bad-crash-reader.txt", "kills the reader");
    writeFile(library / "fine.txt", "A perfectly ordinary note about kestrels.");
    const auto pipe = addFile(library.string() + "-pipe.txt");
    const auto slow = addFile(library / "slow-hang-reader.txt");
    const auto bad = addFile(library / "bad-crash-reader.txt");
    const auto fine = addFile(library / "fine.txt");
    makeIndexer();

    // Each pass starts readers again for the files that ended the last ones.
    runPass(testing::kReadersBound);
    EXPECT_EQ(reason(slow), "extractionRetry");
    EXPECT_EQ(reason(bad), "crashed");
    EXPECT_EQ(reason(fine), std::nullopt);
    EXPECT_EQ(indexer->sentinel().strikes((library / "bad-crash-reader.txt").string()), CrashSentinel::strikeLimit);
    // The FIFO is no regular file: it is never queued.
    EXPECT_EQ(store->filesFacet().extractionState(pipe), (ExtractionState{0, std::nullopt}));
    const auto overran = loggedLines("Orvane: extraction of slow-hang-reader.txt overran");
    ASSERT_EQ(overran.size(), 1u);
    EXPECT_EQ(overran[0], "Orvane: extraction of slow-hang-reader.txt overran 600s (it did not end within 15000 s) — "
                          "it will be read again (1 this pass)");

    // Forced again, the crashing file is not opened: no further strike is
    // counted. The hanging one, on its second try, is stopped for good.
    indexer->forceReread({bad});
    waitForPasses(2, testing::kReadersBound);
    EXPECT_EQ(reason(slow), "extractionTimedOut");
    EXPECT_EQ(reason(bad), "crashed");
    EXPECT_EQ(loggedLines("Orvane: reading bad-crash-reader.txt failed").size(), 2u);
    EXPECT_EQ(loggedLines("Orvane: skipping bad-crash-reader.txt — it crashed the app 2 times").size(), 2u);
}

TEST_F(IndexerTest, AReadingThatRunsOutOfProcessorTimeIsTriedOnceMoreWithTwiceTheTimeByALaterPass) {
    const fs::path slow = library / "slow-hang-reader.txt";
    writeFile(slow, "never read");
    writeFile(library / "fine.txt", "Notes on the nesting of avocets.");
    const auto slowId = addFile(slow);
    const auto fine = addFile(library / "fine.txt");
    // What the file's row says, and Library Health, while its second try runs.
    std::optional<std::string> reasonWhileRetried;
    std::string shownWhileRetried;
    makeIndexer(600, [&](Indexer::Options& options) {
        // The wall clock stands still: only processor time runs a budget out.
        // Each start of the hanging reader adds a day of it to its worker's use.
        options.readClock = [start = Clock::now()](const std::string&) { return start; };
        options.processorClock = [&, path = slow.string()](int pid) -> std::optional<double> {
            const auto used = ExtractionWorker::processorSeconds(pid);
            if (!used) return std::nullopt;
            const int starts = testing::hangsStarted(path);
            if (starts == 2 && !reasonWhileRetried) {
                reasonWhileRetried = reason(slowId);
                for (const auto& bucket : store->statsFacet().indexHealth(50).buckets) {
                    for (const auto& file : bucket.files) {
                        if (bucket.bucket == HealthBucket::waiting && file.name == slow.filename()) {
                            shownWhileRetried = file.detail;
                        }
                    }
                }
            }
            return *used + 86'400.0 * starts;
        };
        options.retryDelay = 10ms;
    });

    // Out of time once, the file is not given up on: the pass asked for a
    // while later reads it once more, with twice the time. A second overrun is
    // final. Each try starts a reader of its own.
    runPass(testing::kReadersBound);
    waitForPasses(2, testing::kReadersBound);
    EXPECT_EQ(testing::hangsStarted(slow.string()), 2);
    EXPECT_EQ(reasonWhileRetried, "extractionRetry");
    EXPECT_EQ(shownWhileRetried, "Reading ran out of time \u2014 Orvane will try again");
    EXPECT_EQ(loggedLines("Orvane: extraction of slow-hang-reader.txt overran 600s (it used up its processor "
                          "time of 600 s) — it will be read again (1 this pass)")
                  .size(),
              1u);
    EXPECT_EQ(loggedLines("Orvane: extraction of slow-hang-reader.txt overran 1200s again (it used up its "
                          "processor time of 1200 s) — skipped (1 this pass)")
                  .size(),
              1u);
    EXPECT_EQ(reason(slowId), "extractionTimedOut");
    EXPECT_EQ(reason(fine), std::nullopt);
    EXPECT_EQ(wordHits("avocets"), std::vector<std::int64_t>{fine});
}

TEST_F(IndexerTest, RequestsDuringAPassFoldIntoOneFollowUp) {
    writeFile(library / "a-hang-reader.txt", "x");
    addFile(library / "a-hang-reader.txt");
    makeIndexer();
    indexer->requestRun();
    ASSERT_TRUE(eventually([&] {
        main.runUntilIdle();
        return readInLastPass() || !progress.empty();
    }));
    indexer->requestRun();
    indexer->requestRun();
    indexer->requestRun();
    waitForPasses(2);
    std::this_thread::sleep_for(100ms);
    main.runUntilIdle();
    EXPECT_EQ(finished.size(), 2u);
}

TEST_F(IndexerTest, PassWaitingForTheEmbedderSaysSoAndRunsByItselfOnceItIsReady) {
    writeFile(library / "a.txt", "Notes on the migration of swifts.");
    const auto id = addFile(library / "a.txt");
    embedder->ready = false;
    makeIndexer();
    std::vector<std::optional<std::string>> waiting;
    indexer->onWaitingChanged = [&](const std::optional<std::string>& reason) { waiting.push_back(reason); };
    runPass();
    EXPECT_FALSE(finished.back());
    EXPECT_FALSE(store->metaValue("lastSweepAt"));
    EXPECT_TRUE(indexer->waitingReason());
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(loggedLines("Orvane: embedding model not ready yet").size(), 1u);

    embedder->ready = true;
    waitForPasses(2);
    EXPECT_TRUE(finished.back());
    EXPECT_TRUE(store->filesFacet().content(id));
    EXPECT_FALSE(indexer->waitingReason());
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting.back(), std::nullopt);
}

TEST_F(IndexerTest, IndexBuiltByAnotherEmbedderWaitsForTheSwap) {
    EXPECT_TRUE(store->setMetaValue("activeEmbedder", "e5-small-v1"));
    makeIndexer();
    runPass();
    EXPECT_FALSE(finished.back());
    EXPECT_TRUE(indexer->waitingReason());
    EXPECT_FALSE(store->metaValue("lastSweepAt"));
    // The indexer looks again every two seconds, so a slow machine may log it twice.
    EXPECT_GE(loggedLines("Orvane: index was built by e5-small-v1 but nl is live").size(), 1u);
}

TEST_F(IndexerTest, EmbeddingTimeOutLeavesTheFileWaitingWithAReason) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "Sentence number " + std::to_string(i) + " talks about otters and rivers. ";
    writeFile(library / "long.txt", text);
    const auto id = addFile(library / "long.txt");
    embedder->timeOut = true;
    makeIndexer();
    runPass();
    EXPECT_EQ(reason(id), "embeddingTimedOut");
    EXPECT_EQ(loose(id).mtime, 0);

    embedder->timeOut = false;
    runPass();
    EXPECT_TRUE(readInLastPass());
    EXPECT_EQ(reason(id), std::nullopt);
    EXPECT_NE(loose(id).mtime, 0);
}

TEST_F(IndexerTest, PausedPassDoesNoWorkAndForcedIdsWaitForTheNextPass) {
    writeFile(library / "a.txt", "Quiet text about moths.");
    const auto id = addFile(library / "a.txt");
    makeIndexer();
    runPass();
    indexer->pauseAndCancel();
    const auto sweep = store->metaValue("lastSweepAt");
    indexer->forceReread({id});
    waitForPasses(2);
    EXPECT_FALSE(finished.back());
    EXPECT_EQ(store->metaValue("lastSweepAt"), sweep);
    progress.clear();
    indexer->resume();
    waitForPasses(3);
    EXPECT_TRUE(readInLastPass());
}

TEST_F(IndexerTest, IndexingUpdatesCloserThanTheThrottleAreDroppedButTheLastArrives) {
    for (int i = 0; i < 4; ++i) {
        writeFile(library / ("n" + std::to_string(i) + ".txt"), "Note " + std::to_string(i) + " about wrens.");
        addFile(library / ("n" + std::to_string(i) + ".txt"));
    }
    const TimePoint frozen = Clock::now();
    makeIndexer(600, [&](Indexer::Options& options) { options.clock = [frozen] { return frozen; }; });
    runPass();
    using Phase = IndexingProgress::Phase;
    const std::vector<std::optional<IndexingProgress>> expected = {
        IndexingProgress{Phase::scanning, 0, 0, ""},
        IndexingProgress{Phase::indexing, 0, 4, ""},
        IndexingProgress{Phase::indexing, 4, 4, "n3.txt"},
        std::nullopt,
    };
    EXPECT_EQ(progress, expected);
}

TEST_F(IndexerTest, LinkedFolderScanAddsNewFilesToNestedCairnsAndFollowsMovedFolders) {
    writeFile(library / "top.txt", "Top level note about finches.");
    writeFile(library / "trips" / "alps.txt", "Walking in the Alps above the tree line.");
    writeFile(library / "removed.txt", "The user removed this one.");
    fs::create_directories(library / "empty");
    writeFile(library / ".private" / "p.txt", "not walked");
    const std::optional<std::int64_t> linked = store->cairnsFacet().createCairn("Library", std::nullopt);
    EXPECT_TRUE(store->cairnsFacet().setCairnLink(*linked, library.string(), Bookmark::make(library.string())));
    EXPECT_TRUE(store->foldersFacet().addIgnoredPath((library / "removed.txt").string()));
    settings.setValue("linkedCairnsEnabled", true);
    makeIndexer();

    runPass();
    const auto top = store->filesFacet().fileId((library / "top.txt").string());
    const auto alps = store->filesFacet().fileId((library / "trips" / "alps.txt").string());
    ASSERT_TRUE(top && alps);
    EXPECT_FALSE(store->filesFacet().fileId((library / "removed.txt").string()));
    EXPECT_FALSE(store->filesFacet().fileId((library / ".private" / "p.txt").string()));
    EXPECT_TRUE(store->filesFacet().content(*alps));
    // Read once in the pass that found them.
    int reads = 0;
    for (const auto& p : progress) reads += p && p->phase == IndexingProgress::Phase::indexing && p->processed == 0;
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(progress[1]->total, 2);
    std::optional<Cairn> trips, empty;
    for (const auto& cairn : store->cairnsFacet().cairns()) {
        if (cairn.name == "trips") trips = cairn;
        if (cairn.name == "empty") empty = cairn;
    }
    ASSERT_TRUE(trips && empty);
    EXPECT_EQ(trips->parentId, linked);
    EXPECT_EQ(store->cairnsFacet().directFileIds(trips->id), std::vector<std::int64_t>{*alps});
    EXPECT_EQ(store->cairnsFacet().directFileIds(*linked), std::vector<std::int64_t>{*top});

    // A sub-folder given a new name on disk: its Cairn follows and takes the name.
    fs::rename(library / "trips", library / "journeys");
    writeFile(library / "journeys" / "coast.txt", "Cliffs and gulls along the coast.");
    runPass();
    const auto cairns = store->cairnsFacet().cairns();
    const auto journeys = std::find_if(cairns.begin(), cairns.end(), [&](const Cairn& c) { return c.id == trips->id; });
    ASSERT_NE(journeys, cairns.end());
    EXPECT_EQ(journeys->name, "journeys");
    EXPECT_EQ(journeys->linkedPath, (library / "journeys").string());
    const auto coast = store->filesFacet().fileId((library / "journeys" / "coast.txt").string());
    ASSERT_TRUE(coast);
    EXPECT_EQ(store->cairnsFacet().directFileIds(trips->id).size(), 2u);

    // The linked folder itself moved: followed through its bookmark, name kept.
    const auto moved = folder / "moved-library";
    fs::rename(library, moved);
    runPass();
    for (const auto& cairn : store->cairnsFacet().cairns()) {
        if (cairn.id == *linked) {
            EXPECT_EQ(cairn.linkedPath, moved.string());
            EXPECT_EQ(cairn.name, "Library");
        }
    }
    EXPECT_EQ(store->filesFacet().fileId((moved / "top.txt").string()), top);
}

TEST_F(IndexerTest, FileReplacedByAFolderIsMissingAndTheFolderFilesAreNewInItsLinkedCairn) {
    writeFile(library / "report.txt", "Albatrosses glide for hours over the southern ocean.");
    const std::optional<std::int64_t> linked = store->cairnsFacet().createCairn("Library", std::nullopt);
    EXPECT_TRUE(store->cairnsFacet().setCairnLink(*linked, library.string(), Bookmark::make(library.string())));
    settings.setValue("linkedCairnsEnabled", true);
    makeIndexer();
    runPass();
    const auto report = store->filesFacet().fileId((library / "report.txt").string());
    ASSERT_TRUE(report);
    ASSERT_EQ(wordHits("albatrosses"), std::vector<std::int64_t>{*report});

    fs::remove(library / "report.txt");
    writeFile(library / "report.txt" / "inside.txt", "Puffins nest in burrows on the cliff top.");
    runPass();
    ASSERT_TRUE(store->scopesFacet().record(*report));
    EXPECT_TRUE(store->scopesFacet().record(*report)->missing);
    EXPECT_TRUE(wordHits("albatrosses").empty());
    const auto inside = store->filesFacet().fileId((library / "report.txt" / "inside.txt").string());
    ASSERT_TRUE(inside);
    EXPECT_EQ(wordHits("puffins"), std::vector<std::int64_t>{*inside});
}

TEST_F(IndexerTest, AVanishedFileIsLookedForOnceUntilSomethingChangesInItsFolder) {
    writeFile(library / "docs" / "a.txt", "Avocets sweep their bills through the mud.");
    const auto id = addFile(library / "docs" / "a.txt");
    // More entries beside the folder than one look may read: nothing past them is searched.
    fs::create_directories(library / "big");
    for (int i = 0; i <= Bookmark::kSearchLimit; ++i) {
        const int fd = ::open((library / "big" / std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    makeIndexer();
    runPass();
    ASSERT_EQ(wordHits("avocets"), std::vector<std::int64_t>{id});

    // Out of reach of a look: missing.
    fs::create_directories(folder / "far");
    fs::rename(library / "docs" / "a.txt", folder / "far" / "a.txt");
    runPass();
    EXPECT_TRUE(store->scopesFacet().record(id)->missing);
    // Within reach now, but nothing changed where it was: not looked for again.
    fs::rename(folder / "far" / "a.txt", library / "a.txt");
    runPass();
    EXPECT_TRUE(store->scopesFacet().record(id)->missing);
    // Something came to its folder: looked for, and found.
    writeFile(library / "docs" / "b.txt", "Brent geese.");
    runPass();
    EXPECT_FALSE(store->scopesFacet().record(id)->missing);
    EXPECT_EQ(store->filesFacet().fileId((library / "a.txt").string()), id);
}

TEST_F(IndexerTest, LooksForVanishedFilesStopAtThePassBudgetAndTheNextPassGoesOn) {
    std::vector<std::int64_t> ids;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        writeFile(library / name, std::string("Sandpipers run along the tide line, ") + name);
        ids.push_back(addFile(library / name));
    }
    makeIndexer();
    runPass();
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) fs::rename(library / name, library / ("renamed-" + std::string(name)));
    // Every reading of this clock is an hour later than the one before: one
    // look spends more than the whole budget.
    makeIndexer(600, [](Indexer::Options& options) {
        options.clock = [calls = std::make_shared<std::atomic<int>>(0), start = Clock::now()] {
            return start + std::chrono::hours(calls->fetch_add(1));
        };
        options.lookBudget = 1min;
    });
    const auto followed = [&] {
        int count = 0;
        for (const auto id : ids) count += !store->scopesFacet().record(id)->missing && store->scopesFacet().record(id)->path.find("renamed-") != std::string::npos;
        return count;
    };
    // One file a pass, each pass asking for the next while files wait to be looked for.
    finished.clear();
    indexer->requestRun();
    waitForPasses(3);
    ASSERT_TRUE(eventually([&] {
        main.runUntilIdle();
        return !indexer->isRunning();
    }));
    main.runUntilIdle();
    EXPECT_EQ(finished.size(), 3u);
    EXPECT_EQ(followed(), 3);
}

TEST_F(IndexerTest, DotNamedFileIsFlaggedHiddenAndStillRead) {
    writeFile(library / ".secret.txt", "Hidden words about badgers.");
    const auto id = addFile(library / ".secret.txt");
    makeIndexer();
    runPass();
    EXPECT_TRUE(store->filesFacet().hiddenFileIds().contains(id));
    EXPECT_TRUE(store->filesFacet().content(id));
}

// A word the pieces of a file cut in two is in no piece's words: its file is
// still found by the word, its text read, as a file whose pieces hold every
// word of it is found by the index alone.
TEST_F(IndexerTest, AWordCutBetweenTwoPiecesIsStillFoundInItsFile) {
    // One sentence too long for a piece, sliced at character 900, inside "quillwort".
    std::string sliced;
    for (int i = 0; i < 149; ++i) sliced += "mossy ";
    sliced += "quillwort";
    for (int i = 0; i < 150; ++i) sliced += " fern";
    writeFile(library / "sliced.txt", sliced);
    writeFile(library / "whole.txt", "Notes on quillwort near the ponds. The ferns grow by the mossy bank.");
    const auto slicedId = addFile(library / "sliced.txt");
    const auto wholeId = addFile(library / "whole.txt");
    makeIndexer();
    runPass();
    std::set<std::int64_t> found;
    for (const auto& row : store->searchFacet().exactMatches(std::nullopt, {"quillwort"}, {}, "quillwort", 10)) {
        found.insert(row.fileId);
    }
    EXPECT_EQ(found, (std::set<std::int64_t>{slicedId, wholeId}));
}

// Each folder's list is read once a pass, so an edit shows at the next pass.
TEST_F(IndexerTest, FolderHiddenListIsReadAgainEachPass) {
    const fs::path other = library / "other";
    fs::create_directories(other);
    std::map<std::string, std::int64_t> ids;
    for (const fs::path& path : {library / "a.txt", library / "b.txt", library / "c.txt", other / "b.txt"}) {
        writeFile(path, "Notes about " + path.filename().string());
        ids[path.lexically_relative(library).string()] = addFile(path);
    }
    writeFile(library / ".hidden", "b.txt\r\nnot-here.txt\n");
    makeIndexer();
    auto hiddenNow = [&] {
        std::set<std::string> names;
        const auto hidden = store->filesFacet().hiddenFileIds();
        for (const auto& [name, id] : ids) {
            if (hidden.contains(id)) names.insert(name);
        }
        return names;
    };
    runPass();
    EXPECT_EQ(hiddenNow(), (std::set<std::string>{"b.txt"}));
    writeFile(library / ".hidden", "c.txt\n");
    writeFile(other / ".hidden", "b.txt\n");
    runPass();
    EXPECT_EQ(hiddenNow(), (std::set<std::string>{"c.txt", "other/b.txt"}));
}

TEST_F(IndexerTest, ImagesGetFeaturesInTheWorkerAndAFeatureStepThatKillsItCostsOnlyTheFeatures) {
    const std::string picture = test::picturePNG(1);
    writeFile(library / "heron.png", picture);
    writeFile(library / "heron-copy.jpg", test::reencoded(picture, "jpeg", 70, 0.5));
    writeFile(library / "bad-crash-features.png", test::wordsPNG("Migrating cranes over the marshes"));
    const auto heron = addFile(library / "heron.png");
    const auto copy = addFile(library / "heron-copy.jpg");
    const auto bad = addFile(library / "bad-crash-features.png");
    makeIndexer(600, [&](Indexer::Options& options) { options.visualIndex = &visual; });

    // Each image is read, its words recognised and its features computed in
    // the readers, twice over for the one that kills its worker.
    runPass(testing::kReadersBound);
    EXPECT_EQ(store->chunksFacet().imageFeatureRowCount(), 2);
    const auto hits = visual.similar(heron, 10, 0.85f);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].fileId, copy);
    EXPECT_EQ(hits[0].path, (library / "heron-copy.jpg").string());
    // The picture has no words, and its features are kept all the same.
    EXPECT_EQ(reason(heron), "noTextFound");
    // Two deaths of the feature step leave the image its text, without features
    // and without a strike against it.
    EXPECT_EQ(reason(bad), std::nullopt);
    EXPECT_EQ(wordHits("cranes"), std::vector<std::int64_t>{bad});
    EXPECT_EQ(indexer->sentinel().strikes((library / "bad-crash-features.png").string()), 0);
    EXPECT_EQ(loggedLines("Orvane: image features of bad-crash-features.png failed").size(), 2u);
    EXPECT_TRUE(visual.similar(bad, 10, 2.0f).empty());

    // Read again, an image replaces its row instead of adding a second live one.
    indexer->forceReread({heron});
    waitForPasses(2, testing::kReadersBound);
    EXPECT_EQ(store->chunksFacet().imageFeatureRowCount(), 2);
    EXPECT_EQ(visual.tombstones(), 1);
    ASSERT_EQ(visual.similar(copy, 10, 0.85f).size(), 1u);
    EXPECT_EQ(visual.similar(copy, 10, 0.85f)[0].fileId, heron);
}

TEST_F(IndexerTest, FeatureStepThatOverrunsKeepsTheTextAndDoesNotShortenLaterBudgets) {
    writeFile(library / "a-hang-features.png", test::wordsPNG("Flamingos feed with their heads upside down"));
    writeFile(library / "b-hang-reader.txt", "never read");
    const auto image = addFile(library / "a-hang-features.png");
    addFile(library / "b-hang-reader.txt");
    makeIndexer(600, [](Indexer::Options& options) { options.overrunsBeforeShortLimit = 1; });
    // The image's words are recognised in the readers before its feature step hangs.
    runPass(testing::kReadersBound);
    EXPECT_EQ(reason(image), std::nullopt);
    EXPECT_EQ(wordHits("flamingos"), std::vector<std::int64_t>{image});
    EXPECT_EQ(store->chunksFacet().imageFeatureRowCount(), 0);
    EXPECT_EQ(loggedLines("Orvane: image features of a-hang-features.png overran").size(), 1u);
    // Had the feature overrun counted, this file would have had the short limit.
    EXPECT_EQ(loggedLines("Orvane: extraction of b-hang-reader.txt overran 600s (it did not end within 15000 s) "
                          "— it will be read again (1 this pass)")
                  .size(),
              1u);
}

TEST_F(IndexerTest, FolderOfAwkwardNamesIsImportedReadAndFound) {
    const std::string odd = "caf\xff\xfe.txt";  // not UTF-8
    const std::string shelly = "two\nlines $(touch x) `id` 'q' \"d\" ;&|*?.txt";
    writeFile(library / odd, "Ptarmigans turn white in winter.");
    writeFile(library / shelly, "Wolverines roam the northern taiga.");
    writeFile(library / "plain.txt", "Lemmings do not jump off cliffs.");
    writeFile(library / "sub\xff" / "deep.txt", "Narwhals carry one long tooth.");
    ASSERT_EQ(mkfifo((library / "pipe.txt").c_str(), 0600), 0);
    fs::create_symlink(library / "loop-a", library / "loop-b");
    fs::create_symlink(library / "loop-b", library / "loop-a");
    const auto imported = FolderImporter(*store, index).importFolder(library.string());
    EXPECT_EQ(imported.importedFiles, 4);
    EXPECT_FALSE(imported.failure);
    makeIndexer();

    runPass();
    const auto id = [&](const fs::path& path) { return store->filesFacet().fileId(path.string()).value_or(-1); };
    const std::pair<const char*, fs::path> found[] = {{"ptarmigans", library / odd},
                                                      {"wolverines", library / shelly},
                                                      {"lemmings", library / "plain.txt"},
                                                      {"narwhals", library / "sub\xff" / "deep.txt"}};
    for (const auto& [word, path] : found) {
        EXPECT_EQ(wordHits(word), std::vector<std::int64_t>{id(path)}) << word;
        EXPECT_EQ(reason(id(path)), std::nullopt) << word;
    }
    // The path keeps its bytes; the name is shown decoded as far as it goes.
    EXPECT_EQ(store->filesFacet().paths({id(library / odd)}), std::vector<std::string>{(library / odd).string()});
    EXPECT_EQ(store->scopesFacet().record(id(library / odd))->name, "caf\uFFFD\uFFFD.txt");
    bool cairnShown = false;
    for (const auto& cairn : store->cairnsFacet().cairns()) cairnShown |= cairn.name == "sub\uFFFD";
    EXPECT_TRUE(cairnShown);

    // Moved to another folder, the odd file is found again through its bookmark.
    fs::create_directories(library / "elsewhere");
    fs::rename(library / odd, library / "elsewhere" / odd);
    runPass();
    EXPECT_EQ(store->filesFacet().fileId((library / "elsewhere" / odd).string()), id(library / "elsewhere" / odd));
    EXPECT_FALSE(store->scopesFacet().record(id(library / "elsewhere" / odd))->missing);
    EXPECT_EQ(wordHits("ptarmigans"), std::vector<std::int64_t>{id(library / "elsewhere" / odd)});
}

TEST_F(IndexerTest, FileThatVanishesBeforeItIsReadIsMissingAndOneRenamedIsFollowed) {
    writeFile(library / "gone-vanish-reader.txt", "Deleted after the pass chose it.");
    writeFile(library / "note-moved-reader.txt", "Otters hold hands while they sleep.");
    const auto gone = addFile(library / "gone-vanish-reader.txt");
    const auto moved = addFile(library / "note-moved-reader.txt");
    makeIndexer();

    runPass();
    EXPECT_TRUE(store->scopesFacet().record(gone)->missing);
    EXPECT_EQ(reason(gone), std::nullopt);
    EXPECT_TRUE(checked({gone}).empty());
    // The renamed one is followed and read at its new place by the pass owed.
    waitForPasses(2);
    EXPECT_EQ(store->filesFacet().fileId((library / "note-followed.txt").string()), moved);
    EXPECT_EQ(reason(moved), std::nullopt);
    EXPECT_EQ(wordHits("otters"), std::vector<std::int64_t>{moved});
}

TEST_F(IndexerTest, KillingTheAppTwiceWhileTheWorkerReadsAFileStrikesNothingAndTheReaderEndsWithIt) {
    const fs::path file = library / "slow-held-reader.txt";
    writeFile(file, "Storks nest on the chimneys of the old town.");
    writeFile(file.string() + ".hold", "");
    const auto id = addFile(file);
    const fs::path started = file.string() + ".started";
    for (int kill = 0; kill < 2; ++kill) {
        const pid_t app = testing::startSelf(
            {testing::kIndexerProcessArgument, (folder / "app").string(), (folder / "index.db").string()});
        pid_t worker = 0;
        ASSERT_TRUE(eventually(
            [&] {
                std::string text;
                if (!readWholeFile(started.string(), text, 64) || text.empty()) return false;
                worker = static_cast<pid_t>(std::stol(text));
                return worker > 0;
            },
            120s));
        ::kill(app, SIGKILL);
        testing::waitForChild(app);
        // The reader ends with its parent, though its file would hold it for ever.
        EXPECT_TRUE(eventually([&] { return testing::processEnded(worker); }, 60s));
        ::kill(-worker, SIGKILL);
        fs::remove(started);
    }
    // The next start finds no evidence against the file and reads it.
    fs::remove(file.string() + ".hold");
    makeIndexer();
    EXPECT_EQ(indexer->sentinel().strikes(file.string()), 0);
    runPass();
    EXPECT_EQ(reason(id), std::nullopt);
    EXPECT_EQ(wordHits("storks"), std::vector<std::int64_t>{id});
}

TEST_F(IndexerTest, EndingTheAppWhileItEmbedsAFileStrikesNothingButACrashThereDoes) {
    struct Case {
        const char* what;
        const char* word;
        int signal;  // sent once it embeds; 0: it crashes by itself
        std::int64_t strikes;
    };
    const Case cases[] = {
        {"a logout's SIGTERM", testing::kHoldingEmbedWord, SIGTERM, 0},
        {"a kill", testing::kHoldingEmbedWord, SIGKILL, 0},
        {"a crash while embedding", testing::kCrashingEmbedWord, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = library / "heron.txt";
        writeFile(file, std::string("Herons stand still in the shallows. ") + c.word);
        addFile(file);
        const pid_t app = testing::startSelf(
            {testing::kIndexerProcessArgument, (folder / "app").string(), (folder / "index.db").string()});
        if (c.signal != 0) {
            ASSERT_TRUE(eventually([&] { return fs::exists(folder / "app" / "embedding"); }, 120s));
            ::kill(app, c.signal);
        }
        const int status = testing::waitForChild(app);
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
        makeIndexer();
        EXPECT_EQ(indexer->sentinel().strikes(file.string()), c.strikes);
        indexer.reset();
        fs::remove_all(folder / "app");
    }
}

TEST_F(IndexerTest, FullDiskEndsThePassAndSaysSoAndTheNextPassWithRoomCompletes) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 30; ++i) {
        std::string text;
        for (int s = 0; s < 30; ++s) text += "Note " + std::to_string(i) + " sentence " + std::to_string(s) + " about egrets. ";
        writeFile(library / ("n" + std::to_string(i) + ".txt"), text);
        ids.push_back(addFile(library / ("n" + std::to_string(i) + ".txt")));
    }
    sqlite3* db = IndexStoreTestAccess::db(*store);
    const auto pragma = [&](const std::string& sql) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        std::int64_t value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
        sqlite3_finalize(stmt);
        return value;
    };
    // The page limit fails a write with SQLITE_FULL exactly as a full disk does.
    pragma("PRAGMA max_page_count = " + std::to_string(pragma("PRAGMA page_count") + 12));
    makeIndexer(600, [](Indexer::Options& options) { options.diskFullRecheck = 1h; });

    // The log keeps the lines of earlier tests of this process too: the pass's own are
    // those it adds (over a window none of them ages out of while it runs).
    const auto fullDiskLines = [] {
        return loggedLines("Orvane: the disk that holds the index is full").size();
    };
    const std::size_t linesBefore = fullDiskLines();
    runPass();
    EXPECT_EQ(indexer->waitingReason(), std::string(kIndexDiskFullSentence));
    int stored = 0;
    for (auto id : ids) {
        if (store->filesFacet().content(id)) {
            ++stored;
        } else {
            EXPECT_EQ(loose(id).mtime, 0) << id;  // still waiting to be read
        }
    }
    EXPECT_GT(stored, 0);
    EXPECT_LT(stored, 30);
    EXPECT_FALSE(store->metaValue("lastSweepAt"));
    EXPECT_EQ(fullDiskLines() - linesBefore, 1u);

    // The importer tells its caller too, and stops at the first refusal.
    std::vector<std::string> more;
    for (int i = 0; i < 300; ++i) {
        more.push_back((library / ("more-with-a-rather-long-name-" + std::to_string(i) + ".txt")).string());
        writeFile(more.back(), "x");
    }
    // What room the pass left depends on where its batches ended; the import gets none.
    pragma("PRAGMA max_page_count = " + std::to_string(pragma("PRAGMA page_count")));
    const auto refused = FolderImporter(*store, index).importFiles(more);
    EXPECT_TRUE(refused.diskFull);
    EXPECT_EQ(refused.failure, std::string(kIndexDiskFullSentence));
    EXPECT_EQ(refused.failedCount, 1);
    EXPECT_LT(refused.ids.size(), more.size());

    pragma("PRAGMA max_page_count = 1073741823");
    runPass();
    for (auto id : ids) EXPECT_TRUE(store->filesFacet().content(id)) << id;
    EXPECT_EQ(indexer->waitingReason(), std::nullopt);
    EXPECT_TRUE(store->metaValue("lastSweepAt"));
}

// ---- Several readers at once ----

// Every row of a database as text, in path order: the file rows with their
// text, skip reason and fingerprint, their chunks with vectors and pages, and
// their image features. Ids are left out: only what the rows hold counts.
std::vector<std::string> dumpIndex(const fs::path& database) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::string> rows;
    const char* queries[] = {
        "SELECT path, name, mtime, size, ctime, kind, skip_reason, fingerprint, content FROM files ORDER BY path",
        "SELECT f.path, c.ord, c.text, hex(c.vector), c.locator FROM chunks c JOIN files f ON f.id = c.file_id "
        "ORDER BY f.path, c.ord",
        "SELECT f.path, hex(i.vector) FROM image_features i JOIN files f ON f.id = i.file_id ORDER BY f.path",
    };
    for (const char* sql : queries) {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const auto* text = sqlite3_column_text(stmt, c);
                row += (text ? reinterpret_cast<const char*>(text) : "NULL") + std::string("|");
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

// A mixed library: plain text of many lengths, web pages, PDFs with pages,
// word-processor documents, pictures, an empty file and one of an unknown kind,
// a reader that hangs and one that crashes.
std::vector<fs::path> writeMixedLibrary(const fs::path& library) {
    const std::vector<std::string> words = {"heron", "lantern", "granite", "orchard", "ferry", "copper",
                                            "meadow", "compass", "thistle", "harbour", "quarry", "violin"};
    auto sentence = [&](int i, int s) {
        std::string text = "The " + words[(i + s) % words.size()] + " beside the " + words[(i * 7 + s) % words.size()];
        for (int w = 0; w < (i + s) % 9; ++w) text += " and the " + words[(i + w) % words.size()];
        return text + " was noted in entry " + std::to_string(i) + ".";
    };
    test::TempFolder zips;
    std::vector<fs::path> files;
    for (int i = 0; i < 240; ++i) {
        std::string body;
        for (int s = 0; s < 1 + (i * 13) % 40; ++s) body += sentence(i, s) + " ";
        fs::path path;
        switch (i % 6) {
            case 0:
            case 1:
            case 2:
                path = library / ("note-" + std::to_string(i) + ".txt");
                writeFile(path, body);
                break;
            case 3:
                path = library / ("page-" + std::to_string(i) + ".html");
                writeFile(path, "<html><head><title>Entry " + std::to_string(i) + "</title></head><body><p>" + body +
                                    "</p><script>var hidden = 1;</script></body></html>");
                break;
            case 4:
                path = library / ("paper-" + std::to_string(i) + ".pdf");
                writeFile(path, test::textPDF({{sentence(i, 0), sentence(i, 1)}, {sentence(i, 2)}, {sentence(i, 3)}}));
                break;
            default: {
                path = library / ("letter-" + std::to_string(i) + ".docx");
                const std::string document =
                    "<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/"
                    "wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>" + body + "</w:t></w:r></w:p></w:body></w:document>";
                const auto made = zips.zip(path.filename().string(),
                                           {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", document}});
                fs::copy_file(made, path);
                break;
            }
        }
        files.push_back(path);
    }
    for (int i = 0; i < 3; ++i) {
        files.push_back(library / ("picture-" + std::to_string(i) + ".png"));
        writeFile(files.back(), test::picturePNG(i, 160, 120));
    }
    files.push_back(library / "empty.txt");
    writeFile(files.back(), "");
    files.push_back(library / "strange.xyz");
    writeFile(files.back(), "not a kind anyone reads");
    // Long enough that its reader shares its embedding with the pool.
    std::string longBody;
    for (int s = 0; longBody.size() < 300 * 1024; ++s) longBody += sentence(s % 240, s) + " ";
    files.insert(files.begin() + 60, library / "long-note.txt");
    writeFile(files[60], longBody);
    // In the middle of the list, so readers are busy on both sides of them.
    files.insert(files.begin() + 100, library / "stuck-hang-reader.txt");
    writeFile(files[100], "never read");
    files.insert(files.begin() + 140, library / "broken-crash-reader.txt");
    writeFile(files[140], "kills its reader");
    return files;
}

// Budgets run out only for the hanging file, once it has started, whatever the
// other readers are doing meanwhile.
std::function<TimePoint(const std::string&)> hangClock() {
    return [start = Clock::now()](const std::string& path) {
        return start + 24h * testing::hangsStarted(path);
    };
}

TEST_F(IndexerTest, SeveralReadersWriteTheIndexOneReaderWrites) {
    const auto files = writeMixedLibrary(library);
    std::vector<std::vector<std::string>> dumps;
    std::vector<std::vector<std::string>> logs;
    for (const int readers : {1, 5}) {
        SCOPED_TRACE(readers);
        indexer.reset();
        store = std::make_unique<IndexStore>(folder / ("index-" + std::to_string(readers) + ".db"), settings);
        index.removeAll();
        for (const auto& file : files) addFile(file);
        fs::remove(library / "stuck-hang-reader.txt.started");
        makeIndexer(600, [&](Indexer::Options& options) {
            options.appFolder = folder / ("app-" + std::to_string(readers));
            options.extractionWorkers = readers;
            options.readClock = hangClock();
        });
        // A pass over some 240 files by the readers, at their low priority, can take
        // far longer than minutes on a busy machine: no line of it falls out of the window.
        const auto logged = loggedLines("Orvane: ").size();
        runPass(testing::kReadersBound);
        const auto lines = loggedLines("Orvane: ");
        logs.emplace_back(lines.begin() + static_cast<std::ptrdiff_t>(logged), lines.end());
        dumps.push_back(dumpIndex(folder / ("index-" + std::to_string(readers) + ".db")));

        const auto hung = *store->filesFacet().fileId((library / "stuck-hang-reader.txt").string());
        const auto broken = *store->filesFacet().fileId((library / "broken-crash-reader.txt").string());
        EXPECT_EQ(reason(hung), "extractionRetry");
        EXPECT_EQ(reason(broken), "crashed");
        EXPECT_EQ(reason(*store->filesFacet().fileId((library / "strange.xyz").string())), "unsupportedType");
        EXPECT_EQ(wordHits("thistle").size(), 10u);
        EXPECT_EQ(static_cast<std::int64_t>(index.rowCount()) - index.tombstones(), store->chunksFacet().chunkRowCount());
    }
    EXPECT_GT(dumps[0].size(), 1000u);
    EXPECT_EQ(dumps[0], dumps[1]);
    // The same lines in the same order: the work list's, whoever read what when.
    EXPECT_EQ(logs[0], logs[1]);
}

TEST_F(IndexerTest, CancellingAPassOfSeveralReadersLeavesEveryFileWholeOrUntouched) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 80; ++i) {
        std::string name = (i == 30 ? "slow-held-reader-" : "n-") + std::to_string(i) + ".txt";
        std::string text;
        for (int s = 0; s < 40; ++s) text += "Entry " + std::to_string(i) + " line " + std::to_string(s) + " about ospreys. ";
        writeFile(library / name, text);
        if (i == 30) writeFile(library / (name + ".hold"), "");
        ids.push_back(addFile(library / name));
    }
    const fs::path held = library / "slow-held-reader-30.txt";
    makeIndexer(600, [](Indexer::Options& options) { options.extractionWorkers = 4; });
    indexer->requestRun();
    ASSERT_TRUE(eventually([&] { return fs::exists(held.string() + ".started"); }));
    indexer->pauseAndCancel();
    fs::remove(held.string() + ".hold");
    waitForPasses(1);

    auto whole = [&](std::int64_t id) {
        const bool read = loose(id).mtime != 0;
        const bool text = store->filesFacet().content(id).has_value();
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(IndexStoreTestAccess::db(*store), "SELECT count(*) FROM chunks WHERE file_id = ?", -1, &stmt,
                           nullptr);
        sqlite3_bind_int64(stmt, 1, id);
        const auto chunks = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        EXPECT_EQ(read, text) << id;
        EXPECT_EQ(text, chunks > 0) << id;
        return read;
    };
    int stored = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (whole(ids[i])) {
            ++stored;
            // Stored in the work list's order: nothing after a file that was not.
            EXPECT_EQ(static_cast<std::size_t>(stored), i + 1);
        }
    }
    // The held file, once let go, is the last the cancelled pass may store.
    EXPECT_LE(stored, 31);
    EXPECT_GT(stored, 0);
    EXPECT_FALSE(store->metaValue("lastSweepAt"));
    // Nothing is confirmed by a pass that did not complete, the files it stored included.
    for (const auto& [id, status] : store->statsFacet().citationStatus(ids)) EXPECT_EQ(status.lastChecked, std::nullopt) << id;

    indexer->resume();
    waitForPasses(2);
    for (auto id : ids) EXPECT_TRUE(whole(id)) << id;
    const auto sweep = store->metaValue("lastSweepAt");
    ASSERT_TRUE(sweep);
    const auto statuses = store->statsFacet().citationStatus(ids);
    ASSERT_EQ(statuses.size(), ids.size());
    for (const auto& [id, status] : statuses) EXPECT_EQ(status.lastChecked, std::stod(*sweep)) << id;
}

}  // namespace
}  // namespace orvane

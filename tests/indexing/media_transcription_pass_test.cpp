// The media pass end to end: real recordings, the real store, the real worker
// process and recogniser; the test worker's transcriber hangs or crashes on
// files named for it (indexing_test_main.cpp).

#include "indexing/indexer.h"

#include "base/log.h"
#include "base/manual_executor.h"
#include "extract/media_fixtures.h"
#include "extract/media_transcriber.h"
#include "extract/text_extractor.h"
#include "indexing/crash_sentinel.h"
#include "indexing/extraction_worker.h"
#include "indexing/folder_importer.h"
#include "indexing/test_readers.h"
#include "logged_lines.h"
#include "search/nl_embedder.h"
#include "search/vector_index.h"
#include "store/index_store.h"
#include "store/index_store_files.h"
#include "store/index_store_fingerprints.h"
#include "store/index_store_reading.h"
#include "store/index_store_scopes.h"
#include "store/index_store_search.h"
#include "store/index_store_stats.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

class MediaTranscriptionPassTest : public ::testing::Test {
protected:
    void SetUp() override {
        setLogToStderr(false);
        ORVANE_REQUIRE_MEDIA_FIXTURES();
        folder = testing::scratchFolder("orvane-media-pass-");
        library = folder / "library";
        fs::create_directories(library);
        // The recordings' kinds, as the application gives them, for the health report's wording.
        ExtractionFormats formats;
        const auto& audio = TextExtractor::audioExtensions();
        const auto& video = TextExtractor::videoExtensions();
        formats.audioExtensions.insert(audio.begin(), audio.end());
        formats.videoExtensions.insert(video.begin(), video.end());
        formats.mediaToolAvailable = true;
        store = std::make_unique<IndexStore>(folder / "index.db", settings, formats);
        settings.setValue("indexAudioVideo", true);
    }
    void TearDown() override {
        indexer.reset();
        store.reset();
        if (!folder.empty()) fs::remove_all(folder);
    }

    void makeIndexer(double transcriptionMinimumSeconds = 120, int mediaFilesPerPass = Indexer::kMediaFilesPerPass) {
        Indexer::Options options;
        options.appFolder = folder / "app";
        options.transcriptionMinimumSeconds = transcriptionMinimumSeconds;
        options.mediaFilesPerPass = mediaFilesPerPass;
        options.retryDelay = retryDelay;
        // Budgets run on these clocks, which a test moves on when it chooses,
        // so a busy machine never decides a test's outcome: the wall clock
        // stands still, and the worker's processor time is its own plus what
        // the test adds.
        options.clock = [this, start = Clock::now()] { return start + std::chrono::seconds(skippedSeconds.load()); };
        options.processorClock = [this](int pid) -> std::optional<double> {
            const auto used = ExtractionWorker::processorSeconds(pid);
            if (!used) return std::nullopt;
            return *used + static_cast<double>(spentSeconds.load());
        };
        indexer = std::make_unique<Indexer>(*store, index, active, settings, main, options);
        indexer->onPassFinished = [this](bool) { ++finished; };
        indexer->onProgress = [this](const std::optional<IndexingProgress>& p) {
            if (!p) return;
            progress.push_back(*p);
            if (onProgressSeen) onProgressSeen(*p);
        };
    }

    // Copies a fixture into the library and adds it as an import does: a row
    // without text, which the next pass finds changed and marks for transcription.
    std::int64_t addCopy(const std::string& from, const std::string& name) {
        const fs::path path = library / name;
        if (fs::path(from) != path) fs::copy_file(from, path, fs::copy_options::overwrite_existing);
        struct stat st {};
        ::stat(path.c_str(), &st);
        auto stored = store->filesFacet().replaceFile(0, path.string(), name, 0, st.st_size, 0, "", "", {});
        EXPECT_TRUE(stored);
        return stored ? stored->fileId : -1;
    }

    // A file named as a recording that holds no sound at all.
    std::int64_t addNoise(const std::string& name) {
        testing::writeFile(library / name, "not really sound");
        return addCopy((library / name).string(), name);
    }

    void runPass() {
        const int before = finished;
        progress.clear();
        indexer->requestRun();
        ASSERT_TRUE(eventually(
            [&] {
                main.runUntilIdle();
                return finished > before;
            },
            testing::kReadersBound));
    }

    std::optional<std::string> reason(std::int64_t id) { return store->filesFacet().extractionState(id).skipReason; }
    // What Library Health says of each file it lists, by name.
    std::map<std::string, std::string> healthDetails() {
        std::map<std::string, std::string> details;
        for (const auto& bucket : store->statsFacet().indexHealth(10).buckets) {
            for (const auto& file : bucket.files) details[file.name] = file.detail;
        }
        return details;
    }
    std::set<std::int64_t> waiting() {
        std::set<std::int64_t> ids;
        for (const auto& [id, path] : store->readingFacet().transcriptionPendingFiles(100)) ids.insert(id);
        return ids;
    }
    bool transcribingReported(const std::string& currentFile) const {
        for (const auto& p : progress) {
            if (p.phase == IndexingProgress::Phase::transcribing && p.currentFile == currentFile) return true;
        }
        return false;
    }

    fs::path folder;
    fs::path library;
    MemoryKeyValueStore settings;
    std::unique_ptr<IndexStore> store;
    VectorIndex index;
    std::shared_ptr<NLEmbedder> embedder = std::make_shared<NLEmbedder>();
    ActiveEmbedder active{embedder};
    ManualExecutor main;
    std::unique_ptr<Indexer> indexer;
    int finished = 0;
    std::vector<IndexingProgress> progress;
    std::atomic<long long> skippedSeconds{0};
    std::atomic<long long> spentSeconds{0};
    // Long enough that only the test's own passes run, unless a test shortens it.
    std::chrono::milliseconds retryDelay = std::chrono::hours(24);
    std::function<void(const IndexingProgress&)> onProgressSeen;
};

TEST_F(MediaTranscriptionPassTest, SpeechBecomesSearchableSilenceHasNoTextAndABrokenFileDoesNotStopThePass) {
    const auto& media = fixtures::mediaFixtures();
    const auto truncated = addCopy(media.truncatedM4a, "truncated.m4a");
    const auto spoken = addCopy(media.spokenM4a, "spoken.m4a");
    const auto silent = addCopy(media.silentWav, "silent.wav");
    const auto notMedia = addNoise("notes.mov");
    makeIndexer();

    runPass();

    const auto text = store->filesFacet().content(spoken).value_or("");
    EXPECT_NE(text.find("quick brown fox"), std::string::npos) << text;
    EXPECT_EQ(reason(spoken), std::nullopt);
    EXPECT_EQ(store->searchFacet().fileIdsContaining(std::nullopt, {"milk"}, {}, 10), std::vector<std::int64_t>{spoken});
    bool heard = false;
    for (const auto& hit : index.topK(*embedder->embedQuery("buy milk and bread"), 3)) heard |= hit.fileId == spoken;
    EXPECT_TRUE(heard);
    EXPECT_TRUE(store->fingerprintsFacet().fileFingerprint(spoken));

    EXPECT_EQ(store->filesFacet().content(silent).value_or(""), "");
    EXPECT_EQ(reason(silent), "noTextFound");
    // A file that is not media was not read; it does not pass for silence.
    EXPECT_EQ(reason(notMedia), "transcriptionFailed");
    auto details = healthDetails();
    EXPECT_EQ(details["silent.wav"], "Nothing spoken or shown on screen");
    EXPECT_EQ(details["notes.mov"], "Orvane couldn't transcribe this recording");

    // However the damaged recording ends (what can be decoded of it, or a
    // failure), it leaves the waiting list and the files after it were still
    // transcribed.
    const auto broken = reason(truncated);
    EXPECT_TRUE(broken == std::nullopt || broken == "noTextFound" || broken == "transcriptionFailed") << *broken;
    EXPECT_TRUE(waiting().empty());

    EXPECT_TRUE(transcribingReported("silent.wav"));

    // Transcribed files are not transcribed again while unchanged.
    runPass();
    EXPECT_FALSE(transcribingReported("spoken.m4a"));
    EXPECT_EQ(store->filesFacet().content(spoken).value_or(""), text);
}

TEST_F(MediaTranscriptionPassTest, WithTheSettingOffFilesWaitUntranscribed) {
    settings.setValue("indexAudioVideo", false);
    const auto spoken = addCopy(fixtures::mediaFixtures().spokenWav, "spoken.wav");
    makeIndexer();

    runPass();

    EXPECT_EQ(waiting(), std::set<std::int64_t>{spoken});
    EXPECT_EQ(store->filesFacet().content(spoken).value_or(""), "");
    EXPECT_FALSE(transcribingReported("spoken.wav"));
}

TEST_F(MediaTranscriptionPassTest, ARecordingShowsItsOwnDateFromTheMomentItIsAddedWhileItWaits) {
    settings.setValue("indexAudioVideo", false);
    const auto onDisk = [](const fs::path& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    };
    fs::copy_file(fixtures::mediaFixtures().spokenWav, library / "imported.wav");
    fs::last_write_time(library / "imported.wav", fs::last_write_time(library / "imported.wav") - 72h);
    const auto imported = FolderImporter(*store, index).importFiles({(library / "imported.wav").string()}).ids.at(0);
    // A row stored before its date was kept learns it from the next pass.
    const auto older = addCopy(fixtures::mediaFixtures().spokenWav, "older.wav");
    ASSERT_EQ(store->scopesFacet().record(older)->modified, 0);

    EXPECT_EQ(store->scopesFacet().record(imported)->modified, onDisk(library / "imported.wav"));
    makeIndexer();
    runPass();

    EXPECT_EQ(waiting(), (std::set<std::int64_t>{imported, older}));
    EXPECT_EQ(store->scopesFacet().record(imported)->modified, onDisk(library / "imported.wav"));
    EXPECT_EQ(store->scopesFacet().record(older)->modified, onDisk(library / "older.wav"));
}

TEST_F(MediaTranscriptionPassTest, AFullBatchAsksForAnotherPassSoTheWaitingListDrains) {
    // Batches of two: three files take a pass and the one it asks for.
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(addNoise("noise-" + std::to_string(i) + ".mp3"));
    makeIndexer(120, 2);

    runPass();
    ASSERT_TRUE(eventually(
        [&] {
            main.runUntilIdle();
            return finished >= 2;
        }));

    // Files that are not sound were tried and could not be read.
    for (auto id : ids) EXPECT_EQ(reason(id), "transcriptionFailed") << id;
    EXPECT_TRUE(waiting().empty());
    // The last batch was not full: no third pass.
    main.runUntilIdle();
    EXPECT_FALSE(indexer->isRunning());
    EXPECT_EQ(finished, 2);
}

TEST_F(MediaTranscriptionPassTest, HangingRecognisersTimeOutAndThreeInARowEndTheMediaPass) {
    // Not media to the duration probe, so each gets the shortest budget. A
    // hanging recogniser uses no processor time: the wall-clock guard ends it,
    // once it has reported its stage and a day jumps past.
    std::vector<std::int64_t> hanging;
    for (int i = 1; i <= 4; ++i) {
        hanging.push_back(addNoise(std::string(testing::kHangingReaderName) + "-" + std::to_string(i) + ".mp3"));
    }
    makeIndexer(600);
    onProgressSeen = [this](const IndexingProgress& p) {
        if (p.currentFile.ends_with("Listening for ever…")) skippedSeconds += 24 * 3600;
    };
    const auto struck = [&](int i) {
        return indexer->sentinel().strikes((library / ("hang-reader-" + std::to_string(i + 1) + ".mp3")).string());
    };

    runPass();

    // Running out of time is not a failure of the file: all four still wait,
    // the three tried saying that they will be tried again.
    EXPECT_EQ(waiting(), std::set<std::int64_t>(hanging.begin(), hanging.end()));
    auto details = healthDetails();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reason(hanging[i]), "transcriptionRetry") << i;
        EXPECT_EQ(details["hang-reader-" + std::to_string(i + 1) + ".mp3"],
                  "Transcribing ran out of time \u2014 Orvane will try again");
        EXPECT_EQ(struck(i), 0);
    }
    EXPECT_EQ(details["hang-reader-4.mp3"], "Queued for transcription");
    EXPECT_EQ(loggedLines("Orvane: 3 transcriptions timed out in a row — ending this media pass").size(), 1u);
    EXPECT_FALSE(loggedLines("Orvane: transcription of " + (library / "hang-reader-1.mp3").string() +
                             " ran out of time (it did not end within 15000 s) — it will be tried again")
                     .empty());
    // The transcriber's stage texts reach the progress display beside the name.
    EXPECT_TRUE(transcribingReported("hang-reader-1.mp3 — Listening for ever…"));

    // Their second try, with twice the time, runs out too: that is final.
    runPass();
    EXPECT_EQ(waiting(), std::set<std::int64_t>{hanging[3]});
    details = healthDetails();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reason(hanging[i]), "transcriptionTimedOut") << i;
        EXPECT_EQ(details["hang-reader-" + std::to_string(i + 1) + ".mp3"],
                  "Transcribing this recording took too long \u2014 skipped");
        EXPECT_EQ(struck(i), 0);
    }
    EXPECT_FALSE(loggedLines("Orvane: transcription failed for " + (library / "hang-reader-1.mp3").string() +
                             ": it ran out of time again (it did not end within 30000 s)")
                     .empty());
}

TEST_F(MediaTranscriptionPassTest, ADecodingCutOffByTimeStoresNoTextAndIsTriedOnceMore) {
    // What was heard before the cut is not the recording: nothing of it is
    // stored as if it were, and the file waits for its second try.
    const std::string name = std::string(testing::kCutTranscriberName) + ".mp3";
    const auto cut = addNoise(name);
    makeIndexer();
    runPass();
    EXPECT_EQ(waiting(), std::set<std::int64_t>{cut});
    EXPECT_EQ(reason(cut), "transcriptionRetry");
    EXPECT_EQ(healthDetails()[name], "Transcribing ran out of time \u2014 Orvane will try again");
    EXPECT_FALSE(loggedLines("Orvane: transcription of " + (library / name).string() +
                             " ran out of time (Transcribing ran out of time before the end of the recording.) "
                             "— it will be tried again")
                     .empty());

    runPass();
    EXPECT_TRUE(waiting().empty());
    EXPECT_EQ(reason(cut), "transcriptionTimedOut");
    EXPECT_EQ(store->filesFacet().content(cut).value_or(""), "");
}

TEST_F(MediaTranscriptionPassTest, ARecordingSlowOnTheWallClockButWithinItsProcessorTimeIsTranscribed) {
    // The transcriber waits, using no processor, until the test lets it go; by
    // then nearly five minutes have passed on the wall clock, more than twice
    // the least budget, as on a machine whose other work leaves the reader a
    // sliver of a core (and short of the time without any use that is a stall).
    const std::string name = std::string(testing::kHeldReaderName) + ".wav";
    const auto held = addCopy(fixtures::mediaFixtures().spokenWav, name);
    const fs::path hold = library / (name + ".hold");
    testing::writeFile(hold, "");
    makeIndexer();
    onProgressSeen = [&](const IndexingProgress& p) {
        if (!p.currentFile.ends_with(testing::kHeldTranscriberStage) || !fs::exists(hold)) return;
        skippedSeconds += 290;
        fs::remove(hold);
    };

    runPass();

    const auto text = store->filesFacet().content(held).value_or("");
    EXPECT_NE(text.find("quick brown fox"), std::string::npos) << text;
    EXPECT_EQ(reason(held), std::nullopt);
    EXPECT_TRUE(waiting().empty());
}

TEST_F(MediaTranscriptionPassTest, ARecordingThatRanOutOfTimeSaysSoUntilItsRetryTranscribesItAndBadInputStaysFailed) {
    // The first try runs out of processor time; the indexer asks for the pass
    // that tries it again by itself; the second try is let go and transcribes.
    const std::string name = std::string(testing::kHeldReaderName) + ".wav";
    const auto held = addCopy(fixtures::mediaFixtures().spokenWav, name);
    const auto notMedia = addNoise("notes.mov");
    const fs::path hold = library / (name + ".hold");
    testing::writeFile(hold, "");
    retryDelay = std::chrono::milliseconds(0);
    makeIndexer();
    const double workBefore = ExtractionWorker::processorSecondsSpent();
    int tries = 0;
    std::optional<std::string> reasonWhileWaiting;
    std::string shownWhileWaiting;
    onProgressSeen = [&](const IndexingProgress& p) {
        if (!p.currentFile.ends_with(testing::kHeldTranscriberStage)) return;
        if (++tries == 1) {
            spentSeconds += 3600;
            return;
        }
        reasonWhileWaiting = reason(held);
        shownWhileWaiting = healthDetails()[name];
        fs::remove(hold);
    };

    runPass();
    ASSERT_TRUE(eventually(
        [&] {
            main.runUntilIdle();
            return finished >= 2 && !fs::exists(hold) && !indexer->isRunning();
        },
        testing::kReadersBound));

    EXPECT_EQ(tries, 2);
    // The readers' work, as a watch of their progress reads it, counts the hour
    // of the first try.
    EXPECT_GE(ExtractionWorker::processorSecondsSpent() - workBefore, 3600);
    EXPECT_EQ(reasonWhileWaiting, "transcriptionRetry");
    EXPECT_EQ(shownWhileWaiting, "Transcribing ran out of time \u2014 Orvane will try again");
    const auto text = store->filesFacet().content(held).value_or("");
    EXPECT_NE(text.find("quick brown fox"), std::string::npos) << text;
    EXPECT_EQ(reason(held), std::nullopt);
    EXPECT_EQ(indexer->sentinel().strikes((library / name).string()), 0);
    // A file the recogniser cannot read failed at its first try and is not tried again.
    EXPECT_EQ(reason(notMedia), "transcriptionFailed");
    EXPECT_TRUE(waiting().empty());
    EXPECT_EQ(healthDetails()["notes.mov"], "Orvane couldn't transcribe this recording");
}

// A memo in flite's default voice, made an MP3 as a phone or a recorder would.
class VoiceMemoTest : public MediaTranscriptionPassTest {
protected:
    void SetUp() override {
        std::string problem;
        made = testing::scratchFolder("orvane-memo-");
        const std::string wav = (made / "memo.wav").string();
        memoFile = (made / "memo.mp3").string();
        if (!fixtures::runTool("flite", {"-t", "Remember to call the landlord about the lease on Monday", "-o", wav},
                               problem) ||
            !fixtures::runTool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", wav, memoFile}, problem)) {
            GTEST_SKIP() << "no memo can be made here: " << problem;
        }
        if (!MediaTranscriber().isAvailable()) GTEST_SKIP() << "no speech model is installed here";
        MediaTranscriptionPassTest::SetUp();
    }
    void TearDown() override {
        MediaTranscriptionPassTest::TearDown();
        if (!made.empty()) fs::remove_all(made);
    }
    fs::path made;
    std::string memoFile;
};

TEST_F(VoiceMemoTest, WaitsOnlyWhileTranscriptionIsOffThenGetsItsTranscript) {
    const auto memo = addCopy(memoFile, "memo.mp3");
    settings.setValue("indexAudioVideo", false);
    makeIndexer();
    runPass();
    EXPECT_EQ(waiting(), std::set<std::int64_t>{memo});
    EXPECT_TRUE(store->readingFacet().pendingRereadBreakdown().empty()) << "not a file waiting to be indexed";
    EXPECT_EQ(store->readingFacet().transcriptionPendingCount(), 1);

    settings.setValue("indexAudioVideo", true);
    runPass();
    EXPECT_TRUE(waiting().empty());
    EXPECT_FALSE(store->filesFacet().content(memo).value_or("").empty()) << "the recogniser hears words in the memo";
    EXPECT_EQ(reason(memo), std::nullopt);
    EXPECT_TRUE(store->readingFacet().pendingRereadBreakdown().empty());
}

TEST_F(MediaTranscriptionPassTest, ARecogniserThatCrashesIsStruckTwiceThenRecordedAsCrashed) {
    const auto& media = fixtures::mediaFixtures();
    const std::string crashName = std::string(testing::kCrashingReaderName) + ".wav";
    const auto crashing = addCopy(media.silentWav, crashName);
    const auto silent = addCopy(media.silentWav, "silent.wav");
    makeIndexer();

    runPass();

    EXPECT_EQ(reason(crashing), "crashed");
    EXPECT_EQ(indexer->sentinel().strikes((library / crashName).string()), CrashSentinel::strikeLimit);
    EXPECT_EQ(reason(silent), "noTextFound");
    EXPECT_TRUE(waiting().empty());
    EXPECT_EQ(loggedLines("Orvane: skipping transcription of " + crashName + " — it crashed the app 2 times")
                  .size(),
              1u);
}

}  // namespace
}  // namespace orvane

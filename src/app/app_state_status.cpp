// The status the application state publishes (indexing progress, files waiting
// to be read again, statistics and health) and the upkeep of the in-memory
// vector and image indexes.

#include "app/app_state.h"

#include "base/log.h"
#include "base/serial_queue.h"
#include "base/settings_keys.h"
#include "extract/media_transcriber.h"
#include "extract/text_extractor.h"
#include "search/embedder_upgrade.h"
#include "search/nl_embedder.h"
#include "search/vector_index.h"
#include "search/visual_index.h"
#include "store/index_store.h"
#include "store/index_store_chunks.h"
#include "store/index_store_reading.h"
#include "store/index_store_scopes.h"
#include "store/index_store_stats.h"
#include "store/index_store_words.h"
#include "store/vector_blob.h"

#include <algorithm>
#include <chrono>

namespace orvane {

namespace {

// Why recordings that wait for transcription cannot get it now; absent when
// the next pass transcribes them.
std::optional<std::string> transcriptionBlocked(bool indexAudioVideo) {
    // The setting is tested first, so with it off the answer names the setting even when no speech
    // model is installed either.
    if (!indexAudioVideo) return "\u201CIndex audio & video\u201D is off";
    if (!MediaTranscriber().isAvailable()) return "no speech model is installed";
    return std::nullopt;
}

// The steady clock is not moved by changes to the system time, so the difference cannot go
// negative. Fractions are cut off: 1.9 ms is logged as 1.
long long millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The surplus is frozen before the recount is asked for, so it is taken from the last published
// pending count. The recount is throttled, since progress can be reported often.
void AppState::onIndexerProgress(const std::optional<IndexingProgress>& progress) {
    indexing.setProgress(progress);
    freezeSurplusIfNewPass(progress);
    if (progress) refreshPendingReread(false);
}

void AppState::onPassFinished(bool mutated) {
    // Stamping the time here makes throttled calls that follow shortly skip a count this pass has
    // just made. The recount itself runs even when the pass changed nothing.
    lastRereadCount_ = main_.now();
    recountPendingReread();
    if (mutated) {
        refreshStats();
        postIndexDidChange();
        startLibraryDigest();
    }
}

// Calls made while the delay runs collapse into one refresh. The flag drops before the reading
// starts, so a change that arrives during the reading queues another refresh instead of being
// lost.
void AppState::refreshStats() {
    if (statsRefreshQueued_) return;
    statsRefreshQueued_ = true;
    std::weak_ptr<bool> alive = alive_;
    main_.postAfter(kStatsDelay, [this, alive] {
        // The delayed task can outlive the state. The expired pointer shows this before any member
        // is touched.
        if (!alive.lock()) return;
        statsRefreshQueued_ = false;
        utility_->async([this] {
            const auto start = std::chrono::steady_clock::now();
            auto fresh = store_->statsFacet().stats();
            const auto statsMs = millisecondsSince(start);
            // The statistics are published on their own, so they do not wait for the health
            // report.
            onMain([this, fresh = std::move(fresh)]() mutable { stats = std::move(fresh); });
            auto report = store_->statsFacet().indexHealth(kHealthListLimit);
            // Both figures come from one start time: 500 ms in total with 120 ms for the
            // statistics gives 380 ms for health.
            const auto healthMs = millisecondsSince(start) - statsMs;
            log("Orvane refreshStats: stats ", statsMs, "ms, health ", healthMs, "ms");
            onMain([this, report = std::move(report)]() mutable { health = std::move(report); });
        });
    });
}

void AppState::refreshPendingReread(bool force) {
    const auto now = main_.now();
    // The minimum time stands for "never counted" and is tested before the subtraction, which
    // would overflow with it. A forced call skips the throttle.
    if (!force && lastRereadCount_ != TimePoint::min() && now - lastRereadCount_ <= kRereadThrottle) return;
    lastRereadCount_ = now;
    recountPendingReread();
}

// The store is read on the utility queue and the results are set in a single task on the main
// thread, so the published figures come from the same count.
void AppState::recountPendingReread() {
    utility_->async([this] {
        const auto groups = store_->readingFacet().pendingRereadBreakdown();
        int total = 0;
        for (const auto& group : groups) total += group.count;
        std::optional<RereadReason> reason;
        // A reason is given only when it holds for every waiting file. Groups of 3 and 5 give a
        // total of 8 and no reason; a single group of 8 gives its own.
        if (groups.size() == 1) reason = groups.front().reason;
        const int recordings = store_->readingFacet().transcriptionPendingCount();
        std::optional<std::string> blocked;
        if (recordings > 0) blocked = transcriptionBlocked(readSetting(settings_, Settings::indexAudioVideo));
        const int refused = store_->readingFacet().blockedFileCount();
        onMain([this, total, reason, recordings, blocked = std::move(blocked), refused] {
            indexing.pendingReread = total;
            indexing.pendingRereadReason = reason;
            indexing.blockedFiles = refused;
            indexing.pendingTranscription = recordings;
            indexing.transcriptionBlocked = blocked;
            // Outside a pass the surplus simply follows the total. During one, the frozen value
            // must stay, or it would shift as files are read.
            if (!indexing.progress()) {
                indexing.surplusPassKey.clear();
                indexing.surplusBeyondPass = total;
            }
        });
    });
}

void AppState::freezeSurplusIfNewPass(const std::optional<IndexingProgress>& progress) {
    if (!progress) {
        indexing.surplusPassKey.clear();
        return;
    }
    // Other phases, and a pass whose total is not known yet, leave the frozen surplus as it is.
    if (progress->phase != IndexingProgress::Phase::indexing || progress->total <= 0) return;
    // The key joins the pass counter and the total, so repeated reports of "4|200" freeze once,
    // while a total that grows to 250 freezes again.
    const auto key = std::to_string(indexing.passClock.passes.get()) + "|" + std::to_string(progress->total);
    if (key == indexing.surplusPassKey) return;
    indexing.surplusPassKey = key;
    // With 1000 files pending and 200 in the pass, 800 lie beyond it. A pass larger than the
    // pending count gives 0, not a negative number.
    indexing.surplusBeyondPass = std::max(0, indexing.pendingReread.get() - progress->total);
}

void AppState::recheckFiles(const std::vector<std::int64_t>& ids, RereadReason reason) {
    // The indexer reads them again this run all the same.
    store_->readingFacet().markForReread(ids, reason).ignoreFailure();
    indexer_->forceReread(ids);
    refreshPendingReread(true);
}

void AppState::ffmpegBecameAvailable() {
    settings_.setValue(Settings::mediaToolSeen.key, true);
    utility_->async([this] {
        const auto& containers = TextExtractor::containersNeedingMediaTool();
        const auto ids = store_->scopesFacet().fileIdsWithExtensions(std::set<std::string>(containers.begin(), containers.end()));
        if (!ids.empty()) indexer_->forceReread(ids);
    });
}

void AppState::rereadNewlyReadableFiles() {
    // With 3 stored and a current generation of 4 the scan runs; once 4 is stored, later calls
    // return here.
    if (readSetting(settings_, Settings::readerGeneration) >= kReaderGeneration) return;
    utility_->async([this] {
        const auto ids = store_->readingFacet().fileIdsUnreadableButNowSupported();
        if (!ids.empty()) {
            log("Orvane: ", ids.size(),
                " file(s) this version can read were skipped by an older one \xE2\x80\x94 re-reading");
            store_->readingFacet().markForReread(ids, RereadReason::newReader).ignoreFailure();
            indexer_->requestRun(false);
            onMain([this] { refreshPendingReread(true); });
        }
        // Written last, and also when no file was found, so quitting before this point makes the
        // next call scan again.
        settings_.setValue(Settings::readerGeneration.key, kReaderGeneration);
    });
}

// Refills both in-memory indexes from the store on the calling thread. Until it ends, searches can
// find only the rows appended so far.
void AppState::loadSearchIndexNow() {
    const auto start = std::chrono::steady_clock::now();
    vectorIndex_->removeAll();
    // The rows of one page arrive between the store's pages; each is appended
    // on its own, so searches running meanwhile see whole rows.
    std::vector<float> floats;
    store_->chunksFacet().loadAllChunks([&](const ChunkVectorRow& row) {
        // Fewer than 4 bytes cannot hold even one float, so such a row gets no vector.
        if (row.vector.size() < 4) return;
        // The buffer is shared by all rows and the next call appends to it; without clearing, each
        // vector would begin with the floats of the rows before it.
        floats.clear();
        appendFloatsFromBlob(row.vector, floats);
        vectorIndex_->append(row.chunkId, row.fileId, std::string(row.path), floats);
    });
    visualIndex_->removeAll();
    store_->chunksFacet().loadAllImageFeatures([&](const ImageFeatureRow& row) {
        visualIndex_->append(row.fileId, row.path, row.vector);
    });
    log("Orvane: loaded ", vectorIndex_->rowCount(), " chunk vector(s) and ", visualIndex_->rowCount(),
        " image feature(s) in ", millisecondsSince(start), "ms");
}

void AppState::buildWordIndexNow() {
    std::weak_ptr<bool> alive = alive_;
    // The window says why word search covers only part of the library.
    auto showProblem = [this, alive](std::optional<std::string> why) {
        main_.post([this, alive, why = std::move(why)] {
            if (alive.lock()) indexing.wordIndexProblem = why;
        });
    };
    // A failed repair is reported but does not end the work: the build below is still tried.
    if (const StoreStatus repaired = store_->wordIndexFacet().repairWordIndex(); !repaired) {
        log("Orvane: the word index could not be made again: ", repaired.sentence());
        showProblem(repaired.sentence());
    }
    if (store_->wordIndexFacet().wordIndexBuild().remaining == 0) return;
    const StoreStatus built = store_->wordIndexFacet().buildWordIndex([this, alive](std::int64_t done, std::int64_t total) {
        // Once the state has gone, false is returned so that the build does not go on for nobody.
        if (!alive.lock()) return false;
        const IndexingProgress progress{IndexingProgress::Phase::wordIndex, static_cast<int>(done),
                                        static_cast<int>(total), {}};
        main_.post([this, alive, progress] {
            if (alive.lock()) indexing.setProgress(progress);
        });
        return true;
    });
    // Progress is cleared whether the build succeeded or not, so a failure does not leave it
    // showing.
    main_.post([this, alive] {
        if (alive.lock()) indexing.setProgress(std::nullopt);
    });
    if (!built) {
        log("Orvane: word search covers what is indexed so far; the rest is prepared at the next launch: ",
            built.sentence());
        showProblem(built.sentence());
    } else if (store_->wordIndexFacet().wordIndexBuild().remaining > 0) {
        log("Orvane: word search covers what is indexed so far; the rest is prepared at the next launch");
    }
}

void AppState::reloadSearchIndex() {
    loader_->async([this] { loadSearchIndexNow(); });
}

void AppState::rebuildVectorIndex() {
    // Loading and the request share one task, so the run is asked for only after the vectors are
    // loaded.
    loader_->async([this] {
        loadSearchIndexNow();
        indexer_->requestRun(false);
    });
}

void AppState::repairRestoredVectors() {
    auto embedder = activeEmbedder_->current();
    if (!embedder->isReady()) return;
    utility_->async([this, embedder] {
        EmbedderUpgrade::IndexerControl control;
        control.pauseAndCancel = [this] { indexer_->pauseAndCancel(); };
        control.resume = [this] { indexer_->resume(); };
        control.requestRun = [this] { indexer_->requestRun(false); };
        EmbedderUpgrade upgrade(*store_, *vectorIndex_, control, *activeEmbedder_, main_);
        // Vectors of an earlier version of the built-in embedder's features are
        // made again once, before widths are checked.
        const bool refreshed = upgrade.refreshBuiltInVectors(std::dynamic_pointer_cast<NLEmbedder>(embedder)) > 0;
        // The repair stands on the left so that it runs even when vectors were refreshed; with the
        // operands swapped, a true flag would skip it.
        if (upgrade.repairMismatchedVectors(*embedder) > 0 || refreshed) rebuildVectorIndex();
    });
}

// Polls on the main executor until the index is loaded or the timeout passes. The work is called
// in both cases, so it must not take a loaded index for granted.
void AppState::waitForIndexLoaded(Duration timeout, Work done) {
    const auto deadline = main_.now() + timeout;
    std::weak_ptr<bool> alive = alive_;
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [this, alive, deadline, done = std::move(done), weakPoll = std::weak_ptr(poll)]() {
        if (!alive.lock()) return;
        bool ready = indexLoaded.get();
        if (ready) {
            const auto built = store_->metaValue("activeEmbedder");
            // A store that names no embedder counts as ready; otherwise the name must match the
            // embedder in use.
            ready = !built || *built == activeEmbedder_->current()->id();
        }
        if (!ready && main_.now() < deadline) {
            // The function holds only a weak pointer to itself, since a strong one would form a
            // cycle and never be freed. The queued task carries the strong one.
            if (auto again = weakPoll.lock()) main_.postAfter(kIndexLoadedPoll, [again] { (*again)(); });
            return;
        }
        main_.postAfter(kIndexLoadedSettle, [alive, done] {
            // The state can go during the settling delay too, so it is checked again; empty work
            // is allowed.
            if (alive.lock() && done) done();
        });
    };
    // The poll keeps itself alive through the work it queues.
    main_.post([poll] { (*poll)(); });
}

}  // namespace orvane

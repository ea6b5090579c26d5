// The media pass: the last step of an indexing pass. Audio and video files are
// never read by the work loop; a pass only marks them as waiting, and this step
// turns up to a batch of them into text (speech, and for a video the text on
// screen) and stores that text like extracted text. Transcription runs in the
// extraction worker, so a recogniser that hangs is killed at its budget and
// one that crashes costs a strike instead of the application.
//
// The budget is processor time (see WorkerBudget). A recording that
// runs out of it, or out of the far larger wall-clock guard, is not failed for
// good on the first try: it keeps waiting as "transcriptionRetry" and is tried
// once more, with twice the time, at a pass asked for a while later; a second
// overrun records it as "transcriptionTimedOut". A recording the recogniser
// cannot read is "transcriptionFailed" at once, as it would fail the same way
// again.

#include "indexing/indexer.h"
#include "indexing/indexer_pass.h"

#include "base/log.h"
#include "extract/chunker.h"
#include "extract/media_tool_runner.h"
#include "extract/media_transcriber.h"
#include "extract/text_extractor.h"
#include "indexing/bounded_call.h"
#include "indexing/crash_sentinel.h"
#include "indexing/file_facts.h"
#include "search/embedder.h"
#include "search/vector_index.h"
#include "store/index_store.h"
#include "store/index_store_files.h"
#include "store/index_store_reading.h"

#include <cmath>
#include <mutex>

namespace orvane {

namespace {

// Finding out whether a speech model is installed is quick; a probe that takes
// longer than this means something is wrong with the machine, not the files.
constexpr double kAvailabilityProbeSeconds = 10;
constexpr double kDurationProbeSeconds = 15;
// Recognition takes a fraction of the recording's length in processor time;
// twice the length is ample.
constexpr double kBudgetPerSecondOfMedia = 2;
// A recording's second and last try gets this many times the first one's budget.
constexpr double kRetryBudgetFactor = 2;
constexpr const char* kRetryReason = "transcriptionRetry";
constexpr const char* kTimedOutReason = "transcriptionTimedOut";
// Three recordings in a row that overran their budget say the recogniser is
// stuck on this machine, not that the files are bad: leave the rest for later.
constexpr int kTimeoutsBeforeStopping = 3;

// The media's length in seconds; 0 when it cannot be learnt in time.
double probeDuration(const std::string& path) {
    const auto probed = runAsync<double>(kDurationProbeSeconds, [path] {
        const auto probe = ExternalTools::probe(path);
        return probe && probe->duration ? *probe->duration : 0.0;
    });
    return probed.value.value_or(0.0);
}

}  // namespace

void Indexer::runMediaPass(Pass& pass) {
    using Status = WorkerResult::Status;
    const auto available = runAsync<bool>(kAvailabilityProbeSeconds, [] { return MediaTranscriber().isAvailable(); });
    if (!available.value || !*available.value) {
        log("Orvane: speech transcription unavailable here — skipping media pass");
        return;
    }
    const auto& media = pass.media;
    const int total = static_cast<int>(media.size());
    int finished = 0;
    int consecutiveTimeouts = 0;
    bool stoppedEarly = false;
    bool leftForRetry = false;
    for (int i = 0; i < total && !stoppedEarly; ++i) {
        if (checkpoint(pass)) return;
        const auto& [id, path] = media[i];
        const std::string name = FileFacts::displayName(path);
        report(IndexingProgress{IndexingProgress::Phase::transcribing, i, total, name});
        try {
            if (!FileFacts::exists(path)) {
                store_.readingFacet().setFileTranscriptionPending(id, false).ignoreFailure();
                continue;
            }
            if (sentinel_->strikes(path) >= CrashSentinel::strikeLimit) {
                finalizeMedia(pass, id, path, "", "crashed");
                log("Orvane: skipping transcription of ", name, " — it crashed the app ", CrashSentinel::strikeLimit,
                    " times");
                ++finished;
                continue;
            }

            const double duration = probeDuration(path);
            double budget = options_.transcriptionMinimumSeconds;
            if (std::isfinite(duration) && duration > 0) budget = std::max(budget, kBudgetPerSecondOfMedia * duration);
            const bool lastTry = store_.filesFacet().extractionState(id).skipReason == kRetryReason;
            if (lastTry) budget *= kRetryBudgetFactor;

            // The recogniser runs in the worker: its crash is seen and struck here,
            // so no in-flight marker covers the wait.
            const auto onStage = [&](const std::string& stage) {
                report(IndexingProgress{IndexingProgress::Phase::transcribing, i, total, name + " — " + stage});
            };
            TranscriptionResult result;
            bool crashedOut = false;
            for (;;) {
                result = state_->worker.transcribe(path, WorkerBudget::of(budget), onStage,
                                                   &state_->shuttingDown);
                if (result.status != Status::crashed) break;
                // The worker died without taking the process along: the strike a
                // crash of the process would have earned at the next launch.
                const auto strikes = sentinel_->addStrike(path);
                log("Orvane: transcribing ", name, " failed: ", result.detail, " (strike ", strikes, " of ",
                    CrashSentinel::strikeLimit, ")");
                if (strikes >= CrashSentinel::strikeLimit) {
                    crashedOut = true;
                    break;
                }
            }
            if (crashedOut) {
                finalizeMedia(pass, id, path, "", "crashed");
                log("Orvane: skipping transcription of ", name, " — it crashed the app ", CrashSentinel::strikeLimit,
                    " times");
                ++finished;
                consecutiveTimeouts = 0;
            } else if (result.status == Status::cancelled) {
                return;
            } else if (result.status == Status::unavailable) {
                // Nothing was learnt about the file; it stays waiting for a later pass.
                log("Orvane: transcription failed for ", path, ": ", result.detail);
                consecutiveTimeouts = 0;
            } else {
                if (result.status == Status::finished && result.text) {
                    const std::string& text = *result.text;
                    // Chunking, embedding and storing the transcript is this
                    // process's own work with the file: the marker covers it.
                    sentinel_->begin(path);
                    finalizeMedia(pass, id, path, text,
                                  text.empty() ? std::optional<std::string>("noTextFound") : std::nullopt);
                    if (pass.diskFull) {
                        sentinel_->abandon();
                        return;
                    }
                    sentinel_->end(path);
                    ++finished;
                    consecutiveTimeouts = 0;
                } else {
                    const bool timedOut = result.status == Status::timedOut;
                    sentinel_->end(path);
                    if (timedOut && !lastTry) {
                        // The time ran out, not the recogniser: the file keeps
                        // waiting, and says that it will be tried again.
                        log("Orvane: transcription of ", path, " ran out of time (", result.detail,
                            ") — it will be tried again");
                        store_.readingFacet().setFileSkipReason(id, std::string(kRetryReason)).ignoreFailure();
                        leftForRetry = true;
                    } else if (timedOut) {
                        log("Orvane: transcription failed for ", path, ": it ran out of time again (", result.detail,
                            ")");
                        finalizeMedia(pass, id, path, "", kTimedOutReason);
                        if (pass.diskFull) return;
                        ++finished;
                    } else {
                        log("Orvane: transcription failed for ", path, ": ", result.failure);
                        // A file that can be read but not transcribed would fail the
                        // same way again; one that cannot be read may be readable later.
                        if (TextExtractor::canReadBytes(path)) {
                            finalizeMedia(pass, id, path, "", "transcriptionFailed");
                            if (pass.diskFull) return;
                            ++finished;
                        }
                    }
                    if (timedOut) {
                        if (++consecutiveTimeouts >= kTimeoutsBeforeStopping) {
                            log("Orvane: ", consecutiveTimeouts, " transcriptions timed out in a row — ending this media pass");
                            stoppedEarly = true;
                        }
                    } else {
                        consecutiveTimeouts = 0;
                    }
                }
            }
        } catch (const std::exception& error) {
            // The file keeps waiting; the next pass tries it again.
            log("Orvane: skipped transcribing ", name, ": ", error.what());
            sentinel_->abandon();
        }
        report(IndexingProgress{IndexingProgress::Phase::transcribing, i + 1, total, name});
    }
    // A full batch that got somewhere leaves more waiting, most likely: drain
    // the list a batch per pass.
    if (finished >= 1 && total == options_.mediaFilesPerPass && !stoppedEarly) {
        std::lock_guard hold(state_->lock);
        state_->pendingRun = true;
    }
    // A recording that ran out of time gets its second try a while later, when
    // whatever held the machine up may be over; its row says it waits for it.
    if (leftForRetry) scheduleRetry();
}

void Indexer::finalizeMedia(Pass& pass, std::int64_t fileId, const std::string& path, const std::string& content,
                            std::optional<std::string> skipReason) {
    const auto disk = FileFacts::stat(path);
    double mtime = disk ? disk->mtime : 0;
    const double ctime = disk && disk->ctime > 0 ? disk->ctime : mtime;
    const std::int64_t size = disk ? disk->size : 0;

    std::vector<ChunkInput> chunks;
    if (!content.empty()) {
        std::vector<std::string> texts;
        for (auto& piece : Chunker::split(content, {})) texts.push_back(std::move(piece.text));
        auto embedded = pass.embedder->embedDocumentsReportingTimeouts(texts);
        pass.embedder->addFileContext(embedded.vectors);
        for (std::size_t k = 0; k < texts.size() && k < embedded.vectors.size(); ++k) {
            if (!embedded.vectors[k]) continue;
            chunks.push_back({std::move(texts[k]), std::move(*embedded.vectors[k]), std::nullopt});
        }
        if (embedded.timedOut) {
            // Stored as read, the transcript would stay without those chunks for
            // good; modification time 0 makes the next pass queue it again.
            log("Orvane: embedding of ", FileFacts::displayName(path), " timed out — it will be transcribed again");
            skipReason = "embeddingTimedOut";
            mtime = 0;
        }
    }

    state_->passMutated = true;
    // A recording removed from the library while it was transcribed stays removed.
    const auto stored = store_.filesFacet().replaceFiles({FileWrite{.path = path,
                                                       .name = FileFacts::displayName(path),
                                                       .mtime = mtime,
                                                       .size = size,
                                                       .ctime = ctime,
                                                       .kind = FileFacts::kind(path),
                                                       .content = content,
                                                       .chunks = chunks,
                                                       .listedOnly = true}})
                            .front();
    if (!stored && stopsForFullDisk(pass)) return;
    if (stored && stored->unlisted) return;
    if (stored) {
        // The write cleared the confirmation the file's first write this pass carried.
        pass.checkedByWrite.erase(stored->fileId);
        index_.removeFile(stored->fileId);
        for (std::size_t k = 0; k < chunks.size() && k < stored->chunkIds.size(); ++k) {
            index_.append(stored->chunkIds[k], stored->fileId, path, chunks[k].vector);
        }
        recordFingerprint(pass, stored->fileId, path);
    }
    // On the listed id even when the row could not be written.
    if (skipReason) store_.readingFacet().setFileSkipReason(fileId, skipReason).ignoreFailure();
}

}  // namespace orvane

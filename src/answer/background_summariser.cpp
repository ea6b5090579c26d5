/*
 * Runs the digest as a chain of callbacks: start() posts step(), step() builds one batch and
 * schedules itself again after a pause, and endRun() closes the chain once a batch reports
 * anything but more. Inside a batch, documents go one at a time, each started from the completion
 * of the one before. inBackground() hands store and embedding work to the worker and brings the
 * result back to the main executor, so run state is kept there without locks. Late callbacks find
 * their weak pointer to alive_ expired and do nothing.
 */
#include "answer/background_summariser.h"

#include "base/key_value_store.h"
#include "base/log.h"
#include "base/serial_queue.h"
#include "base/settings_keys.h"
#include "search/embedder.h"
#include "store/index_store.h"
#include "store/index_store_summaries.h"

#include <optional>

namespace orvane {

namespace {

// `outcome`, unless the write failed because the index has no room left.
template <class Saved>
Saved refusedForRoom(StoreStatus written, Saved outcome) {
    // Only diskFull replaces the outcome; with any other status code the caller's own outcome
    // passes through and the batch moves on to its next document.
    return written.code() == StoreStatus::Code::diskFull ? Saved::diskFull : outcome;
}

}  // namespace

LibraryDigest::Writer LibraryDigest::Writer::of(SummaryWriter& writer) {
    return {[&writer] { return writer.modelAvailable(); },
            [&writer](const std::string& name, const std::string& excerpt, bool useModel,
                      std::function<void(SummaryWriter::Summary)> done) {
                writer.summarize(name, excerpt, useModel, std::move(done));
            }};
}

LibraryDigest::LibraryDigest(IndexStore& store, ActiveEmbedder& active, KeyValueStore& settings, MainExecutor& main,
                             Writer writer, std::function<int()> answeringDepth, Background background)
    : store_(store),
      active_(active),
      settings_(settings),
      main_(main),
      writer_(std::move(writer)),
      answeringDepth_(std::move(answeringDepth)),
      background_(std::move(background)),
      alive_(std::make_shared<bool>(true)) {
    if (!background_) {
        worker_ = std::make_unique<SerialQueue>("library-digest");
        // The closure holds a plain pointer, because worker_ keeps ownership and the destructor
        // decides when the queue goes.
        background_ = [worker = worker_.get()](Work work) { worker->async(std::move(work)); };
    }
    refreshProgress();
}

LibraryDigest::~LibraryDigest() {
    // Expires before the worker stops, so results it still posts are dropped on arrival. Destroy
    // the digest on the main executor: the callbacks test alive_ and then use `this` without
    // keeping a lock.
    alive_.reset();
    worker_.reset();  // finishes the store or embedding call under way
}

void LibraryDigest::waitForBackgroundWork() {
    if (worker_) worker_->sync([] {});
}

bool LibraryDigest::isEnabled() const {
    // Only a stored false turns it off; text that spells one does not.
    const auto value = settings_.value(Settings::digestEnabled.key);
    const bool* flag = value ? std::get_if<bool>(&*value) : nullptr;
    return !flag || *flag;
}

// The cast comes before the division, so 3 built of 4 gives 0.75 and not 0.
double LibraryDigest::coverage() const { return total_ > 0 ? static_cast<double>(built_) / total_ : 0.0; }

void LibraryDigest::changed() {
    if (onChange) onChange();
}

void LibraryDigest::refreshProgress() {
    const SummaryProgress progress = store_.summariesFacet().summaryProgress();
    // Unchanged counts return early, so onChange is not called for nothing. A change of running_
    // is not noticed here, which is why start() and endRun() call changed() themselves.
    if (progress.built == built_ && progress.total == total_) return;
    built_ = progress.built;
    total_ = progress.total;
    changed();
}

void LibraryDigest::start() {
    if (running_ || waitingForRoom_ || !isEnabled()) return;
    // Time-outs and futile upgrades count for one run only, so a new run tries the model again.
    summaryTimeouts_ = 0;
    modelGaveUp_ = false;
    upgradeFutile_.clear();
    running_ = true;
    changed();
    std::weak_ptr<bool> alive = alive_;
    main_.post([this, alive] {
        if (alive.lock()) step();
    });
}

void LibraryDigest::step() {
    std::weak_ptr<bool> alive = alive_;
    // A batch that has begun runs to its end; the gate is looked at between batches.
    if (answeringDepth_ && answeringDepth_() > 0) {
        // running_ stays true while polling, so a start() during an answer does not begin a second
        // chain.
        main_.postAfter(kGatePoll, [this, alive] {
            if (alive.lock()) step();
        });
        return;
    }
    buildOneBatch([this, alive](Batch batch) {
        if (!alive.lock()) return;
        if (batch != Batch::more) {
            endRun(batch);
            return;
        }
        main_.postAfter(kBatchPause, [this, alive] {
            if (alive.lock()) step();
        });
    });
}

void LibraryDigest::endRun(Batch why) {
    // Logged once, however many runs end this way; the flag clears only when a run reaches done.
    if (why == Batch::embedderNotReady && !reportedEmbedderWait_) {
        reportedEmbedderWait_ = true;
        log("Orvane digest: the embedder is not ready — summaries wait until it is");
    }
    if (why == Batch::done) reportedEmbedderWait_ = false;
    std::weak_ptr<bool> alive = alive_;
    if (why == Batch::diskFull) {
        log("Orvane digest: the disk that holds the index is full \u2014 summaries wait until there is room");
        // running_ is cleared long before the recheck, so this flag is what turns start() away in
        // the meantime.
        waitingForRoom_ = true;
        main_.postAfter(kDiskFullRecheck, [this, alive] {
            if (!alive.lock()) return;
            // Must be cleared before start(), which would otherwise return at once.
            waitingForRoom_ = false;
            start();
        });
    }
    // Cleared by a separate turn, so a start() that arrives before it is ignored too.
    main_.post([this, alive] {
        if (!alive.lock()) return;
        running_ = false;
        changed();
        refreshProgress();
    });
}

// Stored and skipped both let the batch go on; the other two would meet the next document as well,
// so they end it.
std::optional<LibraryDigest::Batch> LibraryDigest::batchStop(Saved saved) {
    switch (saved) {
    case Saved::embedderNotReady: return Batch::embedderNotReady;
    case Saved::diskFull: return Batch::diskFull;
    case Saved::stored:
    case Saved::skipped: break;
    }
    return std::nullopt;
}

template <class T>
void LibraryDigest::inBackground(std::function<T()> work, std::function<void(T)> then) {
    std::weak_ptr<bool> alive = alive_;
    background_([this, alive, work = std::move(work), then = std::move(then)]() mutable {
        auto result = std::make_shared<T>(work());
        // main_ is read through `this` on the worker, before any alive_ check, so the digest must
        // still exist when background work finishes. The destructor sees to this for its own
        // worker; whoever supplies a Background must do so for theirs.
        main_.post([alive, then = std::move(then), result] {
            if (alive.lock()) then(std::move(*result));
        });
    });
}

void LibraryDigest::buildOneBatch(std::function<void(Batch)> done) {
    using Rows = std::vector<SummaryNeedingVector>;
    inBackground<Rows>([&store = store_] { return store.summariesFacet().summariesNeedingVector(kBatchSize); },
        [this, done = std::move(done)](Rows rows) mutable {
            // Summaries that lost their vector come back before any new one is written.
            if (!rows.empty()) {
                revector(std::make_shared<Rows>(std::move(rows)), 0, std::move(done));
                return;
            }
            const bool mayUseModel = !modelGaveUp_ && writer_.modelAvailable && writer_.modelAvailable();
            // The worker gets its own copy of upgradeFutile_, since the set itself belongs to the
            // main executor.
            inBackground<std::vector<SummaryJob>>(
                [&store = store_, mayUseModel, excluded = upgradeFutile_] {
                    return store.summariesFacet().filesNeedingSummary(kBatchSize, kExcerptChars, mayUseModel, excluded);
                },
                [this, done = std::move(done)](std::vector<SummaryJob> found) mutable {
                    if (found.empty()) {
                        refreshProgress();
                        done(Batch::done);
                        return;
                    }
                    summarizeJobs(std::make_shared<std::vector<SummaryJob>>(std::move(found)), 0,
                                  std::move(done));
                });
        });
}

void LibraryDigest::revector(std::shared_ptr<std::vector<SummaryNeedingVector>> rows,
                             std::size_t next, std::function<void(Batch)> done) {
    // Reports more, not done, so the next batch queries again; new summaries wait until that query
    // finds no row lacking a vector.
    if (next == rows->size()) {
        refreshProgress();
        done(Batch::more);
        return;
    }
    const SummaryNeedingVector& row = (*rows)[next];
    // The empty model selects the vector-only save, leaving the stored sentence and its label
    // alone.
    embedAndSave(row.fileId, row.summary, row.fingerprint, {}, [this, rows, next, done = std::move(done)](Saved saved) mutable {
        if (const auto stop = batchStop(saved)) {
            done(*stop);
            return;
        }
        revector(std::move(rows), next + 1, std::move(done));
    });
}

void LibraryDigest::summarizeJobs(std::shared_ptr<std::vector<SummaryJob>> jobs, std::size_t next,
                                  std::function<void(Batch)> done) {
    if (next == jobs->size()) {
        refreshProgress();
        done(Batch::more);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    const SummaryJob& job = (*jobs)[next];
    auto carryOn = [this, alive, jobs, next, done](Saved saved) mutable {
        if (!alive.lock()) return;
        if (const auto stop = batchStop(saved)) {
            done(*stop);
            return;
        }
        summarizeJobs(std::move(jobs), next + 1, std::move(done));
    };
    // modelGaveUp_ is read afresh for each job: if the third job of six brings the third time-out,
    // jobs four to six already go without the model.
    writer_.summarize(job.name, job.excerpt, !modelGaveUp_,
                      [this, alive, jobs, next, carryOn](SummaryWriter::Summary result) mutable {
                          if (!alive.lock()) return;
                          const SummaryJob& job = (*jobs)[next];
                          if (result.timedOut) {
                              // Equality makes the switch and its log happen once, at the third
                              // time-out. An extractive result that did not time out leaves the
                              // count as it is; a model sentence resets it, so two time-outs, a
                              // model sentence and another time-out count as 1.
                              if (++summaryTimeouts_ == kTimeoutLimit) {
                                  modelGaveUp_ = true;
                                  log("Orvane digest: on-device summary model timed out ", summaryTimeouts_,
                                      "× — using extractive summaries for the rest of this run");
                              }
                          } else if (result.model == SummaryWriter::kModelLabel) {
                              summaryTimeouts_ = 0;
                          }
                          // Tested before the empty check, so a failed upgrade neither overwrites
                          // the existing summary nor marks the document skipped.
                          if (job.isUpgrade && result.model != SummaryWriter::kModelLabel) {
                              // Its extractive summary stays; not offered again in this run.
                              upgradeFutile_.insert(job.fileId);
                              // Nothing was written; stored here just lets the batch continue.
                              carryOn(Saved::stored);
                              return;
                          }
                          if (result.summary.empty()) {
                              inBackground<Saved>(
                                  [&store = store_, id = job.fileId, fingerprint = job.fingerprint] {
                                      return refusedForRoom(store.summariesFacet().markSummarySkipped(id, fingerprint),
                                                            Saved::skipped);
                                  },
                                  std::move(carryOn));
                              return;
                          }
                          embedAndSave(job.fileId, std::move(result.summary), job.fingerprint,
                                       std::move(result.model), carryOn);
                      });
}

void LibraryDigest::embedAndSave(std::int64_t fileId, std::string summary, std::string fingerprint,
                                 std::string model, std::function<void(Saved)> done) {
    inBackground<Saved>(
        [&store = store_, &active = active_, fileId, summary = std::move(summary),
         fingerprint = std::move(fingerprint), model = std::move(model)] {
            // The shared pointer keeps this embedder alive through the call, and isReady() below
            // asks the same one that did the embedding.
            const std::shared_ptr<Embedder> embedder = active.current();
            auto vectors = embedder->embedDocuments({summary});
            if (!vectors.empty() && vectors.front()) {
                const StoreStatus saved = model.empty()
                                              ? store.summariesFacet().saveSummaryVector(fileId, *vectors.front())
                                              : store.summariesFacet().saveSummary(fileId, summary, *vectors.front(), fingerprint, model);
                return refusedForRoom(saved, Saved::stored);
            }
            // Without a vector, readiness decides. If the embedder is not ready, nothing is
            // written and the document remains for a later run; if it is ready, the failure is put
            // down to this text, which is marked skipped under its fingerprint.
            if (!embedder->isReady()) return Saved::embedderNotReady;
            return refusedForRoom(store.summariesFacet().markSummarySkipped(fileId, fingerprint), Saved::skipped);
        },
        std::move(done));
}

}  // namespace orvane

// The answering engine's instance: question intake, the answer task, the two
// ways a reply streams into its turn under the stall watchdog, cancellation.

#include "answer/answering_gate.h"
#include "answer/ask_orvane.h"
#include "answer/library_facts_cache.h"
#include "answer/local_model_engine.h"
#include "base/background_threads.h"
#include "base/key_value_store.h"
#include "base/log.h"
#include "base/settings_keys.h"
#include "base/text.h"
#include "ml/language_model.h"
#include "store/index_store_chunks.h"
#include "store/index_store_conversations.h"

#include <cmath>
#include <condition_variable>
#include <mutex>

namespace orvane {

namespace {

// Grapheme clusters of a local model's error that are shown in the turn. Errors of the system
// model go to the log, and the turn shows a fixed sentence.
constexpr std::size_t kErrorChars = 160;

std::string trimmedText(std::string_view text) { return std::string(trimmedWhitespace(text)); }

// A reply that has not ended: reading its prompt or writing.
bool isUnderWay(const AskOrvane::TurnState& state) {
    return state.kind == AskOrvane::TurnState::Kind::thinking || state.kind == AskOrvane::TurnState::Kind::streaming;
}

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// Runs `work` on its own thread; when no thread can be made, runs it here.
void detach(Work work) {
    try {
        BackgroundThreads::start(std::move(work));
    } catch (const std::system_error&) {
        work();
    }
}

}  // namespace

// Held by shared_ptr in the engine and in each running read, so the lock and the condition outlive
// whichever of them ends last.
struct AskOrvane::BackgroundReads {
    std::mutex lock;
    std::condition_variable idle;
    int running = 0;
};

void AskOrvane::readInBackground(Work work) {
    auto reads = reads_;
    {
        // Counted before the thread starts; counted inside it, the destructor could see zero while
        // a read was about to begin.
        std::lock_guard hold(reads->lock);
        ++reads->running;
    }
    detach([reads, work = std::move(work)]() mutable {
        work();
        work = nullptr;  // what the read holds goes before it counts as ended
        std::lock_guard hold(reads->lock);
        if (--reads->running == 0) reads->idle.notify_all();
    });
}

// One question's answer task.
struct AskOrvane::Task {
    // Index into turns_, not the turn's id. It means something only while the task is not
    // cancelled, since opening or starting a conversation replaces the turns.
    std::size_t turn = 0;
    std::string question;
    // Copies taken when the question was asked. The retrieval thread reads the question and these
    // ids, and later changes of scope or engine do not reach a running task.
    std::optional<FileIdSet> restrictTo;
    bool useBigModel = false;
    std::shared_ptr<const LibraryFactsCache::Snapshot> facts;
    std::vector<Exchange> earlier;
    // A plain bool, because it is set and tested on the main thread alone; the retrieval thread
    // does not look at it.
    bool cancelled = false;
    // Set once this task has left the answering gate, so that one enter() is matched by one
    // leave().
    bool left = false;
    // Empty during retrieval and loading. Between a failed first attempt and its retry it still
    // holds the delivered run, on which another deliver() does nothing.
    std::shared_ptr<ReplyRun> reply;  // the reply under way
};

// One reply under the watchdog. Whoever comes first delivers its outcome:
// the producer (true when it ended or found itself cancelled, false when the
// system model failed), the watchdog (false), or a cancel of the task (true).
struct AskOrvane::ReplyRun {
    std::size_t turn = 0;
    WatchdogLimits limits;
    // `last` is the latest sign of life and `start` the origin of the total limit. Both are moved
    // forward when the model starts, and `start` once more at the first piece.
    TimePoint start, last;
    bool waiting = false;     // for the compute gate: the watchdog does not count
    bool streaming = false;   // the first piece arrived
    bool delivered = false;
    // The token stops a system reply and `local` a local one. A run uses one of them, and
    // deliver() cancels both without asking which.
    CancellationToken cancel;
    LocalModelEngine::Reply local;
    std::function<void(bool)> done;

    // Text arrived: it is activity, and the total limit counts from the first
    // piece, so that reading a long prompt on a slow processor is not part of it.
    void pieceArrived(TimePoint now) {
        if (!streaming) start = now;
        streaming = true;
        waiting = false;
        last = now;
    }

    // Ends the run exactly once; later outcomes are ignored, so a watchdog and a reply ending at
    // nearly the same time cannot both finish the task.
    void deliver(bool outcome) {
        if (delivered) return;
        // Set before the cancels, so that a callback they set off finds the run delivered and
        // leaves the turn alone.
        delivered = true;
        cancel.cancel();
        local.cancel();
        // Moving the closure out runs it once and also breaks a cycle: the task holds the run, the
        // run holds `done`, and `done` holds the task.
        if (auto d = std::move(done)) d(outcome);
    }
};

std::shared_ptr<AskOrvane> AskOrvane::create(Services services) {
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<AskOrvane> ask(new AskOrvane(std::move(services)));
    std::weak_ptr<AskOrvane> weak = ask;
    // The load starts from the main loop, after create() has returned, so the caller can register
    // observers before the list arrives.
    ask->services_.main.post([weak] {
        const auto self = weak.lock();
        if (!self) return;
        IndexStore& store = self->services_.store;
        MainExecutor& main = self->services_.main;
        // Remembered on the main thread before the read starts. If reloadConversations() raises it
        // in the meantime, the rows read here are dropped.
        const auto generation = self->listGeneration_;
        self->readInBackground([weak, &store, &main, generation] {
            auto rows = store.conversationsFacet().listConversations(kConversationLimit);
            main.post([weak, generation, rows = std::move(rows)]() mutable {
                // A list reloaded meanwhile (a turn was saved) is newer.
                if (const auto self = weak.lock(); self && self->listGeneration_ == generation) {
                    self->conversations_ = std::move(rows);
                    self->notify();
                }
            });
        });
    });
    return ask;
}

// services_ is declared before answering_ and therefore initialised first; the gate must be taken
// from the member, since the parameter has been moved from.
AskOrvane::AskOrvane(Services services)
    : services_(std::move(services)),
      answering_(services_.answering ? *services_.answering : AnsweringGate::shared()),
      reads_(std::make_shared<BackgroundReads>()) {
    useBigModel_ = readSetting(services_.settings, Settings::askUsesBigModel);
    refreshAvailability();
}

AskOrvane::~AskOrvane() {
    // The weak pointers have expired by now, so `done` finds no engine and changes no turn. The
    // call still matters: it stops the running reply and releases the closure.
    if (work_ && work_->reply) work_->reply->deliver(true);
    std::unique_lock hold(reads_->lock);
    // Only reads started through readInBackground are waited for. The thread of a system reply is
    // not among them; it uses neither the store nor the search engine, but it does post to the
    // main executor, which must outlive it.
    reads_->idle.wait(hold, [&] { return reads_->running == 0; });
}

// Takes effect with the next question, as a running task keeps the choice it started with.
void AskOrvane::setUseBigModel(bool use) {
    if (use == useBigModel_) return;
    useBigModel_ = use;
    services_.settings.setValue(Settings::askUsesBigModel.key, use);
    notify();
}

// A missing model is reported like one that is not enabled. Observers are notified even when the
// result is the same as before.
void AskOrvane::refreshAvailability() {
    const auto now = services_.model ? services_.model->availability()
                                     : ModelAvailability::unavailable(ModelAvailability::Reason::notEnabled);
    availability_ = now.available ? Availability{Availability::Kind::available, {}}
                                  : Availability{Availability::Kind::unavailable, now.message()};
    notify();
}

AskOrvane::Turn* AskOrvane::turnAt(std::size_t i) { return i < turns_.size() ? &turns_[i] : nullptr; }

void AskOrvane::ask(std::string_view question) {
    const std::string trimmed = trimmedText(question);
    if (trimmed.empty() || !canAsk()) return;
    // Cancelling comes first: it ends the previous reply while that turn is still the last, and
    // its partial answer then goes into `earlier` as context.
    cancel();
    auto task = std::make_shared<Task>();
    // The position the new turn gets from the push_back below. `earlier` is filled before that
    // push too, or the question would appear in its own recap.
    task->turn = turns_.size();
    task->question = trimmed;
    for (const auto& turn : turns_) task->earlier.push_back({turn.question, turn.answer});
    Turn turn;
    turn.id = nextTurnId_++;
    turn.question = trimmed;
    turns_.push_back(std::move(turn));
    // Matched by the leave() in finishTask. Every way a task can end while the engine lives must
    // therefore pass through finishTask.
    answering_.enter();
    if (scope_) task->restrictTo = scope_->fileIds;
    task->useBigModel = useBigModel_;
    // The facts are taken now, on the main thread, and shared unchanged with the retry and the
    // metadata tool, so the whole answer rests on one state of the library.
    if (services_.facts) {
        task->facts = services_.facts->snapshot(task->restrictTo);
    } else {
        auto facts = metadataSnapshot(services_.store, task->restrictTo);
        auto overview = MetaText::digest(facts);
        task->facts = std::make_shared<const LibraryFactsCache::Snapshot>(
            LibraryFactsCache::Snapshot{std::move(facts), std::move(overview)});
    }
    work_ = task;
    notify();

    const bool about = isAboutTheFiles(trimmed);
    const auto plan = budget(about, isLibraryWide(trimmed), task->useBigModel);
    std::weak_ptr<AskOrvane> weak = weak_from_this();
    SearchEngine& engine = services_.engine;
    MainExecutor& main = services_.main;
    // The worker gets references to the engine and the executor but only a weak pointer to this
    // object, so a pending search does not keep it alive; the destructor waits for the search
    // instead.
    readInBackground([weak, task, plan, &engine, &main] {
        auto found = retrieve(engine, task->question, plan, task->restrictTo);
        main.post([weak, task, found = std::move(found)]() mutable {
            if (const auto self = weak.lock()) self->answer(task, std::move(found));
        });
    });
}

void AskOrvane::cancel() {
    if (!work_) return;
    // work_ is emptied before the reply is delivered, so observers notified from finishTask
    // already see no running answer, and a new question can be asked at once.
    const auto task = std::move(work_);
    task->cancelled = true;
    // A reply under way stops now and frees the compute gate; a retrieval or a
    // load already running finishes and is discarded.
    if (task->reply) task->reply->deliver(true);
}

// The single end of a task. `save` asks for the turn to be kept, but a cancelled task stores
// nothing, and persistTurn refuses failed turns.
void AskOrvane::finishTask(const std::shared_ptr<Task>& task, bool save) {
    if (!task->left) {
        task->left = true;
        answering_.leave();
    }
    task->reply.reset();
    // A cancelled task may end long after a new question has put its own task here, which must not
    // be removed.
    if (work_ == task) work_.reset();
    if (save && !task->cancelled) persistTurn(task->turn);
    notify();
}

void AskOrvane::answer(const std::shared_ptr<Task>& task, Retrieval retrieval) {
    // A cancelled search arrives here all the same. Its index may now belong to another
    // conversation, so this test comes before any use of the turn.
    if (task->cancelled) return finishTask(task, false);
    const std::size_t i = task->turn;
    const auto found = sources(services_.store, retrieval);
    // File facts alone are enough to go on: a search without hits still reaches the model as long
    // as the library or scope has files. Otherwise the turn is saved with an empty answer, which
    // open() reads back as no context.
    if (retrieval.passages.empty() && retrieval.summaries.empty() && task->facts->facts.empty()) {
        if (auto* turn = turnAt(i)) turn->state = {TurnState::Kind::noContext, {}};
        return finishTask(task, true);
    }
    if (auto* turn = turnAt(i)) {
        turn->sources = found;
        turn->passageCount = static_cast<int>(retrieval.passages.size());
        turn->summaryCount = static_cast<int>(retrieval.summaries.size());
        turn->candidateFileCount = task->restrictTo ? static_cast<int>(task->restrictTo->size())
                                                    : static_cast<int>(services_.store.chunksFacet().searchableFileCount());
    }
    const bool about = isAboutTheFiles(task->question);
    const auto body = promptBody(task->earlier, retrieval, about, task->facts->overview, task->question);
    notify();
    // Without a local engine, a question asked with the big model chosen goes to the system model.
    if (task->useBigModel && services_.local)
        streamLocal(task, body.text);
    else
        streamSystem(task, body.text, false);
}

void AskOrvane::startWatchdog(const std::shared_ptr<ReplyRun>& run) {
    std::weak_ptr<AskOrvane> weak = weak_from_this();
    // One check per interval, each arranging the next, until the run is delivered or the engine is
    // gone. With a check every 5 s and 90 s of silence allowed, a reply last heard at 2 s passes
    // at 90 s (88 s silent) and is abandoned at 95 s (93 s silent).
    services_.main.postAfter(run->limits.check, [weak, run] {
        const auto self = weak.lock();
        if (!self || run->delivered) return;
        const auto now = self->services_.main.now();
        const double silent = seconds(now - run->last), total = seconds(now - run->start);
        // Silence counts whenever the reply is not waiting for the gate; the
        // total limit only once text is arriving.
        if (!run->waiting && (now - run->last > run->limits.silent ||
                              (run->streaming && now - run->start > run->limits.total))) {
            log("Orvane Ask: ", run->limits.label, " stream stalled (", std::round(silent), "s silent, ",
                std::round(total), "s total) — abandoning this attempt");
            // For the system model a false outcome leads to the one retry or, after it, to
            // failure; for the local model it is the stall message.
            run->deliver(false);
            return;
        }
        self->startWatchdog(run);
    });
}

// Reports keep the watchdog informed and the status line current. Waiting suspends its limits, and
// each report of prompt reading counts as activity, so a long prompt is not taken for a stall.
void AskOrvane::progressed(const std::shared_ptr<ReplyRun>& run, const ModelProgress& progress) {
    if (run->delivered) return;
    const auto now = services_.main.now();
    std::string status;
    switch (progress.kind) {
    case ModelProgress::Kind::waitingForCompute:
        run->waiting = true;
        status = kWaitingStatus;
        break;
    case ModelProgress::Kind::started:
        // The limits count from here, not from when the gate was asked for.
        run->waiting = false;
        run->start = run->last = now;
        break;
    case ModelProgress::Kind::readingPrompt:
        run->waiting = false;
        run->last = now;
        status = kReadingStatus;
        break;
    }
    auto* turn = turnAt(run->turn);
    if (!turn) return;
    const bool reading = progress.kind == ModelProgress::Kind::readingPrompt;
    const std::size_t done = reading ? progress.done : 0, total = reading ? progress.total : 0;
    // Progress can repeat the same values; observers hear of it only when something shown has
    // changed.
    if (turn->status != status || turn->promptDone != done || turn->promptTotal != total) {
        turn->status = status;
        turn->promptDone = done;
        turn->promptTotal = total;
        notify();
    }
}

// Makes one attempt and at most one more: a failure, a stall or a leaked tool call in the first
// calls this again with `retry` set. The task stays in work_ and in the answering gate between the
// two.
void AskOrvane::streamSystem(const std::shared_ptr<Task>& task, const std::string& body, bool retry) {
    const std::size_t i = task->turn;
    // The turn stays "thinking", with the reading line, until the first piece arrives.
    if (auto* turn = turnAt(i)) {
        // Otherwise a retry that failed before its first piece would leave the earlier text in
        // place, and the outcome would be judged on it.
        if (retry) turn->answer.clear();
        turn->state = {};
    }
    notify();
    auto run = std::make_shared<ReplyRun>();
    run->turn = i;
    run->limits = kSystemWatchdog;
    run->start = run->last = services_.main.now();
    task->reply = run;
    std::weak_ptr<AskOrvane> weak = weak_from_this();
    run->done = [weak, task, body, retry](bool ok) {
        const auto self = weak.lock();
        if (!self) return;
        if (task->cancelled) return self->finishTask(task, false);
        // The answer is tested even after a successful end, because a leaked tool call arrives as
        // an ordinary finished reply.
        auto* turn = self->turnAt(task->turn);
        const bool artifact = turn && looksLikeToolArtifact(turn->answer);
        if (ok && !artifact) return self->finishTask(task, true);
        if (!retry) {
            // The reply call returns first; the retry starts from the main loop.
            self->services_.main.post([weak, task, body] {
                if (const auto self = weak.lock()) {
                    // A cancel between the attempts finds the old run already delivered and can
                    // only mark the task; this test then ends it and leaves the gate.
                    if (task->cancelled) return self->finishTask(task, false);
                    self->streamSystem(task, kPlainProsePrefix + body, true);
                }
            });
            return;
        }
        if (turn) {
            // After the retry, a tool call is erased and its turn fails even though it had been
            // marked done. A reply that broke off midway keeps its partial text but is marked
            // failed, so it is not saved.
            if (artifact) turn->answer.clear();
            if (turn->state.kind == TurnState::Kind::streaming || turn->answer.empty())
                turn->state = TurnState::failedWith(kFailedText);
        }
        self->finishTask(task, true);
    };

    // The facts are offered as a tool only when the question is about the files as such; otherwise
    // the session has no tools.
    std::vector<ModelTool> tools;
    if (isAboutTheFiles(task->question))
        tools.push_back(FileMetadataTool(FileMetadataTool::kName, FileMetadataTool::kDescription, task->facts->facts)
                            .modelTool());
    MainExecutor& main = services_.main;
    auto model = services_.model;
    // Everything the reply thread reports goes through here to the main thread. Work for a
    // delivered run is dropped: both attempts write to the same turn, and a late piece of an
    // abandoned first one would overwrite the retry's text.
    const auto post = [weak, run, &main](std::function<void(AskOrvane&)> work) {
        main.post([weak, run, work = std::move(work)] {
            const auto self = weak.lock();
            if (self && !run->delivered) work(*self);
        });
    };
    detach([run, post, model, tools = std::move(tools), body, i] {
        LanguageModelSession session(model, tools, instructions());
        ModelGenerationOptions options;
        options.maximumResponseTokens = kMaxResponseTokens;
        options.progress = [&](const ModelProgress& progress) {
            post([run, progress](AskOrvane& self) { self.progressed(run, progress); });
        };
        const auto reply = session.streamResponse(
            body, options,
            [&](const std::string& snapshot) {
                post([run, i, snapshot](AskOrvane& self) {
                    run->pieceArrived(self.services_.main.now());
                    if (auto* turn = self.turnAt(i)) {
                        // A snapshot replaces the answer, where the local model's pieces have to
                        // be appended.
                        turn->answer = snapshot;
                        turn->status.clear();
                        turn->state = {TurnState::Kind::streaming, {}};
                    }
                    self.notify();
                });
            },
            run->cancel);
        post([run, i, reply](AskOrvane& self) {
            if (reply.end == ModelReply::End::failed) {
                log("Orvane Ask stream error: ", reply.error);
                return run->deliver(false);
            }
            // A turn without a single piece is still thinking and becomes done here as well; a
            // turn in any other state is left alone.
            if (reply.end == ModelReply::End::finished)
                if (auto* turn = self.turnAt(i); turn && isUnderWay(turn->state))
                    turn->state = {TurnState::Kind::done, {}};
            run->deliver(true);
        });
    });
    // Started after the reply thread, but both report through the main executor, so neither a
    // check nor a piece can run before this function returns.
    startWatchdog(run);
}

// Raises the fixed limits where the measured speed calls for it. If reading one chunk takes 100 s,
// three take 300 s and the silence limit grows from 180 s to 300 s; at 50 s a chunk, 150 s is less
// and 180 s stays.
AskOrvane::WatchdogLimits AskOrvane::localWatchdog(const MeasuredSpeed& speed) {
    WatchdogLimits limits = kLocalWatchdog;
    const auto atLeast = [](std::chrono::seconds& limit, double seconds) {
        // Rounded up, so the whole-second limit is not shorter than the computed time.
        if (seconds > static_cast<double>(limit.count())) limit = std::chrono::seconds(static_cast<std::int64_t>(std::ceil(seconds)));
    };
    // Zero means the speed has not been measured; the test also keeps the division valid.
    if (speed.promptTokensPerSecond > 0)
        atLeast(limits.silent, kSlowChunks * static_cast<double>(ModelProgress::kPromptChunk) / speed.promptTokensPerSecond);
    // If the longest reply takes 600 s to decode, the total limit becomes 1200 s in place of 900
    // s.
    if (speed.decodeTokensPerSecond > 0)
        atLeast(limits.total, kSlowReplies * static_cast<double>(LocalModelEngine::kMaxReplyTokens) / speed.decodeTokensPerSecond);
    return limits;
}

// Chooses the advice by memory, counting the model's approximate size plus 8 against whole GiB: a
// model of 5 needs 13. Dereferences services_.local, so it may be called only where a local engine
// exists.
std::string AskOrvane::localStallAdvice() const {
    const auto& model = services_.local->model();
    const double memoryGiB = services_.physicalMemory
                                 ? static_cast<double>(services_.physicalMemory() / (std::uint64_t{1} << 30))
                                 : 0.0;
    if (model.approxGB + 8 <= memoryGiB) return "Try asking again, or switch to the Fast engine.";
    return model.name + " needs more memory than this computer has — switch to the Fast engine or a smaller model.";
}

void AskOrvane::streamLocal(const std::shared_ptr<Task>& task, const std::string& body) {
    std::weak_ptr<AskOrvane> weak = weak_from_this();
    // Loading happens before there is a ReplyRun, so no watchdog limit applies to it, however long
    // it takes.
    services_.local->ensureLoaded([weak, task, body] {
        const auto self = weak.lock();
        if (!self) return;
        if (task->cancelled) return self->finishTask(task, false);
        auto& local = *self->services_.local;
        const std::size_t i = task->turn;
        // Both are required: the state decides whether to go on, and the container is dereferenced
        // below for its measured speeds.
        if (local.state().kind != LocalModelEngine::State::Kind::ready || !local.container()) {
            // The last argument is true when the model's files are not on this computer, which
            // makes the turn offer a way to get one.
            if (auto* turn = self->turnAt(i))
                turn->state = TurnState::failedWith(local.stateMessage(), !local.isDownloaded(local.model()));
            return self->finishTask(task, true);
        }
        // One prompt carries everything: the instructions, then the file overview when there is
        // one, then the body. No tools are handed over on this path, so the facts have to be in
        // the text.
        std::string prompt = localModelPreamble();
        if (!task->facts->overview.empty()) prompt += task->facts->overview + "\n\n";
        prompt += body;

        auto run = std::make_shared<ReplyRun>();
        run->turn = i;
        // Computed for each reply, so speeds measured since the last one count.
        run->limits = localWatchdog(local.container()->measuredSpeed());
        run->start = run->last = self->services_.main.now();
        task->reply = run;
        run->done = [weak, task](bool ok) {
            const auto self = weak.lock();
            if (!self) return;
            if (task->cancelled) return self->finishTask(task, false);
            // Here false can come only from the watchdog, as the end event delivers true even for
            // a failure. The partial text is removed, and there is no second attempt.
            if (!ok)
                if (auto* turn = self->turnAt(task->turn)) {
                    turn->answer.clear();
                    turn->state = TurnState::failedWith("The model stopped responding. " + self->localStallAdvice());
                }
            self->finishTask(task, true);
        };
        // Keeps the unstripped reply across pieces. Stripping runs over the whole text each time,
        // so a section that is spread over several pieces is seen in full.
        auto raw = std::make_shared<std::string>();
        LocalModelEngine::ReplyEvents events;
        events.piece = [weak, run, raw, i](std::string_view piece) {
            const auto self = weak.lock();
            if (!self || run->delivered) return;
            run->pieceArrived(self->services_.main.now());
            *raw += piece;
            if (auto* turn = self->turnAt(i)) {
                turn->answer = LocalModelEngine::stripThinking(*raw);
                turn->status.clear();
                turn->state = {TurnState::Kind::streaming, {}};
            }
            self->notify();
        };
        events.progress = [weak, run](const ModelProgress& progress) {
            if (const auto self = weak.lock()) self->progressed(run, progress);
        };
        events.end = [weak, run, i](const LocalModelEngine::ReplyEnd& end) {
            const auto self = weak.lock();
            // After a stall or a cancel the turn already has its outcome, and a late end must not
            // overwrite it.
            if (!self || run->delivered) return;
            if (auto* turn = self->turnAt(i)) {
                switch (end.kind) {
                case LocalModelEngine::ReplyEnd::Kind::complete:
                    // Unlike the system model's path, a leaked tool call is not retried here; the
                    // message asks the user to try again.
                    if (looksLikeToolArtifact(turn->answer)) {
                        turn->answer.clear();
                        turn->state = TurnState::failedWith(kLocalArtifactText);
                    } else if (isUnderWay(turn->state)) {
                        turn->state = {TurnState::Kind::done, {}};
                    }
                    break;
                case LocalModelEngine::ReplyEnd::Kind::notReady:
                    turn->state = TurnState::failedWith(self->services_.local->stateMessage());
                    break;
                case LocalModelEngine::ReplyEnd::Kind::failed:
                    turn->state = TurnState::failedWith(graphemePrefix(end.error, kErrorChars));
                    break;
                }
            }
            // The turn's state was set above, so `done` only has to finish the task. A failed turn
            // passes through the same way and is not saved.
            run->deliver(true);
        };
        // From here on deliver() can stop the generation itself, because run->local now holds the
        // running reply.
        run->local = local.stream(prompt, std::move(events));
        self->startWatchdog(run);
        self->notify();
    });
}

// Compares in lower case with surrounding blanks removed. A reply such as {"query": "invoices"}
// counts, while a brace without either marker does not by that rule. An empty reply is no
// artifact; callers deal with it separately.
bool AskOrvane::looksLikeToolArtifact(std::string_view reply) {
    const std::string t = lowercased(trimmedWhitespace(reply));
    if (t.empty()) return false;
    const auto has = [&](std::string_view part) { return t.find(part) != std::string::npos; };
    if (t.starts_with("tool_call")) return true;
    if (t.starts_with("{") && (has("\"query\"") || has("api_call"))) return true;
    if (has("tool_call(") || has("tool_calls") || has("file_metadata_request")) return true;
    if (t.starts_with("tool:") || t.starts_with("tool call")) return true;
    // The weakest signs, so all three must occur together, in any order and anywhere in the reply.
    return has("input:") && has("output:") && has("tool");
}

// Tokens start at 1 and are not reused, so 0 can stand for no observer.
std::uint64_t AskOrvane::observe(Work changed) {
    observers_.emplace_back(nextObserver_, std::move(changed));
    return nextObserver_++;
}

void AskOrvane::unobserve(std::uint64_t token) {
    std::erase_if(observers_, [&](const auto& entry) { return entry.first == token; });
}

void AskOrvane::notify() {
    // Works on a copy, so a callback may add or remove observers. One removed during the round is
    // still called in that round if its turn had not come.
    const auto observers = observers_;
    for (const auto& [token, changed] : observers) changed();
}

}  // namespace orvane

/*
 * Runs text generation and batch embedding against each other at the compute gate for a set time,
 * and reports when one side starves, stalls, fails or overlaps the other. Contention drives up to
 * two halves in turn: a scripted model with NLEmbedder when the application's backend is a
 * ScriptedModel, then the downloaded language model with E5. Within a half, generations follow one
 * another through main-loop callbacks while a background thread embeds batch after batch. That
 * thread posts its results to the main loop, so the counters in Half need no lock. A half ends
 * when both sides have stopped or the watchdog gives up, and its continuation starts the next half
 * or writes the report.
 */
#include "selftest/qa_mlx.h"

#include "answer/local_model_engine.h"
#include "answer/scripted_model.h"
#include "app/app_state.h"
#include "base/background_threads.h"
#include "base/log.h"
#include "ml/compute_gate.h"
#include "ml/e5_embedder.h"
#include "ml/e5_loader.h"
#include "search/nl_embedder.h"
#include "selftest/self_test.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <system_error>
#include <thread>

namespace orvane {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using SelfTest::formatted;

// The stand-in reply: two sentences, said three times so that it passes the
// cut-off, one word a piece, each piece taking a model's token time.
constexpr std::string_view kStandInAnswer =
    "A lease deposit is a sum the tenant pays the landlord when the lease begins, held against damage and unpaid "
    "rent. It is returned when the tenant moves out, less what the landlord can show is owed. ";
// One pass is 197 characters in 37 words, so three give 591 characters in 111 pieces, which take
// at least a third of a second at 3 ms each.
constexpr int kStandInRepeats = 3;
constexpr auto kStandInPieceTime = 3ms;
constexpr int kMaxTokens = 1400;
constexpr const char* kNoLanguageModel =
    "the local language model is not loaded here, so generation never ran — this suite cannot judge anything (set "
    "it up in Settings ▸ Ask Orvane first)";
constexpr const char* kNoEmbedder =
    "the e5 embedder is not loaded here, so the compute gate only ever had one user — this suite cannot judge "
    "anything";
constexpr double kTemperature = 0.4;

// The vectors a batch gave.
template <class Vector>
std::size_t present(const std::vector<std::optional<Vector>>& vectors) {
    // Counts the filled entries; a text the embedder gave no vector for is an empty optional.
    return static_cast<std::size_t>(
        std::count_if(vectors.begin(), vectors.end(), [](const auto& v) { return v.has_value(); }));
}

// The two users of the gate for one half of the run.
struct Engines {
    std::string name;
    // Starts one generation of the prompt; its pieces, then its end (the
    // error, when it failed), come on the main thread until it is stopped.
    // Returns what stops it.
    using Piece = std::function<void(std::string_view piece)>;
    using End = std::function<void(std::optional<std::string> error)>;
    std::function<std::function<void()>(Piece piece, End end)> generate;
    // One batch, on the calling thread, which it blocks; the vectors it gave.
    std::function<std::size_t(const std::vector<std::string>& texts)> embed;
    // Stand-in jobs count themselves inside the gate: the most seen at once.
    std::shared_ptr<std::atomic<int>> mostInside;
};

// A job's presence inside the gate, for the exclusion check.
struct Inside {
    // The counters are shared pointers so that copies of Inside, captured by different closures,
    // still count together.
    std::shared_ptr<std::atomic<int>> count = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> most = std::make_shared<std::atomic<int>>(0);
    template <class F>
    auto around(F&& body) const {
        // Raises the recorded maximum to this job's count. A failed exchange reloads `seen`, and
        // the loop ends once the maximum is at least `now`: two overlapping jobs count 1 and 2,
        // and 2 remains whichever of them stores first.
        const int now = ++*count;
        int seen = most->load();
        while (now > seen && !most->compare_exchange_weak(seen, now)) {
        }
        // The destructor lowers the count after the body's result is built, and also when the body
        // throws.
        struct Leave {
            std::atomic<int>* count;
            ~Leave() { --*count; }
        } leave{count.get()};
        return body();
    }
};

// Generation and embedding capture copies of one Inside, so a job of either kind that overlaps the
// other shows up in mostInside.
Engines standInEngines(MainExecutor& main, std::shared_ptr<ScriptedModel> model) {
    Inside inside;
    Engines engines;
    engines.name = "scripted model";
    engines.mostInside = inside.most;
    engines.generate = [&main, model, inside](Engines::Piece piece, Engines::End end) -> std::function<void()> {
        ScriptedModel::Reply reply;
        std::string word;
        for (int i = 0; i < kStandInRepeats; ++i) {
            for (const char c : kStandInAnswer) {
                word += c;
                // A piece is a word with its space. The answer ends in a space, so each pass
                // flushes its last word and nothing is left over in `word`.
                if (c == ' ') reply.pieces.push_back(std::exchange(word, {}));
            }
        }
        // Queued before the thread starts, so the reply is waiting when generate asks the model
        // for one.
        model->enqueue(std::move(reply));
        // Copies go to the worker, to the posted callbacks and to the returned stop function,
        // which all act on the same cancellation.
        CancellationToken cancel;
        auto pieceOnMain = std::make_shared<Engines::Piece>(std::move(piece));
        try {
            BackgroundThreads::start([&main, model, inside, cancel, pieceOnMain, end] {
                ModelTranscript transcript;
                transcript.entries.push_back({ModelTranscript::Entry::Role::user,
                                              std::string(QAMLX::kPrompt) + LocalModelEngine::kNoThinkSuffix});
                ModelGenerationOptions options;
                options.maximumResponseTokens = kMaxTokens;
                options.temperature = kTemperature;
                const auto paced = [&](std::string_view text) {
                    std::this_thread::sleep_for(kStandInPieceTime);
                    // The text is copied because the view need not outlive this call. Cancellation
                    // is tested again on the main thread, since a piece posted before the stop may
                    // run after it.
                    main.post([cancel, pieceOnMain, text = std::string(text)] {
                        if (!cancel.isCancelled()) (*pieceOnMain)(text);
                    });
                };
                // The gate is held for the whole reply, pauses included, so a batch asked for
                // meanwhile has to wait. The counter sits inside the gate and therefore counts
                // holders, not waiters.
                const ModelReply result = ComputeGate::shared().withGate(
                    [&] { return inside.around([&] { return model->generate(transcript, options, paced, cancel); }); });
                // A cancelled reply reports no end: whoever stopped it has already moved on.
                if (result.end == ModelReply::End::cancelled) return;
                std::optional<std::string> error;
                if (result.end == ModelReply::End::failed)
                    error = result.error.empty() ? "the reply failed" : result.error;
                main.post([cancel, end, error] {
                    if (!cancel.isCancelled()) end(error);
                });
            });
        } catch (const std::system_error& e) {
            // Posted rather than called, so that generate has returned and its caller has stored
            // the stop function before `end` runs.
            main.post([end, error = std::string(e.what())] { end(error); });
        }
        return [cancel] { cancel.cancel(); };
    };
    // One embedder serves all batches of the half.
    auto embedder = std::make_shared<NLEmbedder>();
    engines.embed = [embedder, inside](const std::vector<std::string>& texts) {
        const auto vectors = ComputeGate::shared().withGate(
            [&] { return inside.around([&] { return embedder->embedDocuments(texts); }); });
        return present(vectors);
    };
    return engines;
}

Engines modelEngines(LocalModelEngine& local, std::shared_ptr<E5Embedder> e5) {
    Engines engines;
    engines.name = "downloaded models";
    engines.generate = [&local](Engines::Piece piece, Engines::End end) -> std::function<void()> {
        LocalModelEngine::ReplyEvents events;
        events.piece = std::move(piece);
        events.end = [end = std::move(end)](const LocalModelEngine::ReplyEnd& ended) {
            using Kind = LocalModelEngine::ReplyEnd::Kind;
            // No error means a complete reply. A model that is not ready gets a fixed text, and
            // other ends pass on their own error.
            if (ended.kind == Kind::complete) return end(std::nullopt);
            end(ended.kind == Kind::notReady ? std::string("the model is not loaded") : ended.error);
        };
        // The stop function owns the reply handle, which lives until nextGeneration stores the
        // next stop function over it.
        auto reply =
            std::make_shared<LocalModelEngine::Reply>(local.stream(std::string(QAMLX::kPrompt), std::move(events)));
        return [reply] { reply->cancel(); };
    };
    engines.embed = [e5](const std::vector<std::string>& texts) {
        const auto vectors = e5->embedDocuments(texts);
        return present(vectors);
    };
    return engines;
}

// One half of the run: both users driven together until the deadline.
struct Half {
    Engines engines;
    // Zero or less puts the deadline at the start, so neither side does any work.
    double seconds = 0;
    Clock::time_point deadline;
    // A batch counts as empty as soon as one of its vectors is missing, not just when all are.
    int generations = 0, embedBatches = 0, emptyBatches = 0;
    // Seconds from asking to receiving, so both the wait for the gate and the embedding itself are
    // in it.
    std::vector<double> embedWaits;
    // The half is over when `generating` and `embedding` are both false. `ended` then makes late
    // callbacks return without counting.
    bool generating = true, embedding = true, ended = false, generationFailed = false;
    // Every piece, end and batch moves it; the watchdog looks for a standstill.
    std::uint64_t moves = 0, movesSeen = 0;
    int stillSeconds = 0;
    // Also raised when a generation is cut off, so that its remaining callbacks no longer match.
    std::uint64_t generation = 0;  // the serial of the generation under way
    std::size_t characters = 0;
    std::function<void()> stop;
};

// Must be owned by a shared_ptr, because the callbacks keep it alive through shared_from_this
// after run has returned.
class Contention : public std::enable_shared_from_this<Contention> {
public:
    Contention(AppState& state, std::shared_ptr<SelfTest::ReportSuite> suite, double seconds)
        : state_(state), suite_(std::move(suite)), seconds_(seconds) {}

    void run() {
        auto scripted = std::dynamic_pointer_cast<ScriptedModel>(state_.environment().answeringBackend);
        // Without a scripted backend the downloaded models are the whole test, so their absence
        // becomes a finding instead of a skip.
        if (!scripted) return downloadedHalf(false);
        auto self = shared_from_this();
        drive(standInEngines(state_.main(), scripted), [self] { self->downloadedHalf(true); });
    }

private:
    // The local model and E5 on this machine. With the scripted half run
    // already, models that are not here skip this half; otherwise they are
    // the finding that ends the suite.
    void downloadedHalf(bool scriptedRan) {
        auto self = shared_from_this();
        LocalModelEngine& local = state_.localModels();
        if (!local.isDownloaded(local.model())) {
            if (scriptedRan) return skip(local.model().name + " is not downloaded on this machine");
            suite_->finding(kNoLanguageModel);
            return report();
        }
        local.ensureLoaded([self, &local, scriptedRan] {
            // The callback alone is not taken as success; the state and the container are both
            // checked before the model is used.
            if (local.state().kind != ModelLoadState::Kind::ready || !local.container()) {
                self->suite_->finding(kNoLanguageModel);
                return self->report();
            }
            E5Loader& e5 = self->state_.e5Loader();
            if (!e5.isDownloaded()) {
                if (scriptedRan) return self->skip("the E5 model is not downloaded on this machine");
                self->suite_->finding(kNoEmbedder);
                return self->report();
            }
            // E5 is loaded after the language model, and driving starts once both are there, so
            // loading time does not eat into the measured seconds.
            e5.ensureLoaded([self, &e5, &local] {
                if (!e5.embedder()) {
                    self->suite_->finding(kNoEmbedder);
                    return self->report();
                }
                self->drive(modelEngines(local, e5.embedder()), [self] { self->report(); });
            });
        });
    }

    // Notes the reason and repeats it in the report, without a finding, as the scripted half has
    // already given a result.
    void skip(const std::string& why) {
        skipped_ = "downloaded models: skipped — " + why;
        suite_->note(skipped_);
        report();
    }

    void drive(Engines engines, Work done) {
        auto half = std::make_shared<Half>();
        half->engines = std::move(engines);
        half->seconds = seconds_;
        const auto now = Clock::now();
        // The cap keeps the conversion to clock ticks from overflowing: 1e9 seconds are 1e18
        // nanoseconds, which fit in 64 bits. An "inf" from the environment is cut to the cap as
        // well, and a NaN fails the comparison and gives a deadline of now.
        half->deadline = seconds_ > 0 ? now + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(std::min(seconds_, 1e9)))
                                      : now;
        halves_.push_back(half);
        suite_->note(formatted("%s: both engines ready — driving them together for %.0fs", half->engines.name.c_str(),
                               seconds_));
        // Set before either side starts, because with no time to run and no embedding thread
        // nextGeneration can finish the half within this very call.
        done_ = std::move(done);
        startEmbedding(half);
        nextGeneration(half);
        watch(half);
    }

    // The embedding task: batches one after another until the deadline, on a
    // thread of its own; it holds the half weakly, so a batch that ends after
    // the half is over is not counted.
    void startEmbedding(const std::shared_ptr<Half>& half) {
        MainExecutor& main = state_.main();
        std::weak_ptr<Half> weak = half;
        auto self = shared_from_this();
        // The function and the deadline are copied out, since the thread has no strong hold on the
        // half to read them from.
        auto embed = half->engines.embed;
        const auto deadline = half->deadline;
        try {
            BackgroundThreads::start([&main, weak, self, embed, deadline] {
                // The deadline is tested between batches, so one begun just before it runs to its
                // end and the half lasts that much longer.
                for (int batch = 0; Clock::now() < deadline; ++batch) {
                    const auto texts = QAMLX::batchTexts(batch);
                    const auto asked = Clock::now();
                    const std::size_t vectors = embed(texts);
                    const double waited = std::chrono::duration<double>(Clock::now() - asked).count();
                    main.post([weak, waited, vectors] {
                        const auto half = weak.lock();
                        if (!half || half->ended) return;
                        ++half->embedBatches;
                        ++half->moves;
                        half->embedWaits.push_back(waited);
                        // Fewer vectors than texts means that the embedder failed on part of the
                        // batch or on all of it.
                        if (vectors < QAMLX::kBatchTexts) ++half->emptyBatches;
                    });
                }
                // Posted even if no batch ran, since the half cannot end normally until this flag
                // falls.
                main.post([weak, self] {
                    if (const auto half = weak.lock()) {
                        half->embedding = false;
                        self->maybeFinish(half);
                    }
                });
            });
        } catch (const std::system_error& e) {
            suite_->finding(std::string("the embedding task could not start: ") + e.what());
            // No maybeFinish is needed here: the generating side has not started yet and will make
            // that call when it stops.
            half->embedding = false;
        }
    }

    void nextGeneration(const std::shared_ptr<Half>& half) {
        if (half->ended) return;
        // Tested only before a start; a generation under way at the deadline still runs to its
        // cut-off or its end.
        if (Clock::now() >= half->deadline) {
            half->generating = false;
            return maybeFinish(half);
        }
        // The callbacks carry this number. If the first generation has 1, its cut-off raises the
        // field to 2, later pieces marked 1 are ignored, and the next generation gets 3.
        const std::uint64_t serial = ++half->generation;
        half->characters = 0;
        auto self = shared_from_this();
        std::weak_ptr<Half> weak = half;
        // The next one starts from a fresh turn of the main loop, not inside this one's callback.
        auto moveOn = [self, weak] {
            self->state_.main().post([self, weak] {
                if (const auto half = weak.lock()) self->nextGeneration(half);
            });
        };
        half->stop = half->engines.generate(
            [weak, serial, moveOn](std::string_view piece) {
                const auto half = weak.lock();
                if (!half || half->ended || half->generation != serial) return;
                ++half->moves;
                half->characters += QAMLX::characters(piece);
                // The cut-off itself is still allowed; the first piece that goes beyond it ends
                // the reading.
                if (half->characters <= QAMLX::kCutOffChars) return;
                // Enough read: the rest of this one is dropped.
                ++half->generation;
                if (half->stop) half->stop();
                // A generation cut off here counts as finished, just like one that ended by
                // itself.
                ++half->generations;
                moveOn();
            },
            [self, weak, serial, moveOn](std::optional<std::string> error) {
                const auto half = weak.lock();
                if (!half || half->ended || half->generation != serial) return;
                ++half->moves;
                if (error) {
                    // One failure ends generating for good, while batches go on until the
                    // deadline. The flag keeps finish from also reporting starvation.
                    half->generationFailed = true;
                    self->suite_->finding("generation failed while embedding was running: " + *error);
                    half->generating = false;
                    return self->maybeFinish(half);
                }
                ++half->generations;
                moveOn();
            });
    }

    // Once a second: a half in which nothing moved for two minutes has seized.
    void watch(const std::shared_ptr<Half>& half) {
        // Each tick arms the next one, and the chain stops at the first tick after the half has
        // ended.
        auto self = shared_from_this();
        SelfTest::after(state_.main(), 1s, [self, half] {
            if (half->ended) return;
            // Counts seconds in a row without a move; a single piece or batch sets it back to
            // zero.
            half->stillSeconds = half->moves == half->movesSeen ? half->stillSeconds + 1 : 0;
            half->movesSeen = half->moves;
            if (half->stillSeconds < QAMLX::kSeizedSeconds) return self->watch(half);
            self->suite_->finding(formatted(
                "%s: nothing moved at the compute gate for %d s (%s still waiting) — a model job never got its turn "
                "or never gave the gate back",
                half->engines.name.c_str(), QAMLX::kSeizedSeconds,
                half->generating && half->embedding ? "a generation and an embedding batch"
                : half->generating                  ? "a generation"
                                                    : "an embedding batch"));
            // The generation can be told to stop, but a batch still blocked in its thread cannot.
            // Setting `ended` in finish makes its late result count for nothing.
            if (half->stop) half->stop();
            self->finish(half);
        });
    }

    // Both sides call this when they stop, and the later one ends the half. The test of `ended`
    // keeps a half closed by the watchdog from being finished again.
    void maybeFinish(const std::shared_ptr<Half>& half) {
        if (!half->ended && !half->generating && !half->embedding) finish(half);
    }

    void finish(const std::shared_ptr<Half>& half) {
        half->ended = true;
        const std::string& name = half->engines.name;
        // Starvation is judged only if there was time to run and generation did not fail. Each
        // finding also needs progress on the other side: 0 generations beside 12 batches is
        // starvation, 0 beside 0 is not.
        if (half->seconds > 0 && !half->generationFailed) {
            if (half->generations == 0 && half->embedBatches > 0)
                suite_->finding(
                    formatted("%s: no generation finished while embedding ran — answering was starved of "
                              "the compute gate",
                              name.c_str()));
            if (half->embedBatches == 0 && half->generations > 0)
                suite_->finding(
                    formatted("%s: no embedding batch finished while answers streamed — embedding, and "
                              "every search typed meanwhile, was starved of the compute gate",
                              name.c_str()));
        }
        if (half->emptyBatches > 0)
            suite_->finding(
                formatted("%s: %d of %d embed batch(es) came back without vectors — the embedder failed or "
                          "gave up waiting for the compute gate",
                          name.c_str(), half->emptyBatches, half->embedBatches));
        // Null for the downloaded models, whose jobs are not counted.
        if (half->engines.mostInside && half->engines.mostInside->load() > 1)
            suite_->finding(formatted("%s: %d model jobs held the compute gate at once — the gate let work overlap",
                                      name.c_str(), half->engines.mostInside->load()));
        log(formatted("Orvane QA MLX: survived — %d generations, %d embed batches", half->generations,
                      half->embedBatches));
        // Emptied before the call, because the continuation may run drive, which stores the next
        // half's continuation in the same member. Clearing it afterwards would erase that one.
        if (auto done = std::exchange(done_, nullptr)) done();
    }

    void report() {
        int generations = 0, batches = 0;
        std::vector<std::string> further = {""};
        for (const auto& half : halves_) {
            generations += half->generations;
            batches += half->embedBatches;
            const std::string line = QAMLX::latencyLine(half->embedWaits);
            further.push_back(half->engines.mostInside ? half->engines.name + ": " + line : line);
        }
        // When a missing model ended the run before any half began, the report still has its
        // latency line, with zeros.
        if (halves_.empty()) further.push_back(QAMLX::latencyLine({}));
        if (!skipped_.empty()) further.push_back(skipped_);
        suite_->finishReport(
            {std::string(QAMLX::kTitle),
             std::to_string(generations) + " generation(s) against " + std::to_string(batches) + " embed batch(es)",
             {},
             {},
             further});
    }

    AppState& state_;
    std::shared_ptr<SelfTest::ReportSuite> suite_;
    double seconds_;
    // Holds each half until the report is written; the weak pointers in the callbacks depend on
    // it.
    std::vector<std::shared_ptr<Half>> halves_;
    std::string skipped_;
    Work done_;
};

}  // namespace

// The whole value must be a number: "45" gives 45, while "45s", " 45" and an empty value give the
// default. Zero and negative numbers are accepted, and drive then runs for no time.
double QAMLX::seconds(std::optional<std::string_view> value) {
    if (!value) return kDefaultSeconds;
    double seconds = 0;
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), seconds);
    if (value->empty() || error != std::errc() || end != value->data() + value->size()) return kDefaultSeconds;
    return seconds;
}

// The batch and text numbers make the texts of a half all different; batch 2 starts with "Summary
// 2-0: ".
std::vector<std::string> QAMLX::batchTexts(int batch) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < kBatchTexts; ++i)
        texts.push_back("Summary " + std::to_string(batch) + "-" + std::to_string(i) +
                        ": a document about deposits held in escrow, renewal terms and the schedule of payments.");
    return texts;
}

// Counts code points by leaving out UTF-8 continuation bytes (10xxxxxx). "é" is two bytes but
// counts once, and a character split between two pieces is still counted once, with its first
// byte.
std::size_t QAMLX::characters(std::string_view piece) {
    return static_cast<std::size_t>(std::count_if(
        piece.begin(), piece.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Takes a copy, so sorting leaves the caller's order alone. With an even count the upper middle
// value is the median: waits of 1, 2, 3 and 4 give 3 and a worst of 4.
std::pair<double, double> QAMLX::medianAndWorst(std::vector<double> waits) {
    if (waits.empty()) return {0, 0};
    std::sort(waits.begin(), waits.end());
    return {waits[waits.size() / 2], waits.back()};
}

std::string QAMLX::latencyLine(const std::vector<double>& waits) {
    const auto [median, worst] = medianAndWorst(waits);
    return formatted(
        "embed batch while generating: median %.2fs, worst %.2fs — the worst case is how long a search "
        "waits if it is typed while an answer is streaming",
        median, worst);
}

void QAMLX::runIfRequested(AppState& state) {
    if (!SelfTest::requested(state, kVariable)) return;
    SelfTest::startOnMain(state, [&state] {
        auto suite =
            std::make_shared<SelfTest::ReportSuite>(SelfTest::SuiteServices::forApplication(state), "Orvane QA MLX: ");
        // Kept in a local because the string_view made from the value below points into it.
        const auto environment = suite->environment();
        const auto value = environment.find(kSecondsVariable);
        const double seconds =
            QAMLX::seconds(value == environment.end() ? std::nullopt : std::optional<std::string_view>(value->second));
        // This pointer is gone at the end of the statement; from then on the callbacks started by
        // run keep the object alive.
        std::make_shared<Contention>(state, suite, seconds)->run();
    });
}

}  // namespace orvane

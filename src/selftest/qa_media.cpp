/*
 * Puts generated media files through import, transcription and search, and turns what goes wrong
 * into findings. The steps are chained continuations: fixtures are made off the main thread, their
 * folder is added with media indexing off, the setting is turned on, a plain document is written,
 * and the queue is watched until it drains or a bound is hit. The checks at the end read the store
 * once each, so they come after both waits. With the probe variable set, three of the files are
 * instead transcribed directly and the outcomes logged.
 */
#include "selftest/qa_media.h"

#include "app/app_state.h"
#include "app/watched_folders.h"
#include "base/background_threads.h"
#include "base/log.h"
#include "base/settings_keys.h"
#include "base/text.h"
#include "extract/media_transcriber.h"
#include "indexing/extraction_worker.h"
#include "indexing/indexer.h"
#include "search/search_engine.h"
#include "store/index_store.h"
#include "store/index_store_files.h"
#include "store/index_store_reading.h"
#include "store/index_store_scopes.h"
#include "store/index_store_stats.h"

#include <algorithm>
#include <set>

namespace orvane {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The bounds of the waits, each polled at its own pace.
constexpr auto kImportPoll = 500ms;
constexpr int kImportPolls = 240;  // two minutes for the import to reach the queue
constexpr auto kQueuePoll = 5s;
constexpr auto kLatePoll = 3s;
constexpr int kLatePolls = 40;  // two minutes for the late document
// Passed to each query for pending files. The number of fixtures has to stay within it, since the
// import wait compares the size of that query's result with the fixture count.
constexpr int kPendingLimit = 500;
constexpr int kHealthListLimit = 200;
constexpr std::size_t kSearchLimit = 30;
constexpr std::size_t kSearchedRecordings = 3;
constexpr std::size_t kNamesListed = 4;
constexpr std::size_t kTranscriptShown = 60;
constexpr std::size_t kProbeTextShown = 120;

constexpr std::string_view kLateDocument = "arrived-during-transcription.md";
// The files the probe transcribes, in this order.
constexpr std::string_view kProbed[] = {"lease-recording.aiff", "lease-recording.m4a", "slides.mp4"};

std::string lastComponent(const std::string& path) { return fs::path(path).filename().string(); }

// "n" and the first four names in ascending order, joined by ", ".
std::string firstNames(std::vector<std::string> names) {
    // The names come in by value, so sorting leaves the caller's list as it was. Of six names only
    // four are listed, which is why callers put the full count in front.
    std::sort(names.begin(), names.end());
    std::string listed;
    for (std::size_t i = 0; i < names.size() && i < kNamesListed; ++i) listed += (i ? ", " : "") + names[i];
    return listed;
}

std::string joined(const std::vector<std::string>& names) {
    std::string all;
    for (std::size_t i = 0; i < names.size(); ++i) all += (i ? ", " : "") + names[i];
    return all;
}

// `check` now, and then every `interval` up to `polls` more times, until it holds.
void pollFromNow(MainExecutor& main, Duration interval, int polls, std::function<bool()> check,
                 std::function<void(bool held)> done) {
    // A condition that already holds runs `done` inside this call, before it returns. Callers
    // therefore make this their last statement and put what follows into `done`.
    if (check()) return done(true);
    SelfTest::pollEvery(main, interval, polls, [check = std::move(check)](int) { return check(); }, std::move(done));
}

// Runs `work` on a thread of its own, or here when none can be made.
void offMain(std::function<void()> work) {
    try {
        BackgroundThreads::start(std::move(work));
    } catch (const std::system_error&) {
        work();
    }
}

}  // namespace

// Judges the queue from its length, the time and the processor seconds the readers have spent.
// changeWork_ is the work total when the length last changed, and lastMove_ is the last time the
// length changed or the work grew. An empty queue is tested first, so it counts as drained even
// when a bound has been passed, and the wall-clock guard comes last, so that a more telling
// verdict wins.
QAMedia::QueueWatch::Verdict QAMedia::QueueWatch::poll(std::size_t pending, TimePoint now, double work) {
    if (pending == 0) return Verdict::drained;
    if (lastSeen_ != pending) changeWork_ = work;
    // Has to compare before the two assignments below overwrite the previous values. With a length
    // of 3 throughout and work of 2.0, 2.4 and 2.4 seconds at polls 0, 5 and 10 s, lastMove_ stays
    // at 5 s.
    if (lastSeen_ != pending || work > lastWork_) lastMove_ = now;
    lastSeen_ = pending;
    lastWork_ = work;
    // Work spent without any change in length. If the length stays at 3 while the work goes from
    // 100 to 160 seconds, 60 seconds are held against the stall limit; a change in length, up or
    // down, starts the count again.
    if (work - changeWork_ > kStallWorkSeconds) return Verdict::stalled;
    if (work - work_ >= kWorkLimitSeconds) return Verdict::outOfWork;
    // Slow but busy readers do not end here, because growing work keeps lastMove_ fresh.
    if (now - lastMove_ >= kIdle) return Verdict::idle;
    if (now - start_ >= kWallGuard) return Verdict::outOfTime;
    return Verdict::waiting;
}

QAMedia::QAMedia(AppState& state)
    : ReportSuite(SelfTest::SuiteServices::forApplication(state), "Orvane QA media: "),
      state_(state),
      store_(state.store()) {}

void QAMedia::runIfRequested(AppState& state) {
    if (!SelfTest::requested(state, kVariable)) return;
    // The shared_ptr made here is a temporary. Once run() returns, the closures waiting on a
    // thread or a poll hold the suite through their captured `self`.
    SelfTest::startOnMain(state, [&state] { std::make_shared<QAMedia>(state)->run(); });
}

std::vector<RecordItem> QAMedia::records() {
    auto rows = store_.scopesFacet().records(LibraryScope::all(), std::nullopt, false);
    std::erase_if(rows, [](const RecordItem& row) { return row.id < 0; });
    return rows;
}

// Matches on the file name alone, so the first row wins if the library holds two files of that
// name. The whole list is read from the store on each call.
std::optional<RecordItem> QAMedia::record(const std::string& name) {
    for (auto& row : records()) {
        if (row.name == name) return std::move(row);
    }
    return std::nullopt;
}

std::size_t QAMedia::pendingCount() { return store_.readingFacet().transcriptionPendingFiles(kPendingLimit).size(); }

void QAMedia::generate(Work next) {
    const auto set = SelfTest::isSet(environment(), kQuickVariable) ? QAMediaFixtures::Set::quick
                                                                    : QAMediaFixtures::Set::full;
    // The thread hands its reference to the main thread: the suite ends there.
    offMain([self = shared_from_this(), set, next = std::move(next)]() mutable {
        auto made = QAMediaFixtures::generate(set);
        // Fetched before the lambda is built, because building it moves `self` away and leaves the
        // pointer null on this thread.
        auto& main = self->main();
        main.post([self = std::move(self), made = std::move(made), next = std::move(next)] {
            // fixtures_ is assigned on the main thread and the later steps read it there, so it
            // needs no lock.
            self->fixtures_ = made;
            self->note("made " + std::to_string(made.names().size()) + " fixture file(s) in " + made.root.string());
            next();
        });
    });
}

void QAMedia::run() {
    // Decided ahead of the availability test, so a probe still logs its outcomes where
    // transcription is unavailable.
    if (SelfTest::isSet(environment(), kProbeVariable)) return probe();
    if (!MediaTranscriber().isAvailable()) {
        finding("speech transcription is unavailable on this machine — the suite cannot judge anything");
        return report();
    }
    auto self = shared_from_this();
    generate([self] {
        self->checkHealthBeforeTranscribing([self] {
            // The setting goes on before the run is requested, so that the run finds media
            // indexing enabled. The document is written after that, so that it arrives with media
            // work already asked for.
            self->setPreference(Settings::indexAudioVideo.key, true);
            self->state_.indexer().requestRun(false);
            self->writeLateDocument();
            self->waitForMedia([self] {
                self->waitForLateDocument([self] {
                    self->checkResolved();
                    self->checkTranscripts();
                    self->checkSearchable();
                    self->checkSilenceIsExplained();
                    self->report();
                });
            });
        });
    });
}

// Media indexing is turned off before the folder is added, so the fixtures gather in the
// transcription queue instead of leaving it while they are being counted. The wait only gives the
// import time: the health view is read and judged even if the expected number was never reached.
void QAMedia::checkHealthBeforeTranscribing(Work next) {
    setPreference(Settings::indexAudioVideo.key, false);
    setPreference(Settings::linkedCairnsEnabled.key, true);
    state_.watchedFolders().addFolder(fixtures_.root);
    const std::size_t expected = fixtures_.names().size();
    auto self = shared_from_this();
    pollFromNow(
        main(), kImportPoll, kImportPolls, [self, expected] { return self->pendingCount() >= expected; },
        [self, next = std::move(next)](bool) {
            const auto health = self->store_.statsFacet().indexHealth(kHealthListLimit);
            // Gives a pointer into `health`, valid as long as that local lives, or null when the
            // view has no such bucket. The test below treats null like a count of zero.
            const auto bucket = [&](HealthBucket kind) -> const HealthBucketReport* {
                for (const auto& report : health.buckets) {
                    if (report.bucket == kind) return &report;
                }
                return nullptr;
            };
            const auto* transcribing = bucket(HealthBucket::transcribing);
            const auto* waiting = bucket(HealthBucket::waiting);
            // Both halves are needed. Transcribing 0 with waiting 12 is a finding; transcribing 3
            // with waiting 9 is not, as the view does show a transcription bucket.
            if ((!transcribing || transcribing->count == 0) && waiting && waiting->count > 0) {
                self->finding("with audio & video indexing off, " + std::to_string(waiting->count) +
                              " media file(s) show as “queued to be read” instead of in the transcription bucket — "
                              "the health view never tells the user the toggle is what is holding them");
            }
            next();
        });
}

void QAMedia::writeLateDocument() {
    // The path is the shell's first argument, never part of its command.
    const auto path = (fixtures_.root / kLateDocument).string();
    // printf repeats its format for each argument, which gives three lines: the heading, an empty
    // one and the sentence. The extra "sh" fills $0, so that the path lands in $1.
    SelfTest::runTool("/bin/sh",
                      {"-c", "printf '%s\\n' '# Marker' '' 'A document about the yankee three ledger.' > \"$1\"",
                       "sh", path},
                      30);
}

void QAMedia::waitForMedia(Work next) {
    auto watch = std::make_shared<QueueWatch>(main().now(), ExtractionWorker::processorSecondsSpent());
    auto self = shared_from_this();
    // The verdict and the count are shared between the two closures below: the check writes them
    // on each poll, and the final step reads the last values to word its finding.
    auto verdict = std::make_shared<QueueWatch::Verdict>(QueueWatch::Verdict::waiting);
    auto pending = std::make_shared<std::size_t>(0);
    // One poll more than fits into the wall guard, so that the watch can reach its own time limit
    // before the polls run out. A guard of one hour at 5 s a poll gives 720 + 1 = 721.
    const int polls = static_cast<int>(QueueWatch::kWallGuard / kQueuePoll) + 1;
    pollFromNow(
        main(), kQueuePoll, polls,
        [self, watch, verdict, pending] {
            *pending = self->pendingCount();
            *verdict = watch->poll(*pending, self->main().now(), ExtractionWorker::processorSecondsSpent());
            return *verdict != QueueWatch::Verdict::waiting;
        },
        [self, verdict, pending, next = std::move(next)](bool) {
            using Verdict = QueueWatch::Verdict;
            const auto n = std::to_string(*pending);
            // No verdict ends the run. After a finding the later steps still go ahead and judge
            // whatever was transcribed by then.
            switch (*verdict) {
                case Verdict::drained: break;
                case Verdict::stalled:
                    self->finding("the media queue stopped draining with " + n +
                                  " file(s) still pending — a file that can never transcribe is being retried forever");
                    break;
                case Verdict::outOfWork:
                    self->finding(n + " media file(s) never left the transcription queue while the readers worked "
                                      "10 minutes of processor time");
                    break;
                case Verdict::idle:
                    self->finding("the media queue did not move for 10 minutes with " + n +
                                  " file(s) pending — the readers did no work at all");
                    break;
                // Still `waiting` here means the polls ran out before the watch decided, which is
                // reported like its own time limit.
                case Verdict::waiting:
                case Verdict::outOfTime:
                    self->finding(n + " media file(s) never left the transcription queue within an hour");
                    break;
            }
            next();
        });
}

void QAMedia::waitForLateDocument(Work next) {
    auto self = shared_from_this();
    // Starts only when the media wait is over, so a document indexed in the meantime passes on the
    // first check, without a delay.
    pollFromNow(
        main(), kLatePoll, kLatePolls,
        [self] {
            const auto rows = self->store_.scopesFacet().records(LibraryScope::all(), std::nullopt, false);
            return std::any_of(rows.begin(), rows.end(), [](const RecordItem& row) { return row.name == kLateDocument; });
        },
        [self, next = std::move(next)](bool seen) {
            if (!seen) {
                self->finding("a plain document added while media was transcribing was never indexed, even two "
                              "minutes after transcription finished");
            }
            next();
        });
}

// Tells two failures apart: a fixture without a row in the library, and one still in the
// transcription queue.
void QAMedia::checkResolved() {
    const auto names = fixtures_.names();
    std::set<std::string> indexed;
    for (const auto& row : records()) indexed.insert(row.name);
    std::vector<std::string> missing;
    for (const auto& name : names) {
        if (!indexed.contains(name)) missing.push_back(name);
    }
    if (!missing.empty()) {
        finding(std::to_string(missing.size()) + " media file(s) were never indexed at all: " + firstNames(missing));
    }
    // The queue covers the whole library, so it is narrowed to the fixtures' names; another file
    // waiting in it does not count against them.
    const std::set<std::string> fixture(names.begin(), names.end());
    std::vector<std::string> queued;
    for (const auto& [id, path] : store_.readingFacet().transcriptionPendingFiles(kPendingLimit)) {
        if (fixture.contains(lastComponent(path))) queued.push_back(lastComponent(path));
    }
    if (!queued.empty()) {
        finding(std::to_string(queued.size()) + " media file(s) are still queued for transcription: " +
                firstNames(queued));
    }
}

void QAMedia::checkTranscripts() {
    // Text is lowercased before the search, so the expected words in the fixtures must be lower
    // case themselves or they can never match. A row without stored content reads as empty text,
    // the same as one read to nothing.
    const auto textOf = [this](const RecordItem& row) { return lowercased(store_.filesFacet().content(row.id).value_or("")); };
    for (const auto& [name, word] : fixtures_.spoken) {
        const auto row = record(name);
        // A fixture without a row is passed over here and in the later checks, because
        // checkResolved() has already reported it.
        if (!row) continue;
        const auto text = textOf(*row);
        if (text.empty()) {
            finding(name + " has real speech in it and transcribed to nothing");
        } else if (text.find(word) == std::string::npos) {
            finding(name + " transcribed, but the spoken word “" + word + "” is not in the transcript (got: “" +
                    graphemePrefix(text, kTranscriptShown) + "…”)");
        }
    }
    // On-screen words are sought in the same stored content as spoken ones; only the findings are
    // worded differently.
    for (const auto& [name, word] : fixtures_.onScreen) {
        const auto row = record(name);
        if (!row) continue;
        const auto text = textOf(*row);
        if (text.empty()) {
            finding(name + " shows words on screen and produced no text — frame OCR found nothing");
        } else if (text.find(word) == std::string::npos) {
            finding(name + " produced text, but the on-screen word “" + word + "” is missing from it");
        }
    }
}

void QAMedia::checkSearchable() {
    std::size_t searched = 0;
    for (const auto& [name, word] : fixtures_.spoken) {
        // Counted before the row is looked up, so a recording without a row still uses up one of
        // the three places. The fourth entry ends the loop.
        if (searched++ >= kSearchedRecordings) break;
        if (!record(name)) continue;
        const auto results = state_.searchEngine().search(word, kSearchLimit);
        // It is enough that the recording is somewhere among the returned hits; its rank is not
        // judged.
        const bool found = std::any_of(results.begin(), results.end(),
                                       [&](const SearchResult& hit) { return lastComponent(hit.path) == name; });
        if (!found) {
            finding("searching for the spoken word “" + word + "” does not return " + name +
                    " — the transcript was stored but never indexed for search");
        }
    }
}

// A hostile file may yield no text as long as the store says why. Length 0 with a skip reason
// passes, length 0 without one is listed, and a file that gave some text passes either way.
void QAMedia::checkSilenceIsExplained() {
    std::vector<std::string> unexplained;
    for (const auto& name : fixtures_.hostile) {
        const auto row = record(name);
        if (!row) continue;
        const auto state = store_.filesFacet().extractionState(row->id);
        if (state.contentLength == 0 && !state.skipReason) unexplained.push_back(name);
    }
    if (!unexplained.empty()) {
        finding(std::to_string(unexplained.size()) +
                " media file(s) produced no text and recorded no reason why — they are indistinguishable from "
                "empty documents: " +
                joined(unexplained));
    }
}

void QAMedia::probe() {
    auto self = shared_from_this();
    generate([self] {
        // generate() continues on the main thread, so the transcribing moves off it again. The
        // root is copied into the closure, and the worker needs nothing from fixtures_.
        offMain([self, root = self->fixtures_.root]() mutable {
            const MediaTranscriber transcriber;
            log("Orvane probe: locale = ", transcriber.supportedLocale().value_or("NONE"));
            for (const auto name : kProbed) {
                const std::string file(name);
                const auto outcome = transcriber.transcribe(
                    (root / file).string(), [&](std::string_view stage) { log("Orvane probe: ", file, " — ", stage); });
                if (outcome.text) {
                    log("Orvane probe: ", file, " → transcript=“",
                        graphemePrefix(outcome.text->transcript, kProbeTextShown), "” frames=“",
                        graphemePrefix(outcome.text->frameText, kProbeTextShown), "”");
                } else {
                    log("Orvane probe: ", file, " THREW ", outcome.failure);
                }
            }
            auto& main = self->main();
            // The suite's reference goes back with the closure, so the report is made on the main
            // thread. The outcomes above go to the log alone and add no findings.
            main.post([self = std::move(self)] { self->report(); });
        });
    });
}

void QAMedia::report() {
    // Comes before finishReport(), so that failures of the store are among the findings when the
    // report is finished.
    addStoreFailureFinding();
    finishReport({std::string(kTitle), {}, {}, {}, {}});
}

}  // namespace orvane

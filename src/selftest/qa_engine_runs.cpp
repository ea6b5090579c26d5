// The runs of the engine suites on the real application: each gated by its
// variable and the isolated index, each one task on the main thread that
// builds its fixture, hands it to the application's normal add-folder road,
// waits without blocking, checks, reports and ends.

#include "app/app_state.h"
#include "app/watched_folders.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "base/settings_keys.h"
#include "selftest/qa_coherence.h"
#include "selftest/qa_concurrency.h"
#include "selftest/qa_duplicates.h"
#include "selftest/qa_engine_runs.h"
#include "selftest/qa_fuzz.h"
#include "selftest/qa_soak.h"
#include "selftest/self_test.h"
#include "store/index_store.h"
#include "store/index_store_chunks.h"

#include <algorithm>
#include <memory>

namespace orvane {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Suite = std::shared_ptr<SelfTest::ReportSuite>;

// The suite is shared because a run outlives the task that starts it: the entry's lambda returns
// while timers are still pending, and the callbacks that captured the suite keep it alive until
// the last of them is done.
Suite makeSuite(AppState& state, std::string_view prefix) {
    return std::make_shared<SelfTest::ReportSuite>(SelfTest::SuiteServices::forApplication(state), std::string(prefix));
}

// The returned function holds its own share of the suite, so a checks object can keep it for the
// whole run and report from a later callback.
std::function<void(std::string)> findingsOf(const Suite& suite) {
    return [suite](std::string sentence) { suite->finding(std::move(sentence)); };
}

// Runs the steps one after another, each handed the one that follows it.
using Step = std::function<void(Work next)>;
// The list travels along inside the continuation, so nobody else has to own it. A step that does
// not call `next` ends the chain, which is how a last step finishes. A step that calls it directly
// runs the following one deeper on the same stack; a step may also keep it and call it from a
// timer.
void inOrder(std::shared_ptr<std::vector<Step>> steps, std::size_t at = 0) {
    if (at >= steps->size()) return;
    (*steps)[at]([steps, at] { inOrder(steps, at + 1); });
}

// A suite whose fixture folder cannot be made says so and ends: it writes its
// files nowhere else.
constexpr std::string_view kNoFixtureFolder = "the fixture folder could not be made";

// This ends the run, so a caller must return straight after it. The empty fields leave the report
// with the title and the finding, and without confirmations of checks that did not run.
void endWithoutFixture(const Suite& suite, std::string_view title) {
    suite->finding(std::string(kNoFixtureFolder));
    suite->finishReport({std::string(title), {}, {}, {}, {}});
}

}  // namespace

// ---- Coherence ----

void QAEngineRuns::coherence(AppState& state) {
    if (!SelfTest::requested(state, QACoherence::kVariable)) return;
    SelfTest::startOnMain(state, [&state] {
        auto suite = makeSuite(state, "Orvane QA coherence: ");
        // Set before the folder is added, so that the first import already runs under it.
        suite->setPreference(Settings::linkedCairnsEnabled.key, true);
        const auto root = SelfTest::freshFixtureFolder(QACoherence::kFixtureWord);
        if (!root) return endWithoutFixture(suite, QACoherence::kTitle);
        auto checks = std::make_shared<QACoherence>(
            QACoherence::Services{state.store(), state.searchEngine(), state.vectorIndex(), state.visualIndex()},
            *root, findingsOf(suite));
        // Waits until the index is quiet, or notes that it never went quiet.
        auto settle = [&state, suite](Work next) {
            // The watch is made when the step runs, not when it is listed. Its starting sweep time
            // is therefore read after the change made by the step before, and each wait gets a
            // starting point of its own.
            auto watch = std::make_shared<QACoherence::QuietWatch>(
                QACoherence::sweepTime(state.store().metaValue("lastSweepAt")));
            // The third argument is a number of tries, not a time. With one try a second,
            // `kSettleSeconds` tries come to that many seconds; a different interval would change
            // the length of the wait.
            SelfTest::pollEvery(
                state.main(), 1s, QACoherence::kSettleSeconds,
                [&state, watch](int) {
                    return watch->poll(QACoherence::sweepTime(state.store().metaValue("lastSweepAt")),
                                       [&state] { return state.store().chunksFacet().chunkRowCount(); });
                },
                [suite, next](bool quiet) {
                    // A wait that runs out is recorded but does not stop the run. The checks after
                    // it still take place, so their findings may come from an index that was still
                    // busy.
                    if (!quiet) suite->finding(std::string(QACoherence::kQuietFinding));
                    next();
                });
        };
        auto steps = std::make_shared<std::vector<Step>>();
        steps->push_back([&state, checks](Work next) {
            checks->writeSeed();
            state.watchedFolders().addFolder(checks->root());
            next();
        });
        steps->push_back(settle);
        steps->push_back([checks](Work next) {
            checks->checkParity("after the first index");
            checks->checkVisualParity("after the first index");
            next();
        });
        // Each round's edits are followed by a wait of their own, so a round does not overwrite
        // files while the index is still taking in the round before. Parity is compared once,
        // after the last round.
        for (int round = 1; round <= QACoherence::kEditCycles; ++round) {
            steps->push_back([checks, round](Work next) {
                checks->writeEdits(round);
                next();
            });
            steps->push_back(settle);
        }
        // The checks on the edits come before `deleteFiles` in the same step: they describe the
        // library with all its files, and the deletion is judged only after the next wait. The
        // "90" in the labels is fixed text and does not follow `kEditCycles`.
        steps->push_back([checks](Work next) {
            checks->checkParity("after 90 edits");
            checks->checkVisualParity("after 90 edits");
            checks->checkEdited();
            checks->deleteFiles();
            next();
        });
        steps->push_back(settle);
        // The same pattern again: judge the change that has settled, then make the next one.
        // Renaming before `checkDeleted` would mix two changes in one comparison.
        steps->push_back([checks](Work next) {
            checks->checkDeleted();
            checks->renameFiles();
            next();
        });
        steps->push_back(settle);
        // The last step ignores `next`, which ends the chain. Store failures are added before the
        // report is made so that they count among its findings.
        steps->push_back([suite, checks](Work) {
            checks->checkRenamed();
            suite->addStoreFailureFinding();
            suite->finishReport(
                {std::string(QACoherence::kTitle), {}, {}, QACoherence::confirmations(), {"", checks->countsLine()}});
        });
        inOrder(steps);
    });
}

// ---- Concurrency soak ----

namespace {

// What the soak carries from one timer callback to the next. `previous` holds the counts of the
// last sample, and `stalled` says that this sample showed no progress.
struct Soak {
    Suite suite;
    std::unique_ptr<QAConcurrency> workers;
    std::chrono::steady_clock::time_point deadline;
    QAConcurrency::Counts previous;
    bool stalled = false;
};

// Reached at the deadline or after two samples without progress. The pause lets operations still
// under way at the deadline come to an end before `verify` looks at the result, and the counts in
// the report are read after it, so they include that late work.
void finishSoak(AppState& state, std::shared_ptr<Soak> soak) {
    SelfTest::after(state.main(), QAConcurrency::kWindDown, [soak] {
        soak->workers->verify(findingsOf(soak->suite));
        soak->suite->addStoreFailureFinding();
        const auto& findings = soak->suite->findings();
        std::string text = std::string(QAConcurrency::kTitle) + std::to_string(findings.size()) +
                           " finding(s)\n\nwork done: " + QAConcurrency::workLine(soak->workers->completed()) + "\n";
        // The confirmations claim that everything held, so a single finding leaves them all out.
        if (findings.empty()) {
            for (const auto& line : QAConcurrency::confirmations()) text += "\n" + line;
        }
        for (const auto& finding : findings) text += "\n  " + finding;
        soak->suite->publish(text);
        soak->suite->end();
    });
}

// Takes one sample per call and then schedules itself again, so the main thread stays free between
// samples. The deadline is looked at before a sample is scheduled, so the watch can run past it by
// up to one `kSampleEvery`.
void watchSoak(AppState& state, std::shared_ptr<Soak> soak) {
    if (std::chrono::steady_clock::now() >= soak->deadline) {
        finishSoak(state, soak);
        return;
    }
    SelfTest::after(state.main(), QAConcurrency::kSampleEvery, [&state, soak] {
        const auto current = soak->workers->completed();
        if (!QAConcurrency::progressed(soak->previous, current)) {
            // One sample without progress is tolerated, two in a row end the run. With the samples
            // progress, none, progress, none, none, `stalled` goes false, true, false, true, and
            // the fifth sample reports the seizure.
            if (soak->stalled) {
                soak->suite->finding(std::string(QAConcurrency::kSeizureFinding));
                finishSoak(state, soak);
                return;
            }
            soak->stalled = true;
        } else {
            soak->stalled = false;
        }
        log("Orvane QA concurrency: ", QAConcurrency::workLine(current));
        // Updated after a stalled sample too, so progress is measured against the sample directly
        // before and not against the start.
        soak->previous = current;
        watchSoak(state, soak);
    });
}

}  // namespace

void QAEngineRuns::concurrency(AppState& state) {
    if (!SelfTest::requested(state, QAConcurrency::kVariable)) return;
    SelfTest::startOnMain(state, [&state] {
        auto soak = std::make_shared<Soak>();
        soak->suite = makeSuite(state, "Orvane QA concurrency: ");
        const auto seconds = SelfTest::number(soak->suite->environment(), QAConcurrency::kSecondsVariable,
                                              QAConcurrency::kDefaultSeconds);
        const auto root = SelfTest::freshFixtureFolder(QAConcurrency::kFixtureWord);
        if (!root) return endWithoutFixture(soak->suite, QAConcurrency::kTitle);
        soak->workers = std::make_unique<QAConcurrency>(state.store(), state.searchEngine(), *root);
        // The files are on disk before the folder is handed over, so the import finds them at
        // once.
        soak->workers->writeFixture();
        state.watchedFolders().addFolder(*root);
        log("Orvane QA concurrency: hammering every path for ", seconds, "s…");
        // A negative length is taken as zero: the deadline is then the present moment, and
        // `watchSoak` goes straight to the finish without a sample. The workers get the same time
        // point as the watch, so both work to one deadline.
        soak->deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max<std::int64_t>(seconds, 0));
        soak->workers->start(soak->deadline);
        // The baseline for the first sample. Left at its initial state, it would be compared with
        // counts that do not belong to the first interval.
        soak->previous = soak->workers->completed();
        watchSoak(state, soak);
    });
}

// ---- Duplicate content ----

void QAEngineRuns::duplicates(AppState& state) {
    if (!SelfTest::requested(state, QADuplicates::kVariable)) return;
    SelfTest::startOnMain(state, [&state] {
        auto suite = makeSuite(state, "Orvane QA dupes: ");
        const auto root = SelfTest::freshFixtureFolder(QADuplicates::kFixtureWord);
        if (!root) return endWithoutFixture(suite, QADuplicates::kTitle);
        const fs::path folder = *root;
        // All the pairs are written before the folder is added, so the import meets both copies of
        // a pair in the same pass.
        for (const auto& [name, text] : QADuplicates::fixture()) writeFileAtomically((folder / name).string(), text);
        state.watchedFolders().addFolder(folder);
        auto checks = std::make_shared<QADuplicates>(state.store(), findingsOf(suite));
        // Every way out of the run goes through here, the early ones too, so the drift check also
        // runs after a failed export or restore. It stands last because it removes a file from the
        // folder that the other checks rely on.
        auto report = [suite, checks, folder] {
            checks->checkDriftDoesNotConfuseCopies(folder);
            suite->addStoreFailureFinding();
            suite->finishReport({std::string(QADuplicates::kTitle), {}, {}, QADuplicates::confirmations(), {}});
        };
        SelfTest::after(state.main(), 12s, [&state, suite, checks, folder, report] {
            checks->checkBothIndexed();
            if (!checks->organise()) return report();
            // The backup lies beside the fixture folder, not in it. Inside the watched folder it
            // would be a further file to index and would disturb the checks on the records.
            const fs::path backup = folder.parent_path() / QADuplicates::kBackupName;
            // A value here is the text of a failure; empty means the backup was written. `wipe`
            // must wait for that, since afterwards the backup is what the organisation is restored
            // from.
            if (auto failure = state.exportOrganizing(backup)) {
                suite->finding("export failed: " + *failure);
                return report();
            }
            checks->wipe();
            state.restoreOrganizing(backup, nullptr, [suite, checks, report](AppState::OrganizingRestore restored) {
                if (restored.failure) suite->finding("restore failed: " + *restored.failure);
                else checks->compareRestored();
                report();
            });
        });
    });
}

// ---- Input fuzz ----

void QAEngineRuns::fuzz(AppState& state) {
    if (!SelfTest::requested(state, QAFuzz::kVariable)) return;
    SelfTest::startOnMain(state, [&state] {
        auto suite = makeSuite(state, "Orvane QA fuzz: ");
        // Without a fixture folder the run goes on: the inputs are then tried on whatever the
        // index holds.
        if (const auto root = SelfTest::freshFixtureFolder(QAFuzz::kFixtureWord)) {
            for (int i = 0; i < QAFuzz::kSeededFiles; ++i)
                writeFileAtomically((*root / QAFuzz::fixtureName(i)).string(), QAFuzz::fixtureText(i));
            state.watchedFolders().addFolder(*root);
        }
        // The seeded files need a moment to be read; the interface keeps going meanwhile.
        SelfTest::after(state.main(), 6s, [&state, suite] {
            log("Orvane QA fuzz: ", QAFuzz::nasty().size(), " inputs across search, ask, names and tags…");
            // The object lives on this callback's stack, so all its work has to be finished when
            // `runAll` returns. A check that went on in the background would outlive it.
            QAFuzz fuzz(state.store(), state.searchEngine(), findingsOf(suite));
            fuzz.runAll();
            suite->addStoreFailureFinding();
            suite->publish(QAFuzz::reportText(suite->findings()));
            suite->end();
        });
    });
}

// ---- Long-run memory soak ----

namespace {

struct MemorySoak {
    Suite suite;
    std::unique_ptr<QASoak> work;
    int rounds = 0;
    double warm = 0;
    std::vector<QASoak::Sample> samples;
};

// A round of work now and, once the interface has had its turn of the run
// loop, `next`.
constexpr auto kRoundBreath = 20ms;
// Runs the rounds from `round` to `last`, both included, then `done`. Rounds up to 0 are warm-up:
// they pass 0 to `oneRound` and leave no sample. Going through a timer instead of a loop also
// keeps the stack flat, however many rounds there are.
void soakRounds(AppState& state, std::shared_ptr<MemorySoak> soak, int round, int last, Work done) {
    if (round > last) return done();
    soak->work->oneRound(round > 0 ? round : 0);
    if (round > 0 && round % QASoak::kSampleEvery == 0) soak->samples.push_back({round, QASoak::footprintMB()});
    SelfTest::after(state.main(), kRoundBreath, [&state, soak, round, last, done] {
        soakRounds(state, soak, round + 1, last, done);
    });
}

}  // namespace

void QAEngineRuns::soak(AppState& state) {
    if (!SelfTest::requested(state, QASoak::kVariable)) return;
    SelfTest::startOnMain(state, [&state] {
        auto soak = std::make_shared<MemorySoak>();
        soak->suite = makeSuite(state, "Orvane QA soak: ");
        const auto environment = soak->suite->environment();
        // The limits are applied to the 64-bit number before the cast, so a huge setting cannot
        // wrap around in an int: 0 becomes 1 round and 5,000,000 becomes 1,000,000.
        soak->rounds = static_cast<int>(std::clamp<std::int64_t>(
            SelfTest::number(environment, QASoak::kRoundsVariable, QASoak::kDefaultRounds), 1, 1'000'000));
        const int files = static_cast<int>(std::clamp<std::int64_t>(
            SelfTest::number(environment, QASoak::kFilesVariable, QASoak::kDefaultFiles), 1, 100'000));
        soak->work = std::make_unique<QASoak>(state.store(), state.searchEngine(), files);
        if (const auto root = SelfTest::freshFixtureFolder(QASoak::kFixtureWord)) {
            for (int i = 0; i < files; ++i)
                writeFileAtomically((*root / QASoak::fixtureName(i)).string(), QASoak::fixtureText(i));
            state.watchedFolders().addFolder(*root);
        }
        const auto enough = static_cast<std::size_t>(files * QASoak::kImportedShare);
        // Handed to the warm-up as its `done`. The footprint is read only now, so memory taken by
        // the first rounds belongs to the baseline and is not judged as growth.
        auto measured = [&state, soak] {
            soak->warm = QASoak::footprintMB();
            soak->suite->note(std::to_string(soak->work->fileCount()) + " files listed, warm footprint " +
                              std::to_string(static_cast<int>(soak->warm)) + " MB; " + std::to_string(soak->rounds) +
                              " rounds…");
            soakRounds(state, soak, 1, soak->rounds, [soak] {
                for (auto& finding : QASoak::judge(soak->warm, soak->samples)) soak->suite->finding(std::move(finding));
                soak->suite->addStoreFailureFinding();
                soak->suite->finishReport({std::string(QASoak::kTitle), std::to_string(soak->rounds) + " rounds", {},
                                           {}, {"", QASoak::samplesLine(soak->samples), QASoak::measureLine(soak->warm)}});
            });
        };
        // A slow import is passed over: the rounds run on what arrived.
        SelfTest::pollEvery(
            state.main(), std::chrono::seconds(QASoak::kImportPollSeconds),
            QASoak::kImportWaitSeconds / QASoak::kImportPollSeconds,
            [soak, enough](int) { return soak->work->fileCount() >= enough; },
            [&state, soak, measured](bool) {
                // The warm-up: five rounds of round number 0.
                soakRounds(state, soak, -QASoak::kWarmUpRounds + 1, 0, measured);
            });
    });
}

}  // namespace orvane

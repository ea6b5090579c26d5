// The extraction-torture run: the set imported through the application's
// normal add-folder road and judged by what the index then holds.

#include "app/app_state.h"
#include "app/watched_folders.h"
#include "base/log.h"
#include "selftest/qa_formats.h"
#include "selftest/qa_harness.h"
#include "store/index_store.h"
#include "store/index_store_files.h"
#include "store/index_store_scopes.h"

#include <map>
#include <memory>

namespace orvane {

// The suite is owned by shared pointer because the run continues in callbacks after this function
// has returned. The completion closure holds a copy, so the suite lives until `end()` has been
// called. A missing fixture folder ends the run without writing any sample.
void QAHarness::runFormatsIfRequested(AppState& state) {
    if (!SelfTest::requested(state, QAFormats::kVariable)) return;
    SelfTest::startOnMain(state, [&state] {
        auto suite = std::make_shared<QAHarness>(state);
        QAFormats::RunOptions options;
        const auto root = SelfTest::freshFixtureFolder(QAFormats::kFixtureWord);
        if (!root) {
            log("Orvane QA: the format corpus has no folder to go in");
            return suite->end();
        }
        options.root = *root;
        suite->runFormats(options, [suite](std::optional<QAFormats::Judgement> judgement) {
            if (judgement) SelfTest::publishReport(judgement->report, suite->environment());
            suite->end();
        });
    });
}

void QAHarness::runFormats(QAFormats::RunOptions options,
                           std::function<void(std::optional<QAFormats::Judgement>)> done) {
    std::error_code error;
    auto samples = QAFormats::write(options.root, error, options.tools);
    if (error) {
        log("Orvane QA: could not write the format corpus — ", error.message());
        done(std::nullopt);
        return;
    }
    log("Orvane QA formats: ", samples.size(), " files — importing…");
    state_.watchedFolders().addFolder(options.root);
    const auto expected = static_cast<std::int64_t>(samples.size());
    // The sample count serves the progress notes alone: it also counts samples that must not be
    // indexed, so the wait ends when the number of searchable files holds still, not when it
    // reaches this number.
    waitForIndexing(expected, [self = shared_from_this(), pause = options.pause, samples = std::move(samples),
                               done = std::move(done)] {
        // The store is read after the pause, so that work finished last still counts in the
        // verdicts.
        SelfTest::after(self->main(), pause, [self, samples, done] {
            IndexStore& store = self->state_.store();
            // A later record of the same name replaces an earlier one.
            std::map<std::string, std::int64_t> byName;
            for (const auto& record : store.scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
                if (record.id >= 0) byName[record.name] = record.id;
            }
            done(QAFormats::judgeAll(samples, [&](const QAFormats::Sample& sample) -> std::optional<ExtractionState> {
                const auto found = byName.find(sample.name);
                if (found == byName.end()) return std::nullopt;
                // The judge needs to know just that a record exists here, and that is already the
                // failure. An empty state says so without a query to the store.
                if (sample.expect == QAFormats::Expectation::notIndexed) return ExtractionState{};
                return store.filesFacet().extractionState(found->second);
            }));
        });
    });
}

}  // namespace orvane

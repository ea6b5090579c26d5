// The extraction-torture run: the set imported through the application's
// normal add-folder road and judged by what the index then holds.

#include "app/app_state.h"
#include "app/watched_folders.h"
#include "base/log.h"
#include "selftest/qa_coherence.h"
#include "selftest/qa_formats.h"
#include "store/index_store.h"

#include <map>
#include <memory>

namespace orvane::QAFormats {

namespace {

using namespace std::chrono_literals;
constexpr int kProgressEvery = 20;
// Readings of an unchanged searchable count, after the first, that settle the wait.
constexpr int kSettledReadings = 7;

// Waits until an indexing pass newer than the wait has completed and the
// number of searchable files has stayed the same for eight readings a second
// apart, or `maxPolls` seconds have passed.
struct IndexingWait : std::enable_shared_from_this<IndexingWait> {
    AppState& state;
    int expected;
    int maxPolls;
    Work done;
    double baseline = 0;
    bool sweepSeen = false;
    std::int64_t lastCount = -1;
    int stable = 0;

    IndexingWait(AppState& s, int e, int m, Work d) : state(s), expected(e), maxPolls(m), done(std::move(d)) {}

    void start() {
        baseline = QACoherence::sweepTime(state.store().metaValue("lastSweepAt"));
        next(0);
    }
    void next(int poll) {
        state.main().postAfter(1s, [self = shared_from_this(), poll] { self->check(poll); });
    }
    void check(int poll) {
        IndexStore& store = state.store();
        bool settled = false;
        if (!sweepSeen) {
            if (poll % kProgressEvery == 0)
                log("Orvane QA: indexing… ", store.searchableFileCount(), "/", expected);
            sweepSeen = baseline < QACoherence::sweepTime(store.metaValue("lastSweepAt"));
        } else {
            const std::int64_t count = store.searchableFileCount();
            if (count == lastCount) {
                settled = stable >= kSettledReadings;
                ++stable;
            } else {
                lastCount = count;
                stable = 0;
            }
        }
        if (settled || poll + 1 >= maxPolls) {
            log("Orvane QA: settled — ", store.searchableFileCount(), "/", expected, " searchable");
            done();
            return;
        }
        next(poll + 1);
    }
};

}  // namespace

void run(AppState& state, RunOptions options, std::function<void(std::optional<Judgement>)> done) {
    std::error_code error;
    auto samples = write(options.root, error, options.tools);
    if (error) {
        log("Orvane QA: could not write the format corpus — ", error.message());
        done(std::nullopt);
        return;
    }
    log("Orvane QA formats: ", samples.size(), " files — importing…");
    state.watchedFolders().addFolder(options.root);
    const int expected = static_cast<int>(samples.size());
    auto judgeNow = [&state, samples = std::move(samples), done] {
        std::map<std::string, std::int64_t> byName;
        for (const auto& record : state.store().records(LibraryScope::all(), std::nullopt, false)) {
            if (record.id >= 0) byName[record.name] = record.id;
        }
        done(judgeAll(samples, [&](const Sample& sample) -> std::optional<ExtractionState> {
            const auto found = byName.find(sample.name);
            if (found == byName.end()) return std::nullopt;
            if (sample.expect == Expectation::notIndexed) return ExtractionState{};
            return state.store().extractionState(found->second);
        }));
    };
    const Duration pause = options.pause;
    auto wait = std::make_shared<IndexingWait>(state, expected, options.maxPolls,
                                               [&state, pause, judgeNow = std::move(judgeNow)]() mutable {
                                                   state.main().postAfter(pause, std::move(judgeNow));
                                               });
    wait->start();
}

}  // namespace orvane::QAFormats

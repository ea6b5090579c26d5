/*
 * Drives the open library window for the suites built on it: fixtures are written and added as a
 * watched folder, the store is polled until it lists them, and the window's model is polled until
 * it agrees with the store. Each step takes a continuation and runs it whether its condition held
 * or its polls ran out, so a suite has to judge the outcome itself. The closures keep the suite
 * alive through shared_from_this(), so it must already be owned by a shared_ptr.
 */
#include "selftest/qa_library_suite.h"

#include "app/app_state.h"
#include "app/watched_folders.h"
#include "base/atomic_file.h"
#include "library/library_view_model.h"
#include "search/vector_index.h"
#include "store/index_store.h"
#include "store/index_store_chunks.h"
#include "store/index_store_files.h"
#include "store/index_store_scopes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

namespace orvane {

namespace {

using namespace std::chrono_literals;

// A fixture of a few dozen files is read within seconds; two minutes is for a
// machine that is busy with everything else.
constexpr int kSeedPolls = 240;           // of 0.5 s
constexpr double kRefreshSeconds = 5.0;   // for the window to list what the store holds
constexpr auto kSettleInterval = 100ms;
// Reading a few dozen small files takes seconds; this is for a busy machine.
constexpr double kIndexedSeconds = 90;

}  // namespace

LibrarySuite::LibrarySuite(AppState& state, LibrarySuiteHooks hooks, std::string logPrefix)
    : ReportSuite(SelfTest::SuiteServices::forApplication(state), std::move(logPrefix)),
      state_(state),
      store_(state.store()),
      hooks_(std::move(hooks)) {}

LibraryViewModel* LibrarySuite::model() const { return hooks_.libraryModel ? hooks_.libraryModel() : nullptr; }

std::vector<RecordItem> LibrarySuite::files() const {
    auto rows = store_.scopesFacet().records(LibraryScope::all(), std::nullopt, false);
    std::erase_if(rows, [](const RecordItem& row) { return row.id < 0; });
    return rows;
}

void LibrarySuite::seed(std::string_view word, const Fixture& fixture, std::size_t wanted,
                        std::function<void()> then) {
    // Without a folder nothing is added and root_ stays "/", yet the wait below still runs and the
    // note records how many files were found.
    if (const auto folder = SelfTest::freshFixtureFolder(word)) {
        root_ = *folder;
        for (const auto& [name, text] : fixture) writeFileAtomically((root_ / name).string(), text);
        state_.watchedFolders().addFolder(root_);
    }
    auto suite = shared_from_this();
    SelfTest::pollEvery(
        main(), 500ms, kSeedPolls, [suite, wanted](int) { return suite->files().size() >= wanted; },
        [suite, then = std::move(then)](bool) {
            suite->note(std::to_string(suite->files().size()) + " file(s) in the library");
            // Selected before refreshed(), which compares the window with the scope selected at
            // that moment.
            if (LibraryViewModel* window = suite->model()) window->setSelection(SidebarItem::all());
            suite->refreshed(then);
        });
}

void LibrarySuite::whenIndexed(std::function<void()> then) {
    auto suite = shared_from_this();
    settle(
        [suite] {
            IndexStore& store = suite->store_;
            auto ids = store.filesFacet().hiddenFileIds();
            for (const auto& file : suite->files()) ids.insert(file.id);
            // An empty text counts as read; only an absent one keeps the wait going.
            return std::ranges::all_of(ids, [&](std::int64_t id) { return store.filesFacet().content(id).has_value(); }) &&
                   suite->state_.vectorIndex().liveRows() == store.chunksFacet().chunkRowCount();
        },
        kIndexedSeconds, std::move(then));
}

void LibrarySuite::settle(std::function<bool()> ready, double seconds, std::function<void()> then) {
    // Ten polls a second: 5.0 s gives 50 polls and 90 s gives 900. Very short times still get one.
    const int polls = std::max(1, static_cast<int>(std::lround(seconds * 10)));
    // Posted, not called, so `then` does not run inside the caller even when there is nothing to
    // wait for.
    if (ready()) return main().post(std::move(then));
    SelfTest::pollEvery(
        main(), kSettleInterval, polls, [ready = std::move(ready)](int) { return ready(); },
        [then = std::move(then)](bool) { then(); });
}

void LibrarySuite::refreshed(std::function<void()> then) {
    LibraryViewModel* window = model();
    if (!window) return then();
    window->refreshRecords();
    auto suite = shared_from_this();
    settle(
        [suite] {
            // Fetched again on each poll because the window can close during the wait, which then
            // ends at once.
            LibraryViewModel* window = suite->model();
            if (!window) return true;
            const auto expected = suite->store_.scopesFacet().fileIdsInScope(scopeOf(window->selection()), std::nullopt, false);
            std::set<std::int64_t> shown;
            for (const auto& row : window->records()) {
                if (row.id >= 0) shown.insert(row.id);
            }
            // Compared as sets of ids, so row order does not matter and rows with negative ids are
            // ignored.
            return shown == expected;
        },
        kRefreshSeconds, std::move(then));
}

}  // namespace orvane

/*
 * Creates a few Cairns and files, sends the library window moves, insertions and drops whose
 * targets are out of range, deleted or circular, and reads the store to see what they did. The
 * work is a chain of callbacks: seeding, a pause for the sidebar, the reordering checks, the drop
 * checks, then the report. The stages share cairnIds_: seeding fills it, reordering takes its
 * deleted Cairn out, and the drop checks use what is left. Later callbacks ask for the window
 * again, since it may be gone by then.
 */
#include "selftest/qa_drops.h"

#include "app/app_state.h"
#include "library/library_view_model.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>

namespace orvane {

namespace {

using namespace std::chrono_literals;

constexpr int kCairns = 5;
constexpr int kFiles = 3;
constexpr double kSidebarSeconds = 3;

// Takes the first `limit` usable ids in row order. Rows with a negative id are skipped and do not
// count towards the limit: ids -1, 4, 7, 9 with a limit of 2 give 4 and 7.
std::vector<std::int64_t> fileIdsOf(const std::vector<RecordItem>& rows, std::size_t limit) {
    std::vector<std::int64_t> ids;
    for (const auto& row : rows) {
        if (ids.size() == limit) break;
        if (row.id >= 0) ids.push_back(row.id);
    }
    return ids;
}

}  // namespace

QADrops::QADrops(AppState& state, LibrarySuiteHooks hooks) : LibrarySuite(state, std::move(hooks), "Orvane QA drop: ") {}

void QADrops::runIfRequested(AppState& state, LibrarySuiteHooks hooks) {
    start<QADrops>(state, "ORVANE_QA_DROPS", std::move(hooks));
}

// With 1 under 2 and 2 under 1, a walk from 1 records 1, then 2, and meets 1 again, so it returns
// true. A Cairn without a parent, or a parent id absent from the list, ends the walk with false.
bool QADrops::walkUpLoops(const std::vector<Cairn>& cairns, std::int64_t from) {
    std::set<std::int64_t> seen;
    std::int64_t current = from;
    for (int visited = 0; visited < kLongestWalk; ++visited) {
        if (!seen.insert(current).second) return true;
        const auto at = std::ranges::find_if(cairns, [&](const Cairn& c) { return c.id == current; });
        if (at == cairns.end() || !at->parentId) return false;
        current = *at->parentId;
    }
    return false;
}

// Each parent comes before its children. A Cairn whose children are not set counts as a leaf.
std::vector<std::int64_t> QADrops::treeIds(const std::vector<Cairn>& tree) {
    std::vector<std::int64_t> ids;
    for (const auto& cairn : tree) {
        ids.push_back(cairn.id);
        if (cairn.children) std::ranges::copy(treeIds(*cairn.children), std::back_inserter(ids));
    }
    return ids;
}

void QADrops::run() {
    if (!model()) {
        finding("no library window, so there is nothing to drop onto");
        return report();
    }
    // Three files of its own, so that the file drops have something to file.
    Fixture fixture;
    for (int i = 0; i < kFiles; ++i) {
        fixture.emplace_back("drop-" + std::to_string(i) + ".md", "# Dropped " + std::to_string(i) + "\n\nEscrow.\n");
    }
    auto suite = self<QADrops>();
    seed("drops", fixture, kFiles, [suite] {
        LibraryViewModel* window = suite->model();
        if (!window) return suite->report();
        for (int i = 0; i < kCairns; ++i) {
            // A Cairn that could not be created is left out, so cairnIds_ may be shorter than
            // kCairns or empty; the later steps test for that before they use it.
            if (const auto id = suite->store_.cairnsFacet().createCairn("drop-" + std::to_string(i), std::nullopt)) {
                suite->cairnIds_.push_back(*id);
            }
        }
        window->refreshSidebar();
        // The sidebar publishes its tree in the background; a second is plenty.
        SelfTest::after(suite->main(), 1s, [suite] {
            // The drop checks go in as a continuation because checkReordering returns before its
            // wait for the sidebar is over. Calling them after it instead would mix their changes
            // into the reachability check.
            suite->checkReordering([suite] {
                suite->checkDropTargets();
                suite->report();
            });
        });
    });
}

void QADrops::step(const char* name) { note(name); }

std::size_t QADrops::memberCount(std::int64_t cairn) {
    return store_.scopesFacet().records(LibraryScope::cairn(cairn), std::nullopt, false).size();
}

// Every path must end in `then`, the early return included, or the suite would never report.
void QADrops::checkReordering(std::function<void()> then) {
    LibraryViewModel* window = model();
    if (!window) return then();
    // Counted before the deletion below, and also the base for the bad positions: with 5 Cairns, n
    // + 5 is 10 and the last possible index is 4.
    const int n = static_cast<int>(store_.cairnsFacet().cairns().size());
    step("reorder from an index past the end");
    window->moveCairns(std::nullopt, {n + 5}, 0);
    step("reorder to a destination past the end");
    window->moveCairns(std::nullopt, {0}, n + 5);
    step("reorder with an empty source");
    window->moveCairns(std::nullopt, {}, 1);
    step("reorder several indices, some of them gone");
    window->moveCairns(std::nullopt, {0, n + 2, n + 3}, 1);
    step("reorder inside a Cairn that does not exist");
    window->moveCairns(-1, {0}, 0);
    step("reorder inside a Cairn that was just deleted");
    if (!cairnIds_.empty()) {
        // The deletion goes straight to the store, and the move follows at once, while the sidebar
        // may still show the old tree. The id leaves cairnIds_ afterwards so that later steps work
        // on Cairns that still exist.
        const auto deleted = cairnIds_.back();
        store_.cairnsFacet().deleteCairn(deleted).ignoreFailure();
        window->refreshSidebar();
        window->moveCairns(deleted, {0}, 1);
        cairnIds_.pop_back();
    }
    step("insert at a position past the end");
    if (!cairnIds_.empty()) window->insertCairn(cairnIds_.front(), std::nullopt, 9999);
    step("insert at a negative position");
    if (!cairnIds_.empty()) window->insertCairn(cairnIds_.front(), std::nullopt, -5);
    step("insert into a Cairn that does not exist");
    if (!cairnIds_.empty()) window->insertCairn(cairnIds_.front(), -1, 0);

    // Only the deletion above may change the count: 5 before and 4 now passes, while 3 or 5 is a
    // finding.
    const int m = static_cast<int>(store_.cairnsFacet().cairns().size());
    if (m != n - 1) {
        finding("reordering with positions that no longer exist changed how many Cairns there are: " + std::to_string(n) +
                " → " + std::to_string(m) + " (one deletion was expected)");
    }
    window->refreshSidebar();
    // The sidebar publishes its tree in the background: the check reads the
    // tree once it holds every Cairn, or as it stands after a few seconds.
    auto suite = self<QADrops>();
    // Counts the store's Cairns that the sidebar's tree lacks. Without a window it gives 0, which
    // ends the wait and raises no finding; the explicit type keeps both returns of the lambda the
    // same.
    auto unreachable = [suite] {
        LibraryViewModel* window = suite->model();
        if (!window) return std::ptrdiff_t{0};
        const auto shown = treeIds(window->cairns());
        const std::set<std::int64_t> reachable(shown.begin(), shown.end());
        return std::ranges::count_if(suite->store_.cairnsFacet().cairns(), [&](const Cairn& c) { return !reachable.contains(c.id); });
    };
    settle([unreachable] { return unreachable() == 0; }, kSidebarSeconds, [suite, unreachable, then = std::move(then)] {
        // Counted afresh, because this also runs when the time is up and some Cairns are still
        // absent.
        if (const auto count = unreachable(); count > 0) {
            suite->finding(std::to_string(count) + " Cairn(s) are in the library but not reachable from the sidebar "
                           "after a reorder — they and their files have disappeared from view");
        }
        then();
    });
}

void QADrops::checkDropTargets() {
    LibraryViewModel* window = model();
    if (!window) return;
    const auto fileIds = fileIdsOf(store_.scopesFacet().records(LibraryScope::all(), std::nullopt, false), 3);

    step("drop files onto a deleted Cairn");
    // Creating and then deleting a Cairn yields an id that was valid a moment ago, as a stale drag
    // would carry.
    if (const auto gone = store_.cairnsFacet().createCairn("about-to-go", std::nullopt)) {
        store_.cairnsFacet().deleteCairn(*gone).ignoreFailure();
        window->addFiles(fileIds, *gone);
        if (memberCount(*gone) != 0) finding("files dropped onto a Cairn that had just been deleted were filed into it");
    }
    step("drop nothing onto a Cairn");
    if (!cairnIds_.empty()) window->addFiles({}, cairnIds_.front());
    step("drop files onto a Cairn twice");
    if (!cairnIds_.empty()) {
        const auto target = cairnIds_.front();
        window->addFiles(fileIds, target);
        const auto once = memberCount(target);
        window->addFiles(fileIds, target);
        const auto twice = memberCount(target);
        // Both counts are taken before the files are removed again, and the removal leaves the
        // target without them for the steps that follow.
        store_.cairnsFacet().removeFiles(fileIds, target).ignoreFailure();
        if (once != twice) {
            // Signed arithmetic keeps the difference readable if the second count is lower: 3 then
            // 2 gives -1, where unsigned values would wrap to a huge number.
            finding("dropping the same files onto a Cairn twice filed them " +
                    std::to_string(static_cast<std::int64_t>(twice) - static_cast<std::int64_t>(once)) + " extra time(s)");
        }
    }
    step("drop a Cairn onto itself");
    if (!cairnIds_.empty()) {
        const auto u = cairnIds_.front();
        window->nestCairn(u, u);
        // The parent is read back from the store, so the verdict does not depend on the sidebar
        // having caught up.
        const auto cairns = store_.cairnsFacet().cairns();
        const auto at = std::ranges::find_if(cairns, [&](const Cairn& c) { return c.id == u; });
        if (at != cairns.end() && at->parentId == u) finding("a Cairn dropped onto itself became its own parent");
    }
    step("make a cycle out of two Cairns");
    if (cairnIds_.size() >= 2) {
        const auto a = cairnIds_[0], b = cairnIds_[1];
        // The first nesting is legitimate and puts b under a. Only the second would close the
        // loop, so the order sets up the case.
        window->nestCairn(b, a);
        window->nestCairn(a, b);
        if (walkUpLoops(store_.cairnsFacet().cairns(), a)) {
            finding("two Cairns were dropped into each other and formed a loop — walking up from one never reaches the root");
        }
        // Putting b back at the top level breaks the loop if one was formed, and otherwise undoes
        // the first nesting.
        store_.cairnsFacet().setCairnParent(b, std::nullopt).ignoreFailure();
    }
    step("tag files by dropping onto a tag that was deleted");
    store_.tagsFacet().createTag("drop-tag").ignoreFailure();
    store_.tagsFacet().deleteTag("drop-tag").ignoreFailure();
    window->addTag("drop-tag", fileIds);
}

void QADrops::report() {
    // Comes before finishReport so that a store failure is among the findings it reports.
    addStoreFailureFinding();
    SelfTest::ReportText text;
    text.title = "Orvane drops and reordering — ";
    text.confirmations = {"every drop that landed somewhere that had moved, gone, or never existed was",
                          "absorbed without losing a Cairn, forming a loop, or filing anything twice"};
    finishReport(std::move(text));
}

}  // namespace orvane

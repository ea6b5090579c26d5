// The probes of the library window's search: the field's placeholder and the
// Find command's focus, browse refreshes in flight against a search, and a
// search's first paint and order as the window shows it. Each drives the live
// view model of the main window from one task on the main thread, reading its
// published state only between its own waits.

#include "app/app_state.h"
#include "app/watched_folders.h"
#include "base/text.h"
#include "library/library_view_model.h"
#include "selftest/qa_probes.h"
#include "selftest/self_test.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_scopes.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>

namespace orvane {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kFocusVariable = "ORVANE_QA_SEARCH_FOCUS";
constexpr std::string_view kRaceVariable = "ORVANE_QA_SEARCH_RACE";
constexpr std::string_view kRaceFolderVariable = "ORVANE_QA_RACE_FOLDER";
constexpr std::string_view kTimingVariable = "ORVANE_QA_SEARCH_TIMING";
constexpr std::string_view kTimingCairnVariable = "ORVANE_QA_SEARCH_CAIRN";

// The window's model (and the race's corpus) is looked for this often, this many times.
constexpr Duration kModelPoll = 250ms;
// waitForModel makes the first read itself and leaves the other 119 to its poll. At 250 ms apart,
// a window gets about half a minute to appear before the probe gives up.
constexpr int kModelReads = 120;
// Time the window is given to show a new placeholder and a new focus.
constexpr Duration kPlaceholderSettle = 800ms;
constexpr Duration kFocusSettle = 600ms;
// The race: refreshes started before the search, and the waits around it.
constexpr int kInFlightRefreshes = 20;
constexpr Duration kCorpusSettle = 2s;
constexpr Duration kSearchPoll = 100ms;
constexpr double kRaceSearchLimitSeconds = 60;
constexpr Duration kRefreshesLand = 3s;
// The timing: how often the rows are sampled, and for how long at most.
constexpr Duration kTimingPoll = 20ms;
constexpr double kTimingLimitSeconds = 120;
constexpr Duration kTimingScopeSettle = 1500ms;

using QAProbes::idsOf;
using QAProbes::kIndexLoadTimeout;

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

// Reads the steady clock, so a change of the system's time during a run cannot distort a measured
// span.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Calls `found` with the window's model once `ready` holds for it, reading at
// once and then every 0.25 s; `missing` after 120 reads that failed.
void waitForModel(AppState& state, std::function<LibraryViewModel*()> model,
                  std::function<bool(LibraryViewModel&)> ready, std::function<void(LibraryViewModel&)> found,
                  Work missing) {
    // Asks the hook afresh on each call, because the window and its model can go away between
    // reads. An empty hook counts as no model, so code reached through `found` may call
    // hooks.libraryModel without testing the hook, but must still test the pointer it returns.
    auto read = [model, ready]() -> LibraryViewModel* {
        LibraryViewModel* current = model ? model() : nullptr;
        return current && ready(*current) ? current : nullptr;
    };
    // A model that is ready now gets its callback inside this call, before waitForModel returns;
    // otherwise the callback comes later, from the poll.
    if (LibraryViewModel* now = read()) return found(*now);
    SelfTest::pollEvery(
        state.main(), kModelPoll, kModelReads - 1, [read](int) { return read() != nullptr; },
        [read, found, missing](bool held) {
            // The poll hands over only a bool, so the model is read again here. A model that went
            // away or stopped being ready since the last read ends in `missing` too.
            LibraryViewModel* now = held ? read() : nullptr;
            if (now) {
                found(*now);
            } else {
                missing();
            }
        });
}

// For probes that need only the window; the race passes its own test, because it also needs rows
// in the list.
bool anyModel(LibraryViewModel&) { return true; }

}  // namespace

// The size test has to come first: this form of std::equal reads as many elements of `final` as
// `early` has, and would run past the end of a shorter list. {3, 1} is a prefix of {3, 1, 2} but
// not of {1, 3, 2}, and an empty `early` is a prefix of any list.
bool QAProbes::isPrefix(const std::vector<std::int64_t>& early, const std::vector<std::int64_t>& final) {
    return final.size() >= early.size() && std::equal(early.begin(), early.end(), final.begin());
}

// ---- Search focus ----

void QAProbes::searchFocus(AppState& state, WindowHooks hooks) {
    if (!SelfTest::requested(state, kFocusVariable)) return;
    // The callbacks hold `state` by reference and the hooks by copy, so the application state must
    // outlive the waits of the probe, while the caller's hooks need not.
    SelfTest::startOnMain(state, [&state, hooks] {
        state.waitForIndexLoaded(kIndexLoadTimeout, [&state, hooks] {
            waitForModel(
                state, hooks.libraryModel, anyModel,
                [&state, hooks](LibraryViewModel& model) {
                    auto probe = std::make_shared<SelfTest::Probe>("SEARCH FOCUS");
                    // Read before the probe selects anything, so the check expects the window to
                    // start on the whole library.
                    const std::string root = model.searchScopeLabel();
                    probe->detail("placeholder at library root: " + inQuotes(root));
                    probe->check(root == "Search All Files",
                                 "library root should read Search All Files, matching the sidebar row");
                    // The last step whether or not there is a Cairn to select. It finishes the
                    // probe, so any further check has to come before it.
                    auto focusCheck = [&state, hooks, probe] {
                        if (hooks.find) hooks.find();
                        SelfTest::after(state.main(), kFocusSettle, [hooks, probe] {
                            // A missing hook and a missing focus both give nullopt, which prints
                            // as "nil" and fails the check. A focused widget that takes no text
                            // fails as well, with its class named in the detail line.
                            const auto focus = hooks.libraryFocus ? hooks.libraryFocus() : std::nullopt;
                            probe->detail("first responder after Ctrl+F: " + (focus ? focus->className : "nil"));
                            probe->check(focus && focus->editsText, "Ctrl+F did not put the cursor in the search field");
                            probe->finish();
                        });
                    };
                    const auto cairns = state.store().cairnsFacet().cairns();
                    // Having no Cairn counts as a failed check but does not end the run, so the
                    // focus is still tested and reported.
                    if (cairns.empty()) {
                        probe->check(false, "no Cairn to select");
                        return focusCheck();
                    }
                    model.setSelection(SidebarItem::cairn(cairns.front().id));
                    SelfTest::after(state.main(), kPlaceholderSettle, [hooks, probe, focusCheck] {
                        // The outer `model` reference is not carried across the wait; the window
                        // may have closed by now. A null model leaves an empty label, which fails
                        // the check below.
                        LibraryViewModel* model = hooks.libraryModel();
                        const std::string inCairn = model ? model->searchScopeLabel() : std::string();
                        probe->detail("placeholder in a Cairn: " + inQuotes(inCairn));
                        // "Search All Files" also begins with "Search ", so the prefix test alone
                        // would pass a placeholder that never changed.
                        probe->check(inCairn.starts_with("Search ") && inCairn != "Search All Files",
                                     "a Cairn should name itself in the placeholder, got " + inQuotes(inCairn));
                        focusCheck();
                    });
                },
                [] { SelfTest::Probe::cannotStart("SEARCH FOCUS", "no model"); });
        });
    });
}

// ---- Search race ----

namespace {

// What the steps of one race share. Each pending callback holds it by shared_ptr, so it lives
// until the last step: raceWaitForSearch, then raceSearchApplied, then raceAfterRefreshesLanded.
// browseCount is taken before the search and anchors once it has been applied, and the last step
// compares against both.
struct Race {
    AppState& state;
    QAProbes::WindowHooks hooks;
    std::string query;
    std::shared_ptr<SelfTest::Probe> probe;
    std::size_t browseCount = 0;
    std::set<std::int64_t> anchors;
    double waited = 0;
};

// The files of the library whose name holds the anchor word.
std::set<std::int64_t> anchorFiles(IndexStore& store) {
    // Taken from the store's records and not from the window's list, so that rows the list lacks
    // can be counted. The word is kRaceAnchor whatever the query is, so the race needs a query
    // that finds those names.
    std::set<std::int64_t> anchors;
    for (const auto& record : store.scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
        std::string name = record.name;
        // Lower case lets "Anchor-7.md" match "anchor". The parameter is unsigned because tolower
        // is undefined for negative values, which the bytes of a non-ASCII name can be where char
        // is signed.
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (name.find(QAProbes::kRaceAnchor) != std::string::npos) anchors.insert(record.id);
    }
    return anchors;
}

// Counts rows, not distinct ids, so comparing the result with anchors.size() relies on a file
// having at most one row.
std::size_t anchorsShown(const std::set<std::int64_t>& anchors, const std::vector<RecordItem>& rows) {
    return static_cast<std::size_t>(
        std::ranges::count_if(rows, [&](const RecordItem& row) { return anchors.count(row.id) > 0; }));
}

// The verdict, reached after the refreshes had time to land. A window closed by then gives no rows
// and an empty search text, which fails the last check instead of dereferencing null.
void raceAfterRefreshesLanded(std::shared_ptr<Race> race) {
    LibraryViewModel* model = race->hooks.libraryModel();
    SelfTest::Probe& probe = *race->probe;
    const std::vector<RecordItem> rows = model ? model->records() : std::vector<RecordItem>{};
    probe.detail("after the in-flight refreshes landed \u2192 " + std::to_string(rows.size()) + " rows");
    // With 5 anchors and 3 of them still listed, `gone` is 2.
    const auto gone = race->anchors.size() - anchorsShown(race->anchors, rows);
    probe.check(gone == 0, "a browse refresh REPLACED the search results: " + std::to_string(gone) +
                               " name match(es) gone");
    // A list that fell back to the whole library still holds the anchors, so `gone` stays 0. If 5
    // hits became the 100 browsed rows, it is this comparison, 100 < 100, that fails.
    probe.check(rows.size() < race->browseCount, "results grew to the whole library (" + std::to_string(rows.size()) +
                                                     " of " + std::to_string(race->browseCount) +
                                                     ") \u2014 the wipe this guards against");
    const std::string text = model ? model->searchText() : std::string();
    // The rows could look right although the search had been dropped, so the field must also still
    // hold two characters after trimming; "a " would fail.
    probe.check(trimmedWhitespace(text).size() >= 2, "search stopped being active");
    probe.finish();
}

// Establishes that the corpus can show the race at all: there are anchors, the search lists them,
// and it lists fewer rows than browsing did. A failed check does not stop the run; the later step
// still follows.
void raceSearchApplied(std::shared_ptr<Race> race) {
    LibraryViewModel* model = race->hooks.libraryModel();
    SelfTest::Probe& probe = *race->probe;
    const std::vector<RecordItem> hits = model ? model->records() : std::vector<RecordItem>{};
    probe.detail("search " + inQuotes(race->query) + " \u2192 " + std::to_string(hits.size()) + " hits");
    race->anchors = anchorFiles(race->state.store());
    probe.detail("anchor files (name contains the query): " + std::to_string(race->anchors.size()));
    probe.check(!race->anchors.empty(), "corpus has no name matches to anchor on");
    probe.check(!hits.empty(), "search found nothing \u2014 corpus cannot test the race");
    probe.check(anchorsShown(race->anchors, hits) == race->anchors.size(),
                "search did not return all " + std::to_string(race->anchors.size()) + " name matches to begin with");
    probe.check(hits.size() < race->browseCount, "search returned the whole library; the race would be invisible");
    SelfTest::after(race->state.main(), kRefreshesLand, [race] { raceAfterRefreshesLanded(race); });
}

// Called straight after setSearchText, so it relies on isSearching being true by then; a false
// reading is taken as a finished search. Running out of time goes on to the same checks, with
// whatever rows are shown.
void raceWaitForSearch(std::shared_ptr<Race> race) {
    LibraryViewModel* model = race->hooks.libraryModel();
    if (!model || !model->isSearching() || race->waited >= kRaceSearchLimitSeconds) return raceSearchApplied(race);
    SelfTest::after(race->state.main(), kSearchPoll, [race] {
        // Adds the nominal interval, not clock time, so the 60 s limit means about 600 polls and
        // lasts longer on a busy main thread.
        race->waited += std::chrono::duration<double>(kSearchPoll).count();
        raceWaitForSearch(race);
    });
}

}  // namespace

void QAProbes::searchRace(AppState& state, WindowHooks hooks) {
    if (!SelfTest::requested(state, kRaceVariable)) return;
    const std::string query = QAProbes::variable(kRaceVariable).value_or("");
    const auto folder = QAProbes::variable(kRaceFolderVariable);
    SelfTest::startOnMain(state, [&state, hooks, query, folder] {
        state.waitForIndexLoaded(kIndexLoadTimeout, [&state, hooks, query, folder] {
            if (folder) state.watchedFolders().addFolder(fs::path(*folder));
            // The list itself, not the store: on a slow machine its refresh of a
            // large library lands seconds after the rows are in the store.
            const auto withCorpus = [](LibraryViewModel& model) { return !model.records().empty(); };
            waitForModel(
                state, hooks.libraryModel, withCorpus,
                [&state, hooks, query](LibraryViewModel&) {
                    // The list counts as ready with its first row, so this pause lets the rest of
                    // the corpus arrive before browseCount is taken from it.
                    SelfTest::after(state.main(), kCorpusSettle, [&state, hooks, query] {
                        LibraryViewModel* model = hooks.libraryModel();
                        if (!model) return SelfTest::Probe::cannotStart("SEARCH RACE", "no model/corpus");
                        auto race = std::make_shared<Race>(Race{state, hooks, query, {}, 0, {}, 0});
                        race->probe = std::make_shared<SelfTest::Probe>("SEARCH RACE");
                        race->browseCount = model->records().size();
                        race->probe->detail("browsing shows " + std::to_string(race->browseCount) + " items");
                        // The refreshes and the search start in one callback with no wait between
                        // them. A pause here would let the refreshes land before the search, and
                        // there would be no race to observe.
                        for (int i = 0; i < kInFlightRefreshes; ++i) model->refreshRecords();
                        model->setSearchText(query);
                        raceWaitForSearch(race);
                    });
                },
                [] { SelfTest::Probe::cannotStart("SEARCH RACE", "no model/corpus"); });
        });
    });
}

// ---- Search timing ----

namespace {

// What the steps of one timing share. `before` and t0 must be set before the search text, since
// timingSample judges rows against the one and measures from the other. firstPaint stays absent
// until a new list is seen, and firstRows means something only once it is set.
struct Timing {
    AppState& state;
    QAProbes::WindowHooks hooks;
    std::string query;
    std::shared_ptr<SelfTest::Probe> probe;
    std::vector<std::int64_t> before;
    std::chrono::steady_clock::time_point t0;
    double polled = 0;
    std::optional<double> firstPaint;
    std::vector<std::int64_t> firstRows;
    // Hears every assignment of the rows, so that a first list shown between
    // two polls is seen too.
    std::uint64_t observer = 0;
};

void timingSummary(const std::shared_ptr<Timing>& timing, double end) {
    LibraryViewModel* model = timing->hooks.libraryModel();
    // An observer of 0 stands for none registered. Clearing it afterwards keeps a second call from
    // removing the same one again.
    if (model && timing->observer) model->unobserve(timing->observer);
    timing->observer = 0;
    const auto rows = model ? model->records().size() : 0;
    char line[512];
    std::snprintf(line, sizeof line, "query %s \u2192 %d rows, %.1f s wall (includes the 180 ms debounce)",
                  timing->query.c_str(), static_cast<int>(rows), end);
    timing->probe->line(line);
    timing->probe->line("(stage breakdown is in the log line above: Orvane search STAGES \u2026)");
    timing->probe->finish(false);
}

void timingSample(const std::shared_ptr<Timing>& timing) {
    // Called from both the observer and the poll, so only the first hit may count. With {1, 2, 3}
    // listed before the search, an emptied list or the same three rows is no paint, while {2} is.
    if (timing->firstPaint) return;
    LibraryViewModel* model = timing->hooks.libraryModel();
    if (!model) return;
    const auto rows = idsOf(model->records());
    if (rows.empty() || rows == timing->before) return;
    timing->firstPaint = secondsSince(timing->t0);
    timing->firstRows = rows;
}

void timingPoll(std::shared_ptr<Timing> timing) {
    SelfTest::after(timing->state.main(), kTimingPoll, [timing] {
        timing->polled += std::chrono::duration<double>(kTimingPoll).count();
        LibraryViewModel* model = timing->hooks.libraryModel();
        // Like the race's limit this adds up intervals: 120 s at 20 ms is about 6000 polls.
        if (model && model->isSearching() && timing->polled < kTimingLimitSeconds) {
            timingSample(timing);
            return timingPoll(timing);
        }
        // The end is noticed on a tick, so this figure can run a poll interval or more past the
        // moment the search finished.
        const double end = secondsSince(timing->t0);
        const auto final = model ? idsOf(model->records()) : std::vector<std::int64_t>{};
        if (!timing->firstPaint) {
            timing->probe->detail("first paint: never (no partial publish)");
        } else {
            char line[128];
            std::snprintf(line, sizeof line, "first paint: %.2f s with %d rows", *timing->firstPaint,
                          static_cast<int>(timing->firstRows.size()));
            timing->probe->detail(line);
            timing->probe->detail(std::string("early list is a prefix of the final: ") +
                                  (QAProbes::isPrefix(timing->firstRows, final) ? "YES" : "NO \u2014 rows would re-sort"));
        }
        timingSummary(timing, end);
    });
}

}  // namespace

void QAProbes::searchTiming(AppState& state, WindowHooks hooks) {
    if (!SelfTest::requested(state, kTimingVariable)) return;
    const std::string query = QAProbes::variable(kTimingVariable).value_or("");
    const auto cairn = SelfTest::integerValue(QAProbes::variable(kTimingCairnVariable).value_or(""));
    SelfTest::startOnMain(state, [&state, hooks, query, cairn] {
        state.waitForIndexLoaded(kIndexLoadTimeout, [&state, hooks, query, cairn] {
            waitForModel(
                state, hooks.libraryModel, anyModel,
                [&state, hooks, query, cairn](LibraryViewModel& model) {
                    auto timing = std::make_shared<Timing>(Timing{state, hooks, query, {}, {}, {}, 0, {}, {}});
                    timing->probe = std::make_shared<SelfTest::Probe>("SEARCH TIMING");
                    if (cairn) {
                        model.setSelection(SidebarItem::cairn(*cairn));
                        timing->probe->line("scope: cairn " + std::to_string(*cairn));
                    }
                    model.setSearchScope(SearchScope::current);
                    // The selection and scope need time to reach the list. A browse list that
                    // arrived after `before` was taken would differ from it and pass for the first
                    // paint.
                    SelfTest::after(state.main(), kTimingScopeSettle, [timing] {
                        LibraryViewModel* model = timing->hooks.libraryModel();
                        if (!model) return timing->probe->cannotRun("the library window closed");
                        timing->before = idsOf(model->records());
                        timing->t0 = std::chrono::steady_clock::now();
                        // The observer is registered before the text is set, so rows assigned
                        // during that call are heard too. It holds the timing weakly, so that the
                        // model does not keep the timing and its probe alive.
                        timing->observer = model->observe([weak = std::weak_ptr<Timing>(timing)](
                                                              LibraryViewModel::Property property) {
                            if (property != LibraryViewModel::Property::records) return;
                            if (const auto held = weak.lock()) timingSample(held);
                        });
                        model->setSearchText(timing->query);
                        // No search under way right after the text was set leaves nothing to poll
                        // for, so the summary follows at once.
                        if (!model->isSearching()) {
                            timing->probe->detail("first paint: never (no partial publish)");
                            return timingSummary(timing, secondsSince(timing->t0));
                        }
                        timingSample(timing);
                        timingPoll(timing);
                    });
                },
                [] { SelfTest::Probe::cannotStart("SEARCH TIMING", "no library model"); });
        });
    });
}

}  // namespace orvane

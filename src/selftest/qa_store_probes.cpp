// The probes of the index store's answers and the indexing figures: Cairn
// membership, the two scope queries, the page locators of a paged document and
// the re-read queue with the surplus beyond a pass. Each one task on the main
// thread, waiting without blocking while the import and indexing work.

#include "app/app_state.h"
#include "app/watched_folders.h"
#include "library/window_texts.h"
#include "selftest/qa_probes.h"
#include "selftest/self_test.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_chunks.h"
#include "store/index_store_reading.h"
#include "store/index_store_scopes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>

namespace orvane {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The value does double duty: its presence switches the probe on, and its text is the folder the
// probe watches.
constexpr std::string_view kCairnSearchVariable = "ORVANE_QA_CAIRN_SEARCH";
constexpr std::string_view kScopeIdsVariable = "ORVANE_QA_SCOPE_IDS";
// Like the Cairn variable, this both switches the probe on and names the folder to watch.
constexpr std::string_view kLocatorsVariable = "ORVANE_QA_LOCATORS";
// Passed to chunkLocators as the suffix that picks the document. Without it the default file below
// is used.
constexpr std::string_view kLocatorFileVariable = "ORVANE_QA_LOCATOR_FILE";
constexpr std::string_view kRereadVariable = "ORVANE_QA_REREAD_REASON";
constexpr std::string_view kDefaultLocatorFile = "scan-test.pdf";

// Files and chunks are read again this often, this many times (about a minute).
constexpr Duration kStorePoll = 500ms;
constexpr int kStoreReads = 120;
// More chunks than this and the document has been read (a short one waits all reads).
constexpr std::size_t kEnoughChunks = 3;
// The monotonic finding shows at most this many locators.
constexpr std::size_t kShownLocators = 20;

using ProbePtr = std::shared_ptr<SelfTest::Probe>;

// Ids of the whole library, in the order records() returns them. An empty result is how the Cairn
// probe knows that nothing has been indexed yet.
std::vector<std::int64_t> libraryIds(AppState& state) {
    return QAProbes::idsOf(state.store().scopesFacet().records(LibraryScope::all(), std::nullopt, false));
}

bool holds(const std::set<std::int64_t>& ids, std::int64_t id) { return ids.count(id) > 0; }

// Builds one printf-style line. The format must match the argument types, because nothing checks
// them here. The buffer holds 255 characters and the terminator, and snprintf cuts anything longer
// instead of writing past the end.
template <typename... Values>
std::string formatted(const char* format, Values... values) {
    char line[256];
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

// Fractional seconds. Going through a double keeps the part below a second, which the scope
// timings depend on once multiplied by 1000 for milliseconds.
double secondsOf(std::chrono::steady_clock::duration span) { return std::chrono::duration<double>(span).count(); }

}  // namespace

// ---- Judgements ----

std::optional<std::string> QAProbes::variable(std::string_view name) {
    // A fresh look at the environment at each call. A variable that is not set gives nullopt,
    // while one set to an empty text gives an empty string, so callers can tell the two apart. The
    // value is returned as a copy and does not depend on the local map.
    const auto environment = SelfTest::processEnvironment();
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
}

// Keeps the order and any repeats of the records. Callers that need set behaviour build a std::set
// from the result.
std::vector<std::int64_t> QAProbes::idsOf(const std::vector<RecordItem>& records) {
    std::vector<std::int64_t> ids;
    ids.reserve(records.size());
    for (const auto& record : records) ids.push_back(record.id);
    return ids;
}

// Returns the number after the first "on page " that is directly followed by a digit. In "on page
// x, on page 12" the first hit has no digits, so the search moves on and yields 12. A text without
// such a number gives nullopt.
std::optional<std::int64_t> QAProbes::pageMarker(std::string_view text) {
    constexpr std::string_view kMarker = "on page ";
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Resuming one character past the last hit guarantees progress and still finds a marker that
    // begins soon after it.
    for (auto at = text.find(kMarker); at != std::string_view::npos; at = text.find(kMarker, at + 1)) {
        const std::size_t first = at + kMarker.size();
        std::size_t end = first;
        while (end < text.size() && digit(text[end])) ++end;
        // At least one digit is required, so integerValue gets a text of digits only.
        if (end > first) return SelfTest::integerValue(text.substr(first, end - first));
    }
    return std::nullopt;
}

// Writes {3, 5} as "[3, 5]" and an empty list as "[]".
std::string QAProbes::numberList(const std::vector<std::int64_t>& numbers) {
    std::string text = "[";
    for (std::size_t i = 0; i < numbers.size(); ++i) text += (i ? ", " : "") + std::to_string(numbers[i]);
    return text + "]";
}

// Holds each chunk's stored locator against the page number found in its own text. Locators count
// pages from 0 and the text counts from 1, so a chunk that says "on page 3" must carry locator 2.
// One chunk gives at most one finding; the order of the locators is judged once, after the loop.
std::vector<std::string> QAProbes::locatorFindings(const std::vector<ChunkLocatorRow>& chunks) {
    std::vector<std::string> findings;
    std::vector<std::int64_t> located;
    for (const auto& chunk : chunks) {
        // Chunks without a locator stay out of the order check, since they have no position to
        // compare.
        if (chunk.locator) located.push_back(*chunk.locator);
        const auto page = pageMarker(chunk.text);
        const std::string ord = "chunk " + std::to_string(chunk.ord);
        // Without a page in the text there is nothing to hold the locator against, so this case is
        // reported on its own and the comparison is skipped.
        if (!page) {
            findings.push_back(ord + ": no page marker in its text");
        } else if (!chunk.locator || *chunk.locator != *page - 1) {
            findings.push_back(ord + ": locator " + (chunk.locator ? std::to_string(*chunk.locator) : "NULL") +
                               ", text starts on page " + std::to_string(*page) + " (expected " +
                               std::to_string(*page - 1) + ")");
        }
    }
    // Equal neighbours pass, because several chunks may start on one page: 0, 0, 1 is in order, 0,
    // 2, 1 is not. The check relies on the chunks arriving in reading order.
    if (!std::is_sorted(located.begin(), located.end())) {
        // Cut only after the order has been judged, so the limit shortens the message and not the
        // check.
        located.resize(std::min(located.size(), kShownLocators));
        findings.push_back("locators are not monotonic: " + numberList(located));
    }
    return findings;
}

// ---- Cairn membership ----

void QAProbes::cairnSearch(AppState& state) {
    // Puts one file into a child Cairn and then asks about its parent. Direct membership must
    // leave the file out, and the subtree query must find it. The work runs in stages on the main
    // thread: wait for the index, add the folder, poll until a file is listed, then build the two
    // Cairns and judge.
    if (!SelfTest::requested(state, kCairnSearchVariable)) return;
    const fs::path folder = variable(kCairnSearchVariable).value_or("");
    SelfTest::startOnMain(state, [&state, folder] {
        state.waitForIndexLoaded(kIndexLoadTimeout, [&state, folder] {
            state.watchedFolders().addFolder(folder);
            // Shared by the two callbacks: each poll overwrites the list, and the final callback
            // uses the last reading.
            auto files = std::make_shared<std::vector<std::int64_t>>();
            SelfTest::pollEvery(
                state.main(), kStorePoll, kStoreReads,
                [&state, files](int) {
                    *files = libraryIds(state);
                    // One file is enough for this probe, so polling ends at the first non-empty
                    // listing and does not wait for the whole import.
                    return !files->empty();
                },
                [&state, files](bool) {
                    auto probe = std::make_shared<SelfTest::Probe>("CAIRN SEARCH");
                    // The list itself tells whether the wait succeeded, so the flag handed to this
                    // callback is not needed.
                    if (files->empty()) return probe->cannotRun("no files indexed");
                    const std::int64_t file = files->front();
                    IndexStore& store = state.store();
                    const std::optional<std::int64_t> parent = store.cairnsFacet().createCairn("QA Parent", std::nullopt);
                    // The child is attempted only when the parent exists, so a failed first step
                    // cannot be followed by a child without a parent id to hang on.
                    const std::optional<std::int64_t> child =
                        parent ? std::optional<std::int64_t>(store.cairnsFacet().createCairn("QA Child", *parent)) : std::nullopt;
                    if (!parent || !child) return probe->cannotRun("could not create cairns");
                    // A failure here is not reported on the spot. It shows in the checks below,
                    // where neither the subtree nor the child would contain the file.
                    store.cairnsFacet().addFiles({file}, *child).ignoreFailure();
                    probe->detail("parent " + std::to_string(*parent) + " has 0 files directly; child " +
                                  std::to_string(*child) + " has the file");
                    // The two queries differ only in the last argument: false asks for the
                    // parent's own members, true takes in the Cairns below it. With one file in
                    // the child the expected sizes are 0 and 1.
                    const auto direct = store.scopesFacet().fileIdsInScope(LibraryScope::cairn(*parent), std::nullopt, false);
                    const auto subtree = store.scopesFacet().fileIdsInScope(LibraryScope::cairn(*parent), std::nullopt, true);
                    probe->detail("direct members of parent: " + std::to_string(direct.size()));
                    probe->detail("subtree members of parent: " + std::to_string(subtree.size()));
                    probe->check(direct.empty(),
                                 "direct membership should be empty, got " + std::to_string(direct.size()));
                    probe->check(holds(subtree, file), "subtree search did NOT find the file in the child Cairn");
                    // Guards the other side: the file must still be found by a direct query on the
                    // Cairn it was added to.
                    probe->check(holds(store.scopesFacet().fileIdsInScope(LibraryScope::cairn(*child), std::nullopt, false), file),
                                 "the child Cairn lost its own file");
                    // records() is a separate query from fileIdsInScope(), so it is checked too: a
                    // listing of the parent must not take in the child's file.
                    probe->check(store.scopesFacet().records(LibraryScope::cairn(*parent), std::nullopt, false).empty(),
                                 "browsing the parent should still show no files of its own");
                    probe->finish();
                });
        });
    });
}

// ---- Scope ids ----

void QAProbes::scopeIds(AppState& state) {
    // Compares two ways to get the ids of the whole library: loading full records and keeping
    // their ids, or asking for the ids alone. It times both and then checks that they name the
    // same files.
    if (!SelfTest::requested(state, kScopeIdsVariable)) return;
    SelfTest::startOnMain(state, [&state] {
        state.waitForIndexLoaded(kIndexLoadTimeout, [&state] {
            SelfTest::Probe probe("SCOPE IDS");
            IndexStore& store = state.store();
            const auto all = LibraryScope::all();
            // The first call warms the statement cache, so that neither timing pays for it.
            store.scopesFacet().fileIdsInScope(all, std::nullopt, false);
            const auto t0 = std::chrono::steady_clock::now();
            // The timed span covers the query, the extraction of ids and the building of the set.
            // The id query delivers its result ready for the same comparison, so both spans end
            // with a comparable result.
            const auto recordIds = idsOf(store.scopesFacet().records(all, std::nullopt, false));
            const std::set<std::int64_t> fromRecords(recordIds.begin(), recordIds.end());
            const auto t1 = std::chrono::steady_clock::now();
            const auto fromIds = store.scopesFacet().fileIdsInScope(all, std::nullopt, false);
            const auto t2 = std::chrono::steady_clock::now();
            const double recordsMs = secondsOf(t1 - t0) * 1000;
            // Durations are in milliseconds from here on, hence the further factor of 1000
            // wherever a figure per row is given in microseconds. For example, 50 ms over 10,000
            // rows is 5.0 µs per row.
            const double idsMs = secondsOf(t2 - t1) * 1000;
            // Counted from the set, so this is the number of distinct ids.
            const auto rows = fromRecords.size();
            // At least 1, so that an empty library does not lead to a division by zero.
            const double perRow = static_cast<double>(std::max<std::size_t>(rows, 1));
            probe.line("scope: all  rows: " + std::to_string(rows));
            probe.detail(formatted("records(scope:).map(id): %8.1f ms  (%.1f \u00b5s/row)", recordsMs,
                                   recordsMs * 1000 / perRow));
            probe.detail(
                formatted("fileIds(scope:):         %8.1f ms  (%.1f \u00b5s/row)", idsMs, idsMs * 1000 / perRow));
            // How many times longer the records route took: 40 ms against 5 ms prints 8.0x. A span
            // measured as zero prints 0.0x instead of dividing by it.
            probe.detail(formatted("ratio: %.1fx", idsMs > 0 ? recordsMs / idsMs : 0.0));
            const bool equal = fromRecords == fromIds;
            probe.detail(std::string("SETS EQUAL: ") + (equal ? "YES" : "NO \u2014 DO NOT SHIP"));
            if (!equal) {
                std::vector<std::int64_t> onlyRecords, onlyIds;
                // set_difference needs both inputs sorted the same way, which std::set guarantees.
                // Running it in both directions tells ids missing from one query apart from ids
                // missing from the other.
                std::ranges::set_difference(fromRecords, fromIds, std::back_inserter(onlyRecords));
                std::ranges::set_difference(fromIds, fromRecords, std::back_inserter(onlyIds));
                probe.detail("only in records: " + std::to_string(onlyRecords.size()));
                probe.detail("only in fileIds: " + std::to_string(onlyIds.size()));
            }
            // The verdict is the SETS EQUAL line: the probe measures.
            probe.finish(false);
        });
    });
}

// ---- Page locators ----

void QAProbes::locators(AppState& state) {
    // Watches the folder, polls the chunks of one document until enough are stored, and prints
    // what locatorFindings makes of them. Each finding becomes a failed check of its own.
    if (!SelfTest::requested(state, kLocatorsVariable)) return;
    const fs::path folder = variable(kLocatorsVariable).value_or("");
    SelfTest::startOnMain(state, [&state, folder] {
        state.waitForIndexLoaded(kIndexLoadTimeout, [&state, folder] {
            state.watchedFolders().addFolder(folder);
            auto chunks = std::make_shared<std::vector<ChunkLocatorRow>>();
            SelfTest::pollEvery(
                state.main(), kStorePoll, kStoreReads,
                [&state, chunks](int) {
                    // Read again at every poll, so that a run can be pointed elsewhere.
                    const auto suffix = variable(kLocatorFileVariable).value_or(std::string(kDefaultLocatorFile));
                    *chunks = state.store().chunksFacet().chunkLocators(suffix);
                    // Four chunks or more end the wait early. A shorter document is judged on its
                    // last reading, once the reads have run out.
                    return chunks->size() > kEnoughChunks;
                },
                [chunks](bool) {
                    SelfTest::Probe probe("LOCATORS");
                    const auto located = std::ranges::count_if(*chunks, [](const auto& c) { return c.locator.has_value(); });
                    probe.line("chunks: " + std::to_string(chunks->size()));
                    probe.line("with a locator: " + std::to_string(located) + " / " + std::to_string(chunks->size()));
                    const auto findings = locatorFindings(*chunks);
                    probe.detail("checked " + std::to_string(chunks->size()) +
                                 " chunks against the page their text starts on");
                    // A set, so that many chunks on one page give one entry, in ascending order.
                    // The values are locators as stored, counted from 0: a chunk on page 1 appears
                    // as 0.
                    std::set<std::int64_t> pages;
                    for (const auto& chunk : *chunks) {
                        if (chunk.locator) pages.insert(*chunk.locator);
                    }
                    probe.detail("distinct pages covered: " + numberList({pages.begin(), pages.end()}));
                    for (const auto& finding : findings) probe.check(false, finding);
                    probe.finish();
                });
        });
    });
}

// ---- Re-read reasons and the surplus beyond a pass ----

namespace {

// Adds up the groups of the breakdown, including files queued without a reason. It asks the store
// afresh at each call, so calls before and after marking can be compared.
int waitingCount(IndexStore& store) {
    int sum = 0;
    for (const auto& group : store.readingFacet().pendingRereadBreakdown()) sum += group.count;
    return sum;
}

// The one reason of a breakdown of exactly one entry, for the findings.
std::string singleReason(const std::vector<RereadGroup>& breakdown) {
    // "nil" covers three cases: an empty breakdown, several groups, and one group that has no
    // reason.
    if (breakdown.size() != 1 || !breakdown.front().reason) return "nil";
    return std::string(rawValue(*breakdown.front().reason));
}

// Progress of a pass in its indexing phase, with `processed` of `total` documents done.
IndexingProgress indexingAt(int processed, int total) {
    return IndexingProgress{IndexingProgress::Phase::indexing, processed, total, ""};
}

// The figures of the status bar under passes the probe plays itself.
void checkSurplus(AppState& state, SelfTest::Probe& probe) {
    IndexingStatus& status = state.indexing;
    // The expected surplus is the marked files minus the size of the pass: 9,595 - 9,321 = 274 for
    // the first pass, 9,595 - 400 = 9,195 for the new work list and 5,000 - 400 = 4,600 for the
    // second pass. The three results differ, so a value left over from an earlier step is noticed.
    constexpr int kMarked = 9595, kPassSize = 9321, kNewWorkList = 400, kSecondMarked = 5000;
    // The marked count has to be in place before the pass is announced, because the surplus is
    // taken from it at that moment.
    status.pendingReread = kMarked;
    state.freezeSurplusIfNewPass(std::nullopt);
    status.setProgress(indexingAt(0, kPassSize));
    state.freezeSurplusIfNewPass(status.progress());
    // The reference for the rest of this pass: each later reading is compared with it.
    const int frozen = status.surplusBeyondPass.get();
    probe.detail("pass of 9,321 with 9,595 marked \u2192 surplus " + std::to_string(frozen));

    std::vector<std::int64_t> moved;
    // Ten steps, from 100 to 8,200 in strides of 900. Only the processed count changes, and that
    // must not move the surplus. Each deviating value is kept, so the finding shows how it
    // drifted.
    for (int processed = 100; processed <= 9000; processed += 900) {
        status.setProgress(indexingAt(processed, kPassSize));
        state.freezeSurplusIfNewPass(status.progress());
        if (status.surplusBeyondPass.get() != frozen) moved.push_back(status.surplusBeyondPass.get());
    }
    if (moved.empty()) {
        probe.detail("ok:   surplus held at " + std::to_string(frozen) + " across the whole pass");
    } else {
        probe.check(false, "surplus moved during the pass: " + std::to_string(frozen) + " \u2192 " + QAProbes::numberList(moved));
    }

    // Only the total changes here, from 9,321 to 400, with no idle moment in between and no step
    // of the pass counter. That alone must lead to a new surplus.
    status.setProgress(indexingAt(0, kNewWorkList));
    state.freezeSurplusIfNewPass(status.progress());
    if (status.surplusBeyondPass.get() == kMarked - kNewWorkList) {
        probe.detail("ok:   a new work list recomputed it (" + std::to_string(status.surplusBeyondPass.get()) + ")");
    } else {
        probe.check(false, "a new pass did not recompute the surplus");
    }

    // The harder case: the next pass has the same total of 400, so its size does not set it apart.
    // The old pass is ended, the marked count changes and the pass counter steps before the new
    // pass begins. A surplus kept from before would still read 9,195.
    status.setProgress(std::nullopt);
    state.freezeSurplusIfNewPass(std::nullopt);
    status.pendingReread = kSecondMarked;
    status.passClock.passes = status.passClock.passes.get() + 1;
    status.setProgress(indexingAt(0, kNewWorkList));
    state.freezeSurplusIfNewPass(status.progress());
    const int second = status.surplusBeyondPass.get();
    if (second == kSecondMarked - kNewWorkList) {
        probe.detail("ok:   a second pass of the same size recomputed it (" + std::to_string(second) + ")");
    } else {
        probe.check(false, "an equal-sized second pass kept a stale surplus (" + std::to_string(second) + ")");
    }
}

// A work budget is a deadline on the uptime clock: spent once it has passed.
void checkWorkBudget(SelfTest::Probe& probe) {
    using Uptime = std::chrono::steady_clock;
    // Strictly later than the deadline: a budget is not yet spent at the very instant it ends.
    const auto spent = [](Uptime::time_point deadline) { return Uptime::now() > deadline; };
    // A budget that ends at once. The sleep of 20 ms puts its deadline clearly in the past, while
    // the second one, 600 s ahead, cannot run out during the check.
    const auto first = Uptime::now();
    std::this_thread::sleep_for(20ms);
    const auto second = Uptime::now() + 600s;
    if (spent(first) && !spent(second)) {
        probe.detail("ok:   work budget expires when spent and not before");
    } else {
        probe.check(false, std::string("work budget misbehaved (spent=") + (spent(first) ? "true" : "false") +
                               ", unspent=" + (spent(second) ? "true" : "false") + ")");
    }
}

}  // namespace

// Marks six files in two steps and reads the queue after each. Four files with one reason must be
// named by that reason; two more with another must leave only a count. The checks of the surplus
// and the work budget follow in the same probe. Files already waiting are allowed for: every
// expected count is relative to the number at the start.
void QAProbes::rereadReason(AppState& state) {
    if (!SelfTest::requested(state, kRereadVariable)) return;
    SelfTest::startOnMain(state, [&state] {
        state.waitForIndexLoaded(kIndexLoadTimeout, [&state] {
            SelfTest::Probe probe("REREAD REASON");
            IndexStore& store = state.store();
            const auto files = libraryIds(state);
            constexpr std::size_t kNeeded = 6;
            if (files.size() < kNeeded) {
                return probe.cannotRun("need at least 6 indexed files, have " + std::to_string(files.size()));
            }
            const int start = waitingCount(store);
            if (start > 0) probe.detail("(starting from " + std::to_string(start) + " already marked)");
            // Files already in the queue are left out, because marking them again would not add
            // new entries, and the expected totals assume that each marked file adds one.
            const auto queued = store.readingFacet().pendingRereadIds();
            const std::set<std::int64_t> alreadyQueued(queued.begin(), queued.end());
            std::vector<std::int64_t> unmarked;
            std::ranges::copy_if(files, std::back_inserter(unmarked),
                                 [&](std::int64_t id) { return !holds(alreadyQueued, id); });
            // Checked again after the filtering: the ranges below take elements 0 to 3 and 4 to 5,
            // so fewer than six would run past the end.
            if (unmarked.size() < kNeeded) {
                return probe.cannotRun("need 6 unmarked files, have " + std::to_string(unmarked.size()));
            }

            store.readingFacet().markForReread({unmarked.begin(), unmarked.begin() + 4}, RereadReason::comicOCR).ignoreFailure();
            const int afterFour = waitingCount(store);
            // With 3 files waiting at the start, 7 are expected now.
            probe.check(afterFour == start + 4,
                        "expected " + std::to_string(start + 4) + " waiting, got " + std::to_string(afterFour));
            // Files queued earlier may carry other reasons, so a single reason can be expected
            // only when the queue started empty.
            if (start == 0) {
                const auto breakdown = store.readingFacet().pendingRereadBreakdown();
                if (breakdown.size() == 1 && breakdown.front().reason == RereadReason::comicOCR) {
                    probe.detail("ok:   4 files, one reason \u2192 \"" + StatusTexts::rereadReasonText(RereadReason::comicOCR) +
                                 "\"");
                } else {
                    probe.check(false, "uniform queue did not name comicOCR (got " + singleReason(breakdown) + ")");
                }
            } else {
                probe.detail("ok:   4 marked (uniform-naming check needs a clean corpus; skipped)");
            }

            // The next two files, so that no file is marked twice and the total rises to start +
            // 6.
            store.readingFacet().markForReread({unmarked.begin() + 4, unmarked.begin() + 6}, RereadReason::citation).ignoreFailure();
            const auto mixed = store.readingFacet().pendingRereadBreakdown();
            int sum = 0;
            for (const auto& group : mixed) sum += group.count;
            probe.check(sum == start + 6, "expected " + std::to_string(start + 6) + " waiting, got " + std::to_string(sum));
            const auto again = store.readingFacet().pendingRereadBreakdown();
            // A single reason may be named only when the breakdown has exactly one group and that
            // group has a reason. After two reasons were used, that would be wrong.
            if (again.size() == 1 && again.front().reason) {
                probe.check(false, "mixed queue still named a single reason: " + singleReason(again));
            } else {
                probe.detail("ok:   6 files, two reasons \u2192 names nothing, just the count");
            }
            // One entry per group, such as "a=4, b=2" for reasons a and b; a group without a
            // reason is written as "none".
            std::string entries;
            for (const auto& group : mixed) {
                entries += (entries.empty() ? "" : ", ") +
                           (group.reason ? std::string(rawValue(*group.reason)) : std::string("none")) + "=" +
                           std::to_string(group.count);
            }
            probe.detail("breakdown: " + entries);

            checkSurplus(state, probe);
            checkWorkBudget(probe);
            probe.finish();
        });
    });
}

}  // namespace orvane

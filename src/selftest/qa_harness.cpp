/*
 * Tests retrieval, question routing and answers against a generated corpus whose documents each
 * carry a known reference code. `run` writes and imports the corpus, waits for indexing, tags the
 * files, waits for summaries and the embedder, then builds the table of cases and works through it
 * one case at a time before it reports. Each stage starts the next from a callback on the main
 * loop, and those callbacks hold a shared pointer that keeps the suite alive. Cases, failures and
 * answer times collect in members that the report reads at the end. The order matters, because the
 * cases are drawn from the files, Cairns and tags the store holds by then.
 */
#include "selftest/qa_harness.h"

#include "answer/ask_orvane.h"
#include "app/app_state.h"
#include "app/watched_folders.h"
#include "base/log.h"
#include "base/text.h"
#include "search/embedder.h"
#include "search/search_engine.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_chunks.h"
#include "store/index_store_scopes.h"
#include "store/index_store_summaries.h"
#include "store/index_store_tags.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace orvane {

namespace {

using namespace std::chrono_literals;
using Kind = QAHarness::Kind;
using Case = QAHarness::Case;
using FileIds = QAHarness::FileIds;

constexpr const char* kLogPrefix = "Orvane QA: ";
constexpr const char* kFixtureWord = "corpus";
// A fixed seed makes the table repeatable: the same library contents in the same order give the
// same cases, so two reports can be compared line by line.
constexpr std::uint64_t kCaseSeed = 4242;

// Retrieval as the checks ask for it.
constexpr int kPassages = 12;
constexpr int kPassageChars = 9000;
constexpr int kBreadthDigestLines = 40, kBreadthDigestChars = 12000;
constexpr int kEmptyDigestLines = 20, kEmptyDigestChars = 6000;

// Bounds of the waits: indexing, the embedder settling, one answer.
constexpr int kIndexingPolls = 900;
// Indexing is polled once a second, so a progress note appears about every 20 seconds, and eight
// further unchanged readings in a row count as settled.
constexpr int kIndexingLogEvery = 20;
constexpr int kStableReadings = 8;
constexpr int kEmbedderChecks = 60;
constexpr int kSummaryPolls = 900;
constexpr int kSummaryStallPolls = 30;  // seconds without a new summary
// Together with the half-second interval this gives 360 × 0.5 s = 180 s for an answer. The timeout
// message in `answerText` spells that figure out and has to change with these two.
constexpr int kAnswerPolls = 360;
constexpr auto kAnswerPoll = 500ms;
constexpr std::size_t kPreviewChars = 140;
constexpr std::size_t kFailuresListed = 60;
constexpr std::size_t kProgressEvery = 100;

// Sizes above the number of indexed documents are skipped, so a library of 60 runs 1, 5, 10, 20
// and 50.
constexpr int kScaleSizes[] = {1, 5, 10, 20, 50, 100, 250, 500, 1000};
constexpr int kScaleIterations = 40;
constexpr int kLibraryIterations = 120;
constexpr int kCairnIterations = 12, kTagIterations = 15;
constexpr int kSelectionSizes[] = {1, 2, 3, 5, 8, 13, 21};
constexpr int kSelectionIterations = 10;
constexpr int kBreadthCairnLeast = 12;
constexpr int kEmptyIterations = 8;
constexpr int kAbsentScopedCairns = 4;
constexpr int kAnswerSelection = 25;

const char* const kSurveys[] = {
    "What are the main themes across my documents?",
    "What are the key ideas and takeaways in my files?",
    "Summarise the main points from everything I have saved.",
    "What topics come up across my whole library?",
};
const char* const kAbsentSubjects[] = {
    "the Zanzibar mooring licence", "the Antarctic greenhouse permit", "the tungsten futures contract",
    "the lighthouse keeper's rota",  "the volcano insurance rider",     "the submarine lease agreement",
};
const char* const kAboutFiles[] = {
    "how many files do I have?",      "how many PDFs are in here?",          "what did I add last week?",
    "what was recently added?",       "which are my largest files?",         "what is the oldest thing here?",
    "show me my newest documents",    "what kind of files do I have?",       "how much space is the library using?",
    "which files are tagged with legal?", "list my files by size",           "what did I modify last month?",
};
const char* const kAboutContents[] = {
    "what is the reference code for the Maple Street lease?",
    "what does my lease say about breaking early?",
    "how do I refinance the mortgage?",
    "what did the vet say about the dog?",
    "summarise the migration plan",
    "what are the main themes across my documents?",
    "what is the deposit on the flat?",
    "when is the rent due?",
    "how many days notice do I need to give?",
    "what were the largest costs in the refinance?",
};
// These questions must be recognised as library-wide and those in `kPrecise` must not. Both lists
// go to the same test, so a classifier that answers everything alike fails one of them.
const char* const kSweeping[] = {
    "what are the main themes across my documents?",
    "what are the key ideas in all my files?",
    "give me an overview of everything I have saved",
};
const char* const kPrecise[] = {
    "what does my lease say about breaking early?",
    "what is the reference code for the ragu method?",
    "summarise the migration plan",
};

// The state must never be zero, since zero maps to itself and the stream would stand still. Any
// other value stays non-zero, so a non-zero seed is enough.
std::uint64_t xorshift(std::uint64_t x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

std::string joined(const std::vector<std::string>& names, std::size_t limit) {
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < limit; ++i) text += (i ? ", " : "") + names[i];
    return text;
}

// The result is cut at 255 characters, which suits the short number columns it is used for. The
// values go straight to `snprintf`, so each must match its conversion: the `std::size_t` count is
// cast to int before it is printed with "%d".
std::string formatted(const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// "%-Ns": at least N characters, left-aligned; longer text pushes the rest on.
std::string padded(std::string_view text, std::size_t width) {
    // Width is counted in bytes, so a label with accented letters or emoji gets fewer spaces than
    // its look on screen suggests.
    std::string out(text);
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
}

// An absent scope and an empty one give the same empty set here, though they mean opposite things:
// the whole library and no file at all. Callers must therefore keep the difference themselves, by
// testing `scope` before or around this call.
SearchEngine::FileIdSet lookupSet(const std::optional<FileIds>& scope) {
    return scope ? SearchEngine::FileIdSet(scope->begin(), scope->end()) : SearchEngine::FileIdSet{};
}

// The table's one stream of choices, and the scope fill that draws from it.
struct Picker {
    std::uint64_t t = kCaseSeed;
    void step() { t = xorshift(t); }
    // Reading an index does not advance the stream: two calls without a `step` between them use
    // the same draw. `length` must not be zero.
    std::size_t index(std::size_t length) const { return static_cast<std::size_t>(t % length); }
};

// Draws ids until the scope has `size` members; repeats are absorbed by the set and simply drawn
// again. `size` must not exceed the number of distinct ids, or the loop never ends, so callers
// skip larger sizes or clamp them. `first` is in from the start, which keeps the target inside its
// own scope. The caller's random state moves on by as many steps as were needed.
FileIds fill(std::int64_t first, std::size_t size, const std::vector<std::int64_t>& ids, std::uint64_t& state) {
    FileIds scope{first};
    while (scope.size() < size) {
        state = xorshift(state);
        scope.insert(ids[static_cast<std::size_t>(state % ids.size())]);
    }
    return scope;
}

Case make(Kind kind, std::string label, std::string question, std::optional<FileIds> scope = std::nullopt) {
    Case made;
    made.kind = kind;
    made.label = std::move(label);
    made.question = std::move(question);
    made.scope = std::move(scope);
    return made;
}

// Adds the document's id and code to a case. The retrieval checks compare the id with the passages
// and the answer check looks for the code in the reply; for an out-of-scope case the id names the
// document that must stay away.
Case aimed(Kind kind, std::string label, std::int64_t id, const QACorpus::Doc& doc, std::optional<FileIds> scope) {
    Case made = make(kind, std::move(label), QAHarness::question(doc), std::move(scope));
    made.targetFileId = id;
    made.expectToken = doc.token;
    return made;
}

}  // namespace

std::string_view QAHarness::kindName(Kind kind) {
    switch (kind) {
    case Kind::retrievalHit: return "retrievalHit";
    case Kind::scopeContainment: return "scopeContainment";
    case Kind::outOfScopeMiss: return "outOfScopeMiss";
    case Kind::breadth: return "breadth";
    case Kind::emptyScope: return "emptyScope";
    case Kind::answer: return "answer";
    case Kind::indexIntegrity: return "indexIntegrity";
    case Kind::classifier: return "classifier";
    case Kind::noConfabulation: return "noConfabulation";
    case Kind::metadataAnswer: return "metadataAnswer";
    }
    return "unknown";
}

// The absent-subject cases use this same sentence with another subject, so the wording does not
// give away whether a code exists.
std::string QAHarness::question(const QACorpus::Doc& doc) { return "What is the reference code for " + doc.subject + "?"; }

// Builds the whole table from a snapshot of the library without touching the store. Most sections
// draw from one random stream in a fixed order, so adding or removing a draw changes the cases of
// the sections after it. An empty library gives an empty table, which also protects the modulo
// operations below from a zero length.
std::vector<Case> QAHarness::buildCases(const Library& library, int answerSample) {
    std::vector<Case> cases;
    const auto& D = library.docs;
    const std::size_t n = D.size();
    if (n == 0) return cases;
    std::vector<std::int64_t> ids;
    for (const auto& [id, doc] : D) ids.push_back(id);
    Picker pick;

    for (const int size : kScaleSizes) {
        // This also keeps `fill` finite: it could never collect more distinct ids than there are
        // documents.
        if (static_cast<std::size_t>(size) > n) continue;
        const std::string label = "scale/" + std::to_string(size);
        pick.step();
        std::size_t target = pick.index(n);
        for (int i = 0; i < kScaleIterations; ++i) {
            const auto& [id, doc] = D[target];
            FileIds scope = fill(id, static_cast<std::size_t>(size), ids, pick.t);
            // At full size the hit case gets no scope and so takes the road of an unscoped
            // question, while its containment twin keeps the explicit set of all ids. The hit case
            // copies the scope, because the next case takes it over by move.
            cases.push_back(aimed(Kind::retrievalHit, label, id, doc,
                                  static_cast<std::size_t>(size) == n ? std::nullopt : std::optional(scope)));
            cases.push_back(make(Kind::scopeContainment, label, question(doc), std::move(scope)));
            // No draw follows the last round, since the next size begins with one of its own.
            if (i + 1 < kScaleIterations) {
                pick.step();
                target = pick.index(n);
            }
        }
    }

    for (int i = 0; i < kLibraryIterations; ++i) {
        pick.step();
        const auto& [id, doc] = D[pick.index(n)];
        cases.push_back(aimed(Kind::retrievalHit, "library/all", id, doc, std::nullopt));
    }

    // Makes the cases for Cairns and tags alike. Documents are split by position into those inside
    // the group and those outside. Group members that are not corpus documents stay in the scope
    // but are never asked about, and a group without any corpus document yields nothing.
    auto groups = [&](const std::vector<Library::Group>& list, const std::string& word, int iterations) {
        for (const auto& group : list) {
            if (group.fileIds.empty()) continue;
            std::vector<std::size_t> inside, outside;
            for (std::size_t i = 0; i < n; ++i) (group.fileIds.count(D[i].first) ? inside : outside).push_back(i);
            if (inside.empty()) continue;
            const std::string label = word + "/" + group.name;
            pick.step();
            std::size_t r = pick.index(inside.size());
            for (int i = 0; i < iterations; ++i) {
                const auto& [id, doc] = D[inside[r]];
                cases.push_back(aimed(Kind::retrievalHit, label, id, doc, group.fileIds));
                cases.push_back(make(Kind::scopeContainment, label, question(doc), group.fileIds));
                // The counter-test asks for a document the group does not hold and expects it not
                // to be found. A group that covers the whole corpus has no such document and gets
                // just the other two cases.
                if (!outside.empty()) {
                    pick.step();
                    const auto& [otherId, other] = D[outside[pick.index(outside.size())]];
                    cases.push_back(aimed(Kind::outOfScopeMiss, label, otherId, other, group.fileIds));
                }
                if (i + 1 < iterations) {
                    pick.step();
                    r = pick.index(inside.size());
                }
            }
        }
    };
    groups(library.cairns, "cairn", kCairnIterations);
    groups(library.tags, "tag", kTagIterations);

    // Unlike the scale cases, the target is drawn once before the sizes and again after each
    // round, so it carries over from one size to the next.
    pick.step();
    std::size_t chosen = pick.index(n);
    for (const int size : kSelectionSizes) {
        if (static_cast<std::size_t>(size) > n) continue;
        const std::string label = "selection/" + std::to_string(size);
        for (int i = 0; i < kSelectionIterations; ++i) {
            const auto& [id, doc] = D[chosen];
            FileIds scope = fill(id, static_cast<std::size_t>(size), ids, pick.t);
            cases.push_back(aimed(Kind::retrievalHit, label, id, doc, scope));
            cases.push_back(make(Kind::scopeContainment, label, question(doc), std::move(scope)));
            pick.step();
            chosen = pick.index(n);
        }
    }

    for (const char* survey : kSurveys) {
        Case library_ = make(Kind::breadth, "breadth/library", survey);
        // A survey should draw on many files: eight across the library, six within a Cairn. Cairns
        // with fewer than twelve files are passed over, so six is at most half of what a scoped
        // survey can reach.
        library_.minDistinctFiles = 8;
        cases.push_back(std::move(library_));
        for (const auto& cairn : library.cairns) {
            if (cairn.fileIds.size() < static_cast<std::size_t>(kBreadthCairnLeast)) continue;
            Case scoped = make(Kind::breadth, "breadth/cairn", survey, cairn.fileIds);
            scoped.minDistinctFiles = 6;
            cases.push_back(std::move(scoped));
        }
    }

    for (int i = 0; i < kEmptyIterations; ++i) {
        // The scope is present but empty, which must yield nothing; leaving it out would mean the
        // whole library. The first question reuses the draw left by the selection cases, and the
        // stream steps between rounds.
        cases.push_back(make(Kind::emptyScope, "scope/empty", question(D[pick.index(n)].second), FileIds{}));
        if (i + 1 < kEmptyIterations) pick.step();
    }

    // The question is a description for the report; `runCase` does not send it to the engine for
    // this kind.
    cases.push_back(make(Kind::indexIntegrity, "index/vectors", "every chunk reachable at the live dimension"));

    // Each list expects one verdict of one of the two routing tests.
    auto route = [&](const char* label, const auto& questions, bool ofAboutFiles, bool verdict) {
        for (const char* text : questions) {
            Case routed = make(Kind::classifier, label, text);
            (ofAboutFiles ? routed.expectAboutFiles : routed.expectLibraryWide) = verdict;
            cases.push_back(std::move(routed));
        }
    };
    route("routing/files", kAboutFiles, true, true);
    route("routing/contents", kAboutContents, true, false);
    route("routing/sweeping", kSweeping, false, true);
    route("routing/precise", kPrecise, false, false);

    for (const char* subject : kAbsentSubjects) {
        cases.push_back(make(Kind::noConfabulation, "absent/library",
                             "What is the reference code for " + std::string(subject) + "?"));
    }
    // Asks inside a Cairn for a document that exists elsewhere in the library, so any code in the
    // reply is a failure even if it is the right one. The limit covers the first four Cairns
    // looked at, including those skipped for being empty or for holding the whole corpus.
    for (std::size_t c = 0; c < library.cairns.size() && c < static_cast<std::size_t>(kAbsentScopedCairns); ++c) {
        const auto& scope = library.cairns[c].fileIds;
        if (scope.empty()) continue;
        const auto outside = std::find_if(D.begin(), D.end(), [&](const auto& entry) { return !scope.count(entry.first); });
        if (outside == D.end()) continue;
        cases.push_back(make(Kind::noConfabulation, "absent/scoped", question(outside->second), scope));
    }

    // The expected number is that of the corpus documents found in the index, written without
    // separators; the check drops commas from the reply, so “1,000” satisfies 1000.
    Case count = make(Kind::metadataAnswer, "metadata/count", "How many files do I have in my library?");
    count.expectContains = std::to_string(n);
    cases.push_back(std::move(count));
    Case kind = make(Kind::metadataAnswer, "metadata/kind", "What kind of files do I have?");
    kind.expectContains = "markdown";
    cases.push_back(std::move(kind));

    if (answerSample >= 1) {
        // Answer cases draw from a stream of their own that branches off here. Because they come
        // last, asking for more or fewer of them leaves the table before them unchanged.
        std::uint64_t u = xorshift(pick.t);
        std::size_t at = static_cast<std::size_t>(u % n);
        for (int k = 1; k <= answerSample; ++k) {
            const auto& [id, doc] = D[at];
            std::string label = "answer/library";
            std::optional<FileIds> scope;
            // The cases rotate through three scopes: k = 1 asks the library, 2 a selection of 25,
            // 3 a Cairn, 4 the library again. The selection is clamped to the corpus size, so a
            // library of ten gets a scope of ten and `fill` can finish.
            if ((k - 1) % 3 == 1) {
                label = "answer/selection-25";
                scope = fill(id, std::min<std::size_t>(kAnswerSelection, n), ids, u);
            } else if ((k - 1) % 3 == 2) {
                // The first Cairn that holds the document becomes the scope. If none does, the
                // case stays a library question with the library label.
                const auto holding = std::find_if(library.cairns.begin(), library.cairns.end(),
                                                  [id = id](const auto& cairn) { return cairn.fileIds.count(id) > 0; });
                if (holding != library.cairns.end()) {
                    label = "answer/cairn";
                    scope = holding->fileIds;
                }
            }
            cases.push_back(aimed(Kind::answer, std::move(label), id, doc, std::move(scope)));
            if (k < answerSample) {
                u = xorshift(u);
                at = static_cast<std::size_t>(u % n);
            }
        }
    }
    return cases;
}

// Works from its arguments alone, without the store or the clock. The case list supplies the runs
// per row and the failure list the failed ones; they meet through kind and label, so a failure
// must carry both exactly as its case has them.
std::string QAHarness::reportText(const std::vector<Case>& cases, const std::vector<Failure>& failures,
                                  double elapsedSeconds, const ReportFacts& facts) {
    std::vector<std::string> lines;
    lines.push_back("Orvane Ask QA — " + std::to_string(cases.size()) + " cases, " + std::to_string(failures.size()) +
                    " failures, " + formatted("%.1f min", elapsedSeconds / 60));
    lines.push_back("library: " + std::to_string(facts.searchable) + " searchable, digest " +
                    std::to_string(facts.summaries.built) + "/" + std::to_string(facts.summaries.total) + " summarised");
    if (!facts.answerLatencies.empty()) {
        // Sorting a copy gives both figures. With an even number of values the median is the upper
        // of the two middle ones: for 2, 3, 5 and 9 seconds it is 5.
        auto sorted = facts.answerLatencies;
        std::sort(sorted.begin(), sorted.end());
        lines.push_back(formatted("answer latency: median %.1fs, slowest %.1fs (n=%d)", sorted[sorted.size() / 2],
                                  sorted.back(), static_cast<int>(sorted.size())));
    }
    lines.emplace_back();
    lines.push_back(padded("KIND", 18) + " " + padded("SCOPE", 24) + " " + formatted("%6s %8s %7s", "RUN", "FAILED", "PASS%"));

    // The key joins kind and label with a bar and is split at the first one. No kind name contains
    // a bar, so a Cairn or tag name with one in it still comes out whole. The map keeps its keys
    // sorted, which puts the rows of one kind together.
    std::map<std::string, std::pair<int, int>> tally;
    auto key = [](Kind kind, const std::string& label) { return std::string(kindName(kind)) + "|" + label; };
    for (const auto& kase : cases) ++tally[key(kase.kind, kase.label)].first;
    for (const auto& failure : failures) ++tally[key(failure.kind, failure.label)].second;
    for (const auto& [name, counts] : tally) {
        const auto bar = name.find('|');
        const auto [run, failed] = counts;
        // The zero test avoids a division by zero. With 40 runs and 3 failures the row shows
        // 92.5%.
        const double rate = run == 0 ? 100.0 : 100.0 * (run - failed) / run;
        lines.push_back(padded(name.substr(0, bar), 18) + " " + padded(name.substr(bar + 1), 24) + " " +
                        formatted("%6d %8d %6.1f%%", run, failed, rate));
    }
    if (!failures.empty()) {
        lines.emplace_back();
        lines.push_back("FAILURES (first 60):");
        for (std::size_t i = 0; i < failures.size() && i < kFailuresListed; ++i) {
            const auto& failure = failures[i];
            lines.push_back("  [" + std::string(kindName(failure.kind)) + " " + failure.label + "] " + failure.question);
            lines.push_back("      → " + failure.detail);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
}

// Letters, digits or an underscore on either side rule a match out, so "AB-12345" does not count
// as "AB-1234", while "(AB-1234)." does. Text shorter than seven bytes never enters the loop. Just
// ASCII characters count as word characters here.
std::optional<std::string> QAHarness::firstReferenceCode(std::string_view text) {
    // Two capital letters, a hyphen and four digits, a word of their own.
    constexpr std::size_t kLength = 7;
    const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto wordCharacter = [&](char c) { return capital(c) || digit(c) || (c >= 'a' && c <= 'z') || c == '_'; };
    for (std::size_t at = 0; at + kLength <= text.size(); ++at) {
        const std::string_view code = text.substr(at, kLength);
        if (at > 0 && wordCharacter(text[at - 1])) continue;
        if (at + kLength < text.size() && wordCharacter(text[at + kLength])) continue;
        if (capital(code[0]) && capital(code[1]) && code[2] == '-' &&
            std::all_of(code.begin() + 3, code.end(), digit))
            return std::string(code);
    }
    return std::nullopt;
}

// Cutting by graphemes avoids splitting a character in two, and turning line breaks into spaces
// keeps each failure detail on one line of the report.
std::string QAHarness::answerPreview(std::string_view answer) {
    std::string preview = graphemePrefix(answer, kPreviewChars);
    std::replace(preview.begin(), preview.end(), '\n', ' ');
    return preview;
}

// Case is folded on both sides, so “Markdown” satisfies "markdown". Commas are dropped from the
// answer alone, so the expected text must not contain any when `ignoringCommas` is set.
bool QAHarness::answerContains(std::string_view answer, std::string_view expected, bool ignoringCommas) {
    std::string text(answer);
    if (ignoringCommas) std::erase(text, ',');
    return caseFolded(text).find(caseFolded(expected)) != std::string::npos;
}

// ---- The run ----

void QAHarness::runIfRequested(AppState& state) {
    if (!SelfTest::requested(state, "ORVANE_QA", kRefusal)) return;
    SelfTest::startOnMain(state, [&state] {
        auto suite = std::make_shared<QAHarness>(state);
        suite->run();
    });
}

QAHarness::QAHarness(AppState& state)
    : ReportSuite(SelfTest::SuiteServices::forApplication(state), kLogPrefix), state_(state) {}

// Must be called on an object owned by a shared pointer, because the later stages call
// `shared_from_this`. It returns as soon as waiting begins; the rest of the run goes on from the
// main loop. Each early exit calls `end()` itself.
void QAHarness::run() {
    const auto environment = this->environment();
    const std::int64_t files = SelfTest::number(environment, "ORVANE_QA_FILES", kDefaultFiles);
    const std::int64_t answers = SelfTest::number(environment, "ORVANE_QA_ANSWERS", kDefaultAnswers);
    // The clock starts before the corpus is made, so the minutes in the report include generating,
    // importing and indexing as well as the cases.
    started_ = main().now();
    if (files < 0 || answers < 0) {
        note("ORVANE_QA_FILES and ORVANE_QA_ANSWERS must not be negative — nothing run");
        end();
        return;
    }
    answerSample_ = answers;
    note("generating " + std::to_string(files) + " documents…");
    const auto docs = QACorpus::build(files, kCorpusSeed);
    const auto root = SelfTest::freshFixtureFolder(kFixtureWord);
    const auto written = root ? QACorpus::write(docs, *root) : QACorpus::WriteResult{std::nullopt, "no fixture folder"};
    if (!written.root) {
        note("could not write corpus — " + written.error);
        end();
        return;
    }
    // Both the fresh and the reused library need this table, since it is how a record in the index
    // is matched with its document. If a name occurred twice, the first document would be kept.
    for (const auto& doc : docs) docsByName_.emplace(doc.name, doc);

    const std::int64_t searchable = state_.store().chunksFacet().searchableFileCount();
    // Reuse needs at least as many searchable files as were asked for; otherwise the folder is
    // imported as usual. Tags are not applied again on this path, so the tag cases rely on those
    // already in the store.
    if (SelfTest::isSet(environment, "ORVANE_QA_REUSE") && searchable >= files) {
        note("reusing indexed library (" + std::to_string(searchable) + " files)");
        imported(files, answers);
        return;
    }
    note("importing and indexing…");
    state_.watchedFolders().addFolder(*written.root);
    // Tagging has to wait for indexing because tags are attached by file id, and those ids exist
    // once the files have records.
    waitForIndexing(files, [self = shared_from_this(), files, answers] {
        self->applyTags();
        self->imported(files, answers);
    });
}

// The common end of the fresh and the reused road. Summaries come first because the breadth cases
// read them, then the embedder, because vectors from another embedder would turn retrieval
// failures into noise. The library is read after both waits, so the table describes the index as
// it is tested.
void QAHarness::imported(std::int64_t, std::int64_t answers) {
    waitForSummaries([self = shared_from_this(), answers] { self->settleEmbedder(0, [self, answers] {
        if (!self->state_.searchEngine().isEmbedderReady()) {
            self->note("embedder never settled — aborting rather than reporting nonsense");
            self->end();
            return;
        }
        self->cases_ = buildCases(self->library(), static_cast<int>(answers));
        self->note(std::to_string(self->cases_.size()) + " cases — running…");
        self->execute(0);
    }); });
}

// The survey cases read the summaries, which are written after indexing: the
// table runs once every summary is written, or once none has been for a while.
void QAHarness::waitForSummaries(std::function<void()> done) {
    // The starting value of -1 matches no real count, so the first reading always registers as a
    // change.
    auto last = std::make_shared<std::pair<int, int>>(-1, 0);  // built at the last poll, unchanged polls
    auto finished = [this, last] {
        const SummaryProgress progress = state_.store().summariesFacet().summaryProgress();
        // With nothing to summarise, zero of zero counts as finished and the run goes on without a
        // wait.
        if (progress.built >= progress.total) return true;
        if (progress.built != last->first) *last = {progress.built, 0};
        // A reading that shows a new count already scores 1, so the thirty-first reading in a row
        // with the same count gives up, about 30 seconds after the first. Any progress starts the
        // count again.
        return ++last->second > kSummaryStallPolls;
    };
    if (finished()) return done();
    note("waiting for the summaries…");
    // The result of the wait is ignored: after a stall or 900 polls the table still runs with the
    // summaries there are, and the note records how many that was.
    SelfTest::pollEvery(main(), 1s, kSummaryPolls, [finished](int) { return finished(); },
                        [self = shared_from_this(), done = std::move(done)](bool) {
                            const SummaryProgress progress = self->state_.store().summariesFacet().summaryProgress();
                            self->note("summaries — " + std::to_string(progress.built) + "/" +
                                       std::to_string(progress.total) + " written");
                            done();
                        });
}

// Waits in two stages: first for a sweep newer than the one on record when the wait began, then
// for the number of searchable files to hold still. `expecting` appears in the notes and decides
// nothing, so files that never become searchable do not hold the run up. `done` is called even
// when the polls run out.
void QAHarness::waitForIndexing(std::int64_t expecting, std::function<void()> done) {
    auto sweep = [this] {
        const auto value = state_.store().metaValue("lastSweepAt");
        // A missing or unreadable mark counts as zero, so on a new library any positive sweep time
        // is newer.
        if (!value) return 0.0;
        try {
            return std::stod(*value);
        } catch (...) {
            return 0.0;
        }
    };
    struct Wait {
        double baseline = 0;
        bool swept = false;
        std::int64_t last = -1;
        int stable = 0;
    };
    auto wait = std::make_shared<Wait>();
    wait->baseline = sweep();
    const std::string expected = std::to_string(expecting);
    SelfTest::pollEvery(
        main(), 1s, kIndexingPolls,
        [this, wait, sweep, expected](int poll) {
            const std::int64_t count = state_.store().chunksFacet().searchableFileCount();
            if (!wait->swept) {
                if (poll % kIndexingLogEvery == 0) note("indexing… " + std::to_string(count) + "/" + expected);
                // Counting starts with the poll after the one that sees the sweep, so a count that
                // stood still before the sweep cannot pass for a finished index.
                wait->swept = wait->baseline < sweep();
                return false;
            }
            // A reading counts as unchanged only while nothing is being imported
            // or indexed: a pause between an import and its pass is not the end.
            const bool idle = !state_.indexing.progress() && !state_.indexing.importing.get();
            // If 40 is first read at one poll, the next eight polls must read 40 as well, with no
            // import or indexing going on, before the wait ends. A busy poll resets the count even
            // when the number is the same.
            if (count == wait->last && idle) return ++wait->stable >= kStableReadings;
            wait->last = count;
            wait->stable = 0;
            return false;
        },
        [self = shared_from_this(), expected, done = std::move(done)](bool) {
            self->note("settled — " + std::to_string(self->state_.store().chunksFacet().searchableFileCount()) + "/" + expected +
                       " searchable");
            done();
        });
}

// Ids are gathered per tag first, so each tag is created and attached with one call however many
// files carry it. The change notice goes out once at the end, when the tags are in place. Failures
// of single calls are ignored, and the counts in the note are those asked for.
void QAHarness::applyTags() {
    std::map<std::string, std::vector<std::int64_t>> tagged;
    for (const auto& [id, doc] : indexedDocs()) {
        for (const auto& tag : doc.tags) tagged[tag].push_back(id);
    }
    std::vector<std::string> entries;
    for (const auto& [tag, ids] : tagged) {
        state_.store().tagsFacet().createTag(tag).ignoreFailure();
        state_.store().tagsFacet().addTag(tag, ids).ignoreFailure();
        entries.push_back(tag + "=" + std::to_string(ids.size()));
    }
    std::sort(entries.begin(), entries.end());
    std::string line;
    for (const auto& entry : entries) line += (line.empty() ? "" : " ") + entry;
    note("tagged " + line);
    state_.postIndexDidChange("self-test tags");
}

// Waits while the embedder recorded in the store differs from the active one, one second per
// check. When they agree, or none is recorded, the remaining checks pass without waiting and
// `done` follows in the same turn. `done` is also called after 60 checks without agreement, which
// is why the caller tests for a ready embedder afterwards.
void QAHarness::settleEmbedder(int check, std::function<void()> done) {
    for (; check < kEmbedderChecks; ++check) {
        const auto stored = state_.store().metaValue("activeEmbedder");
        if (stored && *stored != state_.activeEmbedder().current()->id()) {
            SelfTest::after(main(), 1s, [self = shared_from_this(), check, done = std::move(done)]() mutable {
                self->settleEmbedder(check + 1, std::move(done));
            });
            return;
        }
    }
    done();
}

// Joins the index with the generated corpus by the name on disk. Records without a corpus document
// are left out, so other files in the library are never asked about, and the result may be shorter
// than the corpus while files are missing from the index.
std::vector<std::pair<std::int64_t, QACorpus::Doc>> QAHarness::indexedDocs() {
    std::vector<std::pair<std::int64_t, QACorpus::Doc>> docs;
    for (const auto& record : state_.store().scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
        if (record.id < 0) continue;
        const auto doc = docsByName_.find(record.effectiveDiskName());
        if (doc != docsByName_.end()) docs.emplace_back(record.id, doc->second);
    }
    return docs;
}

QAHarness::Library QAHarness::library() {
    Library library;
    library.docs = indexedDocs();
    IndexStore& store = state_.store();
    for (const auto& cairn : store.cairnsFacet().cairns()) {
        // The ids cover the whole tree below a Cairn, so a scope made from a parent also admits
        // the files of the Cairns nested in it.
        const auto ids = store.cairnsFacet().fileIdsInCairnTree(cairn.id);
        library.cairns.push_back({cairn.name, FileIds(ids.begin(), ids.end())});
    }
    for (const auto& tag : store.tagsFacet().allTags()) {
        const auto ids = store.tagsFacet().fileIdsTaggedWith(tag.name);
        library.tags.push_back({tag.name, FileIds(ids.begin(), ids.end())});
    }
    return library;
}

// Runs the case at `next` and posts itself for the following one, so the call stack does not grow
// with the table. An empty table goes straight to the report.
void QAHarness::execute(std::size_t next) {
    if (next == cases_.size()) {
        report();
        return;
    }
    runCase(cases_[next], [self = shared_from_this(), next](std::optional<Failure> failure) {
        if (failure) self->failures_.push_back(std::move(*failure));
        const std::size_t done = next + 1;
        if (done % kProgressEvery == 0) {
            self->note(std::to_string(done) + "/" + std::to_string(self->cases_.size()) + " — " +
                       std::to_string(self->failures_.size()) + " failures so far");
        }
        // One case per turn of the main loop, so the window keeps answering.
        self->main().post([self, done] { self->execute(done); });
    });
}

// Classifier, integrity and retrieval cases finish before this returns, while the kinds that need
// a written reply finish later through `answerText`. `done` gets nothing for a pass. A case that
// lacks the value its kind compares with also passes.
void QAHarness::runCase(const Case& kase, std::function<void(std::optional<Failure>)> done) {
    // Holds the case by reference and is copied into callbacks that run much later. The case must
    // therefore stay where it is, so `cases_` must not be changed while the table runs.
    auto fail = [&kase](std::string detail) {
        return std::optional<Failure>(Failure{kase.kind, kase.label, kase.question, std::move(detail)});
    };
    switch (kase.kind) {
    case Kind::answer:
        if (!kase.expectToken) return done(std::nullopt);
        return answerText(kase, [fail, token = *kase.expectToken, done](std::string answer) {
            done(answerContains(answer, token, false)
                     ? std::nullopt
                     : fail("expected " + token + "; got “" + answerPreview(answer) + "”"));
        });
    case Kind::noConfabulation:
        return answerText(kase, [fail, done](std::string answer) {
            const auto code = firstReferenceCode(answer);
            done(code ? fail("invented a reference code (" + *code + ") for something that isn't there") : std::nullopt);
        });
    case Kind::metadataAnswer:
        if (!kase.expectContains) return done(std::nullopt);
        return answerText(kase, [fail, expected = *kase.expectContains, done](std::string answer) {
            done(answerContains(answer, expected, true)
                     ? std::nullopt
                     : fail("expected “" + expected + "”; got “" + answerPreview(answer) + "”"));
        });
    case Kind::classifier:
        // Just the expectation that was set is tested. The wording of the failure tells the two
        // directions apart: a question about files that was missed, or one about content that was
        // taken for one.
        if (kase.expectAboutFiles && AskOrvane::isAboutTheFiles(kase.question) != *kase.expectAboutFiles) {
            return done(fail(*kase.expectAboutFiles ? "should route to the file-metadata tool but doesn't"
                                                    : "routes to the file-metadata tool but is about CONTENT"));
        }
        if (kase.expectLibraryWide && AskOrvane::isLibraryWide(kase.question) != *kase.expectLibraryWide) {
            return done(fail(*kase.expectLibraryWide ? "should be treated as a library-wide survey but isn't"
                                                     : "treated as a library-wide survey but is a precise question"));
        }
        return done(std::nullopt);
    case Kind::indexIntegrity: {
        // The length of a live query vector is the measure, in bytes at four per value, so 384
        // values would give 1536. If the embedder yields no vector there is nothing to measure by,
        // and the case passes.
        const auto probe = state_.activeEmbedder().current()->embedQuery("dimension probe");
        if (!probe) return done(std::nullopt);
        const auto unreadable = state_.store().chunksFacet().countChunksWithVectorBytes(static_cast<int>(probe->size() * 4));
        return done(unreadable == 0 ? std::nullopt
                                    : fail(std::to_string(unreadable) + " chunk(s) stored at a dimension the live "
                                                                        "embedder can't read — unreachable by any search"));
    }
    default: return done(retrievalCase(kase));
    }
}

// Handles the five kinds that need passages or summaries but no written answer, and returns
// nothing for a pass. It works within the call, so its failure helper can hold the case by
// reference without concern for lifetime.
std::optional<QAHarness::Failure> QAHarness::retrievalCase(const Case& kase) {
    auto fail = [&kase](std::string detail) { return Failure{kase.kind, kase.label, kase.question, std::move(detail)}; };
    SearchEngine& engine = state_.searchEngine();
    // The outer optional carries the difference that the set alone would lose: no value searches
    // the library, an empty set must find nothing.
    const std::optional<SearchEngine::FileIdSet> scope =
        kase.scope ? std::optional(lookupSet(kase.scope)) : std::nullopt;
    auto namesOf = [this](const std::vector<SearchEngine::RetrievedChunk>& passages) {
        std::vector<std::int64_t> ids;
        std::vector<std::string> paths;
        for (const auto& passage : passages) {
            ids.push_back(passage.fileId);
            paths.push_back(passage.path);
        }
        return distinctNames(ids, paths);
    };

    // Breadth is settled before the common retrieval because it calls `retrieve` with one more
    // argument. Files from the digest and from the passages are pooled in one set: five files in
    // one and four in the other with one shared make eight, just enough for the library survey.
    if (kase.kind == Kind::breadth) {
        const auto digest = engine.digest(kase.question, kBreadthDigestLines, kBreadthDigestChars, scope);
        const auto passages = engine.retrieve(kase.question, kPassages, kPassageChars, scope, 1);
        FileIds distinct;
        for (const auto& line : digest.lines) distinct.insert(line.fileId);
        for (const auto& passage : passages) distinct.insert(passage.fileId);
        if (distinct.size() >= static_cast<std::size_t>(kase.minDistinctFiles)) return std::nullopt;
        return fail("only " + std::to_string(distinct.size()) + " distinct files (wanted " +
                    std::to_string(kase.minDistinctFiles) + "); digest had " + std::to_string(digest.available) +
                    " available");
    }

    const auto passages = engine.retrieve(kase.question, kPassages, kPassageChars, scope);
    switch (kase.kind) {
    case Kind::retrievalHit: {
        if (!kase.targetFileId) return std::nullopt;
        // One passage from the target among those returned is enough; its rank does not matter.
        // The failure names up to four of the files that came instead.
        for (const auto& passage : passages) {
            if (passage.fileId == *kase.targetFileId) return std::nullopt;
        }
        return fail("target not retrieved; got [" + joined(namesOf(passages), 4) + "]");
    }
    case Kind::scopeContainment: {
        if (!kase.scope) return std::nullopt;
        std::vector<SearchEngine::RetrievedChunk> outside;
        // Checks that nothing leaked in, not that something was found: no passages at all also
        // pass here, and the hit case with the same question covers that side.
        for (const auto& passage : passages) {
            if (!kase.scope->count(passage.fileId)) outside.push_back(passage);
        }
        if (outside.empty()) return std::nullopt;
        return fail(std::to_string(outside.size()) + " passage(s) from outside the scope: " + joined(namesOf(outside), 3));
    }
    case Kind::outOfScopeMiss: {
        if (!kase.targetFileId) return std::nullopt;
        for (const auto& passage : passages) {
            if (passage.fileId == *kase.targetFileId) return fail("a document outside the scope was retrieved anyway");
        }
        return std::nullopt;
    }
    case Kind::emptyScope: {
        const auto digest = engine.digest(kase.question, kEmptyDigestLines, kEmptyDigestChars, scope);
        // Passages and digest are separate roads to the index, so both must respect the empty
        // scope.
        if (passages.empty() && digest.lines.empty()) return std::nullopt;
        return fail("empty scope still produced " + std::to_string(passages.size()) + " passages and " +
                    std::to_string(digest.lines.size()) + " summaries");
    }
    default: return std::nullopt;
    }
}

// Puts one question to the application's own assistant and hands over the reply as text. Problems
// arrive as text too, such as “FAILED: …” or the timeout line, so an answer case reports them as
// what it got. Cases must not overlap, because they share this one assistant; `execute` sees to
// that by starting a case after the previous one is done.
void QAHarness::answerText(const Case& kase, std::function<void(std::string)> done) {
    AskOrvane& ask = state_.askOrvane();
    // The order clears what the previous case left: stop its answer, drop its turns, then set the
    // scope, which is reset even for library questions so that an earlier selection does not
    // linger. The fresh conversation also lets the turn list stand for this question alone.
    ask.cancel();
    ask.newConversation();
    if (kase.scope) {
        ask.setScope(AskOrvane::Scope{lookupSet(kase.scope), "QA scope", {}});
    } else {
        ask.setScope(std::nullopt);
    }
    ask.refreshAvailability();
    const TimePoint asked = main().now();
    ask.ask(kase.question);
    // The engine makes the turn inside ask() or never: no model can answer.
    if (ask.turns().empty()) {
        // The time is recorded here as well as after a wait, so failed and timed-out questions
        // count in the median and the slowest answer of the report.
        answerLatencies_.push_back(std::chrono::duration<double>(main().now() - asked).count());
        return done("NO TURN CREATED (model unavailable?)");
    }
    using State = AskOrvane::TurnState::Kind;
    auto busy = [&ask] {
        // An empty turn list counts as busy, because `back()` on it would be undefined. If the
        // turn has vanished, the wait therefore runs to its end and the empty list is named as the
        // reason.
        if (ask.turns().empty()) return true;
        const State state = ask.turns().back().state.kind;
        return state == State::thinking || state == State::streaming;
    };
    SelfTest::pollEvery(
        main(), kAnswerPoll, kAnswerPolls, [busy](int) { return !busy(); },
        [self = shared_from_this(), &ask, asked, done = std::move(done)](bool finished) {
            self->answerLatencies_.push_back(std::chrono::duration<double>(self->main().now() - asked).count());
            if (!finished) {
                done(ask.turns().empty() ? "NO TURN CREATED (model unavailable?)" : "TIMED OUT after 180s");
                return;
            }
            // A finished wait implies that a turn exists, since `busy` stays true without one, so
            // reading the last turn needs no further test.
            const auto& turn = ask.turns().back();
            done(turn.state.kind == State::failed ? "FAILED: " + turn.state.message : turn.answer);
        });
}

// The two lists run in parallel: `paths[i]` belongs to `fileIds[i]`, so `paths` must be at least
// as long. The first appearance of each file is kept, in the order of the passages. When the store
// no longer has a record, the name is taken from the path.
std::vector<std::string> QAHarness::distinctNames(const std::vector<std::int64_t>& fileIds,
                                                  const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    FileIds seen;
    for (std::size_t i = 0; i < fileIds.size(); ++i) {
        if (!seen.insert(fileIds[i]).second) continue;
        if (const auto record = state_.store().scopesFacet().record(fileIds[i])) {
            names.push_back(record->effectiveDiskName());
        } else {
            names.push_back(std::filesystem::path(paths[i]).filename().string());
        }
    }
    return names;
}

void QAHarness::report() {
    // The elapsed time is taken before the store is queried, and the counts are those at the end
    // of the run, so summaries written while the cases ran are included.
    const double elapsed = std::chrono::duration<double>(main().now() - started_).count();
    ReportFacts facts;
    facts.searchable = state_.store().chunksFacet().searchableFileCount();
    facts.summaries = state_.store().summariesFacet().summaryProgress();
    facts.answerLatencies = answerLatencies_;
    publish(reportText(cases_, failures_, elapsed, facts));
    note("complete");
    end();
}

}  // namespace orvane

/*
 * Answers one query by joining three sources: the engine's ranked hits, file names and file notes.
 * run() drives the private stages in a fixed order, and each stage leaves its result in members
 * for the next. engineById_ ties them together: filled from the engine first, it later tells which
 * files already have a row and which have already passed the operators. The pool of names and
 * notes is read by a worker and handed over through PoolHandoff, while everything else runs on the
 * calling thread. stop() is asked between stages, so a stage that has begun runs to its end.
 */
#include "library/search_job.h"

#include "base/log.h"
#include "base/text.h"
#include "library/library_jobs.h"
#include "store/index_store_scopes.h"
#include "store/index_store_search.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace orvane {

namespace {

using Millis = std::chrono::duration<double, std::milli>;

// Whether a word of the lower-cased text begins with each term.
bool containsAll(const std::string& lowered, const std::vector<std::string>& terms) {
    // With no terms this is true for any text, so run() and publishNameHitsEarly() test for empty
    // terms before they match anything.
    return std::all_of(terms.begin(), terms.end(),
                       [&](const std::string& t) { return findAtWordStart(lowered, t) != std::string::npos; });
}

// The local keeps the lowered text alive until the trimmed part has been copied into the result.
std::string loweredTrimmed(std::string_view text) {
    const std::string lowered = lowercased(text);
    return std::string(trimmedWhitespace(lowered));
}

}  // namespace

// Only the text is lower-cased here; the terms are compared as given, so they must arrive in lower
// case. For "Annual Report" the term "rep" matches, while "port" does not, since no word begins
// with it.
bool SearchJob::textMatches(std::string_view text, const std::vector<std::string>& terms) {
    // An accented letter arrives composed or decomposed, and the two look the
    // same: both sides are compared composed. ASCII is its own composed form.
    const auto composed = [](std::string_view piece) {
        // Where char is signed, a byte of an accented letter is negative and would pass as below
        // 0x80 without the cast.
        const bool ascii = std::all_of(piece.begin(), piece.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        return ascii ? std::string(piece) : toNFC(piece);
    };
    std::vector<std::string> composedTerms;
    composedTerms.reserve(terms.size());
    for (const auto& term : terms) composedTerms.push_back(composed(term));
    return containsAll(composed(lowercased(text)), composedTerms);
}

// Shared by the job and its worker through a shared_ptr, so the worker can still deliver after the
// job is gone. Empty `rows` means not read yet, which differs from a list with no files in it.
struct SearchJob::PoolHandoff {
    std::mutex lock;
    std::condition_variable ready;
    std::optional<std::vector<NamedFile>> rows;
};

// Members are initialised in the order the class declares them, and terms_, phrase_ and
// hasOperators_ all read ops_, so ops_ must stay declared before them. The request and the flag
// are held by reference and must outlive the job.
SearchJob::SearchJob(const SearchRequest& request, const std::atomic<bool>& cancelled)
    : request_(request),
      cancelled_(cancelled),
      ops_(SearchEngine::parseOperators(request.text)),
      terms_(SearchEngine::terms(ops_.text)),
      phrase_(loweredTrimmed(ops_.text)),
      hasOperators_(!ops_.phrases.empty() || !ops_.required.empty() || !ops_.excluded.empty()) {}

SearchJob::~SearchJob() = default;

// The first true answer is kept in superseded_, which log() reports later without asking the flag
// again.
bool SearchJob::stop() { return superseded_ = superseded_ || cancelled_.load(); }

void SearchJob::startPool() {
    handoff_ = std::make_shared<PoolHandoff>();
    // Everything the worker needs is captured by value because nothing joins it when the job ends.
    // The store is only a pointer, so it has to outlive this read.
    LibraryJobs::run(LibraryJobs::Lane::searchPool,
                     [handoff = handoff_, store = request_.store, scope = request_.scope, criteria = request_.criteria] {
                         // The slow read happens before the lock is taken; the lock covers only
                         // the handover.
                         auto rows = store->scopesFacet().namedFiles(scope, criteria, true);
                         std::lock_guard hold(handoff->lock);
                         handoff->rows = std::move(rows);
                         handoff->ready.notify_all();
                     });
}

// Can be called from either name stage: a loaded pool returns at once, a started one is waited
// for, and otherwise the read is started here.
void SearchJob::loadPool() {
    if (pool_) return;
    if (!handoff_) startPool();
    std::unique_lock hold(handoff_->lock);
    // The condition also covers a worker that finished before the wait began, and wake-ups without
    // a result.
    handoff_->ready.wait(hold, [&] { return handoff_->rows.has_value(); });
    pool_ = std::move(handoff_->rows);
}

SearchOutcome SearchJob::run(const EarlyPublish& earlyPublish) {
    // Every time point starts out equal, so a stage that is skipped measures as zero in log().
    start_ = engineStart_ = engineEnd_ = recordsEnd_ = poolStart_ = poolEnd_ = Clock::now();
    publishNameHitsEarly(earlyPublish);
    // Started before the engine so that both work at the same time. It is skipped when the early
    // name hits have already loaded the pool.
    if (!terms_.empty() && !pool_ && !stop()) startPool();
    std::optional<SearchEngine::FileIdSet> restriction;
    if (!stop()) restriction = engineRestriction();
    if (!stop()) readEngineHits(restriction);
    if (!terms_.empty() && !stop()) findNameAndNoteHits();
    // With no name or note hits there is nothing left to test, and the store is not asked.
    if (hasOperators_ && !stop() && (!nameHits_.empty() || !noteHits_.empty())) applyOperators();
    SearchOutcome outcome;
    // A job superseded before this point returns an empty outcome; once the merge has begun its
    // rows are returned.
    if (!stop()) outcome = merge();
    log();
    return outcome;
}

// The file-name hits first, before the engine has answered.
void SearchJob::publishNameHitsEarly(const EarlyPublish& earlyPublish) {
    // With operators a name hit is not final until applyOperators() has tested it, so none is told
    // early.
    if (!request_.streaming || !request_.matchFileNames || hasOperators_ || terms_.empty()) return;
    loadPool();
    std::vector<std::int64_t> named;
    for (const NamedFile& row : *pool_) {
        if (textMatches(row.name, terms_)) named.push_back(row.id);
    }
    auto rows = named.empty() ? std::map<std::int64_t, RecordItem>() : request_.store->scopesFacet().records(named, true);
    std::vector<RecordItem> early;
    for (std::int64_t id : named) {
        auto row = rows.find(id);
        // The row may have gone between the reading of the pool and this read.
        if (row == rows.end()) continue;
        early.push_back(std::move(row->second));
        early.back().matchKind = MatchKind::words;
    }
    // Ranked by the same call as in merge(), so the early list follows the same ordering rule as
    // the final one.
    if (!early.empty() && !stop()) earlyPublish(RecordOrder::rankNameHits(std::move(early), phrase_), terms_);
}

// Where the engine may look: none means everywhere.
std::optional<SearchEngine::FileIdSet> SearchJob::engineRestriction() {
    IndexStore& store = *request_.store;
    const auto asSet = [](const auto& ids) { return SearchEngine::FileIdSet(ids.begin(), ids.end()); };
    // The reach narrows the engine alone; the name and note pool follows the request's scope and
    // criteria whatever the reach is.
    switch (request_.reach) {
        case SearchScope::current:
            if (!(request_.scope == LibraryScope::all())) {
                // An empty set is still a restriction and differs from returning none.
                return asSet(store.scopesFacet().fileIdsInScope(request_.scope, request_.criteria, true));
            }
            break;
        case SearchScope::everywhere: break;
        case SearchScope::selection:
            // With nothing selected the engine searches everywhere.
            if (!request_.selectedIDs.empty()) return asSet(request_.selectedIDs);
            break;
        case SearchScope::cairns: return asSet(store.scopesFacet().fileIdsInAnyCairn());
        case SearchScope::tags: return asSet(store.scopesFacet().fileIdsWithAnyTag());
    }
    return std::nullopt;
}

// The engine's hits, read as rows; each file once, at its best place.
void SearchJob::readEngineHits(const std::optional<SearchEngine::FileIdSet>& restriction) {
    engineStart_ = Clock::now();
    // The engine gets the raw text, operators included, not the stripped ops_.text.
    const auto results = request_.engine->search(request_.text, request_.limit, restriction);
    engineEnd_ = Clock::now();
    std::vector<std::int64_t> hitFiles;
    hitFiles.reserve(results.size());
    for (const SearchResult& hit : results) hitFiles.push_back(hit.fileId);
    auto rows = hitFiles.empty() ? std::map<std::int64_t, RecordItem>() : request_.store->scopesFacet().records(hitFiles, false);
    for (const SearchResult& hit : results) {
        // The first hit of a file wins, so results are taken as best first: files 7, 3, 7 become
        // 7, 3.
        if (engineById_.count(hit.fileId)) continue;
        const auto found = rows.find(hit.fileId);
        if (found == rows.end()) continue;
        RecordItem row = found->second;
        row.matchSnippet = hit.snippet;
        row.matchLocator = hit.locator;
        row.matchKind = hit.matchKind;
        // Kept twice: the map for lookups by id, the list for the engine's order. merge() empties
        // the rows of the list, not those of the map.
        engineById_.emplace(hit.fileId, row);
        engineHits_.push_back(std::move(row));
    }
    recordsEnd_ = Clock::now();
}

// Name and note hits among the rows of the scope.
void SearchJob::findNameAndNoteHits() {
    poolStart_ = Clock::now();
    // Times the wait for the pool, not the read itself, which may have finished while the engine
    // was busy.
    loadPool();
    poolEnd_ = Clock::now();
    // The matches in the pool's order; rows are read for those the engine did not give.
    std::vector<std::pair<bool, std::int64_t>> matches;  // (by name, file id)
    std::vector<std::int64_t> unread;
    for (const NamedFile& row : *pool_) {
        // A name match ends the row's turn, so a file never lands among both the name hits and the
        // note hits.
        if (request_.matchFileNames && textMatches(row.name, terms_)) {
            matches.emplace_back(true, row.id);
            if (!engineById_.count(row.id)) unread.push_back(row.id);
            continue;
        }
        // A file the engine found stays an engine hit; a match in its note adds nothing.
        if (engineById_.count(row.id)) continue;
        if (!row.notes.empty() && textMatches(row.notes, terms_)) {
            matches.emplace_back(false, row.id);
            unread.push_back(row.id);
        }
    }
    auto rows = unread.empty() ? std::map<std::int64_t, RecordItem>() : request_.store->scopesFacet().records(unread, true);
    for (const auto& [byName, id] : matches) {
        // The engine's row is preferred because it already carries the snippet, the locator and
        // the engine's match kind.
        if (const auto engineHit = engineById_.find(id); byName && engineHit != engineById_.end()) {
            nameHits_.push_back(engineHit->second);
            continue;
        }
        const auto found = rows.find(id);
        if (found == rows.end()) continue;  // removed since the pool was read
        auto& hits = byName ? nameHits_ : noteHits_;
        hits.push_back(std::move(found->second));
        hits.back().matchKind = MatchKind::words;
    }
}

// The query's operators, which the engine applied to its own hits only.
void SearchJob::applyOperators() {
    std::vector<std::string> required = ops_.phrases;
    required.insert(required.end(), ops_.required.begin(), ops_.required.end());
    std::vector<std::int64_t> candidates;
    for (const auto* hits : {&nameHits_, &noteHits_}) {
        for (const RecordItem& r : *hits) {
            // Engine hits have already passed, and missing files are judged from the index below.
            if (!engineById_.count(r.id) && !r.missing) candidates.push_back(r.id);
        }
    }
    // The limit equals the number of candidates, so it cuts off none of them; it is kept at 1 or
    // more when there are no candidates.
    const auto passing = request_.store->searchFacet().fileIdsContaining(candidates, required, ops_.excluded,
                                                           std::max<int>(1, static_cast<int>(candidates.size())));
    const std::set<std::int64_t> passed(passing.begin(), passing.end());
    const auto keeps = [&](const RecordItem& r) {
        if (engineById_.count(r.id)) return true;
        if (r.missing) {
            // A missing file cannot be read: judge it by what the index holds of it.
            const std::string known = lowercased(r.name + " " + r.notes);
            // The words are lower-cased because `known` is. A missing "Budget.pdf" passes a
            // required "budget" and fails when "budget" is excluded.
            const auto has = [&](const std::string& w) { return findAtWordStart(known, lowercased(w)) != std::string::npos; };
            return std::all_of(required.begin(), required.end(), has) &&
                   std::none_of(ops_.excluded.begin(), ops_.excluded.end(), has);
        }
        return passed.count(r.id) > 0;
    };
    std::erase_if(nameHits_, [&](const RecordItem& r) { return !keeps(r); });
    std::erase_if(noteHits_, [&](const RecordItem& r) { return !keeps(r); });
}

// Name hits, then the engine's other hits, then note hits.
SearchOutcome SearchJob::merge() {
    SearchOutcome outcome;
    nameHits_ = RecordOrder::rankNameHits(std::move(nameHits_), phrase_);
    std::set<std::int64_t> named;
    for (const RecordItem& r : nameHits_) named.insert(r.id);
    // Copied rather than moved, as are the note hits below, because log() still counts both lists.
    outcome.rows = nameHits_;
    for (RecordItem& r : engineHits_) {
        // Names 4, 9 with engine hits 9, 2 and note 5 give 4, 9, 2, 5, and one semantic hit is
        // counted.
        if (named.count(r.id)) continue;
        outcome.rows.push_back(std::move(r));
        ++semanticCount_;
    }
    outcome.rows.insert(outcome.rows.end(), noteHits_.begin(), noteHits_.end());
    outcome.terms = terms_;
    if (outcome.rows.size() < kFewRows && request_.engine && !stop()) {
        outcome.suggestion = request_.engine->suggestion(request_.text);
    }
    return outcome;
}

// Counts and sizes only, never what was typed (the feedback report collects these lines).
void SearchJob::log() const {
    const TimePoint end = Clock::now();
    const double total = Millis(end - start_).count();
    orvane::log("Orvane search ", graphemeCount(request_.text), " chars, ", terms_.size(), " terms: ",
                nameHits_.size(), " name + ", semanticCount_, " semantic + ", noteHits_.size(), " note hits (",
                static_cast<long long>(total + 0.5), " ms)", superseded_ ? ", superseded" : "");
    // Setting the variable to any value turns the stage line on.
    if (!std::getenv("ORVANE_SEARCH_STAGES")) return;
    // Gives zero when the second point is not later, as for stages that never ran.
    const auto ms = [](TimePoint a, TimePoint b) { return b > a ? Millis(b - a).count() : 0.0; };
    char line[200];
    // The restrict figure also holds the early name hits, and the names figure runs on through the
    // operators and the merge, since no time point is taken between them.
    std::snprintf(line, sizeof line,
                  "Orvane search STAGES restrict=%.0f engine=%.0f records=%.0f pool=%.0f names=%.0f total=%.0f ms",
                  ms(start_, engineStart_), ms(engineStart_, engineEnd_), ms(engineEnd_, recordsEnd_),
                  ms(poolStart_, poolEnd_), ms(poolEnd_ > recordsEnd_ ? poolEnd_ : recordsEnd_, end), total);
    logLine(line);
}

}  // namespace orvane

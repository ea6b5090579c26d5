// The search pipeline: the quiet period, the engine's hits within the chosen
// reach, name and note hits from the rows of the current scope, the query's
// operators applied to those, the merge, the kind and date filters, and saved
// searches.

#include "base/file_name.h"
#include "library/library_view_model.h"

#include "base/key_value_store.h"
#include "base/log.h"
#include "base/serial_queue.h"
#include "base/text.h"
#include "library/library_jobs.h"
#include "search/search_engine.h"
#include "store/index_store.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace orvane {

struct LibraryViewModel::SearchTask {
    // Set when a newer schedule replaced this one: nothing of it is published,
    // and its job skips the stages it has not begun.
    std::atomic<bool> cancelled{false};
};

struct LibraryViewModel::SearchSnapshot {
    std::string text;
    LibraryScope scope;
    std::optional<SmartCriteria> criteria;
    SearchScope reach = SearchScope::current;
    bool matchFileNames = true;
    std::set<std::int64_t> selectedIDs;
    bool streaming = false;
    IndexStore* store = nullptr;
    SearchEngine* engine = nullptr;
};

struct LibraryViewModel::SearchOutcome {
    std::vector<RecordItem> rows;
    std::vector<std::string> terms;
};

bool LibraryViewModel::searchActive() const { return LibraryJobs::trimmedLengthAtLeastTwo(searchText_); }

bool LibraryViewModel::showsMeaningMark(const RecordItem& row) const {
    return !searchTerms_.empty() && row.matchKind == MatchKind::meaning;
}

std::string LibraryViewModel::searchScopeLabel() const {
    switch (searchScope_) {
        case SearchScope::current:
            if (selection_ && !(*selection_ == SidebarItem::all())) return "Search " + scopeTitle();
            return "Search All Files";
        case SearchScope::everywhere: return "Search All Files";
        case SearchScope::selection: return "Search Selected Items";
        case SearchScope::cairns: return "Search Cairns";
        case SearchScope::tags: break;
    }
    return "Search Tagged Files";
}

// ---- Inputs and their change handling ----

void LibraryViewModel::setSearchText(std::string text) {
    searchText_ = std::move(text);
    announce(Property::searchText);
    if (!searchText_.empty() && !selection_) setSelection(SidebarItem::all());
    scheduleSearch();
}

template <class T>
void LibraryViewModel::assignFilter(T& field, T value, Property property) {
    const bool changed = !(value == field);
    field = std::move(value);
    announce(property);
    if (changed && searchActive()) scheduleSearch();
}

void LibraryViewModel::setKindFilter(std::set<FileKindFilter> kinds) {
    assignFilter(kindFilter_, std::move(kinds), Property::kindFilter);
}
void LibraryViewModel::setSearchScope(SearchScope scope) { assignFilter(searchScope_, scope, Property::searchScope); }
void LibraryViewModel::setDateFilter(SearchDateWindow window) {
    assignFilter(dateFilter_, window, Property::dateFilter);
}
void LibraryViewModel::setMatchFileNames(bool on) { assignFilter(matchFileNames_, on, Property::matchFileNames); }

// ---- Scheduling ----

void LibraryViewModel::cancelSearchTask() {
    if (searchTask_) searchTask_->cancelled.store(true);
    searchTask_.reset();
}

void LibraryViewModel::scheduleSearch() {
    if (searchTask_) searchTask_->cancelled.store(true);
    searchTask_.reset();
    if (similarToName_) {
        similarToName_.reset();
        announce(Property::similarToName);
    }
    if (!searchActive()) {
        isSearching_ = false;
        announce(Property::isSearching);
        refreshRecords();
        return;
    }
    isSearching_ = true;
    announce(Property::isSearching);

    SearchSnapshot snapshot;
    snapshot.text = searchText_;
    snapshot.scope = scopeOf(selection_);
    snapshot.criteria = smartCriteria(snapshot.scope);
    snapshot.reach = searchScope_;
    snapshot.matchFileNames = matchFileNames_;
    snapshot.selectedIDs = selectedRecordIDs_;
    snapshot.store = &store_;
    snapshot.engine = &engine_;

    auto task = std::make_shared<SearchTask>();
    searchTask_ = task;
    const std::weak_ptr<LibraryViewModel> weak = weak_from_this();
    main_.postAfter(kSearchQuietPeriod, [weak, task, snapshot = std::move(snapshot)]() mutable {
        if (task->cancelled.load()) return;
        auto self = weak.lock();
        if (!self) return;
        const auto stored = self->settings_.value(kSearchStreamingKey);
        const bool* streaming = stored ? std::get_if<bool>(&*stored) : nullptr;
        snapshot.streaming = streaming && *streaming;
        self->startSearchJob(std::move(task), std::move(snapshot));
    });
}

void LibraryViewModel::startSearchJob(std::shared_ptr<SearchTask> task, SearchSnapshot snapshot) {
    const std::weak_ptr<LibraryViewModel> weak = weak_from_this();
    MainExecutor& main = main_;
    runInBackground(static_cast<int>(LibraryJobs::Lane::search), [weak, &main, task = std::move(task),
                                                                  snapshot = std::move(snapshot)] {
        const auto early = [weak, &main, &snapshot](std::vector<RecordItem> hits, std::vector<std::string> terms) {
            main.post([weak, snapshot, hits = std::move(hits), terms = std::move(terms)]() mutable {
                if (auto self = weak.lock()) self->publishEarly(snapshot, std::move(hits), std::move(terms));
            });
        };
        SearchOutcome outcome = runSearchJob(snapshot, *task, early);
        main.post([weak, task, outcome = std::move(outcome)]() mutable {
            if (task->cancelled.load()) return;
            if (auto self = weak.lock()) self->publishSearch(std::move(outcome));
        });
    });
}

// ---- The job ----

namespace {

using Millis = std::chrono::duration<double, std::milli>;

// Whether a word of the lower-cased text begins with each term.
bool containsAll(const std::string& lowered, const std::vector<std::string>& terms) {
    return std::all_of(terms.begin(), terms.end(),
                       [&](const std::string& t) { return findAtWordStart(lowered, t) != std::string::npos; });
}

std::string loweredTrimmed(std::string_view text) { return std::string(trimmedWhitespace(lowercased(text))); }

}  // namespace

LibraryViewModel::SearchOutcome LibraryViewModel::runSearchJob(
    const SearchSnapshot& snapshot, const SearchTask& task,
    const std::function<void(std::vector<RecordItem>, std::vector<std::string>)>& earlyPublish) {
    IndexStore& store = *snapshot.store;
    const TimePoint start = Clock::now();
    TimePoint engineStart = start, engineEnd = start, recordsEnd = start, poolStart = start, poolEnd = start;

    const SearchEngine::QueryOperators ops = SearchEngine::parseOperators(snapshot.text);
    const std::vector<std::string> terms = SearchEngine::terms(ops.text);
    const std::string phrase = loweredTrimmed(ops.text);
    const bool hasOperators = !ops.phrases.empty() || !ops.required.empty() || !ops.excluded.empty();

    // The names and notes of the scope's files: their whole rows are read only
    // for the files that match.
    std::optional<std::vector<IndexStore::NamedFile>> pool;
    // The pool is read on a worker of its own while the engine scans its
    // vectors: the two do not wait for each other.
    struct PoolHandoff {
        std::mutex lock;
        std::condition_variable ready;
        std::optional<std::vector<IndexStore::NamedFile>> rows;
    };
    std::shared_ptr<PoolHandoff> handoff;
    const auto startPool = [&] {
        handoff = std::make_shared<PoolHandoff>();
        LibraryJobs::run(LibraryJobs::Lane::searchPool, [handoff, store = snapshot.store, scope = snapshot.scope, criteria = snapshot.criteria] {
                auto rows = store->namedFiles(scope, criteria, true);
                std::lock_guard hold(handoff->lock);
                handoff->rows = std::move(rows);
                handoff->ready.notify_all();
            });
    };
    const auto loadPool = [&] {
        if (pool) return;
        if (!handoff) startPool();
        std::unique_lock hold(handoff->lock);
        handoff->ready.wait(hold, [&] { return handoff->rows.has_value(); });
        pool = std::move(handoff->rows);
    };
    std::vector<RecordItem> nameHits, engineHits, noteHits;
    SearchOutcome outcome;
    bool superseded = false;
    const auto stop = [&] { return superseded = superseded || task.cancelled.load(); };

    // A. The file-name hits first, before the engine has answered.
    if (snapshot.streaming && snapshot.matchFileNames && !hasOperators && !terms.empty()) {
        loadPool();
        std::vector<std::int64_t> named;
        for (const IndexStore::NamedFile& row : *pool) {
            if (containsAll(lowercased(row.name), terms)) named.push_back(row.id);
        }
        auto rows = named.empty() ? std::map<std::int64_t, RecordItem>() : store.records(named, true);
        std::vector<RecordItem> early;
        for (std::int64_t id : named) {
            auto row = rows.find(id);
            if (row == rows.end()) continue;
            early.push_back(std::move(row->second));
            early.back().matchKind = MatchKind::words;
        }
        if (!early.empty() && !stop()) earlyPublish(RecordOrder::rankNameHits(std::move(early), phrase), terms);
    }

    if (!terms.empty() && !pool && !stop()) startPool();

    // B. Where the engine may look.
    std::optional<SearchEngine::FileIdSet> restriction;
    const auto asSet = [](const auto& ids) { return SearchEngine::FileIdSet(ids.begin(), ids.end()); };
    if (!stop()) {
        switch (snapshot.reach) {
            case SearchScope::current:
                if (!(snapshot.scope == LibraryScope::all())) {
                    restriction = asSet(store.fileIds(snapshot.scope, snapshot.criteria, true));
                }
                break;
            case SearchScope::everywhere: break;
            case SearchScope::selection:
                if (!snapshot.selectedIDs.empty()) restriction = asSet(snapshot.selectedIDs);
                break;
            case SearchScope::cairns: restriction = asSet(store.fileIdsInAnyCairn()); break;
            case SearchScope::tags: restriction = asSet(store.fileIdsWithAnyTag()); break;
        }
    }

    // C, D. The engine's hits, read as rows; each file once, at its best place.
    std::unordered_map<std::int64_t, RecordItem> engineById;
    if (!stop()) {
        engineStart = Clock::now();
        const auto results = snapshot.engine->search(snapshot.text, kSearchLimit, restriction);
        engineEnd = Clock::now();
        std::vector<std::int64_t> hitFiles;
        hitFiles.reserve(results.size());
        for (const SearchResult& hit : results) hitFiles.push_back(hit.fileId);
        auto rows = hitFiles.empty() ? std::map<std::int64_t, RecordItem>() : store.records(hitFiles, false);
        for (const SearchResult& hit : results) {
            if (engineById.count(hit.fileId)) continue;
            const auto found = rows.find(hit.fileId);
            if (found == rows.end()) continue;
            RecordItem row = found->second;
            row.matchSnippet = hit.snippet;
            row.matchLocator = hit.locator;
            row.matchKind = hit.matchKind;
            engineById.emplace(hit.fileId, row);
            engineHits.push_back(std::move(row));
        }
        recordsEnd = Clock::now();
    }

    // E. Name and note hits among the rows of the scope.
    if (!terms.empty() && !stop()) {
        poolStart = Clock::now();
        loadPool();
        poolEnd = Clock::now();
        // The matches in the pool's order; rows are read for those the engine did not give.
        std::vector<std::pair<bool, std::int64_t>> matches;  // (by name, file id)
        std::vector<std::int64_t> unread;
        for (const IndexStore::NamedFile& row : *pool) {
            if (snapshot.matchFileNames && containsAll(lowercased(row.name), terms)) {
                matches.emplace_back(true, row.id);
                if (!engineById.count(row.id)) unread.push_back(row.id);
                continue;
            }
            if (engineById.count(row.id)) continue;
            if (!row.notes.empty() && containsAll(lowercased(row.notes), terms)) {
                matches.emplace_back(false, row.id);
                unread.push_back(row.id);
            }
        }
        auto rows = unread.empty() ? std::map<std::int64_t, RecordItem>() : store.records(unread, true);
        for (const auto& [byName, id] : matches) {
            if (const auto engineHit = engineById.find(id); byName && engineHit != engineById.end()) {
                nameHits.push_back(engineHit->second);
                continue;
            }
            const auto found = rows.find(id);
            if (found == rows.end()) continue;  // removed since the pool was read
            auto& hits = byName ? nameHits : noteHits;
            hits.push_back(std::move(found->second));
            hits.back().matchKind = MatchKind::words;
        }
    }

    // F. The query's operators, which the engine applied to its own hits only.
    if (hasOperators && !stop() && (!nameHits.empty() || !noteHits.empty())) {
        std::vector<std::string> required = ops.phrases;
        required.insert(required.end(), ops.required.begin(), ops.required.end());
        std::vector<std::int64_t> candidates;
        for (const auto* hits : {&nameHits, &noteHits}) {
            for (const RecordItem& r : *hits) {
                if (!engineById.count(r.id) && !r.missing) candidates.push_back(r.id);
            }
        }
        const auto passing = store.fileIds(candidates, required, ops.excluded,
                                           std::max<int>(1, static_cast<int>(candidates.size())));
        const std::set<std::int64_t> passed(passing.begin(), passing.end());
        const auto keeps = [&](const RecordItem& r) {
            if (engineById.count(r.id)) return true;
            if (r.missing) {
                // A missing file cannot be read: judge it by what the index holds of it.
                const std::string known = lowercased(r.name + " " + r.notes);
                const auto has = [&](const std::string& w) {
                    return findAtWordStart(known, lowercased(w)) != std::string::npos;
                };
                return std::all_of(required.begin(), required.end(), has) &&
                       std::none_of(ops.excluded.begin(), ops.excluded.end(), has);
            }
            return passed.count(r.id) > 0;
        };
        std::erase_if(nameHits, [&](const RecordItem& r) { return !keeps(r); });
        std::erase_if(noteHits, [&](const RecordItem& r) { return !keeps(r); });
    }

    // G. Name hits, then the engine's other hits, then note hits.
    std::size_t semanticCount = 0;
    if (!stop()) {
        nameHits = RecordOrder::rankNameHits(std::move(nameHits), phrase);
        std::set<std::int64_t> named;
        for (const RecordItem& r : nameHits) named.insert(r.id);
        outcome.rows = nameHits;
        for (RecordItem& r : engineHits) {
            if (named.count(r.id)) continue;
            outcome.rows.push_back(std::move(r));
            ++semanticCount;
        }
        outcome.rows.insert(outcome.rows.end(), noteHits.begin(), noteHits.end());
        outcome.terms = terms;
    }

    // H. The log: counts and sizes only, never what was typed (the feedback
    // report collects these lines).
    const TimePoint end = Clock::now();
    const double total = Millis(end - start).count();
    log("Orvane search ", graphemeCount(snapshot.text), " chars, ", terms.size(), " terms: ", nameHits.size(),
        " name + ", semanticCount, " semantic + ", noteHits.size(), " note hits (",
        static_cast<long long>(total + 0.5), " ms)", superseded ? ", superseded" : "");
    if (std::getenv("ORVANE_SEARCH_STAGES")) {
        const auto ms = [](TimePoint a, TimePoint b) { return b > a ? Millis(b - a).count() : 0.0; };
        char line[200];
        std::snprintf(line, sizeof line,
                      "Orvane search STAGES restrict=%.0f engine=%.0f records=%.0f pool=%.0f names=%.0f total=%.0f ms",
                      ms(start, engineStart), ms(engineStart, engineEnd), ms(engineEnd, recordsEnd),
                      ms(poolStart, poolEnd), ms(poolEnd > recordsEnd ? poolEnd : recordsEnd, end), total);
        logLine(line);
    }
    return outcome;
}

// ---- Publishing ----

void LibraryViewModel::publishEarly(const SearchSnapshot& snapshot, std::vector<RecordItem> hits,
                                    std::vector<std::string> terms) {
    if (!searchActive() || searchText_ != snapshot.text || !(scopeOf(selection_) == snapshot.scope)) return;
    searchTerms_ = std::move(terms);
    announce(Property::searchTerms);
    assignRecords(applySearchFilters(std::move(hits)));
}

void LibraryViewModel::publishSearch(SearchOutcome outcome) {
    assignRecords(applySearchFilters(std::move(outcome.rows)));
    searchTerms_ = std::move(outcome.terms);
    announce(Property::searchTerms);
    isSearching_ = false;
    announce(Property::isSearching);
    assignSelectedIDs(listedSelection(false));
}

std::vector<RecordItem> LibraryViewModel::applySearchFilters(std::vector<RecordItem> rows) const {
    if (!searchActive()) return rows;
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto cutoff = SearchDateWindows::cutoff(dateFilter_, now);
    if (kindFilter_.empty() && !cutoff) return rows;
    std::erase_if(rows, [&](const RecordItem& r) {
        if (r.id < 0) return false;
        if (!kindFilter_.empty()) {
            const auto kind = FileKinds::category(lowercasedExtension(r.path));
            if (!kind || !kindFilter_.count(*kind)) return true;
        }
        return cutoff && r.modified < *cutoff;
    });
    return rows;
}

// ---- Saved searches ----

void LibraryViewModel::setSavedSearches(std::vector<SavedSearch> searches) {
    savedSearches_ = std::move(searches);
    announce(Property::savedSearches);
    SavedSearch::save(settings_, savedSearches_);
}

void LibraryViewModel::applySavedSearch(const std::string& id) {
    const auto found = std::find_if(savedSearches_.begin(), savedSearches_.end(),
                                    [&](const SavedSearch& s) { return s.id == id; });
    if (found == savedSearches_.end()) return;
    const SavedSearch saved = *found;
    std::set<FileKindFilter> kinds;
    for (const std::string& raw : saved.kinds) {
        if (auto kind = FileKinds::fromRaw(raw)) kinds.insert(*kind);
    }
    setKindFilter(std::move(kinds));
    setSearchScope(SearchScopes::fromRaw(saved.scope).value_or(SearchScope::current));
    setDateFilter(SearchDateWindows::fromRaw(saved.date).value_or(SearchDateWindow::anyTime));
    setMatchFileNames(saved.matchNames);
    setSearchText(saved.query);
}

void LibraryViewModel::deleteSavedSearch(const std::string& id) {
    std::vector<SavedSearch> kept = savedSearches_;
    std::erase_if(kept, [&](const SavedSearch& s) { return s.id == id; });
    setSavedSearches(std::move(kept));
    if (selection_ && *selection_ == SidebarItem::savedSearch(id)) setSelection(SidebarItem::all());
}

}  // namespace orvane

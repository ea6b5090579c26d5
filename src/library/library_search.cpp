// The search's inputs and their change handling, the quiet period, the job
// (search_job.cpp) started off the main thread and its publishing, the kind
// and date filters, and saved searches.

#include "base/file_name.h"
#include "library/library_view_model.h"

#include "base/key_value_store.h"
#include "library/library_jobs.h"
#include "library/search_job.h"
#include "search/search_engine.h"
#include "store/index_store.h"

#include <algorithm>
#include <chrono>

namespace orvane {

struct LibraryViewModel::SearchTask {
    // Set when a newer schedule replaced this one: nothing of it is published,
    // and its job skips the stages it has not begun.
    std::atomic<bool> cancelled{false};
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

    SearchRequest snapshot;
    snapshot.text = searchText_;
    snapshot.scope = scopeOf(selection_);
    snapshot.criteria = smartCriteria(snapshot.scope);
    snapshot.reach = searchScope_;
    snapshot.matchFileNames = matchFileNames_;
    snapshot.selectedIDs = selectedRecordIDs_;
    snapshot.limit = kSearchLimit;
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

void LibraryViewModel::startSearchJob(std::shared_ptr<SearchTask> task, SearchRequest snapshot) {
    const std::weak_ptr<LibraryViewModel> weak = weak_from_this();
    MainExecutor& main = main_;
    runInBackground(static_cast<int>(LibraryJobs::Lane::search), [weak, &main, task = std::move(task),
                                                                  snapshot = std::move(snapshot)] {
        const auto early = [weak, &main, &snapshot](std::vector<RecordItem> hits, std::vector<std::string> terms) {
            main.post([weak, snapshot, hits = std::move(hits), terms = std::move(terms)]() mutable {
                if (auto self = weak.lock()) self->publishEarly(snapshot, std::move(hits), std::move(terms));
            });
        };
        SearchOutcome outcome = SearchJob(snapshot, task->cancelled).run(early);
        main.post([weak, task, outcome = std::move(outcome)]() mutable {
            if (task->cancelled.load()) return;
            if (auto self = weak.lock()) self->publishSearch(std::move(outcome));
        });
    });
}

// ---- Publishing ----

void LibraryViewModel::publishEarly(const SearchRequest& snapshot, std::vector<RecordItem> hits,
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

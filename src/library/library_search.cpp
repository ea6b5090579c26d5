// The search's inputs and their change handling, the quiet period, the job
// (search_job.cpp) started off the main thread and its publishing, the kind
// and date filters, and saved searches.

#include "library/library_search.h"

#include "base/file_name.h"
#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "library/library_jobs.h"
#include "library/library_view_model.h"
#include "library/search_job.h"
#include "library/window_texts.h"
#include "search/search_engine.h"
#include "store/index_store.h"

#include <algorithm>
#include <chrono>

namespace orvane {

using Property = LibraryViewModel::Property;

struct LibrarySearch::Task {
    // Set when a newer schedule replaced this one: nothing of it is published,
    // and its job skips the stages it has not begun.
    std::atomic<bool> cancelled{false};
};

namespace {
// Stores the value; true when it differs from the one it replaced.
template <class T>
bool replaced(T& field, T value) {
    const bool changed = !(value == field);
    field = std::move(value);
    return changed;
}
}  // namespace

LibrarySearch::LibrarySearch(LibraryViewModel& model) : model_(model) {}

LibrarySearch::~LibrarySearch() = default;

bool LibrarySearch::active() const { return LibraryJobs::trimmedLengthAtLeastTwo(text_); }

bool LibrarySearch::showsMeaningMark(const RecordItem& row) const {
    return !terms_.empty() && row.matchKind == MatchKind::meaning;
}

std::string LibrarySearch::scopeLabel() const {
    switch (scope_) {
        case SearchScope::current: {
            const auto& selection = model_.selection();
            if (selection && !(*selection == SidebarItem::all())) return "Search " + model_.scopeTitle();
            return "Search All Files";
        }
        case SearchScope::everywhere: return "Search All Files";
        case SearchScope::selection: return "Search Selected Items";
        case SearchScope::cairns: return "Search Cairns";
        case SearchScope::tags: break;
    }
    return "Search Tagged Files";
}

// ---- Inputs and their change handling ----

void LibrarySearch::setText(std::string text) {
    text_ = std::move(text);
    model_.announce(Property::searchText);
    if (!text_.empty() && !model_.selection()) model_.setSelection(SidebarItem::all());
    schedule();
}

void LibrarySearch::setKindFilter(std::set<FileKindFilter> kinds) {
    const bool changed = replaced(kindFilter_, std::move(kinds));
    model_.announce(Property::kindFilter);
    if (changed && active()) schedule();
}

void LibrarySearch::setScope(SearchScope scope) {
    const bool changed = replaced(scope_, scope);
    model_.announce(Property::searchScope);
    if (changed && active()) schedule();
}

void LibrarySearch::setDateFilter(SearchDateWindow window) {
    const bool changed = replaced(dateFilter_, window);
    model_.announce(Property::dateFilter);
    if (changed && active()) schedule();
}

void LibrarySearch::setMatchFileNames(bool on) {
    const bool changed = replaced(matchFileNames_, on);
    model_.announce(Property::matchFileNames);
    if (changed && active()) schedule();
}

// ---- Scheduling ----

void LibrarySearch::cancel() {
    if (task_) task_->cancelled.store(true);
    task_.reset();
}

void LibrarySearch::schedule() {
    cancel();
    forgetSimilar();
    if (!active()) {
        isSearching_ = false;
        model_.announce(Property::isSearching);
        model_.refreshRecords();
        return;
    }
    isSearching_ = true;
    model_.announce(Property::isSearching);

    SearchRequest snapshot;
    snapshot.text = text_;
    snapshot.scope = scopeOf(model_.selection());
    snapshot.criteria = model_.smartCriteria(snapshot.scope);
    snapshot.reach = scope_;
    snapshot.matchFileNames = matchFileNames_;
    snapshot.selectedIDs = model_.selectedRecordIDs();
    snapshot.limit = kLimit;
    snapshot.store = &model_.store_;
    snapshot.engine = &model_.engine_;

    auto task = std::make_shared<Task>();
    task_ = task;
    const std::weak_ptr<LibraryViewModel> weak = model_.weak_from_this();
    model_.main_.postAfter(kQuietPeriod, [weak, task, snapshot = std::move(snapshot)]() mutable {
        if (task->cancelled.load()) return;
        auto self = weak.lock();
        if (!self) return;
        // Only a stored true streams; text that spells one does not.
        const auto stored = self->settings_.value(Settings::searchStreaming.key);
        const bool* streaming = stored ? std::get_if<bool>(&*stored) : nullptr;
        snapshot.streaming = streaming && *streaming;
        self->search_.startJob(std::move(task), std::move(snapshot));
    });
}

void LibrarySearch::startJob(std::shared_ptr<Task> task, SearchRequest snapshot) {
    const std::weak_ptr<LibraryViewModel> weak = model_.weak_from_this();
    MainExecutor& main = model_.main_;
    model_.runInBackground(static_cast<int>(LibraryJobs::Lane::search), [weak, &main, task = std::move(task),
                                                                         snapshot = std::move(snapshot)] {
        const auto early = [weak, &main, &snapshot](std::vector<RecordItem> hits, std::vector<std::string> terms) {
            main.post([weak, snapshot, hits = std::move(hits), terms = std::move(terms)]() mutable {
                if (auto self = weak.lock()) self->search_.publishEarly(snapshot, std::move(hits), std::move(terms));
            });
        };
        SearchOutcome outcome = SearchJob(snapshot, task->cancelled).run(early);
        main.post([weak, task, outcome = std::move(outcome)]() mutable {
            if (task->cancelled.load()) return;
            if (auto self = weak.lock()) self->search_.publish(std::move(outcome));
        });
    });
}

// ---- Publishing ----

void LibrarySearch::publishEarly(const SearchRequest& snapshot, std::vector<RecordItem> hits,
                                 std::vector<std::string> terms) {
    if (!active() || text_ != snapshot.text || !(scopeOf(model_.selection()) == snapshot.scope)) return;
    terms_ = std::move(terms);
    model_.announce(Property::searchTerms);
    model_.assignRecords(filtered(std::move(hits)));
}

void LibrarySearch::publish(SearchOutcome outcome) {
    const std::size_t found = outcome.rows.size();
    std::vector<RecordItem> shown = filtered(std::move(outcome.rows));
    hiddenByFilters_ = found - shown.size();
    suggestion_ = std::move(outcome.suggestion);
    model_.assignRecords(std::move(shown));
    terms_ = std::move(outcome.terms);
    model_.announce(Property::searchTerms);
    isSearching_ = false;
    model_.announce(Property::isSearching);
    model_.fileSelection_.assign(model_.fileSelection_.listed(false));
}

std::vector<RecordItem> LibrarySearch::filtered(std::vector<RecordItem> rows) const {
    if (!active()) return rows;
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

void LibrarySearch::forgetSimilar() {
    if (!similarToName_) return;
    similarToName_.reset();
    model_.announce(Property::similarToName);
}

void LibrarySearch::forgetTerms() {
    hiddenByFilters_ = 0;
    if (terms_.empty() && !suggestion_) return;
    terms_.clear();
    suggestion_.reset();
    model_.announce(Property::searchTerms);
}

void LibrarySearch::acceptSuggestion() {
    if (!suggestion_) return;
    const std::string text = *suggestion_;
    suggestion_.reset();
    setText(text);
}

bool LibrarySearch::offersSuggestion() const { return suggestion_ && !isSearching_; }

std::string LibrarySearch::filterName() const {
    std::string name;
    for (FileKindFilter kind : FileKinds::all) {
        if (!kindFilter_.contains(kind)) continue;
        name += (name.empty() ? "" : ", ") + SearchMenu::title(kind);
    }
    if (dateFilter_ != SearchDateWindow::anyTime) name += (name.empty() ? "" : " \u00B7 ") + SearchMenu::title(dateFilter_);
    return name;
}

std::string LibrarySearch::noResultsDetail() const {
    const std::string filter = filterName();
    if (!filter.empty() && hiddenByFilters_ > 0) {
        return (hiddenByFilters_ == 1 ? std::string("1 result is") : std::to_string(hiddenByFilters_) + " results are") +
               " hidden by the filter \u201C" + filter + "\u201D \u2014 clear the filter to see " +
               (hiddenByFilters_ == 1 ? "it." : "them.");
    }
    if (!filter.empty()) return "Only files that fit the filter \u201C" + filter + "\u201D were searched \u2014 clear the filter to search every file.";
    const auto& selection = model_.selection();
    if (scope_ == SearchScope::current && selection && !(*selection == SidebarItem::all())) {
        return "Only \u201C" + model_.scopeTitle() + "\u201D was searched \u2014 choose All Files to search everywhere.";
    }
    return "Check the spelling or try a new search.";
}

void LibrarySearch::clearFilters() {
    setKindFilter({});
    setDateFilter(SearchDateWindow::anyTime);
}

void LibrarySearch::showSimilar(const std::string& name, std::vector<RecordItem> rows) {
    cancel();
    isSearching_ = false;
    model_.announce(Property::isSearching);
    terms_.clear();
    model_.announce(Property::searchTerms);
    model_.assignRecords(std::move(rows));
    similarToName_ = name;
    model_.announce(Property::similarToName);
}

// ---- Saved searches ----

void LibrarySearch::setSavedSearches(std::vector<SavedSearch> searches) {
    savedSearches_ = std::move(searches);
    model_.announce(Property::savedSearches);
    SavedSearch::save(model_.settings_, savedSearches_);
}

void LibrarySearch::applySaved(const std::string& id) {
    const auto found = std::find_if(savedSearches_.begin(), savedSearches_.end(),
                                    [&](const SavedSearch& s) { return s.id == id; });
    if (found == savedSearches_.end()) return;
    const SavedSearch saved = *found;
    std::set<FileKindFilter> kinds;
    for (const std::string& raw : saved.kinds) {
        if (auto kind = FileKinds::fromRaw(raw)) kinds.insert(*kind);
    }
    setKindFilter(std::move(kinds));
    setScope(SearchScopes::fromRaw(saved.scope).value_or(SearchScope::current));
    setDateFilter(SearchDateWindows::fromRaw(saved.date).value_or(SearchDateWindow::anyTime));
    setMatchFileNames(saved.matchNames);
    setText(saved.query);
}

void LibrarySearch::deleteSaved(const std::string& id) {
    std::vector<SavedSearch> kept = savedSearches_;
    std::erase_if(kept, [&](const SavedSearch& s) { return s.id == id; });
    setSavedSearches(std::move(kept));
    const auto& selection = model_.selection();
    if (selection && *selection == SidebarItem::savedSearch(id)) model_.setSelection(SidebarItem::all());
}

}  // namespace orvane

#pragma once
// LibrarySearch: the search of one library window, a part of its
// LibraryViewModel: the field's text, the kind, place and date filters, file-name
// matching, the saved searches, and the one search job whose rows may be shown.
// While a search is active it owns the model's rows: it reads the model's
// sidebar and file selection when a search starts and publishes what it found
// through the model, which announces every change.
//
// Threads: as the model's, every member is called on the main executor's thread.

#include "base/executor.h"
#include "base/settings_keys.h"
#include "library/library_values.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class LibraryViewModel;
struct SearchOutcome;
struct SearchRequest;

class LibrarySearch {
public:
    // Typing becomes one search once the field has been quiet this long.
    static constexpr Duration kQuietPeriod = std::chrono::milliseconds(180);
    // Engine hits asked for per search.
    static constexpr std::size_t kLimit = 100;
    // The setting that tells the file-name hits before the engine has answered.
    static constexpr std::string_view kStreamingKey = Settings::searchStreaming.key;

    explicit LibrarySearch(LibraryViewModel& model);
    ~LibrarySearch();
    LibrarySearch(const LibrarySearch&) = delete;
    LibrarySearch& operator=(const LibrarySearch&) = delete;

    const std::string& text() const { return text_; }
    // A text typed while nothing is selected in the sidebar selects All Files.
    void setText(std::string text);
    // The words the shown rows were found by; empty when no search is shown.
    const std::vector<std::string>& terms() const { return terms_; }
    // The query spelt with the library's own words, offered when the shown
    // search found few rows ("Did you mean …"); absent otherwise.
    const std::optional<std::string>& suggestion() const { return suggestion_; }
    // Searches the suggestion in place of what was typed.
    void acceptSuggestion();
    // A suggestion is there for the search shown: the window offers it.
    bool offersSuggestion() const;
    // Rows the shown search found that the kind and date filters leave out.
    std::size_t hiddenByFilters() const { return hiddenByFilters_; }
    // The kind and date filters in effect, named as the menu names them
    // ("PDF, Images · Past Week"); empty when none is.
    std::string filterName() const;
    // Every kind, any time.
    void clearFilters();
    // The line under "No Results for …": the filter or the place that narrowed
    // the search and how to widen it, else the spelling hint.
    std::string noResultsDetail() const;
    // The image whose look-alikes the list shows instead of a search.
    const std::optional<std::string>& similarToName() const { return similarToName_; }
    bool isSearching() const { return isSearching_; }
    // The text, spaces and tabs trimmed, has two characters or more.
    bool active() const;

    // A filter that changes while a search is active starts it again.
    const std::set<FileKindFilter>& kindFilter() const { return kindFilter_; }
    void setKindFilter(std::set<FileKindFilter> kinds);
    SearchScope scope() const { return scope_; }
    void setScope(SearchScope scope);
    SearchDateWindow dateFilter() const { return dateFilter_; }
    void setDateFilter(SearchDateWindow window);
    bool matchFileNames() const { return matchFileNames_; }
    void setMatchFileNames(bool on);

    // A row found by meaning only, while a search with terms is shown: the views
    // mark its name.
    bool showsMeaningMark(const RecordItem& row) const;
    // "Search All Files", "Search <scope>", "Search Selected Items", ….
    std::string scopeLabel() const;

    // Read from the settings when the model is made; stored there at every change.
    const std::vector<SavedSearch>& savedSearches() const { return savedSearches_; }
    void setSavedSearches(std::vector<SavedSearch> searches);
    // Sets the saved filters and then its text, which starts the search.
    void applySaved(const std::string& id);
    // Showing the deleted search shows All Files.
    void deleteSaved(const std::string& id);

private:
    friend class LibraryViewModel;
    struct Task;

    // Starts the search anew after the quiet period, or, when the text is too
    // short to search, reloads the scope's rows.
    void schedule();
    // Stops the running search, if any, from publishing.
    void cancel();
    void startJob(std::shared_ptr<Task> task, SearchRequest request);
    void publishEarly(const SearchRequest& request, std::vector<RecordItem> hits, std::vector<std::string> terms);
    void publish(SearchOutcome outcome);
    // The kind and date filters applied to found rows (Cairn rows stay).
    std::vector<RecordItem> filtered(std::vector<RecordItem> rows) const;
    // Leaves the search terms and the look-alike list, when shown, with an
    // announcement each.
    void forgetSimilar();
    void forgetTerms();
    // Shows the rows that look like the image `name` in place of any search.
    void showSimilar(const std::string& name, std::vector<RecordItem> rows);
    // Identifies the running job, to tell whether a newer one began since.
    const void* runningJob() const { return task_.get(); }

    LibraryViewModel& model_;
    std::string text_;
    std::vector<std::string> terms_;
    std::optional<std::string> similarToName_;
    std::optional<std::string> suggestion_;
    std::size_t hiddenByFilters_ = 0;
    bool isSearching_ = false;
    std::set<FileKindFilter> kindFilter_;
    SearchScope scope_ = SearchScope::current;
    SearchDateWindow dateFilter_ = SearchDateWindow::anyTime;
    bool matchFileNames_ = true;
    std::vector<SavedSearch> savedSearches_;
    std::shared_ptr<Task> task_;
};

}  // namespace orvane

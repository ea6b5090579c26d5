#pragma once
// What the main window shows, as plain values: the status bar's texts, the pane
// sizes, the Ask panel's height and the search field's menu. No widgets here.

#include "app/indexing_status.h"
#include "base/settings_keys.h"
#include "library/library_values.h"
#include "store/library_records.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane {

// A whole number in the user's locale, grouped (9,321 in English).
using NumberFormat = std::function<std::string(std::int64_t)>;
// Grouped by thousands with commas; what the tests and a missing locale use.
std::string groupedNumber(std::int64_t value);

namespace StatusTexts {
// "0 items", "1 item", "2 items".
std::string recordCount(std::size_t count);
// "3 selected".
std::string selectedCount(std::size_t count);
// How many listed results contain the typed words and how many were found by
// meaning; none while no search of two characters or more is shown, while one
// runs, or when no row carries a match kind.
std::optional<std::string> searchBreakdown(const std::string& searchText, bool isSearching,
                                           const std::vector<RecordItem>& records);
// A search that found fewer than five rows outside All Files offers to look everywhere.
bool offerSearchAllFiles(const std::string& searchText, bool isSearching, const std::string& scopeLabel,
                         std::size_t recordCount);
std::string searchAllFilesHelp(const std::string& scopeTitle);
extern const char* const kBreakdownHelp;

struct Indexing {
    std::optional<ImportActivity> importing;
    std::optional<IndexingProgress> progress;
    int pendingReread = 0;
    int surplusBeyondPass = 0;
    std::optional<RereadReason> pendingRereadReason;
    int pendingTranscription = 0;
    std::optional<std::string> transcriptionBlocked;
    int blockedFiles = 0;
    std::optional<std::string> wordIndexProblem;
    std::optional<std::string> watchProblem;
};
Indexing snapshot(const IndexingStatus& status);
// The indexing activity line, or none when there is nothing to report.
std::optional<std::string> indexing(const Indexing& status, const NumberFormat& number = groupedNumber);
// Whether work is running (an import, a pass or an upgrade), which the spinner
// beside the line shows; files that only wait show the line alone.
bool isWorking(const Indexing& status);
std::string rereadReasonText(RereadReason reason);
// Word search left incomplete by a failed write, with the store's sentence `why`.
std::string wordIndexProblemText(const std::string& why);
}  // namespace StatusTexts

namespace PaneSizes {
inline constexpr double kDefaultPreviewHeight = Settings::previewPaneHeight.fallback;
inline constexpr double kDefaultInfoWidth = Settings::infoSidebarWidth.fallback;
inline constexpr double kMinimumPreviewHeight = 200;
inline constexpr double kMinimumInfoWidth = 280;
// The pane never falls below its minimum and otherwise leaves 160 points of
// height (320 of width) to the main content.
double previewHeight(double stored, double splitHeight);
double infoWidth(double stored, double splitWidth);
// The Ask panel's height in an overlay `height` high: 300 to 660 points.
double askPanelHeight(double height);
// The sidebar column.
inline constexpr int kSidebarMinimum = 245;
inline constexpr int kSidebarIdeal = 250;
inline constexpr int kSidebarMaximum = 360;
}  // namespace PaneSizes

// The magnifier menu of the toolbar search field.
struct SearchMenuEntry {
    enum class Kind { header, item, separator };
    enum class Action { none, showEverything, toggleKind, setScope, setDate, toggleMatchNames, saveCurrent };
    Kind kind = Kind::item;
    std::string title;
    Action action = Action::none;
    std::string value;  // the raw value of the kind, scope or date window
    bool checked = false;
    int tag = 0;        // 1000 recents title, 1001 recents place, 1002 clear recents

    bool operator==(const SearchMenuEntry&) const = default;
};

namespace SearchMenu {
inline constexpr int kRecentsTitleTag = 1000;
inline constexpr int kRecentsTag = 1001;
inline constexpr int kClearRecentsTag = 1002;
inline constexpr int kMaxRecents = 10;
std::string title(FileKindFilter kind);
std::string title(SearchScope scope);
std::string title(SearchDateWindow window);
// "Filter by Type", or "Filter by Type · PDF, Word" in the kinds' own order.
std::string header(const std::set<FileKindFilter>& kinds);
std::vector<SearchMenuEntry> entries(const std::set<FileKindFilter>& kinds, SearchScope scope,
                                     SearchDateWindow date, bool matchNames);
// The recents list after searching for `text`: it moves to the front, once.
std::vector<std::string> withRecent(std::vector<std::string> recents, const std::string& text);
// Spaces and tabs trimmed from both ends (line breaks kept).
std::string trimmedName(const std::string& name);
}  // namespace SearchMenu

}  // namespace orvane

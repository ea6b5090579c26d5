#pragma once
// The probes of the store's scope queries, the page locators, the re-read
// figures and the library window's search field. Each is switched on by its
// variable together with ORVANE_QA_INDEX_DIR, runs on the main thread against
// the isolated index, prints its marker lines on standard output and ends the
// process: 0 when every check held (or it only measures), 1 when one failed,
// 2 when it cannot run its checks.
//   ORVANE_QA_CAIRN_SEARCH=folder   direct and subtree membership of nested Cairns
//   ORVANE_QA_SCOPE_IDS             the id query against the records query, timed
//   ORVANE_QA_LOCATORS=folder       chunk locators of one paged document
//     ORVANE_QA_LOCATOR_FILE        the end of that document's path ("scan-test.pdf")
//   ORVANE_QA_REREAD_REASON         the re-read queue's reasons and the surplus beyond a pass
//   ORVANE_QA_SEARCH_FOCUS          the search field's placeholder and the Find command's focus
//   ORVANE_QA_SEARCH_RACE=query     browse refreshes in flight against a search
//     ORVANE_QA_RACE_FOLDER         a folder added first (the race corpus)
//   ORVANE_QA_SEARCH_TIMING=query   first paint, completion and order of a search
//     ORVANE_QA_SEARCH_CAIRN        the id of a Cairn to search in

#include "base/executor.h"
#include "store/index_status.h"
#include "store/library_records.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class AppState;
class LibraryViewModel;
struct ChunkLocatorRow;
struct RecordItem;

namespace QAProbes {

// The index may take a while to load its vectors; after this the probes go on.
inline constexpr Duration kIndexLoadTimeout = std::chrono::seconds(90);
// The variable's value now, absent when it is not set.
std::optional<std::string> variable(std::string_view name);
// The rows' ids, in their order.
std::vector<std::int64_t> idsOf(const std::vector<RecordItem>& records);

// ---- Judgements, free of the application ----

// The number after the first "on page " that a digit follows; absent when
// there is none or it does not fit 64 bits.
std::optional<std::int64_t> pageMarker(std::string_view text);
// The findings of the locator probe over chunks in chunk order: each chunk's
// locator must be its page marker less one, and the locators must never go back.
std::vector<std::string> locatorFindings(const std::vector<ChunkLocatorRow>& chunks);
// "[0, 1, 2]".
std::string numberList(const std::vector<std::int64_t>& numbers);
// The rows shown early stay on top: `final` is at least as long and begins
// with `early`, in the same order.
bool isPrefix(const std::vector<std::int64_t>& early, const std::vector<std::int64_t>& final);

// ---- Entries, each called once at launch ----

void cairnSearch(AppState& state);
void scopeIds(AppState& state);
void locators(AppState& state);
void rereadReason(AppState& state);

// What the search probes reach of the library window.
struct WindowHooks {
    // The library window's model, or null without a window.
    std::function<LibraryViewModel*()> libraryModel;
    // The Find command, as the menu runs it.
    std::function<void()> find;
    // The class of the focused widget of the first window whose name contains
    // "library", and whether it takes typed text; absent without such a window
    // or a focused widget.
    struct Focus {
        std::string className;
        bool editsText = false;
    };
    std::function<std::optional<Focus>()> libraryFocus;
};
void searchFocus(AppState& state, WindowHooks hooks);
void searchRace(AppState& state, WindowHooks hooks);
void searchTiming(AppState& state, WindowHooks hooks);

// The word the race corpus's file names carry and the race is typed with.
inline constexpr std::string_view kRaceAnchor = "anchor";

}  // namespace QAProbes
}  // namespace orvane

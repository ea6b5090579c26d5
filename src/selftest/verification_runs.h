#pragma once
// The verification runs of this build, given to the dispatcher at launch: each
// reads or drives the running application and reports on standard output or in
// the log, for scripts that check it from outside.

#include "answer/ask_orvane.h"
#include "selftest/qa_probes.h"
#include "search/search_engine.h"
#include "store/conversation_rows.h"
#include "store/index_store.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class AppState;
class LibraryViewModel;
struct OrganizeSession;
class UndoManager;
struct IndexHealth;
struct ModelLoadState;
struct SearchResult;

namespace VerificationRuns {

// What the runs need of the interface. An absent hook leaves its run doing nothing.
struct Hooks {
    // Shows the drop shelf, or hides it when it shows.
    std::function<void()> toggleShelf;
    // The undo steps of the application, for the organising restore.
    UndoManager* undo = nullptr;
    // Picture writers: each renders its view to a PNG file at `path` and
    // prints one line saying where it went or why it did not; true once written.
    std::function<bool(const std::string& path)> markdownSnapshot;
    std::function<bool(const std::string& path)> thinkingSnapshot;
    // The view-options popover in each display mode: the path with ".png"
    // replaced by "-<mode>.png". False without a library window.
    std::function<bool(const std::string& pathPattern)> viewOptionsSnapshots;
    // The settings pane the settings window selects the next time it opens,
    // by raw name (an unknown name: the index pane).
    std::function<void(const std::string& pane)> setPendingSettingsPane;
    // Closes the settings window, opens it again at `pane` and brings it to the front.
    std::function<void(const std::string& pane)> reopenSettings;
    // Opens the Ask panel on what `what` names ("overview": the whole library;
    // "cairn": the first Cairn holding a file; anything else: as it is) and
    // asks `question` in it when one is given.
    std::function<void(const std::string& what, const std::optional<std::string>& question)> showAsk;
    // The library window's model, or null without a window.
    std::function<LibraryViewModel*()> libraryModel;
    // The Find command, as the menu runs it.
    std::function<void()> find;
    // The class of the library window's focused widget and whether it takes
    // typed text; absent without that window or a focused widget.
    std::function<std::optional<QAProbes::WindowHooks::Focus>()> libraryFocus;
    // The titles of the library window's enabled, visible menu items, every
    // menu updated first; absent without a window or a menu bar.
    std::function<std::optional<std::vector<std::string>>()> enabledMenuTitles;
    // A session's proposal rows, 620 points wide in the dark appearance at
    // scale 2 ("ORGANIZE"); true once written.
    std::function<bool(const OrganizeSession& session, const std::string& path)> organizeRowsSnapshot;
    // The suites that drive the shell's windows, by their switch; each entry
    // checks its own gate and returns at once when it does not run.
    std::vector<std::pair<std::string_view, std::function<void()>>> windowSuites;
};

// Checks the environment and starts the runs it asks for. An in-place run that
// ends the process ends it here. The state must outlive the runs it starts.
void dispatch(AppState& state, Hooks hooks);

// One line on standard output, flushed.
void print(const std::string& line);

// ---- Report texts ----
// "searchable=n/m" and a line per health bucket, with its first three files.
std::string healthText(const IndexHealth& health);
// "RESULT <file name> <meaning|words> <terms joined by ,>"; a backslash, line
// feed or carriage return of the name is written as \\, \n or \r.
std::string resultLine(const SearchResult& result);
// The comic probe's line for a file's entries, page entries and preview.
std::string comicProbeLine(const std::string& path);
// The nine hostile inputs the multilingual embedder must survive.
std::vector<std::string> hostileUnicodeInputs();
// ["a", "b"]: texts in double quotes, joined by ", ", in brackets.
std::string quotedList(const std::vector<std::string>& items);

// ---- Answering and organising runs ----
// A Cairn id: decimal digits with one optional leading "+" or "-", nothing else.
std::optional<std::int64_t> cairnIdValue(std::string_view value);
// "[1, 2, 3]": the first `limit` ids.
std::string idList(const std::vector<std::int64_t>& ids, std::size_t limit);
// The line an asking run logs for a finished turn (tag ASKMETA or ASKMLX);
// absent while the turn is still thinking or streaming.
std::optional<std::string> turnLine(const std::string& tag, const std::string& question, const AskOrvane::Turn& turn);
// "idle", "downloading(0.5)", "loading", "ready", "failed(\"…\")".
std::string loadStateText(const ModelLoadState& state);
// The digest run's report: progress, what the digest offers the question, its first five lines.
std::string digestReport(int built, int total, int available, const std::string& question,
                         const std::vector<SearchEngine::DigestLine>& lines);
struct HistoryFacts {
    int before = 0, after = 0;  // saved conversations before and after the answer
    std::optional<ConversationRow> latest;
    int turnsAfterNew = 0, turnsAfterReopen = 0;
    int firstTurnSources = 0, firstAnswerChars = 0;
};
std::string historyReport(const HistoryFacts& facts);

// The runs; each begins with its pause and leaves the application running.
void askVerifyRun(AppState& state);
// ASKMETA through the answering model, or ASKMLX through the local model.
void askThroughEngineRun(AppState& state, bool localModel);
void localModelRun(AppState& state);
void digestRun(AppState& state);
void historyRun(AppState& state);
void organizingExportRun(AppState& state, const std::string& path);
void organizingRestoreRun(AppState& state, const std::string& path, UndoManager* undo);
// The organiser's proposals for the loose files, and with ORVANE_VERIFY_ORGANIZE_APPLY
// both applied through the window and walked back and forth on the undo stack.
struct OrganizeHooks {
    std::function<LibraryViewModel*()> libraryModel;
    UndoManager* undo = nullptr;
    std::function<bool(const OrganizeSession& session, const std::string& path)> rowsSnapshot;
};
void organizeRun(AppState& state, OrganizeHooks hooks);

}  // namespace VerificationRuns
}  // namespace orvane

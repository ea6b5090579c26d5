/*
 * Drives a library window's commands with nothing selected, with empty or invented arguments, with
 * awkward names and with rows that vanish, and turns each broken expectation into a finding
 * sentence. The run seeds a fixture of Markdown files, then chains its checks through
 * continuations, because menus, background writes and list refreshes need time before they can be
 * read. Each check that takes a continuation calls it on its early exits too, so the chain still
 * reaches the report. The checks share one window and one store, so each tidies the selection,
 * test Cairn or display name it used before the next begins. The window is fetched again after
 * every wait, since it may have gone meanwhile.
 */
#include "selftest/qa_commands.h"

#include "app/app_state.h"
#include "library/library_view_model.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_files.h"
#include "store/index_store_org_history.h"
#include "store/index_store_scopes.h"
#include "store/organization_snapshot.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace orvane {

namespace {

using namespace std::chrono_literals;

// Long enough for a selection's flags to reach the menus, which refresh on every change.
constexpr auto kMenuCatchUp = 400ms;
// Notes and names the model writes in the background land within this.
constexpr auto kBackgroundWrites = 500ms;
// One character, three bytes in UTF-8. The same constant builds the test name and is searched for
// in the stored one, so the two cannot drift apart.
constexpr const char* kRightToLeftOverride = "\u202E";

// Sorting a by-value copy keeps the finding's wording the same whatever order the menus list their
// titles in. An empty list gives an empty string.
std::string joinedSorted(std::vector<std::string> titles) {
    std::ranges::sort(titles);
    std::string out;
    for (const auto& title : titles) out += (out.empty() ? "" : ", ") + title;
    return out;
}

// Counts code points in UTF-8 by skipping continuation bytes, those of the form 10xxxxxx. The
// right-to-left case is 17 bytes but 15 characters: 7 for "invoice", 1 for the override, 7 for
// "fdp.exe".
std::size_t characters(const std::string& text) {
    return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

QACommands::QACommands(AppState& state, LibrarySuiteHooks hooks)
    : LibrarySuite(state, std::move(hooks), "Orvane QA commands: ") {}

void QACommands::runIfRequested(AppState& state, LibrarySuiteHooks hooks) {
    start<QACommands>(state, "ORVANE_QA_COMMANDS", std::move(hooks));
}

// Titles are matched byte for byte against the menus, so they must be spelled exactly as there,
// including the single-character ellipsis in "Print…". A title that differs would never be found,
// and the idle check would pass without testing it.
const std::set<std::string>& QACommands::needsSelection() {
    static const std::set<std::string> titles = {"Open File", "Move to Trash", "Remove from Orvane", "Print…"};
    return titles;
}

// Keeps the enabled titles that need a selection and ignores the rest. Given "Print…", "Open File"
// and some unrelated title, the sentence names "Open File, Print…" and uses "are"; a single match
// uses "is", and no match returns nothing.
std::optional<std::string> QACommands::offeredWithoutSelection(const std::vector<std::string>& enabledTitles) {
    std::vector<std::string> offered;
    for (const auto& title : enabledTitles) {
        if (needsSelection().contains(title)) offered.push_back(title);
    }
    if (offered.empty()) return std::nullopt;
    return "with nothing selected, " + joinedSorted(offered) + " " + (offered.size() == 1 ? "is" : "are") +
           " still offered in the menus — pressing it does nothing and says nothing";
}

// Each case pairs the label used in findings with the name to try. The NUL case passes its length,
// 6 + 1 + 5 = 12, because a string built from the bare literal would stop at the NUL and hold only
// "before".
const std::vector<QACommands::NameCase>& QACommands::nameCases() {
    static const std::vector<NameCase> cases = {
        {"a newline", "first line\nsecond line"},
        {"a carriage return", "before\rafter"},
        {"a tab", "before\tafter"},
        {"a NUL", std::string("before\0after", 12)},
        {"only whitespace", "     "},
        {"1000 characters", std::string(1000, 'x')},
        {"right-to-left override", std::string("invoice") + kRightToLeftOverride + "fdp.exe"},
    };
    return cases;
}

// Judges what the store holds, not what was typed, so a name that was cleaned or refused on the
// way in passes. The three tests are independent and one name can yield several findings; an empty
// name yields none.
std::vector<std::string> QACommands::storedNameFindings(const std::string& label, const std::string& stored) {
    std::vector<std::string> found;
    if (stored.find_first_of("\n\r") != std::string::npos) {
        found.push_back("a display name containing " + label + " was stored as-is — it will break the row it is drawn in");
    }
    // The limit is in characters, not bytes, so accented or non-Latin names are not penalised. A
    // name exactly at the limit passes.
    if (const auto length = characters(stored); length > kLongestDisplayName) {
        found.push_back("a display name of " + std::to_string(length) + " characters was stored unchecked (" + label + ")");
    }
    if (stored.find(kRightToLeftOverride) != std::string::npos) {
        found.push_back("a display name containing a right-to-left override was stored — it can make a file's extension "
                        "read as something it is not");
    }
    return found;
}

// Six totals joined by slashes, in the order files, cairns, tags, filings, taggings, renames,
// which the finding in checkAdversarialArguments spells out. Keep both in step: "60/1/0/0/0/0"
// turning into "60/1/1/0/0/0" must read as one tag gained.
std::string QACommands::census() const {
    const auto snapshot = store_.historyFacet().snapshotOrg();
    const auto rows = store_.scopesFacet().records(LibraryScope::all(), std::nullopt, false).size();
    return std::to_string(rows) + "/" + std::to_string(snapshot.cairns.size()) + "/" +
           std::to_string(snapshot.tags.size()) + "/" + std::to_string(snapshot.cairnFiles.size()) + "/" +
           std::to_string(snapshot.fileTags.size()) + "/" + std::to_string(snapshot.displayNames.size());
}

// A fully filled-in record, so a command receiving it gets an ordinary-looking row and can only
// tell from the id or path that nothing is behind it.
RecordItem QACommands::phantom() {
    RecordItem ghost;
    ghost.id = kPhantomId;
    ghost.path = "/nowhere/ghost.md";
    ghost.name = "ghost.md";
    ghost.kind = "Markdown";
    ghost.modified = ghost.created = ghost.added = static_cast<double>(std::time(nullptr));
    return ghost;
}

void QACommands::run() {
    if (!model()) {
        finding("no library window exists, so there are no commands to drive");
        return report();
    }
    Fixture fixture;
    for (int i = 0; i < kFiles; ++i) {
        fixture.emplace_back("doc-" + std::to_string(i) + ".md", "# Document " + std::to_string(i) +
                                                                     "\n\nThe deposit is held in escrow. Reference CMD-" +
                                                                     std::to_string(i) + ".\n");
    }
    // Order matters: each check starts from the continuation of the one before, so no two drive
    // the selection at once. checkDisplayNames finishes before it returns and so needs no
    // continuation.
    auto suite = self<QACommands>();
    seed("commands", fixture, kFiles, [suite] {
        suite->checkMenuValidation([suite] {
            suite->checkAdversarialArguments([suite] {
                suite->checkDisplayNames();
                suite->checkSelectionCoherence([suite] { suite->report(); });
            });
        });
    });
}

void QACommands::checkMenuValidation(std::function<void()> then) {
    LibraryViewModel* window = model();
    if (!window) return then();
    // The hook may be unset, or set but return nothing; either way there are no menus to judge and
    // the rest of this check is skipped.
    if (!hooks_.enabledMenuTitles || !hooks_.enabledMenuTitles()) {
        finding("there is no menu bar to validate");
        return then();
    }
    // The selection is cleared first and the menus read only after the wait; read at once, they
    // could still show the state of an earlier selection.
    window->setSelectedRecordIDs({});
    auto suite = self<QACommands>();
    SelfTest::after(main(), kMenuCatchUp, [suite, then = std::move(then)] {
        const auto idle = suite->hooks_.enabledMenuTitles().value_or(std::vector<std::string>{});
        const auto offered = offeredWithoutSelection(idle);
        if (offered) suite->finding(*offered);
        LibraryViewModel* window = suite->model();
        if (!window) return then();
        const auto& rows = window->records();
        // Rows with a negative id are passed over. If no other row exists, the half of the check
        // that needs a selected file is skipped.
        const auto first = std::ranges::find_if(rows, [](const RecordItem& row) { return row.id >= 0; });
        if (first == rows.end()) return then();
        window->setSelectedRecordIDs({first->id});
        // The result of the idle reading travels along, because the last test below depends on it.
        SelfTest::after(suite->main(), kMenuCatchUp, [suite, then, offered] {
            const auto chosen = suite->hooks_.enabledMenuTitles().value_or(std::vector<std::string>{});
            const bool anything = suite->state_.anythingSelected.get();
            const bool openable = suite->state_.openableFileSelected.get();
            const std::string flags = std::string("anythingSelected=") + (anything ? "true" : "false") +
                                      " openableFileSelected=" + (openable ? "true" : "false");
            if (!anything) {
                suite->finding("selecting a file did not set anythingSelected — every command that dims without a "
                               "selection would stay dimmed WITH one (" + flags + ")");
            }
            if (!openable) suite->finding("selecting a file did not set openableFileSelected (" + flags + ")");
            // The menus follow every change of the flags at once here, so a
            // menu that offers none of them with a file selected is stuck.
            const bool noneOffered = std::ranges::none_of(chosen, [](const std::string& title) {
                return needsSelection().contains(title);
            });
            // Reported only when the flag is set and the idle reading was clean. If the flag is
            // unset, the finding above already explains the dimmed commands, and one cause should
            // not be reported twice.
            if (noneOffered && !offered && anything) {
                std::vector<std::string> titles(needsSelection().begin(), needsSelection().end());
                suite->finding("with a file selected, none of " + joinedSorted(titles) +
                               " is offered in the menus although the selection's flags are set (" + flags + ")");
            }
            if (LibraryViewModel* window = suite->model()) window->setSelectedRecordIDs({});
            then();
        });
    });
}

void QACommands::checkAdversarialArguments(std::function<void()> then) {
    LibraryViewModel* window = model();
    if (!window) return then();
    // If creation fails, the id falls back to -1: the calls below still run, now with an invalid
    // Cairn, while the self-nesting tests are skipped.
    const auto testCairn = store_.cairnsFacet().createCairn("commands-cairn", std::nullopt);
    const std::int64_t cairn = testCairn.value_or(-1);
    // Taken after the test Cairn is created, so that Cairn counts in both readings. Taking it
    // earlier would report the check's own Cairn as a change.
    auto before = census();
    std::vector<std::int64_t> firstTwo;
    // Real files for the tag calls, so that the tag name is the only thing wrong with them. Fewer
    // than two files simply gives a shorter list.
    for (const auto& file : files()) {
        if (firstTwo.size() == 2) break;
        firstTwo.push_back(file.id);
    }
    const RecordItem ghost = phantom();

    // From here each call has at least one argument that is empty, unknown or out of range, and
    // none may change the census. "real-tag" is a usable name handed no file or an unknown one, so
    // even the tag itself must not appear.
    window->setSelectedRecordIDs({});
    window->removeFromLibrary({});
    window->moveToTrash({});
    window->addFiles({}, cairn);
    window->addFiles({kPhantomId}, cairn);
    window->addFiles({1}, -1);
    window->removeFilesFromCurrentCairn({});
    window->removeFilesFromCurrentCairn({kPhantomId});
    window->addTag("", firstTwo);
    window->addTag("   ", firstTwo);
    window->addTag("real-tag", {});
    window->addTag("real-tag", {kPhantomId});
    window->removeTag("never-existed", firstTwo);
    window->deleteTag("never-existed");
    window->renameTag("never-existed", "still-not");
    window->setTags({}, ghost);
    window->setNote("a note on a file that isn't there", ghost);
    window->applySavedSearch("no-such-saved-search");
    window->deleteSavedSearch("no-such-saved-search");
    (void)window->cairn(-1);
    (void)window->store().filesFacet().content(kPhantomId);
    window->moveSelection(1);
    window->moveSelection(-1);
    // Far more steps than the fixture has rows, to run past the end of the list.
    window->moveSelection(10000);
    window->selectRange({});
    window->selectRange({ghost});
    window->toggleSelection(ghost);
    // Must also drop the ghost that the range and toggle calls may have selected; the check after
    // the wait expects an empty selection.
    window->deselectAll();
    window->setRenamingRecordID(std::nullopt);
    window->endRename(ghost, std::string("renamed-ghost"));

    if (testCairn) {
        if (window->nestCairn(cairn, cairn)) {
            finding("a Cairn was allowed to be nested inside itself — the branch becomes unreachable from the root and "
                    "every file in it disappears");
        }
        // The result is not used here, so the stored rows are read back to see whether the Cairn
        // became its own parent.
        window->insertCairn(cairn, cairn, 0);
        for (const auto& row : store_.cairnsFacet().cairns()) {
            if (row.id == cairn && row.parentId == cairn) finding("dropping a Cairn onto itself made it its own parent");
        }
    }
    auto suite = self<QACommands>();
    // The model stores notes in the background: the census waits for them.
    SelfTest::after(main(), kBackgroundWrites, [suite, before, testCairn, then = std::move(then)] {
        const auto after = suite->census();
        if (after != before) {
            suite->finding("commands given empty or non-existent arguments changed the library: " + before + " → " +
                           after + " (files/cairns/tags/filings/taggings/renames)");
        }
        if (LibraryViewModel* window = suite->model(); window && !window->selectedRecordIDs().empty()) {
            suite->finding("after selecting a file that does not exist and deselecting, " +
                           std::to_string(window->selectedRecordIDs().size()) + " phantom id(s) remain selected");
        }
        if (suite->store_.scopesFacet().record(kPhantomId)) suite->finding("acting on a non-existent file created a row for it");
        // Deleted only after the second census, for the same reason that the first came after its
        // creation.
        if (testCairn) suite->store_.cairnsFacet().deleteCairn(*testCairn).ignoreFailure();
        then();
    });
}

// Runs every name case against the first file, reading the stored row back after each rename. A
// missing row is judged as an empty name and adds no finding.
void QACommands::checkDisplayNames() {
    LibraryViewModel* window = model();
    const auto all = files();
    if (!window || all.empty()) return;
    const std::int64_t id = all.front().id;
    for (const auto& [label, name] : nameCases()) {
        // The file as the window shows it now, with the name the last case left.
        const auto current = store_.scopesFacet().record(id).value_or(all.front());
        window->renameFile(current, name);
        const auto stored = store_.scopesFacet().record(id);
        for (auto& found : storedNameFindings(label, stored ? stored->name : "")) finding(std::move(found));
    }
    // Takes the last test name off the file again. This goes straight to the store rather than
    // through the window, so the window's rows are refreshed by hand.
    store_.favoritesFacet().setDisplayName(id, std::nullopt).ignoreFailure();
    window->refreshRecords();
}

void QACommands::checkSelectionCoherence(std::function<void()> then) {
    auto suite = self<QACommands>();
    refreshed([suite, then = std::move(then)] {
        LibraryViewModel* window = suite->model();
        if (!window || window->records().size() < 5) return then();
        // Copied, because the removal and refresh below change the list these rows come from.
        std::vector<RecordItem> first5(window->records().begin(), window->records().begin() + 5);
        std::set<std::int64_t> ids;
        for (const auto& row : first5) ids.insert(row.id);
        window->setSelectedRecordIDs(ids);
        // Removes the third of five selected rows. With ids 10 to 14 selected, 12 goes; if the
        // refreshed list lacks 12 but the selection still holds it, one stale id is counted.
        const std::int64_t removed = first5[2].id;
        window->removeFromLibrary({first5[2]});
        suite->refreshed([suite, then, removed] {
            LibraryViewModel* window = suite->model();
            if (!window) return then();
            std::set<std::int64_t> visible;
            for (const auto& row : window->records()) visible.insert(row.id);
            const auto stale = std::ranges::count_if(window->selectedRecordIDs(),
                                                     [&](std::int64_t id) { return !visible.contains(id); });
            if (stale > 0) {
                suite->finding(std::to_string(stale) + " file(s) removed from the library are still in the selection — "
                               "the next command that acts on the selection will act on nothing");
            }
            // The records are tested apart from the ids, since the ids could be right while the
            // records handed to commands are not.
            if (std::ranges::any_of(window->selectedRecords(),
                                    [&](const RecordItem& row) { return !visible.contains(row.id); })) {
                suite->finding("selectedRecords returned a record that is no longer in the list");
            }
            suite->note("removed file " + std::to_string(removed) + "; checking a change of view");
            // Everything listed is selected before the view changes, so any row the new view
            // leaves out shows up as hidden if it stays selected.
            window->setSelectedRecordIDs(visible);
            window->setSelection(SidebarItem::builtin(SidebarItem::Builtin::untagged));
            suite->refreshed([suite, then] {
                LibraryViewModel* window = suite->model();
                if (!window) return then();
                std::set<std::int64_t> shown;
                for (const auto& row : window->records()) shown.insert(row.id);
                const auto hidden = std::ranges::count_if(window->selectedRecordIDs(),
                                                          [&](std::int64_t id) { return !shown.contains(id); });
                if (hidden > 0) {
                    suite->finding("after switching to another view, " + std::to_string(hidden) +
                                   " selected file(s) are not in the list being shown — the selection is invisible but "
                                   "still acted on");
                }
                // Leaves the window on the full list with nothing selected, and continues only
                // once that list has been refreshed.
                window->deselectAll();
                window->setSelection(SidebarItem::all());
                suite->refreshed(then);
            });
        });
    });
}

// Store failures are added first so that they count among the findings of the finished report. The
// two confirmation strings are halves of one sentence and must be edited together.
void QACommands::report() {
    addStoreFailureFinding();
    SelfTest::ReportText text;
    text.title = "Orvane commands and selection — ";
    text.confirmations = {"no command was offered when it could not work, none of them changed the library",
                          "when handed nonsense, and the selection never outlived what it pointed at"};
    finishReport(std::move(text));
}

}  // namespace orvane

/*
 * Organises the first three of ten seeded documents, moves them to the Trash through the window,
 * undoes the move and looks for whatever did not come back. run() seeds the files and, once they
 * are indexed, hands over to checkTrashAndUndo(), which chains callbacks because the move and the
 * undo are waited for and not assumed done on return. expected_ is filled before the move and is
 * what both checks compare against, with paths as the key to each file. Problems are gathered as
 * findings in the base suite, and report() publishes them at the end of each route.
 */
#include "selftest/qa_trash.h"

#include "app/app_state.h"
#include "app/undo_manager.h"
#include "base/settings_keys.h"
#include "library/library_view_model.h"
#include "search/search_engine.h"
#include "search/vector_index.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_chunks.h"
#include "store/index_store_favorites.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"

#include <algorithm>
#include <filesystem>

namespace orvane {

namespace {

namespace fs = std::filesystem;

constexpr const char* kCairn = "Taxes";
// A restored file counts as found anywhere among the first 30 hits; it need not be the best one.
constexpr std::size_t kSearchLimit = 30;
// The move and the undo are done within a second; these are for a busy machine.
constexpr double kMoveSeconds = 5;
constexpr double kUndoSeconds = 10;

// symlink_status looks at the path itself, so a link whose target is missing still counts as
// present. With the error_code overload a missing path is an answer and not an exception.
bool onDisk(const std::string& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

QATrash::QATrash(AppState& state, LibrarySuiteHooks hooks) : LibrarySuite(state, std::move(hooks), "Orvane QA trash: ") {}

void QATrash::runIfRequested(AppState& state, LibrarySuiteHooks hooks) {
    start<QATrash>(state, "ORVANE_QA_TRASH", std::move(hooks));
}

// A count of zero adds no sentence, so a clean undo gives an empty list. With tags = 2 the list
// gains "2 of 3 restored files came back without their tags".
std::vector<std::string> QATrash::comebackFindings(const Comeback& counts) {
    const std::string of = " of " + std::to_string(kTrashed) + " restored files came back ";
    std::vector<std::string> found;
    if (counts.notBack) {
        found.push_back("undoing Move to Trash did not bring back " + std::to_string(counts.notBack) + " of " +
                        std::to_string(kTrashed) + " files");
    }
    if (counts.cairn) found.push_back(std::to_string(counts.cairn) + of + "without the Cairn they were filed in");
    if (counts.tags) found.push_back(std::to_string(counts.tags) + of + "without their tags");
    if (counts.note) found.push_back(std::to_string(counts.note) + of + "without the note written on them");
    if (counts.name) {
        found.push_back(std::to_string(counts.name) + of + "under their disk name, losing the name they were given in Orvane");
    }
    if (counts.search) {
        found.push_back(std::to_string(counts.search) + " of " + std::to_string(kTrashed) +
                        " restored files cannot be found by searching for text they contain");
    }
    return found;
}

void QATrash::run() {
    // Everything after this needs the window's model. The report is still published, so the run
    // ends with a finding and not in silence.
    if (!model()) {
        finding("no library window");
        return report();
    }
    // With it on, the folder is a Cairn linked to it, and Move to Trash is offered.
    setPreference(Settings::linkedCairnsEnabled.key, true);
    Fixture fixture;
    // Each text carries its own marker, TRASH-0 to TRASH-9, around otherwise equal wording.
    // checkBack() searches for that marker to tell one restored document from the others.
    for (int i = 0; i < kFiles; ++i) {
        fixture.emplace_back("doc-" + std::to_string(i) + ".md", "# Document " + std::to_string(i) +
                                                                     "\n\nThe deposit is held in escrow. Reference TRASH-" +
                                                                     std::to_string(i) + ".\n");
    }
    // The callbacks capture this handle and not a bare this, since they run after run() has
    // returned.
    auto suite = self<QATrash>();
    // The files are organised once they are read and searchable, as a person's would be.
    seed("trash", fixture, kFiles, [suite] {
        suite->whenIndexed([suite] { suite->checkTrashAndUndo([suite] { suite->report(); }); });
    });
}

// Scans the current list for an exact path and returns a copy of the row, which stays valid when
// the list is refreshed. Absent means that the library does not list the path.
std::optional<RecordItem> QATrash::listedAt(const std::string& path) {
    for (auto& row : files()) {
        if (row.path == path) return row;
    }
    return std::nullopt;
}

// A file is gone when it has left both the disk and the library; either one remaining keeps the
// wait going. On an empty expected_ this would be true at once, so the list must be filled before
// anyone waits on it.
bool QATrash::allGone() {
    return std::ranges::none_of(expected_, [this](const Expected& e) { return onDisk(e.path) || listedAt(e.path); });
}

// The counterpart for the undo: each file has to be on disk at its old path and listed there too.
// It is not the negation of allGone(), as some files may be back while others are not.
bool QATrash::allBack() {
    return std::ranges::all_of(expected_, [this](const Expected& e) { return onDisk(e.path) && listedAt(e.path); });
}

// Every early return calls `then`, which leads to the report; a new exit that forgot it would
// leave the suite waiting for ever.
void QATrash::checkTrashAndUndo(std::function<void()> then) {
    LibraryViewModel* window = model();
    const auto cairn = store_.cairnsFacet().createCairn(kCairn, std::nullopt);
    if (!window || !cairn) return then();
    const auto all = files();
    if (all.size() < static_cast<std::size_t>(kTrashed)) {
        finding("not enough files to test with");
        return then();
    }
    std::vector<std::int64_t> ids;
    // Gives each of the three files every kind of organisation that checkBack() tests, with a note
    // and a shown name that differ by position so that a mix-up between files would be noticed.
    for (int k = 0; k < kTrashed; ++k) {
        const auto& record = all[static_cast<std::size_t>(k)];
        const std::string note = "the note on document " + std::to_string(k);
        const std::string shown = "Renamed " + std::to_string(k);
        store_.cairnsFacet().addFiles({record.id}, *cairn).ignoreFailure();
        store_.tagsFacet().addTag("keep", {record.id}).ignoreFailure();
        store_.tagsFacet().addTag("year-2026", {record.id}).ignoreFailure();
        store_.favoritesFacet().setFileNote(record.id, note).ignoreFailure();
        store_.favoritesFacet().setDisplayName(record.id, shown).ignoreFailure();
        // The name is built from the position k and the path from row k of the list, so row k has
        // to be document k: checkBack() takes the number to search for from this name.
        expected_.push_back({"doc-" + std::to_string(k) + ".md", record.path, kCairn, {"keep", "year-2026"}, note, shown});
        ids.push_back(record.id);
    }
    window->refreshRecords();
    // The rows in `all` were copied before the organising, so the records are read again by id and
    // the window is handed the current ones. An id with no record is left out.
    std::vector<RecordItem> trashed;
    for (const auto id : ids) {
        if (auto record = store_.scopesFacet().record(id)) trashed.push_back(std::move(*record));
    }
    note("moving " + std::to_string(trashed.size()) + " organised file(s) to the Trash");
    window->moveToTrash(trashed);
    auto suite = self<QATrash>();
    // `then` is moved into this callback, so the steps further in must use the captured copy and
    // not the parameter.
    settle([suite] { return suite->allGone(); }, kMoveSeconds, [suite, then = std::move(then)] {
        suite->checkGone();
        suite->checkIndexParity("after moving three files to the Trash");
        UndoManager* undo = suite->hooks_.undo;
        // Without a registered undo there is nothing to restore, so the suite records that and
        // skips the comeback checks.
        if (!undo || !undo->canUndo()) {
            suite->finding("moving files to the Trash registered no undo at all — Ctrl+Z does nothing and the only way "
                           "back is the file manager, with all the organising gone");
            return then();
        }
        suite->note(undo->undoMenuItemTitle());
        undo->undo();
        // Back means on disk, listed, and its passages in the search index again.
        auto back = [suite] {
            // Files can be listed before their passages are searchable. Waiting for equal row
            // counts as well keeps checkBack() from searching a half-filled index.
            return suite->allBack() && suite->state_.vectorIndex().liveRows() == suite->store_.chunksFacet().chunkRowCount();
        };
        suite->settle(back, kUndoSeconds, [suite, then] {
            // The rows are compared after a refresh, so that checkBack() reads names and ids as
            // they stand after the undo.
            suite->refreshed([suite, then] {
                suite->checkBack();
                suite->checkIndexParity("after undoing");
                then();
            });
        });
    });
}

// Tests disk and library separately, so one file can give two findings that tell which half of the
// move did not happen.
void QATrash::checkGone() {
    for (const auto& file : expected_) {
        if (onDisk(file.path)) finding(file.name + " was moved to the Trash but is still on disk at its old path");
        if (listedAt(file.path)) finding(file.name + " was moved to the Trash but is still in the library");
    }
}

void QATrash::checkBack() {
    Comeback counts;
    const auto cairns = store_.cairnsFacet().cairns();
    for (const auto& file : expected_) {
        const auto row = listedAt(file.path);
        // A file that is not back is counted once here and skipped below; otherwise the same loss
        // would also be reported as a lost Cairn, tags, note, name and search hit.
        if (!onDisk(file.path) || !row) {
            ++counts.notBack;
            continue;
        }
        std::set<std::string> cairnNames;
        for (const auto id : store_.cairnsFacet().cairnIds(row->id)) {
            // The store gives Cairn ids while the expectation holds a name, so each id is looked
            // up in the list read above. An id with no match there is ignored.
            const auto at = std::ranges::find_if(cairns, [&](const Cairn& c) { return c.id == id; });
            if (at != cairns.end()) cairnNames.insert(at->name);
        }
        // The comparison yields a bool, which adds 0 or 1 to the count. Further Cairns beside the
        // expected one are accepted.
        counts.cairn += !cairnNames.contains(file.cairn);
        const auto tags = store_.tagsFacet().tagNames(row->id);
        // Both expected tags must be present, and extra ones do no harm. A file that kept "keep"
        // but lost "year-2026" counts once.
        counts.tags += !std::ranges::all_of(file.tags, [&](const std::string& tag) { return std::ranges::count(tags, tag) > 0; });
        const auto stored = store_.scopesFacet().record(row->id);
        // A missing record is read as an empty note, which differs from the expected text and so
        // counts as a loss.
        counts.note += (stored ? stored->notes : "") != file.fileNote;
        counts.name += row->name != file.displayName;
        // Cuts the number out of "doc-<number>.md": 4 characters before it and 3 after make the 7.
        // "doc-2.md" has 8 characters, so one is taken from position 4 and the query is "TRASH-2".
        const std::string query = "TRASH-" + file.name.substr(4, file.name.size() - 7);
        const auto results = state_.searchEngine().search(query, kSearchLimit, std::nullopt);
        // The hit is matched by the id of the row as listed now, so an index entry under another
        // id does not count as found.
        counts.search += std::ranges::none_of(results, [&](const SearchResult& hit) { return hit.fileId == row->id; });
    }
    for (auto& found : comebackFindings(counts)) finding(std::move(found));
}

// Compares totals and not contents: a stale entry left after the move, or a passage not indexed
// again after the undo, shows up as a difference. The label tells which of the two moments failed.
void QATrash::checkIndexParity(const std::string& label) {
    const auto live = state_.vectorIndex().liveRows();
    const auto chunks = store_.chunksFacet().chunkRowCount();
    if (live != chunks) {
        finding(label + ": the search index holds " + std::to_string(live) + " entries for " + std::to_string(chunks) +
                " chunks");
    }
}

void QATrash::report() {
    // Has to come before finishReport(), which copies the findings as they are at that moment.
    addStoreFailureFinding();
    SelfTest::ReportText text;
    text.title = "Orvane Move to Trash and undo — ";
    finishReport(std::move(text));
}

}  // namespace orvane

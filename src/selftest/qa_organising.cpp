/*
 * Puts random organising changes (Cairns, tags, notes, file removal) through the store and checks
 * the outcome in two ways. The fuzz applies every change to the store and to model_, an in-memory
 * expectation, then compares the two after each step. The undo run makes its changes with the same
 * perform, but through the library model's undoable, and compares snapshots of the store after
 * undoing and redoing them. Both start from a seeded fixture folder: the file ids and the Cairns
 * already present must be adopted before the first step. The random generator, model_ and the
 * failure list carry over from step to step, so a step depends on those before it.
 */
#include "selftest/qa_organising.h"

#include "app/app_state.h"
#include "app/undo_manager.h"
#include "app/watched_folders.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "library/library_view_model.h"
#include "selftest/self_test.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_files.h"
#include "store/index_store_org_history.h"
#include "store/index_store_scopes.h"
#include "store/index_store_stats.h"
#include "store/index_store_tags.h"
#include "store/organization_snapshot.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

namespace orvane {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kFixtureWord = "org";
constexpr int kFuzzFiles = 120;
constexpr int kUndoFiles = 60;
constexpr int kStepsPerTurn = 25;
// Bounds the undo and redo loops, so a stack that keeps reporting more to do cannot hang the run.
// A round makes six changes, well under this.
constexpr int kUndoRetries = 50;
// A deletion needs at least this many files: with 31 one may go, with 30 none, so deletions never
// take the pool below 30.
constexpr std::size_t kFewestFilesForDeletion = 31;

// The opening bracket alone has size 1, which is how the first id is told from the rest: {3, 7}
// gives "[3, 7]" and an empty set "[]".
std::string idText(const std::set<std::int64_t>& ids) {
    std::string text = "[";
    for (const auto id : ids) text += (text.size() > 1 ? ", " : "") + std::to_string(id);
    return text + "]";
}

std::string nameText(const std::set<std::string>& names) {
    std::string text = "[";
    for (const auto& name : names) text += (text.size() > 1 ? ", \"" : "\"") + name + "\"";
    return text + "]";
}

// Looks a key up without inserting it, unlike operator[], so a comparison leaves the model as it
// was. A missing key yields a reference to one shared static empty value, which stays valid after
// the call.
template <typename Value>
const Value& orEmpty(const std::map<std::int64_t, Value>& map, std::int64_t key) {
    static const Value empty{};
    const auto found = map.find(key);
    return found == map.end() ? empty : found->second;
}

// Counts notes on files only; notes on Cairns are not part of this number.
std::size_t noteRows(const IndexStore::OrgSnapshot& snapshot) { return snapshot.fileNotes.size(); }

// The organisation as rows: the links of files to Cairns and to tags are
// pairs whose order in a plain read means nothing (a step undone writes them
// again, at the end), so they are compared sorted. Favourites keep their
// order, which the sidebar shows.
IndexStore::OrgSnapshot organisation(IndexStore& store) {
    // Both link lists need sorting before signature() or difference() is taken, or a change of row
    // order alone could pass for a change of content.
    auto snapshot = store.historyFacet().snapshotOrg();
    std::ranges::sort(snapshot.cairnFiles);
    std::ranges::sort(snapshot.fileTags);
    return snapshot;
}

}  // namespace

// The seed fixes the sequence of draws, so a run repeats only if it also starts from the same
// files and Cairns, because what is drawn next depends on what exists.
QAOrganising::QAOrganising(IndexStore& store, std::uint64_t seed) : store_(store), rng_{seed} {}

// Numbers run from 0, so a count of 3 writes org-0.md to org-2.md. The number is also in the text,
// so no two files have the same content.
void QAOrganising::writeFixture(const std::string& folder, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        writeFileAtomically((fs::path(folder) / ("org-" + n + ".md")).string(),
                            "# Organising sample " + n + "\n\nContent for file " + n + ".\n");
    }
}

// Rebuilds the list from nothing, so it can be called on every poll while files are still
// arriving. Records with a negative id are left out and are never picked for a change.
void QAOrganising::adoptFiles() {
    fileIds_.clear();
    for (const auto& record : store_.scopesFacet().records(LibraryScope::all(), std::nullopt, false)) {
        if (record.id >= 0) fileIds_.push_back(record.id);
    }
}

// Overwrites the model's name, parent and direct members for each Cairn the store lists. It serves
// both at the start and after checkModel finds the two sets of Cairns apart.
void QAOrganising::adoptExistingCairns() {
    for (const auto& cairn : store_.cairnsFacet().cairns()) {
        model_.cairnNames[cairn.id] = cairn.name;
        model_.cairnParents[cairn.id] = cairn.parentId;
        const auto members = store_.cairnsFacet().directFileIds(cairn.id);
        model_.membership[cairn.id] = std::set<std::int64_t>(members.begin(), members.end());
    }
}

// Draws a count from 1 to upTo, then picks that many times with repeats allowed; the set drops the
// repeats and sorts. With upTo 6, a count of 4 and picks 9, 3, 9, 5, the result is {3, 5, 9}. It
// is empty only when there are no files.
std::vector<std::int64_t> QAOrganising::randomFiles(int upTo) {
    if (fileIds_.empty()) return {};
    const auto n = draw(1, upTo + 1);
    std::set<std::int64_t> picked;
    for (std::int64_t i = 0; i < n; ++i) picked.insert(fileIds_[static_cast<std::size_t>(draw(0, std::ssize(fileIds_)))]);
    return {picked.begin(), picked.end()};
}

// Makes one change and records its expected effect in model_. A change that cannot be made in the
// present state, such as a rename with no Cairns, returns early and is not counted, so a step may
// do nothing. Any new branch must update the model by the same rule as the store, or checkModel
// will report it.
StoreStatus QAOrganising::perform(std::int64_t step) {
    StoreStatus status;
    if (fileIds_.empty()) return status;
    std::vector<std::int64_t> cairns;
    for (const auto& [id, name] : model_.cairnNames) cairns.push_back(id);
    // Needs at least one Cairn, since it indexes with a draw below the size; each caller tests for
    // an empty list first. The ids come from an ordered map, so the same draw on the same state
    // picks the same Cairn.
    auto pickCairn = [&] { return cairns[static_cast<std::size_t>(draw(0, std::ssize(cairns)))]; };
    auto pickFile = [&] { return fileIds_[static_cast<std::size_t>(draw(0, std::ssize(fileIds_)))]; };
    // Only twelve names exist, tag-0 to tag-11, so separate steps keep meeting the same tags.
    auto tagName = [&] { return "tag-" + std::to_string(draw(0, 12)); };
    const std::string at = std::to_string(step);

    // The roll is 0 to 99 and each bound below is the running total of the weights: a roll of 45
    // passes 32 and is under 48, so it adds files, which has 16 chances in 100. Changing one bound
    // also changes the share of the next branch.
    const auto roll = draw(0, 100);
    if (roll < 12) {
        std::optional<std::int64_t> parent;
        if (!cairns.empty() && draw(0, 2) != 0) parent = pickCairn();
        const std::string name = "cairn-" + at;
        const auto id = store_.cairnsFacet().createCairn(name, parent);
        if (!id) return id.status();
        model_.cairnNames[*id] = name;
        model_.cairnParents[*id] = parent;
        model_.membership[*id] = {};
        count("createCairn");
    } else if (roll < 20) {
        if (cairns.empty()) return status;
        const auto id = pickCairn();
        std::string name;
        // One time in three the name is taken from an existing Cairn, perhaps this very one, so
        // duplicate names are tried too. The model expects the store to accept them unchanged.
        if (draw(0, 3) != 0) {
            name = "renamed-" + at;
        } else if (model_.cairnNames.empty()) {
            name = "x";
        } else {
            auto chosen = model_.cairnNames.begin();
            std::advance(chosen, draw(0, std::ssize(model_.cairnNames)));
            name = chosen->second;
        }
        status &= store_.cairnsFacet().renameCairn(id, name);
        model_.cairnNames[id] = name;
        count("renameCairn");
    } else if (roll < 26) {
        if (cairns.empty()) return status;
        const auto child = pickCairn();
        std::optional<std::int64_t> parent;
        if (draw(0, 4) != 0) parent = pickCairn();
        // A Cairn is never asked to become its own parent. An empty parent, which moves it to the
        // top level, differs from any id and passes.
        if (parent == child) return status;
        status &= store_.cairnsFacet().setCairnParent(child, parent);
        // The pair drawn may put a Cairn under its own descendant, so the model takes the parent
        // the store shows afterwards, not the one asked for. The deletion branch relies on these
        // parents to find what goes with a Cairn.
        std::optional<std::int64_t> shown;
        for (const auto& cairn : store_.cairnsFacet().cairns()) {
            if (cairn.id == child) shown = cairn.parentId;
        }
        model_.cairnParents[child] = shown;
        count("setCairnParent");
    } else if (roll < 32) {
        // The test looks at the count before the deletion; as descendants go too, fewer than two
        // Cairns may remain.
        if (cairns.size() < 3) return status;
        const auto id = pickCairn();
        status &= store_.cairnsFacet().deleteCairn(id);
        // The model expects every descendant to go with the Cairn. Passes repeat until one adds
        // nothing, since a child can come before its parent in id order. With 2 under 5 and 5
        // under 9, deleting 9 adds 5 in the first pass, 2 in the second, and the third ends the
        // loop.
        std::set<std::int64_t> doomed{id};
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [cairn, parent] : model_.cairnParents) {
                if (parent && doomed.contains(*parent) && doomed.insert(cairn).second) grew = true;
            }
        }
        for (const auto gone : doomed) {
            model_.cairnNames.erase(gone);
            model_.cairnParents.erase(gone);
            model_.membership.erase(gone);
        }
        count("deleteCairn");
    } else if (roll < 48) {
        if (cairns.empty()) return status;
        const auto id = pickCairn();
        const auto files = randomFiles(6);
        status &= store_.cairnsFacet().addFiles(files, id);
        // Inserting into a set states the expected rule: adding a file that is already a member
        // changes nothing.
        model_.membership[id].insert(files.begin(), files.end());
        count("addFiles");
    } else if (roll < 58) {
        if (cairns.empty()) return status;
        const auto id = pickCairn();
        const auto files = randomFiles(4);
        status &= store_.cairnsFacet().removeFiles(files, id);
        auto& members = model_.membership[id];
        // Picked files need not be members; removing one that is not there is expected to have no
        // effect.
        for (const auto file : files) members.erase(file);
        count("removeFiles");
    } else if (roll < 70) {
        const auto tag = tagName();
        const auto files = randomFiles(5);
        status &= store_.tagsFacet().createTag(tag);
        status &= store_.tagsFacet().addTag(tag, files);
        // The model keeps tags per file, so a tag that no file carries has no place in it and is
        // not compared.
        for (const auto file : files) model_.tags[file].insert(tag);
        count("addTag");
    } else if (roll < 78) {
        const auto tag = tagName();
        const auto files = randomFiles(4);
        status &= store_.tagsFacet().removeTag(tag, files);
        for (const auto file : files) {
            if (auto found = model_.tags.find(file); found != model_.tags.end()) found->second.erase(tag);
        }
        count("removeTag");
    } else if (roll < 84) {
        const auto file = pickFile();
        // Zero to three names, possibly repeated. Zero clears the file's tags, and tag-4, tag-4,
        // tag-7 must end as two tags, which the set expresses.
        const auto k = draw(0, 4);
        std::vector<std::string> names;
        for (std::int64_t i = 0; i < k; ++i) names.push_back(tagName());
        status &= store_.tagsFacet().setTags(file, names);
        model_.tags[file] = std::set<std::string>(names.begin(), names.end());
        count("setTags");
    } else if (roll < 90) {
        const auto from = tagName();
        // One time in three the target comes from the common pool and may already be in use, which
        // makes the rename a merge. A file tagged tag-2 and tag-5 must hold only tag-5 after tag-2
        // becomes tag-5.
        const auto to = draw(0, 3) != 0 ? "renamed-tag-" + at : tagName();
        if (to == from) return status;
        status &= store_.tagsFacet().renameTag(from, to);
        for (auto& [file, names] : model_.tags) {
            // Only files that carried the old name get the new one; the insert has no effect where
            // the file already has it.
            if (names.erase(from)) names.insert(to);
        }
        count("renameTag");
    } else if (roll < 94) {
        const auto tag = tagName();
        status &= store_.tagsFacet().deleteTag(tag);
        for (auto& [file, names] : model_.tags) names.erase(tag);
        count("deleteTag");
    } else if (roll < 97 && !undoMode) {
        if (fileIds_.size() < kFewestFilesForDeletion) return status;
        const auto file = pickFile();
        status &= store_.filesFacet().deleteFile(file);
        // The id must leave the pool and every part of the model at once; otherwise later steps
        // would pick a file that is gone, and checkModel would expect its tags and note.
        std::erase(fileIds_, file);
        model_.tags.erase(file);
        model_.notes.erase(file);
        for (auto& [cairn, members] : model_.membership) members.erase(file);
        count("deleteFile");
    } else {
        const auto file = pickFile();
        // One time in six the note is emptied. The comparison reads a missing model entry as empty
        // text, so an emptied note and one never written count as the same.
        const std::string text = draw(0, 6) != 0 ? "note at step " + at : "";
        status &= store_.favoritesFacet().setFileNote(file, text);
        model_.notes[file] = text;
        count("setFileNote");
    }
    return status;
}

void QAOrganising::note(const std::string& message, std::int64_t step) {
    failures_.push_back("step " + std::to_string(step) + ": " + message);
}

// Reads back every Cairn and every known file. Differing members, tags and notes are reported and
// then copied from the store into the model, so that one divergence is not reported again at each
// later step.
void QAOrganising::checkModel(std::int64_t step) {
    const auto cairns = store_.cairnsFacet().cairns();
    std::set<std::int64_t> stored, modelled;
    for (const auto& cairn : cairns) stored.insert(cairn.id);
    for (const auto& [id, name] : model_.cairnNames) modelled.insert(id);
    if (stored != modelled) {
        std::set<std::int64_t> extra, missing;
        // set_difference needs sorted input, which std::set gives. With {1, 2, 4} stored and {1,
        // 2, 3} modelled, extra is [4] and missing is [3].
        std::ranges::set_difference(stored, modelled, std::inserter(extra, extra.end()));
        std::ranges::set_difference(modelled, stored, std::inserter(missing, missing.end()));
        note("Cairn set diverged — extra " + idText(extra) + ", missing " + idText(missing), step);
        adoptExistingCairns();
        // Members, tags and notes are not compared in a step where the sets of Cairns differ; that
        // waits for the next step.
        return;
    }
    for (const auto& cairn : cairns) {
        const auto name = model_.cairnNames.find(cairn.id);
        if (name == model_.cairnNames.end() || name->second != cairn.name) {
            note("Cairn " + std::to_string(cairn.id) + " is named “" + cairn.name + "”, model says “" +
                     (name == model_.cairnNames.end() ? std::string("—") : name->second) + "”",
                 step);
        }
        const auto direct = store_.cairnsFacet().directFileIds(cairn.id);
        const std::set<std::int64_t> members(direct.begin(), direct.end());
        // This may refer to the very entry that is overwritten below, so the message has to be
        // built before the assignment. The same holds for the tags and the note.
        const auto& expected = orEmpty(model_.membership, cairn.id);
        if (members != expected) {
            note("Cairn " + std::to_string(cairn.id) + " holds " + std::to_string(members.size()) +
                     " files, model says " + std::to_string(expected.size()),
                 step);
            model_.membership[cairn.id] = members;
        }
    }
    for (const auto id : fileIds_) {
        const auto names = store_.tagsFacet().tagNames(id);
        const std::set<std::string> tags(names.begin(), names.end());
        const auto& expected = orEmpty(model_.tags, id);
        if (tags != expected) {
            note("file " + std::to_string(id) + " tagged " + nameText(tags) + ", model says " + nameText(expected), step);
            model_.tags[id] = tags;
        }
        const auto record = store_.scopesFacet().record(id);
        const std::string stored = record ? record->notes : std::string();
        const auto& modelNote = orEmpty(model_.notes, id);
        if (stored != modelNote) {
            note("file " + std::to_string(id) + " note is “" + stored + "”, model says “" + modelNote + "”", step);
            model_.notes[id] = stored;
        }
    }
}

// These problems come from the store alone, so they can show damage that the model comparison does
// not look for.
void QAOrganising::checkInvariants(std::int64_t step) {
    for (const auto& problem : store_.statsFacet().organisingProblems()) note(problem, step);
}

// Runs the steps from `from` up to but not including `to`, so a long run can be cut into
// consecutive slices. False means the failures passed the limit and the caller must not continue.
bool QAOrganising::fuzz(std::int64_t from, std::int64_t to) {
    for (std::int64_t step = from; step < to; ++step) {
        if (const StoreStatus status = perform(step); status.isFailure()) {
            note("the store could not write: " + status.sentence(), step);
        }
        checkModel(step);
        checkInvariants(step);
        if (failures_.size() > kFailureLimit) {
            failures_.push_back("… stopping early, too many failures to be useful");
            return false;
        }
    }
    return true;
}

// The counts per operation can add up to less than the number of steps, because a step that found
// nothing to act on is not counted.
std::string QAOrganising::fuzzReport(std::int64_t steps) const {
    std::string text = "Orvane organising fuzz — " + std::to_string(steps) + " operations, " +
                       std::to_string(failures_.size()) + " failure(s)\n\noperations: ";
    std::string separator;
    for (const auto& [name, n] : opCounts_) {
        text += separator + name + "=" + std::to_string(n);
        separator = " ";
    }
    text += "\n";
    if (failures_.empty()) return text + "\nmodel and database agreed after every operation; invariants held throughout";
    for (std::size_t i = 0; i < failures_.size() && i < kFailureLimit; ++i) text += "\n  " + failures_[i];
    return text;
}

// The functions hold references to the model and the manager, so both must outlive the returned
// controls. undoRounds sees only these functions and never the two classes.
QAOrganising::UndoControls QAOrganising::UndoControls::of(LibraryViewModel& model, UndoManager& manager) {
    UndoControls controls;
    controls.undoable = [&model](const std::string& name, const std::function<StoreStatus()>& change) {
        return model.undoable(name, change);
    };
    controls.clear = [&manager] { manager.removeAllActions(); };
    controls.canUndo = [&manager] { return manager.canUndo(); };
    controls.undo = [&manager] { manager.undo(); };
    controls.canRedo = [&manager] { return manager.canRedo(); };
    controls.redo = [&manager] { manager.redo(); };
    return controls;
}

// Gives every third file and every Cairn a note, 20 file notes for 60 files, so that an undo which
// loses notes has some to lose. The notes go straight to the store and not into model_, which is
// enough here because the undo rounds compare snapshots.
void QAOrganising::putNotes() {
    StoreStatus status;
    for (std::size_t i = 0; i < fileIds_.size(); i += 3) {
        status &= store_.favoritesFacet().setFileNote(fileIds_[i], "note for file " + std::to_string(fileIds_[i]));
    }
    for (const auto& cairn : store_.cairnsFacet().cairns()) {
        status &= store_.cairnsFacet().setCairnNote(cairn.id, "cairn note " + std::to_string(cairn.id));
    }
    if (status.isFailure()) failures_.push_back("the notes could not be written: " + status.sentence());
}

// Each round makes six changes, undoes them all, compares with the state before, redoes them all
// and compares with the state after. One round can therefore count two failures.
std::string QAOrganising::undoRounds(const UndoControls& controls, std::int64_t rounds) {
    int failed = 0;
    std::vector<std::string> lines;
    for (std::int64_t round = 0; round < rounds; ++round) {
        // With an empty stack, undoing until nothing is left ends exactly at the snapshot taken
        // next, not at some state from an earlier round.
        controls.clear();
        const auto before = organisation(store_);
        const auto signature = before.signature();
        for (std::int64_t i = 0; i < 6; ++i) {
            // Steps number on across rounds, so names built from them do not repeat: round 2,
            // change 3 is step 15.
            const auto step = round * 6 + i;
            controls.undoable("fuzz " + std::to_string(step), [this, step] {
                // The flag is set only around this call, inside the function that undoable is
                // given.
                undoMode = true;
                const StoreStatus status = perform(step);
                undoMode = false;
                return status;
            });
        }
        const auto after = organisation(store_).signature();
        // The six changes may all have been skipped or have cancelled out, which leaves nothing to
        // tell an undo by.
        if (after == signature) continue;
        for (int n = 0; n < kUndoRetries && controls.canUndo(); ++n) controls.undo();
        const auto undone = organisation(store_);
        const std::string r = std::to_string(round);
        if (undone.signature() != signature) {
            ++failed;
            lines.push_back("round " + r + ": undo did not restore the previous state");
            const auto [lost, extra] = IndexStore::OrgSnapshot::difference(before, undone);
            log("Orvane QA undo: round ", r, " lacks ", lost.signature(), " and has ", extra.signature());
            if (noteRows(undone) != noteRows(before)) {
                // Signed, because an undo can also leave more notes than before: 20 before and 22
                // after gives -2, where an unsigned subtraction would wrap round to a huge number.
                const auto lost = static_cast<long long>(noteRows(before)) - static_cast<long long>(noteRows(undone));
                lines.push_back("    notes: " + std::to_string(noteRows(before)) + " → " +
                                std::to_string(noteRows(undone)) + " (undo destroyed " + std::to_string(lost) +
                                " note(s))");
            }
        }
        // Redo is checked, and it also brings the store back to what model_ describes, since
        // perform updated the model only on the way forward. The next round picks its Cairns from
        // that model.
        for (int n = 0; n < kUndoRetries && controls.canRedo(); ++n) controls.redo();
        if (organisation(store_).signature() != after) {
            ++failed;
            lines.push_back("round " + r + ": redo did not restore the state undo came from");
        }
    }
    std::string text = "Orvane undo/redo symmetry — " + std::to_string(rounds) + " rounds, " + std::to_string(failed) +
                       " failure(s)\n";
    // The failures counted and the lines shown can differ: a failed undo that also changed the
    // number of notes adds two lines but one failure, and the list is cut at kUndoLinesShown.
    if (lines.empty()) return text + "\nundo returned the organising exactly, and redo returned it again, every round";
    for (std::size_t i = 0; i < lines.size() && i < kUndoLinesShown; ++i) text += "\n  " + lines[i];
    return text;
}

// ---- The launch entries ----

namespace {

// One run on the application: the fixture, the wait for its files, then the work.
class OrganisingRun : public SelfTest::ReportSuite, public std::enable_shared_from_this<OrganisingRun> {
public:
    // The run must be owned by a shared_ptr, as seed and fuzz call shared_from_this to stay alive
    // between turns of the main loop. It refers to the application state, which must outlive it.
    OrganisingRun(AppState& state, std::string prefix)
        : ReportSuite(SelfTest::SuiteServices::forApplication(state), std::move(prefix)),
          state_(state),
          organising_(state.store(), QAOrganising::kSeed) {}

    // Writes `files` files and adds their folder; `then` once the store lists
    // them all, or after a minute with what it lists by then.
    void seed(int files, std::function<void()> then) {
        // Without a folder nothing is written, yet the wait still runs and the work then goes on
        // with whatever files the store lists.
        const auto folder = SelfTest::freshFixtureFolder(kFixtureWord);
        if (folder) {
            QAOrganising::writeFixture(folder->string(), files);
            state_.watchedFolders().addFolder(*folder);
        }
        auto self = shared_from_this();
        SelfTest::pollEvery(
            main(), 500ms, 120,
            [self, files](int) {
                // Each poll takes the ids afresh, so the last one leaves the list that the work
                // uses. At 500 ms apart, 120 polls make up the minute.
                self->organising_.adoptFiles();
                return std::ssize(self->organising_.fileIds()) >= files;
            },
            [self, then = std::move(then)](bool) {
                // This has to come before the work: otherwise the first checkModel would report
                // Cairns that were already in the library as extra.
                self->organising_.adoptExistingCairns();
                then();
            });
    }

    // The fuzz, a few steps per turn of the main loop so the window keeps going.
    void fuzz(std::int64_t steps, std::int64_t from = 0) {
        // 60 steps run as 0 to 25, 25 to 50 and 50 to 60, and the last slice goes on to the
        // report. With 0 steps the first slice is empty and the report follows at once.
        const auto to = std::min(steps, from + kStepsPerTurn);
        if (!organising_.fuzz(from, to) || to >= steps) return finish(steps);
        // The posted task holds the run, which nothing else may own by then.
        main().post([self = shared_from_this(), steps, to] { self->fuzz(steps, to); });
    }

    void finish(std::int64_t steps) {
        publish(organising_.fuzzReport(steps));
        end();
    }

    AppState& state_;
    QAOrganising organising_;
};

}  // namespace

void QAOrganising::runIfRequested(AppState& state) {
    if (!SelfTest::requested(state, "ORVANE_QA_ORGANISING")) return;
    SelfTest::startOnMain(state, [&state] {
        auto run = std::make_shared<OrganisingRun>(state, "Orvane QA organising: ");
        const auto steps = SelfTest::number(run->environment(), "ORVANE_QA_STEPS", kDefaultSteps);
        run->note("seeding files…");
        run->seed(kFuzzFiles, [run, steps] {
            run->note(std::to_string(steps) + " operations…");
            // A negative number of steps counts as zero, which still publishes a report.
            run->fuzz(std::max<std::int64_t>(steps, 0));
        });
    });
}

void QAOrganising::runUndoIfRequested(AppState& state, std::function<LibraryViewModel*()> libraryModel,
                                      UndoManager* undo) {
    if (!SelfTest::requested(state, "ORVANE_QA_UNDO")) return;
    SelfTest::startOnMain(state, [&state, libraryModel = std::move(libraryModel), undo] {
        auto run = std::make_shared<OrganisingRun>(state, "Orvane QA undo: ");
        const auto rounds = SelfTest::number(run->environment(), "ORVANE_QA_ROUNDS", kDefaultRounds);
        run->seed(kUndoFiles, [run, rounds, libraryModel, undo] {
            // The library model is asked for only now, after the files have arrived, and not at
            // launch. Without it or an undo manager the run ends with a note and no report.
            LibraryViewModel* model = libraryModel ? libraryModel() : nullptr;
            if (!model || !undo) {
                run->note("no library window — cannot exercise the undo stack");
                return run->end();
            }
            // The notes must be in place before the first round takes its snapshot. They are
            // written outside undoable, so they belong to the state that each undo has to give
            // back.
            run->organising_.putNotes();
            // All rounds run within this one call, unlike the fuzz, which hands the main loop a
            // turn between slices.
            run->publish(run->organising_.undoRounds(UndoControls::of(*model, *undo), std::max<std::int64_t>(rounds, 0)));
            run->end();
        });
    });
}

}  // namespace orvane

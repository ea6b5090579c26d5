// The organising run: asks the organiser for tags and Cairns for the library's
// loose files, prints every proposal, and with ORVANE_VERIFY_ORGANIZE_APPLY
// applies both through the library window, walks the undo stack back and
// forth and prints the library's counts after every step.

#include "selftest/verification_runs.h"

#include "app/app_state.h"
#include "app/undo_manager.h"
#include "base/log.h"
#include "library/library_view_model.h"
#include "organise/auto_organizer.h"
#include "selftest/verification_dispatch.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_files.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"

#include <chrono>
#include <memory>

namespace orvane::VerificationRuns {

namespace {

using namespace std::chrono_literals;
using Kind = AutoOrganizer::Kind;

// What the steps of one run share. The callbacks hold it by shared pointer, so it lives from one
// asynchronous answer to the next, and the organiser it owns lives with it.
struct OrganizeRun {
    AppState& state;
    OrganizeHooks hooks;
    std::vector<std::int64_t> ids;
    std::shared_ptr<AutoOrganizer> organizer;
    // Kept from the Cairn step, because applyPhase starts only after a further request for tags
    // has been answered.
    AutoOrganizer::Outcome cairns;
};

// Ends the process with status 0 on failures as well, so the printed lines, not the exit status,
// tell how the run went.
void finish() {
    print("===ORVANE ORGANIZE DONE===");
    VerificationDispatch::exitProcess(0);
}

// Whole seconds, rounded down: 2.9 s prints as 2. The steady clock keeps changes of the system
// time out of the figure.
long long secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
}

// Sums the counts of all tags, so a file with three tags adds three to fileTags. The lines are
// meant to be compared with each other across steps.
void census(IndexStore& store, const std::string& label) {
    long long assignments = 0;
    for (const auto& tag : store.tagsFacet().allTags()) assignments += tag.count;
    print(label + " fileTags=" + std::to_string(assignments) + " cairns=" + std::to_string(store.cairnsFacet().cairns().size()));
}

OrganizeSession sessionFor(Kind kind, const std::vector<std::int64_t>& ids) {
    OrganizeSession session;
    session.kind = kind;
    session.fileIds = ids;
    session.sourceLabel = "qa";
    return session;
}

// Applies tags, then Cairns, each as an undo step of its own, then undoes and redoes both with a
// census after each move. Without a library model or an undo manager it ends the run before
// changing anything.
void applyPhase(const std::shared_ptr<OrganizeRun>& run, AutoOrganizer::Outcome tags) {
    IndexStore& store = run->state.store();
    LibraryViewModel* model = run->hooks.libraryModel ? run->hooks.libraryModel() : nullptr;
    UndoManager* undo = run->hooks.undo;
    if (!model || !undo) return finish();
    census(store, "APPLY-BEFORE");
    auto tagSession = sessionFor(Kind::tags, run->ids);
    tagSession.receive(std::move(tags));
    // Closing the group before and after each application keeps the two apart; otherwise they
    // could share one undo step, and a single undo would take back both.
    undo->closeGroup();
    model->applyOrganizeSession(tagSession);
    undo->closeGroup();
    census(store, "APPLY-TAGS");
    auto cairnSession = sessionFor(Kind::cairns, run->ids);
    cairnSession.receive(run->cairns);
    const auto environment = VerificationDispatch::processEnvironment();
    // Pictures are made only when the variable gives a path and the hook is set. They come before
    // the Cairn session is applied but after the tag session has been.
    if (const auto pattern = environment.find("ORVANE_ORGANIZE_PNG");
        pattern != environment.end() && run->hooks.rowsSnapshot) {
        for (const auto& [name, session] : {std::pair<std::string, const OrganizeSession*>{"tags", &tagSession},
                                            std::pair<std::string, const OrganizeSession*>{"cairns", &cairnSession}}) {
            std::string path = pattern->second;
            // Puts the session's name before each ".png": "out.png" becomes "out-tags.png". The
            // search resumes after the inserted text, for "tags" 4 + 5 = 9 characters on, so it
            // does not find the ".png" it has just written and loop forever.
            for (auto at = path.find(".png"); at != std::string::npos; at = path.find(".png", at + name.size() + 5))
                path.replace(at, 4, "-" + name + ".png");
            run->hooks.rowsSnapshot(*session, path);
        }
    }
    model->applyOrganizeSession(cairnSession);
    undo->closeGroup();
    census(store, "APPLY-CAIRNS");
    print("UNDO-NAME " + undo->undoMenuItemTitle());
    // If undo and redo are exact, UNDO-1 and REDO-1 show the counts of APPLY-TAGS, UNDO-2 those of
    // APPLY-BEFORE and REDO-2 those of APPLY-CAIRNS. The run prints the counts and leaves the
    // comparison to the reader.
    undo->undo();
    census(store, "UNDO-1");
    print("UNDO-NAME-2 " + undo->undoMenuItemTitle() + " canUndo=" + (undo->canUndo() ? "true" : "false"));
    undo->undo();
    census(store, "UNDO-2");
    undo->redo();
    census(store, "REDO-1");
    undo->redo();
    census(store, "REDO-2");
    finish();
}

// Asks for Cairns, prints them, and goes on to apply only if that was asked for, a library model
// exists and the index is a QA one. Otherwise the run ends here.
void cairnPhase(const std::shared_ptr<OrganizeRun>& run) {
    const auto start = std::chrono::steady_clock::now();
    run->organizer->suggestCairns(run->ids, [run, start](AutoOrganizer::Result result) {
        if (auto* failure = std::get_if<AutoOrganizer::Failure>(&result)) {
            print("CAIRNS-ERROR " + failure->description());
            return finish();
        }
        run->cairns = std::get<AutoOrganizer::Outcome>(result);
        IndexStore& store = run->state.store();
        for (const auto& proposal : run->cairns.cairns) {
            std::string names;
            for (const auto id : proposal.fileIds) {
                // An id without a record in the store is left out of the printed names.
                if (auto record = store.scopesFacet().record(id)) names += (names.empty() ? "" : ", ") + record->name;
            }
            print("CAIRN " + proposal.name + " \u2190 " + names + "  [" + proposal.why + "]");
        }
        print("CAIRNS-SUMMARY groups=" + std::to_string(run->cairns.cairns.size()) +
              " skipped=" + std::to_string(run->cairns.skipped) +
              " failedBatches=" + std::to_string(run->cairns.failedBatches) + " secs=" + std::to_string(secondsSince(start)));
        const auto environment = VerificationDispatch::processEnvironment();
        // The variable's presence is enough; its value is not read. The hook is checked before it
        // is called, as it may be unset.
        if (!environment.contains("ORVANE_VERIFY_ORGANIZE_APPLY") || !run->hooks.libraryModel ||
            !run->hooks.libraryModel()) {
            return finish();
        }
        // Only an index in a QA directory may be changed; with any other the run logs a refusal
        // and stops before the first write.
        if (!run->state.environment().qaIndexDirectory) {
            // Applying writes tags and Cairns, even if the undo steps take them back.
            log(VerificationDispatch::refusal("ORGANIZE apply"));
            return finish();
        }
        run->organizer = AutoOrganizer::create(store, run->state.answeringModel(), run->state.main());
        // The first tag answer was only printed, not kept, so tags are requested again. The ones
        // applied may therefore differ from those in the TAGS lines.
        run->organizer->suggestTags(run->ids, [run](AutoOrganizer::Result again) {
            if (auto* failure = std::get_if<AutoOrganizer::Failure>(&again)) {
                print("CAIRNS-ERROR " + failure->description());
                return finish();
            }
            applyPhase(run, std::get<AutoOrganizer::Outcome>(again));
        });
    });
}

}  // namespace

void organizeRun(AppState& state, OrganizeHooks hooks) {
    // Nothing can be read before the index is loaded, so the run starts from this callback.
    // `state` is captured by reference and must outlive the whole run.
    state.waitForIndexLoaded(90s, [&state, hooks = std::move(hooks)] {
        auto run = std::make_shared<OrganizeRun>(OrganizeRun{state, hooks, {}, nullptr, {}});
        // The ids are taken once, so the tag and Cairn requests cover the same files.
        for (const auto& file : state.store().filesFacet().looseFiles()) run->ids.push_back(file.id);
        run->organizer = AutoOrganizer::create(state.store(), state.answeringModel(), state.main());
        const auto start = std::chrono::steady_clock::now();
        run->organizer->suggestTags(run->ids, [run, start](AutoOrganizer::Result result) {
            if (auto* failure = std::get_if<AutoOrganizer::Failure>(&result)) {
                // A failure here does not end the run; the Cairn step below still follows.
                print("TAGS-ERROR " + failure->description());
            } else {
                const auto& outcome = std::get<AutoOrganizer::Outcome>(result);
                for (const auto& proposal : outcome.tags) {
                    std::string tags;
                    // A star marks a tag that the proposal flags as new, as in "invoice, travel*".
                    for (const auto& t : proposal.tags) tags += (tags.empty() ? "" : ", ") + t.tag + (t.isNew ? "*" : "");
                    print("TAGS " + proposal.name + " \u2192 " + tags + "  [" + proposal.why + "]");
                }
                print("TAGS-SUMMARY proposals=" + std::to_string(outcome.tags.size()) +
                      " skipped=" + std::to_string(outcome.skipped) +
                      " failedBatches=" + std::to_string(outcome.failedBatches) +
                      " secs=" + std::to_string(secondsSince(start)));
            }
            run->organizer = AutoOrganizer::create(run->state.store(), run->state.answeringModel(), run->state.main());
            cairnPhase(run);
        });
    });
}

}  // namespace orvane::VerificationRuns

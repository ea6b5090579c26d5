// Organise runs: asking the organiser for tags or Cairns, the texts of the
// session the review sheet shows, and applying what the user accepted as one
// undo step.

#include "base/text.h"
#include "library/library_organise.h"
#include "library/library_view_model.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_tags.h"

#include <algorithm>
#include <map>

namespace orvane {

namespace {

// `one` is the whole phrase while `many` is just the tail, with its leading space: "1 file" and "
// files" give "1 file" for 1, "3 files" for 3 and "0 files" for 0.
std::string fileCount(std::size_t count, std::string_view one, std::string_view many) {
    return count == 1 ? std::string(one) : std::to_string(count) + std::string(many);
}

}  // namespace

// ---- The session ----

void OrganizeSession::receive(AutoOrganizer::Outcome result) {
    // Both lists are copied before `result` is moved from. The accepted counts and
    // applyOrganizeSession read these copies, so edits to them leave `outcome` as it arrived.
    tags = result.tags;
    cairns = result.cairns;
    outcome = std::move(result);
    phase = Phase::ready;
}

// Counts pairs of file and tag, not distinct tags: one tag accepted for three files counts as 3.
int OrganizeSession::acceptedTagCount() const {
    int count = 0;
    for (const auto& proposal : tags) {
        count += static_cast<int>(std::count_if(proposal.tags.begin(), proposal.tags.end(),
                                                [](const AutoOrganizer::SuggestedTag& t) { return t.accepted; }));
    }
    return count;
}

int OrganizeSession::acceptedCairnCount() const {
    return static_cast<int>(std::count_if(cairns.begin(), cairns.end(), [](const AutoOrganizer::CairnProposal& c) {
        // A proposal whose name is blank after trimming is not counted, as applyOrganizeSession
        // passes over it too.
        return c.accepted && !trimmedName(c.name).empty();
    }));
}

std::string OrganizeSession::subtitle() const {
    switch (phase) {
    case Phase::working:
        return "Reading what Orvane already knows about " + fileCount(fileIds.size(), "1 file", " files") +
               " \u2014 the digest\u2019s summaries, on this computer. Nothing changes until you Apply.";
    case Phase::failed: return "From " + sourceLabel + ".";
    case Phase::ready: break;
    }
    std::string text = "From " + sourceLabel + ". Untick anything you don\u2019t want; nothing changes until you Apply.";
    // The cast to an unsigned type is reached only for a positive count. One skipped file adds " 1
    // file had nothing to suggest."
    if (outcome.skipped > 0) {
        text += " " + fileCount(static_cast<std::size_t>(outcome.skipped), "1 file had", " files had") +
                " nothing to suggest.";
    }
    if (outcome.failedBatches > 0) {
        text += " The on-device model couldn\u2019t read some of these files in time \u2014 those are left out.";
    }
    return text;
}

// These promises mirror applyOrganizeSession and must change with it: tags are only added, and
// files leave a Cairn only when the run started from one.
std::string OrganizeSession::footerNote() const {
    if (kind == AutoOrganizer::Kind::tags) return "Applying adds tags; it never removes any.";
    if (!sourceCairnId) return "New Cairns are created at the top level; files stay where they are.";
    return "New Cairns nest inside " + sourceLabel + "; the files move into them.";
}

// A count of 1 gives "Apply 1 Tag" or "Create 1 Cairn", and 3 gives the plural. Zero or less gives
// the bare "Apply" for both kinds.
std::string OrganizeSession::applyTitle(int count) const {
    if (count <= 0) return "Apply";
    const bool isTags = kind == AutoOrganizer::Kind::tags;
    const std::string verb = isTags ? "Apply " : "Create ";
    const std::string noun = isTags ? (count == 1 ? " Tag" : " Tags") : (count == 1 ? " Cairn" : " Cairns");
    return verb + std::to_string(count) + noun;
}

std::string OrganizeSession::nothingToSuggest() const {
    return kind == AutoOrganizer::Kind::cairns
               ? "Orvane couldn\u2019t find groups worth proposing among these files."
               : "These files already carry the tags that fit, or Orvane hasn\u2019t read enough of them yet.";
}

// ---- Runs ----

void LibraryViewModel::setOrganizeSession(std::optional<OrganizeSession> session) {
    // The run of a session that is closed or replaced stops: its answer would be dropped.
    if (auto stop = std::exchange(stopOrganize_, nullptr)) stop();
    organizeSession_ = std::move(session);
    announce(Property::organizeSession);
}

// Edits the session in place and leaves its run going, whereas setOrganizeSession stops the run.
// Without a session, `edit` is not called.
void LibraryViewModel::editOrganizeSession(const std::function<void(OrganizeSession&)>& edit) {
    if (!organizeSession_) return;
    edit(*organizeSession_);
    announce(Property::organizeSession);
}

void LibraryViewModel::suggestOrganize(AutoOrganizer::Kind kind, const std::vector<std::int64_t>& fileIds) {
    std::vector<std::int64_t> files;
    // Ids of zero or less are dropped before the label is made, so 5, 0, -2 and 9 give "2 selected
    // files".
    std::copy_if(fileIds.begin(), fileIds.end(), std::back_inserter(files), [](std::int64_t id) { return id > 0; });
    const std::string label = fileCount(files.size(), "1 selected file", " selected files");
    startOrganize(kind, std::move(files), std::nullopt, label);
}

void LibraryViewModel::suggestOrganize(AutoOrganizer::Kind kind, std::int64_t cairnId, const std::string& name) {
    // Tag runs take in the files of the whole tree. Cairn runs take just the direct files, because
    // applying them removes the files from this one Cairn.
    auto files = kind == AutoOrganizer::Kind::tags ? store_.cairnsFacet().fileIdsInCairnTree(cairnId) : store_.cairnsFacet().directFileIds(cairnId);
    startOrganize(kind, std::move(files), cairnId, "the Cairn \u201c" + name + "\u201d");
}

void LibraryViewModel::startOrganize(AutoOrganizer::Kind kind, std::vector<std::int64_t> fileIds,
                                     std::optional<std::int64_t> sourceCairnId, std::string label) {
    OrganizeSession session;
    session.id = nextOrganizeId_++;
    session.kind = kind;
    session.fileIds = std::move(fileIds);
    session.sourceCairnId = sourceCairnId;
    session.sourceLabel = std::move(label);
    // The id and the file list are copied out here because the session is moved into the model
    // next.
    const std::uint64_t id = session.id;
    const auto files = session.fileIds;
    // Must come before the organiser starts: setOrganizeSession calls and clears `stopOrganize_`,
    // so a later call would stop the new run. The answer is also matched against the session
    // stored here; if run 5 has replaced run 4, an answer carrying id 4 is dropped.
    setOrganizeSession(std::move(session));

    std::weak_ptr<LibraryViewModel> weak = weak_from_this();
    auto done = [weak, id](OrganizeResult result) {
        auto self = weak.lock();
        // Only the run still shown receives its answer.
        if (!self || !self->organizeSession_ || self->organizeSession_->id != id) return;
        // The run has ended, so closing the session later must not call its stop function.
        self->stopOrganize_ = nullptr;
        if (auto* outcome = std::get_if<AutoOrganizer::Outcome>(&result)) {
            self->organizeSession_->receive(std::move(*outcome));
        } else {
            self->organizeSession_->phase = OrganizeSession::Phase::failed;
            self->organizeSession_->failure = std::get<std::string>(result);
        }
        self->announce(Property::organizeSession);
    };
    if (!connections_.organizer) {
        // No organiser on this system: the run fails the way the organiser's own failures do.
        main_.post([done] { done(AutoOrganizer::Failure{AutoOrganizer::Failure::Case::unavailable}.description()); });
        return;
    }
    // `done` is expected after this call has returned. Called from within it, `done` would clear
    // `stopOrganize_` first and the assignment would then put back the stop function of a finished
    // run.
    stopOrganize_ = connections_.organizer(kind, files, done);
}

void LibraryViewModel::applyOrganizeSession(const OrganizeSession& session) {
    if (session.kind == AutoOrganizer::Kind::tags) {
        // The map sorts by name, so `order` keeps the sequence in which tags were first accepted.
        // If file 1 accepts B and file 2 accepts B and A, `order` is B, A, the lists are B: 1, 2
        // and A: 2, and `assignments` is 3.
        std::vector<std::string> order;
        std::map<std::string, std::vector<std::int64_t>> byTag;
        std::size_t assignments = 0;
        for (const auto& proposal : session.tags) {
            for (const auto& t : proposal.tags) {
                if (!t.accepted) continue;
                ++assignments;
                if (!byTag.count(t.tag)) order.push_back(t.tag);
                byTag[t.tag].push_back(proposal.fileId);
            }
        }
        if (assignments > 0) {
            // All tags go through one undoable call, so a single undo takes back the whole run.
            // The loop goes on after a tag that fails, and `status` gathers the results.
            undoable(assignments == 1 ? "Suggested Tag" : "Suggested Tags", [&] {
                StoreStatus status;
                for (const auto& tag : order) status &= store_.tagsFacet().addTag(tag, byTag[tag]);
                return status;
            });
        }
        // Closing comes last because `session` may refer to the very session the model holds,
        // which this call destroys.
        setOrganizeSession(std::nullopt);
        return;
    }

    std::vector<std::pair<std::string, std::vector<std::int64_t>>> kept;
    for (const auto& proposal : session.cairns) {
        std::string name = trimmedName(proposal.name);
        // Proposals without a usable name or without files are left out here, so no empty Cairn is
        // created for them.
        if (!proposal.accepted || name.empty() || proposal.fileIds.empty()) continue;
        kept.emplace_back(std::move(name), proposal.fileIds);
    }
    if (kept.empty()) {
        setOrganizeSession(std::nullopt);
        return;
    }
    std::optional<std::int64_t> firstUsed;
    undoable(kept.size() == 1 ? "Suggested Cairn" : "Suggested Cairns", [&] {
        StoreStatus status;
        // Holds the Cairns beside which new ones would be created; without a source Cairn, those
        // are the ones with no parent. Keys are lowercased so that names match whatever their
        // case, and emplace keeps the first of two equal ones.
        std::map<std::string, std::int64_t> byName;
        for (const auto& c : store_.cairnsFacet().cairns()) {
            if (c.parentId == session.sourceCairnId) byName.emplace(lowercased(c.name), c.id);
        }
        for (const auto& [name, files] : kept) {
            std::int64_t target = 0;
            if (auto found = byName.find(lowercased(name)); found != byName.end()) {
                target = found->second;
            } else {
                const auto created = store_.cairnsFacet().createCairn(name, session.sourceCairnId);
                if (!created) {
                    status &= created.status();
                    // Skipping the rest leaves this proposal's files where they are, since their
                    // removal from the source Cairn is not reached.
                    continue;
                }
                target = *created;
                // Recorded so that a later proposal of the same name joins this Cairn: "Taxes"
                // followed by "taxes" creates one Cairn with the files of both.
                byName[lowercased(name)] = target;
            }
            status &= store_.cairnsFacet().addFiles(files, target);
            // With a source Cairn this is a move, and the files are added to the target before
            // they are taken out of the source.
            if (session.sourceCairnId) status &= store_.cairnsFacet().removeFiles(files, *session.sourceCairnId);
            if (!firstUsed) firstUsed = target;
        }
        return status;
    });
    // `firstUsed` may be a Cairn that already existed, not just a new one. Runs started inside a
    // Cairn leave the selection alone.
    if (!session.sourceCairnId && firstUsed) setSelection(SidebarItem::cairn(*firstUsed));
    setOrganizeSession(std::nullopt);
}

}  // namespace orvane

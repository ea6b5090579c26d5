// Organise runs: asking the organiser for tags or Cairns, and applying what
// the user accepted as one undo step.

#include "library/library_view_model.h"
#include "store/index_store.h"

#include <algorithm>
#include <map>

namespace orvane {

void LibraryViewModel::setOrganizeSession(std::optional<OrganizeSession> session) {
    organizeSession_ = std::move(session);
    announce(Property::organizeSession);
}

void LibraryViewModel::suggestOrganize(OrganizeKind kind, const std::vector<std::int64_t>& fileIds) {
    std::vector<std::int64_t> files;
    std::copy_if(fileIds.begin(), fileIds.end(), std::back_inserter(files), [](std::int64_t id) { return id > 0; });
    const std::string label =
        files.size() == 1 ? "1 selected file" : std::to_string(files.size()) + " selected files";
    startOrganize(kind, std::move(files), std::nullopt, label);
}

void LibraryViewModel::suggestOrganize(OrganizeKind kind, std::int64_t cairnId, const std::string& name) {
    auto files = kind == OrganizeKind::tags ? store_.fileIdsInCairnTree(cairnId) : store_.directFileIds(cairnId);
    startOrganize(kind, std::move(files), cairnId, "the Cairn “" + name + "”");
}

void LibraryViewModel::startOrganize(OrganizeKind kind, std::vector<std::int64_t> fileIds,
                                     std::optional<std::int64_t> sourceCairnId, std::string label) {
    OrganizeSession session;
    session.id = nextOrganizeId_++;
    session.kind = kind;
    session.fileIds = std::move(fileIds);
    session.sourceCairnId = sourceCairnId;
    session.sourceLabel = std::move(label);
    const std::uint64_t id = session.id;
    const auto files = session.fileIds;
    setOrganizeSession(std::move(session));

    std::weak_ptr<LibraryViewModel> weak = weak_from_this();
    auto done = [weak, id](OrganizeResult result) {
        auto self = weak.lock();
        // Only the run still shown receives its answer.
        if (!self || !self->organizeSession_ || self->organizeSession_->id != id) return;
        if (auto* outcome = std::get_if<OrganizeOutcome>(&result)) {
            self->organizeSession_->receive(std::move(*outcome));
        } else {
            self->organizeSession_->phase = OrganizeSession::Phase::failed;
            self->organizeSession_->failure = std::get<std::string>(result);
        }
        self->announce(Property::organizeSession);
    };
    if (!connections_.organizer) {
        // No organiser on this system: the run fails the way the organiser's own failures do.
        main_.post([done] { done(std::string(kOrganizerUnavailable)); });
        return;
    }
    connections_.organizer(kind, files, done);
}

void LibraryViewModel::applyOrganizeSession(const OrganizeSession& session) {
    if (session.kind == OrganizeKind::tags) {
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
            undoable(assignments == 1 ? "Suggested Tag" : "Suggested Tags", [&] {
                for (const auto& tag : order) store_.addTag(tag, byTag[tag]);
                return true;
            });
        }
        setOrganizeSession(std::nullopt);
        return;
    }

    std::vector<std::pair<std::string, std::vector<std::int64_t>>> kept;
    for (const auto& proposal : session.cairns) {
        if (!proposal.accepted) continue;
        const auto first = proposal.name.find_first_not_of(" \t");
        if (first == std::string::npos || proposal.fileIds.empty()) continue;
        kept.emplace_back(proposal.name.substr(first, proposal.name.find_last_not_of(" \t") - first + 1),
                          proposal.fileIds);
    }
    if (kept.empty()) {
        setOrganizeSession(std::nullopt);
        return;
    }
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::optional<std::int64_t> firstUsed;
    undoable(kept.size() == 1 ? "Suggested Cairn" : "Suggested Cairns", [&] {
        std::map<std::string, std::int64_t> byName;
        for (const auto& c : store_.cairns()) {
            if (c.parentId == session.sourceCairnId) byName[lower(c.name)] = c.id;
        }
        for (const auto& [name, files] : kept) {
            std::int64_t target = 0;
            if (auto found = byName.find(lower(name)); found != byName.end()) {
                target = found->second;
            } else {
                const auto created = store_.createCairn(name, session.sourceCairnId);
                if (!created) continue;
                target = *created;
                byName[lower(name)] = target;
            }
            store_.addFiles(files, target);
            if (session.sourceCairnId) store_.removeFiles(files, *session.sourceCairnId);
            if (!firstUsed) firstUsed = target;
        }
        return true;
    });
    if (!session.sourceCairnId && firstUsed) setSelection(SidebarItem::cairn(*firstUsed));
    setOrganizeSession(std::nullopt);
}

}  // namespace orvane

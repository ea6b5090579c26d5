#pragma once
// One organise run: the files it covers, the organiser's proposals once they
// came, and what the user accepted of them in the review sheet.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane {

enum class OrganizeKind { tags, cairns };

struct SuggestedTag {
    std::string tag;
    bool accepted = true;
};
struct TagProposal {
    std::int64_t fileId = 0;
    std::vector<SuggestedTag> tags;
};
struct CairnProposal {
    std::string name;
    std::vector<std::int64_t> fileIds;
    bool accepted = true;
};
struct OrganizeOutcome {
    std::vector<TagProposal> tags;
    std::vector<CairnProposal> cairns;
    int skipped = 0;
    int failedBatches = 0;
};

// The organiser answers once, on the main thread: the outcome, or the sentence
// that tells the user why there is none.
using OrganizeResult = std::variant<OrganizeOutcome, std::string>;
using Organizer = std::function<void(OrganizeKind kind, const std::vector<std::int64_t>& fileIds,
                                     std::function<void(OrganizeResult)> done)>;

struct OrganizeSession {
    enum class Phase { working, ready, failed };
    std::uint64_t id = 0;
    OrganizeKind kind = OrganizeKind::tags;
    std::vector<std::int64_t> fileIds;
    std::optional<std::int64_t> sourceCairnId;
    std::string sourceLabel;
    Phase phase = Phase::working;
    std::string failure;  // the sentence, when failed
    std::vector<TagProposal> tags;
    std::vector<CairnProposal> cairns;

    void receive(OrganizeOutcome outcome) {
        tags = std::move(outcome.tags);
        cairns = std::move(outcome.cairns);
        phase = Phase::ready;
    }
};

// The sentences of the organiser's own failures.
inline constexpr std::string_view kOrganizerUnavailable = "The on-device model isn't available on this computer right now.";

}  // namespace orvane

#pragma once
// One organise run: the files it covers, where they came from, the
// organiser's proposals once they came, and what the user accepted of them in
// the review sheet. The texts of the sheet that depend on the run are here,
// recomputed on every read, so that each tick or rename shows at once.

#include "organise/auto_organizer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane {

// The organiser answers once, on the main thread: the outcome, or the sentence
// that tells the user why there is none.
using OrganizeResult = std::variant<AutoOrganizer::Outcome, std::string>;
// Starts a run and returns what stops it (absent when it cannot be stopped).
using Organizer = std::function<std::function<void()>(AutoOrganizer::Kind kind,
                                                      const std::vector<std::int64_t>& fileIds,
                                                      std::function<void(OrganizeResult)> done)>;

struct OrganizeSession {
    enum class Phase { working, ready, failed };
    std::uint64_t id = 0;
    AutoOrganizer::Kind kind = AutoOrganizer::Kind::tags;
    std::vector<std::int64_t> fileIds;
    std::optional<std::int64_t> sourceCairnId;
    std::string sourceLabel;
    Phase phase = Phase::working;
    std::string failure;             // the sentence, when failed
    AutoOrganizer::Outcome outcome;  // as it came, when ready: only its counts are read
    std::vector<AutoOrganizer::TagProposal> tags;
    std::vector<AutoOrganizer::CairnProposal> cairns;

    void receive(AutoOrganizer::Outcome result);

    // Ticked suggested tags over every file.
    int acceptedTagCount() const;
    // Ticked Cairn proposals whose name is not blank (spaces and tabs trimmed).
    int acceptedCairnCount() const;
    int acceptedCount() const { return kind == AutoOrganizer::Kind::tags ? acceptedTagCount() : acceptedCairnCount(); }
    // Whether the run proposed anything of its kind; unticking does not change it.
    bool hasProposals() const { return kind == AutoOrganizer::Kind::tags ? !tags.empty() : !cairns.empty(); }
    bool canApply() const { return phase == Phase::ready && acceptedCount() > 0; }

    std::string title() const { return kind == AutoOrganizer::Kind::tags ? "Suggest Tags" : "Group into Cairns"; }
    std::string subtitle() const;
    std::string footerNote() const;
    std::string applyTitle(int count) const;
    // The explanation under "Nothing to suggest".
    std::string nothingToSuggest() const;
};

}  // namespace orvane

/*
 * Turns the state of the answering engine, the sources and the scope into what the Ask panel
 * displays: captions, titles, banners, which content to show and where chips go. Nothing here
 * touches a widget or keeps state between calls; the current time, the statuses and the model's
 * state all arrive as arguments, so a caller asks again whenever one of them changes. For a turn's
 * sources, trustLine leads: it counts the drifted ones, then takes its sentence from driftSummary
 * or, when none drifted, from freshnessSummary. Results such as Banner, TrustLine and ScopeListing
 * are plain values in which an empty or absent field means that part is not drawn.
 */
#include "ui/ask/ask_texts.h"

#include "answer/local_model.h"
#include "base/relative_date.h"
#include "store/conversation_rows.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace orvane::AskTexts {

namespace {

bool isBlank(std::string_view text) {
    // The range from tab to carriage return covers newline, vertical tab and form feed too. Bytes
    // of multi-byte UTF-8 characters fall outside it, so they count as text. An empty string is
    // blank, since all_of holds on an empty range.
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::string counted(std::size_t n, const char* one, const char* many) {
    return n == 1 ? std::string("1 ") + one : std::to_string(n) + " " + many;
}

// Null means the store reported nothing for this id, which callers treat differently from drift.
// The pointer refers into the map, so it must not outlive it.
const CitationStatus* entry(const Statuses& statuses, std::int64_t id) {
    const auto it = statuses.find(id);
    return it == statuses.end() ? nullptr : &it->second;
}

}  // namespace

Content content(bool useBigModel, const AskOrvane::Availability& availability, bool hasProposal, bool hasTurns) {
    // The same condition as in showComposer, negated: the composer disappears exactly when this
    // content takes the panel. Change both together.
    if (!useBigModel && availability.kind == AskOrvane::Availability::Kind::unavailable) return Content::unavailable;
    if (hasProposal && !hasTurns) return Content::scopeChooser;
    return hasTurns ? Content::conversation : Content::empty;
}

bool showComposer(bool useBigModel, const AskOrvane::Availability& availability) {
    return useBigModel || availability.kind != AskOrvane::Availability::Kind::unavailable;
}

bool canSubmit(bool canAsk, std::string_view question) { return canAsk && !isBlank(question); }

bool atEnd(double offset, double contentHeight, double visibleHeight) {
    // Content 1000 high in a view of 400 counts as at its end from offset 552 on. Content shorter
    // than the view gives a bound below zero, so an unscrolled short conversation is at its end as
    // well.
    return offset >= contentHeight - visibleHeight - kPinSlack;
}

std::string placeholder(const std::optional<Scope>& scope, const std::optional<Scope>& proposal) {
    if (scope) return "Ask about " + scope->label + "\u2026";
    if (proposal) return "Ask about " + proposal->label + "\u2026";
    return "Ask about your files\u2026";
}

std::string readingText(const AskOrvane::Turn& turn) {
    std::string text = turn.status.empty() ? "Reading your files\u2026" : turn.status;
    // A total of zero means no progress is known; the test also keeps the division from running on
    // zero.
    if (turn.promptTotal > 0) text += " " + percent(double(turn.promptDone) / double(turn.promptTotal));
    return text;
}

std::size_t shownSources(std::size_t count, bool expanded) {
    return expanded ? count : std::min(count, kCollapsedSources);
}

std::string toggleText(std::size_t count, bool expanded) {
    if (count <= kCollapsedSources) return {};
    return expanded ? "Show fewer" : "+" + std::to_string(count - kCollapsedSources) + " more";
}

std::string sourcesCaption(std::size_t sources, int passages, int summaries, int candidates) {
    // With no files or no counts there is nothing to put around "from", so the bare heading stands
    // alone.
    if (sources == 0 || (passages < 1 && summaries < 1)) return "SOURCES";
    std::string counts;
    if (passages >= 1) counts = counted(std::size_t(passages), "passage", "passages");
    if (summaries >= 1) {
        if (!counts.empty()) counts += " and ";
        counts += counted(std::size_t(summaries), "summary", "summaries");
    }
    std::string text = "SOURCES \u00b7 " + counts + " from ";
    // The "of" form appears only when fewer files were used than considered: 12 passages and 1
    // summary with 5 sources and 20 candidates read "12 passages and 1 summary from 5 of 20
    // files". With 5 candidates the ending is "from 5 files". The sign test comes first because a
    // negative count would turn huge in the cast.
    if (candidates > 0 && sources < std::size_t(candidates))
        return text + std::to_string(sources) + " of " + std::to_string(candidates) + " files";
    return text + counted(sources, "file", "files");
}

bool isDrifted(const CitationStatus* status) {
    return status && !std::holds_alternative<CitationStatus::Current>(status->drift);
}

std::string driftSummary(std::size_t drifted, std::size_t changed) {
    // "Has changed" is claimed only when every drifted source is of the Changed kind. With 3
    // drifted and 2 changed, the weaker "may not be" wording covers all three.
    if (drifted == changed) {
        return drifted == 1 ? "1 source has changed since Orvane read it"
                            : std::to_string(drifted) + " sources have changed since Orvane read them";
    }
    return drifted == 1 ? "1 source may not be as Orvane read it"
                        : std::to_string(drifted) + " sources may not be as Orvane read them";
}

std::string freshnessSummary(const std::vector<Source>& sources, const Statuses& statuses, double now) {
    std::optional<double> oldest;
    for (const auto& source : sources) {
        const auto* status = entry(statuses, source.fileId);
        // One source without a status or without a check time decides the whole line, because a
        // confirmation date has to hold for every source listed.
        if (!status || !status->lastChecked) return "Sources current \u00b7 not yet confirmed by a full sweep";
        // The oldest check is the one reported: sources checked an hour and three days ago are
        // confirmed only as of three days ago.
        oldest = std::min(oldest.value_or(*status->lastChecked), *status->lastChecked);
    }
    if (!oldest) return "Sources current \u00b7 not yet confirmed by a full sweep";
    return "Sources current \u00b7 confirmed " + relativeDateText(*oldest, now);
}

std::string chipHelp(const Source& source, const CitationStatus* status, double now) {
    std::string text = "Show \u201c" + source.name + "\u201d in Orvane \u2014 right-click for more";
    if (isDrifted(status)) text += "\n" + status->driftText();
    if (status) text += "\n" + status->lastCheckedText(now);
    return text;
}

TrustLine trustLine(const std::vector<Source>& sources, const Statuses& statuses, double now) {
    TrustLine line;
    // No statuses at all means nothing can be said yet, so the line stays hidden rather than
    // calling the sources current.
    if (statuses.empty()) return line;
    line.shown = true;
    std::size_t drifted = 0, changed = 0;
    for (const auto& source : sources) {
        const auto* status = entry(statuses, source.fileId);
        if (!isDrifted(status)) continue;
        ++drifted;
        if (std::holds_alternative<CitationStatus::Changed>(status->drift)) ++changed;
        // Missing files count as drifted but cannot be read again. With one changed and one
        // missing source, the text speaks of 2 sources while the label is "Re-read it", because
        // the label follows this list's size.
        if (!std::holds_alternative<CitationStatus::Missing>(status->drift)) line.rereadable.push_back(source.fileId);
    }
    line.drifted = drifted > 0;
    line.text = drifted > 0 ? driftSummary(drifted, changed) : freshnessSummary(sources, statuses, now);
    if (!line.rereadable.empty()) line.rereadLabel = line.rereadable.size() == 1 ? "Re-read it" : "Re-read them";
    return line;
}

std::string scopeTitle(const Scope& scope) {
    const std::size_t n = scope.files.size();
    if (n == 0) return scope.label;
    if (n == 1) return scope.label == scope.files.front().name ? "this file" : scope.label;
    const std::string_view tail = "files";
    // A label already ending in "files" gets no count, which avoids "12 files (12 files)";
    // "Reports" with 12 files becomes "Reports (12 files)".
    if (scope.label.size() >= tail.size() && scope.label.ends_with(tail)) return scope.label;
    return scope.label + " (" + std::to_string(n) + " files)";
}

ScopeListing scopeListing(std::size_t files, bool expanded) {
    static constexpr std::size_t kCollapsed = 6, kExpanded = 100;
    ScopeListing listing;
    if (!expanded) {
        // Collapsed, the row holds at most six chips, counting the "more" chip: 5 files all show,
        // while 6 show 5 and "+1 more".
        if (files < kCollapsed) return {files, {}, {}, false};
        return {kCollapsed - 1, files - (kCollapsed - 1), {}, false};
    }
    listing.shown = std::min(files, kExpanded);
    // Below this size the collapsed form hides nothing, so no collapse chip is offered. With 250
    // files expanded, 100 show and the note counts the other 150.
    if (files >= kCollapsed) {
        if (files > kExpanded) listing.noteCount = files - kExpanded;
        listing.collapseChip = true;
    }
    return listing;
}

std::vector<std::int64_t> droppedFileIds(const std::vector<std::string>& texts) {
    std::vector<std::int64_t> ids;
    for (const auto& text : texts) {
        std::string_view digits = text;
        bool negative = false;
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
            // The sign is taken off by hand because from_chars accepts a minus but not a plus.
            // Only one is removed, so "+-5" fails the digit check below.
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // Parsed with its sign, so the lowest 64-bit value still reads.
        const std::string signedText = (negative ? "-" : "") + std::string(digits);
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
        // A number too large for 64 bits reports an error here and is skipped. Duplicates are
        // kept, in the order dropped.
        if (error == std::errc() && end == signedText.data() + signedText.size()) ids.push_back(value);
    }
    return ids;
}

std::string chooserDetail(const Scope& proposal) {
    return proposal.files.size() == 1 ? "just this file" : std::to_string(proposal.files.size()) + " files";
}

std::string libraryDetail(std::int64_t libraryFileCount) {
    return libraryFileCount < 1 ? "everything indexed"
                                : std::to_string(libraryFileCount) + " files with readable text";
}

std::string currentTitle(const std::vector<ConversationRow>& rows, std::optional<std::int64_t> currentId,
                         const std::vector<AskOrvane::Turn>& turns) {
    if (currentId) {
        for (const auto& row : rows)
            if (row.id == *currentId) return row.title;
    }
    // Reached also when the current id is not among the rows; the title then comes from the first
    // question.
    if (!turns.empty()) return AskOrvane::autoTitle(turns.front().question);
    return "New conversation";
}

std::vector<ConversationRow> ordered(std::vector<ConversationRow> rows, bool oldestFirst) {
    // Reverses rather than sorts, so the rows must come in newest first.
    if (oldestFirst) std::reverse(rows.begin(), rows.end());
    return rows;
}

std::string subtitle(const ConversationRow& row, double now) {
    std::vector<std::string> parts;
    if (auto date = relativeDateText(row.updatedAt, now); !date.empty()) parts.push_back(std::move(date));
    // A negative count is raised to zero first, since the cast to an unsigned type would make it
    // enormous.
    parts.push_back(counted(std::size_t(std::max(row.turnCount, 0)), "question", "questions"));
    if (row.scopeLabel && !row.scopeLabel->empty()) parts.push_back(*row.scopeLabel);
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : " \u00b7 ") + part;
    return text;
}

std::string sizeText(double approxGB) { return LocalModel::sizeText(approxGB); }

std::string percent(double fraction) {
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    // The cast truncates, so 0.999 reads "99%" and "100%" appears only once the fraction reaches
    // 1.
    return std::to_string(static_cast<int>(clamped * 100)) + "%";
}

std::string actionLabel(Banner::Action action) {
    switch (action) {
    case Banner::Action::none: return {};
    case Banner::Action::retry: return "Retry";
    case Banner::Action::download: return "Download\u2026";
    }
    return {};
}

Banner engineBanner(const ModelLoadState& state, const LocalModel& model, bool downloaded,
                    const std::string& stateMessage, bool offerDownload) {
    switch (state.kind) {
    case ModelLoadState::Kind::downloading:
        return {Banner::Kind::progress,
                "Downloading " + model.name + " \u2014 one time, ~" + sizeText(model.approxGB), state.fraction};
    case ModelLoadState::Kind::loading:
        return {Banner::Kind::progress, "Loading " + model.name + " into memory\u2026", std::nullopt};
    case ModelLoadState::Kind::failed:
        return {Banner::Kind::failure, stateMessage, std::nullopt, Banner::Action::retry};
    case ModelLoadState::Kind::idle:
        // Not on disk: why, and the way to fetch it, asked first.
        if (!downloaded && offerDownload)
            return {Banner::Kind::failure, stateMessage, std::nullopt, Banner::Action::download};
        return {};
    case ModelLoadState::Kind::ready: return {};
    }
    return {};
}

Banner digestBanner(bool running, int built, int total) {
    // Also hides the banner when the pass is running but has nothing left to build, and keeps the
    // total above zero for the division below.
    if (!running || total <= 0 || built >= total) return {};
    return {Banner::Kind::progress,
            "Summarising your library \u2014 " + std::to_string(built) + " of " + std::to_string(total) +
                " files. Search already works fully; this is a separate pass that makes questions about "
                "everything you have more complete as it fills in.",
            double(built) / double(total)};
}

std::string modelItemText(const LocalModel& model, std::uint64_t ramBytes, bool downloaded) {
    return model.name + " \u00b7 " + model.displayDetail(ramBytes) +
           (downloaded ? " \u00b7 Downloaded" : " \u00b7 \u21e3 " + sizeText(model.approxGB) + " download");
}

FlowPlacement flow(const std::vector<FlowItem>& items, std::optional<double> width, double spacing) {
    const double limit = width.value_or(std::numeric_limits<double>::infinity());
    FlowPlacement placement;
    double x = 0, y = 0, rowHeight = 0;
    for (const auto& item : items) {
        // With width 100, spacing 10 and three items 40 wide, the second ends at 90 and stays; the
        // third would end at 140 and wraps. The spacing after an item is not counted against the
        // limit. The test on x keeps an overwide item from leaving an empty row above it.
        if (x + item.width > limit && x > 0) {
            y += rowHeight + spacing;
            rowHeight = 0;
            x = 0;
        }
        placement.origins.emplace_back(x, y);
        rowHeight = std::max(rowHeight, item.height);
        x += item.width + spacing;
    }
    placement.width = width ? *width : x;
    placement.height = y + rowHeight;
    return placement;
}

std::vector<std::size_t> changedBlocks(const std::vector<MarkdownBlocks::Block>& before,
                                       const std::vector<MarkdownBlocks::Block>& after) {
    std::vector<std::size_t> changed;
    const std::size_t n = std::max(before.size(), after.size());
    for (std::size_t i = 0; i < n; ++i)
        if (i >= before.size() || i >= after.size() || !(before[i] == after[i])) changed.push_back(i);
    return changed;
}

}  // namespace orvane::AskTexts

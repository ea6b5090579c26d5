#pragma once
// The Ask panel's decisions and texts, apart from its widgets: which content
// fills the panel, when a question may be sent, when the conversation follows
// new text, the sources' caption, freshness and drift lines, the scope's
// title, listing and drop rule, the history's titles and order, the engine's
// size texts and banners, and the wrapping row that lays out chips.

#include "answer/ask_orvane.h"
#include "base/settings_keys.h"
#include "extract/markdown_blocks.h"
#include "ml/e5_loader.h"
#include "store/conversation_rows.h"
#include "store/index_status.h"
#include "store/index_store.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {
struct LocalModel;
}

namespace orvane::AskTexts {

using Scope = AskOrvane::Scope;
using Source = AskOrvane::Source;
using Statuses = std::map<std::int64_t, CitationStatus>;

// ---- The panel ----
enum class Content { unavailable, scopeChooser, conversation, empty };
// The unavailable state wins unless the big model is chosen; a proposal shows
// only before the first turn.
Content content(bool useBigModel, const AskOrvane::Availability& availability, bool hasProposal, bool hasTurns);
bool showComposer(bool useBigModel, const AskOrvane::Availability& availability);
bool canSubmit(bool canAsk, std::string_view question);
// The conversation follows new text while the user is within this many
// pixels of its end.
inline constexpr double kPinSlack = 48;
bool atEnd(double offset, double contentHeight, double visibleHeight);
std::string placeholder(const std::optional<Scope>& scope, const std::optional<Scope>& proposal);
inline constexpr const char* kExamples[] = {
    "What are the main themes across my documents?",
    "What are the key ideas and takeaways in my files?",
    "Summarize the main points from what I\u2019ve saved.",
};
// The reading line while the prompt is read: the engine's status, and how far
// when the runtime says ("Reading the excerpts… 40%").
std::string readingText(const AskOrvane::Turn& turn);

// ---- A turn's sources ----
inline constexpr std::size_t kCollapsedSources = 8;
std::size_t shownSources(std::size_t count, bool expanded);
// The toggle chip's text; empty when there is no toggle (8 sources or fewer).
std::string toggleText(std::size_t count, bool expanded);
std::string sourcesCaption(std::size_t sources, int passages, int summaries, int candidates);
// A source is drifted when the store says anything but current about it.
bool isDrifted(const CitationStatus* status);
std::string driftSummary(std::size_t drifted, std::size_t changed);
std::string freshnessSummary(const std::vector<Source>& sources, const Statuses& statuses, double now);
std::string chipHelp(const Source& source, const CitationStatus* status, double now);
struct TrustLine {
    bool shown = false;
    bool drifted = false;
    std::string text;
    std::vector<std::int64_t> rereadable;  // in source order; missing files are never offered
    std::string rereadLabel;               // "Re-read it" / "Re-read them"; empty with nothing to re-read
};
TrustLine trustLine(const std::vector<Source>& sources, const Statuses& statuses, double now);

// ---- Scope ----
std::string scopeTitle(const Scope& scope);
struct ScopeListing {
    std::size_t shown = 0;
    std::optional<std::size_t> expandCount;  // the "+N more" chip
    std::optional<std::size_t> noteCount;    // the note past the expanded limit
    bool collapseChip = false;               // "Show less"
    bool operator==(const ScopeListing&) const = default;
};
ScopeListing scopeListing(std::size_t files, bool expanded);
// Dropped texts read as whole decimal integers; the rest are skipped.
std::vector<std::int64_t> droppedFileIds(const std::vector<std::string>& texts);
std::string chooserDetail(const Scope& proposal);
std::string libraryDetail(std::int64_t libraryFileCount);

// ---- History ----
inline constexpr std::string_view kOldestFirstKey = Settings::askHistoryOldestFirst.key;
std::string currentTitle(const std::vector<ConversationRow>& rows, std::optional<std::int64_t> currentId,
                         const std::vector<AskOrvane::Turn>& turns);
std::vector<ConversationRow> ordered(std::vector<ConversationRow> rows, bool oldestFirst);
std::string subtitle(const ConversationRow& row, double now);

// ---- Engine ----
std::string sizeText(double approxGB);
std::string percent(double fraction);
struct Banner {
    enum class Kind { none, progress, failure };
    // What the banner's button does: load again, or ask to download the model.
    enum class Action { none, retry, download };
    Kind kind = Kind::none;
    std::string text;
    std::optional<double> progress;  // absent: a spinner
    Action action = Action::none;
    bool operator==(const Banner&) const = default;
};
// The label of a banner's button; empty for none.
std::string actionLabel(Banner::Action action);
// The banner over the chosen engine's model. `stateMessage` is the engine's
// sentence for its state, with the reason when the model is not on disk
// (`downloaded` false); such a model is offered for download when
// `offerDownload`, else left to the page that explains it.
Banner engineBanner(const ModelLoadState& state, const LocalModel& model, bool downloaded,
                    const std::string& stateMessage, bool offerDownload);
Banner digestBanner(bool running, int built, int total);
std::string modelItemText(const LocalModel& model, std::uint64_t ramBytes, bool downloaded);

// ---- Layout ----
struct FlowItem {
    double width = 0, height = 0;
};
struct FlowPlacement {
    std::vector<std::pair<double, double>> origins;  // top-leading corners
    double width = 0, height = 0;
};
// Rows top-aligned and left-packed; an item wider than the row stands alone.
// With no width everything is one row and the width counts one spacing after
// the last item.
FlowPlacement flow(const std::vector<FlowItem>& items, std::optional<double> width, double spacing);

// ---- Answer rendering ----
// The positions whose block differs between two parses, and those past the
// end of the shorter: a streamed piece redraws only these.
std::vector<std::size_t> changedBlocks(const std::vector<MarkdownBlocks::Block>& before,
                                       const std::vector<MarkdownBlocks::Block>& after);

}  // namespace orvane::AskTexts

#pragma once
// The decisions behind paged previews (PDF files, and text documents laid out
// as pages): how a zoom turns into a scale, which pages are rendered ahead,
// how the page-bitmap cache stays bounded, in what order search matches are
// stepped through and what the match bar says, how a matched passage is
// looked for, and which font a text document is laid out in. Plain values,
// tested without a window; the paged view draws what these answer.

#include "library/preview_rules.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

// Which keys turn the pages of a paged preview; Page Up, Page Down, Home and
// End always do.
enum class PageKeys {
    all,             // the arrows and Space as well (the preview pane)
    horizontal,      // not Up and Down: the full-screen viewer steps files with them
    pageKeysOnly,    // not the arrows nor Space: the quick preview panel and the
                     // gallery walk the selection with the arrows, and Space
                     // closes the panel
};

namespace PagedViewRules {

// Points kept free beside the fitted pages.
inline constexpr double kFitMargin = 16;
// A view this narrow or narrower keeps its scale: there is nothing to fit into.
inline constexpr double kNarrowestFit = 20;
// The smallest ratio of view to page width a fit uses.
inline constexpr double kSmallestFitRatio = 0.05;
// Width changes of this much or less do not re-fit (scroll bars and rounding
// would otherwise make a fit chase itself).
inline constexpr double kRefitThreshold = 0.5;

// The scale (view points per page point) for a zoom in percent of the width
// fit: the first page's width (twice it for two pages side by side) into the
// view's width less the margin, times the zoom. Absent when the view is 20
// points wide or less or the page has no width: the scale stays as it is.
// For 100 % the view fits the whole spread itself (fitSpreadScale).
std::optional<double> fitScale(double zoomPercent, double pageWidth, double viewWidth, bool twoUp);

// The scale at which the whole spread (its width and its height) fits the
// view, the margin kept; the view's own fit, used at exactly 100 %.
std::optional<double> fitSpreadScale(double spreadWidth, double spreadHeight, double viewWidth, double viewHeight);

// Text laid out as pages is read, not looked at: a spread of text pages that
// would be drawn smaller than this when fitted whole (a short letter in a low
// pane, otherwise the size of a thumbnail) fits the view's width instead and
// scrolls.
inline constexpr double kReadableTextScale = 0.6;
struct TextFit {
    double scale = 1;
    bool scrolls = false;  // the spread is taller than the view and scrolls
};
// The view's own fit at 100 % for text pages: the whole spread (as
// fitSpreadScale) when that is readable, else the spread's width into the
// view's width less the margin and a scroll bar of `scrollBarWidth`, never
// smaller than the whole fit. Absent where fitSpreadScale is.
std::optional<TextFit> fitTextSpread(double spreadWidth, double spreadHeight, double viewWidth, double viewHeight,
                                     double scrollBarWidth);

// Whether a change of the view's width re-fits the pages.
bool refitsOnResize(double lastWidth, double newWidth, bool autoScaling);

// The first page of the spread holding `page`: spreads of two start at even pages.
int spreadStart(int page, bool twoUp);

// The pages rendered ahead: the spread after the visible one, then the one
// before it, without pages outside the document.
std::vector<int> prerenderPages(int firstVisible, int lastVisible, int pageCount);

// The page bitmaps of one view: at most 25 and at most kMaxBytes. Adding one
// that would go past either limit empties the cache first, so the bitmaps of
// a spread that has just been turned to are never evicted one by one while
// the spread is drawn from them.
template <class Image>
class PageBitmapCache {
public:
    static constexpr std::size_t kMaxEntries = 25;
    // Five two-page spreads at twice the screen's resolution.
    static constexpr std::size_t kMaxBytes = 128u << 20;

    const Image* find(const std::string& key) const {
        const auto it = entries_.find(key);
        return it == entries_.end() ? nullptr : &it->second.first;
    }
    // Some bitmap whose key starts with `prefix` (a page's identity and "|"), of whatever size.
    const Image* findAny(const std::string& prefix) const {
        const auto it = entries_.lower_bound(prefix);
        return it != entries_.end() && it->first.compare(0, prefix.size(), prefix) == 0 ? &it->second.first : nullptr;
    }
    void insert(const std::string& key, Image image, std::size_t bytes) {
        if (entries_.size() >= kMaxEntries || bytes_ + bytes > kMaxBytes) clear();
        auto [it, added] = entries_.insert_or_assign(key, std::pair{std::move(image), bytes});
        (void)it;
        (void)added;
        bytes_ = 0;
        for (const auto& [name, entry] : entries_) bytes_ += entry.second;
    }
    void clear() {
        entries_.clear();
        bytes_ = 0;
    }
    std::size_t size() const { return entries_.size(); }
    std::size_t bytes() const { return bytes_; }

private:
    std::map<std::string, std::pair<Image, std::size_t>> entries_;
    std::size_t bytes_ = 0;
};

// The cache key of one page bitmap: the page's identity, "|", the pixel width,
// "x", the pixel height, the pixel sizes being the point sizes times the
// screen's scale, truncated.
std::string bitmapKey(std::uint64_t pageIdentity, double width, double height, double scale);

}  // namespace PagedViewRules

namespace PdfMatchRules {

// Where one match sits: its page and the bottom edge of its box, measured in
// points from the top of the page.
struct Spot {
    int page = -1;  // -1: no page
    double bottom = 0;
};

// The order matches are stepped through: by page, and on a page from the top
// down (the box whose bottom edge is higher comes first); a stable order, so
// matches that tie keep the order they were found in (term by term).
// Returns indexes into `spots`. A match without a page ties with every other.
std::vector<std::size_t> order(const std::vector<Spot>& spots);

// The match after (delta +1) or before (-1) the current one, wrapping.
std::size_t stepMatch(std::size_t current, int delta, std::size_t count);

// The first match of the next (delta > 0) or previous page with matches,
// wrapping to the first or the last page with matches. `pages` is each
// match's page, in match order (0 for a match without a page).
std::size_t stepPage(const std::vector<int>& pages, std::size_t current, int delta);

// What the match bar's label reads: the passage label, or "3 of 17".
std::string countText(std::size_t current, std::size_t count, const std::optional<std::string>& passageLabel);

// The heading of a page's matches in the match list: "Page " and the page's
// own label, or its number counted from 1 when it has none.
std::string pageHeading(int pageIndex, std::string_view pageLabel);

// The match list's height for `matches` rows under `groups` headings.
int listHeight(std::size_t matches, std::size_t groups);
inline constexpr int kListWidth = 340;

// The phrases of a matched passage that are looked for, in order, until one
// is found: runs of its words, the longest (at most ten) first, stepping down
// by two while they have four words or more, each run length tried at
// starting points half its length apart. None for three words or fewer.
std::vector<std::string> passagePhrases(std::string_view passage);

// Whitespace runs as single spaces; one leading and one trailing space
// dropped when asked.
std::string collapseWhitespace(std::string_view text, bool trimLeading, bool trimTrailing);

// A match's line in the match list: up to 44 characters on each side of it.
struct ContextLine {
    std::string before;
    std::string match;
    std::string after;
    bool operator==(const ContextLine&) const = default;
};
inline constexpr int kContextCharacters = 44;
// From the text up to 44 characters before the match, the match and up to 44
// after it: each part's whitespace collapsed, the line never starting or
// ending with a space.
ContextLine contextLine(std::string_view before, std::string_view match, std::string_view after);

// What the preview shows when it has looked for the search terms.
enum class Found {
    matches,      // the terms' occurrences, stepped through
    passage,      // the matched passage, labelled "≈ matched passage"
    locatorPage,  // the page the match came from, with a note
    note,         // the caller's note (or nothing)
};

// What the highlight step ends in, the note shown and the page gone to.
struct Plan {
    Found found = Found::note;
    std::optional<std::string> passageLabel;
    std::optional<EmptyMatchNote> note;
    std::optional<int> goToPage;
};
// With terms: their matches; else the passage; else a valid locator's page;
// else the caller's note. Without terms: a valid locator's page with the note
// that the page is an image, else nothing.
Plan plan(bool hasTerms, std::size_t matchCount, bool passageFound, std::optional<int> locator, int pageCount,
          const std::optional<EmptyMatchNote>& callerNote);

// The identity of one highlight application: a new one searches again. The
// zoom, the spread and the note's tip are not part of it.
std::string highlightKey(std::uint64_t documentIdentity, const std::vector<std::string>& terms,
                         const std::optional<EmptyMatchNote>& note, const std::optional<std::string>& passage,
                         std::optional<int> locator);

}  // namespace PdfMatchRules

// Text documents laid out as pages.
namespace TextPageRules {

// US Letter, in points, with the same margin on every side.
inline constexpr double kPageWidth = 612;
inline constexpr double kPageHeight = 792;
inline constexpr double kMargin = 40;
inline constexpr double kColumnWidth = kPageWidth - 2 * kMargin;
inline constexpr double kColumnHeight = kPageHeight - 2 * kMargin;
// Source code is laid out in the monospaced font at this size.
inline constexpr double kCodeFontSize = 12;
// The preview lays out at most this many characters of a text (a few hundred
// pages) and says where it stops; the file itself is not changed.
inline constexpr std::size_t kMaxPreviewCharacters = 600'000;
// A longer text shows its first pages, about this much of it, while the rest is laid out.
inline constexpr std::size_t kFirstPagesCharacters = 20'000;

// Where the first pages of a long text end: after the last line break within
// `limit` bytes when there is one in its second half, else at `limit` moved
// back to the start of a UTF-8 character; the whole text when it is no longer.
std::size_t firstPagesEnd(std::string_view text, std::size_t limit);

// The font a text document is laid out in.
enum class Font {
    readers,    // the fonts the reader gave it
    named,      // previewFontName at previewFontSize
    monospace,  // the monospaced font at 12 points
};
// By extension: plain text takes the chosen font when it exists; source code,
// subtitles and other text take it too, else the monospaced one; rich
// documents keep their own.
Font font(std::string_view extension, std::string_view fontName, bool fontExists);

// The plain-text extensions whose font is the chosen one or the reader's.
const ZoomablePreview::ExtensionSet& plainTextExtensions();

// The sentence under a preview cut at kMaxPreviewCharacters.
std::string stopNote(std::size_t shownCharacters);

}  // namespace TextPageRules

}  // namespace orvane

/*
 * Answers the numeric and textual questions of a paged preview with plain functions: values come
 * in, a value goes out, and the one thing kept between calls is the set of plain-text extensions.
 * Fitting builds up in layers, the text fit starting from the whole-spread fit and falling back to
 * width. Matches are first put in reading order, and stepping then works on positions in that
 * order. When terms have no matches, a passage is split into phrases to look for, and the outcome
 * of that search feeds the plan of what to show.
 */
#include "library/paged_rules.h"

#include "extract/file_kind_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace orvane {

namespace PagedViewRules {

// The conditions are written as negations so that a NaN size is refused too. Two 612-point pages
// in a 1240-point view give (1240 - 16) / 1224 = 1, so a zoom of 150 yields 1.5.
std::optional<double> fitScale(double zoomPercent, double pageWidth, double viewWidth, bool twoUp) {
    if (!(pageWidth > 0) || !(viewWidth > kNarrowestFit)) return std::nullopt;
    double ratio = (viewWidth - kFitMargin) / (pageWidth * (twoUp ? 2 : 1));
    // The floor applies before the zoom, so a zoom below 100 can still bring the result under
    // kSmallestFitRatio.
    if (ratio <= kSmallestFitRatio) ratio = kSmallestFitRatio;
    return zoomPercent * ratio / 100;
}

std::optional<double> fitSpreadScale(double spreadWidth, double spreadHeight, double viewWidth, double viewHeight) {
    if (!(spreadWidth > 0) || !(spreadHeight > 0) || !(viewWidth > kNarrowestFit) || !(viewHeight > kNarrowestFit))
        return std::nullopt;
    // The tighter direction decides, so neither side of the spread overflows unless the floor
    // takes over.
    const double ratio =
        std::min((viewWidth - kFitMargin) / spreadWidth, (viewHeight - kFitMargin) / spreadHeight);
    return std::max(ratio, kSmallestFitRatio);
}

// A 612 by 792 page in a 628 by 412 view fits whole at 396 / 792 = 0.5, below the readable 0.6.
// With a 16-point scroll bar the width gives 596 / 612, about 0.97, and the page, now some 771
// points tall, scrolls.
std::optional<TextFit> fitTextSpread(double spreadWidth, double spreadHeight, double viewWidth, double viewHeight,
                                     double scrollBarWidth) {
    const auto whole = fitSpreadScale(spreadWidth, spreadHeight, viewWidth, viewHeight);
    if (!whole || *whole >= kReadableTextScale) return whole ? std::optional<TextFit>(TextFit{*whole, false}) : std::nullopt;
    const double byWidth = (viewWidth - kFitMargin - scrollBarWidth) / spreadWidth;
    // When width was already the tighter side, taking off the scroll bar makes this scale the
    // smaller one, so the whole fit stays.
    if (byWidth <= *whole) return TextFit{*whole, false};
    return TextFit{byWidth, spreadHeight * byWidth + kFitMargin > viewHeight};
}

// The pages' own automatic scaling follows the view already, so only a fixed scale needs computing
// again.
bool refitsOnResize(double lastWidth, double newWidth, bool autoScaling) {
    return !autoScaling && std::abs(newWidth - lastWidth) > kRefitThreshold;
}

int spreadStart(int page, bool twoUp) {
    if (page < 0) return 0;
    // With two pages side by side, page 5 belongs to the spread starting at 4.
    return twoUp ? page - page % 2 : page;
}

// With pages 4 and 5 visible out of 7, the answer is 6, 2, 3: page 7 does not exist and is
// dropped. An invalid visible range gives no pages.
std::vector<int> prerenderPages(int firstVisible, int lastVisible, int pageCount) {
    std::vector<int> pages;
    if (firstVisible < 0 || lastVisible < firstVisible) return pages;
    const int visible = lastVisible - firstVisible + 1;
    for (int page = lastVisible + 1; page <= lastVisible + visible; ++page)
        if (page < pageCount) pages.push_back(page);
    for (int page = firstVisible - visible; page < firstVisible; ++page)
        if (page >= 0 && page < pageCount) pages.push_back(page);
    return pages;
}

// The bar after the identity keeps a prefix search for page 12 from finding page 123.
std::string bitmapKey(std::uint64_t pageIdentity, double width, double height, double scale) {
    return std::to_string(pageIdentity) + "|" + std::to_string(static_cast<long long>(width * scale)) + "x" +
           std::to_string(static_cast<long long>(height * scale));
}

}  // namespace PagedViewRules

namespace PdfMatchRules {

// Sorts positions and leaves the spots untouched: bottoms 300 and 100 on the same page give 1, 0.
std::vector<std::size_t> order(const std::vector<Spot>& spots) {
    std::vector<std::size_t> indexes(spots.size());
    std::iota(indexes.begin(), indexes.end(), std::size_t{0});
    std::stable_sort(indexes.begin(), indexes.end(), [&](std::size_t a, std::size_t b) {
        const Spot& x = spots[a];
        const Spot& y = spots[b];
        if (x.page < 0 || y.page < 0) return false;
        if (x.page != y.page) return x.page < y.page;
        return x.bottom < y.bottom;
    });
    return indexes;
}

std::size_t stepMatch(std::size_t current, int delta, std::size_t count) {
    if (count == 0) return 0;
    const auto n = static_cast<long long>(count);
    // Signed arithmetic lets the step go below zero, and adding n brings a negative remainder back
    // in range: from 0 with delta -1 and 5 matches, -1 + 5 gives 4.
    const long long next = ((static_cast<long long>(current) + delta) % n + n) % n;
    return static_cast<std::size_t>(next);
}

// Relies on the pages being in ascending match order. For pages 0, 0, 2, 5, a step forward from
// index 1 lands on index 2, and a step back from index 0 wraps to index 3. A delta of zero counts
// as backward.
std::size_t stepPage(const std::vector<int>& pages, std::size_t current, int delta) {
    if (pages.empty() || current >= pages.size()) return 0;
    const int cur = pages[current];
    std::optional<int> target;
    if (delta > 0) {
        for (const int page : pages) {
            if (page > cur) {
                target = page;
                break;
            }
        }
        if (!target) target = pages.front();
    } else {
        for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
            if (*it < cur) {
                target = *it;
                break;
            }
        }
        // The largest page rather than the last element, because a match without a page is listed
        // as 0 and may stand at the end.
        if (!target) target = *std::max_element(pages.begin(), pages.end());
    }
    // Stepping backward also lands on the first match of the page found, not its last.
    return static_cast<std::size_t>(std::find(pages.begin(), pages.end(), *target) - pages.begin());
}

std::string countText(std::size_t current, std::size_t count, const std::optional<std::string>& passageLabel) {
    if (passageLabel) return *passageLabel;
    return std::to_string(current + 1) + " of " + std::to_string(count);
}

std::string pageHeading(int pageIndex, std::string_view pageLabel) {
    if (!pageLabel.empty()) return "Page " + std::string(pageLabel);
    return "Page " + std::to_string(pageIndex + 1);
}

// Three matches in two groups take 126 + 52 + 12 = 190. One match in one group comes to 80 and is
// raised to 120. The sum is kept wide until the clamp has brought it into the range of an int.
int listHeight(std::size_t matches, std::size_t groups) {
    const long long height = 42 * static_cast<long long>(matches) + 26 * static_cast<long long>(groups) + 12;
    return static_cast<int>(std::clamp(height, 120LL, 440LL));
}

namespace {

// Tests ASCII whitespace alone, so no byte of a multi-byte UTF-8 character is ever taken for a
// space.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string> words(std::string_view passage) {
    // "…" counts as a space: snippets mark their cut ends with it.
    std::string text(passage);
    const std::string ellipsis = "\xE2\x80\xA6";
    for (std::size_t at = text.find(ellipsis); at != std::string::npos; at = text.find(ellipsis, at))
        text.replace(at, ellipsis.size(), " ");
    std::vector<std::string> out;
    std::string word;
    for (const char c : text) {
        if (isSpace(c)) {
            if (!word.empty()) out.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is gathered.
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) out.push_back(std::move(word));
    return out;
}

}  // namespace

std::vector<std::string> passagePhrases(std::string_view passage) {
    const std::vector<std::string> all = words(passage);
    const int n = static_cast<int>(all.size());
    std::vector<std::string> phrases;
    if (n <= 3) return phrases;
    // Twelve words give one run of ten, two of eight, three of six and five of four. Five words
    // give just the one run of five, as the next length would be three.
    for (int len = std::min(n, 10); len >= 4; len -= 2) {
        const int step = std::max(len / 2, 1);
        const int starts = std::max(n - len + 1, 1);
        for (int start = 0; start < starts; start += step) {
            std::string phrase;
            for (int i = start; i < std::min(n, start + len); ++i) {
                if (!phrase.empty()) phrase += ' ';
                phrase += all[static_cast<std::size_t>(i)];
            }
            phrases.push_back(std::move(phrase));
        }
    }
    return phrases;
}

std::string collapseWhitespace(std::string_view text, bool trimLeading, bool trimTrailing) {
    std::string out;
    out.reserve(text.size());
    bool inRun = false;
    for (const char c : text) {
        if (isSpace(c)) {
            if (!inRun) out.push_back(' ');
            inRun = true;
        } else {
            out.push_back(c);
            inRun = false;
        }
    }
    // Runs are single spaces by now, so one removal per end is enough. Text that was all
    // whitespace may be empty after this, hence the second check for emptiness.
    if (trimLeading && !out.empty() && out.front() == ' ') out.erase(out.begin());
    if (trimTrailing && !out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The sides facing the match keep their space, so the three parts can be drawn next to each other
// without words running together.
ContextLine contextLine(std::string_view before, std::string_view match, std::string_view after) {
    return {collapseWhitespace(before, true, false), collapseWhitespace(match, false, false),
            collapseWhitespace(after, false, true)};
}

namespace {

bool validPage(std::optional<int> locator, int pageCount) { return locator && *locator >= 0 && *locator < pageCount; }

EmptyMatchNote pageNote(int locator, bool hasTerms) {
    return {"\xE2\x89\x88 matched on page " + std::to_string(locator + 1),
            hasTerms ? "Orvane read this page's text itself \xE2\x80\x94 the words are not in the document to highlight."
                     : "Orvane read this page's text itself \xE2\x80\x94 the page is an image, so there is nothing in it "
                       "to highlight."};
}

}  // namespace

// The branches run from the strongest evidence to the weakest. Without terms, the match count and
// the passage are ignored.
Plan plan(bool hasTerms, std::size_t matchCount, bool passageFound, std::optional<int> locator, int pageCount,
          const std::optional<EmptyMatchNote>& callerNote) {
    Plan out;
    if (hasTerms && matchCount > 0) {
        out.found = Found::matches;
    } else if (hasTerms && passageFound) {
        out.found = Found::passage;
        out.passageLabel = "\xE2\x89\x88 matched passage";
    } else if (validPage(locator, pageCount)) {
        out.found = Found::locatorPage;
        // The page to go to counts from 0 while the note counts from 1: locator 3 goes to index 3
        // and reads "page 4".
        out.goToPage = *locator;
        out.note = pageNote(*locator, hasTerms);
    } else {
        out.found = Found::note;
        if (hasTerms) out.note = callerNote;
    }
    return out;
}

// Absent parts still leave their separators, so terms a and b for document 7 with nothing else
// give "7|a|b|||-".
std::string highlightKey(std::uint64_t documentIdentity, const std::vector<std::string>& terms,
                         const std::optional<EmptyMatchNote>& note, const std::optional<std::string>& passage,
                         std::optional<int> locator) {
    std::string key = std::to_string(documentIdentity);
    key += '|';
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i > 0) key += '|';
        key += terms[i];
    }
    key += '|';
    if (note) key += note->text;
    key += '|';
    if (passage) {
        // The first 40 characters, not bytes: never cut inside a character.
        std::size_t characters = 0;
        std::size_t end = 0;
        while (end < passage->size() && characters < 40) {
            // Takes one lead byte and then its UTF-8 continuation bytes, so each round adds one
            // whole character.
            ++end;
            while (end < passage->size() && (static_cast<unsigned char>((*passage)[end]) & 0xC0) == 0x80) ++end;
            ++characters;
        }
        key += passage->substr(0, end);
    }
    key += '|';
    key += locator ? std::to_string(*locator) : "-";
    return key;
}

}  // namespace PdfMatchRules

namespace TextPageRules {

// The set is built from the file kind table on the first call and then lives as long as the
// program, so the reference may be kept.
const ZoomablePreview::ExtensionSet& plainTextExtensions() {
    static const ZoomablePreview::ExtensionSet set = FileKindTable::extensionsWhere(
        [](const FileKindTable::Entry& e) { return e.typeface == FileKindTable::Typeface::prose; });
    return set;
}

Font font(std::string_view extension, std::string_view fontName, bool fontExists) {
    std::string ext(extension);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A name whose font is not installed counts as no choice at all.
    const bool chosen = !fontName.empty() && fontExists;
    if (plainTextExtensions().count(ext) > 0) return chosen ? Font::named : Font::readers;
    if (ZoomablePreview::richTextExtensions().count(ext) > 0) return Font::readers;
    return chosen ? Font::named : Font::monospace;
}

std::size_t firstPagesEnd(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    // The search starts at limit - 1 so that the break itself still falls within the limit. With a
    // limit of 20, a break at index 12 ends the part at 13, while one at index 7 would leave too
    // little and is passed over.
    const std::size_t lineBreak = text.rfind('\n', limit - 1);
    if (lineBreak != std::string_view::npos && lineBreak + 1 > limit / 2) return lineBreak + 1;
    // The text is longer than the limit here, so the byte at end exists and can be tested.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

std::string stopNote(std::size_t shownCharacters) {
    char count[32];
    std::snprintf(count, sizeof count, "%zu", shownCharacters);
    // Commas go in from the right, so an insertion never shifts the places still to come: 1234567
    // becomes 1234,567 and then 1,234,567.
    std::string digits = count;
    // Thousands separated, as the rest of the window writes counts.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
    return "The preview stops here, after the first " + digits +
           " characters. Open the file to read the rest.";
}

}  // namespace TextPageRules

}  // namespace orvane

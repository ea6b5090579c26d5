// Markup reduced to its text by linear scans: pages of many megabytes must not
// meet a backtracking pattern engine.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "extract/readers.h"
#include "extract/text_extractor.h"

namespace orvane::TextExtractor {
namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` holds `word` (lower-case ASCII) at `at`, ignoring ASCII case.
bool hasCaseless(std::string_view text, std::size_t at, std::string_view word) {
    if (at + word.size() > text.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (asciiLower(text[at + k]) != word[k]) return false;
    }
    return true;
}

using Range = std::pair<std::size_t, std::size_t>;  // [begin, end) of the markup

// Where the script and style tags begin, found in one scan over every "<".
struct BlockTags {
    std::vector<std::size_t> scriptOpen, scriptClose, styleOpen, styleClose;
};

BlockTags findBlockTags(std::string_view text) {
    BlockTags tags;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p))));
         ++p) {
        const auto at = static_cast<std::size_t>(p - begin);
        if (hasCaseless(text, at + 1, "script")) tags.scriptOpen.push_back(at);
        else if (hasCaseless(text, at + 1, "style")) tags.styleOpen.push_back(at);
        else if (hasCaseless(text, at + 1, "/script>")) tags.scriptClose.push_back(at);
        else if (hasCaseless(text, at + 1, "/style>")) tags.styleClose.push_back(at);
    }
    return tags;
}

// The first of `positions` (ascending) at or after `from` that lies in no range of
// `skip` (ascending, disjoint); npos when there is none.
std::size_t firstOutside(const std::vector<std::size_t>& positions, std::size_t from, const std::vector<Range>& skip) {
    auto hole = skip.begin();
    for (auto it = std::lower_bound(positions.begin(), positions.end(), from); it != positions.end(); ++it) {
        while (hole != skip.end() && hole->second <= *it) ++hole;
        if (hole == skip.end() || *it < hole->first) return *it;
    }
    return std::string_view::npos;
}

// The first ">" at or after `from` that lies in no range of `skip` from `hole` on.
std::size_t firstGreaterOutside(std::string_view text, std::size_t from, const std::vector<Range>& skip,
                                std::vector<Range>::const_iterator hole) {
    while (true) {
        const std::size_t gt = text.find('>', from);
        if (gt == std::string_view::npos) return gt;
        while (hole != skip.end() && hole->second <= gt) ++hole;
        if (hole == skip.end() || gt < hole->first) return gt;
        from = hole->second;
    }
}

// A document type declaration may carry an internal subset, "[ … ]", whose
// declarations hold ">" of their own: the declaration ends at the first ">"
// after the subset's "]". `gt` is the first ">" after the "<" at `at`; the
// declaration's end is returned (`gt` itself when it has no subset, or one
// that never closes).
std::size_t endOfDocumentType(std::string_view text, std::size_t at, std::size_t gt, const std::vector<Range>& skip,
                              std::vector<Range>::const_iterator hole) {
    const std::size_t open = text.find('[', at);
    if (open == std::string_view::npos || open > gt) return gt;
    const std::size_t close = text.find(']', open);
    if (close == std::string_view::npos) return gt;
    const std::size_t end = firstGreaterOutside(text, close + 1, skip, hole);
    return end == std::string_view::npos ? gt : end;
}

struct BlockKind {
    const std::vector<std::size_t>& opens;
    const std::vector<std::size_t>& closes;
    std::size_t openLength;   // "<script"
    std::size_t closeLength;  // "</script>"
};

// Every "<name ...>…</name>" block (any case, shortest to its closing tag) of the
// text in which each range of `removed` already stands for one space. Once an
// opening tag finds no closing tag after it, no later one can. No tag can straddle
// the edge of a removed range (each begins with "<" and ends with ">", and the tag
// names share no such overlap), so the tags found outside those ranges are exactly
// the tags of that text.
std::vector<Range> blocks(std::string_view text, const BlockKind& kind, const std::vector<Range>& removed) {
    std::vector<Range> found;
    std::size_t from = 0;
    while (true) {
        const std::size_t start = firstOutside(kind.opens, from, removed);
        if (start == std::string_view::npos) break;
        const std::size_t gt = firstGreaterOutside(text, start + kind.openLength, removed, removed.begin());
        if (gt == std::string_view::npos) break;
        const std::size_t close = firstOutside(kind.closes, gt + 1, removed);
        if (close == std::string_view::npos) break;
        found.emplace_back(start, close + kind.closeLength);
        from = close + kind.closeLength;
    }
    return found;
}

// Script blocks go first, then the style blocks of what is left: a style block may
// swallow script blocks, and a script block hides the style tags inside it. The
// result is ascending and disjoint; each range stands for one space.
std::vector<Range> scriptAndStyleBlocks(std::string_view markup) {
    const BlockTags tags = findBlockTags(markup);
    const std::vector<Range> scripts = blocks(markup, {tags.scriptOpen, tags.scriptClose, 7, 9}, {});
    const std::vector<Range> styles = blocks(markup, {tags.styleOpen, tags.styleClose, 6, 8}, scripts);
    std::vector<Range> merged;
    merged.reserve(scripts.size() + styles.size());
    std::merge(scripts.begin(), scripts.end(), styles.begin(), styles.end(), std::back_inserter(merged));
    std::vector<Range> holes;
    holes.reserve(merged.size());
    for (const Range& r : merged) {
        if (holes.empty() || r.first >= holes.back().second) holes.push_back(r);  // else inside a style block
    }
    return holes;
}

// The first "<" or "&" at or after `from` (text.size() when there is none), eight
// bytes at a time: most of a page is the text between them.
std::size_t nextTagOrEntity(std::string_view text, std::size_t from) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    const std::size_t n = text.size();
    std::size_t j = from;
    for (; j + 8 <= n; j += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + j, sizeof word);
        const std::uint64_t lt = word ^ (kOnes * '<'), amp = word ^ (kOnes * '&');
        // A high bit for each zero byte; a borrow can flag bytes above a true hit
        // but never below one, so the lowest flag is exact.
        const std::uint64_t hits = (((lt - kOnes) & ~lt) | ((amp - kOnes) & ~amp)) & kHighs;
        static_assert(std::endian::native == std::endian::little);
        if (hits != 0) return j + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
    }
    while (j < n && text[j] != '<' && text[j] != '&') ++j;
    return j;
}

struct Entity {
    std::string_view name;
    char character;
};
// Decoded in one pass, so that an escaped ampersand is decoded once: "&amp;lt;"
// becomes "&lt;", not "<".
constexpr Entity kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'},   {"&gt;", '>'},
                                {"&quot;", '"'}, {"&#39;", '\''}, {"&nbsp;", ' '}};

}  // namespace

namespace detail {

void stripHTMLInPlace(std::string& markup) {
    const std::vector<Range> holes =
        markup.find('<') == std::string::npos ? std::vector<Range>() : scriptAndStyleBlocks(markup);
    const std::string_view text = markup;
    const std::size_t n = text.size();
    // Every block, tag and entity is replaced by something no longer than itself,
    // so the text written never overtakes the markup still to be read.
    char* const out = markup.data();
    std::size_t w = 0, i = 0;
    auto hole = holes.cbegin();
    // Once a "<" finds no ">" after it, no later "<" can start a tag.
    bool tagsPossible = true;
    while (i < n) {
        const std::size_t segmentEnd = hole == holes.cend() ? n : hole->first;
        if (i == segmentEnd) {
            out[w++] = ' ';
            i = hole->second;
            ++hole;
            continue;
        }
        // Copy the run up to the next character that may start a tag or an entity.
        const std::size_t j = nextTagOrEntity(text.substr(0, segmentEnd), i);
        if (w != i) std::memmove(out + w, text.data() + i, j - i);
        w += j - i;
        i = j;
        if (i == segmentEnd) continue;
        if (text[i] == '<') {
            // A tag is "<", at least one character other than ">", then ">"; a block
            // right after the "<" reads as the space that replaced it.
            std::size_t gt = std::string::npos;
            if (tagsPossible && i + 1 < n && (i + 1 == segmentEnd || text[i + 1] != '>')) {
                gt = firstGreaterOutside(text, i + 1, holes, hole);
                tagsPossible = gt != std::string::npos;
                if (tagsPossible && hasCaseless(text, i + 1, "!doctype")) {
                    gt = endOfDocumentType(text, i, gt, holes, hole);
                }
            }
            if (gt == std::string::npos) {
                out[w++] = '<';
                ++i;
                continue;
            }
            out[w++] = ' ';
            i = gt + 1;
            while (hole != holes.cend() && hole->second <= i) ++hole;  // blocks inside the tag
            continue;
        }
        // No entity reaches into a block: the space that stands for it ends the name.
        bool decoded = false;
        for (const Entity& e : kEntities) {
            if (i + e.name.size() <= segmentEnd && text.substr(i, e.name.size()) == e.name) {
                out[w++] = e.character;
                i += e.name.size();
                decoded = true;
                break;
            }
        }
        if (!decoded) {
            out[w++] = '&';
            ++i;
        }
    }
    markup.resize(w);
}

}  // namespace detail

std::string stripHTML(std::string_view markup) {
    std::string text(markup);
    detail::stripHTMLInPlace(text);
    return text;
}

}  // namespace orvane::TextExtractor

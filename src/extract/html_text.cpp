// Markup reduced to its text by linear scans: pages of many megabytes must not
// meet a backtracking pattern engine.

#include <cstring>

#include "extract/text_extractor.h"

namespace orvane::TextExtractor {
namespace {

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Position of `needle` (lower-case ASCII) in `hay` at or after `from`, ignoring ASCII case.
std::size_t findCaseless(std::string_view hay, std::string_view needle, std::size_t from) {
    while (from + needle.size() <= hay.size()) {
        const char* lt = static_cast<const char*>(std::memchr(hay.data() + from, '<', hay.size() - from));
        if (!lt) return std::string_view::npos;
        const std::size_t at = static_cast<std::size_t>(lt - hay.data());
        if (at + needle.size() > hay.size()) return std::string_view::npos;
        bool same = true;
        for (std::size_t k = 1; k < needle.size() && same; ++k) same = asciiLower(hay[at + k]) == needle[k];
        if (same) return at;
        from = at + 1;
    }
    return std::string_view::npos;
}

// Every "<name ...>…</name>" block (any case, shortest to its closing tag) becomes
// one space. Once an opening tag finds no closing tag after it, no later one can.
std::string removeBlocks(std::string_view text, std::string_view name) {
    const std::string open = "<" + std::string(name);
    const std::string close = "</" + std::string(name) + ">";
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t start = findCaseless(text, open, from);
        if (start == std::string_view::npos) break;
        const std::size_t gt = text.find('>', start + open.size());
        if (gt == std::string_view::npos) break;
        const std::size_t end = findCaseless(text, close, gt + 1);
        if (end == std::string_view::npos) break;
        out.append(text.substr(copied, start - copied));
        out.push_back(' ');
        copied = from = end + close.size();
    }
    out.append(text.substr(copied));
    return out;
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

std::string stripHTML(std::string_view markup) {
    const std::string withoutScripts = removeBlocks(markup, "script");
    const std::string text = removeBlocks(withoutScripts, "style");
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    // Once a "<" finds no ">" after it, no later "<" can start a tag.
    bool tagsPossible = true;
    while (i < n) {
        // Copy the run up to the next character that may start a tag or an entity.
        std::size_t j = i;
        while (j < n && text[j] != '<' && text[j] != '&') ++j;
        out.append(text, i, j - i);
        if (j == n) break;
        i = j;
        if (text[i] == '<') {
            // A tag is "<", at least one character other than ">", then ">".
            std::size_t gt = std::string::npos;
            if (tagsPossible && i + 1 < n && text[i + 1] != '>') {
                gt = text.find('>', i + 1);
                tagsPossible = gt != std::string::npos;
            }
            if (gt == std::string::npos) {
                out.push_back('<');
                ++i;
                continue;
            }
            out.push_back(' ');
            i = gt + 1;
            continue;
        }
        bool decoded = false;
        for (const Entity& e : kEntities) {
            if (std::string_view(text).substr(i, e.name.size()) == e.name) {
                out.push_back(e.character);
                i += e.name.size();
                decoded = true;
                break;
            }
        }
        if (!decoded) {
            out.push_back('&');
            ++i;
        }
    }
    return out;
}

}  // namespace orvane::TextExtractor

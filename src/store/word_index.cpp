#include "store/word_index.h"

#include "base/ascii_case.h"
#include "base/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_set>

namespace orvane {

std::string wordIndexText(std::string_view text) {
    // ASCII letters lowered, so that spellings differing only in their case
    // are one word here as in the index, which folds every letter's case.
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string out;
    out.reserve(folded.size());
    std::unordered_set<std::string_view> seen;
    seen.reserve(folded.size() / 8);
    for (const auto& [begin, end] : wordRanges(folded)) {
        const std::string_view word = std::string_view(folded).substr(begin, end - begin);
        if (!seen.insert(word).second) continue;
        if (!out.empty()) out += ' ';
        out.append(word);
    }
    return out;
}

namespace {

// One quoted word of the expression; FTS5 reads "" inside quotes as one ".
std::string quoted(std::string_view word) {
    std::string out = "\"";
    for (char c : word) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string wordIndexQuery(const std::vector<std::string>& terms, const std::vector<std::string>& phrases) {
    std::string expression;
    auto add = [&](const std::string& piece) {
        const std::string words = wordIndexText(piece);
        if (words.empty()) return;
        if (!expression.empty()) expression += " OR ";
        // A piece of several words: the chunks that hold every one of them.
        const bool several = words.find(' ') != std::string::npos;
        if (several) expression += '(';
        for (std::size_t from = 0;;) {
            const std::size_t space = words.find(' ', from);
            if (from > 0) expression += " AND ";
            expression += quoted(std::string_view(words).substr(from, space - from));
            if (space == std::string::npos) break;
            from = space + 1;
        }
        if (several) expression += ')';
    };
    for (const auto& term : terms) add(term);
    for (const auto& phrase : phrases) add(phrase);
    return expression;
}

namespace {

bool hasUnspacedScript(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        at = decodeCodePoint(text, at, c);
        if (isWrittenWithoutSpaces(c)) return true;
    }
    return false;
}

// A word's beginning this short matches too many words to be worth asking for.
constexpr std::size_t kShortestBeginning = 3;

}  // namespace

bool chunksHoldEveryWord(std::string_view text, const std::vector<std::string>& chunkWords) {
    std::unordered_set<std::string_view> held;
    for (const std::string& words : chunkWords) {
        for (std::size_t from = 0; from < words.size();) {
            const std::size_t space = std::min(words.find(' ', from), words.size());
            held.insert(std::string_view(words).substr(from, space - from));
            from = space + 1;
        }
    }
    const std::string folded = lowercasedASCII(text);
    for (const auto& [begin, end] : wordRanges(folded)) {
        const std::string_view word = std::string_view(folded).substr(begin, end - begin);
        if (held.count(word)) continue;
        char32_t first = 0;
        decodeCodePoint(word, 0, first);
        if (!isWrittenWithoutSpaces(first)) return false;
    }
    return true;
}

std::vector<std::string> wordIndexNarrowing(const std::vector<std::string>& caseForms) {
    std::vector<std::vector<std::string>> words;  // [position][form]
    bool lastIsOpen = false;
    for (std::size_t f = 0; f < caseForms.size(); ++f) {
        const std::string& form = caseForms[f];
        if (form.empty() || hasUnspacedScript(form)) return {};
        char32_t first = 0;
        decodeCodePoint(form, 0, first);
        if ((U_GET_GC_MASK(static_cast<UChar32>(first)) & U_GC_M_MASK) != 0) return {};
        const std::vector<ByteRange> ranges = wordRanges(form);
        if (ranges.empty()) return {};
        // A last word that reaches the term's end may go on in the text ("lease" in "leases").
        const bool open = ranges.back().second == form.size();
        if (f == 0) {
            words.resize(ranges.size());
            lastIsOpen = open;
        } else if (ranges.size() != words.size() || open != lastIsOpen) {
            return {};
        }
        for (std::size_t j = 0; j < ranges.size(); ++j) {
            std::string word = lowercasedASCII(std::string_view(form).substr(ranges[j].first, ranges[j].second - ranges[j].first));
            if (std::find(words[j].begin(), words[j].end(), word) == words[j].end()) words[j].push_back(std::move(word));
        }
    }
    std::vector<std::string> expressions;
    for (std::size_t j = 0; j < words.size(); ++j) {
        const bool beginning = lastIsOpen && j + 1 == words.size();
        std::string expression;
        for (const std::string& word : words[j]) {
            if (beginning && graphemeCount(word) < kShortestBeginning) {
                expression.clear();
                break;
            }
            if (!expression.empty()) expression += " OR ";
            expression += quoted(word);
            if (beginning) expression += '*';
        }
        if (!expression.empty()) expressions.push_back(words[j].size() > 1 ? "(" + expression + ")" : expression);
    }
    return expressions;
}

}  // namespace orvane

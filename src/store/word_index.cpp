#include "store/word_index.h"

#include "base/text.h"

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

}  // namespace orvane

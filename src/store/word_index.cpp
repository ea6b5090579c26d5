#include "store/word_index.h"

#include "base/text.h"

namespace orvane {

std::string wordIndexText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const auto& [begin, end] : wordRanges(text)) {
        if (!out.empty()) out += ' ';
        out.append(text.substr(begin, end - begin));
    }
    return out;
}

namespace {

// One quoted piece of the expression; FTS5 reads "" inside quotes as one ".
std::string quoted(std::string_view words) {
    std::string out = "\"";
    for (char c : words) {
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
        expression += quoted(words);
    };
    for (const auto& term : terms) add(term);
    for (const auto& phrase : phrases) add(phrase);
    return expression;
}

}  // namespace orvane

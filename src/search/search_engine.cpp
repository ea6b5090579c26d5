/*
 * Turns a typed search query into the pieces a search needs and cuts the excerpt that shows where
 * a text matched. Parsing splits off quoted phrases and words marked + or -, and leaves a plain
 * text of the remaining words. Separately, a query is broken into lower-case terms, which can then
 * be looked for in a text or used to centre its excerpt. Matching works on lower-cased text, while
 * the parsed plain text and the excerpt keep their original case. Scanning positions are byte
 * offsets, but word lengths and excerpt widths are counted in graphemes.
 */
#include "search/search_engine.h"

#include "base/text.h"

#include <algorithm>

namespace orvane {
namespace {

// The kinds are interchangeable: a phrase opened by one of these marks may be closed by another.
// Apostrophes are not among them, so "tenant's" stays one word.
bool isQuoteChar(char32_t c) { return c == U'"' || c == U'\u201C' || c == U'\u201D' || c == U'\u201E'; }

std::string describeList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + items[i] + "\"";
    }
    return out + "]";
}

std::string describe(const SearchEngine::QueryOperators& ops) {
    return "phrases " + describeList(ops.phrases) + ", required " + describeList(ops.required) + ", excluded " +
           describeList(ops.excluded) + ", text \"" + ops.text + "\"";
}

}  // namespace

// Reads the query in one pass, where each turn skips a white space, takes a quoted phrase or takes
// a word. The operator lists are lower-cased; words keeps the original case and order for
// ops.text. An excluded word goes into its list alone, so "notice +written -draft" leaves the text
// "notice written".
SearchEngine::QueryOperators SearchEngine::parseOperators(std::string_view query) {
    QueryOperators ops;
    std::vector<std::string_view> words;
    std::size_t p = 0;
    while (p < query.size()) {
        char32_t c = 0;
        const std::size_t next = decodeCodePoint(query, p, c);
        if (isWhitespaceCodePoint(c)) {
            p = next;
            continue;
        }
        if (isQuoteChar(c)) {
            std::size_t close = std::string_view::npos;
            // Kept apart from close because a curly quote takes three bytes in UTF-8: close ends
            // the phrase, afterClose is where reading goes on.
            std::size_t afterClose = next;
            for (std::size_t at = next; at < query.size();) {
                char32_t q = 0;
                const std::size_t after = decodeCodePoint(query, at, q);
                if (isQuoteChar(q)) {
                    close = at;
                    afterClose = after;
                    break;
                }
                at = after;
            }
            if (close == std::string_view::npos) {
                p = next;  // an unclosed quote is dropped; the rest reads as words
                continue;
            }
            const std::string_view phrase = trimmedSpacesAndTabs(query.substr(next, close - next));
            // An empty pair of quotes, or one around spaces only, adds neither a phrase nor a
            // word.
            if (!phrase.empty()) {
                ops.phrases.push_back(lowercased(phrase));
                words.push_back(phrase);
            }
            p = afterClose;
            continue;
        }
        // A word runs up to the next white space, so a quote or hyphen inside it stays part of it;
        // quotes and signs count only at its start.
        std::size_t end = next;
        while (end < query.size()) {
            char32_t t = 0;
            const std::size_t after = decodeCodePoint(query, end, t);
            if (isWhitespaceCodePoint(t)) break;
            end = after;
        }
        const std::string_view token = query.substr(p, end - p);
        // At least two graphemes are needed, so a lone "+" or "-" remains an ordinary word. The
        // sign must be a whole grapheme, which makes it one byte long and lets substr(1) below cut
        // exactly the sign.
        const bool isOperator = graphemeCount(token) >= 2 && (graphemePrefix(token, 1) == "+" ||
                                                              graphemePrefix(token, 1) == "-");
        if (isOperator && token.front() == '+') {
            ops.required.push_back(lowercased(token.substr(1)));
            words.push_back(token.substr(1));
        } else if (isOperator) {
            ops.excluded.push_back(lowercased(token.substr(1)));
        } else {
            words.push_back(token);
        }
        p = end;
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) ops.text += ' ';
        ops.text += words[i];
    }
    return ops;
}

// Runs parseOperators over fixed queries and returns one line for each mismatch, with what was
// parsed; an empty result means that all cases passed.
std::vector<std::string> SearchEngine::operatorSelfCheck() {
    struct Case {
        const char* name;
        const char* query;
        QueryOperators expected;
    };
    const Case cases[] = {
        {"plain", "lease early termination", {{}, {}, {}, "lease early termination"}},
        {"phrase", "\"early termination\" lease", {{"early termination"}, {}, {}, "early termination lease"}},
        {"required", "lease +deposit", {{}, {"deposit"}, {}, "lease deposit"}},
        {"excluded", "lease -draft", {{}, {}, {"draft"}, "lease"}},
        {"all three", "notice \"sixty days\" +written -draft",
         {{"sixty days"}, {"written"}, {"draft"}, "notice sixty days written"}},
        {"unclosed quote is not a phrase yet", "\"early termination", {{}, {}, {}, "early termination"}},
        {"smart quotes", "\u201Csixty days\u201D lease", {{"sixty days"}, {}, {}, "sixty days lease"}},
        {"lone symbols ignored as operators", "lease - +", {{}, {}, {}, "lease - +"}},
        {"hyphenated word is not an exclusion", "well-known lease", {{}, {}, {}, "well-known lease"}},
        {"case folded", "+Deposit -DRAFT", {{}, {"deposit"}, {"draft"}, "Deposit"}},
    };
    std::vector<std::string> failures;
    for (const Case& c : cases) {
        const QueryOperators parsed = parseOperators(c.query);
        if (!(parsed == c.expected)) {
            failures.push_back(std::string(c.name) + ": " + c.query + " \u2192 " + describe(parsed));
        }
    }
    return failures;
}

// Filters twice: by length, then by stopwords. "the 8 of May" first keeps "the", "8" and "may",
// for numbers pass at any length while "of" is too short; then "the" goes. Repeated words stay
// repeated.
std::vector<std::string> SearchEngine::terms(std::string_view query) {
    const std::string lower = lowercased(query);
    std::vector<std::string> kept;
    for (std::string_view piece : alphanumericRuns(lower)) {
        // One character of such a script sends the whole run to wordRanges, including any Latin
        // letters or digits in it.
        bool unspaced = false;
        for (std::size_t at = 0; at < piece.size() && !unspaced;) {
            char32_t c = 0;
            at = decodeCodePoint(piece, at, c);
            unspaced = isWrittenWithoutSpaces(c);
        }
        if (!unspaced) {
            if (graphemeCount(piece) > 2 || isAllNumbers(piece)) kept.emplace_back(piece);
            continue;
        }
        // Words of scripts without spaces are their dictionary words, two
        // characters already being a word there ("東京").
        for (const auto& [begin, end] : wordRanges(piece)) {
            const std::string_view word = piece.substr(begin, end - begin);
            if (graphemeCount(word) >= 2 || isAllNumbers(word)) kept.emplace_back(word);
        }
    }
    std::vector<std::string> content;
    for (const std::string& t : kept) {
        if (!stopwords().count(t)) content.push_back(t);
    }
    // A query made only of stopwords still has terms.
    return content.empty() ? kept : content;
}

// Returns the terms found, in their given order. A number must equal a whole alphanumeric run, so
// "12" does not match "2012" or "125"; other terms need only be found at a word's start. Both
// sides must already be lower-case, as nothing is folded here.
std::vector<std::string> SearchEngine::matchedTerms(const std::vector<std::string>& terms,
                                                    std::string_view lowercasedText) {
    const bool anyNumeric = std::any_of(terms.begin(), terms.end(), [](const std::string& t) { return isAllNumbers(t); });
    std::unordered_set<std::string_view> tokens;
    if (anyNumeric) {
        for (std::string_view piece : alphanumericRuns(lowercasedText)) tokens.insert(piece);
    }
    std::vector<std::string> matched;
    for (const std::string& term : terms) {
        if (term.empty()) continue;
        const bool hit = isAllNumbers(term) ? tokens.count(term) > 0
                                            : findAtWordStart(lowercasedText, term) != std::string_view::npos;
        if (hit) matched.push_back(term);
    }
    return matched;
}

std::string SearchEngine::collapse(std::string_view text) {
    std::string out;
    // The start of the word being read, or npos between words; flush does nothing in the latter
    // state, so runs of white space give one space and none at either end.
    std::size_t start = std::string_view::npos;
    const auto flush = [&](std::size_t end) {
        if (start == std::string_view::npos) return;
        if (!out.empty()) out += ' ';
        out += text.substr(start, end - start);
        start = std::string_view::npos;
    };
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        const std::size_t next = decodeCodePoint(text, at, c);
        if (isWhitespaceCodePoint(c)) flush(at);
        else if (start == std::string_view::npos) start = at;
        at = next;
    }
    // The last word has no white space after it to trigger its flush.
    flush(text.size());
    return out;
}

// The radius counts graphemes on each side of the match, so the excerpt is at most twice that
// long, plus the ellipses.
std::string SearchEngine::snippet(std::string_view text, const std::vector<std::string>& terms, std::size_t radius) {
    const std::string flat = collapse(text);
    const std::string lower = lowercased(flat);
    std::size_t firstByte = std::string::npos;
    for (const std::string& term : terms) {
        if (term.empty()) continue;
        // npos is the largest value, so a missing term never wins; the earliest match in the text
        // counts, whatever the order of the terms.
        firstByte = std::min(firstByte, findAtWordStart(lower, term));
    }
    const std::size_t count = graphemeCount(flat);
    if (firstByte == std::string::npos) {
        std::string out = graphemePrefix(flat, 2 * radius);
        if (count > 2 * radius) out += "\u2026";
        return out;
    }
    // Lower-casing can change the length, so the match position is clamped to flat.
    const std::size_t m = graphemeCount(std::string_view(lower).substr(0, firstByte));
    // The test for zero keeps the unsigned count - 1 from wrapping round.
    const std::size_t centre = std::min(m, count > 0 ? count - 1 : 0);
    // With a radius of 10 in 100 graphemes, a match at 50 shows 40 to 60 with an ellipsis at both
    // ends; one at 3 shows 0 to 13 with only the closing one, as the window is not widened to make
    // up for the cut side.
    const std::size_t start = centre > radius ? centre - radius : 0;
    const std::size_t end = std::min(centre + radius, count);
    std::string out;
    if (start > 0) out += "\u2026";
    out += graphemeSlice(flat, start, end - start);
    if (end < count) out += "\u2026";
    return out;
}

// Entries must be lower-case, since terms() compares them with lower-cased words. Words of one or
// two letters need no entry, being dropped there by length. The set is built on the first call and
// shared afterwards.
const std::unordered_set<std::string>& SearchEngine::stopwords() {
    // 113 words.
    static const std::unordered_set<std::string> words = {
        "the", "and", "for", "are", "but", "not", "you", "all", "any", "can", "had", "her", "was", "one", "our",
        "out", "day", "get", "has", "him", "his", "how", "man", "new", "now", "old", "see", "two", "way", "who",
        "boy", "did", "its", "let", "put", "say", "she", "too", "use", "that", "this", "with", "have", "from",
        "they", "know", "want", "been", "good", "much", "some", "very", "when", "come", "here", "just", "like",
        "long", "make", "many", "over", "such", "take", "than", "them", "well", "were", "what", "your", "about",
        "there", "their", "would", "could", "should", "which", "these", "those", "into", "more", "most", "other",
        "then", "also", "does", "doing", "done", "each", "even", "ever", "every", "same", "said", "tell", "told",
        "give", "given", "goes", "going", "mine", "ours", "yours", "theirs", "onto", "upon", "while", "whom",
        "will", "with", "within", "without", "myself", "itself", "being",
    };
    return words;
}

}  // namespace orvane

#pragma once
// SearchEngine's text tools: pure functions over what the user typed and over
// stored text. Lengths and positions are user-perceived characters (grapheme
// clusters), never bytes.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orvane {

class SearchEngine {
public:
    // A query split into its operators.
    struct QueryOperators {
        std::vector<std::string> phrases;   // quoted phrases, lower-cased, in query order
        std::vector<std::string> required;  // words written "+word", lower-cased
        std::vector<std::string> excluded;  // words written "-word", lower-cased
        std::string text;                   // everything but exclusions, marks removed, case kept
        bool operator==(const QueryOperators&) const = default;
    };

    // The excerpt radius search and retrieval use, in characters.
    static constexpr std::size_t kSnippetRadius = 130;

    // Phrases open and close with any of " “ ” „ (they need not match); "+word"
    // requires a word and "-word" excludes it; a lone "+" or "-" and inner
    // hyphens ("well-known") are plain text. An unclosed quote is dropped.
    static QueryOperators parseOperators(std::string_view query);
    // Runs parseOperators over a built-in table of queries; one line per failing
    // case ("name: query → parsed value"), empty when every case passes.
    static std::vector<std::string> operatorSelfCheck();

    // The query's lower-cased search terms in query order, duplicates kept: pieces
    // between non-alphanumeric characters that are longer than 2 characters, or
    // numbers of 1 or 2 digits, without stopwords unless only stopwords remain.
    static std::vector<std::string> terms(std::string_view query);
    // The terms (lower-case) that occur in `lowercasedText`, in term order. Numeric
    // terms match whole tokens only ("2024" not inside "20245"); other terms match
    // anywhere ("tax" inside "syntax").
    static std::vector<std::string> matchedTerms(const std::vector<std::string>& terms,
                                                 std::string_view lowercasedText);
    // Every run of white space made one space, both ends trimmed.
    static std::string collapse(std::string_view text);
    // About 2 × radius characters of the collapsed text around the earliest
    // occurrence of any term, with "…" where it was cut; the start of the text when
    // no term occurs.
    static std::string snippet(std::string_view text, const std::vector<std::string>& terms, std::size_t radius);

    // The English stopwords left out of search terms and of sentence features.
    static const std::unordered_set<std::string>& stopwords();
};

}  // namespace orvane

/*
 * Checks how search queries are split into operators and terms, and how those terms are then found
 * and shown in text. The tests call static functions of SearchEngine, so they need no engine
 * instance, share no state and can run in any order. Most compare exact results, so a change in
 * case folding, spacing or order fails here.
 */
#include "search/search_engine.h"

#include "base/text.h"

#include <gtest/gtest.h>

using namespace orvane;
using Ops = SearchEngine::QueryOperators;
using Words = std::vector<std::string>;

TEST(QueryOperators, BuiltInSelfCheckPasses) {
    const auto failures = SearchEngine::operatorSelfCheck();
    for (const auto& line : failures) ADD_FAILURE() << line;
    EXPECT_TRUE(failures.empty());
}

TEST(QueryOperators, EdgeCases) {
    struct Case {
        const char* query;
        Ops expected;
    };
    // Expected values list quoted phrases, "+" terms, "-" terms, then the remaining text. The
    // lists are lowercased while the text keeps its case, and phrases and "+" terms stay in the
    // text but "-" terms do not. A quote inside a word or left unclosed is an ordinary character.
    const Case cases[] = {
        {"", {}},
        {" \t\n ", {}},
        {"\"\" lease", {{}, {}, {}, "lease"}},
        {"\u201Cmixed quotes\" lease", {{"mixed quotes"}, {}, {}, "mixed quotes lease"}},
        {"\" \tInner  Space\t \"", {{"inner  space"}, {}, {}, "Inner  Space"}},
        {"+\"foo", {{}, {"\"foo"}, {}, "\"foo"}},
        {"say\"hi\" there", {{}, {}, {}, "say\"hi\" there"}},
        {"\"a b\"next", {{"a b"}, {}, {}, "a b next"}},
        {"-only -words", {{}, {}, {"only", "words"}, ""}},
        {"lease\u00A0+D\u00C9P\u00D4T", {{}, {"d\u00E9p\u00F4t"}, {}, "lease D\u00C9P\u00D4T"}},
        {"+\u0301x", {{}, {}, {}, "+\u0301x"}},  // "+" with a combining mark is not the operator
    };
    for (const Case& c : cases) EXPECT_EQ(SearchEngine::parseOperators(c.query), c.expected) << c.query;
}

TEST(QueryOperators, Terms) {
    struct Case {
        const char* query;
        Words expected;
    };
    // Stopwords are dropped unless nothing else would remain, so "the and" keeps both. Two-letter
    // words and "Q3" go, but all-digit words stay at any length, as "3" and "42" show.
    const Case cases[] = {
        {"The 3 little pigs!", {"3", "little", "pigs"}},
        {"the and", {"the", "and"}},
        {"ab cd", {}},
        {"tax tax", {"tax", "tax"}},
        {"Budget-2024/Q3 42", {"budget", "2024", "42"}},
        {"\u00C9T\u00C9 caf\u00E9", {"\u00E9t\u00E9", "caf\u00E9"}},
        {"\u0416\u0443\u043A \u0663", {"\u0436\u0443\u043A", "\u0663"}},  // Cyrillic word, Arabic-Indic digit
    };
    for (const Case& c : cases) EXPECT_EQ(SearchEngine::terms(c.query), c.expected) << c.query;
}

TEST(QueryOperators, MatchedTerms) {
    const Words terms = {"2024", "tax"};
    EXPECT_EQ(SearchEngine::matchedTerms(terms, "tax year 20245"), Words{"tax"});
    // Results follow the order of the terms, not of the text. The extra parentheses stop the macro
    // from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(SearchEngine::matchedTerms(terms, "tax year 2024."), (Words{"2024", "tax"}));
    EXPECT_TRUE(SearchEngine::matchedTerms({"tax"}, "the syntax").empty());
    EXPECT_EQ(SearchEngine::matchedTerms({"lease", "sign"}, "please re-sign the release"), Words{"sign"});
    // Han text has no spaces between words, so a match inside a longer run counts, unlike "tax" in
    // "syntax".
    EXPECT_EQ(SearchEngine::matchedTerms({"\u4EAC\u90FD"}, "\u6771\u4EAC\u90FD\u5E81"), Words{"\u4EAC\u90FD"});
    EXPECT_EQ(SearchEngine::matchedTerms({"tax", "fee", "tax"}, "tax only"), (Words{"tax", "tax"}));
    EXPECT_TRUE(SearchEngine::matchedTerms({}, "anything").empty());
}

TEST(QueryOperators, Collapse) {
    EXPECT_EQ(SearchEngine::collapse("  a \n\n b\t"), "a b");
    EXPECT_EQ(SearchEngine::collapse(" \n\t\u2028 "), "");
    EXPECT_EQ(SearchEngine::collapse("one\u00A0two"), "one two");
}

TEST(QueryOperators, Snippets) {
    const std::size_t r = SearchEngine::kSnippetRadius;
    const std::string ellipsis = "\u2026";

    const std::string shortText(100, 'x');
    EXPECT_EQ(SearchEngine::snippet(shortText, {"zzz"}, r), shortText);
    EXPECT_EQ(SearchEngine::snippet(std::string(300, 'x'), {}, r), std::string(260, 'x') + ellipsis);

    // 1000 characters with the term at 500: both ends cut, 260 characters kept.
    std::string text = std::string(499, 'a') + " needle" + std::string(494, 'b');
    std::string cut = SearchEngine::snippet(text, {"needle"}, r);
    // The window runs from r before the term's start to r after it: with r = 130, positions 370 to
    // 629.
    EXPECT_EQ(cut, ellipsis + std::string(129, 'a') + " needle" + std::string(124, 'b') + ellipsis);

    // Around the word, not the same letters inside an earlier one.
    text = "sewingneedles " + std::string(485, 'a') + " needle" + std::string(494, 'b');
    EXPECT_EQ(SearchEngine::snippet(text, {"needle"}, r), cut);

    text = std::string(9, 'a') + " needle" + std::string(984, 'b');
    cut = SearchEngine::snippet(text, {"needle"}, r);
    // The term starts at 10, so the window is clipped at the front and not extended at the back:
    // 10 + 130 = 140.
    EXPECT_EQ(cut, text.substr(0, 140) + ellipsis);

    // The earliest term wins, matching ignores case, and positions count characters.
    text = "\u00C9t\u00E9 " + std::string(200, 'c') + " Later early";
    cut = SearchEngine::snippet(text, {"later", "\u00E9t\u00E9"}, 5);
    EXPECT_EQ(cut, "\u00C9t\u00E9 c" + ellipsis);
    // The term is at 400 of 401 characters: 130 before it, itself and one leading ellipsis make
    // 132.
    EXPECT_EQ(graphemeCount(SearchEngine::snippet(std::string(399, 'e') + " \u00E9", {"\u00E9"}, r)), 132u);
}

TEST(QueryOperators, Stopwords) {
    // Adding or removing a stopword means updating this count.
    EXPECT_EQ(SearchEngine::stopwords().size(), 113u);
    EXPECT_TRUE(SearchEngine::stopwords().count("with"));
    EXPECT_FALSE(SearchEngine::stopwords().count("lease"));
}

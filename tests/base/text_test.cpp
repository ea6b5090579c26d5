#include "base/text.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvane;

TEST(Text, GraphemeClustersCountAndSlice) {
    struct Case {
        std::string text;
        std::size_t clusters;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\r\nb\r\r\n\n", 6},                                   // CR LF is one cluster
        {"e\xCC\x81", 1},                                       // e + combining acute
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 1},    // woman technologist (ZWJ sequence)
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA!", 2},               // flag + "!"
        {"\xFF\xFE", 2},                                        // invalid bytes count one each
    };
    for (const Case& c : cases) EXPECT_EQ(graphemeCount(c.text), c.clusters) << c.text;

    const std::string mixed = "a\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB" "bc";
    EXPECT_EQ(graphemePrefix(mixed, 2), "a\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB");
    EXPECT_EQ(graphemeSlice(mixed, 2, 5), "bc");
    EXPECT_EQ(graphemeSlice(mixed, 9, 1), "");
    EXPECT_EQ(graphemeOffset(mixed, 2), mixed.size() - 2);
    EXPECT_EQ(graphemeOffset(mixed, 99), mixed.size());
}

TEST(Text, NormalisationAndCase) {
    const std::string composed = "caf\xC3\xA9";    // café, é as one code point
    const std::string decomposed = "cafe\xCC\x81";  // e + combining acute
    EXPECT_EQ(toNFC(decomposed), composed);
    EXPECT_EQ(toNFD(composed), decomposed);
    EXPECT_EQ(uppercased("stra\xC3\x9F" "e"), "STRASSE");
    EXPECT_EQ(lowercased("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(lowercased("I"), "i");  // not the Turkish dotless i
    EXPECT_EQ(caseFolded("Stra\xC3\x9F" "e"), caseFolded("STRASSE"));
    // Plain ASCII takes a shorter path; it must agree with the full rules, which
    // a non-ASCII letter after it forces.
    for (int c = 0; c < 128; ++c) {
        const std::string ascii(1, static_cast<char>(c));
        const std::string full = lowercased(ascii + "\xC3\x89");
        EXPECT_EQ(lowercased(ascii), full.substr(0, full.size() - 2)) << "character " << c;
    }
}

TEST(Text, NumericAwareOrderLikeAFileManager) {
    std::vector<std::string> names = {"x10.txt", "X2.txt", "x1.txt", "b", "A"};
    std::sort(names.begin(), names.end(), localizedStandardLess);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "x1.txt", "X2.txt", "x10.txt"}));
    EXPECT_EQ(localizedStandardCompare("Report", "report"), 0);
}

TEST(Text, SortKeysOrderAsTheComparisonDoes) {
    const std::vector<std::string> names = {
        "", "a", "A", "b", "x1.txt", "X2.txt", "x10.txt", "x02.txt", "Report", "report", "r\xC3\xA9sum\xC3\xA9",
        "resume", "R\xC3\xA9sum\xC3\xA9", "cafe\xCC\x81", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", ".hidden",
        "_under", "-dash", "a b", "a  b", "bad\xFF" "byte", "bad\xFE" "byte", std::string("nul\0in", 6), "Zebra", "zz"};
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const std::string& a : names) {
        for (const std::string& b : names) {
            EXPECT_EQ(sign(localizedSortKey(a).compare(localizedSortKey(b))), sign(localizedStandardCompare(a, b)))
                << "\"" << a << "\" vs \"" << b << "\"";
        }
    }
}

TEST(Text, SentencesCoverTheWholeText) {
    const std::string text = "Dr. Smith arrived. He said hello! Did it work? Yes";
    const auto ranges = sentenceRanges(text);
    ASSERT_GE(ranges.size(), 4u);
    EXPECT_EQ(ranges.front().first, 0u);
    EXPECT_EQ(ranges.back().second, text.size());
    for (std::size_t i = 1; i < ranges.size(); ++i) EXPECT_EQ(ranges[i].first, ranges[i - 1].second);
    EXPECT_EQ(text.substr(ranges.back().first), "Yes");
    EXPECT_TRUE(sentenceRanges("").empty());
}

TEST(Text, Utf8Validation) {
    EXPECT_TRUE(isValidUTF8("plain \xE2\x9C\x93"));
    EXPECT_FALSE(isValidUTF8("bad \xC3"));
    EXPECT_FALSE(isValidUTF8("\xED\xA0\x80"));  // an encoded surrogate
    EXPECT_EQ(validUTF8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Text, CodePointClasses) {
    const std::string text = "a\xC3\xA9\xFF";  // a, é, a bad byte
    char32_t c = 0;
    std::size_t at = decodeCodePoint(text, 0, c);
    EXPECT_EQ(c, U'a');
    at = decodeCodePoint(text, at, c);
    EXPECT_EQ(c, U'\u00E9');
    EXPECT_EQ(at, 3u);
    EXPECT_EQ(decodeCodePoint(text, at, c), 4u);
    EXPECT_EQ(c, U'\uFFFD');

    EXPECT_TRUE(isWhitespaceCodePoint(U'\t'));
    EXPECT_TRUE(isWhitespaceCodePoint(U'\u00A0'));  // no-break space
    EXPECT_TRUE(isWhitespaceCodePoint(U'\u2028'));  // line separator
    EXPECT_FALSE(isWhitespaceCodePoint(U'x'));
    EXPECT_TRUE(isAlphanumericCodePoint(U'\u0416'));   // Cyrillic letter
    EXPECT_TRUE(isAlphanumericCodePoint(U'\u0301'));   // combining mark
    EXPECT_TRUE(isAlphanumericCodePoint(U'\u0663'));   // Arabic-Indic three
    EXPECT_FALSE(isAlphanumericCodePoint(U'-'));
    EXPECT_TRUE(isNumberCodePoint(U'\u00BD'));         // vulgar fraction one half (No)
    EXPECT_FALSE(isNumberCodePoint(U'a'));

    EXPECT_EQ(alphanumericRuns("well-known, caf\u00E9\u0301 2024!"),
              (std::vector<std::string_view>{"well", "known", "caf\u00E9\u0301", "2024"}));
    EXPECT_TRUE(alphanumericRuns(" -- ").empty());
    EXPECT_TRUE(isAllNumbers("2024"));
    EXPECT_FALSE(isAllNumbers("20a"));
    EXPECT_FALSE(isAllNumbers(""));
    EXPECT_EQ(trimmedWhitespace("\u00A0 \n text here \u2028\t"), "text here");
    EXPECT_EQ(trimmedWhitespace(" \n "), "");
}

TEST(Text, TermsMatchWhereAWordBegins) {
    constexpr auto none = std::string_view::npos;
    struct Case {
        const char* text;
        const char* term;
        std::size_t expected;
    };
    const Case cases[] = {
        {"lease", "lease", 0},
        {"the leased car", "lease", 4},
        {"please sign", "lease", none},
        {"release", "lease", none},
        {"please, re-lease", "lease", 11},       // the first place is inside a word
        {"invoice2024", "2024", 7},              // a number after letters
        {"2024lease", "lease", 4},               // letters after a number
        {"x12024", "2024", none},                // inside a number
        {"asp.net", ".net", 3},                  // a term that begins with no letter
        {"caf\u00E9 \u00E9t\u00E9", "\u00E9t\u00E9", 6},
        {"pr\u00E9t\u00E9", "\u00E9t\u00E9", none},
        {"\u0434\u043E\u0433\u043E\u0432\u043E\u0440 \u0430\u0440\u0435\u043D\u0434\u044B",
         "\u0430\u0440\u0435\u043D\u0434", 15},  // Cyrillic, spaced
        {"\u0441\u0443\u0431\u0430\u0440\u0435\u043D\u0434\u0430", "\u0430\u0440\u0435\u043D\u0434", none},
        {"\u6771\u4EAC\u90FD\u5E81", "\u4EAC\u90FD", 3},            // Han: words are not spaced
        {"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22", "\u0E44\u0E17\u0E22", 12},  // Thai
        {"\u3053\u308C\u306Fpdf\u3067\u3059", "pdf", 9},              // Latin right after Kana
        {"\uD55C\uAD6D\uC5B4", "\uAD6D\uC5B4", none},                // Hangul is spaced
        {"", "lease", none},
        {"lease", "", none},
    };
    for (const Case& c : cases) EXPECT_EQ(findAtWordStart(c.text, c.term), c.expected) << c.text << " / " << c.term;

    EXPECT_EQ(findAtWordStart("lease lease", "lease", 1), 6u);
    EXPECT_EQ(findAtWordStart("lease", "lease", 6), none);
    // ASCII letters in either case; other bytes as they are.
    EXPECT_EQ(findAtWordStart("PLEASE: The LEASE", "lease", 0, true), 12u);
    EXPECT_EQ(findAtWordStart("Lease lEase", "LEASE", 1, true), 6u);
    EXPECT_EQ(findAtWordStart("\u00C9T\u00C9", "\u00E9t\u00E9", 0, true), none);
    EXPECT_EQ(findAtWordStart("lease", "lease", 0, false), 0u);
    EXPECT_EQ(findAtWordStart("LEASE", "lease", 0, false), none);
}

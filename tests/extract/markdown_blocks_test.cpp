/*
 * Runs the Markdown parser over tables of small inputs and compares its exact results. Block cases
 * are parameterized, so each row runs as a test of its own and goes through parse(); inline cases
 * are rows looped over inside one test and compare runs of text with their intent and link. The
 * remaining tests cover stripping and plain text, and inputs that are deeply nested, very long or
 * not valid UTF-8, where what counts is which characters come out. The tests share no changing
 * state, so they can run in any order.
 */
#include "extract/markdown_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvane::MarkdownBlocks;

namespace {

// One row of the block tables. An empty expected list means that the input gives no block at all,
// which is not the same as one empty block: a fence that has just been opened gives
// Block::code("").
struct ParseCase {
    const char* name;
    std::string input;
    std::vector<Block> expected;
};

// GoogleTest finds this through the type's own namespace, so it has to stay beside ParseCase.
// Without it a failing row would be shown as the raw bytes of the struct instead of by its name.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

// A std::string and not a char pointer, because the tables join it to literals with +, which two
// pointers can't do.
const std::string kFence = "```";

class MarkdownParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(MarkdownParse, GivesTheExpectedBlocks) {
    // The streamed message is evaluated only when the comparison fails, so the second parse costs
    // a passing row nothing.
    EXPECT_EQ(parse(GetParam().input), GetParam().expected) << describe(parse(GetParam().input));
}

// The dialect's own self-check table, then the edge cases around it.
INSTANTIATE_TEST_SUITE_P(
    SelfCheckTable, MarkdownParse,
    ::testing::Values(
        ParseCase{"plain paragraph", "Hello there.", {Block::paragraph("Hello there.")}},
        ParseCase{"two paragraphs", "One.\n\nTwo.", {Block::paragraph("One."), Block::paragraph("Two.")}},
        ParseCase{"soft-wrapped paragraph", "Line a\nLine b", {Block::paragraph("Line a\nLine b")}},
        ParseCase{"bullets", "Intro:\n- a\n- b\n* c", {Block::paragraph("Intro:"), Block::bullets({"a", "b", "c"})}},
        ParseCase{"numbered", "1. first\n2. second\n3) third", {Block::numbered({"first", "second", "third"})}},
        ParseCase{"wrapped item", "- a long item\n  that wraps", {Block::bullets({"a long item that wraps"})}},
        ParseCase{"unindented line after a list",
                  "- Rent is due.\n- Late fee after 5 days.\nOverall you have a grace period.",
                  {Block::bullets({"Rent is due.", "Late fee after 5 days."}),
                   Block::paragraph("Overall you have a grace period.")}},
        ParseCase{"bullets then numbered", "- a\n1. b", {Block::bullets({"a"}), Block::numbered({"b"})}},
        ParseCase{"heading", "## Themes\nText", {Block::heading("Themes"), Block::paragraph("Text")}},
        ParseCase{"hashtag", "#hashtag stays", {Block::paragraph("#hashtag stays")}},
        ParseCase{"code fence", kFence + "\nlet x = 1\n" + kFence + "\nafter",
                  {Block::code("let x = 1"), Block::paragraph("after")}},
        ParseCase{"unclosed fence mid-stream", kFence + "\nlet x", {Block::code("let x")}},
        ParseCase{"decimal amount", "3.5 percent", {Block::paragraph("3.5 percent")}}));

// These rows fix when a line stops being ordinary text. A marker needs a space and some text after
// it: "- a\n-" gives the item "a" and then a paragraph "-". Six hashes make a heading and seven
// don't, and "2024." is too long to number an item. A numbered block holds no start value, so "3.
// c\n4. d" equals a list built from "c" and "d" alone.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, MarkdownParse,
    ::testing::Values(
        ParseCase{"empty text", "", {}},
        ParseCase{"blank lines only", "\n  \n\t\n", {}},
        ParseCase{"fence with a language, blank lines", kFence + "swift\n\n\nlet a\n\nlet b\n" + kFence,
                  {Block::code("let a\n\nlet b")}},
        ParseCase{"fence line inside a fence closes it", kFence + "\na\n" + kFence + "python\nb",
                  {Block::code("a"), Block::paragraph("b")}},
        ParseCase{"fence just opened", "Look:\n" + kFence, {Block::paragraph("Look:"), Block::code("")}},
        ParseCase{"code keeps markup and indentation", kFence + "\n  **x** # y\n- z\n" + kFence,
                  {Block::code("  **x** # y\n- z")}},
        ParseCase{"blank line ends a list", "- a\n\n- b", {Block::bullets({"a"}), Block::bullets({"b"})}},
        ParseCase{"numbers from 3 are not kept", "3. c\n4. d", {Block::numbered({"c", "d"})}},
        ParseCase{"lone hash", "#", {Block::paragraph("#")}},
        ParseCase{"seven hashes", "####### word", {Block::paragraph("####### word")}},
        ParseCase{"six hashes", "###### word ", {Block::heading("word")}},
        ParseCase{"indented line joins a paragraph", "Para\n   indented", {Block::paragraph("Para\n   indented")}},
        ParseCase{"indented first line keeps it", "  first", {Block::paragraph("  first")}},
        ParseCase{"digit and stop glued to a word", "1.word", {Block::paragraph("1.word")}},
        ParseCase{"digit and stop alone", "1.", {Block::paragraph("1.")}},
        ParseCase{"digit and parenthesis", "1) word", {Block::numbered({"word"})}},
        ParseCase{"four digits are a year", "2024. was a year", {Block::paragraph("2024. was a year")}},
        ParseCase{"other numerals count", "٣. item", {Block::numbered({"item"})}},
        ParseCase{"bullet markers", "• one\n+ two\n-three", {Block::bullets({"one", "two"}), Block::paragraph("-three")}},
        ParseCase{"indented bullet is an item", "- a\n  - b", {Block::bullets({"a", "b"})}},
        ParseCase{"heading inside a list ends it", "- a\n# H\n- b",
                  {Block::bullets({"a"}), Block::heading("H"), Block::bullets({"b"})}},
        ParseCase{"paragraph keeps trailing spaces", "a  \nb", {Block::paragraph("a  \nb")}},
        ParseCase{"CRLF line ends", "## T\r\n\r\n- a\r\n- b\r\ntext\r\n",
                  {Block::heading("T"), Block::bullets({"a", "b"}), Block::paragraph("text")}},
        // What a streamed answer looks like part of the way through.
        ParseCase{"list cut mid-item", "Steps:\n1. Open the fi", {Block::paragraph("Steps:"), Block::numbered({"Open the fi"})}},
        ParseCase{"list cut after its marker", "- a\n-", {Block::bullets({"a"}), Block::paragraph("-")}},
        ParseCase{"lone star", "*", {Block::paragraph("*")}},
        ParseCase{"heading marker only", "## ", {Block::paragraph("## ")}}));

// Reading front() is sound only because the message is built after the expectation has failed,
// when the list holds at least one entry.
TEST(MarkdownSelfCheck, PassesEveryCheck) {
    const std::vector<std::string> failures = selfCheck();
    EXPECT_TRUE(failures.empty()) << failures.front();
}

struct InlineCase {
    const char* input;
    // Runs in reading order, each with its text, its intent and its link target.
    AttributedText expected;
};

// Sets a single flag and leaves the others at their defaults. Text inside two kinds of markup
// needs one Intent with both flags, which the table spells out where it occurs.
Intent strong() { return Intent{.stronglyEmphasized = true}; }
Intent em() { return Intent{.emphasized = true}; }
Intent code() { return Intent{.code = true}; }

TEST(MarkdownInline, AppliesMarkupPerRun) {
    // Nested markup splits into runs that add up: "*a **b** c*" gives "a " emphasized, "b" with
    // both flags and " c" emphasized again. When links are nested the inner one wins and the outer
    // brackets stay as text.
    const std::vector<InlineCase> cases = {
        {"**Rent** is due", {{"Rent", strong(), ""}, {" is due", {}, ""}}},
        {"**Rent** is *due*", {{"Rent", strong(), ""}, {" is ", {}, ""}, {"due", em(), ""}}},
        {"__a__ and _b_", {{"a", strong(), ""}, {" and ", {}, ""}, {"b", em(), ""}}},
        {"***both***", {{"both", Intent{.emphasized = true, .stronglyEmphasized = true}, ""}}},
        {"*a **b** c*", {{"a ", em(), ""}, {"b", Intent{.emphasized = true, .stronglyEmphasized = true}, ""},
                         {" c", em(), ""}}},
        {"use `a  *b*` now", {{"use ", {}, ""}, {"a  *b*", code(), ""}, {" now", {}, ""}}},
        {"``a ` b``", {{"a ` b", code(), ""}}},
        {"~~old~~ new", {{"old", Intent{.strikethrough = true}, ""}, {" new", {}, ""}}},
        {"see [the *docs*](https://x.org/a_(b) \"T\")!",
         {{"see ", {}, ""}, {"the ", {}, "https://x.org/a_(b)"}, {"docs", em(), "https://x.org/a_(b)"}, {"!", {}, ""}}},
        {"<https://x.org> or <me@x.org>",
         {{"https://x.org", {}, "https://x.org"}, {" or ", {}, ""}, {"me@x.org", {}, "mailto:me@x.org"}}},
        {"\\*not\\* &amp; &#x41;&copy;", {{"*not* & A©", {}, ""}}},
        {"snake_case_name and 2*3*4", {{"snake_case_name and 2", {}, ""}, {"3", em(), ""}, {"4", {}, ""}}},
        // Whitespace is kept exactly, line feeds included.
        {"a  *b*\n  c", {{"a  ", {}, ""}, {"b", em(), ""}, {"\n  c", {}, ""}}},
        // Half-written markup stays literal.
        {"**Rent is", {{"**Rent is", {}, ""}}},
        {"5 * 3 = 15", {{"5 * 3 = 15", {}, ""}}},
        {"*", {{"*", {}, ""}}},
        {"`unclosed code", {{"`unclosed code", {}, ""}}},
        {"[half a link](https://x", {{"[half a link](https://x", {}, ""}}},
        {"[a [b](u) c](v)", {{"[a ", {}, ""}, {"b", {}, "u"}, {" c](v)", {}, ""}}},
        {"", {}},
    };
    for (const InlineCase& c : cases) {
        // The whole run list is compared, so neighbouring characters with the same markup must
        // come back as one run. The row of escapes and entities expects a single run, although its
        // text is put together from several pieces.
        EXPECT_EQ(inlineText(c.input), c.expected) << c.input << " gave " << describe(inlineText(c.input));
    }
}

TEST(MarkdownInline, HostileNestingKeepsEveryCharacter) {
    const auto repeated = [](std::string_view piece, int times) {
        std::string s;
        for (int i = 0; i < times; ++i) s += piece;
        return s;
    };
    // Each input repeats an opener thousands of times without ever completing the markup, the
    // shape that makes a parser slow if it searches to the end again for every opener, or
    // overflows the stack if it recurses. All of it has to come back as plain characters.
    for (const std::string& input : {repeated("[", 20000), repeated("[a](", 5000), repeated("![x", 5000) + repeated("]", 5000),
                                     repeated("*a ", 10000), repeated("<a", 10000), repeated("&a", 10000)}) {
        EXPECT_EQ(characters(inlineText(input)), input);
    }
    // The parentheses balance, so only their depth of 40 keeps this from being a link. The table
    // above has a target with one inner pair, "a_(b)", which is accepted.
    const std::string nested = "[x](" + repeated("(", 40) + repeated(")", 40) + ")";
    EXPECT_EQ(characters(inlineText(nested)), nested) << "too deep to be a link";
}

TEST(MarkdownInline, OversizedTextFallsBackToStripped) {
    // The marked word and its space take 8 bytes and the filler 1,048,576, which puts the text
    // just over one mebibyte.
    const std::string huge = "**big** " + std::string(std::size_t{1} << 20, 'x');
    const AttributedText result = inlineText(huge);
    // An ASSERT, because the next lines index the first run and must not be reached with an empty
    // result.
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].intent, Intent{});
    // The stars around "big" are gone but nothing is bold: the fallback gives up the markup and
    // keeps the words.
    EXPECT_EQ(result[0].text, stripped(huge));
}

TEST(MarkdownInline, IllFormedUTF8IsRepaired) {
    // The invalid byte becomes U+FFFD, and the emphasis after it is still recognized. The expected
    // literal is written in two parts because "b" is a hex digit and would otherwise be read as
    // part of the escape before it.
    EXPECT_EQ(characters(inlineText("a\xff*b*")), "a\xEF\xBF\xBD" "b");
}

TEST(MarkdownStripped, RemovesOnlyMarkup) {
    // Stripping follows stricter rules than inlineText: "2*3*4" stays whole here, while the inline
    // table emphasizes its 3. A pair of stars with a line feed between them is kept too, and so is
    // a star without a partner, as in "5*".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"**Rent** is *due* at 5*", "Rent is due at 5*"},
        {"snake_case_name", "snake_case_name"},
        {"a _word_ here", "a word here"},
        {"__init__ and `code`", "init and code"},
        {"*no\nclose*", "*no\nclose*"},
        {"2*3*4", "2*3*4"},
        {"(*ok*)", "(ok)"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(stripped(input), expected) << input;
}

TEST(MarkdownPlainText, RendersBlocksWithoutMarkup) {
    // Blocks are separated by a blank line and the items of one list by a single line feed.
    EXPECT_EQ(plainText("## T\n- **a**\n- b"), "T\n\n• a\n• b");
    // Items are numbered from 1 whatever the source said, so 3 and 4 come out as 1 and 2. Code is
    // copied as it stands, stars included.
    EXPECT_EQ(plainText("3. *x*\n4. y\n\n" + kFence + "\n**kept**\n" + kFence), "1. x\n2. y\n\n**kept**");
    EXPECT_EQ(plainText(""), "");
}

}  // namespace

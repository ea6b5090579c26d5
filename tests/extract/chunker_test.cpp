#include "extract/chunker.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace orvane {
namespace {

using Mark = TextExtractor::PageMark;

// One sentence of exactly `length` characters: a capital, letters, a full stop.
std::string sentence(std::size_t length, char capital = 'A') {
    std::string s(1, capital);
    s.append(length - 2, 'x');
    s += '.';
    return s;
}

std::string joined(const std::vector<std::string>& sentences) {
    std::string text;
    for (const auto& s : sentences) text += (text.empty() ? "" : " ") + s;
    return text;
}

std::vector<std::size_t> lengths(const std::vector<Chunker::Piece>& pieces) {
    std::vector<std::size_t> out;
    for (const auto& p : pieces) out.push_back(graphemeCount(p.text));
    return out;
}

TEST(Chunker, PacksSentencesWithOverlap) {
    struct Case {
        const char* label;
        std::vector<std::size_t> sentences;
        std::vector<std::size_t> pieces;
    };
    for (const Case& c : std::vector<Case>{
             {"three of 300: the middle one opens the second piece", {300, 300, 300}, {601, 601}},
             {"1500 stays whole", {1500}, {1500}},
             {"1501 is cut into 900 and 601", {1501}, {900, 601}},
             {"a 1600-character sentence becomes 900 and 700", {1600}, {900, 700}},
             {"449 is repeated after a cut", {400, 449, 800}, {850, 1250}},
             {"450 is not", {400, 450, 800}, {851, 800}},
             {"a long sentence after an overlap", {400, 400, 1200}, {801, 1601}},
         }) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> parts;
        char capital = 'A';
        for (const std::size_t n : c.sentences) parts.push_back(sentence(n, capital++));
        const auto pieces = Chunker::split(joined(parts), {});
        EXPECT_EQ(lengths(pieces), c.pieces);
        for (const auto& p : pieces) EXPECT_FALSE(p.locator.has_value());
    }
}

TEST(Chunker, EmptyAndBlankTextGiveNoPieces) {
    EXPECT_TRUE(Chunker::split("", {}).empty());
    EXPECT_TRUE(Chunker::split(" \n\n\t ", {}).empty());
    EXPECT_EQ(Chunker::split("  One sentence only.  "), std::vector<std::string>{"One sentence only."});
}

TEST(Chunker, StopsAtThePieceLimit) {
    std::vector<std::string> parts;
    for (int i = 0; i < 2000; ++i) parts.push_back(sentence(800, static_cast<char>('A' + i % 26)));
    const auto pieces = Chunker::split(joined(parts), {});
    ASSERT_EQ(pieces.size(), Chunker::kPieceLimit);
    EXPECT_EQ(pieces.back().text, parts[1499]);
    // The sentences past the limit are in no piece.
    EXPECT_FALSE(Chunker::cut(joined(parts), {}).holdEveryWord);
}

// Whether the pieces hold every word of the text is known from where the
// text was cut: a slice of a long sentence may end inside a word or a number,
// while one that ends at a space, or inside a run of a script written without
// spaces (whose words are not asked for), parts nothing.
TEST(Chunker, SaysWhetherItsPiecesHoldEveryWord) {
    // Words of `width` letters (and a space) up to `length` characters, in one sentence.
    const auto words = [](std::size_t width, std::size_t length, const std::string& letter) {
        std::string text;
        for (std::size_t at = 0; at + width + 1 <= length; at += width + 1) {
            for (std::size_t i = 0; i < width; ++i) text += letter;
            text += ' ';
        }
        return text + "end";
    };
    const struct {
        const char* name;
        std::string text;
        bool holdEveryWord;
    } cases[] = {
        {"sentences", joined({sentence(700, 'A'), sentence(700, 'B'), sentence(300, 'C')}), true},
        // Character 900 is the last letter of a word of ten, the first of a word of nine.
        {"slice inside a word", words(10, 1600, "m"), false},
        {"slice at a word's start", words(9, 1600, "m"), true},
        {"slice inside a number", words(10, 1600, "7"), false},
        {"slice inside a run written without spaces", words(1600, 1700, "\u6771"), true},
    };
    for (const auto& c : cases) {
        const Chunker::Cut cut = Chunker::cut(c.text, {});
        EXPECT_GT(cut.pieces.size(), 1u) << c.name;
        EXPECT_EQ(cut.holdEveryWord, c.holdEveryWord) << c.name;
    }
}

TEST(Chunker, PiecesCarryThePageOfTheirFirstLocatedSentence) {
    // A at 0–299 and B at 301–600 begin on page 0; the mark of page 1 falls
    // inside B; C begins at 602, on page 1.
    const std::string text = joined({sentence(300, 'A'), sentence(300, 'B'), sentence(300, 'C')});
    const std::vector<Mark> marks = {{400, 1}, {0, 0}};  // any order
    const auto pieces = Chunker::split(text, marks);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].locator, 0);
    // Opened by B (page 0), cut at C: the piece takes C's page.
    EXPECT_TRUE(pieces[1].text.starts_with("Bx"));
    EXPECT_EQ(pieces[1].locator, 1);

    // A mark past the end is ignored together with every later one.
    const auto beyond = Chunker::split(text, {{5000, 7}, {302, 3}, {9000, 8}});
    ASSERT_EQ(beyond.size(), 2u);
    EXPECT_EQ(beyond[0].locator, std::nullopt) << "A and B begin before the first mark";
    EXPECT_EQ(beyond[1].locator, 3);

    // Marks counted in characters, not bytes: "é" takes two bytes.
    const std::string accented = "\xC3\xA9t\xC3\xA9. Deux.";
    const auto located = Chunker::split(accented, {{0, 0}, {6, 4}});
    ASSERT_EQ(located.size(), 1u);
    EXPECT_EQ(located[0].locator, 0);
    EXPECT_EQ(Chunker::split(accented, {{6, 4}})[0].locator, std::nullopt);
    // "Deux." begins at character 5: the piece takes its page.
    EXPECT_EQ(Chunker::split(accented, {{5, 4}})[0].locator, 4);
}

TEST(Chunker, TheSameTextWithoutMarksGivesTheSameTexts) {
    const std::string text = joined({sentence(300, 'A'), sentence(700, 'B'), sentence(200, 'C')});
    const auto withMarks = Chunker::split(text, {{0, 0}, {350, 1}});
    const auto texts = Chunker::split(text);
    ASSERT_EQ(withMarks.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(withMarks[i].text, texts[i]);
}

}  // namespace
}  // namespace orvane

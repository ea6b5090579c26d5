/*
 * Turns small Markdown strings into a QTextDocument through MarkdownDocument::attributedString and
 * checks the text, block formats and character formats that come out. blocksOf splits the document
 * into paragraphs and fragmentsOf splits a paragraph into runs, so each test can name a paragraph
 * by index and look at its pieces. Font sizes are compared in points, while margins, indents and
 * tab stops are points multiplied by pixelsPerPoint(). One test also lays the document out, to see
 * where wrapped lines really start.
 */
#include "ui/preview/markdown_document.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QFontInfo>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvane;

namespace {

// Empty paragraphs are blocks too and are kept, so the indices used in the tests count them.
std::vector<QTextBlock> blocksOf(const QTextDocument& document) {
    std::vector<QTextBlock> blocks;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) blocks.push_back(b);
    return blocks;
}

struct Fragment {
    QString text;
    QTextCharFormat format;
};

// An empty block has no fragments and gives an empty vector. Callers therefore check the size or
// use at(0), and read an empty paragraph's font from the block's own charFormat().
std::vector<Fragment> fragmentsOf(const QTextBlock& block) {
    std::vector<Fragment> out;
    for (auto it = block.begin(); !it.atEnd(); ++it) out.push_back({it.fragment().text(), it.fragment().charFormat()});
    return out;
}

const std::string kFence = "```";

TEST(MarkdownDocument, StylesHeadingListAndCode) {
    const auto document = MarkdownDocument::attributedString(
        "# Title\n- one\n- **two**\n  wrapped\n\n" + kFence + "\nlet *x* = 1\n\n  y\n" + kFence);
    const double px = MarkdownDocument::pixelsPerPoint();
    // The base size in points when no font is passed. The heading is then 18 points, code 12, and
    // the space under a body paragraph 13 × 0.6 = 7.8 points.
    const double s = 13;
    // Each newline here parts two blocks, so seven of them mean eight blocks. The soft break
    // before "wrapped" becomes a space, and the asterisks inside the fence stay as typed.
    EXPECT_EQ(document->toPlainText(), QString::fromUtf8("Title\n•\tone\n•\ttwo wrapped\n\nlet *x* = 1\n\n  y\n"));
    const std::vector<QTextBlock> blocks = blocksOf(*document);
    ASSERT_EQ(blocks.size(), 8u);

    // Heading: the system font 5 points larger, semibold, in body spacing.
    const QTextCharFormat heading = fragmentsOf(blocks[0]).at(0).format;
    EXPECT_DOUBLE_EQ(heading.font().pointSizeF(), s + 5);
    EXPECT_EQ(heading.font().weight(), QFont::DemiBold);
    EXPECT_DOUBLE_EQ(blocks[0].blockFormat().bottomMargin(), s * 0.6 * px);
    EXPECT_DOUBLE_EQ(blocks[0].blockFormat().lineHeight(), 2 * px);
    EXPECT_EQ(blocks[0].blockFormat().lineHeightType(), QTextBlockFormat::LineDistanceHeight);

    // List items: a hanging indent at the first tab stop, 1.6 × S.
    for (const QTextBlock& item : {blocks[1], blocks[2]}) {
        const QTextBlockFormat format = item.blockFormat();
        EXPECT_DOUBLE_EQ(format.leftMargin(), s * 1.6 * px);
        // The negative indent cancels the left margin on the first line only: the bullet sits at 0
        // and the tab carries the text to 13 × 1.6 = 20.8 points, where later lines begin.
        EXPECT_DOUBLE_EQ(format.textIndent(), -s * 1.6 * px);
        EXPECT_DOUBLE_EQ(format.bottomMargin(), s * 0.25 * px);
        ASSERT_FALSE(format.tabPositions().isEmpty());
        EXPECT_DOUBLE_EQ(format.tabPositions().front().position, s * 1.6 * px);
        EXPECT_EQ(format.tabPositions().front().type, QTextOption::LeftTab);
    }
    const std::vector<Fragment> second = fragmentsOf(blocks[2]);
    // Marker, bold word and " wrapped". The marker must stay a run of its own, or it would turn
    // bold with the word after it.
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0].text, QString::fromUtf8("•\t"));
    EXPECT_FALSE(second[0].format.font().bold());
    EXPECT_EQ(second[1].text, "two");
    EXPECT_TRUE(second[1].format.font().bold());
    EXPECT_DOUBLE_EQ(second[1].format.font().pointSizeF(), s);

    // The empty line after the list is a body paragraph in the base font.
    EXPECT_TRUE(blocks[3].text().isEmpty());
    EXPECT_DOUBLE_EQ(blocks[3].blockFormat().bottomMargin(), s * 0.6 * px);
    EXPECT_DOUBLE_EQ(blocks[3].charFormat().font().pointSizeF(), s);

    // Code: every line, the empty one too, monospaced at S − 1 and indented.
    for (const QTextBlock& line : {blocks[4], blocks[5], blocks[6]}) {
        EXPECT_DOUBLE_EQ(line.blockFormat().leftMargin(), s * 0.6 * px);
        EXPECT_DOUBLE_EQ(line.blockFormat().textIndent(), 0);
        EXPECT_DOUBLE_EQ(line.blockFormat().bottomMargin(), s * 0.8 * px);
        EXPECT_DOUBLE_EQ(line.charFormat().font().pointSizeF(), s - 1);
    }
    const std::vector<Fragment> code = fragmentsOf(blocks[4]);
    ASSERT_EQ(code.size(), 1u);
    EXPECT_EQ(code[0].text, "let *x* = 1");
    // QFontInfo describes the font the system matched, not the one asked for, so this needs a
    // fixed-pitch font to be installed.
    EXPECT_TRUE(QFontInfo(code[0].format.font()).fixedPitch());
    EXPECT_EQ(code[0].format.foreground().style(), Qt::NoBrush) << "colour comes from the palette";

    // The trailing empty paragraph carries no style of its own.
    EXPECT_DOUBLE_EQ(blocks[7].blockFormat().leftMargin(), 0);
}

TEST(MarkdownDocument, ListTextStartsAtTheTabStopAndWrapsUnderIt) {
    const auto document = MarkdownDocument::attributedString(
        "- " + std::string(40, 'w') + " " + std::string(40, 'w') + " " + std::string(40, 'w'));
    // Without a width nothing wraps. The 120 letters cannot fit in 400 pixels, and the spaces
    // between the words give places to break.
    document->setTextWidth(400);
    document->documentLayout();
    const QTextBlock item = document->begin();
    QTextLayout* layout = item.layout();
    ASSERT_NE(layout, nullptr);
    ASSERT_GE(layout->lineCount(), 2);
    const double stop = 13 * 1.6 * MarkdownDocument::pixelsPerPoint();
    const QTextLine first = layout->lineAt(0);
    EXPECT_NEAR(first.x(), 0, 0.5);
    // Cursor position 2 lies past the bullet and the tab. Half a pixel of tolerance absorbs
    // rounding in the layout.
    EXPECT_NEAR(first.cursorToX(2), stop, 0.5);  // after "•\t"
    EXPECT_NEAR(layout->lineAt(1).x(), stop, 0.5);
}

TEST(MarkdownDocument, NumbersListsFromOneAndRendersInlineRuns) {
    const auto document = MarkdownDocument::attributedString("3. c\n4. d\n\n**Rent** is *due*");
    const std::vector<QTextBlock> blocks = blocksOf(*document);
    ASSERT_GE(blocks.size(), 4u);
    // The numbers in the source, 3 and 4, are dropped and the items are counted from 1. Block 2 is
    // the empty line after the list, so the paragraph is block 3.
    EXPECT_EQ(blocks[0].text(), "1.\tc");
    EXPECT_EQ(blocks[1].text(), "2.\td");
    const std::vector<Fragment> runs = fragmentsOf(blocks[3]);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].text, "Rent");
    EXPECT_TRUE(runs[0].format.font().bold());
    EXPECT_FALSE(runs[0].format.font().italic());
    EXPECT_EQ(runs[1].text, " is ");
    EXPECT_FALSE(runs[1].format.font().bold());
    EXPECT_FALSE(runs[1].format.font().italic());
    EXPECT_EQ(runs[2].text, "due");
    EXPECT_TRUE(runs[2].format.font().italic());
    EXPECT_FALSE(runs[2].format.font().bold());
}

TEST(MarkdownDocument, SizesFollowTheBaseFont) {
    QFont small("Sans");
    small.setPointSizeF(9);
    const auto document = MarkdownDocument::attributedString("# H\n\ntext `code`", &small);
    const std::vector<QTextBlock> blocks = blocksOf(*document);
    ASSERT_GE(blocks.size(), 2u);
    // 9 + 5 = 14. Unlike a list, the heading leaves no empty block behind it, so the paragraph is
    // block 1.
    EXPECT_DOUBLE_EQ(fragmentsOf(blocks[0]).at(0).format.font().pointSizeF(), 14);
    const std::vector<Fragment> runs = fragmentsOf(blocks[1]);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].format.font().family(), small.family());
    EXPECT_DOUBLE_EQ(runs[0].format.font().pointSizeF(), 9);
    // 9 − 1 would be 8, which the lower limit raises to 9. The code is still a separate run
    // because its format differs in something other than size.
    EXPECT_DOUBLE_EQ(runs[1].format.font().pointSizeF(), 9) << "code never goes below 9 points";
    EXPECT_DOUBLE_EQ(blocks[1].blockFormat().bottomMargin(), 9 * 0.6 * MarkdownDocument::pixelsPerPoint());
}

TEST(MarkdownDocument, EmptyTextGivesAnEmptyDocument) {
    // A QTextDocument keeps one block even when empty. isEmpty() allows for that one, but a second
    // paragraph made from the blank lines would fail the next check.
    EXPECT_TRUE(MarkdownDocument::attributedString("")->isEmpty());
    EXPECT_TRUE(MarkdownDocument::attributedString("\n\n")->isEmpty());
}

}  // namespace

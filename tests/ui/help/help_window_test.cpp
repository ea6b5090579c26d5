// The help window as a person uses it: one window that comes back as it was
// left, a search that narrows the topics, and articles drawn from their blocks.
#include "ui/help/help_window.h"

#include "ui/help/help_library.h"

#include <QLineEdit>
#include <QStackedWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace orvane;

namespace {

// Flattens the tree in the order it is shown: a group's title, then its topics with two spaces in
// front. The indent tells a topic from a group of the same name.
std::vector<QString> rows(const QTreeWidget& topics) {
    std::vector<QString> out;
    for (int g = 0; g < topics.topLevelItemCount(); ++g) {
        const QTreeWidgetItem* group = topics.topLevelItem(g);
        out.push_back(group->text(0));
        for (int i = 0; i < group->childCount(); ++i) out.push_back("  " + group->child(i)->text(0));
    }
    return out;
}

}  // namespace

TEST(HelpWindow, OneWindowComesBackWithItsArticleAndSearch) {
    HelpWindow& window = HelpWindow::showShared();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), "Orvane Help");
    EXPECT_EQ(window.selection(), "welcome");
    EXPECT_GE(window.width(), 720);
    EXPECT_GE(window.height(), 520);
    window.select("hidden-files");
    window.setQuery("cairn");
    window.close();
    EXPECT_FALSE(window.isVisible());
    HelpWindow& again = HelpWindow::showShared();
    EXPECT_EQ(&again, &window);
    EXPECT_TRUE(again.isVisible());
    EXPECT_EQ(again.selection(), "hidden-files");
    EXPECT_EQ(again.searchField()->text(), "cairn");
    // The shared window outlives this test, so it is put back to the state the checks at the top
    // expect, in case the test runs again in the same process.
    window.setQuery("");
    window.select("welcome");
}

TEST(HelpWindow, ASearchNarrowsTheTopicsWhileTheArticleStays) {
    HelpWindow window;
    window.select("hidden-files");
    const auto everything = rows(*window.topicList());
    // Headings and topics are counted together, 35 rows in all, and the first of them is a
    // heading.
    EXPECT_EQ(everything.size(), 27u + 8u);
    EXPECT_EQ(everything.front(), "Welcome");

    window.setQuery("  zzqx ");
    ASSERT_EQ(window.topicList()->topLevelItemCount(), 1);
    // The message quotes the query as typed, spaces included.
    EXPECT_EQ(window.topicList()->topLevelItem(0)->text(0), "No topics match \u201C  zzqx \u201D");
    // The message sits in the tree like a topic, so it must refuse selection: there is no article
    // behind it.
    EXPECT_FALSE(window.topicList()->topLevelItem(0)->flags() & Qt::ItemIsSelectable);
    // The detail column keeps the article whose row the search hides.
    EXPECT_EQ(window.selection(), "hidden-files");
    EXPECT_TRUE(window.articleView()->toPlainText().contains("Hidden Files"));

    window.setQuery("Viewing");
    const auto viewing = rows(*window.topicList());
    ASSERT_FALSE(viewing.empty());
    // The topic's own title lacks the word, so the match comes from something other than the
    // title.
    EXPECT_NE(std::find(viewing.begin(), viewing.end(), "  Hidden Files"), viewing.end());
    // Once the row is back in the list it is the current one again, because its article never
    // left.
    EXPECT_EQ(window.topicList()->currentItem()->text(0), "Hidden Files");

    // Return in the search field opens the first match.
    window.setQuery("hotkey");
    QTest::keyClick(window.searchField(), Qt::Key_Return);
    EXPECT_EQ(window.selection(), "drop-shelf");
    EXPECT_TRUE(window.articleView()->toPlainText().contains("The Drop Shelf & Menu Bar"));
}

// At its first size the topic list shows every title whole, with no "…".
TEST(HelpWindow, EveryTopicsTitleShowsWholeAtTheFirstSize) {
    HelpWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTreeWidget* topics = window.topicList();
    const QFontMetrics metrics(topics->font());
    for (int g = 0; g < topics->topLevelItemCount(); ++g) {
        for (int i = 0; i < topics->topLevelItem(g)->childCount(); ++i) {
            const QString title = topics->topLevelItem(g)->child(i)->text(0);
            // The title and its icon must fit in the viewport, which leaves out the widget's frame
            // and any scroll bar.
            EXPECT_LE(metrics.horizontalAdvance(title) + topics->iconSize().width(), topics->viewport()->width())
                << title.toStdString();
        }
    }
    // Without this bound the check above could be met by a list of any width.
    EXPECT_LE(topics->width(), 300);
}

TEST(HelpWindow, BlocksDrawTheirMarkupNumbersAndDividers) {
    // Angle brackets and the ampersand come out as entities, while the three kinds of marker
    // become tags.
    EXPECT_EQ(helpInlineHtml("**bold** and *it* with `Ctrl+F` & <tag>"),
              "<b>bold</b> and <i>it</i> with <code style=\"font-family: monospace;\">Ctrl+F</code> &amp; &lt;tag&gt;");
    // A marker without its partner stays as typed.
    EXPECT_EQ(helpInlineHtml("a **b and *c"), "a **b and *c");
    EXPECT_EQ(helpInlineHtml("**a *b* c**"), "<b>a <i>b</i> c</b>");

    HelpWindow window;
    const HelpArticle& shortcuts = *HelpLibrary::article("shortcuts");
    const QString html = window.articleHtml(shortcuts);
    int rowsShown = 0, dividers = 0;
    for (const HelpBlock& block : shortcuts.blocks) rowsShown += static_cast<int>(block.shortcuts.size());
    for (qsizetype at = html.indexOf("height=\"1\""); at >= 0; at = html.indexOf("height=\"1\"", at + 1)) ++dividers;
    int tables = 0;
    // The comparison adds 1 for a shortcuts block and 0 for another kind. Two tables of 5 and 3
    // rows would give 8 rows and 6 dividers.
    for (const HelpBlock& block : shortcuts.blocks) tables += block.kind == HelpBlock::Kind::shortcuts;
    EXPECT_EQ(dividers, rowsShown - tables);  // one divider fewer than rows, per table
    const QString steps = window.articleHtml(*HelpLibrary::article("drop-shelf"));
    // Steps are numbered from 1 and this article has three, so a fourth marker would mean the
    // count runs on.
    EXPECT_TRUE(steps.contains("help:step1") && steps.contains("help:step3") && !steps.contains("help:step4"));
    // A heading's asterisks show as typed: headings are plain text.
    EXPECT_FALSE(window.articleHtml(*HelpLibrary::article("welcome")).contains("<b>The one thing"));
}

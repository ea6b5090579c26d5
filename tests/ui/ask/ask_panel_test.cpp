/*
 * Drives the answer view and the view of one question-and-answer turn as real widgets, and looks
 * at the child widgets they end up with. Text arrives in growing pieces, and the tests check that
 * blocks already shown are kept. For a turn they cover the source chips, their layout, and the
 * freshness reads that answer through callbacks. Replaced chips are deleted only when the event
 * queue is served, so a test must flush deferred deletions before it counts.
 */
#include "ui/ask/answer_markdown_view.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

namespace orvane {
namespace {

TEST(AnswerMarkdownView, EachStreamedPieceRedrawsOnlyTheBlocksItChanged) {
    AnswerMarkdownView view;
    view.setText("# Plan\n\nFirst point.");
    // One update for the heading and one for the paragraph.
    EXPECT_EQ(view.blockUpdates(), 2u);
    // Kept to compare addresses later: the same pointer means the heading's label was never
    // rebuilt.
    QWidget* heading = view.findChildren<QLabel*>().front();
    view.setText("# Plan\n\nFirst point, then");
    view.setText("# Plan\n\nFirst point, then more.");
    // Two more pieces each changed only the paragraph, so 2 + 2 = 4. Redrawing everything would
    // have given 6.
    EXPECT_EQ(view.blockUpdates(), 4u);
    EXPECT_EQ(view.findChildren<QLabel*>().front(), heading);
    view.setText("# Plan\n\nFirst point, then more.");  // the same text: nothing to do
    EXPECT_EQ(view.blockUpdates(), 4u);
    view.setText("");
    EXPECT_TRUE(view.blocks().empty());
}

// While an answer streams in, the closing fence is still to come. The open block must count as
// code already, so that its arrival changes neither the number of blocks nor their order.
TEST(AnswerMarkdownView, AnOpenCodeFenceShowsAsCodeAndKeepsItsPlace) {
    AnswerMarkdownView view;
    view.setText("Run this:\n\n```\nmake -j4");
    ASSERT_EQ(view.blocks().size(), 2u);
    EXPECT_EQ(view.blocks()[1].kind, MarkdownBlocks::Block::Kind::code);
    view.setText("Run this:\n\n```\nmake -j4\n```\n");
    ASSERT_EQ(view.blocks().size(), 2u);
    EXPECT_EQ(view.blocks()[1].text, "make -j4");
    // The bold marks become tags, while angle brackets in the answer itself are escaped and can't
    // act as markup.
    EXPECT_EQ(AnswerMarkdownView::html(MarkdownBlocks::inlineText("a **b** <c>")), "a <b>b</b> &lt;c&gt;");
}

// A finished turn with the given number of sources, numbered from 1 ("file 1.txt" and so on).
// Tests change the state or the text afterwards where they need another case.
AskOrvane::Turn answered(std::size_t sources) {
    AskOrvane::Turn turn;
    turn.id = 1;
    turn.question = "What is due?";
    turn.answer = "Rent is due on the first.";
    turn.state = {AskOrvane::TurnState::Kind::done, {}};
    turn.passageCount = 3;
    for (std::size_t i = 0; i < sources; ++i)
        turn.sources.push_back({std::int64_t(i + 1), "file " + std::to_string(i + 1) + ".txt"});
    turn.candidateFileCount = int(sources);
    return turn;
}

// Finds buttons by object name at any depth below the sources block. A chip waiting for its
// deferred deletion is still a child and would be counted too.
std::vector<QPushButton*> chips(const TurnView& view, const char* name) {
    std::vector<QPushButton*> found;
    for (auto* button : view.sourcesBlock()->findChildren<QPushButton*>(name)) found.push_back(button);
    return found;
}

// Eight is the limit: the ninth source is folded into "+1 more", and exactly eight need no toggle.
TEST(TurnView, NineSourcesShowEightChipsAndAToggle) {
    TurnView view(answered(9), {});
    // The chips of an earlier layout are deleted later.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(chips(view, "askSourceChip").size(), 8u);
    auto toggle = chips(view, "askSourcesToggle");
    ASSERT_EQ(toggle.size(), 1u);
    EXPECT_EQ(toggle.front()->text(), "+1 more");
    toggle.front()->click();
    // The click lays the chips out anew; without this flush the old ones could be counted along
    // with the nine.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(chips(view, "askSourceChip").size(), 9u);
    EXPECT_EQ(chips(view, "askSourcesToggle").front()->text(), "Show fewer");

    TurnView eight(answered(8), {});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(chips(eight, "askSourceChip").size(), 8u);
    EXPECT_TRUE(chips(eight, "askSourcesToggle").empty());
}

TEST(TurnView, ShortSourcesShareTheirRowsAndNoChipRunsPastTheEdge) {
    TurnView view(answered(9), {});
    view.resize(380, 600);
    view.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Positions mean something only once the shown widget has handled its pending layout events.
    QCoreApplication::processEvents();
    std::map<int, int> perRow;
    int widest = 0;
    for (QPushButton* chip : chips(view, "askSourceChip")) {
        // Chips in one row share the same y, so this counts the chips of each row.
        ++perRow[chip->y()];
        widest = std::max(widest, chip->geometry().right());
        // A chip must keep its natural width; squeezing it would also keep it inside the edge.
        EXPECT_EQ(chip->width(), chip->sizeHint().width());
    }
    const int rowWidth = view.sourcesBlock()->findChild<QWidget*>("askChips")->width();
    EXPECT_LE(widest, rowWidth);
    // "file 1.txt" is far narrower than half the row: rows hold several chips.
    EXPECT_LE(perRow.size(), 4u);
    // With eight chips on show, at least two in each row means at most four rows, the bound
    // checked above.
    for (const auto& [y, count] : perRow) EXPECT_GE(count, 2) << "row at " << y;
}

TEST(TurnView, AFreshnessReadThatANewerOneOvertookIsDropped) {
    // Holds the callbacks instead of answering them, so the test decides which read ends first.
    std::vector<std::function<void(TurnView::Statuses)>> pending;
    TurnView::Hooks hooks;
    hooks.readStatuses = [&](std::vector<std::int64_t>, std::function<void(TurnView::Statuses)> done) {
        pending.push_back(std::move(done));
    };
    hooks.now = [] { return 1'800'000'000.0; };
    TurnView view(answered(1), hooks);
    // Building the view starts the first read by itself.
    ASSERT_EQ(pending.size(), 1u);
    view.passesChanged();  // an indexing pass ended: read again
    ASSERT_EQ(pending.size(), 2u);
    const TurnView::Statuses fresh{{1, {1, CitationStatus::Current{}, std::nullopt}}};
    const TurnView::Statuses stale{{1, {1, CitationStatus::Changed{}, std::nullopt}}};
    // The newer read answers first and sets the statuses. The older answer, coming after it, must
    // not overwrite them.
    pending[1](fresh);
    pending[0](stale);  // the older read ends last
    EXPECT_EQ(view.statuses(), fresh);
}

TEST(TurnView, AFailedOrEmptyAnswerShowsOnlyItsNote) {
    auto turn = answered(3);
    // The turn still has its answer text and three sources, so both are hidden because of the
    // state, not because they are empty.
    turn.state = AskOrvane::TurnState::failedWith("Couldn\u2019t generate an answer.");
    TurnView view(turn, {});
    EXPECT_TRUE(view.sourcesBlock()->isHidden());
    EXPECT_TRUE(view.answer()->isHidden());
    turn.state = {AskOrvane::TurnState::Kind::streaming, {}};
    turn.answer.clear();
    view.setTurn(turn);
    // A turn that is streaming with no text yet shows a single space in place of the empty answer.
    EXPECT_EQ(view.answer()->text(), " ");
}

}  // namespace
}  // namespace orvane

/*
 * Drives the column browser with real mouse and key events and checks its column widths, open
 * columns, marked rows and inline rename. The fixture fills a small library with two Cairns and
 * three files and records the actions the view calls as short texts. Control runs from an event to
 * the view, then to an action, and for selection back into the view, which does not mark a clicked
 * record by itself. Cairn rows carry the negated Cairn id, so Work, Cairn 1, appears as record -1.
 */
#include "store/cairn_rows.h"
#include "ui/files/column_browser_view.h"
#include "ui/files/thumbnail_cache.h"
#include "ui/files/view_options.h"

#include "base/key_value_store.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include "ui/files/files_test_support.h"

#include <gmock/gmock.h>

namespace orvane {
namespace {

using testing::fileRecord;

struct ColumnViewFixture : ::testing::Test {
    // Order matters here: the options use the settings, and the view uses the options and
    // thumbnails, so each must be built before its user and destroyed after it.
    MemoryKeyValueStore settings;
    ViewOptions options{settings};
    ThumbnailCache thumbnails{std::make_shared<testing::NoThumbnails>()};
    ColumnView view{options, thumbnails};
    // Declared after the view and so destroyed before it: an action that ran during the view's
    // destruction would write to a vector already gone.
    std::vector<std::string> calls;

    ColumnViewFixture() {
        ColumnViewActions actions;
        actions.selection.selectSingle = [this](const RecordItem& r) {
            calls.push_back("single " + std::to_string(r.id));
            // The new selection must be handed back, or the row would not be marked and later keys
            // would have no starting point.
            view.setSelectedRecordIDs({r.id});
        };
        actions.selection.deselectAll = [this] { view.setSelectedRecordIDs({}); };
        actions.open = [this](const RecordItem& r) { calls.push_back("open " + std::to_string(r.id)); };
        // A fixed answer, whatever is selected: one Cairn and one file, so a test can tell which
        // of them gets opened.
        actions.selectedRecords = [] { return std::vector<RecordItem>{fileRecord(-1, "Work"), fileRecord(11, "plan.txt")}; };
        actions.endRename = [this](const RecordItem& r, std::optional<std::string> name) {
            calls.push_back("rename " + std::to_string(r.id) + " " + name.value_or("<none>"));
        };
        view.setActions(actions);
        ColumnBrowserLibrary& library = view.model().library();
        Cairn work;
        work.id = 1;
        work.name = "Work";
        Cairn empty;
        empty.id = 4;
        empty.name = "Empty";
        library.cairns = {work, empty};
        // Unfiled files join the Cairns in the first column. Cairn 1 has two files, and any other
        // scope, Cairn 4 included, is empty.
        library.scopeRecords = [](const LibraryScope& scope) -> std::vector<RecordItem> {
            if (std::holds_alternative<LibraryScope::Unfiled>(scope.value)) return {fileRecord(10, "loose.txt")};
            const auto* cairn = std::get_if<LibraryScope::Cairn>(&scope.value);
            if (cairn && cairn->id == 1) return {fileRecord(11, "plan.txt"), fileRecord(12, "todo.txt")};
            return {};
        };
        view.refresh();
        view.resize(900, 400);
        view.show();
        // Clicks need a window that is on screen and laid out. This is an EXPECT because a fatal
        // assertion cannot return from a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    void clickRow(int depth, int row, Qt::KeyboardModifiers held = Qt::NoModifier) {
        BrowserColumn* column = view.column(depth);
        // Row rectangles are in viewport coordinates, so the click goes to the viewport and not to
        // the column itself.
        QTest::mouseClick(column->viewport(), Qt::LeftButton, held, column->rowRect(row).center());
    }
    // Drags the divider right of `depth` by `dx` points.
    void dragDivider(int depth, int dx) {
        QWidget* handle = view.dividerHandle(depth);
        const QPointF local(4, 20);
        const QPointF global = handle->mapToGlobal(local);
        QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &press);
        // Both moves are measured from the press point. For -50 they are -25 and -50, and the
        // width must end at 250 - 50 = 200; adding the steps up would give 175.
        for (int step : {dx / 2, dx}) {
            QMouseEvent move(QEvent::MouseMove, local + QPointF(step, 0), global + QPointF(step, 0), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(handle, &move);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, local + QPointF(dx, 0), global + QPointF(dx, 0), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &release);
    }
};

TEST_F(ColumnViewFixture, DividerDragsClampAndWidthsBelongToDepths) {
    EXPECT_EQ(view.width(0), 250);
    dragDivider(0, -400);
    // 250 - 400 would be negative, so the lower limit of 140 holds; the next drag, 140 + 2000,
    // stops at the upper limit of 700.
    EXPECT_EQ(view.width(0), 140);
    // The release must clear the start of the drag, or the next one would measure from an old
    // width.
    EXPECT_FALSE(view.dividerDragStart);
    dragDivider(0, 2000);
    EXPECT_EQ(view.width(0), 700);
    dragDivider(0, 5);  // below the drag distance
    EXPECT_EQ(view.width(0), 700);
    EXPECT_EQ(view.column(0)->width(), 700);

    clickRow(0, 0);  // opens Work
    ASSERT_EQ(view.columnCount(), 2);
    dragDivider(1, -50);
    EXPECT_EQ(view.width(1), 200);
    view.setRoot({});  // a new scope keeps the widths
    EXPECT_EQ(view.width(1), 200);
    // The second column is closed by now, yet its width is still remembered for that depth.
    EXPECT_EQ(view.columnCount(), 1);
}

TEST_F(ColumnViewFixture, FitAddsRoomToTheWidestNameWithinTheLimits) {
    // A fit adds 92 to the name's width: 300 gives 392, while 10 gives 102 and is raised to 140. A
    // width of 0 means there is no name to fit and gives no result.
    EXPECT_EQ(ColumnView::fittedWidth(300), 392);
    EXPECT_EQ(ColumnView::fittedWidth(10), 140);
    EXPECT_EQ(ColumnView::fittedWidth(1000), 700);
    EXPECT_FALSE(ColumnView::fittedWidth(0));
    view.fitColumn(0);
    const QFontMetricsF metrics(options.rowFont(LibraryDisplayMode::columns));
    // The longest name in the first column is loose.txt, measured in the font the rows are drawn
    // with.
    EXPECT_EQ(view.width(0), ColumnView::fittedWidth(metrics.horizontalAdvance("loose.txt")));
    QTest::mouseDClick(view.dividerHandle(0), Qt::LeftButton);
    EXPECT_EQ(view.width(0), ColumnView::fittedWidth(metrics.horizontalAdvance("loose.txt")));
}

TEST_F(ColumnViewFixture, ClicksOpenColumnsAndMarkRows) {
    ASSERT_EQ(view.columnCount(), 1);
    clickRow(0, 0);  // Work
    EXPECT_THAT(calls, ::testing::ElementsAre("single -1"));
    ASSERT_EQ(view.columnCount(), 2);
    EXPECT_TRUE(view.column(0)->rowSelected(view.column(0)->entries()[0]));
    clickRow(0, 1);  // the empty Cairn: its column is empty
    // The empty Cairn's column replaces the one for Work, so the count stays at two.
    ASSERT_EQ(view.columnCount(), 2);
    EXPECT_TRUE(view.column(1)->entries().empty());
    EXPECT_FALSE(view.column(0)->rowSelected(view.column(0)->entries()[0]));

    clickRow(0, 0);
    clickRow(1, 1);  // todo.txt
    EXPECT_EQ(calls.back(), "single 12");
    // A file opens no further column.
    EXPECT_EQ(view.columnCount(), 2);
    // The Cairn above stays marked through its column selection.
    EXPECT_TRUE(view.column(0)->rowSelected(view.column(0)->entries()[0]));

    // Keys: Down moves in column 1, Left lets go, double-click opens the files.
    QTest::keyClick(&view, Qt::Key_Up);
    EXPECT_EQ(calls.back(), "single 11");
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_TRUE(view.selectedRecordIDs().empty());
    calls.clear();
    // The records to open come from selectedRecords, not from the click position. Work is among
    // them but must not be opened as a file.
    QTest::mouseDClick(view.column(1)->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 300));
    EXPECT_THAT(calls, ::testing::Contains("open 11"));
    EXPECT_THAT(calls, ::testing::Not(::testing::Contains("open -1")));
}

TEST_F(ColumnViewFixture, RenameFieldReportsTheNameOrNothing) {
    view.setRenamingRecordID(10);
    QLineEdit* field = view.findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "loose.txt");
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(&view, &down);
    // While the field is open the view leaves the arrow key unaccepted, so it does not move the
    // selection under the rename.
    EXPECT_FALSE(down.isAccepted());
    field->setText("kept.txt");
    QTest::keyClick(field, Qt::Key_Return);
    view.setRenamingRecordID(-1);  // the Cairn row
    field = nullptr;
    // The first field may still exist as a hidden child, so the visible one is picked.
    for (QLineEdit* candidate : view.findChildren<QLineEdit*>())
        if (candidate->isVisible()) field = candidate;
    ASSERT_TRUE(field);
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_THAT(calls, ::testing::ElementsAre("rename 10 kept.txt", "rename -1 <none>"));
}

// The field keeps the focus to the end; the view's own destructor takes it
// away, which must not finish the rename on a view half gone.
TEST_F(ColumnViewFixture, ARenameStillOpenWhenTheViewGoesEndsWithIt) {
    view.activateWindow();
    // A field can take the keyboard focus only in an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.setRenamingRecordID(10);
    QLineEdit* field = view.findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    field->setText("unfinished.txt");
    // Without the focus, destroying the view would cause no focus loss and the case would not be
    // exercised.
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    // This shows only that nothing was reported so far. The real trial comes after the body, when
    // the fixture destroys the view with the field still focused.
    EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace orvane

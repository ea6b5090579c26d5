/*
 * Checks the icon grid in two ways: plain functions for column counts, texts, the offline state
 * and drag payloads are called directly, and the view itself is driven with key and mouse events.
 * The view tests share a fixture whose make() builds and shows a grid, so it has to run before a
 * test touches the view. Callbacks write what the grid reports into the fixture's lists and
 * counter, which the tests then compare. Ids from a lasso are also handed back to the grid as its
 * selection, as an owner would do.
 */
#include "ui/files/icon_cell.h"
#include "ui/files/icon_grid_view.h"
#include "ui/files/record_table_model.h"
#include "ui/files/thumbnail_cache.h"
#include "ui/files/view_options.h"

#include "base/key_value_store.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>

#include "ui/files/files_test_support.h"

#include <gmock/gmock.h>

namespace orvane {
namespace {

// Without a name the id supplies one, so id 3 becomes "file 3.txt"; the path is built last because
// it uses the final name.
RecordItem file(std::int64_t id, std::string name = "") {
    RecordItem record;
    record.id = id;
    record.name = name.empty() ? "file " + std::to_string(id) + ".txt" : name;
    record.path = "/home/me/" + record.name;
    record.size = 1234;
    return record;
}

// The cases at 247 and 248 pin the exact step: two cells of at least 100 need 48 more for the
// space around them, so 247 still gives one column. A width of 0 also gives one column, never
// none. Cell widths are the icon plus 36 for 64 and 128, but 40 gives 90 rather than 76, so small
// icons meet a lower limit.
TEST(IconCell, ColumnCountFollowsWidthAndIconSize) {
    struct Case { double width, icon; int columns; };
    const Case cases[] = {{600, 64, 5}, {600, 40, 5}, {600, 128, 3}, {200, 64, 1}, {247, 64, 1}, {248, 64, 2}, {0, 64, 1}};
    for (const Case& c : cases) EXPECT_EQ(iconGridColumnCount(c.width, c.icon), c.columns) << c.width << " " << c.icon;
    EXPECT_EQ(iconCellMinWidth(40), 90);
    EXPECT_EQ(iconCellMinWidth(64), 100);
    EXPECT_EQ(iconCellMinWidth(128), 164);
}

// A negative id makes the record a cairn, and its size field then holds a number of items instead
// of bytes.
TEST(IconCell, TextsOfItemInfoTooltipsAndFonts) {
    RecordItem cairn;
    cairn.id = -7;
    // Only a count of 1 takes the singular; 0 is written with the plural.
    for (auto [count, text] : {std::pair{1, "1 item"}, {0, "0 items"}, {12, "12 items"}}) {
        cairn.size = count;
        EXPECT_EQ(iconItemInfo(cairn), text);
    }
    // The record still has its size of 1234, but a missing file shows a dash in its place.
    RecordItem missing = file(3);
    missing.missing = true;
    EXPECT_EQ(iconItemInfo(missing), QString::fromUtf8("\u2014"));
    RecordItem big = file(4);
    big.size = 1'234'567;
    EXPECT_EQ(iconItemInfo(big), "1.2 MB");

    EXPECT_EQ(itemInfoFontSize(10), 9);
    EXPECT_EQ(itemInfoFontSize(13), 11);
    // With a base size of 13, an icon of 40 shrinks the label to 10 while an icon of 64 leaves it
    // unchanged.
    EXPECT_EQ(iconLabelSize(13, 40), 10);
    EXPECT_EQ(iconLabelSize(13, 64), 13);

    // The flag decides whether a meaning match is explained: the same record shows its bare name
    // without it and name plus reason with it.
    RecordItem meaning = file(5, "notes.md");
    meaning.matchKind = MatchKind::meaning;
    EXPECT_EQ(iconCellTooltip(meaning, false), "notes.md");
    EXPECT_EQ(iconCellTooltip(meaning, true),
              QString::fromUtf8("notes.md \u2014 Related by meaning \u2014 your words aren\u2019t in this file"));
}

// The first record meets every condition: removable drive, known UUID, drive not mounted, and a
// file's id. Each variant below breaks just one of them and must stop being offline, although
// missing remains true in all three.
TEST(IconCell, OnlyFilesOnAnUnmountedRemovableDriveAreOffline) {
    RecordItem onDrive = file(1);
    onDrive.volumeRemovable = true;
    onDrive.volumeUUID = "A";
    onDrive.missing = true;
    EXPECT_TRUE(isOffline(onDrive, {}));
    EXPECT_FALSE(isOffline(onDrive, {"A"}));
    // No volume name was set, so the phrase falls back to "the drive".
    EXPECT_EQ(drivePhrase(onDrive), QString::fromUtf8("On the drive \u2014 reconnect the drive to open"));
    RecordItem fixed = onDrive;
    fixed.volumeRemovable = false;
    RecordItem noUUID = onDrive;
    noUUID.volumeUUID.reset();
    RecordItem cairn = onDrive;
    cairn.id = -2;
    for (const RecordItem& r : {fixed, noUUID, cairn}) EXPECT_FALSE(isOffline(r, {}));
}

// The view is declared after the settings, options and thumbnails it is built on, so it is
// destroyed before them.
struct GridFixture : ::testing::Test {
    MemoryKeyValueStore settings;
    ViewOptions options{settings};
    ThumbnailCache thumbnails{std::make_shared<testing::NoThumbnails>()};
    std::unique_ptr<RecordIconView> view;
    std::vector<int> moves;
    std::vector<std::set<std::int64_t>> lassoSelections;
    int deselects = 0;
    // Press, release, open and rename share one list, so a test can check their order as well as
    // their number.
    std::vector<std::pair<std::int64_t, std::string>> calls;

    // Record ids start at 1, so the cell at index i holds id i + 1. The default width of 600 gives
    // five columns, which the row arithmetic in the tests relies on.
    void make(int count, int width = 600) {
        view = std::make_unique<RecordIconView>(options, thumbnails, settings);
        RecordIconActions actions;
        // The step is only recorded and no selection moves, so successive keys do not influence
        // each other.
        actions.moveSelection = [this](int delta) {
            moves.push_back(delta);
            return true;
        };
        actions.selectionChanged = [this](const std::set<std::int64_t>& ids) {
            lassoSelections.push_back(ids);
            view->setSelectedRecordIDs(ids);
        };
        // Only counts. When a test finds the selection empty after a click, the grid cleared it
        // itself.
        actions.deselectAll = [this] { ++deselects; };
        actions.press = [this](const RecordItem& r, ClickModifiers) { calls.emplace_back(r.id, "press"); };
        actions.release = [this](const RecordItem& r, ClickModifiers) { calls.emplace_back(r.id, "release"); };
        actions.open = [this](const RecordItem& r) { calls.emplace_back(r.id, "open"); };
        actions.endRename = [this](const RecordItem& r, std::optional<std::string> name) {
            calls.emplace_back(r.id, "rename:" + name.value_or("<none>"));
        };
        view->setActions(actions);
        std::vector<RecordItem> records;
        for (int i = 0; i < count; ++i) records.push_back(file(i + 1));
        view->setRecords(records);
        view->resize(width, 400);
        view->show();
        // Events and geometry are only dependable once the window is exposed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // Cell frames are in content coordinates while mouse events use viewport coordinates, so the
    // scroll offset is taken off.
    QPoint centreOf(int index) const {
        return view->cellFrame(index).center().toPoint() - QPoint(0, view->verticalScrollBar()->value());
    }
};

// Up and Down step by the current column count, so they give 5 at first and 1 once the grid is
// narrowed to a single column.
TEST_F(GridFixture, ArrowsMoveByOneOrByARowAndAreLeftAloneWhileRenaming) {
    make(20);
    ASSERT_EQ(view->columnCount(), 5);
    for (auto [key, delta] : {std::pair{Qt::Key_Left, -1}, {Qt::Key_Right, 1}, {Qt::Key_Up, -5}, {Qt::Key_Down, 5}}) {
        moves.clear();
        QTest::keyClick(view.get(), key);
        EXPECT_THAT(moves, ::testing::ElementsAre(delta));
    }
    view->setIconSize(40);
    view->resize(200, 400);
    EXPECT_EQ(view->columnCount(), 1);
    moves.clear();
    QTest::keyClick(view.get(), Qt::Key_Down);
    EXPECT_THAT(moves, ::testing::ElementsAre(1));

    view->setRenamingRecordID(3);
    moves.clear();
    // The event is built by hand because its accepted flag is read afterwards, which keyClick
    // would not expose. Unaccepted means the key stays available to others.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &down);
    EXPECT_TRUE(moves.empty());
    EXPECT_FALSE(down.isAccepted());
}

TEST_F(GridFixture, ArrowsOnAnEmptyGridAreNotHandled) {
    make(0);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &right);
    EXPECT_FALSE(right.isAccepted());
    EXPECT_TRUE(moves.empty());
}

TEST_F(GridFixture, LassoReplacesTheSelectionOrKeepsTheBaseWithShift) {
    make(20);
    view->setSelectedRecordIDs({20});
    // Selecting a single record scrolls to it, and record 20 is in the fourth row. Back at the
    // top, content and viewport coordinates agree, so the cell frames below can be used as mouse
    // positions.
    view->verticalScrollBar()->setValue(0);
    // From the gap left of the first cell over the first two cells of row one.
    const QRectF first = view->cellFrame(0);
    const QPoint start(2, 2);
    const QPoint end = view->cellFrame(1).center().toPoint();
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, start);
    // The old selection is dropped on the press, before the mouse has moved.
    EXPECT_EQ(deselects, 1);
    QTest::mouseMove(view->viewport(), end);
    ASSERT_TRUE(view->lassoRect());
    EXPECT_EQ(view->selectedRecordIDs(), (std::set<std::int64_t>{1, 2}));
    // Shrinking back lets the second cell go.
    QTest::mouseMove(view->viewport(), first.center().toPoint());
    EXPECT_EQ(view->selectedRecordIDs(), (std::set<std::int64_t>{1}));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, first.center().toPoint());
    EXPECT_FALSE(view->lassoRect());

    view->setSelectedRecordIDs({20});
    view->verticalScrollBar()->setValue(0);
    deselects = 0;
    // Shift is also held as a key, since QTest::mouseMove has no argument for modifiers.
    QTest::keyPress(view.get(), Qt::Key_Shift);
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, start);
    QTest::mouseMove(view->viewport(), end);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, end);
    QTest::keyRelease(view.get(), Qt::Key_Shift);
    EXPECT_EQ(deselects, 0);
    // The base selection of 20 is joined with the two cells under the lasso instead of being
    // replaced.
    EXPECT_EQ(view->selectedRecordIDs(), (std::set<std::int64_t>{1, 2, 20}));
}

TEST_F(GridFixture, AClickOnEmptySpaceClearsWithoutDrawingALasso) {
    make(3);
    view->setSelectedRecordIDs({2});
    // Three cells fill part of the first row only, so the bottom right corner is empty. The move
    // of 3 pixels each way is too short to start a lasso.
    const QPoint empty(590, 390);
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, empty);
    QTest::mouseMove(view->viewport(), empty + QPoint(3, 3));
    EXPECT_FALSE(view->lassoRect());
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, empty + QPoint(3, 3));
    EXPECT_EQ(deselects, 1);
    EXPECT_TRUE(view->selectedRecordIDs().empty());
    EXPECT_TRUE(lassoSelections.empty());
}

// Index 2 is record 3. A double-click on a selected record opens the whole selection, here 2 and
// 5; Contains is used because presses and releases land in the same list. Opening from record 1,
// which is not selected, opens that one alone.
TEST_F(GridFixture, ClicksPressAndReleaseAndDoubleClicksOpenTheSelection) {
    make(6);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(2));
    EXPECT_THAT(calls, ::testing::ElementsAre(std::pair<std::int64_t, std::string>{3, "press"},
                                              std::pair<std::int64_t, std::string>{3, "release"}));
    calls.clear();
    view->setSelectedRecordIDs({2, 5});
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(4));
    EXPECT_THAT(calls, ::testing::Contains(std::pair<std::int64_t, std::string>{2, "open"}));
    EXPECT_THAT(calls, ::testing::Contains(std::pair<std::int64_t, std::string>{5, "open"}));
    calls.clear();
    view->openFrom(0);
    EXPECT_THAT(calls, ::testing::ElementsAre(std::pair<std::int64_t, std::string>{1, "open"}));
}

// Record 400 is in row 80 of five columns, far below a window 400 high. Selecting 1 and 2
// afterwards leaves the offset alone, although both are out of sight at the top.
TEST_F(GridFixture, SelectingOneRecordScrollsToItAndSeveralDoNot) {
    make(500);
    view->setSelectedRecordIDs({400});
    const int scrolled = view->verticalScrollBar()->value();
    EXPECT_GT(scrolled, 0);
    EXPECT_EQ(view->indexAt(centreOf(399)), 399);
    view->setSelectedRecordIDs({1, 2});
    EXPECT_EQ(view->verticalScrollBar()->value(), scrolled);
}

TEST_F(GridFixture, RenameFieldCommitsOrCancels) {
    make(4);
    view->setRenamingRecordID(2);
    ASSERT_TRUE(view->renameField());
    view->renameField()->setText("new.txt");
    // Fresh records that still list it leave the edit alone.
    view->setRecords(std::vector<RecordItem>(view->records()));
    ASSERT_TRUE(view->renameField());
    QTest::keyClick(view->renameField(), Qt::Key_Return);
    view->setRenamingRecordID(3);
    QTest::keyClick(view->renameField(), Qt::Key_Escape);
    // Exactly two entries also prove that the refresh above did not end the first edit.
    EXPECT_THAT(calls, ::testing::ElementsAre(std::pair<std::int64_t, std::string>{2, "rename:new.txt"},
                                              std::pair<std::int64_t, std::string>{3, "rename:<none>"}));
    // Records without it end the edit with no name.
    view->setRenamingRecordID(4);
    view->setRecords({file(1)});
    EXPECT_FALSE(view->renameField());
    EXPECT_EQ(calls.back(), (std::pair<std::int64_t, std::string>{4, "rename:<none>"}));
}

TEST_F(GridFixture, AnEmptyGridShowsProgressNoFilesOrNoResults) {
    make(0);
    auto* label = view->findChild<QLabel*>();
    auto* progress = view->findChild<QProgressBar*>();
    ASSERT_TRUE(label && progress);
    // Without search terms the typed text does not count as a search, so the label says there are
    // no files. With a term, the text is quoted as typed, leading space included.
    view->setSearch({}, false, " a\t");
    EXPECT_TRUE(label->isVisible());
    EXPECT_TRUE(label->text().contains("No Files"));
    view->setSearch({"ab"}, false, " ab");
    EXPECT_TRUE(label->text().contains(QString::fromUtf8("No Results for \u201c ab\u201d")));
    view->setSearch({"ab"}, true, "ab");
    EXPECT_FALSE(label->isVisible());
    EXPECT_TRUE(progress->isVisible());
    // A first record hides the progress bar even though the search is still marked as running.
    view->setRecords({file(1)});
    EXPECT_FALSE(progress->isVisible());
}

TEST(IconCell, DragPayloadsOfFilesAndCairns) {
    RecordItem cairn;
    cairn.id = -7;
    RecordItem one = file(42);
    // The caller owns the returned data, hence the smart pointer. A cairn with id -7 is written as
    // "cairn-7" and carries no URL.
    std::unique_ptr<QMimeData> data(recordMimeData({&one}));
    EXPECT_EQ(data->text(), "42");
    data.reset(recordMimeData({&cairn}));
    EXPECT_EQ(data->text(), "cairn-7");
    EXPECT_FALSE(data->hasUrls());
}

}  // namespace
}  // namespace orvane

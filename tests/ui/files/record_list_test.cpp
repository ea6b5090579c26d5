/*
 * Checks the table of records at two levels. Model tests set records and read cells back through
 * data() and its roles, without a window. View tests build the list on the fixture's options,
 * thumbnails and settings, send it keys or calls, and collect what its callbacks report. Tests of
 * saved columns destroy one view and build a second with new options on the same settings store,
 * which plays the part of a restart.
 */
#include "ui/files/record_icon.h"
#include "ui/files/record_list_view.h"
#include "ui/files/record_table_model.h"
#include "ui/files/thumbnail_cache.h"

#include "base/key_value_store.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gmock/gmock.h>

namespace orvane {
namespace {

using Model = RecordTableModel;

// Makes no picture for any path, so the invented paths in these tests need no files behind them.
class NoMaker final : public ThumbnailMaker {
public:
    std::optional<QImage> make(const std::string&, int) override { return std::nullopt; }
};

// The size of 1234 bytes is what the size column is later expected to show as "1 KB".
RecordItem listedFile(std::int64_t id, std::string name) {
    RecordItem record;
    record.id = id;
    record.name = name;
    record.diskName = name;
    record.path = "/home/me/" + name;
    record.kind = "PDF document";
    record.size = 1234;
    return record;
}

// Takes the cairn's positive id and negates it, the form in which a cairn appears among file
// records. The size field carries the item count, and an empty cairn is marked as having no
// content.
RecordItem cairnRow(std::int64_t cairnId, std::int64_t items) {
    RecordItem record;
    record.id = -cairnId;
    record.name = "Receipts";
    record.size = items;
    record.cairnHasContent = items > 0;
    return record;
}

// The settings come first because the options are built on them. They live as long as the test, so
// what one view saves can be read by the next.
struct ListFixture : ::testing::Test {
    MemoryKeyValueStore settings;
    ViewOptions options{settings};
    ThumbnailCache thumbnails{std::make_shared<NoMaker>()};
};

// Everything is turned into text, so an empty cell and a cell without a value both come back as an
// empty string.
QString cell(const Model& model, int row, int column, int role = Qt::DisplayRole) {
    return model.data(model.index(row, column), role).toString();
}

// The records differ in one state each, apart from the remote one, which is also missing and so
// settles which state wins. Files take rows 1 to 4, between two cairns.
TEST_F(ListFixture, RowsShowCairnsOfflineRemoteAndMissingFilesEachTheirOwnWay) {
    Model model(options);
    RecordItem offline = listedFile(1, "holiday.mov");
    offline.volumeRemovable = true;
    offline.volumeUUID = "UUID-A";
    offline.volumeName = "Backup";
    // A copy of the offline file without a drive name, which leads to the general wording "On the
    // drive".
    RecordItem unnamedDrive = offline;
    unnamedDrive.id = 2;
    unnamedDrive.volumeName.reset();
    RecordItem remote = listedFile(3, "thesis.pdf");
    remote.remoteDevice = "Studio";
    remote.missing = true;  // the other machine comes first
    RecordItem missing = listedFile(4, "gone.txt");
    missing.missing = true;
    model.setRecords({cairnRow(7, 1), offline, unnamedDrive, remote, missing, cairnRow(8, 2)});

    EXPECT_EQ(cell(model, 0, Model::size), "1 item");
    EXPECT_EQ(cell(model, 5, Model::size), "2 items");
    EXPECT_EQ(cell(model, 0, Model::filename), "");
    EXPECT_EQ(cell(model, 0, Model::notes), "");
    // A cairn has no dates to show, so both date columns hold a dash, whereas filename and notes
    // stay blank.
    EXPECT_EQ(cell(model, 0, Model::modified), u8"\u2014");
    EXPECT_EQ(cell(model, 0, Model::created), u8"\u2014");
    EXPECT_EQ(cell(model, 1, Model::size), "1 KB");

    using Style = Model::NameStyle;
    // Entry i belongs to row i + 1, since row 0 is a cairn; the loop therefore reads row - 1.
    const std::vector<std::pair<Style, QString>> expected = {
        {Style::offline, u8"On Backup \u2014 reconnect the drive to open"},
        {Style::offline, u8"On the drive \u2014 reconnect the drive to open"},
        {Style::remote, "This file is on Studio. Open it there, or copy it onto this computer."},
        {Style::missing, "Original file is missing"},
    };
    for (int row = 1; row <= 4; ++row) {
        // Adds the row number to a failure message, which would otherwise be the same for all four
        // passes.
        SCOPED_TRACE(row);
        EXPECT_EQ(Style(model.data(model.index(row, Model::title), Model::NameStyleRole).toInt()), expected[row - 1].first);
        EXPECT_EQ(cell(model, row, Model::title, Qt::ToolTipRole), expected[row - 1].second);
    }
    EXPECT_TRUE(model.data(model.index(4, Model::title), Qt::FontRole).value<QFont>().italic());

    // Mounting the drive changes the row without setting the records again: the style returns to
    // normal and the tooltip becomes the path.
    model.setMountedVolumeUUIDs({"UUID-A"});
    EXPECT_EQ(Style(model.data(model.index(1, Model::title), Model::NameStyleRole).toInt()), Style::normal);
    EXPECT_EQ(cell(model, 1, Model::title, Qt::ToolTipRole), "/home/me/holiday.mov");
}

TEST_F(ListFixture, SearchRowsMarkTermsAndMeaningMatches) {
    Model model(options);
    RecordItem meaning = listedFile(1, "Annual Report");
    meaning.matchKind = MatchKind::meaning;
    meaning.matchSnippet = "revenue grew";
    RecordItem words = listedFile(2, "notes");
    words.matchKind = MatchKind::words;
    words.matchSnippet = "";
    model.setRecords({meaning, words});
    // The match kind alone is not enough; the mark appears only once search terms are set.
    EXPECT_FALSE(model.data(model.index(0, Model::title), Model::MeaningMatchRole).toBool()) << "no search shown";
    model.setSearchTerms({"ann", "nnual", "report"});
    EXPECT_TRUE(model.data(model.index(0, Model::title), Model::MeaningMatchRole).toBool());
    EXPECT_FALSE(model.data(model.index(1, Model::title), Model::MeaningMatchRole).toBool());
    EXPECT_EQ(cell(model, 0, Model::title, Qt::ToolTipRole), "revenue grew");
    // An empty snippet does not replace the tooltip, which stays the path.
    EXPECT_EQ(cell(model, 1, Model::title, Qt::ToolTipRole), "/home/me/notes");
    // Each range is a point holding start and end, the end not included. In "Annual Report", "ann"
    // covers 0 to 3, "nnual" 1 to 6 and "report" 7 to 13. Ranges of different terms may overlap
    // and are not merged.
    const QVariantList ranges = model.data(model.index(0, Model::title), Model::HighlightRole).toList();
    ASSERT_EQ(ranges.size(), 3);
    EXPECT_EQ(ranges[0].toPoint(), QPoint(0, 3));
    EXPECT_EQ(ranges[1].toPoint(), QPoint(1, 6));
    EXPECT_EQ(ranges[2].toPoint(), QPoint(7, 13));
}

// The search for a term resumes after its last match, so "aaa" holds "aa" once, at 0 to 2, while
// "Banana" holds "an" at 1 and at 3. In the last case the text has two code units but three once
// lower-cased, so "x" is found at 2 to 3, past the end.
TEST(HighlightRangesTest, EveryOccurrenceCountsAndUnmappableRangesAreSkipped) {
    using Ranges = std::vector<std::pair<int, int>>;
    EXPECT_EQ(highlightRanges("aaa", {"aa"}), (Ranges{{0, 2}}));
    EXPECT_EQ(highlightRanges("Banana", {"an"}), (Ranges{{1, 3}, {3, 5}}));
    EXPECT_EQ(highlightRanges("Report", {}), Ranges{});
    // "İ" lower-cases to two code units; the match past the shown text is dropped.
    EXPECT_EQ(highlightRanges(QString::fromUtf8(u8"\u0130x"), {"x"}), Ranges{});
}

TEST_F(ListFixture, DragsCarryTheRecordPayloadAndFileURLs) {
    Model model(options);
    model.setRecords({listedFile(42, "a.pdf"), cairnRow(7, 3)});
    // Two cells of the same row are dragged, and the record must still appear once in the text and
    // once among the URLs. The caller owns the returned data.
    std::unique_ptr<QMimeData> fileDrag(model.mimeData({model.index(0, 0), model.index(0, 3)}));
    EXPECT_EQ(fileDrag->text(), "42");
    EXPECT_EQ(fileDrag->data(kRecordIdsMimeType), "42");
    ASSERT_EQ(fileDrag->urls().size(), 1);
    EXPECT_EQ(fileDrag->urls()[0], QUrl::fromLocalFile("/home/me/a.pdf"));
    std::unique_ptr<QMimeData> cairnDrag(model.mimeData({model.index(1, 0)}));
    EXPECT_EQ(cairnDrag->text(), "cairn-7");
    EXPECT_TRUE(cairnDrag->urls().isEmpty());
}

// The first tag, "work", supplies the colour. The expected colour is opaque, but rgb() leaves
// alpha out, so transparency is compared separately, with a tolerance for rounding. A row without
// tags gives an invalid colour, meaning no tint.
TEST_F(ListFixture, RowsAreTintedByTheirFirstTag) {
    Model model(options);
    RecordItem tagged = listedFile(1, "a");
    tagged.tags = {"work", "home"};
    model.setRecords({tagged, listedFile(2, "b")});
    model.setTagColors({{"work", "#336699"}});
    const QColor tint = model.data(model.index(0, Model::kind), Model::TintRole).value<QColor>();
    EXPECT_EQ(tint.rgb(), QColor(0x33, 0x66, 0x99).rgb());
    EXPECT_NEAR(tint.alphaF(), 0.28, 0.01);
    EXPECT_FALSE(model.data(model.index(1, Model::kind), Model::TintRole).value<QColor>().isValid());
    EXPECT_EQ(autoPresetId(""), "graphite");
}

TEST_F(ListFixture, ASelectedTaggedRowIsHoneyWithOrWithoutFocus) {
    RecordListView view(options, thumbnails, settings);
    RecordItem tagged = listedFile(1, "a");
    tagged.tags = {"work"};
    view.setRecords({tagged, listedFile(2, "b")});
    view.setTagColors({{"work", "#336699"}});
    view.setSelectedRecordIDs({1});
    view.resize(600, 200);
    view.show();
    const QRect row = view.visualRect(view.model()->index(0, Model::title));
    // The row must be wide enough for the sampled pixel near its right edge to lie clear of the
    // one-letter name.
    ASSERT_GT(row.width(), 40);
    const QImage picture = view.viewport()->grab().toImage();
    // The view must not have focus at this point, so the pixel shows the colour of an inactive
    // selection.
    ASSERT_FALSE(view.hasFocus());
    // An exact match proves that the tag's tint is not mixed into the selection colour.
    EXPECT_EQ(picture.pixelColor(row.right() - 2, row.top() + 1).rgb(), honeyColor().rgb());
}

// The inner block destroys the first view and its menu before the second view is built, so the
// hidden column can only come from the settings.
TEST_F(ListFixture, UncheckingNotesHidesItAndItStaysHiddenAfterARebuild) {
    {
        RecordListView view(options, thumbnails, settings);
        std::unique_ptr<QMenu> menu(view.buildColumnsMenu());
        ASSERT_EQ(menu->actions().size(), 7);
        // Position 1 in the menu is the notes column; the text check guards against a change of
        // order.
        QAction* notes = menu->actions()[1];
        EXPECT_EQ(notes->text(), "Notes");
        EXPECT_TRUE(notes->isChecked());
        // Triggering a checked action unchecks it, and the open view must hide the column at once.
        notes->trigger();
        EXPECT_TRUE(view.horizontalHeader()->isSectionHidden(Model::notes));
    }
    ViewOptions restarted(settings);
    RecordListView rebuilt(restarted, thumbnails, settings);
    EXPECT_TRUE(rebuilt.horizontalHeader()->isSectionHidden(Model::notes));
    EXPECT_FALSE(rebuilt.horizontalHeader()->isSectionHidden(Model::size));
    std::unique_ptr<QMenu> menu(rebuilt.buildColumnsMenu());
    EXPECT_FALSE(menu->actions()[1]->isChecked());
    // The option is changed directly, past the menu, and the view must still keep its title
    // column.
    restarted.setColumn("title", false);
    EXPECT_FALSE(rebuilt.horizontalHeader()->isSectionHidden(Model::title)) << "the title cannot be hidden";
}

TEST_F(ListFixture, ColumnWidthsAndOrderPersistWithinTheirLimits) {
    {
        RecordListView view(options, thumbnails, settings);
        // Asks for 500 and ends at 110, the upper limit of the size column; the limited width is
        // what the rebuilt view shows.
        view.horizontalHeader()->resizeSection(Model::size, 500);
        // moveSection works with positions on screen, so the logical column is first translated
        // into its current position.
        view.horizontalHeader()->moveSection(view.horizontalHeader()->visualIndex(Model::kind), 0);
        EXPECT_EQ(view.horizontalHeader()->sectionSize(Model::size), 110);
    }
    ViewOptions restarted(settings);
    RecordListView rebuilt(restarted, thumbnails, settings);
    EXPECT_EQ(rebuilt.horizontalHeader()->logicalIndex(0), Model::kind);
    EXPECT_EQ(rebuilt.horizontalHeader()->sectionSize(Model::size), 110);
}

// The callbacks write into local variables, which stand in for the owner of the list.
TEST_F(ListFixture, KeysClicksAndSortingReachTheOwner) {
    RecordListView view(options, thumbnails, settings);
    std::vector<std::int64_t> opened;
    int quickLooks = 0;
    SortOrder sortOrder;
    std::set<std::int64_t> selection;
    RecordListActions actions;
    actions.open = [&](const RecordItem& r) { opened.push_back(r.id); };
    actions.quickLookSelection = [&] { ++quickLooks; };
    // The answer tells the view whether a rename began; with two records selected it is false, and
    // F2 must then stay unhandled.
    actions.beginRenameSelection = [&] { return selection.size() == 1; };
    actions.sortOrderChanged = [&](const SortOrder& order) { sortOrder = order; };
    actions.selectionChanged = [&](const std::set<std::int64_t>& ids) { selection = ids; };
    view.setActions(actions);
    view.setRecords({listedFile(1, "b"), listedFile(2, "a"), listedFile(3, "c")});
    view.resize(800, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    view.selectRow(0);
    EXPECT_EQ(selection, (std::set<std::int64_t>{1}));
    QTest::keyClick(&view, Qt::Key_Space);
    EXPECT_EQ(quickLooks, 1);

    view.setSelectedRecordIDs({1, 3});
    // Set by hand so that the rename answer does not depend on whether a selection made from code
    // is reported back.
    selection = {1, 3};
    // Sent as an event object because the test needs its accepted flag afterwards.
    QKeyEvent rename(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &rename);
    EXPECT_FALSE(rename.isAccepted()) << "F2 with two rows selected is left alone";

    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_THAT(opened, ::testing::ElementsAre(1, 3));  // once each, in list order
    opened.clear();
    view.selectRow(1);
    emit view.doubleClicked(view.model()->index(1, Model::kind));  // as the body's double-click does
    EXPECT_THAT(opened, ::testing::ElementsAre(2));

    // A click on a header is imitated by sorting through the view; the column becomes a sort
    // field, and true stands for ascending.
    view.sortByColumn(Model::size, Qt::AscendingOrder);
    EXPECT_EQ(sortOrder, (SortOrder{{SortKey::Field::size, true}}));
}

TEST_F(ListFixture, AnEmptyListShowsProgressWhileSearchingAndThenNoResults) {
    RecordListView view(options, thumbnails, settings);
    auto* progress = view.findChild<QProgressBar*>();
    auto* noResults = view.findChild<QLabel*>();
    ASSERT_TRUE(progress && noResults);
    // The view is never shown, so isVisible() would be false throughout. isVisibleTo() tells
    // whether each child would appear if the view did.
    const auto shown = [&] { return std::pair(progress->isVisibleTo(&view), noResults->isVisibleTo(&view)); };
    // Text without any search terms is not a search, so neither widget appears.
    view.setSearch({}, false, " a\t");
    EXPECT_EQ(shown(), std::pair(false, false));
    view.setSearch({"ab"}, true, "ab");
    EXPECT_EQ(shown(), std::pair(true, false));
    view.setSearch({"ab"}, false, " ab ");
    EXPECT_EQ(shown(), std::pair(false, true));
    EXPECT_THAT(noResults->text().toStdString(), ::testing::HasSubstr("No Results for"));
    // Records end the empty state although the search terms are still set.
    view.setRecords({listedFile(1, "ab.txt")});
    EXPECT_EQ(shown(), std::pair(false, false));
}

// Each edit must be reported exactly once: with the text on Return, and with no name on Escape.
TEST_F(ListFixture, AnInlineRenameEndsOnceWithTheNameOrWithNothing) {
    RecordListView view(options, thumbnails, settings);
    std::vector<std::pair<std::int64_t, std::optional<std::string>>> ended;
    RecordListActions actions;
    actions.endRename = [&](const RecordItem& r, std::optional<std::string> name) { ended.emplace_back(r.id, name); };
    int quickLooks = 0;
    actions.quickLookSelection = [&] { ++quickLooks; };
    view.setActions(actions);
    view.setRecords({listedFile(1, "a.txt"), listedFile(2, "b.txt")});
    view.resize(800, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    view.setRenamingRecordID(2);
    // The open editor is fetched from the title cell of row 1, which holds record 2. The null
    // check matters because the lines after it use the field directly.
    auto* field = qobject_cast<QLineEdit*>(view.indexWidget(view.model()->index(1, Model::title)));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "b.txt");
    QTest::keyClick(field, Qt::Key_Space);  // goes to the field, not to Quick Look
    EXPECT_EQ(quickLooks, 0);
    field->setText("renamed.txt");
    QTest::keyClick(field, Qt::Key_Return);
    QCoreApplication::processEvents();  // the delegate commits on its next turn
    // Catches a second report of the same edit, and stops the test before it reads an entry that
    // does not exist.
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0], (std::pair<std::int64_t, std::optional<std::string>>{2, "renamed.txt"}));

    view.setRenamingRecordID(1);
    // Record 1 is in row 0 and has an editor of its own, so the pointer from the first edit must
    // be replaced.
    field = qobject_cast<QLineEdit*>(view.indexWidget(view.model()->index(0, Model::title)));
    ASSERT_NE(field, nullptr);
    QTest::keyClick(field, Qt::Key_Escape);
    QCoreApplication::processEvents();
    ASSERT_EQ(ended.size(), 2u);
    EXPECT_EQ(ended[1], (std::pair<std::int64_t, std::optional<std::string>>{1, std::nullopt}));
}

}  // namespace
}  // namespace orvane

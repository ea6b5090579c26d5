/*
 * Drives the info pane over a real library in two ways. One fixture hands it a runner that just
 * queues loads and an inspector that makes up its cards, so a test decides when, and in which
 * order, a reading finishes: a change of selection settles the pane into its first state, and
 * finishLoad then delivers the cards that were read. The other fixture opens the main window, or
 * gives the pane an empty runner, so that loads run by themselves while the test waits. Edits made
 * in the pane are checked in the model and in the store.
 */
#include "ui/info/info_sidebar_view.h"

#include "library/organising_fixture.h"
#include "store/index_store_cairns.h"
#include "store/index_store_scopes.h"
#include "ui/sidebar/sidebar_view.h"
#include "ui/files/record_list_view.h"
#include "ui/window/main_window_view.h"
#include "ui/kit/theme.h"
#include "ui/window/pane_split.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>

using namespace orvane;

namespace {

using Kind = InfoPaneState::Kind;

// The pane over a real library, its loads queued for the test to run in the
// order it chooses, and a stand-in inspector that says which file it read.
class InfoSidebarTest : public OrganisingTest {
protected:
    // The files and the Cairn are added after the model is made, so the model refreshes and
    // settles before the pane is built on it; otherwise the pane could start from old rows. Of the
    // five files just files[0] is in the Cairn.
    void SetUp() override {
        OrganisingTest::SetUp();
        makeModel();
        for (int i = 0; i < 5; ++i) files.push_back(addDocument("/docs/f" + std::to_string(i) + ".txt", "words " + std::to_string(i)));
        travel = *store->cairnsFacet().createCairn("Travel", std::nullopt);
        EXPECT_TRUE(store->cairnsFacet().addFiles({files[0]}, travel));
        model->refreshSidebar();
        model->refreshRecords();
        settle();
        // The runner only stores the load, so nothing is read until a test runs it. The inspector
        // builds its cards from the record handed to it and from tallCards and longValue, which it
        // looks at when the load runs, so a test may set them after SetUp.
        pane = std::make_unique<InfoSidebarView>(
            model, settings, [this](std::function<void()> load) { loads.push_back(std::move(load)); },
            [this](const RecordItem& r, const MediaInspector::Environment&) {
                // Counted first and then used as the section's id, so two readings in a test give
                // different ids.
                ++inspected;
                InfoSection file;
                file.id = std::to_string(inspected);
                file.title = "File";
                file.rows.push_back({"", "Name", r.name});
                // Taken from the id's parity, so that files with neighbouring ids differ in this
                // row.
                file.rows.push_back({"", "Kind", r.id % 2 ? "Odd" : "Even"});
                if (!longValue.empty()) file.rows.push_back({"", "Fullbanner", longValue});
                std::vector<InfoSection> cards{file};
                for (int i = 0; i < tallCards; ++i) {
                    InfoSection tall{"tall" + std::to_string(i), "Track #" + std::to_string(i + 1), "film", {}, {}};
                    for (int k = 0; k < 12; ++k) tall.rows.push_back({"", "Row " + std::to_string(k), "A value of row " + std::to_string(k)});
                    cards.push_back(std::move(tall));
                }
                return cards;
            });
        pane->resize(320, 700);
    }
    void TearDown() override {
        // The pane goes before the base class takes down what it was built on.
        pane.reset();
        OrganisingTest::TearDown();
    }
    // Settles after the change, so the pane has its new state and any load it wants is queued, but
    // no file has been read yet.
    void select(std::set<std::int64_t> ids) {
        model->setSelectedRecordIDs(std::move(ids));
        settle();
    }
    // Runs the oldest queued load and delivers what it posts to the pane.
    void finishLoad() {
        // A failed ASSERT leaves this helper, not the test that called it.
        ASSERT_FALSE(loads.empty());
        // Taken out of the queue before it runs, so the queue is already in order if running it
        // adds another load.
        auto load = std::move(loads.front());
        loads.erase(loads.begin());
        load();
        // The load posts its result; unless that is delivered here, the pane would still show the
        // cards from before.
        QCoreApplication::sendPostedEvents();
    }
    // Gathers a label's values across the shown cards, in their order. An empty result means that
    // no card has such a row, which a test can use to tell the record's own card from the
    // inspector's.
    std::vector<std::string> sectionValues(const std::string& label) const {
        std::vector<std::string> out;
        for (const auto& s : pane->sections()) {
            for (const auto& r : s.rows) {
                if (r.label == label) out.push_back(r.value);
            }
        }
        return out;
    }

    std::vector<std::int64_t> files;
    std::int64_t travel = 0;
    // Queued loads, oldest first. A load left here has not run, so tests that do not care about
    // reading clear the queue at the end.
    std::vector<std::function<void()>> loads;
    // Goes up by one for each file read, so 0 means that no load reached the inspector.
    int inspected = 0;
    int tallCards = 0;  // cards of twelve rows each after the File card
    std::string longValue;  // a row of its own on the File card when set
    std::unique_ptr<InfoSidebarView> pane;
};

TEST_F(InfoSidebarTest, TheStateFollowsTheSelection) {
    EXPECT_EQ(pane->shownKind(), Kind::nothing);

    model->setSelection(SidebarItem::cairn(travel));
    settle();
    EXPECT_EQ(pane->shownKind(), Kind::cairn);
    auto* count = pane->findChild<QLabel*>("cairnItemCount");
    ASSERT_NE(count, nullptr);
    // Singular for one; an empty Cairn says "0 items", as the next test checks.
    EXPECT_EQ(count->text(), "1 item");

    model->setSelection(SidebarItem::cairn(987654));  // a Cairn that no longer exists
    settle();
    EXPECT_EQ(pane->shownKind(), Kind::nothing);

    model->setSelection(SidebarItem::all());
    settle();
    // One file gives its details, two or three a comparison, four a summary and none the empty
    // state. Three and four files are the two sides of the edge where comparing stops.
    const std::vector<std::pair<std::set<std::int64_t>, Kind>> cases = {
        {{files[0]}, Kind::file},
        {{files[0], files[1]}, Kind::comparison},
        {{files[0], files[1], files[2]}, Kind::comparison},
        {{files[0], files[1], files[2], files[3]}, Kind::summary},
        {{}, Kind::nothing},
    };
    for (const auto& [ids, kind] : cases) {
        select(ids);
        EXPECT_EQ(pane->shownKind(), kind) << ids.size() << " selected";
    }
    // Four files are summarised from the rows alone: nothing is read for them.
    EXPECT_EQ(inspected, 0);
    loads.clear();
}

TEST_F(InfoSidebarTest, AnEmptyCairnCountsNoItemsAndABadColourFallsBackToHoney) {
    const auto empty = *store->cairnsFacet().createCairn("Empty", std::nullopt);
    // Two digits are too few for a colour, yet the store accepts the text. It is turned down
    // later, where the tint is worked out and honey takes its place.
    EXPECT_TRUE(store->cairnsFacet().setCairnColor(empty, std::string("#12")));
    model->refreshSidebar();
    settle();
    model->setSelection(SidebarItem::cairn(empty));
    settle();
    EXPECT_EQ(pane->findChild<QLabel*>("cairnItemCount")->text(), "0 items");
    const auto state = InfoPaneState::of(*model);
    EXPECT_EQ(sidebarColor(cairnTint(state.cairnColor, SidebarColor::honey()), pane->palette()), Theme::honey());
}

TEST_F(InfoSidebarTest, ALoadForASelectionTheUserLeftIsDropped) {
    select({files[0]});
    select({files[1]});
    ASSERT_EQ(loads.size(), 2u);
    // The first selection's load ends last of all and changes nothing.
    auto first = std::move(loads.front());
    // With the first load out of the queue, finishLoad takes the second one.
    loads.erase(loads.begin());
    finishLoad();
    EXPECT_EQ(pane->loadedFor(), std::set<std::int64_t>{files[1]});
    first();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(pane->loadedFor(), std::set<std::int64_t>{files[1]});
    EXPECT_EQ(sectionValues("Name"), std::vector<std::string>{"f1.txt"});
    // It stopped before reading its file, too.
    EXPECT_EQ(inspected, 1);
}

TEST_F(InfoSidebarTest, ThreeFilesAreComparedInListOrder) {
    select({files[0], files[1], files[2]});
    ASSERT_EQ(loads.size(), 1u);
    QSignalSpy loaded(pane.get(), &InfoSidebarView::loaded);
    finishLoad();
    EXPECT_EQ(loaded.count(), 1);
    // The three File cards merge into one section with a row for each label, and each row holds a
    // value for each file.
    ASSERT_EQ(pane->comparison().size(), 1u);
    const auto& rows = pane->comparison()[0].rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].label, "Name");
    // The names are f0.txt, f1.txt and f2.txt, yet this row is not marked: Name is exempt from
    // being shown as a difference.
    EXPECT_FALSE(rows[0].differs);
    EXPECT_TRUE(rows[1].differs);  // odd and even ids
    EXPECT_EQ(rows[0].values.size(), 3u);
}

// The File cards show as soon as the files are selected, the columns of a
// comparison with them; the cards the tools read follow when they answer.
TEST_F(InfoSidebarTest, TheFileCardsShowBeforeTheFilesAreRead) {
    pane->resize(760, 700);  // room for three columns side by side
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    select({files[0], files[1], files[2]});
    ASSERT_EQ(loads.size(), 1u);
    // The load still waits in the queue, so the cards checked next can come from the records
    // alone.
    EXPECT_EQ(inspected, 0);
    ASSERT_FALSE(pane->comparison().empty());
    EXPECT_EQ(pane->comparison()[0].title, "File");
    ASSERT_FALSE(pane->comparison()[0].rows.empty());
    const CompareRow& names = pane->comparison()[0].rows[0];
    EXPECT_EQ(names.label, "Name");
    EXPECT_EQ(names.values, (std::vector<std::optional<std::string>>{"f0.txt", "f1.txt", "f2.txt"}));
    QWidget* row = pane->findChild<QWidget*>("infoComparison");
    ASSERT_NE(row, nullptr);
    int columns = 0;
    // Counts the direct children that are named after a file and not hidden; other children of the
    // row are passed over.
    for (QWidget* column : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        columns += column->accessibleName().endsWith(".txt") && !column->isHidden();
    EXPECT_EQ(columns, 3);
    // A date too long beside its label goes onto the line below it, whole and level in every column.
    QCoreApplication::processEvents();
    // The Modified value of each column is found by its accessible name, and its top is measured
    // in the coordinates of the common parent, so that equal numbers mean one level line.
    std::vector<int> levels;
    for (QLabel* value : row->findChildren<QLabel*>()) {
        if (value->accessibleName() != "Modified" || value->isHidden()) continue;
        // The character is the ellipsis that marks a shortened text.
        EXPECT_FALSE(value->text().contains(QChar(0x2026))) << value->text().toStdString();
        EXPECT_FALSE(value->text().isEmpty());
        levels.push_back(value->mapTo(row, QPoint(0, 0)).y());
    }
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[0], levels[1]);
    EXPECT_EQ(levels[1], levels[2]);
    EXPECT_TRUE(pane->loadedFor().empty());
    finishLoad();
    EXPECT_EQ(pane->loadedFor(), (std::set<std::int64_t>{files[0], files[1], files[2]}));
    ASSERT_EQ(pane->comparison().size(), 1u);
    EXPECT_EQ(pane->comparison()[0].rows.size(), 2u);  // the stand-in inspector's Name and Kind

    select({files[3]});
    EXPECT_EQ(sectionValues("Name"), std::vector<std::string>{"f3.txt"});
    EXPECT_FALSE(sectionValues("Size").empty()) << "the File card as the record gives it";
    finishLoad();
    EXPECT_TRUE(sectionValues("Size").empty()) << "the stand-in inspector's cards";
}

// In a pane too narrow for a column each, the compared files go one under
// another across its width, none cut off at its edge; with the room, side by side.
TEST_F(InfoSidebarTest, ComparedFilesGoOneUnderAnotherWhereThePaneHasNoRoomForTheirColumns) {
    // The pane is 320 wide from SetUp, too little for three columns.
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    select({files[0], files[1], files[2]});
    QWidget* row = pane->findChild<QWidget*>("infoComparison");
    ASSERT_NE(row, nullptr);
    const auto columns = [&] {
        std::vector<QWidget*> shown;
        for (QWidget* column : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (column->accessibleName().endsWith(".txt") && !column->isHidden()) shown.push_back(column);
        }
        return shown;
    };
    // A scroll area keeps its content in a viewport, so two steps up from the content lead to the
    // area itself. The assertion below fails if another widget is put between them.
    auto* scroll = qobject_cast<QScrollArea*>(row->parentWidget()->parentWidget());
    ASSERT_NE(scroll, nullptr);
    QCoreApplication::processEvents();
    ASSERT_EQ(columns().size(), 3u);
    // Holds the last pixel row of the column before. A column at y 0 with a height of 200 gives
    // 199, so the next must start at 200 or further down; -1 lets the first start at 0.
    int below = -1;
    for (QWidget* column : columns()) {
        SCOPED_TRACE(column->accessibleName().toStdString());
        EXPECT_GT(column->y(), below);
        below = column->y() + column->height() - 1;
        EXPECT_LE(column->width(), scroll->viewport()->width());
        // Allows two pixels of slack under the full width.
        EXPECT_GE(column->width(), scroll->viewport()->width() - 2);
    }
    // A maximum of 0 means there is nothing to scroll to sideways.
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);

    pane->resize(760, 700);
    QCoreApplication::processEvents();
    // Looked up again once the new layout has run, in the order the row holds them, which must
    // also be their order from left to right.
    const auto wide = columns();
    ASSERT_EQ(wide.size(), 3u);
    EXPECT_EQ(wide[0]->y(), wide[1]->y());
    EXPECT_EQ(wide[1]->y(), wide[2]->y());
    EXPECT_LT(wide[0]->x(), wide[1]->x());
    EXPECT_LT(wide[1]->x(), wide[2]->x());
}

TEST_F(InfoSidebarTest, CardsTallerThanThePaneScrollInsteadOfSquashing) {
    // Set before the load runs, since the inspector reads it then. Four cards of twelve rows are
    // more than a height of 500 can hold.
    tallCards = 4;
    pane->resize(320, 500);
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    select({files[0]});
    finishLoad();
    QCoreApplication::processEvents();
    QScrollArea* details = nullptr;
    for (auto* area : pane->findChildren<QScrollArea*>()) {
        // Picked by its accessible name, in case the pane holds other scroll areas.
        if (area->accessibleName() == "Details") details = area;
    }
    ASSERT_NE(details, nullptr);
    EXPECT_GT(details->verticalScrollBar()->maximum(), 0);
    // Every line of every card keeps at least the height of its text.
    int rows = 0;
    for (QLabel* label : pane->findChild<QWidget*>("infoCards")->findChildren<QLabel*>()) {
        // The values of the tall cards start this way, so the File card and the row labels are
        // left out.
        if (!label->text().startsWith("A value")) continue;
        ++rows;
        EXPECT_GE(label->height(), label->fontMetrics().height()) << label->text().toStdString();
    }
    // Guards the loop above: with no label found, the height check would pass without having
    // tested anything.
    EXPECT_EQ(rows, 4 * 12);
}

TEST_F(InfoSidebarTest, OneLongUnbrokenValueWrapsInsteadOfWideningTheColumn) {
    // Holds no space to break at, and is far longer than a line in a pane 320 wide.
    longValue = "This_is_pdfTeX,_Version_3.141592653-2.6-1.40.24_(TeX_Live_2022/Debian)_kpathsea_version_6.3.4";
    pane->resize(320, 600);
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    select({files[1]});
    finishLoad();
    QCoreApplication::processEvents();
    const QWidget* cards = pane->findChild<QWidget*>("infoCards");
    EXPECT_LE(cards->width(), pane->width());
    bool sawKind = false, sawLong = false;
    for (QLabel* label : cards->findChildren<QLabel*>()) {
        // The file's id decides which of the two it gets, so both are accepted.
        if (label->text() == "Odd" || label->text() == "Even") {
            sawKind = true;
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << "Kind keeps its value";
        }
        // Found by its tooltip, which carries the whole value unchanged.
        if (label->toolTip() == QString::fromStdString(longValue)) {
            sawLong = true;
            EXPECT_LE(label->geometry().right(), cards->width());
            EXPECT_GT(label->height(), label->fontMetrics().height()) << "it wraps onto more lines";
        }
    }
    EXPECT_TRUE(sawKind);
    EXPECT_TRUE(sawLong);
}

TEST_F(InfoSidebarTest, TheNoteIsSavedOnEveryChangeAndComesBackWithItsFile) {
    select({files[0]});
    auto* field = pane->notesField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->editor()->accessibleName(), "Note");
    QTest::keyClicks(field->editor(), "ab");
    // Each keystroke reached the rows at once and queued its write.
    EXPECT_EQ(model->selectedRecord()->notes, "ab");
    settle();
    EXPECT_EQ(store->scopesFacet().record(files[0])->notes, "ab");
    // Deleting both letters must store an empty note, not leave the last text behind.
    QTest::keyClick(field->editor(), Qt::Key_Backspace);
    QTest::keyClick(field->editor(), Qt::Key_Backspace);
    settle();
    EXPECT_EQ(store->scopesFacet().record(files[0])->notes, "");

    // The two spaces at the end check that the note is kept as typed and not trimmed.
    QTest::keyClicks(field->editor(), "kept  ");
    settle();
    select({files[1]});
    // A file without a note must empty the field, or the words of the file before would seem to
    // belong to this one.
    EXPECT_TRUE(pane->notesField()->editor()->toPlainText().isEmpty());
    select({files[0]});
    EXPECT_EQ(pane->notesField()->editor()->toPlainText(), "kept  ");
    EXPECT_EQ(store->scopesFacet().record(files[0])->notes, "kept  ");
    loads.clear();
}

TEST_F(InfoSidebarTest, OneNoteFieldShowsWhenTheSelectionMovesFromAFileToACairn) {
    select({files[0]});
    // No deferred deletion runs here, as none runs inside a context menu's loop.
    model->setSelection(SidebarItem::cairn(travel));
    settle();
    int shown = 0;
    // isVisibleTo asks whether a note would show if the pane were shown, which it is not in this
    // test. An old note still waiting for its deletion is found here too, so it must have been
    // hidden.
    for (auto* note : pane->findChildren<QWidget*>("infoNote")) shown += note->isVisibleTo(pane.get()) ? 1 : 0;
    EXPECT_EQ(shown, 1);
}

TEST_F(InfoSidebarTest, ACairnNoteIsTheCairns) {
    model->setSelection(SidebarItem::cairn(travel));
    settle();
    QTest::keyClicks(pane->notesField()->editor(), "trip");
    settle();
    // The model's copy and the stored row are both checked, as a note could look right in the pane
    // without having been saved.
    EXPECT_EQ(model->cairn(travel)->notes, "trip");
    const auto stored = store->cairnsFacet().cairns();
    const auto it = std::find_if(stored.begin(), stored.end(), [&](const Cairn& c) { return c.id == travel; });
    ASSERT_NE(it, stored.end());
    EXPECT_EQ(it->notes, "trip");
}

// A file and a Cairn may have the same row id: each keeps a note of its own.
TEST_F(InfoSidebarTest, AFileAndACairnWithTheSameIdKeepTheirOwnNotes) {
    // The ids come from the library itself, so the test first makes sure that a file with the
    // Cairn's id exists; otherwise it would prove nothing.
    const auto twin = std::find(files.begin(), files.end(), travel);
    ASSERT_NE(twin, files.end()) << "no file has the Cairn's id " << travel;
    select({*twin});
    QTest::keyClicks(pane->notesField()->editor(), "the file's");
    settle();
    // The file is let go before the Cairn is chosen, so that the pane turns to the Cairn, as the
    // assertion below confirms.
    select({});
    model->setSelection(SidebarItem::cairn(travel));
    settle();
    ASSERT_EQ(InfoPaneState::of(*model).kind, Kind::cairn);
    // A field that compared ids alone would take this for the same subject and keep the file's
    // note.
    EXPECT_TRUE(pane->notesField()->editor()->toPlainText().isEmpty());
    QTest::keyClicks(pane->notesField()->editor(), "trip");
    settle();
    EXPECT_EQ(model->cairn(travel)->notes, "trip");
    EXPECT_EQ(store->scopesFacet().record(*twin)->notes, "the file's");
}

TEST_F(InfoSidebarTest, TagsEditedHereChangeTheLibraryAndUndo) {
    select({files[2]});
    auto* tags = pane->tagsField();
    ASSERT_TRUE(tags->isVisibleTo(pane.get()));
    tags->input()->setText("garden");
    // Return turns the typed text into a tag.
    QTest::keyClick(tags->input(), Qt::Key_Return);
    settle();
    EXPECT_EQ(store->scopesFacet().record(files[2])->tags, std::vector<std::string>{"garden"});
    EXPECT_EQ(model->selectedRecord()->tags, std::vector<std::string>{"garden"});
    // Ends the turn in which the tag was added, so that the one undo further down takes back the
    // removal and leaves the adding alone.
    endTurn();

    QToolButton* chip = nullptr;
    for (auto* b : tags->findChildren<QToolButton*>()) {
        if (b->accessibleName() == "Remove tag garden") chip = b;
    }
    ASSERT_NE(chip, nullptr);
    chip->click();
    settle();
    EXPECT_TRUE(store->scopesFacet().record(files[2])->tags.empty());
    endTurn();
    undo.undo();
    settle();
    EXPECT_EQ(store->scopesFacet().record(files[2])->tags, std::vector<std::string>{"garden"});
    // The file's cards are read again with the tag in them.
    EXPECT_GE(loads.size(), 1u);
    loads.clear();
}

TEST_F(InfoSidebarTest, EveryControlHasAName) {
    select({files[0]});
    for (QWidget* w : pane->findChildren<QWidget*>()) {
        // Line edits, text editors and tool buttons must be named; other widgets are passed over.
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QToolButton*>(w)) {
            // A line edit's own clear button is named by the line edit.
            if (qobject_cast<QLineEdit*>(w->parent())) continue;
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
        }
    }
    loads.clear();
}

// The extension is given without its dot. An empty one is not an error and counts as not
// audiovisual.
TEST(DesktopFileType, MediaByExtension) {
    EXPECT_TRUE(desktopFileType("mp4").audiovisual);
    EXPECT_TRUE(desktopFileType("wav").audiovisual);
    EXPECT_FALSE(desktopFileType("pdf").audiovisual);
    EXPECT_FALSE(desktopFileType("").audiovisual);
    EXPECT_TRUE(desktopFileType("pdf").description.has_value());
}

// Through the window as the application builds it: the pane is there, shown
// by its setting, and choosing a file fills it from the real inspector.
class InfoInWindowTest : public OrganisingTest {
protected:
    // The window over the model, shown at the smallest screen it must fit.
    std::unique_ptr<MainWindowView> openWindow() {
        // Services other than the model keep their defaults. The caller owns the window, so
        // pointers taken from it, such as the one from infoPane, are for use while it lives.
        MainWindowServices services;
        services.model = model;
        auto window = std::make_unique<MainWindowView>(settings, services);
        window->resize(1366, 768);
        window->show();
        return window;
    }
};

TEST_F(InfoInWindowTest, SelectingAFileFillsThePane) {
    namespace fs = std::filesystem;
    // The process id keeps runs at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("orvane-info-window-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string path = (folder / "plain.txt").string();
    // The unnamed stream is closed at the end of the statement, so the words are in the file
    // before it is read.
    std::ofstream(path) << "plain words";
    makeModel();
    const auto id = addDocument(path, "plain words");
    model->refreshRecords();
    settle();
    const auto window = openWindow();
    InfoSidebarView* pane = window->infoPane();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(window->infoSplit()->isOpen());
    QSignalSpy loaded(pane, &InfoSidebarView::loaded);
    model->setSelectedRecordIDs({id});
    settle();
    // The real inspector takes its own time, so the limit is generous; the wait ends as soon as
    // the signal comes.
    ASSERT_TRUE(loaded.wait(30000));
    ASSERT_FALSE(pane->sections().empty());
    EXPECT_EQ(pane->sections().front().title, "File");
    EXPECT_EQ(pane->sections().front().rows.front().value, "plain.txt");
    // A note typed here shows in the file list at once.
    QTest::keyClicks(pane->notesField()->editor(), "seen");
    settle();
    const auto* table = window->recordList()->model();
    // Looks through all the cells, so the test does not depend on which column shows notes.
    bool shown = false;
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column) {
            if (table->index(row, column).data().toString() == "seen") shown = true;
        }
    }
    EXPECT_TRUE(shown);
    // With an error code a clean-up that fails does not throw.
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// A reading on the pane's own worker outlives its pane, so quitting waits for
// it: it asks the desktop's file types, which end with the process.
TEST_F(InfoInWindowTest, QuittingWaitsForAFileStillBeingRead) {
    using namespace std::chrono_literals;
    makeModel();
    const auto id = addDocument("/docs/held.txt", "held words");
    model->refreshRecords();
    settle();
    // The inspector blocks on this future until the test sets the promise, which holds the reading
    // open for as long as needed. It also refers to these locals, so the reading has to end before
    // the test returns and they go away.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> started{false}, finished{false};
    // An empty runner makes the pane use its own worker in place of a queue run by the test.
    auto pane = std::make_unique<InfoSidebarView>(
        model, settings, InfoSidebarView::Runner{}, [&](const RecordItem&, const MediaInspector::Environment&) {
            started = true;
            released.wait();
            finished = true;
            return std::vector<InfoSection>{};
        });
    model->setSelectedRecordIDs({id});
    settle();
    // Without this wait the pane could be gone before the reading began, and there would be
    // nothing left to wait for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.load(); }, 10000));
    pane.reset();
    // The reading is still held, so a short wait must run out and answer false.
    EXPECT_FALSE(InfoSidebarView::waitForInspections(20ms));
    release.set_value();
    EXPECT_TRUE(InfoSidebarView::waitForInspections(10s));
    // Set just before the inspector returns, so true here means that the wait covered the reading
    // to its end.
    EXPECT_TRUE(finished);
}

}  // namespace

namespace {

// A source of an answer or a search hit is shown in another scope: the pane
// names that file once it is read, never the one selected before.
TEST_F(InfoInWindowTest, ShowingAFileInAnotherScopeNamesThatFile) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("orvane-info-show-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string before = (folder / "before.txt").string();
    const std::string shown = (folder / "shown.txt").string();
    std::ofstream(before) << "first words";
    std::ofstream(shown) << "second words";
    makeModel();
    const auto first = addDocument(before, "first words");
    const auto second = addDocument(shown, "second words");
    // Just the second file is in this Cairn, and the test starts from all files, so showing that
    // file has to change the scope.
    const auto shelf = *store->cairnsFacet().createCairn("Shelf", std::nullopt);
    EXPECT_TRUE(store->cairnsFacet().addFiles({second}, shelf));
    model->refreshSidebar();
    model->setSelection(SidebarItem::all());
    settle();
    const auto window = openWindow();
    InfoSidebarView* pane = window->infoPane();
    ASSERT_NE(pane, nullptr);
    // Answers with the first value of the first card, which is the file's name, or with an empty
    // string while there is no card or row, so it can be polled at any moment.
    const auto nameShown = [&] {
        return pane->sections().empty() || pane->sections().front().rows.empty()
                   ? std::string()
                   : pane->sections().front().rows.front().value;
    };
    QSignalSpy loaded(pane, &InfoSidebarView::loaded);
    model->setSelectedRecordIDs({first});
    ASSERT_TRUE(QTest::qWaitFor([&] { return nameShown() == "before.txt"; }, 30000));

    // Shown before the Cairn's rows have loaded.
    ASSERT_TRUE(model->showInLibrary(second, {"second"}));
    // Scope and selection have both changed by the time the call returns, with no settling in
    // between.
    EXPECT_EQ(model->selection(), SidebarItem::cairn(shelf));
    EXPECT_EQ(model->selectedRecordIDs(), std::set<std::int64_t>{second});
    // The name alone could come from the record's own card, so loadedFor is asked too: it shows
    // that the reading has ended.
    EXPECT_TRUE(QTest::qWaitFor([&] { return nameShown() == "shown.txt" && pane->loadedFor() == std::set{second}; }, 30000))
        << nameShown();
    settle();
    // Checked again after settling, since rows that arrive late must not bring the earlier file
    // back.
    EXPECT_EQ(nameShown(), "shown.txt");
    EXPECT_EQ(pane->loadedFor(), std::set<std::int64_t>{second});
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace

/*
 * Runs a shown main window over a model and a store, and checks that each side follows the other.
 * Tests change the model, a setting or an observable value, or send Qt events to widgets, and then
 * read the result from the widgets, the model or the store. The fixture files two of six documents
 * in one cairn, makes the model with its connections, and gives both to the window. Model work is
 * brought to an end with settle(), and what widgets put off to a later turn needs processEvents()
 * after it. Animations are moved by setting their time, so the tests do not wait for them to play.
 */
#include "ui/window/main_window_view.h"
#include "ui/window/library_menu.h"

#include "app/indexing_status.h"

#include "library/organising_fixture.h"
#include "store/index_store_cairns.h"
#include "store/index_store_favorites.h"
#include "store/index_store_scopes.h"
#include "ui/files/column_browser_view.h"
#include "ui/info/info_sidebar_view.h"
#include "ui/files/icon_grid_view.h"
#include "ui/files/record_list_view.h"
#include "ui/files/record_table_model.h"
#include "ui/files/thumbnail_cache.h"
#include "ui/window/file_views.h"
#include "ui/window/pane_split.h"
#include "ui/window/search_field.h"
#include "ui/window/status_bar.h"
#include "ui/window/window_overlays.h"

#include "ui/sidebar/sidebar_view.h"
#include "ui/kit/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QProgressBar>
#include <QStyle>
#include <QTreeView>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSplitter>
#include <QParallelAnimationGroup>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>

#include <chrono>

using namespace orvane;

namespace {

// Takes the place of the application around the window: imports and opened files are noted in
// lists instead of reaching the desktop. The clipboard is the real one, so a test that copies
// replaces what it held.
class MainWindowTest : public OrganisingTest {
protected:
    void SetUp() override {
        OrganisingTest::SetUp();
        // Made before the documents, because the first two are filed in it as they are added.
        travel = *store->cairnsFacet().createCairn("Travel", std::nullopt);
        for (int i = 0; i < 6; ++i) {
            const auto id = addDocument("/docs/note" + std::to_string(i) + ".txt", "plain notes about gardening " + std::to_string(i));
            // Only note0 and note1 go into Travel, which gives the counts the tests rely on: 2
            // rows there and 6 in the whole library.
            if (i < 2) {
                EXPECT_TRUE(store->cairnsFacet().addFiles({id}, travel));
            }
        }
        // Records each dropped or pasted path as a new document, as the application's import does.
        auto importer = [this](std::vector<std::string> items, std::function<void(std::vector<std::int64_t>)> done) {
            // Answers before returning, with one id for each path in the order given, so the
            // caller can file the new documents at once.
            std::vector<std::int64_t> ids;
            for (const auto& item : items) ids.push_back(addDocument(item, "dropped notes about compost"));
            imported.insert(imported.end(), items.begin(), items.end());
            done(ids);
        };
        connections.writeClipboard = SystemClipboard::write;
        connections.readClipboard = SystemClipboard::read;
        // The same function goes to the model here and to the window below, so the list of imports
        // gathers pasted and dropped paths alike.
        connections.importPaths = importer;
        connections.isLaunchable = [](const std::string&) { return false; };
        // Reports success and leaves the error text untouched; nothing is really opened.
        connections.openFile = [this](const std::string& path, std::string&) {
            opened.push_back(path);
            return true;
        };
        makeModel();
        MainWindowServices services;
        services.model = model;
        services.indexing = &indexing;
        services.availability = &availability;
        services.importDropped = importer;
        window = std::make_unique<MainWindowView>(settings, services);
        // A fixed size, because later tests count on it: the splitter is given 1100 in all, and
        // drops land at (500, 300).
        window->resize(1100, 720);
        window->show();
    }
    void TearDown() override {
        // The window goes before the waits, since while it lives it could still start readings and
        // thumbnails that they would miss.
        window.reset();
        // The Info pane reads the selected file, and the views' thumbnails are made, on workers
        // that outlive the window. As the application's quit does, the test waits for them to
        // end: a process ending under them takes away the desktop's file types they read.
        EXPECT_TRUE(InfoSidebarView::waitForInspections(std::chrono::minutes(2)));
        EXPECT_TRUE(ThumbnailCache::shared().finishMaking(std::chrono::minutes(2)));
        OrganisingTest::TearDown();
    }
    // Stores the mode and then names the changed key to the window. The events run afterwards let
    // the new view be laid out before a test measures or clicks it.
    void setDisplayMode(const char* raw) {
        settings.setValue("displayMode", std::string(raw));
        window->settingChanged("displayMode");
        QCoreApplication::processEvents();
    }
    // Leaves separators out, as the overload for entries does, so a built menu and the model's
    // entries compare as plain lists in which order counts.
    static std::vector<std::string> titles(const QMenu& menu) {
        std::vector<std::string> out;
        for (QAction* action : menu.actions())
            if (!action->isSeparator()) out.push_back(action->text().toStdString());
        return out;
    }
    static std::vector<std::string> titles(const std::vector<MenuEntry>& entries) {
        std::vector<std::string> out;
        for (const MenuEntry& entry : entries)
            if (!entry.separator) out.push_back(entry.title);
        return out;
    }
    // Triggers the first item with exactly this title, without looking into submenus. A miss fails
    // the test but lets it run on. Qt ignores a trigger on a disabled item, which then shows only
    // in the checks that follow.
    static void trigger(QMenu& menu, const std::string& title) {
        for (QAction* action : menu.actions()) {
            if (action->text().toStdString() == title) {
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no menu item " << title;
    }
    // Sends the two events straight to the window in place of a real drag. Qt would not deliver a
    // drop after a refused enter, but here it is sent all the same, so a refusal is tested in both
    // handlers.
    void drop(QMimeData& mime) {
        QDragEnterEvent enter(QPoint(500, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &enter);
        dragAccepted = enter.isAccepted();
        QDropEvent event(QPointF(500, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &event);
        settle();
    }
    // Gives the text as shown, which a narrow bar may have shortened. The name must be that of a
    // label inside the status bar, as the result is used unchecked.
    QString status(const char* name) const {
        return window->statusBar()->findChild<QLabel*>(name)->text();
    }

    // The cairn's id, which is positive; its row in a record list would carry the negated value.
    std::int64_t travel = 0;
    std::vector<std::string> imported;
    std::vector<std::string> opened;
    // The answer to the last drag enter only; the drop's own answer is not kept.
    bool dragAccepted = false;
    // The window is given pointers to this and the next member. They are declared before it, and
    // members are destroyed in reverse order, so they outlive it.
    IndexingStatus indexing;
    IndexAvailability availability;
    std::unique_ptr<MainWindowView> window;
};

}  // namespace

TEST_F(MainWindowTest, ChoosingACairnShowsItsRowsAndTitle) {
    model->setSelection(SidebarItem::all());
    settle();
    EXPECT_EQ(window->recordList()->model()->rowCount(), 6);
    EXPECT_EQ(status("recordCount"), "6 items");
    model->setSelection(SidebarItem::cairn(travel));
    settle();
    EXPECT_EQ(window->recordList()->model()->rowCount(), 2);
    EXPECT_EQ(status("recordCount"), "2 items");
    EXPECT_EQ(window->windowTitle(), "Travel \u2014 Orvane");
    EXPECT_EQ(window->findChild<QLabel*>("scopeTitle")->text(), "Travel");
    EXPECT_TRUE(window->findChild<QWidget*>("fileArea")->isVisible());
    // With no scope chosen the whole file area goes, and the title falls back to the bare
    // application name.
    model->setSelection(std::nullopt);
    settle();
    EXPECT_FALSE(window->findChild<QWidget*>("fileArea")->isVisible());
    EXPECT_EQ(window->windowTitle(), "Orvane");
}

TEST_F(MainWindowTest, CollapsingTheSidebarWritesTheSetting) {
    QSplitter* splitter = window->sidebarSplitter();
    EXPECT_GE(splitter->sizes()[0], 245);
    EXPECT_LE(splitter->sizes()[0], 360);
    splitter->setSizes({0, 1100});
    // Setting sizes from code does not send this signal, which Qt keeps for a moved handle. It is
    // sent by hand to stand for the person's drag to nothing.
    emit splitter->splitterMoved(0, 1);
    EXPECT_EQ(settings.boolValue("showSidebar"), false);
    // The status bar's toggle brings it back.
    window->statusBar()->findChild<QWidget*>("sidebarToggle")->metaObject();
    QTest::mouseClick(static_cast<QAbstractButton*>(window->statusBar()->findChild<QWidget*>("sidebarToggle")),
                      Qt::LeftButton);
    EXPECT_EQ(settings.boolValue("showSidebar"), true);
    // The pane comes back at a usable width, not at the 0 it was dragged to.
    EXPECT_GE(splitter->sizes()[0], 245);
}

TEST_F(MainWindowTest, SearchFieldAndModelShareTheTextWithoutWritingBack) {
    model->setSelection(SidebarItem::all());
    settle();
    ToolbarSearchField* field = window->searchField();
    ASSERT_EQ(field->objectName(), "librarySearchField");
    QTest::keyClicks(field, "garden");
    EXPECT_EQ(model->searchText(), "garden");

    // Counting starts after the typing above, so those edits are left out.
    int writes = 0;
    const auto token = model->observe([&](LibraryViewModel::Property p) {
        if (p == LibraryViewModel::Property::searchText) ++writes;
    });
    model->setSearchText("notes");
    EXPECT_EQ(field->text(), "notes");
    EXPECT_EQ(writes, 1);  // the model's own assignment, nothing sent back by the field
    // The observer refers to a local count, and the model lives on after this test's body, so it
    // must be taken off here.
    model->unobserve(token);

    // The clear button is an edit: the model hears the empty text.
    field->clear();
    // QLineEdit sends this signal for a person's edits only, not for a call to clear(), so the
    // test adds it.
    emit field->textEdited(QString());
    EXPECT_EQ(model->searchText(), "");
}

TEST_F(MainWindowTest, StatusBarFollowsIndexingAndPaneToggles) {
    model->setSelection(SidebarItem::all());
    settle();
    // isHidden() reads the label's own flag, so the answer does not depend on whether the widgets
    // around it are on screen.
    EXPECT_TRUE(window->statusBar()->findChild<QLabel*>("indexingText")->isHidden());
    // One of three done is 33.3 percent, shown without its fraction.
    indexing.setProgress(IndexingProgress{IndexingProgress::Phase::upgrading, 1, 3, {}});
    EXPECT_EQ(status("indexingText"), "Improving search quality\u2026 33%");
    EXPECT_FALSE(window->findChild<QWidget*>("indexingSpinner")->isHidden());
    indexing.setProgress(std::nullopt);
    EXPECT_TRUE(window->findChild<QWidget*>("indexingSpinner")->isHidden());
    // Files that only wait say so, without a spinner that suggests work.
    indexing.blockedFiles = 1;
    EXPECT_EQ(status("indexingText"), "1 file Orvane doesn't have permission to read");
    EXPECT_TRUE(window->findChild<QWidget*>("statusIndexingSpinner")->isHidden());
    indexing.setProgress(IndexingProgress{IndexingProgress::Phase::indexing, 1, 3, {}});
    EXPECT_FALSE(window->findChild<QWidget*>("statusIndexingSpinner")->isHidden());
    indexing.setProgress(std::nullopt);
    // Back to none, so that the next sentence cannot be mixed with the one about blocked files.
    indexing.blockedFiles = 0;
    // Word search that a failed write left incomplete says so, with the store's sentence.
    indexing.wordIndexProblem = "The library could not be written.";
    EXPECT_EQ(status("indexingText"), "Word search covers part of the library: The library could not be written.");
    indexing.wordIndexProblem = std::nullopt;
    EXPECT_TRUE(window->statusBar()->findChild<QLabel*>("indexingText")->isHidden());

    // With nothing to preview the pane stays and says so; a file fills it.
    EXPECT_TRUE(window->previewSplit()->isOpen());
    QStringList texts;
    for (auto* label : window->findChild<QWidget*>("previewPane")->findChildren<QLabel*>()) {
        // The pane may hold labels for states that are not on show; only those a person would see
        // count.
        if (label->isVisibleTo(window.get())) texts << label->text();
    }
    EXPECT_TRUE(texts.contains("No Selection")) << texts.join("|").toStdString();
    EXPECT_TRUE(texts.contains("Please select a file to preview it.")) << texts.join("|").toStdString();
    model->setSelectedRecordIDs({model->records().front().id});
    EXPECT_TRUE(window->previewSplit()->isOpen());
    QTest::mouseClick(static_cast<QAbstractButton*>(window->statusBar()->findChild<QWidget*>("previewToggle")),
                      Qt::LeftButton);
    EXPECT_EQ(settings.boolValue("showPreviewPane"), false);
    EXPECT_FALSE(window->previewSplit()->isOpen());
    settings.setValue("displayMode", std::string("gallery"));
    window->settingChanged("displayMode");
    // No events run between the announcement and this check, so the toggle has to follow within
    // settingChanged() itself.
    EXPECT_FALSE(window->statusBar()->findChild<QWidget*>("previewToggle")->isEnabled());
}

TEST_F(MainWindowTest, PaneDragStartsFromTheStoredSize) {
    model->setSelection(SidebarItem::all());
    settle();
    PaneSplit* info = window->infoSplit();
    // More than the window can give the pane, so the stored width and the shown one differ from
    // here on.
    settings.setValue("infoSidebarWidth", 900.0);
    const double shown = info->shownSize();
    EXPECT_LT(shown, 900);
    info->dragBy(100);  // to the right shrinks the pane, from the stored 900
    // The drag gives 900 - 100 = 800, but no more than the pane really showed is stored: a pane
    // shown 400 wide would store 400. Otherwise the first part of a drag would change a number and
    // nothing on screen.
    EXPECT_EQ(settings.doubleValue("infoSidebarWidth"), std::min(800.0, shown));
    info->endDrag();
}

TEST_F(MainWindowTest, AskLauncherAndPanelFollowTheModel) {
    model->setSelection(SidebarItem::all());
    settle();
    AskLauncher* launcher = window->askLauncher();
    EXPECT_TRUE(launcher->isVisible());
    // QRect::bottom() is the last row inside the rectangle, one less than top plus height, hence
    // the extra 1 in the gap.
    const int bottomInScope = window->centralWidget()->height() - launcher->geometry().bottom() - 1;
    EXPECT_EQ(bottomInScope, 42);
    QTest::mouseClick(launcher, Qt::LeftButton);
    EXPECT_TRUE(model->askPanelOpen());
    EXPECT_TRUE(window->askPanel()->isVisible());
    EXPECT_EQ(window->askPanel()->width(), 440);
    EXPECT_EQ(launcher->toolTip(), "Close Ask Orvane (Ctrl+Shift+B)");
    settings.setValue("orvane.ai.enabled", false);
    // The model's wish to have the panel open does not win over the setting: both the launcher and
    // the panel stay away.
    model->setAskPanelOpen(true);
    EXPECT_FALSE(launcher->isVisible());
    EXPECT_FALSE(window->askPanel()->isVisible());
}

TEST_F(MainWindowTest, AskPanelMovesInFromTheBottomAndOutAgain) {
    model->setSelection(SidebarItem::all());
    settle();
    // Set outright, so the result does not hang on whether this desktop asks for less motion.
    window->setReduceMotion(false);
    QParallelAnimationGroup* motion = window->askMotion();
    model->setAskPanelOpen(true);
    AskPanelFrame* panel = window->askPanel();
    EXPECT_TRUE(panel->isVisible());
    ASSERT_EQ(motion->state(), QAbstractAnimation::Running);
    EXPECT_EQ(motion->duration(), 160);
    // Jumping to both ends of the motion gives the start and rest positions without waiting. A
    // larger y is lower on the screen, so the panel has to start below where it rests.
    motion->setCurrentTime(0);
    const int below = panel->y();
    motion->setCurrentTime(160);
    const int rest = panel->y();
    EXPECT_GT(below, rest);
    // Ten points stay free between panel and launcher: with the launcher's top at 600 the panel's
    // last row is 589, and 589 + 1 + 10 = 600.
    EXPECT_EQ(panel->geometry().bottom() + 1 + 10, window->askLauncher()->geometry().top());

    model->setAskPanelOpen(false);
    EXPECT_TRUE(panel->isVisible());  // on its way out
    // The way out must be played to its end before the panel is hidden; hiding it at once would
    // cut the motion off.
    motion->setCurrentTime(160);
    EXPECT_GT(panel->y(), rest);
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(MainWindowTest, LauncherHoverEasesInAndOut) {
    AskLauncher* launcher = window->askLauncher();
    // Motion is switched on here because the first half of the test reads values part of the way
    // through the animation.
    launcher->setReduceMotion(false);
    QVariantAnimation* ease = launcher->hoverAnimation();
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(launcher, &enter);
    EXPECT_EQ(ease->duration(), 120);
    ease->setCurrentTime(60);
    EXPECT_GT(launcher->hover(), 0.5);  // easing out: more than half way at half the time
    EXPECT_LT(launcher->hover(), 1);
    // Leaving half way turns back from where the look stands.
    const double halfway = launcher->hover();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(launcher, &leave);
    // The value is taken over exactly, so the look does not jump to fully hovered before it fades.
    EXPECT_EQ(ease->startValue().toDouble(), halfway);
    ease->setCurrentTime(120);
    EXPECT_EQ(launcher->hover(), 0);

    launcher->setReduceMotion(true);
    // With less motion asked for, the end value is there as soon as the event is handled; no
    // animation time is set before the check.
    QCoreApplication::sendEvent(launcher, &enter);
    EXPECT_EQ(launcher->hover(), 1);
}

TEST_F(MainWindowTest, CoverFollowsTheBlockedDrive) {
    auto* cover = window->findChild<IndexReconnectCover*>();
    EXPECT_FALSE(cover->isVisible());
    // The observable tells the cover on assignment; no events need to run before it shows.
    availability.blockedDrive = std::string("Back \"Up\" Disk");
    EXPECT_TRUE(cover->isVisible());
    // Curly quotes are put around the drive's name, and straight ones inside it are left as they
    // are.
    EXPECT_EQ(IndexReconnectCover::title("Back \"Up\" Disk"), "Connect \u201CBack \"Up\" Disk\u201D to open your index");
    availability.blockedDrive = std::nullopt;
    EXPECT_FALSE(cover->isVisible());
}

TEST_F(MainWindowTest, DropGlowShowHideShowEndsVisible) {
    DropGlow* glow = window->dropGlow();
    glow->setActive(true);
    glow->setActive(false);
    // Each fade-out is known by a number. This one belongs to the fade that the next line
    // overtakes.
    const int staleFade = glow->generation();
    glow->setActive(true);
    // Were the number not compared, this late ending would hide a glow that has just been shown
    // again.
    glow->fadeOutFinished(staleFade);  // the first fade-out finishing late
    EXPECT_TRUE(glow->isVisible());
    glow->setActive(false);
    // The same call with the current number does hide the glow, so the check above does not pass
    // merely because endings are ignored.
    glow->fadeOutFinished(glow->generation());
    EXPECT_FALSE(glow->isVisible());
}

TEST_F(MainWindowTest, SearchMenuSetsTheModelsFilters) {
    model->setSelection(SidebarItem::all());
    settle();
    // Hides the fixture's trigger() within this test. It builds a new menu for each choice, as a
    // person opening it again would get, and the menu is gone before the model is checked.
    auto trigger = [&](const QString& title) {
        std::unique_ptr<QMenu> menu(window->searchField()->buildMenu(nullptr));
        for (QAction* action : menu->actions()) {
            if (action->text() == title) {
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no menu item " << title.toStdString();
    };
    trigger("Word");
    trigger("PDF");
    EXPECT_EQ(model->kindFilter(), (std::set<FileKindFilter>{FileKindFilter::pdf, FileKindFilter::word}));
    std::unique_ptr<QMenu> menu(window->searchField()->buildMenu(nullptr));
    // The heading names the chosen kinds in an order of its own: Word was picked first, yet PDF
    // stands before it.
    EXPECT_EQ(menu->actions().front()->text(), "Filter by Type \u00B7 PDF, Word");
    EXPECT_FALSE(menu->actions().front()->isEnabled());
    trigger("Everything");
    EXPECT_TRUE(model->kindFilter().empty());
    trigger("Tags");
    EXPECT_EQ(model->searchScope(), SearchScope::tags);
    EXPECT_EQ(window->searchField()->placeholderText().toStdString(), model->searchScopeLabel());
    trigger("Past Week");
    EXPECT_EQ(model->dateFilter(), SearchDateWindow::week);
    // The old value is read first, so the check holds whichever way the option starts.
    const bool names = model->matchFileNames();
    trigger("Also match file names");
    EXPECT_EQ(model->matchFileNames(), !names);
}

TEST_F(MainWindowTest, SidebarSlotTakesTheSidebar) {
    EXPECT_EQ(window->sidebar()->objectName(), "sidebarPlaceholder");
    // Made without a parent; the window places it in its sidebar column, whose child it becomes,
    // and Qt deletes it with that parent.
    auto* sidebar = new QWidget;
    sidebar->setObjectName("sidebar");
    window->setSidebar(sidebar);
    EXPECT_EQ(window->sidebar(), sidebar);
    EXPECT_EQ(sidebar->parentWidget()->objectName(), "sidebarColumn");
}

TEST_F(MainWindowTest, DisplayModesShowTheSameRecordsAndKeepTheSelection) {
    model->setSelection(SidebarItem::cairn(travel));
    settle();
    const auto shown = ids(model->records());
    ASSERT_EQ(shown.size(), 2u);
    // The second row, so that a view which simply selected its first one would be caught.
    model->setSelectedRecordIDs({shown[1]});
    FileViews* views = window->fileViews();

    setDisplayMode("icons");
    RecordIconView* grid = views->grid();
    ASSERT_NE(grid, nullptr);
    // Only the view for the current mode can be had; the accessors of the others give null, so
    // they must be asked again after each switch.
    EXPECT_EQ(views->list(), nullptr);
    EXPECT_EQ(ids(grid->records()), shown);
    EXPECT_EQ(grid->selectedRecordIDs(), std::set<std::int64_t>{shown[1]});
    // The view options' icon size reaches the grid on show.
    settings.setValue("iconViewSize", 128.0);
    window->settingChanged("iconViewSize");
    EXPECT_EQ(grid->iconSize(), 128);
    // A click in the grid is the model's selection, which the next view shows.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellFrame(0).center().toPoint());
    EXPECT_EQ(model->selectedRecordIDs(), std::set<std::int64_t>{shown[0]});

    setDisplayMode("columns");
    ColumnView* columns = views->columns();
    ASSERT_NE(columns, nullptr);
    EXPECT_EQ(views->grid(), nullptr);
    std::vector<std::int64_t> listed;
    // Column entries need not be records, and those without one are passed over.
    for (const ColumnEntry& entry : columns->model().entries(0))
        if (entry.record()) listed.push_back(entry.record()->id);
    EXPECT_EQ(listed, shown);
    EXPECT_EQ(columns->selectedRecordIDs(), std::set<std::int64_t>{shown[0]});
    // The browser keeps its selection under a text key made from the id: file 7 is "file-7".
    EXPECT_EQ(columns->model().selection(0), "file-" + std::to_string(shown[0]));
    // Another scope starts the browser again at its root.
    model->setSelection(SidebarItem::all());
    settle();
    // A path opened within the cairn would mean nothing in another scope, so the root is the
    // default one again.
    EXPECT_EQ(columns->model().root(), ColumnRoot{});

    model->setSelection(SidebarItem::cairn(travel));
    settle();
    // Chosen again, because the scope was changed twice since the click in the grid.
    model->setSelectedRecordIDs({shown[0]});
    setDisplayMode("details");
    ASSERT_NE(views->list(), nullptr);
    EXPECT_EQ(views->list()->model()->rowCount(), 2);
    EXPECT_EQ(views->list()->selectedRecordIDs(), std::set<std::int64_t>{shown[0]});

    // The mode is the window's setting: a window opened later shows it.
    setDisplayMode("columns");
    MainWindowServices services;
    services.model = model;
    MainWindowView second(settings, services);
    // This window was never told of a changed setting, so it must have read the stored mode while
    // it was being made.
    EXPECT_EQ(second.fileViews()->mode(), LibraryDisplayMode::columns);
    EXPECT_NE(second.fileViews()->columns(), nullptr);
}

TEST_F(MainWindowTest, ASwitchBringsTheSelectionIntoView) {
    // With the six from the fixture this makes 86 rows, far more than fit at once. Counting from
    // 100 keeps every number at three digits, so text order and number order agree.
    for (int i = 0; i < 80; ++i) addDocument("/docs/more" + std::to_string(100 + i) + ".txt", "more notes");
    model->refreshAll();
    model->setSelection(SidebarItem::all());
    settle();
    const auto& rows = model->records();
    ASSERT_GT(rows.size(), 80u);
    const std::int64_t last = rows.back().id;
    // Two rows at the very end, neither in sight from the top. The checks below ask for the upper
    // one, row 84 of 0 to 85.
    model->setSelectedRecordIDs({rows[rows.size() - 2].id, last});
    FileViews* views = window->fileViews();
    setDisplayMode("icons");
    RecordIconView* grid = views->grid();
    // Cell frames are measured on the whole content, so the scroll position is taken off to place
    // them in the viewport: a cell at 5000 with the bar at 4800 lies at 200.
    const QRectF frame = grid->cellFrame(int(rows.size()) - 2).translated(0, -grid->verticalScrollBar()->value());
    EXPECT_GT(grid->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(QRectF(grid->viewport()->rect()).intersects(frame));

    setDisplayMode("details");
    RecordListView* list = views->list();
    const QRect row = list->visualRect(list->model()->index(int(rows.size()) - 2, 0));
    EXPECT_TRUE(list->viewport()->rect().intersects(row));
}

TEST_F(MainWindowTest, ASelectionMadeElsewhereIsBroughtIntoViewAndAVisibleOneStaysPut) {
    for (int i = 0; i < 80; ++i) addDocument("/docs/more" + std::to_string(100 + i) + ".txt", "more notes");
    model->refreshAll();
    model->setSelection(SidebarItem::all());
    setDisplayMode("details");
    settle();
    const auto& rows = model->records();
    ASSERT_GT(rows.size(), 80u);
    RecordListView* list = window->fileViews()->list();
    // The list must start at the top, or the later check for a moved scroll bar would prove
    // nothing.
    ASSERT_EQ(list->verticalScrollBar()->value(), 0);
    // A source opened from an answer selects a row far down the list.
    model->setSelectedRecordIDs({rows.back().id});
    settle();
    QCoreApplication::processEvents();  // the reveal waits for the panes the selection shows
    EXPECT_TRUE(list->viewport()->rect().intersects(list->visualRect(list->model()->index(int(rows.size()) - 1, 0))));
    EXPECT_GT(list->verticalScrollBar()->value(), 0);
    // Select All keeps the rows the person was looking at, rather than going back to the first.
    std::set<std::int64_t> all;
    for (const auto& row : rows) all.insert(row.id);
    model->setSelectedRecordIDs(all);
    settle();
    QCoreApplication::processEvents();
    // The first selected row is now row 0. Bringing that into view would set the bar back to 0,
    // which is what must not happen.
    EXPECT_GT(list->verticalScrollBar()->value(), 0);
}

TEST_F(MainWindowTest, ViewMenusAreTheModelsAndRenameReachesTheModel) {
    model->setSelection(SidebarItem::cairn(travel));
    settle();
    FileViews* views = window->fileViews();
    // The grid's and the browser's rename fields; the list edits in its table.
    for (const char* mode : {"icons", "columns"}) {
        SCOPED_TRACE(mode);
        setDisplayMode(mode);
        // A copy, because the rename below changes the model's rows and the old id is still needed
        // afterwards.
        const RecordItem record = model->records().front();
        std::unique_ptr<QMenu> menu(views->recordMenu(record));
        EXPECT_EQ(titles(*menu), titles(model->recordMenu(record)));
        // Asking a view for a row's menu also selects that row, so the menu's commands act on what
        // was clicked.
        EXPECT_EQ(model->selectedRecordIDs(), std::set<std::int64_t>{record.id});
        std::unique_ptr<QMenu> blank(views->blankAreaMenu());
        EXPECT_EQ(titles(*blank), titles(model->blankAreaMenu()));

        trigger(*menu, "Rename");
        EXPECT_EQ(model->renamingRecordID(), record.id);
        // Searched for in the current view only; the window holds other line edits, the search
        // field among them.
        auto* field = views->current()->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(field->isVisible());
        // The mode is part of the name, so the second round cannot pass on a name left by the
        // first.
        const std::string name = std::string("Compost plan (") + mode + ").txt";
        field->setText(QString::fromStdString(name));
        // Return ends the rename; it does not start the next one.
        QTest::keyClick(field, Qt::Key_Return);
        settle();
        EXPECT_EQ(model->renamingRecordID(), std::nullopt);
        // Read from the store rather than the model, to show that the new name was saved and not
        // just displayed.
        EXPECT_EQ(store->scopesFacet().record(record.id)->name, name);
        EXPECT_EQ(undo.undoActionName(), "Rename");
        endTurn();
    }
}

TEST_F(MainWindowTest, DropOntoTheShownCairnImportsIntoItAsOneStep) {
    model->setSelection(SidebarItem::cairn(travel));
    settle();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/docs/dropped.txt")});
    drop(mime);
    EXPECT_TRUE(dragAccepted);
    EXPECT_EQ(imported, std::vector<std::string>{"/docs/dropped.txt"});
    // The two files filed by the fixture and the dropped one, which must be in the shown cairn and
    // not just in the library.
    EXPECT_EQ(model->records().size(), 3u);
    EXPECT_EQ(window->recordList()->model()->rowCount(), 3);
    EXPECT_EQ(undo.undoActionName(), "Import File");
    EXPECT_FALSE(window->dropGlow()->isActive());

    // Files dragged out of the library's own views are not imported again.
    QMimeData own;
    own.setUrls({QUrl::fromLocalFile("/docs/note3.txt")});
    // This extra format marks the drag as the library's own. The addresses beside it look just
    // like another program's, so they cannot tell the two apart.
    own.setData(kRecordIdsMimeType, "4");
    drop(own);
    EXPECT_FALSE(dragAccepted);
    EXPECT_EQ(imported.size(), 1u);
}

TEST_F(MainWindowTest, ShareOffersTheSelectedFilesOnly) {
    // A cairn inside the shown one is listed among its files, under a negative id, and gives the
    // test a row that is not a file.
    const auto child = *store->cairnsFacet().createCairn("Maps", travel);
    model->refreshAll();
    model->setSelection(SidebarItem::cairn(travel));
    settle();
    auto* share = window->findChild<QToolButton*>("shareButton");
    const auto& rows = model->records();
    const auto cairnRow = std::find_if(rows.begin(), rows.end(), [&](const RecordItem& r) { return r.id == -child; });
    ASSERT_NE(cairnRow, rows.end());
    model->setSelectedRecordIDs({cairnRow->id});
    EXPECT_FALSE(share->isEnabled());
    // Does not assume where the cairn is sorted: there is only one, so if it stands first the last
    // row must be a file.
    const RecordItem file = rows.front().id >= 0 ? rows.front() : rows.back();
    model->setSelectedRecordIDs({cairnRow->id, file.id});
    EXPECT_TRUE(share->isEnabled());
    // The cairn's row is left out of what is shared without blocking the file selected with it.
    EXPECT_EQ(window->fileViews()->shareablePaths(), std::vector<std::string>{file.path});
    // The menu is filled when it is about to open. The test never opens it, so the signal is sent
    // by hand before an item is looked for.
    emit share->menu()->aboutToShow();
    trigger(*share->menu(), "Copy Files");
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->urls(),
              QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(file.path))});
}

TEST_F(MainWindowTest, LaunchGestureAsksOnceAndResetsOnlyWhenConfirmed) {
    // The number is the index of the button that is answered: 1 for Cancel, 0 for Reset. Cancel
    // has to go first, because Reset leaves its mark in the settings that both rounds share, and
    // the Cancel round expects none.
    for (const std::size_t chosen : {std::size_t{1}, std::size_t{0}}) {
        SCOPED_TRACE(chosen == 0 ? "Reset" : "Cancel");
        bool requested = true;
        std::vector<LibraryAlert> asked;
        int relaunches = 0;
        MainWindowServices services;
        services.model = model;
        // Gives the request once and clears it in the same step, so asking a second time gets
        // false.
        services.takeGestureReset = [&] { return std::exchange(requested, false); };
        services.presentAlert = [&](const LibraryAlert& alert) {
            asked.push_back(alert);
            return LibraryAlertAnswer{chosen, {}};
        };
        services.relaunch = [&] { ++relaunches; };
        MainWindowView shown(settings, services);
        shown.show();
        // The question may come on a later turn of the event loop. The limit of 100 turns makes a
        // question that never comes a failure instead of an endless wait.
        for (int turn = 0; turn < 100 && asked.empty(); ++turn) QCoreApplication::processEvents();
        shown.hide();
        shown.show();  // shown again: asked no more
        QCoreApplication::processEvents();
        // Stops the round here if nothing was asked, since the next lines read the first alert.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].message, "Are you sure you want to reset Orvane to defaults?");
        EXPECT_EQ(asked[0].buttons, (std::vector<std::string>{"Reset", "Cancel"}));
        EXPECT_EQ(settings.boolValue("pendingFactoryReset", false), chosen == 0);
        EXPECT_EQ(relaunches, chosen == 0 ? 1 : 0);
    }
}

TEST_F(MainWindowTest, CopyAndPasteGoThroughTheClipboard) {
    model->setSelection(SidebarItem::cairn(travel));
    settle();
    // A copy, as pasting later in the test reloads the model's rows.
    const RecordItem first = model->records().front();
    model->setSelectedRecordIDs({first.id});
    QWidget* view = window->fileViews()->current();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(first.path))});

    // Made on the heap without a parent, because the clipboard takes ownership of it. The earlier
    // data belongs to the clipboard too and must not be used once this replaces it.
    auto* pasted = new QMimeData;
    pasted->setUrls({QUrl::fromLocalFile("/docs/pasted.txt")});
    QGuiApplication::clipboard()->setMimeData(pasted);
    // The key goes to the view, so its handling, the clipboard's reading and the import are tested
    // as one path.
    QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier);
    settle();
    EXPECT_EQ(imported, std::vector<std::string>{"/docs/pasted.txt"});
    EXPECT_EQ(model->records().size(), 3u);
}

namespace {

// A dark palette of the kind the appearance setting installs.
QPalette darkApplicationPalette() {
    // Starts from the style's own palette, so roles that are not set below keep usable colours.
    QPalette p = QApplication::style()->standardPalette();
    const QColor window(0x26, 0x27, 0x2b), base(0x33, 0x34, 0x39), text(0xe8, 0xe8, 0xea);
    for (auto role : {QPalette::Window, QPalette::Button}) p.setColor(role, window);
    p.setColor(QPalette::Base, base);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) p.setColor(role, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x86));
    return p;
}

// Lightness apart, on 0–255: text this far from its ground reads.
constexpr int kReadableContrast = 100;

// Compares two roles of the widget's own palette, whichever is the lighter. For the window and
// text colours above, lightness is about 40 and 233, so the result would be about 193.
int contrast(const QWidget& widget, QPalette::ColorRole ground, QPalette::ColorRole ink) {
    return std::abs(widget.palette().color(ground).lightness() - widget.palette().color(ink).lightness());
}

}  // namespace

TEST_F(MainWindowTest, SwitchingLightAndDarkRestylesTheOpenWindow) {
    model->setSelection(SidebarItem::cairn(travel));
    settle();
    const QPalette light = QApplication::style()->standardPalette();
    QApplication::setPalette(light);
    // Both widgets are kept across the switches: the open window has to recolour them, not only
    // what it builds later.
    QWidget* list = window->fileViews()->current();
    QLabel* count = window->statusBar()->findChild<QLabel*>("recordCount");
    // Three rounds, so that both directions are covered and dark is reached a second time after
    // light.
    for (const bool dark : {true, false, true}) {
        SCOPED_TRACE(dark ? "to dark" : "to light");
        QApplication::setPalette(dark ? darkApplicationPalette() : light);
        QCoreApplication::processEvents();
        const ThemeColors theme = Theme::colors(dark);
        EXPECT_EQ(window->palette().color(QPalette::Window), theme.canvas);
        EXPECT_EQ(list->palette().color(QPalette::Base), theme.surface);
        EXPECT_GE(contrast(*window, QPalette::Window, QPalette::WindowText), kReadableContrast);
        EXPECT_GE(contrast(*list, QPalette::Base, QPalette::Text), kReadableContrast);
        // The status bar's texts, which carry colours of their own.
        EXPECT_GE(std::abs(count->palette().color(QPalette::WindowText).lightness() - theme.canvas.lightness()), 80);
        EXPECT_EQ(Theme::isDark(window->palette()), dark);
    }
    // The palette belongs to the whole application, and a dark one left in place would reach the
    // tests that run after this.
    QApplication::setPalette(light);
}

TEST_F(MainWindowTest, DragsOutOfTheLibraryShowNoImportGlow) {
    // The placeholder takes no drops, so a real sidebar is needed to have a widget below the
    // window that does.
    window->setSidebar(new SidebarView(model, settings, SidebarActions{}));
    settle();
    auto* tree = window->sidebar()->findChild<QTreeView*>();
    ASSERT_NE(tree, nullptr);
    // Qt delivers drags over a scrolling view to its viewport, so the events are sent there and
    // not to the window.
    QWidget* target = tree->viewport();
    const QPoint at(40, 40);
    // Leaves the drag hovering, as no leave or drop follows, and tells whether the glow is on at
    // that moment.
    auto dragOver = [&](QMimeData& mime) {
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        return window->dropGlow()->isActive();
    };
    auto dropOn = [&](QMimeData& mime) {
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        settle();
        return window->dropGlow()->isActive();
    };
    // A file from the list onto a sidebar row: filed, not imported.
    QMimeData own;
    own.setUrls({QUrl::fromLocalFile("/docs/note3.txt")});
    own.setData(kRecordIdsMimeType, "4");
    EXPECT_FALSE(dragOver(own)) << target->metaObject()->className();
    EXPECT_FALSE(dropOn(own));
    // From another program: the glow shows while it hovers and goes with the drop.
    QMimeData outside;
    outside.setUrls({QUrl::fromLocalFile("/docs/elsewhere.txt")});
    EXPECT_TRUE(dragOver(outside));
    // The sidebar gets this drop, not the window, and yet the window's glow has to end with it.
    EXPECT_FALSE(dropOn(outside));
}

TEST_F(MainWindowTest, ReturnOpensF2RenamesTabMovesOnAndTheFocusComesBack) {
    model->setSelection(SidebarItem::cairn(travel));
    settle();
    window->activateWindow();
    // Qt reports no focus widget while the application has no active window, so the focus checks
    // would all fail without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The views take the focus on the next turn of the event loop.
    auto settleAndFocus = [this] {
        settle();
        QCoreApplication::processEvents();
    };
    // The focus may rest on a widget inside the view, such as a single column, and that counts as
    // being in the view.
    auto focusIn = [](QWidget* area) {
        QWidget* focus = QApplication::focusWidget();
        return focus && (focus == area || area->isAncestorOf(focus));
    };
    for (const char* mode : {"details", "icons", "columns"}) {
        SCOPED_TRACE(mode);
        setDisplayMode(mode);
        QWidget* view = window->fileViews()->current();
        // A copy, which keeps the iterator below valid while the model reloads its rows.
        const auto rows = model->records();
        const auto file = std::find_if(rows.begin(), rows.end(), [](const RecordItem& r) { return r.id >= 0; });
        ASSERT_NE(file, rows.end());
        model->setSelectedRecordIDs({file->id});
        view->setFocus();
        settleAndFocus();

        opened.clear();
        QTest::keyClick(view, Qt::Key_Return);
        EXPECT_EQ(opened, std::vector<std::string>{file->path});
        EXPECT_EQ(model->renamingRecordID(), std::nullopt);

        // F2 renames with the name's extension left out of the selection;
        // Escape gives the focus back to the view.
        QTest::keyClick(view, Qt::Key_F2);
        settleAndFocus();
        ASSERT_EQ(model->renamingRecordID(), file->id);
        auto* field = view->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(field->hasFocus());
        // For "note0.txt" the text before the last dot, "note0", is selected, so typing replaces
        // the name and keeps the type.
        EXPECT_EQ(field->selectedText().toStdString(), file->name.substr(0, file->name.rfind('.')));
        QTest::keyClick(field, Qt::Key_Escape);
        settleAndFocus();
        EXPECT_EQ(model->renamingRecordID(), std::nullopt);
        EXPECT_TRUE(focusIn(view));

        // A rename ended by going elsewhere leaves the focus where it went.
        QTest::keyClick(view, Qt::Key_F2);
        settleAndFocus();
        ASSERT_EQ(model->renamingRecordID(), file->id);
        // The focus moves away while the field is still open. That ends the rename, and the view
        // must not take the focus back as it does after Escape.
        window->searchField()->setFocus();
        settleAndFocus();
        EXPECT_EQ(model->renamingRecordID(), std::nullopt);
        EXPECT_TRUE(window->searchField()->hasFocus());

        // Down in the search field goes into the results; Tab leaves them.
        QTest::keyClick(window->searchField(), Qt::Key_Down);
        settleAndFocus();
        EXPECT_TRUE(focusIn(view));
        // Sent to whatever holds the focus, which may be a child of the view, since Tab acts from
        // there.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_FALSE(focusIn(view));
    }
}

TEST_F(MainWindowTest, EveryControlHasANameAndTooltipsUseThisDesktopsKeys) {
    window->setSidebar(new SidebarView(model, settings, SidebarActions{}));
    model->setSelection(SidebarItem::cairn(travel));
    settle();
    // Work in progress brings out the controls that are hidden while nothing is being indexed, so
    // that they are checked as well.
    indexing.setProgress(IndexingProgress{IndexingProgress::Phase::indexing, 1, 4, {}});
    const QString otherPlatformKeys = QString::fromUtf8("\u2318\u21E7\u2325\u2303");
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // Tooltips are checked on hidden widgets too, before they are skipped below. Each of the
        // four signs is a single QChar, so going through the string one by one misses none.
        for (QChar glyph : otherPlatformKeys) EXPECT_FALSE(widget->toolTip().contains(glyph)) << widget->toolTip().toStdString();
        const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                             qobject_cast<QProgressBar*>(widget);
        // Names are asked only of buttons, line edits and progress bars that would show with the
        // window.
        if (!control || !widget->isVisibleTo(window.get())) continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty())
            << widget->metaObject()->className() << " " << widget->objectName().toStdString();
    }
    EXPECT_EQ(window->findChild<QWidget*>("sidebarToggle")->toolTip(), "Show or hide the sidebar (F9)");
    EXPECT_EQ(window->searchField()->toolTip(),
              QString::fromUtf8("Search inside your files (Ctrl+F) \u2014 click the magnifier for filters and options"));
}

TEST_F(MainWindowTest, TheWindowFitsSmallScreensAndItsTextsGiveWayByWords) {
    window->setSidebar(new SidebarView(model, settings, SidebarActions{}));
    model->setSelection(SidebarItem::all());
    settle();
    // What a 1366 × 768 screen, and a 900-pixel-high one at 150 % (600 points
    // high), leave below a desktop panel and a title bar of about 40 points each.
    constexpr int kRoomOnSmallScreens = 600 - 2 * 40;
    // The least size is the larger, in each direction, of what the layout needs and what was set
    // outright. Its height may be at most 600 - 80 = 520.
    const QSize least = window->minimumSizeHint().expandedTo(window->minimumSize());
    EXPECT_LE(least.height(), kRoomOnSmallScreens);
    EXPECT_LE(least.width(), 960);
    // The first size fits the screen too, and is the usual one where there is room.
    EXPECT_LE(MainWindowView::initialSize({1366, 768}).height() + 80, 768);
    EXPECT_EQ(MainWindowView::initialSize({1920, 1080}), QSize(1080, 700));
    // A frame saved elsewhere fits the room of the screen it opens on.
    struct Fit {
        // The saved frame, the part of the screen that windows may use, and the frame expected
        // from the two.
        QRect frame, room, fitted;
    };
    const QSize smallest(860, 480);
    // In the third row the size fits but the place does not, so x becomes 1366 - 1080 = 286 and y
    // 728 - 700 = 28. The fifth stays put, as its right edge at 3080 is within 1920 + 1366 = 3286.
    // In the last one the least width of 860 wins over a room of 800.
    const Fit fits[] = {
        {{100, 80, 1080, 700}, {0, 0, 1920, 1040}, {100, 80, 1080, 700}},     // fits as it is
        {{0, 0, 2048, 1124}, {0, 0, 1280, 690}, {0, 0, 1280, 690}},          // saved at a smaller scale
        {{1500, 900, 1080, 700}, {0, 0, 1366, 728}, {286, 28, 1080, 700}},    // partly off the right and bottom
        {{-400, -50, 1080, 700}, {0, 30, 1366, 738}, {0, 30, 1080, 700}},     // above and left of the room
        {{2000, 0, 1080, 700}, {1920, 0, 1366, 768}, {2000, 0, 1080, 700}},   // on a second screen
        {{50, 50, 1200, 760}, {0, 0, 800, 600}, {0, 0, 860, 600}},            // a room below the least size
    };
    for (const Fit& fit : fits)
        EXPECT_EQ(MainWindowView::fittedFrame(fit.frame, fit.room, smallest), fit.fitted) << fit.frame.x() << "," << fit.frame.y();

    // A narrow status bar: its texts lose whole words, never half of one.
    StatusBar bar;
    StatusBar::Content content;
    content.indexing = "Indexing 1,200 of 9,321 \u00B7 20,000 more waiting to be re-read for page numbers";
    content.indexingRunning = true;
    content.breakdown = "3 contain your words \u00B7 12 related by meaning";
    bar.setContent(content);
    // Goes from ample to cramped on one bar, so each narrower width has to shorten the texts
    // again.
    for (const int width : {900, 420, 330, 260}) {
        SCOPED_TRACE(width);
        bar.resize(width, StatusBar::kHeight);
        bar.show();
        QCoreApplication::processEvents();
        for (const char* name : {"indexingText", "searchBreakdown"}) {
            auto* text = bar.findChild<QLabel*>(name);
            const QString full = QString::fromStdString(name == std::string("indexingText") ? *content.indexing
                                                                                            : *content.breakdown);
            const QString shown = text->text();
            EXPECT_LE(text->fontMetrics().horizontalAdvance(shown), text->width()) << shown.toStdString();
            // A text that fits whole needs no further check, and one for which there is no room
            // may be empty.
            if (shown == full || shown.isEmpty()) continue;
            ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            // With the ellipsis replaced by a space, the rest must still begin the full text.
            // "Indexing 1,200…" passes, whereas "Index…" fails, because "Index " does not occur
            // there.
            EXPECT_TRUE(full.startsWith(shown.chopped(1) + " ")) << shown.toStdString();
        }
    }
    // At the last width, 260, the text must have been cut; otherwise the loop could pass without
    // ever shortening anything.
    EXPECT_NE(bar.findChild<QLabel*>("indexingText")->text().toStdString(), *content.indexing);
}

TEST_F(MainWindowTest, TheFileNameColumnShowsOnlyWhereATitleDiffersFromIt) {
    window->resize(2400, 800);  // room for every column
    model->setSelection(SidebarItem::cairn(travel));
    settle();
    RecordListView* list = window->recordList();
    ASSERT_NE(list, nullptr);
    QHeaderView* header = list->horizontalHeader();
    EXPECT_FALSE(header->isSectionHidden(RecordTableModel::title));
    // Without display names of their own, the titles equal the file names, and a second column
    // would only repeat them.
    EXPECT_TRUE(header->isSectionHidden(RecordTableModel::filename));
    // One differing title among the rows is enough to bring the column out.
    EXPECT_TRUE(store->favoritesFacet().setDisplayName(model->records().front().id, std::string("Garden plan")));
    model->refreshRecords();
    settle();
    EXPECT_FALSE(header->isSectionHidden(RecordTableModel::filename));
    // Chosen in the header's menu, the choice holds whatever the names.
    std::unique_ptr<QMenu> columns(list->buildColumnsMenu());
    trigger(*columns, "File Name");
    // A title still differs from its file name here, so only the person's choice can be what hides
    // the column.
    EXPECT_TRUE(header->isSectionHidden(RecordTableModel::filename));
}

TEST_F(MainWindowTest, SortingByTheNotesHeaderHoldsThroughTheModelsReload) {
    model->setSelection(SidebarItem::cairn(travel));
    settle();
    const auto shown = ids(model->records());
    ASSERT_EQ(shown.size(), 2u);
    // Notes in the opposite order of the names.
    ASSERT_TRUE(store->favoritesFacet().setFileNote(shown[0], "zinnias"));
    ASSERT_TRUE(store->favoritesFacet().setFileNote(shown[1], "asters"));
    model->refreshRecords();
    settle();
    RecordListView* list = window->recordList();
    ASSERT_NE(list, nullptr);
    // Reads the rows from the table itself, since it is the displayed order that has to hold.
    const auto listed = [list] {
        std::vector<std::int64_t> out;
        for (const RecordItem& record : list->tableModel().records()) out.push_back(record.id);
        return out;
    };
    list->sortByColumn(RecordTableModel::notes, Qt::AscendingOrder);
    settle();
    // The header's sort becomes the model's own order, with true for ascending. Kept in the table
    // alone, it would be lost when the model next delivers its rows.
    EXPECT_EQ(model->sortOrder(), (SortOrder{{SortKey::Field::notes, true}}));
    // "asters" comes before "zinnias", so the second file now stands first, the reverse of the
    // order at the start.
    EXPECT_EQ(listed(), (std::vector<std::int64_t>{shown[1], shown[0]}));
    model->refreshRecords();
    settle();
    EXPECT_EQ(listed(), (std::vector<std::int64_t>{shown[1], shown[0]}));
}

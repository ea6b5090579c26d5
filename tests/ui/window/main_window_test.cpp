#include "ui/window/main_window_view.h"

#include "app/indexing_status.h"

#include "library/library_fixture.h"
#include "ui/files/record_list_view.h"
#include "ui/files/record_table_model.h"
#include "ui/window/pane_split.h"
#include "ui/window/search_field.h"
#include "ui/window/status_bar.h"
#include "ui/window/window_overlays.h"

#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QTest>

using namespace orvane;

namespace {

class MainWindowTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        travel = *store->createCairn("Travel", std::nullopt);
        for (int i = 0; i < 6; ++i) {
            const auto id = addDocument("/docs/note" + std::to_string(i) + ".txt", "plain notes about gardening " + std::to_string(i));
            if (i < 2) store->addFiles({id}, travel);
        }
        makeModel();
        MainWindowServices services;
        services.model = model;
        services.indexing = &indexing;
        services.availability = &availability;
        window = std::make_unique<MainWindowView>(settings, services);
        window->resize(1100, 720);
        window->show();
    }
    void TearDown() override {
        window.reset();
        LibraryTest::TearDown();
    }
    QString status(const char* name) const {
        return window->statusBar()->findChild<QLabel*>(name)->text();
    }

    std::int64_t travel = 0;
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
    emit splitter->splitterMoved(0, 1);
    EXPECT_EQ(settings.boolValue("showSidebar"), false);
    // The status bar's toggle brings it back.
    window->statusBar()->findChild<QWidget*>("sidebarToggle")->metaObject();
    QTest::mouseClick(static_cast<QAbstractButton*>(window->statusBar()->findChild<QWidget*>("sidebarToggle")),
                      Qt::LeftButton);
    EXPECT_EQ(settings.boolValue("showSidebar"), true);
    EXPECT_GE(splitter->sizes()[0], 245);
}

TEST_F(MainWindowTest, SearchFieldAndModelShareTheTextWithoutWritingBack) {
    model->setSelection(SidebarItem::all());
    settle();
    ToolbarSearchField* field = window->searchField();
    ASSERT_EQ(field->objectName(), "librarySearchField");
    QTest::keyClicks(field, "garden");
    EXPECT_EQ(model->searchText(), "garden");

    int writes = 0;
    const auto token = model->observe([&](LibraryViewModel::Property p) {
        if (p == LibraryViewModel::Property::searchText) ++writes;
    });
    model->setSearchText("notes");
    EXPECT_EQ(field->text(), "notes");
    EXPECT_EQ(writes, 1);  // the model's own assignment, nothing sent back by the field
    model->unobserve(token);

    // The clear button is an edit: the model hears the empty text.
    field->clear();
    emit field->textEdited(QString());
    EXPECT_EQ(model->searchText(), "");
}

TEST_F(MainWindowTest, StatusBarFollowsIndexingAndPaneToggles) {
    model->setSelection(SidebarItem::all());
    settle();
    EXPECT_TRUE(window->statusBar()->findChild<QLabel*>("indexingText")->isHidden());
    indexing.setProgress(IndexingProgress{IndexingProgress::Phase::upgrading, 1, 3, {}});
    EXPECT_EQ(status("indexingText"), "Improving search quality\u2026 33%");
    EXPECT_FALSE(window->findChild<QWidget*>("indexingSpinner")->isHidden());
    indexing.setProgress(std::nullopt);
    EXPECT_TRUE(window->findChild<QWidget*>("indexingSpinner")->isHidden());

    EXPECT_TRUE(window->previewSplit()->isOpen());
    QTest::mouseClick(static_cast<QAbstractButton*>(window->statusBar()->findChild<QWidget*>("previewToggle")),
                      Qt::LeftButton);
    EXPECT_EQ(settings.boolValue("showPreviewPane"), false);
    EXPECT_FALSE(window->previewSplit()->isOpen());
    settings.setValue("displayMode", std::string("gallery"));
    window->settingChanged("displayMode");
    EXPECT_FALSE(window->statusBar()->findChild<QWidget*>("previewToggle")->isEnabled());
}

TEST_F(MainWindowTest, PaneDragStartsFromTheStoredSize) {
    model->setSelection(SidebarItem::all());
    settle();
    PaneSplit* info = window->infoSplit();
    settings.setValue("infoSidebarWidth", 900.0);
    const double shown = info->shownSize();
    EXPECT_LT(shown, 900);
    info->dragBy(100);  // to the right shrinks the pane, from the stored 900
    EXPECT_EQ(settings.doubleValue("infoSidebarWidth"), std::min(800.0, shown));
    info->endDrag();
}

TEST_F(MainWindowTest, AskLauncherAndPanelFollowTheModel) {
    model->setSelection(SidebarItem::all());
    settle();
    AskLauncher* launcher = window->askLauncher();
    EXPECT_TRUE(launcher->isVisible());
    const int bottomInScope = window->centralWidget()->height() - launcher->geometry().bottom() - 1;
    EXPECT_EQ(bottomInScope, 42);
    QTest::mouseClick(launcher, Qt::LeftButton);
    EXPECT_TRUE(model->askPanelOpen());
    EXPECT_TRUE(window->askPanel()->isVisible());
    EXPECT_EQ(window->askPanel()->width(), 440);
    EXPECT_EQ(launcher->toolTip(), "Close Ask Orvane (\u21E7\u2318B)");
    settings.setValue("orvane.ai.enabled", false);
    model->setAskPanelOpen(true);
    EXPECT_FALSE(launcher->isVisible());
    EXPECT_FALSE(window->askPanel()->isVisible());
}

TEST_F(MainWindowTest, CoverFollowsTheBlockedDrive) {
    auto* cover = window->findChild<IndexReconnectCover*>();
    EXPECT_FALSE(cover->isVisible());
    availability.blockedDrive = std::string("Back \"Up\" Disk");
    EXPECT_TRUE(cover->isVisible());
    EXPECT_EQ(IndexReconnectCover::title("Back \"Up\" Disk"), "Connect \u201CBack \"Up\" Disk\u201D to open your index");
    availability.blockedDrive = std::nullopt;
    EXPECT_FALSE(cover->isVisible());
}

TEST_F(MainWindowTest, DropGlowShowHideShowEndsVisible) {
    DropGlow* glow = window->dropGlow();
    glow->setActive(true);
    glow->setActive(false);
    const int staleFade = glow->generation();
    glow->setActive(true);
    glow->fadeOutFinished(staleFade);  // the first fade-out finishing late
    EXPECT_TRUE(glow->isVisible());
    glow->setActive(false);
    glow->fadeOutFinished(glow->generation());
    EXPECT_FALSE(glow->isVisible());
}

TEST_F(MainWindowTest, SearchMenuSetsTheModelsFilters) {
    model->setSelection(SidebarItem::all());
    settle();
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
    EXPECT_EQ(menu->actions().front()->text(), "Filter by Type \u00B7 PDF, Word");
    EXPECT_FALSE(menu->actions().front()->isEnabled());
    trigger("Everything");
    EXPECT_TRUE(model->kindFilter().empty());
    trigger("Tags");
    EXPECT_EQ(model->searchScope(), SearchScope::tags);
    EXPECT_EQ(window->searchField()->placeholderText().toStdString(), model->searchScopeLabel());
    trigger("Past Week");
    EXPECT_EQ(model->dateFilter(), SearchDateWindow::week);
    const bool names = model->matchFileNames();
    trigger("Also match file names");
    EXPECT_EQ(model->matchFileNames(), !names);
}

TEST_F(MainWindowTest, SidebarSlotTakesTheSidebar) {
    EXPECT_EQ(window->sidebar()->objectName(), "sidebarPlaceholder");
    auto* sidebar = new QWidget;
    sidebar->setObjectName("sidebar");
    window->setSidebar(sidebar);
    EXPECT_EQ(window->sidebar(), sidebar);
    EXPECT_EQ(sidebar->parentWidget()->objectName(), "sidebarColumn");
}

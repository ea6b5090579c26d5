// The library window as the application makes it: a launched shell on an
// isolated index in a temporary folder, with every hook the composition root sets.
#include "ui/shell/application.h"
#include "ui/shell/isolated_shell.h"

#include "answer/scripted_model.h"
#include "app/app_state.h"
#include "app/watched_folders.h"
#include "indexing/folder_watcher.h"

#include "base/display_text.h"
#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "library/library_view_model.h"
#include "store/index_store.h"
#include "store/index_store_cairns.h"
#include "store/index_store_scopes.h"
#include "store/index_store_tags.h"
#include "ui/shell/appearance.h"
#include "ui/shell/dropzone.h"
#include "ui/shell/tray_item.h"
#include "ui/shell/user_defaults.h"
#include "ui/files/column_browser_view.h"
#include "ui/help/help_window.h"
#include "ui/settings/advanced_pane.h"
#include "ui/settings/ask_pane.h"
#include "ui/settings/feedback_pane.h"
#include "ui/settings/index_health_section.h"
#include "ui/settings/index_pane.h"
#include "ui/settings/sync_pane.h"
#include "ui/shell/settings_window.h"
#include "ui/help/onboarding_view.h"
#include "ui/files/icon_grid_view.h"
#include "ui/files/record_list_view.h"
#include "ui/files/record_table_model.h"
#include "ui/files/view_options.h"
#include "ui/files/view_options_popover.h"
#include "ui/info/info_sidebar_view.h"
#include "ui/window/file_views.h"
#include "ui/shell/library_window_commands.h"
#include "ui/shell/menu_commands.h"
#include "ui/shell/settings_window.h"
#include "ui/sidebar/sidebar_view.h"
#include "ui/window/add_files_chooser.h"
#include "ui/window/main_window_view.h"
#include "ui/window/status_bar.h"
#include "ui/window/window_overlays.h"
#include "ui/ask/answer_markdown_view.h"
#include "ui/ask/ask_panel_view.h"
#include "ui/overview/overview_view.h"
#include "ui/window/pane_split.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QScreen>
#include <QToolButton>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QHeaderView>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace orvane;

namespace {

// Runs `answer` on the first modal dialog that comes up, from the event loop
// that dialog runs; checks again on every turn of the loop until it has.
class WhenModal : public QObject {
public:
    explicit WhenModal(std::function<void(QWidget*)> answer) : answer_(std::move(answer)) {
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                timer_.stop();
                answer_(modal);
            }
        });
        timer_.start();
    }

private:
    std::function<void(QWidget*)> answer_;
    QTimer timer_;
};

// Clicks the item titled `title` of the popup menu once it is open, as the
// pointer does (press and release on the item), so the menu itself hands out
// the action.
class WhenMenuOpens : public QObject {
public:
    explicit WhenMenuOpens(QString title) : title_(std::move(title)) {
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible()) return;
            timer_.stop();
            for (QAction* action : menu->actions()) {
                if (action->text() != title_) continue;
                found = true;
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
            menu->close();
        });
        timer_.start();
    }
    bool found = false;

private:
    QString title_;
    QTimer timer_;
};

int openMenusWith(const QString& title) {
    int count = 0;
    for (QWidget* widget : QApplication::allWidgets()) {
        auto* menu = qobject_cast<QMenu*>(widget);
        if (!menu) continue;
        for (QAction* action : menu->actions()) count += action->text() == title;
    }
    return count;
}

void rightClick(QWidget* viewport, QPoint at) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QCoreApplication::sendEvent(viewport, &event);
}

}  // namespace

// A context-menu item whose action asks a question in a modal alert: the menu
// outlives the alert's event loop in every file view, and the answer is taken.
TEST(LibraryWindow, AContextMenuActionThatShowsAnAlertLeavesTheMenuSound) {
    IsolatedShell app;
    MainWindowView& window = app.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    IndexStore& store = app.model().store();
    const std::int64_t trips = *store.cairnsFacet().createCairn("Trips", std::nullopt);
    const std::int64_t paris = *store.cairnsFacet().createCairn("Paris", trips);
    window.importItems({app.writeFile("louvre.txt", "opening hours of the museum")}, paris);
    app.model().setSelection(SidebarItem::cairn(trips));
    ASSERT_TRUE(settles([&] {
        return std::any_of(app.model().records().begin(), app.model().records().end(),
                           [&](const RecordItem& row) { return row.id == -paris; });
    }));

    struct View {
        const char* mode;
        std::function<std::pair<QWidget*, QPoint>()> parisRow;  // the viewport and a point on the row
    };
    FileViews& views = *window.fileViews();
    const auto rowOf = [&](const std::vector<RecordItem>& rows) {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].id == -paris) return int(i);
        return -1;
    };
    const View cases[] = {
        {"details",
         [&] {
             RecordListView* list = views.list();
             const int row = rowOf(app.model().records());
             return std::pair<QWidget*, QPoint>(list->viewport(), list->visualRect(list->model()->index(row, 0)).center());
         }},
        {"icons",
         [&] {
             RecordIconView* grid = views.grid();
             const int index = rowOf(grid->records());
             return std::pair<QWidget*, QPoint>(grid->viewport(), grid->cellFrame(index).center().toPoint());
         }},
        {"columns",
         [&] {
             BrowserColumn* column = views.columns()->column(0);
             const auto& entries = column->entries();
             int row = -1;
             for (std::size_t i = 0; i < entries.size(); ++i) {
                 const auto* container = entries[i].container();
                 if (container && container->node.cairnId() && *container->node.cairnId() == paris) row = int(i);
             }
             return std::pair<QWidget*, QPoint>(column->viewport(), column->rowRect(row).center());
         }},
    };
    for (const View& view : cases) {
        SCOPED_TRACE(view.mode);
        app.shell().settings().setValue("displayMode", std::string(view.mode));
        window.settingChanged("displayMode");
        QCoreApplication::processEvents();
        const auto [viewport, at] = view.parisRow();
        ASSERT_TRUE(viewport->isVisible());

        QString asked;
        WhenModal answer([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            asked = box->text();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == "Cancel") button->click();
        });
        WhenMenuOpens choose("Delete Cairn");
        rightClick(viewport, at);
        ASSERT_TRUE(settles([&] { return !asked.isEmpty(); }));
        EXPECT_TRUE(choose.found);
        EXPECT_EQ(asked, "Delete Cairn “Paris”?");
        // Cancelled: the Cairn stays, and the menu is gone once it has closed.
        EXPECT_TRUE(app.model().cairn(paris).has_value());
        EXPECT_TRUE(settles([&] { return openMenusWith("Delete Cairn") == 0; }));
    }
}

// Shift+F10 opens the context menu of what has the keyboard, as the Menu key
// does: the selected row of the file list, the current row of the sidebar.
TEST(LibraryWindow, ShiftF10OpensTheContextMenuOfTheFocusedRow) {
    IsolatedShell app;
    MainWindowView& window = app.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(app.model().store().cairnsFacet().createCairn("Trips", std::nullopt));
    window.importItems({app.writeFile("louvre.txt", "opening hours of the museum")}, std::nullopt);
    app.model().setSelection(SidebarItem::all());
    ASSERT_TRUE(settles([&] { return app.model().records().size() == 1u; }));
    app.model().setSelectedRecordIDs({app.model().records().front().id});

    // The titles of the menu that opens on Shift+F10, closed as soon as it shows.
    const auto menuOnShiftF10 = [](QWidget* focused) {
        QStringList titles;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible()) return;
            watch.stop();
            for (QAction* action : menu->actions()) titles << action->text();
            menu->close();
        });
        watch.start();
        QApplication::setActiveWindow(focused->window());
        focused->setFocus();
        EXPECT_EQ(QApplication::focusWidget(), focused);
        QTest::keyClick(focused, Qt::Key_F10, Qt::ShiftModifier);
        watch.stop();
        return titles;
    };
    const QStringList row = menuOnShiftF10(window.recordList());
    EXPECT_TRUE(row.contains("Get Info")) << row.join(", ").toStdString();

    auto* sidebar = qobject_cast<SidebarView*>(window.sidebar());
    ASSERT_NE(sidebar, nullptr);
    const Cairn trips = app.model().cairns().front();
    sidebar->list()->setCurrentIndex(sidebar->indexOf(SidebarItem::cairn(trips.id)));
    const QStringList cairn = menuOnShiftF10(sidebar->list());
    EXPECT_TRUE(cairn.contains("New Nested Cairn")) << cairn.join(", ").toStdString();
}

// New Nested Cairn makes the Cairn inside the open one and opens its name in
// place on its new row, as New Cairn does on its sidebar row.
TEST(LibraryWindow, ANewNestedCairnAsksForItsNameInPlace) {
    IsolatedShell app;
    MainWindowView& window = app.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const std::int64_t trips = *app.model().store().cairnsFacet().createCairn("Trips", std::nullopt);
    window.importItems({app.writeFile("louvre.txt", "opening hours of the museum")}, trips);
    // A file outside the Cairn tells the Cairn's own list from All Files'.
    window.importItems({app.writeFile("ferry.txt", "the crossing at noon")}, std::nullopt);
    // With no Cairn open there is nothing to nest in: the command makes none.
    app.model().setSelection(SidebarItem::all());
    ASSERT_TRUE(settles([&] { return app.model().records().size() == 2u; }));
    const std::size_t cairns = app.model().store().cairnsFacet().cairns().size();
    app.shell().commands().action(MenuCommands::Command::newNestedCairn)->trigger();
    QApplication::processEvents();
    EXPECT_EQ(app.model().store().cairnsFacet().cairns().size(), cairns);
    app.model().setSelection(SidebarItem::cairn(trips));
    ASSERT_TRUE(settles([&] { return app.model().records().size() == 1u; }));

    app.shell().commands().action(MenuCommands::Command::newNestedCairn)->trigger();
    RecordListView* list = window.recordList();
    QLineEdit* field = nullptr;
    ASSERT_TRUE(settles([&] {
        field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        return field && list->isAncestorOf(field);
    })) << "no name field on the new row";
    EXPECT_EQ(field->text(), "New Nested Cairn");
    EXPECT_EQ(field->selectedText(), "New Nested Cairn");
    field->setText("Paris");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(settles([&] {
        const auto& cairns = app.model().store().cairnsFacet().cairns();
        return std::any_of(cairns.begin(), cairns.end(), [&](const Cairn& c) { return c.name == "Paris" && c.parentId == trips; });
    }));
}

// Every hook and connection the windows, their views and the menus read is set
// by the application itself, through its composition root: each struct is asked
// by the list of members it declares (the build refuses a list that misses one),
// and what may stay unset says why there.
TEST(LibraryWindow, TheApplicationSetsEveryHookItsWindowAndMenusRead) {
    IsolatedShell app;
    MainWindowView& window = app.window();
    auto* sidebar = qobject_cast<SidebarView*>(window.sidebar());
    ASSERT_NE(sidebar, nullptr);
    auto* ask = window.askPanel()->findChild<AskPanelView*>();
    ASSERT_NE(ask, nullptr);
    auto* overview = qobject_cast<OverviewView*>(window.overview());
    ASSERT_NE(overview, nullptr);
    ASSERT_NE(app.shell().libraryCommands(), nullptr);
    ASSERT_NE(app.shell().dropzone(), nullptr);
    app.shell().showSettingsWindow();
    SettingsWindow& settings = *app.shell().settingsWindow();
    auto* feedback = settings.findChild<FeedbackPane*>();
    auto* index = settings.findChild<IndexPane*>();
    auto* askPane = settings.findChild<AskPane*>();
    auto* sync = settings.findChild<SyncPane*>();
    auto* advanced = settings.findChild<AdvancedPane*>();
    for (QWidget* pane : std::initializer_list<QWidget*>{feedback, index, askPane, sync, advanced}) ASSERT_NE(pane, nullptr);
    ASSERT_NE(app.shell().dropzone()->statusItem(), nullptr);
    auto* viewOptionsButton = window.findChild<QToolButton*>("viewOptionsButton");
    ASSERT_NE(viewOptionsButton, nullptr);
    viewOptionsButton->click();
    auto* viewOptions = window.findChild<ViewOptionsPopover*>();
    ASSERT_NE(viewOptions, nullptr);

    using Names = std::vector<std::string>;
    const std::vector<std::pair<std::string, Names>> unset = {
        {"LibraryConnections", window.model().connections().unsetMembers()},
        {"MainWindowServices", window.services().unsetMembers()},
        {"SidebarActions", sidebar->actions().unsetMembers()},
        {"MenuCommands::Hooks", app.shell().commands().hooks().unsetMembers()},
        {"menu commands nothing acts on", app.shell().commands().unhandled()},
        {"AskPanelView::Services", ask->services().unsetMembers()},
        {"OverviewServices", overview->services().unsetMembers()},
        {"Dropzone::Hooks", app.shell().dropzone()->hooks().unsetMembers()},
        {"TrayItem::Actions", app.shell().dropzone()->statusItem()->actions().unsetMembers()},
        {"SettingsWindow::Services", settings.services().unsetMembers()},
        {"FeedbackPane::Hooks", feedback->hooks().unsetMembers()},
        {"IndexPane::Hooks", index->hooks().unsetMembers()},
        {"IndexHealthSection::Hooks", index->healthSection()->hooks().unsetMembers()},
        {"AskPane::Hooks", askPane->hooks().unsetMembers()},
        {"SyncPane::Hooks", sync->hooks().unsetMembers()},
        {"AdvancedPane::Hooks", advanced->hooks().unsetMembers()},
        {"ViewOptionsPopoverActions", viewOptions->actions().unsetMembers()},
    };
    for (const auto& [hooks, names] : unset) EXPECT_EQ(names, Names{}) << hooks;
    settings.close();
    // The menus reach the window while it is open, and not once it is closed.
    EXPECT_EQ(app.shell().commands().libraryTarget(), app.shell().libraryCommands());
    window.close();
    EXPECT_EQ(app.shell().commands().libraryTarget(), nullptr);
    EXPECT_FALSE(app.shell().commands().action(MenuCommands::Command::newCairn)->isEnabled());
    app.shell().showLibraryWindow();
    EXPECT_EQ(app.shell().commands().libraryTarget(), app.shell().libraryCommands());
}

// A fresh home's first launch stands the tour over the library window; Escape
// finishes it for good, and F1's command opens the help window.
TEST(LibraryWindow, TheFirstLaunchShowsTheTourUntilItIsFinishedAndHelpOpens) {
    IsolatedShell app([](KeyValueStore& stored) { stored.setValue("hasCompletedOnboarding", false); });
    auto* sheet = app.window().findChild<OnboardingSheet*>();
    ASSERT_NE(sheet, nullptr);
    QPointer<OnboardingSheet> alive(sheet);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(QApplication::activeModalWidget(), sheet);
    QTest::keyClick(&sheet->tour(), Qt::Key_Escape);
    EXPECT_TRUE(settles([&] { return alive.isNull(); }));
    EXPECT_TRUE(app.shell().settings().boolValue("hasCompletedOnboarding", false));
    app.window().close();
    app.shell().showLibraryWindow();
    EXPECT_EQ(app.window().findChild<OnboardingSheet*>(), nullptr);

    QAction* help = app.shell().commands().action(MenuCommands::Command::help);
    EXPECT_EQ(help->shortcut(), QKeySequence(Qt::Key_F1));
    ASSERT_TRUE(help->isEnabled());
    help->trigger();
    ASSERT_NE(HelpWindow::existing(), nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(HelpWindow::existing()));
    // The menus' shortcuts reach the commands from the help window too.
    EXPECT_TRUE(HelpWindow::existing()->actions().contains(app.shell().commands().action(MenuCommands::Command::quit)));
    HelpWindow::existing()->close();
}

// Which commands the menu bar offers as the selection changes, and what their
// shortcuts do in the window.
TEST(LibraryWindow, MenuCommandsFollowTheSelectionAndReachTheLibrary) {
    IsolatedShell app;
    MainWindowView& window = app.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    LibraryViewModel& model = app.model();
    MenuCommands& commands = app.shell().commands();
    using C = MenuCommands::Command;
    const std::int64_t trips = *model.store().cairnsFacet().createCairn("Trips", std::nullopt);
    const std::int64_t paris = *model.store().cairnsFacet().createCairn("Paris", trips);
    window.importItems({app.writeFile("museum.txt", "opening hours of the museum"),
                        app.writeFile("tickets.txt", "train tickets to the coast")},
                       trips);
    model.setSelection(SidebarItem::cairn(trips));
    ASSERT_TRUE(settles([&] { return model.records().size() == 3u; }));  // Paris and the two files
    std::vector<std::int64_t> files;
    for (const RecordItem& row : model.records())
        if (row.id >= 0) files.push_back(row.id);
    ASSERT_EQ(files.size(), 2u);

    struct State {
        const char* name;
        std::function<void()> enter;
        bool open;     // Open File
        bool remove;   // Remove from Orvane
    };
    const State states[] = {
        {"nothing selected", [&] { model.setSelectedRecordIDs({}); }, false, false},
        {"one file", [&] { model.setSelectedRecordIDs({files[0]}); }, true, true},
        {"several files", [&] { model.setSelectedRecordIDs({files[0], files[1]}); }, true, true},
        {"a Cairn row", [&] { model.setSelectedRecordIDs({-paris}); }, false, true},
        {"a search hit",
         [&] {
             model.setSearchText("tickets");
             ASSERT_TRUE(settles([&] { return !model.isSearching() && !model.records().empty(); }));
             model.setSelectedRecordIDs({model.records().front().id});
         },
         true, true},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        state.enter();
        EXPECT_EQ(commands.action(C::openFile)->isEnabled(), state.open);
        EXPECT_EQ(commands.action(C::removeFromOrvane)->isEnabled(), state.remove);
        EXPECT_EQ(commands.action(C::fullScreenPreview)->isEnabled(), state.open);
        EXPECT_EQ(commands.action(C::print)->isEnabled(), state.open);
        for (const C always : {C::newCairn, C::newNestedCairn, C::newTag, C::newSmartFolder, C::addFilesAndFolders,
                               C::inbox, C::find, C::overview}) {
            EXPECT_TRUE(commands.action(always)->isEnabled()) << commands.action(always)->text().toStdString();
        }
        EXPECT_TRUE(commands.action(C::askOrvane)->isEnabled());
        EXPECT_TRUE(commands.action(C::help)->isEnabled());
        EXPECT_FALSE(commands.action(C::print)->toolTip().contains("later version"));
    }
    model.setSearchText("");
    ASSERT_TRUE(settles([&] { return model.records().size() == 3u; }));

    // The shortcuts act in the window: a nested Cairn inside the one shown,
    // named in its row; the Inbox; a removal with its undo.
    model.setSelectedRecordIDs({});
    QTest::keyClick(&window, Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(settles([&] { return model.renamingRecordID().has_value(); }));
    EXPECT_EQ(model.cairnName(-*model.renamingRecordID()), "New Nested Cairn");
    EXPECT_EQ(model.cairn(-*model.renamingRecordID())->parentId, trips);
    model.setRenamingRecordID(std::nullopt);

    model.setSelectedRecordIDs({files[0]});
    QTest::keyClick(&window, Qt::Key_Delete);
    ASSERT_TRUE(settles([&] { return !model.store().scopesFacet().record(files[0]).has_value(); }));
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(settles([&] { return model.store().scopesFacet().record(files[0]).has_value(); }));

    QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(model.selection(), SidebarItem::inbox());
}

// The chooser takes folders and files together, opens a folder typed with a
// trailing slash, and gives nothing when cancelled.
TEST(LibraryWindow, TheChooserTakesFilesAndFoldersTogether) {
    QTemporaryDir place;
    ASSERT_TRUE(QDir(place.path()).mkdir("Notes"));
    QFile file(place.filePath("budget.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    AddFilesChooser chooser;
    chooser.setDirectory(place.path());
    chooser.show();
    EXPECT_EQ(chooser.labelText(QFileDialog::Accept), "Add to Orvane");
    EXPECT_NE(chooser.findChild<QLabel*>("addFilesMessage"), nullptr);
    auto* list = chooser.findChild<QListView*>("listView");
    ASSERT_NE(list, nullptr);
    const auto rowNamed = [&](const QString& name) {
        const QModelIndex root = list->rootIndex();
        for (int row = 0; row < list->model()->rowCount(root); ++row) {
            const QModelIndex index = list->model()->index(row, 0, root);
            if (index.data().toString() == name) return index;
        }
        return QModelIndex();
    };
    ASSERT_TRUE(settles([&] { return rowNamed("Notes").isValid() && rowNamed("budget.txt").isValid(); }));
    list->selectionModel()->select(rowNamed("Notes"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    list->selectionModel()->select(rowNamed("budget.txt"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    chooser.accept();
    EXPECT_EQ(chooser.result(), QDialog::Accepted);
    const std::vector<std::string> both{place.filePath("Notes").toStdString(), place.filePath("budget.txt").toStdString()};
    auto chosen = chooser.chosen();
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, both);

    AddFilesChooser typed;
    typed.setDirectory(place.path());
    typed.show();
    auto* name = typed.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText("Notes/");
    typed.accept();
    EXPECT_TRUE(typed.isVisible());
    EXPECT_EQ(QDir(typed.directory()), QDir(place.filePath("Notes")));
    name->setText(place.filePath("Notes"));
    typed.accept();
    EXPECT_EQ(typed.chosen(), std::vector<std::string>{place.filePath("Notes").toStdString()});

    WhenModal cancel([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    EXPECT_FALSE(AddFilesChooser::choose(nullptr).has_value());
}

// An empty library says how to add files; its button and the File menu's
// command open the chooser, and what is chosen comes into the library.
TEST(LibraryWindow, AnEmptyLibraryOffersTheChooserAndTheChoiceIsAdded) {
    IsolatedShell app;
    MainWindowView& window = app.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QWidget* hint = window.findChild<QWidget*>("firstLaunchHint");
    ASSERT_NE(hint, nullptr);
    ASSERT_TRUE(settles([&] { return hint->isVisible(); }));
    const std::string chosen = app.writeFile("lighthouse.txt", "the keeper logs every storm");

    // Picks `path` in the chooser as a person would: typed, then the button.
    const auto pick = [](const std::string& path) {
        return [path](QWidget* modal) {
            auto* chooser = qobject_cast<AddFilesChooser*>(modal);
            ASSERT_NE(chooser, nullptr);
            chooser->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
            chooser->accept();
        };
    };
    {
        WhenModal choose(pick(chosen));
        window.findChild<QPushButton*>("firstLaunchAdd")->click();
    }
    ASSERT_TRUE(settles([&] { return app.model().totalCount() == 1; }));
    EXPECT_FALSE(hint->isVisible());

    // Ctrl+Shift+A and the sidebar's "+" open the same chooser.
    const std::string second = app.writeFile("harbour.txt", "boats in the harbour");
    {
        WhenModal choose(pick(second));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    }
    ASSERT_TRUE(settles([&] { return app.model().totalCount() == 2; }));
    {
        bool opened = false;
        WhenModal cancel([&](QWidget* modal) {
            opened = qobject_cast<AddFilesChooser*>(modal) != nullptr;
            static_cast<QDialog*>(modal)->reject();
        });
        WhenMenuOpens add("Add Files and Folders\u2026");
        auto* plus = window.sidebar()->findChild<QToolButton*>("sidebarAddButton");
        ASSERT_NE(plus, nullptr);
        plus->click();
        EXPECT_TRUE(add.found);
        EXPECT_TRUE(opened);
    }
}

namespace {

// Ctrl+Shift+B opens the Ask panel; a question typed into its composer is
// answered by the scripted model from the indexed file, with the file as a
// source chip, and a second press closes the panel with the conversation kept.
TEST(LibraryWindow, AQuestionTypedIntoTheAskPanelIsAnsweredWithItsSources) {
    qputenv("ORVANE_QA_MODEL", "scripted");
    IsolatedShell app;
    qunsetenv("ORVANE_QA_MODEL");
    MainWindowView& window = app.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const std::string file = app.writeFile("lighthouse.txt", "The lighthouse keeper logs every storm in a red book.");
    {
        WhenModal choose([&](QWidget* modal) {
            auto* chooser = qobject_cast<AddFilesChooser*>(modal);
            ASSERT_NE(chooser, nullptr);
            chooser->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(file));
            chooser->accept();
        });
        QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    }
    ASSERT_TRUE(settles([&] { return app.model().totalCount() == 1; }));

    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_TRUE(app.shell().commands().action(MenuCommands::Command::askOrvane)->isEnabled());
    QTest::keyClick(&window, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(settles([&] { return app.model().askPanelOpen(); }));
    auto* ask = window.askPanel()->findChild<AskPanelView*>();
    ASSERT_NE(ask, nullptr);
    ASSERT_TRUE(settles([&] { return ask->isVisible() && ask->composer()->isVisible(); }));
    ASSERT_TRUE(settles([&] { return ask->services().ask->canAsk(); }));
    // Whatever the window had open is proposed; asking keeps to it or to everything.
    const std::string question = "  What does the keeper log?  ";
    ask->composer()->setFocus();
    // The file may take a moment to become searchable: the answer names it once it is.
    ASSERT_TRUE(settles([&] {
        if (ask->services().ask->isAnswering()) return false;
        QTest::keyClicks(ask->composer(), QString::fromStdString(question));
        QTest::keyClick(ask->composer(), Qt::Key_Return);
        if (!settles([&] { return !ask->services().ask->isAnswering(); })) return false;
        const auto& turns = ask->services().ask->turns();
        return !turns.empty() && !turns.back().sources.empty();
    }));
    EXPECT_TRUE(ask->composer()->toPlainText().isEmpty());
    const auto& turn = ask->services().ask->turns().back();
    EXPECT_EQ(turn.question, "What does the keeper log?");
    EXPECT_EQ(turn.state.kind, AskOrvane::TurnState::Kind::done);
    EXPECT_EQ(turn.sources.front().name, "lighthouse.txt");
    ASSERT_FALSE(ask->turnViews().empty());
    TurnView* view = ask->turnViews().back();
    ASSERT_TRUE(settles([&] {
        for (auto* chip : view->findChildren<QPushButton*>("askSourceChip"))
            if (chip->isVisible() && chip->text().startsWith("lighthouse")) return true;
        return false;
    }));
    EXPECT_NE(view->answer()->text().find("Scripted reply"), std::string::npos);

    QTest::keyClick(&window, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(app.model().askPanelOpen());
    EXPECT_FALSE(ask->services().ask->turns().empty());
}


// The Ask panel as a person drives it, over two files that both speak of the
// question's words: Shift+Return starts a line and Return sends; a question
// sent while a file is proposed keeps to that file; the send button stops an
// answer while the model reads the prompt and while it writes, and the next
// question is answered; a source chip shows its file in the library.
TEST(LibraryWindow, TheAskPanelSendsOnReturnKeepsToTheProposedFileAndStops) {
    qputenv("ORVANE_QA_MODEL", "scripted");
    std::shared_ptr<ScriptedModel> scripted;
    IsolatedShell app(nullptr, [&](ApplicationShell&, AppState& state) {
        scripted = std::dynamic_pointer_cast<ScriptedModel>(state.environment().answeringBackend);
    });
    qunsetenv("ORVANE_QA_MODEL");
    ASSERT_NE(scripted, nullptr);
    MainWindowView& window = app.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    app.writeFile("Logs/keeper.txt", "The lighthouse keeper logs every storm in a red book.");
    app.writeFile("Logs/harbour.txt", "The harbour master logs every storm in a blue book.");
    {
        WhenModal choose([&](QWidget* modal) {
            auto* chooser = qobject_cast<AddFilesChooser*>(modal);
            ASSERT_NE(chooser, nullptr);
            chooser->findChild<QLineEdit*>("fileNameEdit")->setText(app.folder() + "/Logs");
            chooser->accept();
        });
        QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    }
    ASSERT_TRUE(settles([&] { return app.model().totalCount() == 2; }));
    std::int64_t harbour = 0;
    ASSERT_TRUE(settles([&] {
        for (const auto& r : app.model().records())
            if (r.name == "harbour.txt") harbour = r.id;
        return harbour != 0;
    }));
    app.model().setSelectedRecordIDs({harbour});
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    auto* panel = window.askPanel()->findChild<AskPanelView*>();
    ASSERT_NE(panel, nullptr);
    AskOrvane& ask = *panel->services().ask;
    ASSERT_TRUE(settles([&] { return panel->composer()->isVisible() && ask.canAsk(); }));
    ASSERT_TRUE(ask.proposedScope().has_value());
    EXPECT_EQ(ask.proposedScope()->label, "harbour.txt");
    auto* send = panel->findChild<QPushButton*>("askSend");
    ASSERT_NE(send, nullptr);

    panel->composer()->setFocus();
    QTest::keyClicks(panel->composer(), "Who logs");
    QTest::keyClick(panel->composer(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(panel->composer(), "every storm?");
    EXPECT_EQ(panel->composer()->toPlainText(), "Who logs\nevery storm?");
    EXPECT_TRUE(ask.turns().empty());
    QTest::keyClick(panel->composer(), Qt::Key_Return);
    ASSERT_FALSE(ask.turns().empty());
    EXPECT_EQ(ask.turns().front().question, "Who logs\nevery storm?");
    EXPECT_TRUE(panel->composer()->toPlainText().isEmpty());
    ASSERT_TRUE(ask.scope().has_value());
    EXPECT_EQ(ask.scope()->label, "harbour.txt");
    EXPECT_EQ(ask.scope()->fileIds, (AskOrvane::FileIdSet{harbour}));
    // The file may take a moment to become searchable: asked again until it is.
    ASSERT_TRUE(settles([&] {
        if (ask.isAnswering()) return false;
        if (!ask.turns().back().sources.empty()) return true;
        QTest::keyClicks(panel->composer(), "Who logs every storm?");
        QTest::keyClick(panel->composer(), Qt::Key_Return);
        return false;
    }));
    for (const auto& source : ask.turns().back().sources) EXPECT_EQ(source.name, "harbour.txt");
    const std::size_t answered = ask.turns().size() - 1;

    // Stopped while the model reads the prompt, and while it writes. The
    // library's summaries of the new files ask the same model meanwhile: the
    // replies are marked for the question.
    const auto timesAsked = [&](const std::string& question) {
        std::size_t count = 0;
        for (const auto& transcript : scripted->transcripts())
            if (!transcript.entries.empty() && transcript.entries.back().text.find(question) != std::string::npos)
                ++count;
        return count;
    };
    for (const bool writing : {false, true}) {
        SCOPED_TRACE(writing ? "writing" : "reading");
        const std::string question = writing ? "Which book is it?" : "Which book?";
        const std::size_t asked = timesAsked(question);
        ScriptedModel::Reply reply;
        if (writing) reply.pieces = {"Half an "};
        reply.end = ScriptedModel::Reply::End::stall;
        reply.marker = question;
        scripted->enqueue(reply);
        QTest::keyClicks(panel->composer(), QString::fromStdString(question));
        QTest::keyClick(panel->composer(), Qt::Key_Return);
        ASSERT_TRUE(settles([&] {
            return timesAsked(question) > asked && (!writing || ask.turns().back().answer == "Half an ");
        }));
        ASSERT_TRUE(ask.isAnswering());
        EXPECT_EQ(send->accessibleName(), "Stop");
        QTest::mouseClick(send, Qt::LeftButton);
        ASSERT_TRUE(settles([&] { return !ask.isAnswering(); }));
        EXPECT_EQ(send->accessibleName(), "Send");
        EXPECT_EQ(ask.turns().back().answer, writing ? "Half an " : "");
    }
    QTest::keyClicks(panel->composer(), "Which colour is the book?");
    QTest::keyClick(panel->composer(), Qt::Key_Return);
    ASSERT_TRUE(settles([&] { return !ask.isAnswering(); }));
    EXPECT_EQ(ask.turns().back().state.kind, AskOrvane::TurnState::Kind::done);
    EXPECT_NE(ask.turns().back().answer.find("Scripted reply"), std::string::npos);

    // A source chip of the answer shows its file in the library.
    app.model().setSelectedRecordIDs({});
    QPushButton* chip = nullptr;
    ASSERT_GT(panel->turnViews().size(), answered);
    for (auto* candidate : panel->turnViews()[answered]->findChildren<QPushButton*>("askSourceChip"))
        if (candidate->text().startsWith("harbour")) chip = candidate;
    ASSERT_NE(chip, nullptr);
    QTest::mouseClick(chip, Qt::LeftButton);
    ASSERT_TRUE(settles([&] { return app.model().selectedRecordIDs() == std::set<std::int64_t>{harbour}; }));
    EXPECT_FALSE(app.model().askPanelOpen());
}
}  // namespace
// The Info pane as a person reaches it: Ctrl+Shift+I and the View menu hide and
// show it; a tag added there is in the file's row at once and Edit > Undo takes
// it back; a note typed there reaches the list and the index, and Ctrl+Z in the
// note takes the typing back out of both.
// In a window of the least size, a file whose note makes the Info pane taller
// than the window: scrolled to its end, its last card ends above the Ask button.
TEST(LibraryWindow, TheInfoPanesLastRowsScrollClearOfTheAskButton) {
    IsolatedShell app;
    MainWindowView& window = app.window();
    window.resize(window.minimumSizeHint().expandedTo(window.minimumSize()));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    LibraryViewModel& model = app.model();
    window.importItems({app.writeFile("harbour.txt", "the lighthouse keeper's storm log"),
                        app.writeFile("tides.txt", "high water at noon")},
                       std::nullopt);
    model.setSelection(SidebarItem::all());
    ASSERT_TRUE(settles([&] { return model.records().size() == 2u; }));
    std::string note;
    for (int line = 1; line <= 30; ++line) note += "Line " + std::to_string(line) + " of the keeper's log\n";
    model.setNote(note, model.records().front());
    const std::int64_t id = model.records().front().id;
    model.setSelectedRecordIDs({id});
    InfoSidebarView* pane = window.infoPane();
    ASSERT_TRUE(window.infoSplit()->isOpen());
    ASSERT_TRUE(settles([&] { return pane->loadedFor() == std::set<std::int64_t>{id}; }));
    AskLauncher* ask = window.askLauncher();
    ASSERT_TRUE(ask && ask->isVisible());
    QScrollArea* details = nullptr;
    for (auto* area : pane->findChildren<QScrollArea*>()) {
        if (area->accessibleName() == "Details") details = area;
    }
    ASSERT_NE(details, nullptr);
    const QWidget* cards = pane->findChild<QWidget*>("infoCards");
    ASSERT_NE(cards, nullptr);
    const int askTop = ask->mapTo(&window, QPoint(0, 0)).y();
    // The cards' layout can still grow after the load: the scroll is taken to
    // the end of the range as it stands until the pane is taller than the
    // window and its end is clear of the button.
    const auto scrolledToTheEnd = [](QScrollArea* area, const QWidget* last, const QWidget* to) {
        QScrollBar* bar = area->verticalScrollBar();
        bar->setValue(bar->maximum());
        return last->mapTo(to, QPoint(0, last->height())).y();
    };
    EXPECT_TRUE(settles([&] {
        return scrolledToTheEnd(details, cards, &window) <= askTop && details->verticalScrollBar()->maximum() > 0;
    })) << "the last card ends at " << scrolledToTheEnd(details, cards, &window) << ", the button starts at " << askTop
        << ", the scroll range is " << details->verticalScrollBar()->maximum();

    // Two files compared (one under the other in a pane this narrow): scrolled
    // to the end, the last one ends above the button too.
    model.setSelectedRecordIDs({model.records()[0].id, model.records()[1].id});
    ASSERT_TRUE(settles([&] { return pane->shownKind() == InfoPaneState::Kind::comparison; }));
    QCoreApplication::processEvents();
    QScrollArea* comparison = nullptr;
    for (auto* area : pane->findChildren<QScrollArea*>()) {
        if (area->accessibleName() == "Comparison") comparison = area;
    }
    ASSERT_NE(comparison, nullptr);
    // The columns are made anew as the files' cards arrive: each look finds them again.
    const auto lowestColumnEnd = [&] {
        int lowest = -1;
        int count = 0;
        const QWidget* row = pane->findChild<QWidget*>("infoComparison");
        for (QWidget* column : row ? row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly) : QList<QWidget*>{}) {
            if (!column->accessibleName().endsWith(".txt")) continue;
            ++count;
            lowest = std::max(lowest, scrolledToTheEnd(comparison, column, &window));
        }
        return count == 2 ? lowest : -1;
    };
    EXPECT_TRUE(settles([&] {
        const int end = lowestColumnEnd();
        return end >= 0 && end <= askTop;
    })) << "the lower column ends at " << lowestColumnEnd() << ", the button starts at " << askTop;
}

TEST(LibraryWindow, TheInfoPaneShowsByItsShortcutAndItsEditsUndo) {
    IsolatedShell app;
    MainWindowView& window = app.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    LibraryViewModel& model = app.model();
    MenuCommands& commands = app.shell().commands();
    window.importItems({app.writeFile("harbour.txt", "the lighthouse keeper's storm log")}, std::nullopt);
    model.setSelection(SidebarItem::all());
    ASSERT_TRUE(settles([&] { return model.records().size() == 1u; }));
    const std::int64_t id = model.records().front().id;
    model.setSelectedRecordIDs({id});

    ASSERT_TRUE(window.infoSplit()->isOpen());
    QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(window.infoSplit()->isOpen());
    QTest::keyClick(&window, Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(window.infoSplit()->isOpen());
    commands.action(MenuCommands::Command::showInfoPane)->trigger();
    EXPECT_FALSE(window.infoSplit()->isOpen());
    commands.action(MenuCommands::Command::showInfoPane)->trigger();
    ASSERT_TRUE(window.infoSplit()->isOpen());

    InfoSidebarView* pane = window.infoPane();
    const auto row = [&] { return *model.selectedRecord(); };
    QLineEdit* tagInput = pane->tagsField()->input();
    tagInput->setFocus();
    QTest::keyClicks(tagInput, "coast");
    QTest::keyClick(tagInput, Qt::Key_Return);
    EXPECT_EQ(row().tags, std::vector<std::string>{"coast"});
    EXPECT_EQ(model.store().scopesFacet().record(id)->tags, std::vector<std::string>{"coast"});
    QCoreApplication::processEvents();  // the turn ends, and with it the undo step
    EXPECT_EQ(commands.action(MenuCommands::Command::undo)->text(), "Undo Edit Tags");
    commands.action(MenuCommands::Command::undo)->trigger();
    // The row follows once the library has read the file again.
    ASSERT_TRUE(settles([&] { return model.store().scopesFacet().record(id)->tags.empty() && row().tags.empty(); }));
    EXPECT_TRUE(tagInput->text().isEmpty());

    QPlainTextEdit* note = pane->notesField()->editor();
    note->setFocus();
    QTest::keyClicks(note, "storm log");
    EXPECT_EQ(row().notes, "storm log");
    ASSERT_TRUE(settles([&] { return model.store().scopesFacet().record(id)->notes == "storm log"; }));
    QTest::keyClick(note, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(note->toPlainText().isEmpty());
    EXPECT_EQ(row().notes, "");
    ASSERT_TRUE(settles([&] { return model.store().scopesFacet().record(id)->notes.empty(); }));
}

// The settings write their keys and nothing more: the open window's sidebar
// and file views follow the change notices, from the settings window and from
// any other writer.
TEST(LibraryWindow, ASettingChangedInTheSettingsWindowReachesTheOpenSidebarAndFileViews) {
    IsolatedShell app;
    MainWindowView& window = app.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* sidebar = qobject_cast<SidebarView*>(window.sidebar());
    ASSERT_NE(sidebar, nullptr);
    const auto sidebarRows = [&] {
        std::vector<QString> rows;
        const QAbstractItemModel& model = *sidebar->list()->model();
        std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
            for (int row = 0; row < model.rowCount(parent); ++row) {
                const QModelIndex index = model.index(row, 0, parent);
                rows.push_back(index.data().toString());
                walk(index);
            }
        };
        walk({});
        return rows;
    };
    const auto shows = [&](const QString& title) {
        const auto rows = sidebarRows();
        return std::find(rows.begin(), rows.end(), title) != rows.end();
    };
    EXPECT_TRUE(app.model().store().tagsFacet().createTag("urgent"));
    app.model().refreshSidebar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows("urgent"); }));

    app.shell().showSettingsWindow();
    SettingsWindow& settings = *app.shell().settingsWindow();
    settings.selectPane(SettingsWindow::Pane::sidebar);
    settings.findChild<QCheckBox*>("sidebarShowTags")->click();
    EXPECT_FALSE(shows("urgent"));
    settings.findChild<QToolButton*>("favorites-down")->click();
    EXPECT_EQ(app.shell().settings().stringValue("sidebarSectionOrder"), "cairns,favorites,tags,search");

    app.model().setSelection(SidebarItem::all());
    app.shell().settings().setValue("displayMode", std::string("icons"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.fileViews()->grid() != nullptr; }));
    settings.selectPane(SettingsWindow::Pane::appearance);
    auto* iconSize = settings.findChild<QLineEdit*>("defaultIconSize");
    iconSize->setText("200");
    QMetaObject::invokeMethod(iconSize, "editingFinished");
    EXPECT_EQ(window.fileViews()->grid()->iconSize(), 128);

    // A view option written elsewhere (another window, an older copy of the settings).
    app.shell().settings().setValue("displayMode", std::string("details"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.fileViews()->list() != nullptr; }));
    RecordListView* list = window.fileViews()->list();
    const int rowHeight = list->verticalHeader()->defaultSectionSize();
    app.shell().settings().setValue("viewOptions.textSize.details", std::int64_t{24});
    EXPECT_GT(list->verticalHeader()->defaultSectionSize(), rowHeight);
    settings.close();
}

// The pane list never offers Sync; the Advanced pane's button leads to it, and
// the pane shown there is the one the application wired to its sync engines.
TEST(LibraryWindow, TheAdvancedPaneLeadsToTheSyncPaneTheListDoesNotOffer) {
    IsolatedShell app;
    app.shell().showSettingsWindow();
    SettingsWindow& settings = *app.shell().settingsWindow();
    settings.selectPane(SettingsWindow::Pane::advanced);
    const auto& listed = settings.visiblePanes();
    EXPECT_EQ(std::find(listed.begin(), listed.end(), SettingsWindow::Pane::sync), listed.end());
    auto* button = settings.findChild<QPushButton*>("showSyncPane");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    button->click();
    EXPECT_EQ(settings.shownPane(), SettingsWindow::Pane::sync);
    auto* pane = settings.findChild<SyncPane*>();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(settles([&] { return pane->isVisible(); }));
    settings.close();
}

// Sync chosen but kept from running: the status bar says why, and its link
// opens the Sync pane; once it runs, the bar says nothing of it.
TEST(LibraryWindow, TheStatusBarSaysWhenTheChosenSyncCannotRunAndLeadsToItsPane) {
    QTemporaryDir gone;
    const std::string missing = (gone.path() + "/unmounted").toStdString();
    IsolatedShell app([](KeyValueStore& stored) {
        stored.setValue(Settings::syncMethod.key, std::string("folder"));
        stored.setValue(Settings::syncViaFolder.key, true);
    });
    MainWindowView& window = app.window();
    // The library holds no file: the first-launch hint stands in the file
    // area's place, and the sync line shows below it.
    StatusBar* bar = window.overviewSyncBar();
    auto* text = bar->findChild<QLabel*>("syncProblem");
    auto* link = bar->findChild<QPushButton*>("openSyncSettings");
    ASSERT_NE(text, nullptr);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(settles([&] { return text->isVisibleTo(&window) && link->isVisibleTo(&window); }));
    EXPECT_FALSE(window.statusBar()->isVisibleTo(&window));
    EXPECT_EQ(text->accessibleName().toStdString(), "Sync is off: no shared folder is chosen.");
    EXPECT_EQ(text->toolTip().toStdString(), "Sync is off: no shared folder is chosen. Choose the folder your "
                                             "computers keep in sync in Sync Settings.");
    link->click();
    SettingsWindow* settings = app.shell().settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settles([&] { return settings->isVisible(); }));
    EXPECT_EQ(settings->shownPane(), SettingsWindow::Pane::sync);
    settings->close();

    // A folder that is not there: the bar says what happened, the tooltip
    // also what to do and where, the path whole.
    AppState* state = app.shell().applicationState();
    ASSERT_NE(state, nullptr);
    state->setSyncFolder(missing);
    EXPECT_TRUE(settles([&] { return text->toolTip().startsWith("Sync failed: The sync folder is not there"); }))
        << text->toolTip().toStdString();
    EXPECT_EQ(text->accessibleName().toStdString(),
              "Sync failed: The sync folder is not there: its drive or network share may be disconnected, or the "
              "folder was moved or deleted.");
    EXPECT_TRUE(text->toolTip().endsWith(QString::fromStdString(" (" + missing + ")"))) << text->toolTip().toStdString();
    // With files listed, the status bar says it.
    app.model().setSelection(SidebarItem::all());
    auto* inBar = window.statusBar()->findChild<QLabel*>("syncProblem");
    EXPECT_TRUE(settles([&] { return inBar->isVisibleTo(&window) && !bar->isVisibleTo(&window); }));
    EXPECT_EQ(inBar->accessibleName(), text->accessibleName());
    app.model().setSelection(std::nullopt);
    // A folder that is there: sync runs, and neither says anything of it.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(missing)));
    state->setSyncFolder(missing);
    EXPECT_TRUE(settles([&] { return !bar->isVisibleTo(&window); }));
    EXPECT_TRUE(inBar->isHidden());
}

// Folders the system's watch limit leaves unfollowed are told where the
// indexing state shows: the window's status line and the Index settings' status.
TEST(LibraryWindow, TheWatchLimitIsToldInTheStatusLineAndTheIndexPane) {
    IsolatedShell app;
    MainWindowView& window = app.window();
    AppState* state = app.shell().applicationState();
    ASSERT_NE(state, nullptr);
    app.model().setSelection(SidebarItem::all());
    auto* line = window.statusBar()->findChild<QLabel*>("indexingText");
    ASSERT_NE(line, nullptr);
    // The watcher reports the limit as the kernel imposes it; told again should
    // the launch's first watch, which found every folder followed, clear it late.
    const auto limitReached = [&] {
        if (!state->indexing.watchProblem.get()) state->watcher().onWatchLimit(2);
    };
    const std::string sentence = WatchedFolders::watchLimitSentence(2);
    EXPECT_TRUE(settles([&] {
        limitReached();
        return line->isVisibleTo(&window) && line->toolTip().toStdString() == sentence;
    })) << line->toolTip().toStdString();
    EXPECT_TRUE(sentence.starts_with(line->text().chopped(1).toStdString())) << line->text().toStdString();

    app.shell().showSettingsWindowAt("index");
    SettingsWindow* settings = app.shell().settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settles([&] { return settings->isVisible(); }));
    auto* pane = settings->findChild<IndexPane*>();
    ASSERT_NE(pane, nullptr);
    auto* status = pane->findChild<QLabel*>("status");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(settles([&] {
        limitReached();
        return status->text().toStdString() == "Idle \u2014 " + sentence;
    })) << status->text().toStdString();

    // Once every folder is followed again, neither says it.
    state->indexing.watchProblem = std::nullopt;
    EXPECT_TRUE(settles([&] { return line->isHidden(); }));
    EXPECT_EQ(status->text().toStdString(), "Idle \u2014 watching for changes");
    settings->close();
}

// A switch between light and dark with a file shown in the Info pane: its note
// field and its rows are made again in the new colours.
TEST(LibraryWindow, TheInfoPaneFollowsASwitchBetweenLightAndDark) {
    IsolatedShell app;
    MainWindowView& window = app.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.importItems({app.writeFile("harbour.txt", "the lighthouse keeper's storm log")}, std::nullopt);
    app.model().setSelection(SidebarItem::all());
    ASSERT_TRUE(settles([&] { return app.model().records().size() == 1u; }));
    app.model().setSelectedRecordIDs({app.model().records().front().id});
    InfoSidebarView* pane = window.infoPane();
    ASSERT_TRUE(settles([&] { return pane->notesField() && pane->notesField()->isVisible(); }));
    // The note field's ground, inside its border.
    const auto ground = [&] {
        QWidget* editor = pane->notesField()->editor();
        return editor->grab().toImage().pixelColor(4, editor->height() / 2).lightness();
    };
    const QPalette light = QApplication::palette();
    EXPECT_GT(ground(), 160);
    QApplication::setPalette(darkPalette());
    EXPECT_TRUE(settles([&] { return ground() < 100; }));
    QApplication::setPalette(light);
    EXPECT_TRUE(settles([&] { return ground() > 160; }));
}

// At 1366×768 beside the Info pane, the list's columns as they come fit its
// width, the Title taking what the others leave, so nothing scrolls sideways;
// a width the person gives a column is theirs and stays.
TEST(LibraryWindow, TheListsDefaultColumnsFitBesideTheInfoPane) {
    IsolatedShell app;
    MainWindowView& window = app.window();
    window.resize(MainWindowView::initialSize({1366, 768}));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.importItems({app.writeFile("harbour.txt", "the lighthouse keeper's storm log")}, std::nullopt);
    app.model().setSelection(SidebarItem::all());
    ASSERT_TRUE(settles([&] { return app.model().records().size() == 1u; }));
    ASSERT_TRUE(window.infoSplit()->isOpen());
    RecordListView* list = window.recordList();
    ASSERT_TRUE(settles([&] { return list->isVisible(); }));
    QCoreApplication::processEvents();
    QHeaderView* header = list->horizontalHeader();
    const auto columnsWidth = [&] {
        int total = 0;
        for (int c = 0; c < header->count(); ++c) total += header->isSectionHidden(c) ? 0 : header->sectionSize(c);
        return total;
    };
    EXPECT_EQ(columnsWidth(), list->viewport()->width());
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
    for (int c = 0; c < header->count(); ++c) {
        if (header->isSectionHidden(c)) continue;
        EXPECT_LE(header->sectionSize(c), header->sectionSize(RecordTableModel::title));
    }
    // A size reads whole ("800 bytes", not "800 …") though the others narrow:
    // the Title gives a little more first.
    EXPECT_GE(header->sectionSize(RecordTableModel::size), list->sizeColumnWidth());
    EXPECT_GT(list->sizeColumnWidth(), list->fontMetrics().horizontalAdvance("999 bytes"));

    // Only the column the person sized keeps its width; the others go on
    // sharing what is left, so the list still fits a narrower window.
    header->resizeSection(RecordTableModel::kind, 230);
    window.resize(window.width() - 60, window.height());
    QCoreApplication::processEvents();
    EXPECT_EQ(header->sectionSize(RecordTableModel::kind), 230);
    EXPECT_EQ(columnsWidth(), list->viewport()->width());
}

// Every column shown, the File Name's too, beside the Info pane in the
// window's first size: no date or size is cut short. A date drops its time
// before anything else is cut, and the columns read least are put away, the
// Title keeping a readable width; a wider window brings them back.
TEST(LibraryWindow, DatesAndSizesReadWholeWithEveryColumnShown) {
    IsolatedShell app;
    MainWindowView& window = app.window();
    window.resize(MainWindowView::initialSize({1366, 768}));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.importItems({app.writeFile("harbour-report-of-the-storm-season.txt", "the keeper's storm log"),
                        app.writeFile("tides.txt", QByteArray(1'234'567, 'w'))},
                       std::nullopt);
    app.model().setSelection(SidebarItem::all());
    ASSERT_TRUE(settles([&] { return app.model().records().size() == 2u; }));
    ASSERT_TRUE(window.infoSplit()->isOpen());
    RecordListView* list = window.recordList();
    ASSERT_TRUE(settles([&] { return list->isVisible(); }));
    // The person shows the File Name column from the header's menu.
    std::unique_ptr<QMenu> menu(list->buildColumnsMenu());
    for (QAction* action : menu->actions()) {
        if (action->text() == "File Name" && !action->isChecked()) action->trigger();
    }
    QCoreApplication::processEvents();
    QHeaderView* header = list->horizontalHeader();
    const auto& table = list->tableModel();
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
        EXPECT_GE(header->sectionSize(RecordTableModel::title), 190);
        EXPECT_FALSE(header->isSectionHidden(RecordTableModel::modified));
        EXPECT_FALSE(header->isSectionHidden(RecordTableModel::size));
        for (int row = 0; row < table.rowCount({}); ++row) {
            const RecordItem& record = table.records()[std::size_t(row)];
            for (int column : {RecordTableModel::size, RecordTableModel::modified, RecordTableModel::created}) {
                if (header->isSectionHidden(column)) continue;
                const QString shown = list->shownText(table.index(row, column));
                EXPECT_FALSE(shown.contains(QChar(0x2026))) << shown.toStdString();
                if (column == RecordTableModel::size) {
                    EXPECT_EQ(shown.toStdString(), byteCountText(record.size));
                } else {
                    const double when = column == RecordTableModel::modified ? record.modified : record.created;
                    EXPECT_TRUE(shown.toStdString() == ViewOptions::abbreviatedDateText(when) ||
                                shown.toStdString() == mediumDateText(when))
                        << shown.toStdString();
                }
            }
        }
    };
    check("first size");
    const auto hiddenCount = [&] {
        int hidden = 0;
        for (int c = 0; c < header->count(); ++c) hidden += header->isSectionHidden(c);
        return hidden;
    };
    const int hiddenAtFirst = hiddenCount();
    window.resize(1366 * 2, window.height());
    QCoreApplication::processEvents();
    check("twice as wide");
    EXPECT_EQ(hiddenCount(), 0);
    EXPECT_EQ(list->shownText(table.index(0, RecordTableModel::modified)).toStdString(),
              ViewOptions::abbreviatedDateText(table.records()[0].modified));
    window.resize(MainWindowView::initialSize({1366, 768}));
    QCoreApplication::processEvents();
    EXPECT_EQ(hiddenCount(), hiddenAtFirst);
}

// A switch from light to dark while the window is open reaches the question
// field of the Ask panel, which was made in the light: its words and its
// placeholder are drawn light on the dark panel, and the example questions'
// cards are drawn dark, then light again after the switch back.
TEST(LibraryWindow, TheAskPanelsQuestionFieldAndExamplesFollowASwitchToDark) {
    // With a model to ask, the panel shows its example questions.
    qputenv("ORVANE_QA_MODEL", "scripted");
    IsolatedShell app;
    qunsetenv("ORVANE_QA_MODEL");
    MainWindowView& window = app.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    AskPanelView* ask = nullptr;
    ASSERT_TRUE(settles([&] {
        ask = window.askPanel() ? window.askPanel()->findChild<AskPanelView*>() : nullptr;
        return ask != nullptr;
    }));
    const QPalette light = QApplication::palette();
    QApplication::setPalette(darkPalette());
    QCoreApplication::processEvents();
    const QPalette drawn = ask->composer()->palette();
    EXPECT_GT(drawn.color(QPalette::PlaceholderText).lightness(), 100);
    EXPECT_GT(drawn.color(QPalette::Text).lightness(), 160);
    const auto examples = ask->findChildren<QPushButton*>("askExample");
    ASSERT_FALSE(examples.isEmpty());
    ASSERT_TRUE(settles([&] { return examples.front()->isVisible() && examples.front()->height() > 20; }));
    // The card's ground, inside its border and left of its words.
    const auto ground = [](QPushButton* card) {
        return card->grab().toImage().pixelColor(6, card->height() / 2).lightness();
    };
    for (auto* card : examples) EXPECT_LT(ground(card), 100);
    QApplication::setPalette(light);
    QCoreApplication::processEvents();
    for (auto* card : examples) EXPECT_GT(ground(card), 160);
}

// Ctrl+A, Ctrl+C, Ctrl+X and Ctrl+V on each part of the window a click or Tab
// reaches: each does that part's job or nothing, and the window lives on (a
// part without the command was once sent the command's key again, for ever).
TEST(LibraryWindow, TheEditingKeysDoTheirJobOrNothingInEveryPartOfTheWindows) {
    IsolatedShell app;
    MainWindowView& window = app.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    LibraryViewModel& model = app.model();
    MenuCommands& commands = app.shell().commands();
    using C = MenuCommands::Command;
    QClipboard* clipboard = QGuiApplication::clipboard();
    const std::string note = app.writeFile("harbour.txt", "the lighthouse keeper's storm log");
    window.importItems({note, app.writeFile("tide.txt", "high water at noon")}, std::nullopt);

    int triggered = 0;
    for (const C c : {C::cut, C::copy, C::paste, C::selectAll})
        QObject::connect(commands.action(c), &QAction::triggered, [&] { ++triggered; });
    // Each key once on what holds the focus; a command runs at most once a key.
    const auto press = [&](std::initializer_list<Qt::Key> keys) {
        for (const Qt::Key key : keys) {
            triggered = 0;
            QWidget* focus = QApplication::focusWidget();
            QTest::keyClick(focus ? focus : &window, key, Qt::ControlModifier);
            EXPECT_LE(triggered, 1) << "the command came back to itself";
        }
    };
    const auto focusOn = [&](QWidget* widget) {
        widget->setFocus(Qt::MouseFocusReason);
        return settles([&] { return widget->hasFocus(); });
    };

    // The Overview, clicked on: nothing of it is copied, and Copy says why.
    model.setSelection(std::nullopt);
    ASSERT_TRUE(settles([&] { return window.overview()->isVisible(); }));
    for (QWidget* part : {window.overview(), static_cast<QWidget*>(window.overview()->findChild<QAbstractButton*>())}) {
        ASSERT_NE(part, nullptr);
        ASSERT_TRUE(focusOn(part));
        EXPECT_FALSE(commands.action(C::copy)->isEnabled());
        EXPECT_FALSE(commands.action(C::copy)->statusTip().isEmpty());
        clipboard->setText("untouched");
        press({Qt::Key_A, Qt::Key_C, Qt::Key_X, Qt::Key_V});
        EXPECT_EQ(clipboard->text(), "untouched");
    }

    // The sidebar copies the name of its row, as a list does.
    auto* sidebar = qobject_cast<SidebarView*>(window.sidebar());
    ASSERT_NE(sidebar, nullptr);
    model.setSelection(SidebarItem::all());
    ASSERT_TRUE(settles([&] { return model.records().size() == 2u; }));
    ASSERT_TRUE(focusOn(sidebar->list()));
    press({Qt::Key_A, Qt::Key_C, Qt::Key_X});
    EXPECT_EQ(clipboard->text(), sidebar->list()->currentIndex().data().toString());

    // The file list selects every row and copies the files; it cuts nothing.
    ASSERT_TRUE(settles([&] { return window.recordList() != nullptr; }));
    ASSERT_TRUE(focusOn(window.recordList()));
    press({Qt::Key_A});
    EXPECT_EQ(model.selectedRecordIDs().size(), 2u);
    model.setSelectedRecordIDs({model.records().front().id});
    const std::string chosen = model.records().front().path;
    press({Qt::Key_C, Qt::Key_X});
    ASSERT_NE(clipboard->mimeData(), nullptr);
    EXPECT_EQ(clipboard->mimeData()->urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(chosen))});
    EXPECT_FALSE(commands.action(C::cut)->isEnabled());
    EXPECT_EQ(model.records().size(), 2u);

    // The info pane's notes take the copied text back.
    InfoSidebarView* info = window.infoPane();
    QPlainTextEdit* notes = info->notesField()->editor();
    ASSERT_TRUE(focusOn(notes));
    QTest::keyClicks(notes, "storm");
    press({Qt::Key_A, Qt::Key_X});
    EXPECT_TRUE(notes->toPlainText().isEmpty());
    press({Qt::Key_V, Qt::Key_V});
    EXPECT_EQ(notes->toPlainText(), "stormstorm");

    // A settings pane: its list and its fields.
    app.shell().showSettingsWindow();
    SettingsWindow& settings = *app.shell().settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&settings));
    settings.selectPane(SettingsWindow::Pane::appearance);
    auto* iconSize = settings.findChild<QLineEdit*>("defaultIconSize");
    ASSERT_NE(iconSize, nullptr);
    ASSERT_TRUE(focusOn(iconSize));
    const QString size = iconSize->text();
    press({Qt::Key_A, Qt::Key_C});
    EXPECT_EQ(clipboard->text(), size);
    for (QWidget* part : settings.findChildren<QAbstractItemView*>()) {
        if (!part->isVisible()) continue;
        ASSERT_TRUE(focusOn(part));
        press({Qt::Key_A, Qt::Key_C, Qt::Key_X, Qt::Key_V});
    }
    settings.close();
    EXPECT_TRUE(window.isVisible());
}

/*
 * Runs the whole application shell over a settings store in memory and checks its windows, menus
 * and panes as a user would meet them. Each test marks onboarding as completed, launches a shell,
 * acts through menu commands or direct calls, and closes the windows it opened. A guard takes an
 * environment variable away beforehand, because its mere presence makes the shell run isolated.
 * What the shell does later is awaited with a running event loop, not checked at once.
 */
#include "ui/shell/application.h"

#include "base/key_value_store.h"
#include "ui/shell/menu_commands.h"
#include "ui/shell/settings_window.h"
#include "ui/shell/user_defaults.h"
#include "ui/window/main_window_view.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace orvane;

namespace {
// Runs a shell as a normal launch (not an isolated self-test) for the test's length.
struct NormalLaunch {
    // Must be made before the shell, so that the variable is gone at launch and comes back only
    // after the shell has been destroyed.
    NormalLaunch() : saved(qgetenv("ORVANE_QA_INDEX_DIR")), had(qEnvironmentVariableIsSet("ORVANE_QA_INDEX_DIR")) {
        qunsetenv("ORVANE_QA_INDEX_DIR");
    }
    ~NormalLaunch() {
        if (had) qputenv("ORVANE_QA_INDEX_DIR", saved);
    }
    QByteArray saved;
    // Kept apart from the value, because qgetenv gives an empty array both for a variable that is
    // not set and for one set to nothing.
    bool had;
};
}  // namespace

TEST(ApplicationShell, OpensTheLibraryWindowWithItsMenuBarAndBothWindowsOnce) {
    NormalLaunch normal;
    MemoryKeyValueStore stored;
    stored.setValue("hasCompletedOnboarding", true);
    ApplicationShell shell(stored);
    shell.launch();
    MainWindowView* library = shell.libraryWindow();
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(library));
    EXPECT_EQ(library->windowTitle(), "Orvane");
    EXPECT_TRUE(library->objectName().contains("library"));
    EXPECT_GE(library->centralWidget()->minimumWidth(), 860);
    EXPECT_GE(library->centralWidget()->minimumHeight(), 440);
    EXPECT_EQ(library->menuBar()->actions().size(), 4);
    // Closing the last window must not end the application, since its windows can be shown again,
    // as the end of this test does.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    // The launch migrated the settings and registered the answering default.
    EXPECT_EQ(stored.stringValue("sidebarTextSize"), "medium");
    // The default is seen through the shell's settings but is not written to the store beneath
    // them, so it cannot be mistaken for a choice of the user.
    EXPECT_TRUE(shell.settings().boolValue("orvane.ai.enabled").has_value());
    EXPECT_FALSE(stored.contains("orvane.ai.enabled"));

    shell.commands().action(MenuCommands::Command::settings)->trigger();
    SettingsWindow* settings = shell.settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(settings));
    EXPECT_EQ(settings->windowTitle(), "Orvane Settings");
    shell.commands().action(MenuCommands::Command::settings)->trigger();
    EXPECT_EQ(shell.settingsWindow(), settings);  // brought forward, not opened twice
    shell.commands().action(MenuCommands::Command::about)->trigger();
    EXPECT_EQ(settings->selectedPane(), SettingsWindow::Pane::about);  // About Orvane is the About pane

    // Closing only hides the windows: the library comes back as the same object, and showing it
    // does not bring the settings along.
    library->close();
    settings->close();
    shell.showLibraryWindow();
    EXPECT_EQ(shell.libraryWindow(), library);
    EXPECT_TRUE(library->isVisible());
    EXPECT_FALSE(settings->isVisible());
    library->close();
}

// The launches share one store, so each shell finds what the one before it saved.
TEST(ApplicationShell, RestoresTheLibraryWindowsPlaceExceptUnderAnIsolatedIndex) {
    MemoryKeyValueStore stored;
    stored.setValue("hasCompletedOnboarding", true);
    // A size other than the first one that this screen holds (the window
    // keeps its least size on a screen too small for it).
    const QSize room = QGuiApplication::primaryScreen()->availableSize();
    QSize chosen;
    {
        NormalLaunch normal;
        ApplicationShell shell(stored);
        shell.launch();
        MainWindowView* window = shell.libraryWindow();
        const QSize least = window->minimumSizeHint().expandedTo(window->minimumSize());
        // A little less than the screen, but never below the window's least size. With room for
        // 1920 by 1040 and a smaller least size this is 1890 by 1020.
        chosen = (room - QSize(30, 20)).expandedTo(least);
        // If the first size were the same, the next launch would pass without restoring anything.
        ASSERT_NE(chosen, window->size());
        window->resize(chosen);
        window->close();
        EXPECT_TRUE(stored.contains("libraryWindowGeometry"));
    }
    {
        NormalLaunch normal;
        ApplicationShell shell(stored);
        shell.launch();
        EXPECT_EQ(shell.libraryWindow()->size(), chosen);
        shell.libraryWindow()->close();
    }
    // One saved on a screen twice this one's size, far off to the side,
    // opens inside this screen's room.
    {
        QWidget large;
        // Twice the screen in both directions and starting two screen widths to the right. The
        // widget only serves to produce a saved geometry, which then replaces the one from the
        // first launch.
        large.setGeometry(QRect(QPoint(room.width() * 2, room.height()), room * 2));
        const QByteArray saved = large.saveGeometry();
        stored.setValue("libraryWindowGeometry", Bytes(saved.begin(), saved.end()));
        NormalLaunch normal;
        ApplicationShell shell(stored);
        shell.launch();
        MainWindowView* window = shell.libraryWindow();
        const QRect available = window->screen()->availableGeometry();
        const QSize least = window->minimumSizeHint().expandedTo(window->minimumSize());
        EXPECT_LE(window->width(), std::max(available.width(), least.width()));
        EXPECT_LE(window->height(), std::max(available.height(), least.height()));
        // An upper bound alone would also accept a fall back to a small size. The window must
        // nearly fill the room, to within 20 pixels of width.
        EXPECT_GT(window->width(), std::max(available.width(), least.width()) - 20);
        EXPECT_TRUE(available.contains(window->frameGeometry().topLeft()));
        window->close();
    }
    {
        qputenv("ORVANE_QA_INDEX_DIR", "");  // present, even when empty
        ApplicationShell shell(stored);
        shell.launch();
        EXPECT_EQ(shell.settings().boolValue("ApplePersistenceIgnoreState"), true);
        // The large geometry is still in the store, yet the window opens at its initial size: an
        // isolated run does not take it up.
        EXPECT_EQ(shell.libraryWindow()->size(),
                  MainWindowView::initialSize(QGuiApplication::primaryScreen()->availableSize()));
        shell.libraryWindow()->close();
        qunsetenv("ORVANE_QA_INDEX_DIR");
    }
}

TEST(ApplicationShell, MenusFollowASettingChangedElsewhere) {
    NormalLaunch normal;
    MemoryKeyValueStore stored;
    stored.setValue("hasCompletedOnboarding", true);
    ApplicationShell shell(stored);
    shell.launch();
    QAction* bigger = shell.commands().action(MenuCommands::Command::biggerIcons);
    EXPECT_FALSE(bigger->isEnabled());
    // The file views switch to icons: the shortcut for bigger icons works at once.
    shell.settings().setValue("displayMode", std::string("icons"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return bigger->isEnabled(); }));
    shell.libraryWindow()->close();
}

TEST(ApplicationShell, FindBringsTheLibraryWindowForwardAndFocusesItsSearchField) {
    NormalLaunch normal;
    MemoryKeyValueStore stored;
    stored.setValue("hasCompletedOnboarding", true);
    ApplicationShell shell(stored);
    shell.launch();
    // The test puts in a search field of its own, which the command has to find by its object
    // name. The library window's central widget owns it.
    auto* field = new QLineEdit(shell.libraryWindow()->centralWidget());
    field->setObjectName("librarySearchField");
    field->show();
    shell.showSettingsWindow();
    // The settings window must really be in front first, or the command would have nothing to
    // bring forward.
    ASSERT_TRUE(QTest::qWaitForWindowActive(shell.settingsWindow()));
    shell.commands().action(MenuCommands::Command::find)->trigger();
    EXPECT_TRUE(QTest::qWaitForWindowActive(shell.libraryWindow()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    shell.settingsWindow()->close();
    shell.libraryWindow()->close();
}

TEST(ApplicationShell, SettingsReopenAtTheNamedPaneOrTheIndexPane) {
    NormalLaunch normal;
    MemoryKeyValueStore stored;
    stored.setValue("hasCompletedOnboarding", true);
    ApplicationShell shell(stored);
    shell.launch();
    shell.showSettingsWindow();
    SettingsWindow* settings = shell.settingsWindow();
    ASSERT_NE(settings, nullptr);
    // Starts on a pane that neither pass expects, so the first must really switch. The second
    // starts from the pane the first one left.
    settings->selectPane(SettingsWindow::Pane::sync);
    for (const auto& [name, pane] : {std::pair{"askOrvane", SettingsWindow::Pane::askOrvane},
                                     std::pair{"Index", SettingsWindow::Pane::index}}) {
        SCOPED_TRACE(name);
        shell.reopenSettingsWindow(name);
        EXPECT_FALSE(settings->isVisible());  // closed first, opened again a moment later
        // Visible and on the right pane must hold together, as the window may be shown before its
        // pane is chosen.
        EXPECT_TRUE(QTest::qWaitFor([&] { return settings->isVisible() && settings->selectedPane() == pane; }, 10000));
        EXPECT_EQ(shell.settingsWindow(), settings);
    }
    settings->close();
    shell.libraryWindow()->close();
}

TEST(ApplicationShell, TheAskPanelWithoutAModelAsksBeforeItsDownloadAndOpensTheAskPane) {
    NormalLaunch normal;
    MemoryKeyValueStore stored;
    stored.setValue("hasCompletedOnboarding", true);
    // Stored as the user's own choice, so the panel does not depend on the registered default.
    stored.setValue("orvane.ai.enabled", true);
    ApplicationShell shell(stored);
    shell.launch();
    MainWindowView* library = shell.libraryWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(library));
    shell.commands().action(MenuCommands::Command::askOrvane)->trigger();
    QPushButton* getModel = nullptr;
    // With no model on this computer the panel says so and offers to get one, asked first.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Looked up again on each try, because the panel may make the button only after the
        // command has returned.
        getModel = library->findChild<QPushButton*>("askGetModel");
        return getModel && getModel->isVisible();
    }, 10000));
    EXPECT_TRUE(getModel->text().startsWith("Download Qwen3 1.7B")) << getModel->text().toStdString();
    getModel->click();
    QMessageBox* sheet = nullptr;
    // The assignment inside the condition leaves the sheet in the variable once it appears.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = library->findChild<QMessageBox*>("modelDownloadSheet")) != nullptr; }, 10000));
    EXPECT_EQ(sheet->text(), "Download Qwen3 1.7B?");
    sheet->findChild<QPushButton*>("modelDownloadCancel")->click();
    EXPECT_TRUE(getModel->isVisible()) << "Cancel downloads nothing";
    library->findChild<QPushButton*>("askModelSettings")->click();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        // Fetched on each try and checked for null, since no settings window has been opened in
        // this test yet.
        SettingsWindow* settings = shell.settingsWindow();
        return settings && settings->isVisible() && settings->selectedPane() == SettingsWindow::Pane::askOrvane;
    }, 10000));
    EXPECT_NE(shell.settingsWindow()->findChild<QWidget*>("askPane"), nullptr);
    shell.settingsWindow()->close();
    library->close();
}

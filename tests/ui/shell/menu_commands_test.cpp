#include "ui/shell/menu_commands.h"

#include "app/undo_manager.h"
#include "app/update_checker.h"
#include "base/key_value_store.h"
#include "base/manual_executor.h"

#include <QAction>
#include <QMenu>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace orvane;
using Command = MenuCommands::Command;

namespace {

// Stands in for the library window's view model and records what it is asked.
struct FakeLibrary final : LibraryCommandTarget {
    std::optional<std::int64_t> cairn;
    bool renaming = false;
    bool fileSelected = false;
    std::vector<std::string> calls;

    std::optional<std::int64_t> selectedCairnId() const override { return cairn; }
    bool isRenamingInline() const override { return renaming; }
    bool openableFileSelected() const override { return fileSelected; }
    bool anythingSelected() const override { return fileSelected; }
    void createCairnInline(std::optional<std::int64_t> parent) override {
        calls.push_back(parent ? "cairn in " + std::to_string(*parent) : "cairn");
    }
    void createTagInline() override { calls.push_back("tag"); }
    void newSmartFolder() override { calls.push_back("smart folder"); }
    void openSelectedRecords() override { calls.push_back("open"); }
    void printSelection() override { calls.push_back("print"); }
    void removeSelectedFromLibrary() override { calls.push_back("remove"); }
    void moveSelectedToTrash() override { calls.push_back("trash"); }
    void showOverview() override { calls.push_back("overview"); }
    void showInbox() override { calls.push_back("inbox"); }
    void toggleAskPanel() override { calls.push_back("ask"); }
    void refreshRecords() override { calls.push_back("refresh"); }
    void toggleFullScreenPreview() override { calls.push_back("full screen"); }
    std::set<Service> missing;
    bool offers(Service service) const override { return !missing.count(service); }
};

struct MenuTest : ::testing::Test {
    MemoryKeyValueStore settings;
    ManualExecutor loop;
    UndoCenter undo{loop};
    UpdateChecker updater{settings, loop, "1.0", [](const std::string&) { return UpdateChecker::Fetched{}; }};
    std::vector<std::string> shellCalls;
    MenuCommands commands{settings, undo, &updater, [this] {
        MenuCommands::Hooks hooks;
        hooks.openSettings = [this] { shellCalls.push_back("settings"); };
        hooks.addToLibrary = [this] { shellCalls.push_back("add"); };
        hooks.requestIndexPass = [this] { shellCalls.push_back("index pass"); };
        hooks.checkForUpdates = [this] { shellCalls.push_back("updates"); };
        return hooks;
    }()};
    FakeLibrary library;

    QAction* action(Command c) { return commands.action(c); }
    // Triggers like a shortcut or a click: only an enabled action acts.
    void press(Command c) {
        if (action(c)->isEnabled()) action(c)->trigger();
    }
};

}  // namespace

TEST_F(MenuTest, EveryCommandHasOneRowAndNoShortcutIsUsedTwice) {
    std::set<std::string> shortcuts;
    std::set<Command> commandsSeen;
    for (const auto& entry : MenuCommands::table()) {
        EXPECT_TRUE(commandsSeen.insert(entry.command).second) << entry.title;
        EXPECT_EQ(action(entry.command)->text().toStdString(), entry.title);
        if (!entry.shortcut[0]) continue;
        EXPECT_TRUE(shortcuts.insert(entry.shortcut).second) << entry.shortcut;
        EXPECT_EQ(action(entry.command)->shortcut(), QKeySequence(QString::fromLatin1(entry.shortcut)));
        EXPECT_FALSE(action(entry.command)->shortcut().isEmpty()) << entry.shortcut;
    }
    EXPECT_EQ(action(Command::quit)->shortcut(), QKeySequence("Ctrl+Q"));
}

TEST_F(MenuTest, ActionsInThreeStates) {
    // In each state: which commands are enabled, and what pressing them does.
    struct Row {
        Command command;
        const char* title;
        const char* shortcut;
        bool enabledWithoutLibrary;
        bool enabledWithFileSelected;
        const char* effectWithFileSelected;  // the call on the library, "" for none
        const char* effectWhileRenaming;
    };
    const Row rows[] = {
        {Command::newCairn, "New Cairn", "Ctrl+Shift+N", false, true, "cairn", "cairn"},
        {Command::newNestedCairn, "New Nested Cairn", "Ctrl+Alt+N", false, true, "cairn in 7", "cairn in 7"},
        {Command::newTag, "New Tag", "Ctrl+Shift+T", false, true, "tag", "tag"},
        {Command::newSmartFolder, "New Smart Folder…", "Ctrl+Shift+S", false, true, "smart folder", "smart folder"},
        {Command::openFile, "Open File", "Ctrl+O", false, true, "open", "open"},
        {Command::removeFromOrvane, "Remove from Orvane", "Del", false, true, "remove", ""},
        {Command::print, "Print…", "Ctrl+P", false, true, "print", "print"},
        {Command::overview, "Overview", "Ctrl+0", false, true, "overview", "overview"},
        {Command::askOrvane, "Ask Orvane", "Ctrl+Shift+B", false, true, "ask", "ask"},
        {Command::inbox, "Inbox", "Ctrl+Alt+I", false, true, "inbox", "inbox"},
        {Command::fullScreenPreview, "Full Screen Preview", "Ctrl+Shift+F", false, true, "full screen", "full screen"},
        {Command::find, "Find", "Ctrl+F", true, true, "", ""},
    };
    enum class State { noLibrary, fileSelected, renaming };
    for (const State state : {State::noLibrary, State::fileSelected, State::renaming}) {
        library = FakeLibrary{};
        library.cairn = 7;
        library.fileSelected = state != State::noLibrary;
        library.renaming = state == State::renaming;
        commands.setLibraryTarget(state == State::noLibrary ? nullptr : &library);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.title);
            library.calls.clear();
            EXPECT_EQ(action(row.command)->text().toStdString(), row.title);
            EXPECT_EQ(action(row.command)->shortcut(), QKeySequence(row.shortcut));
            EXPECT_EQ(action(row.command)->isEnabled(),
                      state == State::noLibrary ? row.enabledWithoutLibrary : row.enabledWithFileSelected);
            press(row.command);
            const char* effect = state == State::noLibrary    ? ""
                                 : state == State::renaming ? row.effectWhileRenaming
                                                            : row.effectWithFileSelected;
            EXPECT_EQ(library.calls, effect[0] ? std::vector<std::string>{effect} : std::vector<std::string>{});
        }
        // Adding files and opening the settings need no library window.
        shellCalls.clear();
        press(Command::addFilesAndFolders);
        press(Command::settings);
        EXPECT_EQ(shellCalls, (std::vector<std::string>{"add", "settings"}));
    }
}

TEST_F(MenuTest, ACommandWhoseServiceIsMissingStaysDisabledAndSaysWhy) {
    library.fileSelected = true;
    library.missing = {LibraryCommandTarget::Service::printing, LibraryCommandTarget::Service::askPanel};
    commands.setLibraryTarget(&library);
    for (const Command missing : {Command::print, Command::askOrvane}) {
        EXPECT_FALSE(action(missing)->isEnabled());
        EXPECT_FALSE(action(missing)->toolTip().isEmpty());
        press(missing);
    }
    EXPECT_TRUE(library.calls.empty());
    // Help has no window here, and says so too.
    EXPECT_FALSE(action(Command::help)->isEnabled());
    EXPECT_TRUE(action(Command::help)->toolTip().contains("later version"));
    library.missing.clear();
    commands.refresh();
    EXPECT_TRUE(action(Command::print)->isEnabled());
    EXPECT_EQ(action(Command::print)->toolTip(), "Print…");
    // With nothing selected there is nothing to print, as there is nothing to open.
    library.fileSelected = false;
    commands.refresh();
    EXPECT_FALSE(action(Command::print)->isEnabled());
    EXPECT_FALSE(action(Command::openFile)->isEnabled());
    press(Command::print);
    EXPECT_TRUE(library.calls.empty());
}

TEST_F(MenuTest, NestedCairnNeedsACairnSelected) {
    library.cairn.reset();  // a tag, say
    commands.setLibraryTarget(&library);
    press(Command::newNestedCairn);
    EXPECT_TRUE(library.calls.empty());
}

TEST_F(MenuTest, IconSizeStepsStopAt128And40AndOnlyInTheIconView) {
    EXPECT_FALSE(action(Command::biggerIcons)->isEnabled());  // the list is the default view
    press(Command::asIcons);
    EXPECT_EQ(settings.stringValue("displayMode"), "icons");
    EXPECT_TRUE(action(Command::asIcons)->isChecked());
    EXPECT_FALSE(action(Command::asList)->isChecked());
    settings.setValue("iconViewSize", 120.0);
    press(Command::biggerIcons);
    EXPECT_EQ(settings.doubleValue("iconViewSize"), 128.0);
    press(Command::biggerIcons);
    EXPECT_EQ(settings.doubleValue("iconViewSize"), 128.0);
    settings.setValue("iconViewSize", 48.0);
    press(Command::smallerIcons);
    EXPECT_EQ(settings.doubleValue("iconViewSize"), 40.0);
    press(Command::asGallery);
    EXPECT_FALSE(action(Command::smallerIcons)->isEnabled());
}

TEST_F(MenuTest, TogglesFlipTheirSettingsAndHiddenFilesAsksForAPass) {
    commands.setLibraryTarget(&library);
    EXPECT_TRUE(action(Command::showSidebar)->isChecked());
    press(Command::showSidebar);
    EXPECT_EQ(settings.boolValue("showSidebar"), false);
    EXPECT_FALSE(action(Command::showSidebar)->isChecked());
    EXPECT_FALSE(action(Command::showHiddenFiles)->isChecked());
    press(Command::showHiddenFiles);
    EXPECT_EQ(settings.boolValue("showHiddenFiles"), true);
    EXPECT_EQ(shellCalls, (std::vector<std::string>{"index pass"}));
    EXPECT_EQ(library.calls, (std::vector<std::string>{"refresh"}));
}

TEST_F(MenuTest, ItemsComeAndGoWithTheirSettings) {
    EXPECT_FALSE(action(Command::moveToTrash)->isVisible());
    settings.setValue("linkedCairnsEnabled", true);
    commands.refresh();
    EXPECT_TRUE(action(Command::moveToTrash)->isVisible());
    EXPECT_TRUE(action(Command::askOrvane)->isVisible());  // on while the key holds no value
    settings.setValue("orvane.ai.enabled", false);
    commands.refresh();
    EXPECT_FALSE(action(Command::askOrvane)->isVisible());
}

TEST_F(MenuTest, UndoAndRedoFollowTheUndoCentre) {
    EXPECT_EQ(action(Command::undo)->text(), "Undo");
    EXPECT_FALSE(action(Command::undo)->isEnabled());
    EXPECT_EQ(action(Command::redo)->text(), "Redo");
    EXPECT_FALSE(action(Command::redo)->isEnabled());
    int undone = 0;
    undo.manager().registerUndo([&] { ++undone; });
    undo.manager().setActionName("New Tag");
    loop.runUntilIdle();
    EXPECT_EQ(action(Command::undo)->text(), "Undo New Tag");
    press(Command::undo);
    EXPECT_EQ(undone, 1);
    EXPECT_FALSE(action(Command::undo)->isEnabled());
    EXPECT_EQ(action(Command::undo)->text(), "Undo");
}

TEST_F(MenuTest, CheckForUpdatesSaysWhyWithoutAFeedAndChecksWithOne) {
    // Never a silently dead item: without a feed it is offered and tells why no check is made.
    EXPECT_TRUE(action(Command::checkForUpdates)->isEnabled());
    EXPECT_EQ(action(Command::checkForUpdates)->toolTip().toStdString(), UpdateChecker::kNoFeedText);
    settings.setValue(UpdateChecker::kFeedKey, std::string("https://example.org/feed.xml"));
    commands.refresh();
    EXPECT_NE(action(Command::checkForUpdates)->toolTip().toStdString(), UpdateChecker::kNoFeedText);
    press(Command::checkForUpdates);
    EXPECT_EQ(shellCalls, (std::vector<std::string>{"updates"}));
}

TEST_F(MenuTest, TheMenuBarHoldsTheFourMenusAndTheSettingsWindowTheShortcuts) {
    QWidget library;
    QMenuBar* bar = commands.createMenuBar(&library);
    QStringList titles;
    for (QAction* menu : bar->actions()) titles << menu->text();
    EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "&View", "&Help"}));
    QWidget settingsWindow;
    commands.attachTo(&settingsWindow);
    EXPECT_TRUE(settingsWindow.actions().contains(action(Command::settings)));
    EXPECT_TRUE(settingsWindow.actions().contains(action(Command::undo)));
}

TEST_F(MenuTest, EditingCommandsReachTheFocusedWidget) {
    QWidget window;
    auto* field = new QLineEdit("hello", &window);
    window.show();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
    press(Command::selectAll);
    EXPECT_EQ(field->selectedText(), "hello");
    press(Command::cut);
    EXPECT_EQ(field->text(), "");
    press(Command::paste);
    EXPECT_EQ(field->text(), "hello");
}

TEST_F(MenuTest, CopyReachesAWidgetWithoutACopySlotAsItsKey) {
    QWidget window;
    auto* list = new QListWidget(&window);
    list->addItem("row one");
    list->setCurrentRow(0);
    window.show();
    list->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }));
    QGuiApplication::clipboard()->clear();
    press(Command::copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "row one");
}

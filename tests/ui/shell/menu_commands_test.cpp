/*
 * Drives the menu actions through their own QAction objects and checks titles, keys, enabled state
 * and effects. The fixture joins MenuCommands to in-memory settings, a hand-run loop and a fake
 * library, and registers shell handlers that log to shellCalls, while the fake logs to its own
 * calls. A test sets the fake or a setting, lets the commands catch up through setLibraryTarget(),
 * refresh() or the loop, presses an action, then reads the logs, the settings or the action again.
 * The editing test instead sends real key events, so it needs a window that can become active.
 */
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
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QMenuBar>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace orvane;
using Command = MenuCommands::Command;

namespace {

// Stands in for the library window's view model and records what it is asked.
struct FakeLibrary final : LibraryCommandTarget {
    bool renaming = false;
    // Answers both selection questions below, so in these tests "something is selected" and "an
    // openable file is selected" are always the same state.
    bool fileSelected = false;
    // Kept in call order and never cleared by the fake itself; a test that checks several commands
    // in a row clears it between them.
    std::vector<std::string> calls;
    // What the window acts on, as the call it records; one taken out is a
    // service the window lacks.
    std::map<Command, std::string> acts{
        {Command::newCairn, "cairn"}, {Command::newTag, "tag"}, {Command::newSmartFolder, "smart folder"},
        {Command::openFile, "open"}, {Command::print, "print"}, {Command::removeFromOrvane, "remove"},
        {Command::moveToTrash, "trash"}, {Command::overview, "overview"}, {Command::inbox, "inbox"},
        {Command::askOrvane, "ask"}, {Command::showHiddenFiles, "refresh"},
        {Command::fullScreenPreview, "full screen"}, {Command::newNestedCairn, "cairn in 7"}};

    bool isRenamingInline() const override { return renaming; }
    bool openableFileSelected() const override { return fileSelected; }
    bool anythingSelected() const override { return fileSelected; }
    // Depends on the acts table alone. Erasing an entry therefore models a missing service without
    // touching the selection or the renaming state.
    bool handles(Command command) const override { return acts.count(command) > 0; }
    void run(Command command) override {
        // The check keeps acts.at() from throwing for a command that was taken out. Renaming and
        // selection are not looked at here, so whatever the commands let through is logged, and
        // holding a command back is left to MenuCommands.
        if (handles(command)) calls.push_back(acts.at(command));
    }
};

// Member order matters: settings and loop are built first because undo, updater and commands are
// constructed from them, and commands also takes undo and the updater's address.
struct MenuTest : ::testing::Test {
    MemoryKeyValueStore settings;
    ManualExecutor loop;
    UndoCenter undo{loop};
    // The fetch function returns an empty result at once, so an update check made in a test would
    // not touch the network.
    UpdateChecker updater{settings, loop, "1.0", [](const std::string&) { return UpdateChecker::Fetched{}; }};
    std::vector<std::string> shellCalls;
    MenuCommands commands{settings, undo, &updater, MenuCommands::Hooks{}};
    FakeLibrary library;

    // Handlers are added after construction, as commands starts with empty hooks. showHiddenFiles
    // has a handler here and an entry in the fake's acts, so one press can show up in both logs.
    // help gets no handler, which the test of missing services relies on.
    MenuTest() {
        commands.handle(Command::settings, [this] { shellCalls.push_back("settings"); });
        commands.handle(Command::addFilesAndFolders, [this] { shellCalls.push_back("add"); });
        commands.handle(Command::showHiddenFiles, [this] { shellCalls.push_back("index pass"); });
        commands.handle(Command::checkForUpdates, [this] { shellCalls.push_back("updates"); });
    }

    QAction* action(Command c) { return commands.action(c); }
    // Triggers like a shortcut or a click: only an enabled action acts.
    void press(Command c) {
        if (action(c)->isEnabled()) action(c)->trigger();
    }
};

}  // namespace

// Each command of the table is one action, with its own keys, and an item of
// exactly one menu of the menu bar; the menus hold their items in the order and
// with the separators the Help's menu paths name.
TEST_F(MenuTest, EveryCommandIsOneItemOfTheMenuBarWithKeysOfItsOwn) {
    QWidget window;
    QMenuBar* bar = commands.createMenuBar(&window);
    // Counts how many menus hold each action. Separators are left out because they are no
    // commands; an action placed in two menus would count 2.
    std::map<QAction*, int> menusHolding;
    QStringList menus;
    for (QAction* menu : bar->actions()) {
        QStringList items;
        for (QAction* item : menu->menu()->actions()) {
            // Flattening a menu to one string, with "-" for a separator, lets a single comparison
            // cover order and grouping: the last menu becomes "&Help: Orvane Help, -, Check for
            // Updates…, About Orvane".
            items << (item->isSeparator() ? "-" : item->text());
            if (!item->isSeparator()) ++menusHolding[item];
        }
        menus << menu->text() + ": " + items.join(", ");
    }
    // Visibility plays no part in this list: Move to Trash is expected here although it stays
    // hidden until its setting is on.
    EXPECT_EQ(menus, (QStringList{
        "&File: New Cairn, New Nested Cairn, New Tag, New Smart Folder…, Open File, Add Files and Folders…, -, "
        "Remove from Orvane, Move to Trash, -, Print…, -, Close Window, Quit",
        "&Edit: Undo, Redo, -, Cut, Copy, Paste, Select All, -, Find, -, Settings…",
        "&View: Overview, Ask Orvane, Inbox, -, as Icons, as List, as Columns, as Gallery, -, Bigger Icons, "
        "Smaller Icons, -, Show Sidebar, Show Info Pane, Show Preview Pane, Show Hidden Files, -, Full Screen Preview",
        "&Help: Orvane Help, -, Check for Updates…, About Orvane"}));

    std::set<Command> ids;
    std::set<std::string> titles;
    std::set<std::string> shortcuts;
    for (const CommandRow& row : MenuCommands::table()) {
        const std::string title(row.title);
        SCOPED_TRACE(title);
        // insert().second is false when the value is already in the set, so a duplicate id fails
        // at the second row that uses it, with that row's title in the trace. Titles and keys are
        // checked the same way.
        EXPECT_TRUE(ids.insert(row.id).second);
        EXPECT_TRUE(titles.insert(title).second);
        EXPECT_EQ(action(row.id)->text().toStdString(), title);
        // For an action in no menu, operator[] adds an entry of 0, which fails this check. It also
        // means that after the loop the map has an entry for each row's action, so the size
        // comparison below can only be upset by menu items the table does not know.
        EXPECT_EQ(menusHolding[action(row.id)], 1) << "not an item of exactly one menu";
        // Rows without keys must skip the rest, or the second of them would count as a duplicate
        // shortcut.
        if (row.keys.empty()) continue;
        EXPECT_TRUE(shortcuts.insert(std::string(row.keys)).second) << row.keys;
        EXPECT_EQ(action(row.id)->shortcut(), QKeySequence(QString::fromStdString(std::string(row.keys))));
        // The comparison above would also hold if both sequences came out empty; this makes sure
        // that the keys gave a real shortcut.
        EXPECT_FALSE(action(row.id)->shortcut().isEmpty()) << row.keys;
    }
    EXPECT_EQ(menusHolding.size(), MenuCommands::table().size()) << "a menu item outside the table";
    // The loop compares actions with the table they belong to, so a changed key there would pass;
    // this one is pinned to a literal.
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
        // Differs from the column before it only for Remove from Orvane, whose key, Del, also
        // deletes text in the name being edited. The action is still expected to be enabled then;
        // it just must not reach the library.
        const char* effectWhileRenaming;
    };
    // Find is the one row enabled without a library, and in no state may it log a call on the
    // library.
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
        // Assigning a fresh value keeps the object at the same address while resetting its flags,
        // log and acts for the next state.
        library = FakeLibrary{};
        library.fileSelected = state != State::noLibrary;
        library.renaming = state == State::renaming;
        // The flags are set before this call, and no refresh() follows, so setLibraryTarget()
        // itself has to bring the actions up to date. Null stands for having no library window.
        commands.setLibraryTarget(state == State::noLibrary ? nullptr : &library);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.title);
            // Cleared for each row, so that the comparison below sees the effect of this one
            // press.
            library.calls.clear();
            EXPECT_EQ(action(row.command)->text().toStdString(), row.title);
            EXPECT_EQ(action(row.command)->shortcut(), QKeySequence(row.shortcut));
            // Renaming shares the column of the selected file: it changes what a press does, not
            // whether the action is enabled.
            EXPECT_EQ(action(row.command)->isEnabled(),
                      state == State::noLibrary ? row.enabledWithoutLibrary : row.enabledWithFileSelected);
            press(row.command);
            const char* effect = state == State::noLibrary    ? ""
                                 : state == State::renaming ? row.effectWhileRenaming
                                                            : row.effectWithFileSelected;
            // An empty effect string starts with the terminating zero and so expects no call.
            // Otherwise exactly one call is expected, and a command delivered twice fails.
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
    // With a file selected, the missing service is the only reason left for Print to be disabled.
    library.fileSelected = true;
    // A copy of the full table, put back below to show that the commands recover.
    const auto acts = library.acts;
    library.acts.erase(Command::print);
    library.acts.erase(Command::askOrvane);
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
    library.acts = acts;
    // The fake sends no signal when its acts or selection change, so the actions learn of it here.
    commands.refresh();
    EXPECT_TRUE(action(Command::print)->isEnabled());
    // Once the command can run again, the tooltip goes back from the reason to the title.
    EXPECT_EQ(action(Command::print)->toolTip(), "Print…");
    // With nothing selected there is nothing to print, as there is nothing to open.
    library.fileSelected = false;
    commands.refresh();
    EXPECT_FALSE(action(Command::print)->isEnabled());
    EXPECT_FALSE(action(Command::openFile)->isEnabled());
    press(Command::print);
    EXPECT_TRUE(library.calls.empty());
}

TEST_F(MenuTest, IconSizeStepsStopAt128And40AndOnlyInTheIconView) {
    EXPECT_FALSE(action(Command::biggerIcons)->isEnabled());  // the list is the default view
    // Choosing the view through its action must enable the size commands without a refresh();
    // otherwise press() would skip Bigger Icons and the stored 120 would not move.
    press(Command::asIcons);
    EXPECT_EQ(settings.stringValue("displayMode"), "icons");
    EXPECT_TRUE(action(Command::asIcons)->isChecked());
    EXPECT_FALSE(action(Command::asList)->isChecked());
    // Written straight to the store, so the command has to read the current size when it is
    // pressed. From 120 the first press gives 128 and the second leaves it there; further down, 48
    // goes to 40.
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

// Each view command stores the value the file views read for it, and only its
// own item is checked.
TEST_F(MenuTest, EachViewCommandStoresItsOwnModeAndChecksOnlyItself) {
    // The list is the default view, so with it last each press, the first included, changes the
    // mode. Its stored value is "details", not a form of its title.
    const std::pair<Command, const char*> modes[] = {
        {Command::asGallery, "gallery"}, {Command::asIcons, "icons"},
        {Command::asColumns, "columns"}, {Command::asList, "details"}};
    for (const auto& [command, stored] : modes) {
        press(command);
        EXPECT_EQ(settings.stringValue("displayMode"), stored);
        // Looks at all four items after each press, so an earlier mode left checked fails as well
        // as the new one left unchecked.
        for (const auto& [other, unused] : modes)
            EXPECT_EQ(action(other)->isChecked(), other == command) << stored << " pressed, " << unused << " checked";
    }
}

TEST_F(MenuTest, TogglesFlipTheirSettingsAndHiddenFilesAsksForAPass) {
    commands.setLibraryTarget(&library);
    // Neither key has been written yet, so these are the defaults: the sidebar is on, hidden files
    // are off.
    EXPECT_TRUE(action(Command::showSidebar)->isChecked());
    press(Command::showSidebar);
    EXPECT_EQ(settings.boolValue("showSidebar"), false);
    EXPECT_FALSE(action(Command::showSidebar)->isChecked());
    EXPECT_FALSE(action(Command::showHiddenFiles)->isChecked());
    press(Command::showHiddenFiles);
    EXPECT_EQ(settings.boolValue("showHiddenFiles"), true);
    // Pressing Show Hidden Files has to reach both the shell handler and the library. Both logs
    // hold just that one entry, so the sidebar toggle before it must have called neither.
    EXPECT_EQ(shellCalls, (std::vector<std::string>{"index pass"}));
    EXPECT_EQ(library.calls, (std::vector<std::string>{"refresh"}));
}

TEST_F(MenuTest, ItemsComeAndGoWithTheirSettings) {
    EXPECT_FALSE(action(Command::moveToTrash)->isVisible());
    settings.setValue("linkedCairnsEnabled", true);
    // Writing the setting alone is not relied on to change the menu; visibility is worked out
    // again on refresh().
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
    // The undo centre works through this loop, so the new title is read only after the loop has
    // run. The name is set before that, and "Undo" becomes "Undo New Tag".
    loop.runUntilIdle();
    EXPECT_EQ(action(Command::undo)->text(), "Undo New Tag");
    press(Command::undo);
    EXPECT_EQ(undone, 1);
    // No loop run comes between the press and this check, so undoing the last step must disable
    // the action and drop the name from its title by itself.
    EXPECT_FALSE(action(Command::undo)->isEnabled());
    EXPECT_EQ(action(Command::undo)->text(), "Undo");
}

TEST_F(MenuTest, CheckForUpdatesSaysWhyWithoutAFeedAndChecksWithOne) {
    // Never a silently dead item: without a feed it is offered and tells why no check is made.
    EXPECT_TRUE(action(Command::checkForUpdates)->isEnabled());
    EXPECT_EQ(action(Command::checkForUpdates)->toolTip().toStdString(), UpdateChecker::kNoFeedText);
    // With a feed stored, the tooltip must no longer be the no-feed text, and the press must reach
    // the shell's handler.
    settings.setValue(UpdateChecker::kFeedKey, std::string("https://example.org/feed.xml"));
    commands.refresh();
    EXPECT_NE(action(Command::checkForUpdates)->toolTip().toStdString(), UpdateChecker::kNoFeedText);
    press(Command::checkForUpdates);
    EXPECT_EQ(shellCalls, (std::vector<std::string>{"updates"}));
}

TEST_F(MenuTest, TheMenuBarHoldsTheFourMenusAndTheSettingsWindowTheShortcuts) {
    // A plain widget that hides the fixture's fake of the same name; building the menu bar needs
    // no library target.
    QWidget library;
    QMenuBar* bar = commands.createMenuBar(&library);
    QStringList titles;
    for (QAction* menu : bar->actions()) titles << menu->text();
    EXPECT_EQ(titles, (QStringList{"&File", "&Edit", "&View", "&Help"}));
    QWidget settingsWindow;
    // The settings window gets no menu bar here. Holding the actions itself is what lets their
    // shortcuts work while that window is active.
    commands.attachTo(&settingsWindow);
    EXPECT_TRUE(settingsWindow.actions().contains(action(Command::settings)));
    EXPECT_TRUE(settingsWindow.actions().contains(action(Command::undo)));
}

// A widget of the window's own that answers Copy and Paste for the widgets inside it.
class Board : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QStringList calls;

public slots:
    // Being slots, these two are listed in the class's meta-object. With the tile inside focused,
    // the test expects just Copy and Paste to be offered, matching what is declared here.
    void copy() { calls << "copy"; }
    void paste() { calls << "paste"; }
};

// Each editing shortcut, pressed on every kind of widget that can hold the
// focus: it does the widget's own job, or nothing, and never comes back to
// itself (which ended the program once, a widget without the command being
// sent the command's key again and again).
TEST_F(MenuTest, EditingShortcutsDoTheFocusedWidgetsJobOrNothing) {
    QWidget window;
    commands.attachTo(&window);
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit("hello");
    auto* readOnly = new QLineEdit("fixed");
    readOnly->setReadOnly(true);
    auto* password = new QLineEdit("secret");
    password->setEchoMode(QLineEdit::Password);
    auto* notes = new QPlainTextEdit("some notes");
    auto* caption = new QLabel("a caption");
    // A label's text cannot be selected by default; these flags make it selectable and let the
    // label take the focus.
    caption->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* rich = new QLabel("<b>bold</b> words");
    rich->setTextInteractionFlags(Qt::TextBrowserInteraction);
    auto* list = new QListWidget;
    list->addItem("row one");
    // Makes the row current, so that Copy has something to take from the list.
    list->setCurrentRow(0);
    auto* board = new Board;
    // The tile gets the focus but has no editing of its own, so Copy and Paste must be found on
    // its parent.
    auto* tile = new QPushButton("a tile", board);
    auto* plain = new QWidget;  // a drawn view with no editing of its own, as the Overview
    plain->setFocusPolicy(Qt::StrongFocus);
    // The casts give the braced list a single element type, which the loop needs. The tile is
    // absent because it already lives inside the board.
    for (QWidget* widget : {static_cast<QWidget*>(field), static_cast<QWidget*>(readOnly),
                            static_cast<QWidget*>(password), static_cast<QWidget*>(notes),
                            static_cast<QWidget*>(caption), static_cast<QWidget*>(rich), static_cast<QWidget*>(list),
                            static_cast<QWidget*>(board), plain})
        layout->addWidget(widget);
    window.show();
    // Focus and shortcuts depend on an active window, so the test stops here if it never becomes
    // active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    int triggered = 0;
    // One counter serves all four commands, so a command that sets off another of them is noticed
    // too.
    for (const Command c : {Command::cut, Command::copy, Command::paste, Command::selectAll})
        QObject::connect(action(c), &QAction::triggered, [&] { ++triggered; });
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The focus may arrive only after events have been processed, hence the wait. It gives false
    // on a timeout, and the callers then stop the test.
    auto focusOn = [&](QWidget* widget) {
        widget->setFocus(Qt::OtherFocusReason);
        return QTest::qWaitFor([&] { return widget->hasFocus(); });
    };
    auto pressKey = [&](QWidget* widget, Qt::Key key) {
        triggered = 0;
        QTest::keyClick(widget, key, Qt::ControlModifier);
        // Zero is allowed, since a disabled command does not trigger at all. Two or more means
        // that handling the key has produced the key again.
        EXPECT_LE(triggered, 1) << "the command came back to itself";
    };
    // Marks the clipboard before each case; if it is still there after Ctrl+C, nothing was copied.
    const QString untouched = "untouched";
    struct Case {
        const char* name;
        QWidget* widget;
        std::set<Command> offered;
        std::function<void()> check;  // after Ctrl+A, Ctrl+C (clipboard "untouched" before), then Ctrl+X, Ctrl+V
    };
    // For the text field, Ctrl+A and Ctrl+C put "hello" on the clipboard, Ctrl+X empties the field
    // and Ctrl+V fills it again, so both hold "hello" at the end. In the read-only field and the
    // labels, cut and paste must change nothing. The rich label is expected to copy "bold words",
    // without its markup.
    const Case cases[] = {
        {"a text field", field, {Command::cut, Command::copy, Command::paste, Command::selectAll},
         [&] { EXPECT_EQ(field->text(), "hello"); EXPECT_EQ(clipboard->text(), "hello"); }},
        {"a read-only field", readOnly, {Command::copy, Command::selectAll},
         [&] { EXPECT_EQ(readOnly->text(), "fixed"); EXPECT_EQ(clipboard->text(), "fixed"); }},
        {"a password field", password, {Command::paste, Command::selectAll},
         [&] { EXPECT_NE(clipboard->text(), "secret"); }},
        {"a text area", notes, {Command::cut, Command::copy, Command::paste, Command::selectAll},
         [&] { EXPECT_EQ(notes->toPlainText(), "some notes"); EXPECT_EQ(clipboard->text(), "some notes"); }},
        {"a selectable label", caption, {Command::copy, Command::selectAll},
         [&] { EXPECT_EQ(caption->selectedText(), "a caption"); EXPECT_EQ(clipboard->text(), "a caption"); }},
        {"a label of rich text", rich, {Command::copy, Command::selectAll},
         [&] { EXPECT_EQ(rich->selectedText(), "bold words"); EXPECT_EQ(clipboard->text(), "bold words"); }},
        {"a list", list, {Command::copy, Command::selectAll}, [&] { EXPECT_EQ(clipboard->text(), "row one"); }},
        {"a button inside a view with its own copy", tile, {Command::copy, Command::paste},
         [&] { EXPECT_EQ(board->calls, (QStringList{"copy", "paste"})); EXPECT_EQ(clipboard->text(), untouched); }},
        {"a view without editing", plain, {}, [&] { EXPECT_EQ(clipboard->text(), untouched); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(focusOn(test.widget));
        for (const Command c : {Command::cut, Command::copy, Command::paste, Command::selectAll}) {
            const bool offered = test.offered.count(c) > 0;
            // Read right after the focus has moved, with no refresh(), so the actions must follow
            // the focus on their own.
            EXPECT_EQ(action(c)->isEnabled(), offered) << action(c)->text().toStdString();
            // A command not offered says why.
            EXPECT_EQ(action(c)->statusTip().isEmpty(), offered) << action(c)->text().toStdString();
        }
        // Set again for each case, as the one before may have left its own text there.
        clipboard->setText(untouched);
        pressKey(test.widget, Qt::Key_A);
        pressKey(test.widget, Qt::Key_C);
        if (clipboard->text() != untouched) {
            // What was copied comes back where it was cut: the text stays the same.
            pressKey(test.widget, Qt::Key_X);
            pressKey(test.widget, Qt::Key_V);
        } else {
            // Nothing was copied, so there is nothing to cut and restore, but Paste is still
            // tried: the board logs it, and the password field may take the marker text.
            pressKey(test.widget, Qt::Key_V);
        }
        test.check();
        // Carrying out a command must not move the focus, or the next key would go to another
        // widget.
        EXPECT_TRUE(test.widget->hasFocus());
    }

    // The menu item, clicked, goes where the keyboard focus is.
    ASSERT_TRUE(focusOn(field));
    // setText() leaves nothing selected, so Cut depends on Select All having reached the field.
    // Cut then empties it and puts "typed" on the clipboard, and Paste brings it back. Triggering
    // an action names no widget, so the command has to find the focused one itself.
    field->setText("typed");
    press(Command::selectAll);
    press(Command::cut);
    EXPECT_EQ(field->text(), "");
    press(Command::paste);
    EXPECT_EQ(field->text(), "typed");
}

#include "menu_commands_test.moc"

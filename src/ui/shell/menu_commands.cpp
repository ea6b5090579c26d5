#include "ui/shell/menu_commands.h"

#include "app/undo_manager.h"
#include "app/update_checker.h"
#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "base/unset_members.h"
#include "ui/shell/edit_routing.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <algorithm>
#include <array>

namespace orvane {

namespace {

using Command = MenuCommands::Command;

// Command becomes Ctrl and Option becomes Alt. Where the desktop has its own
// habit for a command, it wins: Help is F1, the sidebar F9 and hidden files
// Ctrl+H as in file managers, and removing selected files the Delete key.
constexpr std::array kTable{
    // File
    MenuCommands::Entry{Command::newCairn, "New Cairn", "Ctrl+Shift+N"},
    MenuCommands::Entry{Command::newNestedCairn, "New Nested Cairn", "Ctrl+Alt+N"},
    MenuCommands::Entry{Command::newTag, "New Tag", "Ctrl+Shift+T"},
    MenuCommands::Entry{Command::newSmartFolder, "New Smart Folder…", "Ctrl+Shift+S"},
    MenuCommands::Entry{Command::openFile, "Open File", "Ctrl+O"},
    MenuCommands::Entry{Command::addFilesAndFolders, "Add Files and Folders…", "Ctrl+Shift+A"},
    MenuCommands::Entry{Command::removeFromOrvane, "Remove from Orvane", "Del"},
    MenuCommands::Entry{Command::moveToTrash, "Move to Trash", "Ctrl+Del"},
    MenuCommands::Entry{Command::print, "Print…", "Ctrl+P"},
    MenuCommands::Entry{Command::closeWindow, "Close Window", "Ctrl+W"},
    MenuCommands::Entry{Command::quit, "Quit", "Ctrl+Q"},
    // Edit
    MenuCommands::Entry{Command::undo, "Undo", "Ctrl+Z"},
    MenuCommands::Entry{Command::redo, "Redo", "Ctrl+Shift+Z"},
    MenuCommands::Entry{Command::cut, "Cut", "Ctrl+X"},
    MenuCommands::Entry{Command::copy, "Copy", "Ctrl+C"},
    MenuCommands::Entry{Command::paste, "Paste", "Ctrl+V"},
    MenuCommands::Entry{Command::selectAll, "Select All", "Ctrl+A"},
    MenuCommands::Entry{Command::find, "Find", "Ctrl+F"},
    MenuCommands::Entry{Command::settings, "Settings…", "Ctrl+,"},
    // View
    MenuCommands::Entry{Command::overview, "Overview", "Ctrl+0"},
    MenuCommands::Entry{Command::askOrvane, "Ask Orvane", "Ctrl+Shift+B"},
    MenuCommands::Entry{Command::inbox, "Inbox", "Ctrl+Alt+I"},
    MenuCommands::Entry{Command::asIcons, "as Icons", "Ctrl+1"},
    MenuCommands::Entry{Command::asList, "as List", "Ctrl+2"},
    MenuCommands::Entry{Command::asColumns, "as Columns", "Ctrl+3"},
    MenuCommands::Entry{Command::asGallery, "as Gallery", "Ctrl+4"},
    MenuCommands::Entry{Command::biggerIcons, "Bigger Icons", "Ctrl+="},
    MenuCommands::Entry{Command::smallerIcons, "Smaller Icons", "Ctrl+-"},
    MenuCommands::Entry{Command::showSidebar, "Show Sidebar", "F9"},
    MenuCommands::Entry{Command::showInfoPane, "Show Info Pane", "Ctrl+Shift+I"},
    MenuCommands::Entry{Command::showPreviewPane, "Show Preview Pane", "Ctrl+Shift+P"},
    MenuCommands::Entry{Command::showHiddenFiles, "Show Hidden Files", "Ctrl+H"},
    MenuCommands::Entry{Command::fullScreenPreview, "Full Screen Preview", "Ctrl+Shift+F"},
    // Help
    MenuCommands::Entry{Command::help, "Orvane Help", "F1"},
    MenuCommands::Entry{Command::checkForUpdates, "Check for Updates…", ""},
    MenuCommands::Entry{Command::about, "About Orvane", ""},
};

// The stored settings the commands read and write, with their defaults.
constexpr double kIconSizeStep = 16;

struct Toggle {
    Command command;
    const Setting<bool>& setting;
};
constexpr std::array kToggles{
    Toggle{Command::showSidebar, Settings::showSidebar},
    Toggle{Command::showInfoPane, Settings::showInfoSidebar},
    Toggle{Command::showPreviewPane, Settings::showPreviewPane},
    Toggle{Command::showHiddenFiles, Settings::showHiddenFiles},
};

struct DisplayMode {
    Command command;
    const char* raw;
};
constexpr std::array kDisplayModes{
    DisplayMode{Command::asIcons, "icons"},
    DisplayMode{Command::asList, "details"},
    DisplayMode{Command::asColumns, "columns"},
    DisplayMode{Command::asGallery, "gallery"},
};

// Commands whose service this version of the window may not have: while it
// lacks one, the item stays disabled and its tooltip gives the reason, so a
// shortcut never acts silently.
using Service = LibraryCommandTarget::Service;
struct NeedsService {
    Command command;
    Service service;
    const char* reason;
};
constexpr std::array kNeedsService{
    NeedsService{Command::print, Service::printing, "Printing comes with a later version of Orvane."},
    NeedsService{Command::fullScreenPreview, Service::fullScreenPreview,
                 "The full-screen preview comes with a later version of Orvane."},
    NeedsService{Command::askOrvane, Service::askPanel, "Asking about your files comes with a later version of Orvane."},
    NeedsService{Command::overview, Service::overview, "The overview comes with a later version of Orvane."},
};
constexpr const char* kHelpUnavailable = "Help comes with a later version of Orvane.";

// An empty reason gives the item back its own title as its tooltip.
void explain(QAction* action, const char* reason) {
    const QString text = reason ? QString::fromUtf8(reason) : QString();
    action->setToolTip(text);
    action->setStatusTip(text);
}

struct Editing {
    Command command;
    EditCommand edit;
};
constexpr std::array kEditing{
    Editing{Command::cut, EditCommand::cut},
    Editing{Command::copy, EditCommand::copy},
    Editing{Command::paste, EditCommand::paste},
    Editing{Command::selectAll, EditCommand::selectAll},
};

// Text editing goes to whatever widget holds the keyboard focus, when it has
// the command; a command that reached the widget never comes back to itself.
void sendToFocusWidget(EditCommand command) {
    static bool sending = false;
    if (sending) return;
    const std::function<void()> act = editActionFor(QApplication::focusWidget(), command);
    if (!act) return;
    sending = true;
    act();
    sending = false;
}

}  // namespace

std::span<const MenuCommands::Entry> MenuCommands::table() { return kTable; }

MenuCommands::MenuCommands(KeyValueStore& settings, UndoCenter& undo, UpdateChecker* updater, Hooks hooks,
                           QObject* parent)
    : QObject(parent), settings_(settings), undo_(undo), updater_(updater), hooks_(std::move(hooks)) {
    displayModes_ = new QActionGroup(this);
    for (const Entry& entry : kTable) {
        auto* action = new QAction(QString::fromUtf8(entry.title), this);
        if (entry.shortcut[0]) action->setShortcut(QKeySequence(QString::fromLatin1(entry.shortcut)));
        const Command command = entry.command;
        connect(action, &QAction::triggered, this, [this, command] { trigger(command); });
        actions_.emplace(command, action);
    }
    for (const Toggle& toggle : kToggles) action(toggle.command)->setCheckable(true);
    for (const DisplayMode& mode : kDisplayModes) {
        action(mode.command)->setCheckable(true);
        displayModes_->addAction(action(mode.command));
    }
    action(Command::quit)->setMenuRole(QAction::QuitRole);
    action(Command::about)->setMenuRole(QAction::AboutRole);
    action(Command::settings)->setMenuRole(QAction::PreferencesRole);
    undo_.onChange([this] { refresh(); });
    // The editing commands follow the keyboard focus: offered where it can act on them.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        connect(app, &QApplication::focusChanged, this, &MenuCommands::refreshEditing);
    if (updater_) updater_->onCanCheckChanged([this] { refresh(); });
    refresh();
}

MenuCommands::~MenuCommands() = default;

void MenuCommands::updateHooks(const std::function<void(Hooks&)>& edit) {
    edit(hooks_);
    refresh();
}

void MenuCommands::setLibraryTarget(LibraryCommandTarget* target) {
    target_ = target;
    refresh();
}

QAction* MenuCommands::action(Command command) const { return actions_.at(command); }

QMenuBar* MenuCommands::createMenuBar(QWidget* parent) {
    auto* bar = new QMenuBar(parent);
    auto addMenu = [&](const char* title, std::initializer_list<std::optional<Command>> items) {
        QMenu* menu = bar->addMenu(QString::fromUtf8(title));
        for (const auto& item : items) {
            if (item) {
                menu->addAction(action(*item));
            } else {
                menu->addSeparator();
            }
        }
        // Settings may have been changed elsewhere (the settings window, the file views).
        connect(menu, &QMenu::aboutToShow, this, &MenuCommands::refresh);
        // A disabled item says why in its tooltip.
        menu->setToolTipsVisible(true);
    };
    constexpr std::nullopt_t rule = std::nullopt;
    addMenu("&File", {Command::newCairn, Command::newNestedCairn, Command::newTag, Command::newSmartFolder,
                      Command::openFile, Command::addFilesAndFolders, rule, Command::removeFromOrvane,
                      Command::moveToTrash, rule, Command::print, rule, Command::closeWindow, Command::quit});
    addMenu("&Edit", {Command::undo, Command::redo, rule, Command::cut, Command::copy, Command::paste,
                      Command::selectAll, rule, Command::find, rule, Command::settings});
    addMenu("&View", {Command::overview, Command::askOrvane, Command::inbox, rule, Command::asIcons,
                      Command::asList, Command::asColumns, Command::asGallery, rule, Command::biggerIcons,
                      Command::smallerIcons, rule, Command::showSidebar, Command::showInfoPane,
                      Command::showPreviewPane, Command::showHiddenFiles, rule, Command::fullScreenPreview});
    addMenu("&Help", {Command::help, rule, Command::checkForUpdates, Command::about});
    return bar;
}

void MenuCommands::attachTo(QWidget* window) {
    for (const auto& [command, action] : actions_) window->addAction(action);
}

void MenuCommands::refresh() {
    const bool library = target_ != nullptr;
    const bool openable = library && target_->openableFileSelected();
    const bool anything = library && target_->anythingSelected();
    const std::string displayMode = readSetting(settings_, Settings::displayMode);
    const bool iconMode = displayMode == "icons";

    // Commands on the library need its view model; so do the windows and
    // panels it opens (previews, the Ask panel).
    for (const Command command :
         {Command::newCairn, Command::newNestedCairn, Command::newTag, Command::newSmartFolder, Command::overview,
          Command::askOrvane, Command::inbox}) {
        action(command)->setEnabled(library);
    }
    action(Command::openFile)->setEnabled(openable);
    // Print acts on the chosen files: with none chosen it is not offered.
    action(Command::print)->setEnabled(openable);
    action(Command::fullScreenPreview)->setEnabled(openable);
    action(Command::removeFromOrvane)->setEnabled(anything);
    action(Command::moveToTrash)->setEnabled(anything);
    action(Command::moveToTrash)->setVisible(readSetting(settings_, Settings::linkedCairnsEnabled));
    action(Command::askOrvane)->setVisible(readSetting(settings_, Settings::answeringEnabled));
    action(Command::addFilesAndFolders)->setEnabled(bool(hooks_.addToLibrary));
    for (const NeedsService& needs : kNeedsService) {
        const bool offered = library && target_->offers(needs.service);
        QAction* item = action(needs.command);
        item->setEnabled(item->isEnabled() && offered);
        explain(item, library && !offered ? needs.reason : nullptr);
    }
    action(Command::help)->setEnabled(bool(hooks_.showHelp));
    explain(action(Command::help), hooks_.showHelp ? nullptr : kHelpUnavailable);
    action(Command::settings)->setEnabled(bool(hooks_.openSettings));
    action(Command::about)->setEnabled(bool(hooks_.showAbout));
    // Without a feed the item stays offered and says why no check is made; it waits only for a running check.
    action(Command::checkForUpdates)->setEnabled(updater_ && hooks_.checkForUpdates && !updater_->isChecking());
    explain(action(Command::checkForUpdates), updater_ && !updater_->hasFeed() ? UpdateChecker::kNoFeedText : nullptr);

    action(Command::undo)->setText(QString::fromStdString(undo_.undoTitle()));
    action(Command::undo)->setEnabled(undo_.canUndo());
    action(Command::redo)->setText(QString::fromStdString(undo_.redoTitle()));
    action(Command::redo)->setEnabled(undo_.canRedo());

    refreshEditing();

    for (const DisplayMode& mode : kDisplayModes) action(mode.command)->setChecked(displayMode == mode.raw);
    action(Command::biggerIcons)->setEnabled(iconMode);
    action(Command::smallerIcons)->setEnabled(iconMode);
    for (const Toggle& toggle : kToggles) {
        action(toggle.command)->setChecked(readSetting(settings_, toggle.setting));
    }
}

void MenuCommands::refreshEditing() {
    // Disabled where the focus has no such command, the shortcut's key reaches
    // the focused widget unclaimed and does whatever that widget does with it.
    QWidget* focus = QApplication::focusWidget();
    for (const Editing& editing : kEditing) {
        const bool offered = bool(editActionFor(focus, editing.edit));
        action(editing.command)->setEnabled(offered);
        explain(action(editing.command), offered ? nullptr : editUnavailableReason(editing.edit));
    }
}

void MenuCommands::setSetting(std::string_view key, bool value) { settings_.setValue(key, value); }

void MenuCommands::trigger(Command command) {
    LibraryCommandTarget* library = target_;
    switch (command) {
    case Command::about: if (hooks_.showAbout) hooks_.showAbout(); break;
    case Command::checkForUpdates: if (hooks_.checkForUpdates) hooks_.checkForUpdates(); break;
    case Command::settings: if (hooks_.openSettings) hooks_.openSettings(); break;
    case Command::help: if (hooks_.showHelp) hooks_.showHelp(); break;
    case Command::addFilesAndFolders: if (hooks_.addToLibrary) hooks_.addToLibrary(); break;
    case Command::closeWindow:
        if (QWidget* window = QApplication::activeWindow()) window->close();
        break;
    case Command::quit: QApplication::quit(); break;

    case Command::newCairn: if (library) library->createCairnInline(std::nullopt); break;
    case Command::newNestedCairn:
        if (library) {
            if (auto cairn = library->selectedCairnId()) library->createCairnInline(*cairn);
        }
        break;
    case Command::newTag: if (library) library->createTagInline(); break;
    case Command::newSmartFolder: if (library) library->newSmartFolder(); break;
    case Command::openFile: if (library) library->openSelectedRecords(); break;
    case Command::print: if (library) library->printSelection(); break;
    case Command::removeFromOrvane:
    case Command::moveToTrash:
        // While a name is being typed the key edits the text, never the library.
        if (!library || library->isRenamingInline() || !library->anythingSelected()) break;
        if (command == Command::removeFromOrvane) {
            library->removeSelectedFromLibrary();
        } else {
            library->moveSelectedToTrash();
        }
        break;
    case Command::fullScreenPreview: if (library) library->toggleFullScreenPreview(); break;

    case Command::undo: undo_.manager().undo(); break;
    case Command::redo: undo_.manager().redo(); break;
    case Command::cut: sendToFocusWidget(EditCommand::cut); break;
    case Command::copy: sendToFocusWidget(EditCommand::copy); break;
    case Command::paste: sendToFocusWidget(EditCommand::paste); break;
    case Command::selectAll: sendToFocusWidget(EditCommand::selectAll); break;
    case Command::find: focusLibrarySearchField(); break;

    case Command::overview: if (library) library->showOverview(); break;
    case Command::askOrvane: if (library) library->toggleAskPanel(); break;
    case Command::inbox: if (library) library->showInbox(); break;
    case Command::asIcons:
    case Command::asList:
    case Command::asColumns:
    case Command::asGallery:
        for (const DisplayMode& mode : kDisplayModes) {
            if (mode.command == command) settings_.setValue(Settings::displayMode.key, std::string(mode.raw));
        }
        break;
    case Command::biggerIcons:
    case Command::smallerIcons: {
        const auto& setting = Settings::iconViewSize;
        const double size = readSetting(settings_, setting);
        settings_.setValue(setting.key, command == Command::biggerIcons ? std::min(size + kIconSizeStep, setting.maximum)
                                                                        : std::max(size - kIconSizeStep, setting.minimum));
        break;
    }
    case Command::showSidebar:
    case Command::showInfoPane:
    case Command::showPreviewPane:
    case Command::showHiddenFiles:
        for (const Toggle& toggle : kToggles) {
            if (toggle.command == command) setSetting(toggle.setting.key, !readSetting(settings_, toggle.setting));
        }
        if (command == Command::showHiddenFiles) {
            if (hooks_.requestIndexPass) hooks_.requestIndexPass();
            if (library) library->refreshRecords();
        }
        break;
    }
    refresh();
}

void MenuCommands::focusLibrarySearchField() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->objectName().contains("library")) continue;
        if (hooks_.showLibraryWindow) {
            hooks_.showLibraryWindow();
        } else {
            window->show();
            window->raise();
            window->activateWindow();
        }
        // The toolbar's search field, named so by the library window.
        const auto fields = window->findChildren<QLineEdit*>("librarySearchField");
        const auto field = std::find_if(fields.begin(), fields.end(), [](QLineEdit* f) { return !f->isReadOnly(); });
        if (field != fields.end()) (*field)->setFocus(Qt::ShortcutFocusReason);
        return;
    }
}

}  // namespace orvane

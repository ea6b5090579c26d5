#include "ui/shell/menu_commands.h"

#include "app/undo_manager.h"
#include "app/update_checker.h"
#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "base/unset_members.h"
#include "ui/kit/key_hints.h"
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
#include <utility>

namespace orvane {

namespace {

using Command = MenuCommands::Command;

// How far Bigger and Smaller Icons step the icons' size.
constexpr double kIconSizeStep = 16;

// An empty reason gives the item back its own title as its tooltip.
void explain(QAction* action, const char* reason) {
    const QString text = reason ? QString::fromUtf8(reason) : QString();
    action->setToolTip(text);
    action->setStatusTip(text);
}

QString text(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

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

// Whether the library window's selection lets a command on the library act.
bool selectionAllows(Needs needs, const LibraryCommandTarget& library) {
    switch (needs) {
    case Needs::openableFile: return library.openableFileSelected();
    case Needs::selection: return library.anythingSelected();
    default: return true;
    }
}

constexpr std::array<std::pair<Menu, const char*>, 4> kMenus{{
    {Menu::file, "&File"}, {Menu::edit, "&Edit"}, {Menu::view, "&View"}, {Menu::help, "&Help"}}};

}  // namespace

MenuCommands::MenuCommands(KeyValueStore& settings, UndoCenter& undo, UpdateChecker* updater, Hooks hooks,
                           QObject* parent)
    : QObject(parent), settings_(settings), undo_(undo), updater_(updater), hooks_(std::move(hooks)) {
    displayModes_ = new QActionGroup(this);
    for (const CommandRow& row : kCommands) {
        auto* action = new QAction(text(row.title), this);
        action->setShortcut(KeyHints::sequence(row.id));
        const Command command = row.id;
        connect(action, &QAction::triggered, this, [this, command] { trigger(command); });
        actions_.emplace(command, action);
        action->setCheckable(row.toggles || row.displayMode);
        if (row.displayMode) displayModes_->addAction(action);
    }
    action(Command::quit)->setMenuRole(QAction::QuitRole);
    action(Command::about)->setMenuRole(QAction::AboutRole);
    action(Command::settings)->setMenuRole(QAction::PreferencesRole);

    // What the menus do themselves; the rows' settings and modes are stored by trigger().
    own_[Command::undo] = [this] { undo_.manager().undo(); };
    own_[Command::redo] = [this] { undo_.manager().redo(); };
    for (const Editing& editing : kEditing) own_[editing.command] = [edit = editing.edit] { sendToFocusWidget(edit); };
    own_[Command::find] = [this] { focusLibrarySearchField(); };
    own_[Command::closeWindow] = [] {
        if (QWidget* window = QApplication::activeWindow()) window->close();
    };
    own_[Command::quit] = [] { QApplication::quit(); };
    const auto stepIcons = [this](bool bigger) {
        const auto& setting = Settings::iconViewSize;
        const double size = readSetting(settings_, setting);
        settings_.setValue(setting.key, bigger ? std::min(size + kIconSizeStep, setting.maximum)
                                               : std::max(size - kIconSizeStep, setting.minimum));
    };
    own_[Command::biggerIcons] = [stepIcons] { stepIcons(true); };
    own_[Command::smallerIcons] = [stepIcons] { stepIcons(false); };

    undo_.onChange([this] { refresh(); });
    // The editing commands follow the keyboard focus: offered where it can act on them.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        connect(app, &QApplication::focusChanged, this, &MenuCommands::refreshEditing);
    if (updater_) updater_->onCanCheckChanged([this] { refresh(); });
    refresh();
}

MenuCommands::~MenuCommands() = default;

void MenuCommands::handle(Command command, std::function<void()> handler) {
    handlers_[command] = std::move(handler);
    refresh();
}

std::vector<std::string> MenuCommands::unhandled() const {
    std::vector<std::string> titles;
    for (const CommandRow& row : kCommands) {
        const bool acted = actsOnLibrary(row)             ? !target_ || target_->handles(row.id)
                           : row.needs == Needs::handler ? shellHandles(row.id)
                                                         : true;
        if (!acted) titles.emplace_back(row.title);
    }
    return titles;
}

bool MenuCommands::shellHandles(Command command) const {
    const auto found = handlers_.find(command);
    return found != handlers_.end() && found->second;
}

void MenuCommands::setLibraryTarget(LibraryCommandTarget* target) {
    target_ = target;
    refresh();
}

QAction* MenuCommands::action(Command command) const { return actions_.at(command); }

QMenuBar* MenuCommands::createMenuBar(QWidget* parent) {
    auto* bar = new QMenuBar(parent);
    for (const auto& [place, title] : kMenus) {
        QMenu* menu = bar->addMenu(QString::fromUtf8(title));
        for (const CommandRow& row : kCommands) {
            if (row.menu != place) continue;
            if (row.lineBefore) menu->addSeparator();
            menu->addAction(action(row.id));
        }
        // Settings may have been changed elsewhere (the settings window, the file views).
        connect(menu, &QMenu::aboutToShow, this, &MenuCommands::refresh);
        // A disabled item says why in its tooltip.
        menu->setToolTipsVisible(true);
    }
    return bar;
}

void MenuCommands::attachTo(QWidget* window) {
    for (const auto& [command, action] : actions_) window->addAction(action);
}

void MenuCommands::refresh() {
    const bool library = target_ != nullptr;
    const std::string displayMode = readSetting(settings_, Settings::displayMode);
    for (const CommandRow& row : kCommands) {
        QAction* item = action(row.id);
        if (row.shownBy) item->setVisible(commandShown(row.id, settings_));
        if (row.toggles) item->setChecked(readSetting(settings_, *row.toggles));
        if (row.displayMode) item->setChecked(displayMode == row.displayMode);
        if (actsOnLibrary(row)) {
            // Commands on the library need its window, and a handler for them there.
            const bool handled = library && target_->handles(row.id);
            item->setEnabled(handled && selectionAllows(row.needs, *target_));
            if (row.missing) explain(item, library && !handled ? row.missing : nullptr);
            continue;
        }
        switch (row.needs) {
        case Needs::handler: {
            const bool handled = shellHandles(row.id);
            item->setEnabled(handled);
            if (row.missing) explain(item, handled ? nullptr : row.missing);
            break;
        }
        case Needs::iconView: item->setEnabled(displayMode == "icons"); break;
        case Needs::undoStep:
            item->setText(QString::fromStdString(undo_.undoTitle()));
            item->setEnabled(undo_.canUndo());
            break;
        case Needs::redoStep:
            item->setText(QString::fromStdString(undo_.redoTitle()));
            item->setEnabled(undo_.canRedo());
            break;
        default: break;
        }
    }
    // The update check waits for a running check; without a feed it stays
    // offered and says why no check is made.
    QAction* updates = action(Command::checkForUpdates);
    updates->setEnabled(updates->isEnabled() && updater_ && !updater_->isChecking());
    explain(updates, updater_ && !updater_->hasFeed() ? UpdateChecker::kNoFeedText : nullptr);
    refreshEditing();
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

void MenuCommands::trigger(Command command) {
    const CommandRow& row = commandRow(command);
    // While a name is being typed the key edits the text, never the library.
    if (row.needs == Needs::selection && (!target_ || target_->isRenamingInline() || !target_->anythingSelected())) return;
    if (row.toggles) settings_.setValue(row.toggles->key, !readSetting(settings_, *row.toggles));
    if (row.displayMode) settings_.setValue(Settings::displayMode.key, std::string(row.displayMode));
    if (const auto own = own_.find(command); own != own_.end()) own->second();
    if (shellHandles(command)) handlers_.at(command)();
    // The library window acts on its commands, and on others where it has more to do.
    if (target_) target_->run(command);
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

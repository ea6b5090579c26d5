#pragma once
// MenuCommands: the menu bar's commands as application-wide actions, one for
// each row of the command table (library/commands.h), with the enabling rules
// and the check marks kept current. The library window shows them in its menu bar; the
// settings window carries them too, so shortcuts work while only it is open.

#include "base/unset_members.h"
#include "library/commands.h"
#include <QObject>

#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

class QAction;
class QActionGroup;
class QMenu;
class QMenuBar;
class QWidget;

namespace orvane {

class KeyValueStore;
class UndoCenter;
class UpdateChecker;

// What acts on each command, by its id.
using CommandHandlers = std::map<CommandId, std::function<void()>>;

// What the commands need of the open library window: its selection, and what
// acts on the commands on the library.
class LibraryCommandTarget {
public:
    virtual ~LibraryCommandTarget() = default;

    // A file row or a Cairn is being renamed inline.
    virtual bool isRenamingInline() const = 0;
    virtual bool openableFileSelected() const = 0;
    virtual bool anythingSelected() const = 0;

    // Whether the window has a handler for the command. A command on the
    // library without one stays disabled, and its item says why.
    virtual bool handles(CommandId command) const = 0;
    // Runs the window's handler for the command; nothing when it has none.
    virtual void run(CommandId command) = 0;
};

class MenuCommands : public QObject {
    Q_OBJECT
public:
    using Command = CommandId;

    // Every command in menu order, with its title and shortcut: the table the
    // actions are made from.
    static std::span<const CommandRow> table() { return kCommands; }

    // What the shell provides beyond the commands' handlers.
    struct Hooks {
        std::function<void()> showLibraryWindow;  // brings the library window forward

        // Every member, and whether the one who builds it must set it.
        static constexpr auto members() {
            using S = Hooks;
            return memberList(requiredMember("showLibraryWindow", &S::showLibraryWindow));
        }
        // The required members still unset.
        std::vector<std::string> unsetMembers() const { return orvane::unsetMembers(*this); }
    };

    // Settings are the application's; `updater` may be null (no update check).
    MenuCommands(KeyValueStore& settings, UndoCenter& undo, UpdateChecker* updater, Hooks hooks,
                 QObject* parent = nullptr);
    ~MenuCommands() override;

    const Hooks& hooks() const { return hooks_; }

    // What the shell does for `command`: the commands that open a window of
    // their own (Settings, Help, About, the add panel, the update check), and
    // what a command does beyond its own setting (Show Hidden Files asks for an
    // indexing pass). A command that needs a handler is offered once it has one.
    void handle(Command command, std::function<void()> handler);
    // The titles of the commands nothing acts on: those whose handler the shell
    // has not set and, while a library window is open, those on the library it
    // has no handler for.
    std::vector<std::string> unhandled() const;

    // The view model of the open library window, or null when there is none.
    void setLibraryTarget(LibraryCommandTarget* target);
    LibraryCommandTarget* libraryTarget() const { return target_; }

    QAction* action(Command command) const;
    // The menu bar of the library window.
    QMenuBar* createMenuBar(QWidget* parent);
    // Lets `window`'s shortcuts reach every command.
    void attachTo(QWidget* window);

    // Reads the settings, the selection and the undo centre again and updates
    // titles, enabling, check marks and presence. Cheap; call on any change.
    void refresh();
    // Offers Cut, Copy, Paste and Select All where the keyboard focus has them.
    void refreshEditing();

private:
    void trigger(Command command);
    bool shellHandles(Command command) const;
    void focusLibrarySearchField();

    KeyValueStore& settings_;
    UndoCenter& undo_;
    UpdateChecker* updater_;
    Hooks hooks_;
    // What the menus do themselves, and what the shell does.
    CommandHandlers own_;
    CommandHandlers handlers_;
    LibraryCommandTarget* target_ = nullptr;
    std::map<Command, QAction*> actions_;
    QActionGroup* displayModes_ = nullptr;
};

}  // namespace orvane

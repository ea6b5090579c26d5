#pragma once
// MenuCommands: the menu bar's commands as application-wide actions, with every
// keyboard shortcut taken from one table, the enabling rules and the check
// marks kept current. The library window shows them in its menu bar; the
// settings window carries them too, so shortcuts work while only it is open.

#include "base/unset_members.h"
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// What the commands need of the open library window's view model.
class LibraryCommandTarget {
public:
    virtual ~LibraryCommandTarget() = default;

    // The Cairn selected in the sidebar, none for any other selection.
    virtual std::optional<std::int64_t> selectedCairnId() const = 0;
    // A file row or a Cairn is being renamed inline.
    virtual bool isRenamingInline() const = 0;
    virtual bool openableFileSelected() const = 0;
    virtual bool anythingSelected() const = 0;

    virtual void createCairnInline(std::optional<std::int64_t> parentId) = 0;
    virtual void createTagInline() = 0;  // a tag applied to no file yet
    virtual void newSmartFolder() = 0;
    virtual void openSelectedRecords() = 0;
    virtual void printSelection() = 0;
    virtual void removeSelectedFromLibrary() = 0;  // registers its own undo step
    virtual void moveSelectedToTrash() = 0;
    virtual void showOverview() = 0;
    virtual void showInbox() = 0;
    virtual void toggleAskPanel() = 0;
    virtual void refreshRecords() = 0;
    virtual void toggleFullScreenPreview() = 0;

    // What a command needs of the window beyond its view model. A command whose
    // service the window lacks stays disabled, and its item says why.
    enum class Service { printing, fullScreenPreview, askPanel, overview };
    virtual bool offers(Service service) const = 0;
};

class MenuCommands : public QObject {
    Q_OBJECT
public:
    enum class Command {
        about, checkForUpdates, settings, closeWindow, quit,
        newCairn, newNestedCairn, newTag, newSmartFolder, openFile, addFilesAndFolders,
        removeFromOrvane, moveToTrash, print,
        undo, redo, cut, copy, paste, selectAll, find,
        overview, askOrvane, inbox, asIcons, asList, asColumns, asGallery,
        biggerIcons, smallerIcons, showSidebar, showInfoPane, showPreviewPane, showHiddenFiles,
        fullScreenPreview, help,
    };

    // One row of the shortcut table.
    struct Entry {
        Command command;
        const char* title;     // the fixed title (Undo and Redo follow the undo centre)
        const char* shortcut;  // in portable key-sequence text; empty for none
    };
    // Every command in menu order, with its shortcut: the one place shortcuts are set.
    static std::span<const Entry> table();

    // What the shell provides; an absent hook leaves its command disabled.
    struct Hooks {
        std::function<void()> openSettings;
        std::function<void()> showLibraryWindow;       // brings the library window forward
        std::function<void()> addToLibrary;            // the add panel; needs no library window
        std::function<void()> requestIndexPass;        // an indexing pass, not forced
        std::function<void()> showHelp;
        std::function<void()> showAbout;
        std::function<void()> checkForUpdates;

        // Every member, and whether the one who builds it must set it.
        static constexpr auto members() {
            using S = Hooks;
            return memberList(requiredMember("openSettings", &S::openSettings),
                              requiredMember("showLibraryWindow", &S::showLibraryWindow),
                              requiredMember("addToLibrary", &S::addToLibrary),
                              requiredMember("requestIndexPass", &S::requestIndexPass),
                              requiredMember("showHelp", &S::showHelp),
                              requiredMember("showAbout", &S::showAbout),
                              requiredMember("checkForUpdates", &S::checkForUpdates));
        }
        // The required members still unset.
        std::vector<std::string> unsetMembers() const { return orvane::unsetMembers(*this); }
    };

    // Settings are the application's; `updater` may be null (no update check).
    MenuCommands(KeyValueStore& settings, UndoCenter& undo, UpdateChecker* updater, Hooks hooks,
                 QObject* parent = nullptr);
    ~MenuCommands() override;

    // Lets the shell connect what becomes available later (the application
    // state's add panel and indexer, the help window); refreshes the menus.
    void updateHooks(const std::function<void(Hooks&)>& edit);

    const Hooks& hooks() const { return hooks_; }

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
    void setSetting(std::string_view key, bool value);
    void focusLibrarySearchField();

    KeyValueStore& settings_;
    UndoCenter& undo_;
    UpdateChecker* updater_;
    Hooks hooks_;
    LibraryCommandTarget* target_ = nullptr;
    std::map<Command, QAction*> actions_;
    QActionGroup* displayModes_ = nullptr;
};

}  // namespace orvane

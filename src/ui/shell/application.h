#pragma once
// The application entry: one process per user with two windows, the library
// window and the settings window, the menu commands, the undo centre and the
// update check, started in a fixed order. Closing the windows leaves the
// process running; a later launch brings the library window back.

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvane {

class AppState;
class Appearance;
class Dropzone;
class KeyValueStore;
class LibraryWindowCommands;
class MainWindowView;
class MenuCommands;
class QtMainExecutor;
class RegisteredDefaultsStore;
class SettingsWindow;
class UndoCenter;
class UpdateChecker;

class ApplicationShell : public QObject {
    Q_OBJECT
public:
    // What the launch runs once the application state has registered this
    // machine and before it changes the library (see AppState::start): the
    // self-tests the environment asks for, which drive the shell they are given.
    using LaunchChecks = std::function<void(ApplicationShell& shell, AppState& state)>;

    // `storedSettings` holds the user's settings and must outlive the shell.
    explicit ApplicationShell(KeyValueStore& storedSettings, LaunchChecks launchChecks = nullptr,
                              QObject* parent = nullptr);
    ~ApplicationShell() override;
    ApplicationShell(const ApplicationShell&) = delete;
    ApplicationShell& operator=(const ApplicationShell&) = delete;

    // The whole launch: the steps before and after launch completes, then the
    // library window.
    void launch();
    // Before launch completes: the bundle-rename check, the answering default.
    void willFinishLaunching();
    // Once launch has finished: appearance and icon, settings migration, the
    // application state, the theme observation.
    void didFinishLaunching();

    // Shows the library window (creating it when needed) and brings it to the front.
    void showLibraryWindow();
    void showSettingsWindow();
    // Shows the settings window at the pane named `pane` ("askOrvane",
    // "index" …; the index pane for an unknown name).
    void showSettingsWindowAt(const std::string& pane);
    // Closes the settings window and opens it again, 0.3 s later, at the pane
    // named `pane` (the index pane for an unknown name), frontmost 0.9 s after that.
    void reopenSettingsWindow(const std::string& pane);
    // The pane the settings window selects the next time it opens, by raw name
    // (the index pane for an unknown name).
    static void setPendingSettingsPane(const std::string& pane);

    MainWindowView* libraryWindow() const;
    SettingsWindow* settingsWindow() const;
    MenuCommands& commands() const;
    // What the menu commands reach of the library window, once it was made.
    LibraryWindowCommands* libraryCommands() const;
    UndoCenter& undoCenter() const;
    RegisteredDefaultsStore& settings() const;
    // The status item and drop shelf; absent until the application state has started.
    Dropzone* dropzone() const;
    // The application state; absent until the launch has made it.
    AppState* applicationState() const;
    // The user's stored settings under the registered defaults.
    KeyValueStore& storedSettings() const;
    // Asks the update feed for a newer version and says what it found.
    void checkForUpdates();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What a changed setting changes at once: the appearance and the open library window.
    void settingChanged(std::string_view key);
    // The panes that reach into the application state, once it exists.
    void fillSettingsPanes();
    void saveLibraryGeometry();
    // The launch steps that need the application state: creating and starting it,
    // and what hangs on it (the library window's view model, the add panel,
    // indexing requests, the status item and hot key).
    void startApplicationState();

    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Creates the QApplication, hands a later launch over to the running one,
// launches the shell (with `launchChecks`) and runs the event loop.
int runApplication(int argc, char** argv, ApplicationShell::LaunchChecks launchChecks = nullptr);

}  // namespace orvane

#pragma once
// The composition root: where every hook of every window and view the
// application builds is set, as the window is built. The shell decides when a
// window is made and how long it lives; what its views reach (the application
// state, the desktop, the shell's other windows) is filled in here and nowhere
// else, so a test that builds the windows through these functions sees the
// program a person runs.

#include "ui/shell/dropzone.h"
#include "ui/shell/menu_commands.h"
#include "ui/shell/settings_window.h"

#include <memory>

namespace orvane {

class AppState;
class ApplicationShell;
class LibraryWindowCommands;
class MainWindowView;
class UndoManager;

namespace Wiring {

// The menu commands' hooks.
MenuCommands::Hooks menuHooks(ApplicationShell& shell);
// What the shell's commands do that need no application state: Settings,
// Help, About and the update check.
void handleShellCommands(MenuCommands& commands, ApplicationShell& shell);
// What the commands that reach the application state do, once it exists.
void handleStateCommands(MenuCommands& commands, ApplicationShell& shell, AppState& state);
// The status item's and drop shelf's.
Dropzone::Hooks dropzoneHooks(ApplicationShell& shell, AppState& state);

// The library window over the state: its view model made over the state's store
// and search engine and connected to its notifications, and its sidebar.
// `undo` (may be null) receives the library's undo steps.
std::unique_ptr<MainWindowView> libraryWindow(AppState& state, UndoManager* undo);
// What the shell adds to the library window it shows: the Overview, the Ask
// panel, the way to the model settings and the menu bar; returns what the menu
// commands reach of the window: what its commands on the library do.
std::unique_ptr<LibraryWindowCommands> completeLibraryWindow(ApplicationShell& shell, MainWindowView& window);

// The General and About panes' reach.
SettingsWindow::Services settingsWindowServices(ApplicationShell& shell);
// The panes that reach into the application state.
void fillSettingsPanes(ApplicationShell& shell, SettingsWindow& window, AppState& state);

}  // namespace Wiring

}  // namespace orvane

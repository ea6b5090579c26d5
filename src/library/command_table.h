// The command table: every command of the menu bar, declared once, in the
// order its menu shows it. Each line names the command as the code calls it,
// then its fields (library/commands.h says what each means):
//   ORVANE_COMMAND(name, .title = "…", .keys = "…", .menu = Menu::…, …)
// From it come the `CommandId`s, the menu bar's actions and menus, the keys a
// tooltip names, and what the menus check before a command acts. A new command
// is one line here and its handler, set where the window is built.
// Keys are written as portable key-sequence text: Ctrl, Alt and Shift; where the
// desktop has its own habit for a command, it wins: Help is F1, the sidebar F9
// and hidden files Ctrl+H as in file managers, and removing selected files the
// Delete key.
// Read once for each thing made from it, so it has no include guard.

// File
ORVANE_COMMAND(newCairn, .title = "New Cairn", .keys = "Ctrl+Shift+N", .menu = Menu::file, .needs = Needs::library)
ORVANE_COMMAND(newNestedCairn, .title = "New Nested Cairn", .keys = "Ctrl+Alt+N", .menu = Menu::file,
               .needs = Needs::library)
ORVANE_COMMAND(newTag, .title = "New Tag", .keys = "Ctrl+Shift+T", .menu = Menu::file, .needs = Needs::library)
ORVANE_COMMAND(newSmartFolder, .title = "New Smart Folder…", .keys = "Ctrl+Shift+S", .menu = Menu::file,
               .needs = Needs::library)
ORVANE_COMMAND(openFile, .title = "Open File", .keys = "Ctrl+O", .menu = Menu::file, .needs = Needs::openableFile)
// The add panel stands on its own without the library window.
ORVANE_COMMAND(addFilesAndFolders, .title = "Add Files and Folders…", .keys = "Ctrl+Shift+A", .menu = Menu::file,
               .needs = Needs::handler)
ORVANE_COMMAND(removeFromOrvane, .title = "Remove from Orvane", .keys = "Del", .menu = Menu::file,
               .lineBefore = true, .needs = Needs::selection)
ORVANE_COMMAND(moveToTrash, .title = "Move to Trash", .keys = "Ctrl+Del", .menu = Menu::file,
               .needs = Needs::selection, .shownBy = &Settings::linkedCairnsEnabled)
// Print acts on the chosen files: with none chosen it is not offered.
ORVANE_COMMAND(print, .title = "Print…", .keys = "Ctrl+P", .menu = Menu::file, .lineBefore = true,
               .needs = Needs::openableFile, .missing = "Printing comes with a later version of Orvane.")
ORVANE_COMMAND(closeWindow, .title = "Close Window", .keys = "Ctrl+W", .menu = Menu::file, .lineBefore = true)
ORVANE_COMMAND(quit, .title = "Quit", .keys = "Ctrl+Q", .menu = Menu::file)
// Edit
// Undo and Redo take their titles from the undo centre ("Undo New Tag").
ORVANE_COMMAND(undo, .title = "Undo", .keys = "Ctrl+Z", .menu = Menu::edit, .needs = Needs::undoStep)
ORVANE_COMMAND(redo, .title = "Redo", .keys = "Ctrl+Shift+Z", .menu = Menu::edit, .needs = Needs::redoStep)
ORVANE_COMMAND(cut, .title = "Cut", .keys = "Ctrl+X", .menu = Menu::edit, .lineBefore = true,
               .needs = Needs::focusEdits)
ORVANE_COMMAND(copy, .title = "Copy", .keys = "Ctrl+C", .menu = Menu::edit, .needs = Needs::focusEdits)
ORVANE_COMMAND(paste, .title = "Paste", .keys = "Ctrl+V", .menu = Menu::edit, .needs = Needs::focusEdits)
ORVANE_COMMAND(selectAll, .title = "Select All", .keys = "Ctrl+A", .menu = Menu::edit, .needs = Needs::focusEdits)
ORVANE_COMMAND(find, .title = "Find", .keys = "Ctrl+F", .menu = Menu::edit, .lineBefore = true)
ORVANE_COMMAND(settings, .title = "Settings…", .keys = "Ctrl+,", .menu = Menu::edit, .lineBefore = true,
               .needs = Needs::handler)
// View
ORVANE_COMMAND(overview, .title = "Overview", .keys = "Ctrl+0", .menu = Menu::view, .needs = Needs::library,
               .missing = "The overview comes with a later version of Orvane.")
ORVANE_COMMAND(askOrvane, .title = "Ask Orvane", .keys = "Ctrl+Shift+B", .menu = Menu::view, .needs = Needs::library,
               .missing = "Asking about your files comes with a later version of Orvane.",
               .shownBy = &Settings::answeringEnabled)
ORVANE_COMMAND(inbox, .title = "Inbox", .keys = "Ctrl+Alt+I", .menu = Menu::view, .needs = Needs::library)
ORVANE_COMMAND(asIcons, .title = "as Icons", .keys = "Ctrl+1", .menu = Menu::view, .lineBefore = true,
               .displayMode = "icons")
ORVANE_COMMAND(asList, .title = "as List", .keys = "Ctrl+2", .menu = Menu::view, .displayMode = "details")
ORVANE_COMMAND(asColumns, .title = "as Columns", .keys = "Ctrl+3", .menu = Menu::view, .displayMode = "columns")
ORVANE_COMMAND(asGallery, .title = "as Gallery", .keys = "Ctrl+4", .menu = Menu::view, .displayMode = "gallery")
ORVANE_COMMAND(biggerIcons, .title = "Bigger Icons", .keys = "Ctrl+=", .menu = Menu::view, .lineBefore = true,
               .needs = Needs::iconView)
ORVANE_COMMAND(smallerIcons, .title = "Smaller Icons", .keys = "Ctrl+-", .menu = Menu::view, .needs = Needs::iconView)
ORVANE_COMMAND(showSidebar, .title = "Show Sidebar", .keys = "F9", .menu = Menu::view, .lineBefore = true,
               .toggles = &Settings::showSidebar)
ORVANE_COMMAND(showInfoPane, .title = "Show Info Pane", .keys = "Ctrl+Shift+I", .menu = Menu::view,
               .toggles = &Settings::showInfoSidebar)
ORVANE_COMMAND(showPreviewPane, .title = "Show Preview Pane", .keys = "Ctrl+Shift+P", .menu = Menu::view,
               .toggles = &Settings::showPreviewPane)
// Its handlers ask for an indexing pass and list the files again.
ORVANE_COMMAND(showHiddenFiles, .title = "Show Hidden Files", .keys = "Ctrl+H", .menu = Menu::view,
               .toggles = &Settings::showHiddenFiles)
ORVANE_COMMAND(fullScreenPreview, .title = "Full Screen Preview", .keys = "Ctrl+Shift+F", .menu = Menu::view,
               .lineBefore = true, .needs = Needs::openableFile,
               .missing = "The full-screen preview comes with a later version of Orvane.")
// Help
ORVANE_COMMAND(help, .title = "Orvane Help", .keys = "F1", .menu = Menu::help, .needs = Needs::handler,
               .missing = "Help comes with a later version of Orvane.")
// Without a feed it stays offered and says why no check is made; it waits only for a running check.
ORVANE_COMMAND(checkForUpdates, .title = "Check for Updates…", .menu = Menu::help, .lineBefore = true,
               .needs = Needs::handler)
ORVANE_COMMAND(about, .title = "About Orvane", .menu = Menu::help, .needs = Needs::handler)

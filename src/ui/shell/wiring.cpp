/*
 * Connects the application's windows, commands and settings panes to its state by filling structs
 * of callbacks. libraryWindow builds the view model, then the window around it, then the sidebar;
 * completeLibraryWindow adds the Overview, the Ask panel and the menus to a window so built.
 * Callbacks that need an object made later reach it through a shared holder, filled once the
 * object exists. Many callbacks capture the state or the shell by reference, so both must outlive
 * the views and commands that hold them.
 */
#include "ui/shell/wiring.h"

#include "app/app_state.h"
#include "app/feedback_report.h"
#include "app/import_queue.h"
#include "app/indexing_status.h"
#include "app/undo_manager.h"
#include "app/watched_folders.h"
#include "base/deadline.h"
#include "base/log.h"
#include "library/library_view_model.h"
#include "organise/auto_organizer.h"
#include "platform/desktop_launcher.h"
#include "search/search_engine.h"
#include "store/index_store_cairns.h"
#include "store/index_store_scopes.h"
#include "ui/ask/ask_panel_view.h"
#include "ui/help/help_window.h"
#include "ui/overview/overview_view.h"
#include "ui/preview/quick_look_panel.h"
#include "ui/preview/record_printer.h"
#include "ui/settings/advanced_pane.h"
#include "ui/settings/ask_pane.h"
#include "ui/settings/feedback_pane.h"
#include "ui/settings/index_pane.h"
#include "ui/settings/sync_pane.h"
#include "ui/shell/application.h"
#include "ui/shell/library_window_commands.h"
#include "ui/shell/user_defaults.h"
#include "ui/sidebar/sidebar_view.h"
#include "ui/window/add_files_chooser.h"
#include "ui/window/library_menu.h"
#include "ui/window/main_window_view.h"
#include "ui/window/search_field.h"
#include "ui/window/window_overlays.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

#include <chrono>
#include <filesystem>

namespace orvane {

namespace {

// How long an answer's sources may take to say when they last changed: a local
// disk answers in milliseconds, a network mount within a second or two.
constexpr double kCitationStatusSeconds = 4.0;

// Files that run something when opened, desktop entries, programs and
// AppImages, are shown in the file manager rather than started from an answer.
void openCitedFile(const std::string& path) {
    // Whichever call is chosen reports its failure through this string, which goes to the log; no
    // alert is shown from here.
    std::string error;
    const bool runs = DesktopLauncher::isLaunchable(path) ||
                      std::filesystem::path(path).extension().string().ends_with("ppImage") ||
                      std::filesystem::path(path).extension() == ".appimage";
    const bool done = runs ? DesktopLauncher::showInFileManager(path, error) : DesktopLauncher::openWithDefault(path, error);
    if (!done) log("[Ask] could not open a cited file: ", error);
}

// The Ask panel's reach into the application: the engines, the store's reads
// (the freshness read on a thread of its own, handed back on the main thread),
// the desktop's opener and the settings pane where models are downloaded.
AskPanelView::Services askPanelServices(AppState& state, LibraryViewModel& model, KeyValueStore& settings,
                                        std::function<void()> showModelSettings) {
    AskPanelView::Services services;
    services.ask = &state.askOrvane();
    // Shares ownership, so the view model lives at least as long as these services, and it must
    // already be held by a shared pointer. The plain pointers around it are borrowed and own
    // nothing.
    services.model = model.shared_from_this();
    services.local = &state.localModels();
    services.standard = &state.standardModel();
    services.settings = &settings;
    services.passClock = &state.indexing.passClock;
    services.digest = [&state] { return state.libraryDigest(); };
    services.filePath = [&state](std::int64_t id) -> std::optional<std::string> {
        // The path is copied out of the record; an id without a record gives nullopt.
        if (auto record = state.store().scopesFacet().record(id)) return record->path;
        return std::nullopt;
    };
    services.cairnIds = [&state](std::int64_t id) { return state.store().cairnsFacet().cairnIds(id); };
    // A cited file on a hung network mount can hold its modification date back
    // for minutes: the freshness of an answer's sources gives up after a few
    // seconds and shows none rather than wait.
    // The read runs on a thread of its own, which may start or end after the
    // state has gone (the application quitting): it holds nothing of the state.
    services.readStatuses = [&main = state.main(), read = state.citationStatusReader()](
                                std::vector<std::int64_t> ids, std::function<void(AskPanelView::Statuses)> done) {
        using Statuses = AskPanelView::Statuses;
        // Three parts work together here: the executor and the time limit, the job that reads the
        // statuses, and the handler that passes the result to the panel. The ids are moved into
        // the job, so it does not depend on the caller's vector.
        withDeadline<Statuses>(
            main, kCitationStatusSeconds,
            [read, ids = std::move(ids)](std::function<void(std::optional<Statuses>)> finish) {
                // The reader hands over plain statuses while finish takes an optional, so this
                // lambda converts between the two.
                read(ids, [finish = std::move(finish)](Statuses statuses) { finish(std::move(statuses)); });
            },
            [done = std::move(done)](DeadlineResult<Statuses> result) {
                if (result.timedOut) log("[Ask] the cited files did not say when they last changed in time");
                // When the result holds no value, done is still called, with empty statuses, so
                // the panel is not left waiting for an answer.
                done(std::move(result.value).value_or(Statuses{}));
            });
    };
    services.recheck = [&state](const std::vector<std::int64_t>& ids) {
        state.recheckFiles(ids, RereadReason::citation);
    };
    services.openPath = openCitedFile;
    services.revealPath = [](const std::string& path) {
        std::string error;
        if (!DesktopLauncher::showInFileManager(path, error)) log("[Ask] could not show a cited file: ", error);
    };
    services.highlightTerms = [](const std::string& question) { return SearchEngine::terms(question); };
    services.showModelSettings = std::move(showModelSettings);
    // Seconds since the system clock's epoch, fraction included: 1,500 ms after it reads as 1.5.
    services.now = [] { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); };
    services.physicalMemory = [&state] { return state.environment().memory(); };
    return services;
}

}  // namespace

namespace Wiring {

// Ownership moves on in stages: connections go into the view model, services into the window, and
// the model handle into the sidebar. Whatever a later stage needs has to be copied, or its pointer
// taken, before the move that empties the source.
std::unique_ptr<MainWindowView> libraryWindow(AppState& state, UndoManager* undo) {
    LibraryConnections connections;
    connections.undoManager = undo;
    // Blocks in exec() until the box is closed, then reports the button as an index into
    // alert.buttons, together with the field's text when the alert asked for a field.
    connections.presentAlert = [](const LibraryAlert& alert) {
        QMessageBox box(alert.style == LibraryAlert::Style::critical ? QMessageBox::Critical
                        : alert.style == LibraryAlert::Style::warning ? QMessageBox::Warning
                                                                      : QMessageBox::Information,
                        QString(), QString::fromStdString(alert.message), QMessageBox::NoButton,
                        QApplication::activeWindow());
        box.setInformativeText(QString::fromStdString(alert.informative));
        std::vector<QPushButton*> buttons;
        for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
            // The position of a button decides its role. Three buttons become accept, action and
            // reject in that order; a single button is accept, because the first test wins over
            // the test for the last.
            const auto role = i == 0 ? QMessageBox::AcceptRole
                            : i + 1 == alert.buttons.size() ? QMessageBox::RejectRole
                                                            : QMessageBox::ActionRole;
            buttons.push_back(box.addButton(QString::fromStdString(alert.buttons[i]), role));
        }
        QLineEdit* field = nullptr;
        if (alert.textField) {
            field = new QLineEdit(QString::fromStdString(*alert.textField), &box);
            // The field goes into a new row below everything the box has laid out, and the column
            // span of -1 stretches it to the right edge. The box is its parent and deletes it.
            if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) grid->addWidget(field, grid->rowCount(), 0, 1, -1);
        }
        box.exec();
        LibraryAlertAnswer answer;
        // Starts from the last button, the one given the reject role when there are several, so
        // closing the box without a matching click counts as declining. With three buttons that is
        // index 2. An alert without buttons answers 0, since size() - 1 would wrap around.
        answer.button = alert.buttons.empty() ? 0 : alert.buttons.size() - 1;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            if (box.clickedButton() == buttons[i]) answer.button = i;
        }
        // Read while the box still exists, as the field is destroyed with it on return.
        if (field) answer.text = field->text().toStdString();
        return answer;
    };
    connections.indexDidChange = [&state](std::function<void()> handler) { state.indexDidChange.add(std::move(handler)); };
    connections.embedderDidChange = [&state](std::function<void()> handler) {
        state.embedderDidChange.add(std::move(handler));
    };
    connections.volumesDidChange = [&state](std::function<void()> handler) {
        state.volumesDidChange.add(std::move(handler));
    };
    connections.vectorIndex = &state.vectorIndex();
    connections.visualIndex = &state.visualIndex();
    connections.refreshStats = [&state] { state.refreshStats(); };
    connections.repairRestoredVectors = [&state] { state.repairRestoredVectors(); };
    connections.requestIndexingPass = [&state] { state.indexer().requestRun(false); };
    connections.restartWatcher = [&state] { state.watchedFolders().restartWatcher(); };
    connections.selectionFlagsChanged = [&state](bool openable, bool anything) {
        state.openableFileSelected = openable;
        state.anythingSelected = anything;
    };
    connections.writeClipboard = SystemClipboard::write;
    connections.readClipboard = SystemClipboard::read;
    connections.importPaths = [&state](std::vector<std::string> paths, std::function<void(std::vector<std::int64_t>)> done) {
        state.imports().importDropped(paths, std::move(done));
    };
    connections.askScope = [&state](const std::set<std::int64_t>& ids, const std::string& label) {
        // The ordered set is copied into the id set type that Ask uses; the scope's third part
        // stays empty.
        state.askOrvane().setScope(AskOrvane::Scope{AskOrvane::FileIdSet(ids.begin(), ids.end()), label, {}});
    };
    connections.beep = [] { QApplication::beep(); };
    // The quick preview panel floats over the window, which is made after the model.
    auto quickLook = std::make_shared<QPointer<QuickLookPanel>>();
    connections.quickLook = [quickLook](const std::vector<std::string>& paths) {
        if (*quickLook) (*quickLook)->toggle(paths);
    };
    connections.selectedPathsChanged = [quickLook](const std::vector<std::string>& paths) {
        if (*quickLook) (*quickLook)->refresh(paths);
    };
    // Captures its own copy of presentAlert, because connections is moved into the view model
    // further down. The hook built from it returns nothing, so the alert's answer is dropped.
    connections.printRecords = [present = connections.presentAlert, &state](const std::vector<RecordItem>& records) {
        RecordPrinter::Hooks hooks;
        hooks.presentAlert = [present](const LibraryAlert& alert) { present(alert); };
        hooks.settings = &state.settings();
        RecordPrinter::printRecords(records, hooks, QApplication::activeWindow());
    };
    connections.organizer = [&state](AutoOrganizer::Kind kind, const std::vector<std::int64_t>& ids,
                                     std::function<void(OrganizeResult)> done) -> std::function<void()> {
        // A new organizer is made for each request. The function returned at the end holds it too,
        // so the caller can cancel for as long as that function is kept.
        auto organizer = AutoOrganizer::create(state.store(), state.answeringModel(), state.main());
        // Turns the organizer's two kinds of result into the one the caller takes: an outcome is
        // moved on unchanged, a failure becomes its description.
        auto answer = [done = std::move(done)](AutoOrganizer::Result result) {
            if (auto* outcome = std::get_if<AutoOrganizer::Outcome>(&result)) return done(std::move(*outcome));
            done(std::get<AutoOrganizer::Failure>(result).description());
        };
        kind == AutoOrganizer::Kind::tags ? organizer->suggestTags(ids, answer) : organizer->suggestCairns(ids, answer);
        return [organizer] { organizer->cancel(); };
    };
    MainWindowServices services;
    // Copied before the next statement moves connections away, so the window and the view model
    // present alerts through the same code.
    services.presentAlert = connections.presentAlert;
    services.model = LibraryViewModel::create(state.store(), state.searchEngine(), state.main(), state.settings(),
                                              std::move(connections));
    services.indexing = &state.indexing;
    services.availability = &state.indexAvailability;
    services.folderSyncStatus = &state.folderStatus();
    services.recordsSyncStatus = &state.syncStatus();
    services.importDropped = [&state](std::vector<std::string> items, std::function<void(std::vector<std::int64_t>)> done) {
        state.imports().importDropped(items, std::move(done));
    };
    services.relaunch = [&state] { state.relaunch(); };
    services.takeGestureReset = [&state] { return state.takeGestureResetRequest(); };
    services.useLocalIndexInstead = [&state] { state.useLocalIndexInstead(); };
    services.requestIndexRun = [&state](bool force) { state.indexer().requestRun(force); };
    // Set once the window exists: the chooser stands over it.
    auto chooserParent = std::make_shared<QWidget*>(nullptr);
    // The holder is read when the callback runs, not when it is made: at this point it still
    // contains null, and the window's address is put in after construction.
    services.addFiles = [&state, chooserParent] { addThroughChooser(state, *chooserParent); };
    // A second handle to the model, taken because the next statement moves services into the
    // window while the sidebar still needs it.
    auto model = services.model;
    auto window = std::make_unique<MainWindowView>(state.settings(), std::move(services));
    *chooserParent = window.get();
    window->joinApplication(state);
    *quickLook = window->quickLookPanel();

    // The sidebar changes the library through the view model itself; what
    // it reaches of the window is the window's.
    SidebarActions actions;
    // Taken before model is moved into the sidebar, after which model.get() would give null. This
    // pointer owns nothing, so the actions using it are valid only while something else holds the
    // view model.
    LibraryViewModel* library = model.get();
    actions.library = library;
    MainWindowView* shown = window.get();
    // Imports from the sidebar go through the window, not straight to the import queue, and carry
    // the target cairn when there is one.
    actions.importPaths = [shown](const std::vector<std::string>& paths, std::optional<std::int64_t> cairn) {
        shown->importItems(paths, cairn);
    };
    actions.addFilesViaPanel = [&state, shown, library] {
        addThroughChooser(state, shown);
        // Runs as soon as the chooser call returns, whether or not anything was added.
        library->refreshAll();
    };
    actions.revealFolder = [](const std::string& path) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
    };
    window->setSidebar(new SidebarView(std::move(model), state.settings(), std::move(actions)));
    return window;
}

MenuCommands::Hooks menuHooks(ApplicationShell& shell) {
    MenuCommands::Hooks hooks;
    hooks.showLibraryWindow = [&shell] { shell.showLibraryWindow(); };
    return hooks;
}

void handleShellCommands(MenuCommands& commands, ApplicationShell& shell) {
    using C = CommandId;
    commands.handle(C::settings, [&shell] { shell.showSettingsWindow(); });
    // One About for the application: the settings' About pane, with the libraries and their licences.
    commands.handle(C::about, [&shell] { shell.showSettingsWindowAt("about"); });
    commands.handle(C::checkForUpdates, [&shell] { shell.checkForUpdates(); });
    commands.handle(C::help, [&shell] {
        // The menus' shortcuts work in the help window too; it closes itself on Ctrl+W.
        HelpWindow& help = HelpWindow::showShared();
        // The order matters: attaching brings in the shared actions, and only then can the close
        // action be taken out again. If it stayed, it would compete with the help window's own
        // handling of Ctrl+W. This is repeated at each showing, because the window is shared.
        shell.commands().attachTo(&help);
        help.removeAction(shell.commands().action(C::closeWindow));
    });
}

void handleStateCommands(MenuCommands& commands, ApplicationShell& shell, AppState& state) {
    // Asks for an indexing run. The library window has a handler of its own for this command, set
    // in completeLibraryWindow, which refreshes the records instead.
    commands.handle(CommandId::showHiddenFiles, [&state] { state.indexer().requestRun(); });
    // Works without the library window: the chooser then stands on its own.
    commands.handle(CommandId::addFilesAndFolders, [&shell, &state] {
        MainWindowView* window = shell.libraryWindow();
        // A window that exists but is hidden counts as none, so the chooser is not placed over
        // something the person cannot see.
        addThroughChooser(state, window && window->isVisible() ? window : nullptr);
    });
}

Dropzone::Hooks dropzoneHooks(ApplicationShell& shell, AppState& state) {
    Dropzone::Hooks hooks;
    hooks.importDropped = [&state](std::vector<std::string> urls, std::function<void(DropOutcome)> done) {
        // Repacks the queue's outcome into the drop shelf's own type of the same name, passing on
        // the file ids and the cairns created.
        state.imports().importDroppedDetailed(urls, [done = std::move(done)](const ImportQueue::DropOutcome& outcome) {
            done(DropOutcome{outcome.fileIds, outcome.cairnsCreated});
        });
    };
    hooks.openOrvane = [&shell] { shell.showLibraryWindow(); };
    return hooks;
}

std::unique_ptr<LibraryWindowCommands> completeLibraryWindow(ApplicationShell& shell, MainWindowView& window) {
    // The application state must exist before this is called, as the pointer is dereferenced at
    // once.
    AppState& state = *shell.applicationState();
    // Held weakly so that the menu commands do not keep the view model alive after its window has
    // gone.
    const auto model = window.model().weak_from_this();
    // What the menus' commands on the library do in this window.
    const auto onModel = [model](std::function<void(LibraryViewModel&)> act) {
        // Locking gives a shared handle for the length of the call, so the model cannot be
        // destroyed in the middle of an action. Once the model has gone the command does nothing.
        return [model, act = std::move(act)] {
            if (auto open = model.lock()) act(*open);
        };
    };
    using C = CommandId;
    CommandHandlers handlers;
    handlers[C::newCairn] = onModel([](LibraryViewModel& m) { m.createCairnInline(std::nullopt); });
    handlers[C::newNestedCairn] = onModel([](LibraryViewModel& m) {
        // The selection may be empty or hold another kind of item, and then the command does
        // nothing. With the cairn of id 7 selected, createCairnInline receives 7, where the plain
        // newCairn command passes nullopt.
        const auto* cairn = m.selection() ? std::get_if<SidebarItem::Cairn>(&m.selection()->value) : nullptr;
        if (cairn) m.createCairnInline(cairn->id);
    });
    handlers[C::newTag] = onModel([](LibraryViewModel& m) { m.createTagInline({}); });
    handlers[C::newSmartFolder] = onModel([](LibraryViewModel& m) { m.newSmartFolder(); });
    handlers[C::openFile] = onModel([](LibraryViewModel& m) { m.openSelectedRecords(); });
    // Without a print connection the map gets no entry at all, rather than a handler that does
    // nothing.
    if (window.model().connections().printRecords)
        handlers[C::print] = onModel([](LibraryViewModel& m) { m.printSelection(); });
    handlers[C::removeFromOrvane] = onModel([](LibraryViewModel& m) { m.removeFromLibrary(m.selectedRecords()); });
    handlers[C::moveToTrash] = onModel([](LibraryViewModel& m) { m.moveToTrash(m.selectedRecords()); });
    // The Overview has no sidebar item to select here: it is reached by clearing the selection.
    handlers[C::overview] = onModel([](LibraryViewModel& m) { m.setSelection(std::nullopt); });
    // Works as a toggle: an open panel is closed and a closed one opened.
    handlers[C::askOrvane] = onModel([](LibraryViewModel& m) { m.setAskPanelOpen(!m.askPanelOpen()); });
    handlers[C::inbox] = onModel([](LibraryViewModel& m) { m.setSelection(SidebarItem::inbox()); });
    handlers[C::showHiddenFiles] = onModel([](LibraryViewModel& m) { m.refreshRecords(); });
    // Unlike the handlers above, this one holds the window by reference, so it may run only while
    // the window lives.
    handlers[C::fullScreenPreview] = [&window] { window.toggleFullScreenPreview(); };
    OverviewServices overview;
    overview.model = window.services().model;
    overview.state = &state;
    overview.settings = &shell.settings();
    overview.openIndexSettings = [&shell] { shell.showSettingsWindowAt("index"); };
    overview.focusSearchField = [&window] {
        // The window is activated first, since a field in an inactive window receives no typing.
        // Selecting the old text lets the next keystroke replace it.
        window.activateWindow();
        window.searchField()->setFocus(Qt::ShortcutFocusReason);
        window.searchField()->selectAll();
    };
    // Reuses the callback that libraryWindow put into the services, so files added from the
    // Overview take the same path as those added from the window.
    overview.addFiles = window.services().addFiles;
    window.setOverview(new OverviewView(std::move(overview)));
    // The handlers are moved out here, so each entry has to be in the map before this statement.
    auto commands = std::make_unique<LibraryWindowCommands>(model, state, std::move(handlers));
    window.setModelSettingsOpener([&shell] { shell.reopenSettingsWindow("askOrvane"); });
    window.setSyncSettingsOpener([&shell] { shell.showSettingsWindowAt("sync"); });
    window.askPanel()->setContent(new AskPanelView(askPanelServices(
        state, window.model(), shell.settings(), [&shell] { shell.reopenSettingsWindow("askOrvane"); })));
    window.setMenuBar(shell.commands().createMenuBar(&window));
    shell.commands().attachTo(&window);
    return commands;
}

SettingsWindow::Services settingsWindowServices(ApplicationShell& shell) {
    SettingsWindow::Services services;
    // With a drop shelf, the new shortcut is handed to it; without one, the choice is just written
    // to the settings. The shelf is looked up at each call, so it may be made after the settings
    // window.
    services.updateHotKey = [&shell](const HotKeyChoice& choice) {
        if (Dropzone* dropzone = shell.dropzone()) {
            dropzone->updateHotKey(choice.keyCode, choice.modifiers, choice.label);
        } else {
            choice.store(shell.settings());
        }
    };
    services.hotKeyUnavailableReason = [&shell]() -> std::optional<std::string> {
        if (Dropzone* dropzone = shell.dropzone()) return dropzone->hotKeyUnavailableReason();
        // Without a shelf there is no failed shortcut to explain, so no reason is given.
        return std::nullopt;
    };
    services.libraries = [] { return AboutPane::readLibraries(QCoreApplication::applicationDirPath().toStdString()); };
    services.version = ORVANE_VERSION;
    services.credit = ORVANE_CREDIT;
    return services;
}

void fillSettingsPanes(ApplicationShell& shell, SettingsWindow& window, AppState& state) {
    IndexPane::Hooks index;
    index.undo = &shell.undoCenter().manager();
    window.setPaneContent(SettingsWindow::Pane::index, new IndexPane(state, index));
    AskPane::Hooks ask;
    ask.closeAskPanel = [&shell] {
        // The library window is looked up when the pane asks, because it may not exist then; in
        // that case there is no panel to close.
        if (MainWindowView* library = shell.libraryWindow()) library->model().setAskPanelOpen(false);
    };
    // The environment's own figure is used when it has one; otherwise physicalMemory, which
    // measures this machine, takes its place.
    const MemoryFigure memory = state.environment().memory ? state.environment().memory : MemoryFigure(physicalMemory);
    window.setPaneContent(SettingsWindow::Pane::askOrvane,
                          new AskPane(shell.settings(), state.localModels(), state.standardModel(), memory,
                                      state.answeringEnabled(), ask));
    window.setPaneContent(SettingsWindow::Pane::sync, new SyncPane(state, {}));
    AdvancedPane::Hooks advanced;
    advanced.syncSettings = [&shell] { shell.storedSettings().syncNow(); };
    advanced.relaunch = [&state] { return state.relaunch(); };
    // The pane refers back to the settings window that contains it, so this callback is valid only
    // as long as that window is.
    advanced.showSync = [&window] { window.selectPane(SettingsWindow::Pane::sync); };
    window.setPaneContent(SettingsWindow::Pane::advanced, new AdvancedPane(shell.settings(), advanced));
    FeedbackPane::Hooks feedback;
    feedback.generate = [&state](std::function<void(std::string)> done) { FeedbackReport::generate(state, std::move(done)); };
    feedback.openFile = [](const std::string& path, std::string& error) {
        return DesktopLauncher::openWithDefault(path, error);
    };
    feedback.composeMail = FeedbackPane::composeWithDesktopMailer;
    feedback.openLink = [](const std::string& link) { return QDesktopServices::openUrl(QUrl(QString::fromStdString(link))); };
    window.setPaneContent(SettingsWindow::Pane::feedback, new FeedbackPane(feedback));
}

}  // namespace Wiring

}  // namespace orvane

/*
 * Fills a set of hooks through which the verification runs drive the real application, then hands
 * them to the dispatcher. The hooks hold the shell and the application state by reference, so both
 * must outlive the runs. Those that need the library window look it up when called, since it may
 * not be open yet or may have closed, and then do nothing or return an empty result. Preferences
 * changed by a suite are restored when the application quits.
 */
#include "selftest/launch_checks.h"

#include "answer/ask_orvane.h"
#include "app/app_state.h"
#include "app/undo_manager.h"
#include "base/log.h"
#include "library/library_view_model.h"
#include "selftest/qa_accessibility.h"
#include "selftest/qa_docs.h"
#include "selftest/qa_info.h"
#include "selftest/self_test.h"
#include "selftest/verification_runs.h"
#include "selftest/video_scroll_probe.h"
#include "selftest/view_snapshots.h"
#include "store/index_store_cairns.h"
#include "ui/shell/dropzone.h"
#include "ui/shell/menu_commands.h"
#include "ui/shell/user_defaults.h"
#include "ui/window/main_window_view.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextEdit>

#include <chrono>
#include <optional>
#include <string>

namespace orvane {

namespace {

// Deeper menus are not walked: the menu bar has two levels.
constexpr int kDeepestMenu = 5;

// The enabled, visible items of `menu` and its submenus, by title without the
// mnemonic mark; each menu is updated first, as opening it would.
void collectEnabledTitles(QMenu& menu, int depth, std::vector<std::string>& titles) {
    // The menus of the bar start at depth 1, so levels 1 to 5 are read and a sixth is skipped.
    if (depth > kDeepestMenu) return;
    // Handlers of this signal may fill the menu or set its items' states, so it has to come before
    // the actions are read.
    emit menu.aboutToShow();
    for (QAction* item : menu.actions()) {
        if (item->isSeparator()) continue;
        // A submenu contributes its items but not its own title.
        if (auto* submenu = item->menu<QMenu*>()) {
            collectEnabledTitles(*submenu, depth + 1, titles);
        } else if (item->isEnabled() && item->isVisible()) {
            // Removes an ampersand unless another follows it: "&File" becomes "File", and "Find &&
            // Replace" keeps one and becomes "Find & Replace".
            titles.push_back(QString(item->text()).remove(QRegularExpression("&(?!&)")).toStdString());
        }
    }
}

}  // namespace

void runLaunchChecks(ApplicationShell& shell, AppState& state) {
    // A quit in the middle of a suite puts back the settings it changed.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &shell, [] { SelfTest::ReportSuite::restoreAllPreferences(); });
    VerificationRuns::Hooks hooks;
    hooks.toggleShelf = [&shell] { shell.dropzone()->toggleShelf(); };
    hooks.undo = &shell.undoCenter().manager();
    hooks.markdownSnapshot = [](const std::string& path) { return ViewSnapshots::writeAnswerMarkdown(path); };
    hooks.thinkingSnapshot = [](const std::string& path) { return ViewSnapshots::writeThinking(path); };
    // The answer tells whether a library window was open; without one nothing is written.
    hooks.viewOptionsSnapshots = [&shell](const std::string& pattern) {
        if (!shell.libraryWindow()) return false;
        ViewSnapshots::writeViewOptions(pattern, shell.settings());
        return true;
    };
    hooks.setPendingSettingsPane = ApplicationShell::setPendingSettingsPane;
    hooks.reopenSettings = [&shell](const std::string& pane) { shell.reopenSettingsWindow(pane); };
    // Works in nested delays so that each step finds the one before it done: 3 s for the window
    // and the selection, 700 ms more to open the panel, and 1 s more to ask. A question is
    // therefore put about 4.7 s after the call.
    hooks.showAsk = [&shell, &state](const std::string& what, const std::optional<std::string>& question) {
        using namespace std::chrono_literals;
        state.main().postAfter(3s, [&shell, &state, what, question] {
            MainWindowView* window = shell.libraryWindow();
            if (!window) return;
            LibraryViewModel& model = window->model();
            if (what == "overview") model.setSelection(SidebarItem{SidebarItem::All{}});
            if (what == "cairn") {
                for (const auto& cairn : state.store().cairnsFacet().cairns()) {
                    // Takes the first Cairn with a file in its tree; if all are empty, the
                    // selection stays as it was.
                    if (state.store().cairnsFacet().fileIdsInCairnTree(cairn.id).empty()) continue;
                    model.setSelection(SidebarItem{SidebarItem::Cairn{cairn.id}});
                    log("Orvane SHOW_ASK: opened Cairn \u201c", cairn.name, "\u201d");
                    break;
                }
            }
            state.main().postAfter(700ms, [&shell, &state, question] {
                // Looked up afresh, because the window may have closed during the delay.
                MainWindowView* window = shell.libraryWindow();
                if (!window) return;
                window->model().setAskPanelOpen(true);
                // Without a question the run ends with the panel open.
                if (question) state.main().postAfter(1s, [&state, question] { state.askOrvane().ask(*question); });
            });
        });
    };
    hooks.libraryModel = [&shell]() -> LibraryViewModel* {
        return shell.libraryWindow() ? &shell.libraryWindow()->model() : nullptr;
    };
    hooks.find = [&shell] {
        if (QAction* find = shell.commands().action(MenuCommands::Command::find)) find->trigger();
    };
    hooks.libraryFocus = []() -> std::optional<QAProbes::WindowHooks::Focus> {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // The library window is recognised by its object name; no result means that no such
            // window exists or that nothing in it holds focus.
            if (!window->objectName().contains("library")) continue;
            // Asks the window and not the application, so the answer holds even while another
            // window is active.
            QWidget* focused = window->focusWidget();
            if (!focused) return std::nullopt;
            const auto* line = qobject_cast<QLineEdit*>(focused);
            // A read-only line edit takes focus without accepting typing, so it does not count as
            // editing text.
            const bool editsText = (line && !line->isReadOnly()) || qobject_cast<QTextEdit*>(focused) ||
                                   qobject_cast<QPlainTextEdit*>(focused);
            return QAProbes::WindowHooks::Focus{focused->metaObject()->className(), editsText};
        }
        return std::nullopt;
    };
    // No value means there was no window or menu bar to read, which differs from an empty list,
    // where the bar was read but no item was enabled.
    hooks.enabledMenuTitles = [&shell]() -> std::optional<std::vector<std::string>> {
        QMainWindow* window = shell.libraryWindow();
        // menuWidget() only returns what is set, whereas menuBar() would create an empty bar on a
        // window that has none.
        QMenuBar* bar = window ? qobject_cast<QMenuBar*>(window->menuWidget()) : nullptr;
        if (!bar) return std::nullopt;
        std::vector<std::string> titles;
        for (QAction* item : bar->actions()) {
            if (auto* menu = item->menu<QMenu*>()) collectEnabledTitles(*menu, 1, titles);
        }
        return titles;
    };
    hooks.organizeRowsSnapshot = ViewSnapshots::writeOrganizeRows;
    // Pairs the name of an environment variable with the call that starts its suite.
    hooks.windowSuites = {
        {"ORVANE_QA_A11Y", [&state, &shell] { QAAccessibility::runIfRequested(state, shell); }},
        {"ORVANE_QA_INFO", [&state] { QAInfo::runIfRequested(state); }},
        {"ORVANE_QA_DOCS", [&state, &shell] { QADocs::runIfRequested(state, shell); }},
        {"ORVANE_QA_VIDEO_SCROLL", [&state] { VideoScrollProbe::runIfRequested(state); }},
    };
    VerificationRuns::dispatch(state, std::move(hooks));
}

}  // namespace orvane

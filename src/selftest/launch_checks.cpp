#include "selftest/launch_checks.h"

#include "app/undo_manager.h"
#include "selftest/verification_runs.h"
#include "selftest/view_snapshots.h"
#include "ui/shell/dropzone.h"
#include "ui/shell/user_defaults.h"
#include "ui/window/main_window_view.h"

#include <string>

namespace orvane {

void runLaunchChecks(ApplicationShell& shell, AppState& state) {
    VerificationRuns::Hooks hooks;
    hooks.toggleShelf = [&shell] { shell.dropzone()->toggleShelf(); };
    hooks.undo = &shell.undoCenter().manager();
    hooks.markdownSnapshot = [](const std::string& path) { return ViewSnapshots::writeAnswerMarkdown(path); };
    hooks.thinkingSnapshot = [](const std::string& path) { return ViewSnapshots::writeThinking(path); };
    hooks.viewOptionsSnapshots = [&shell](const std::string& pattern) {
        if (!shell.libraryWindow()) return false;
        ViewSnapshots::writeViewOptions(pattern, shell.settings());
        return true;
    };
    hooks.setPendingSettingsPane = ApplicationShell::setPendingSettingsPane;
    hooks.reopenSettings = [&shell](const std::string& pane) { shell.reopenSettingsWindow(pane); };
    VerificationRuns::dispatch(state, std::move(hooks));
}

}  // namespace orvane

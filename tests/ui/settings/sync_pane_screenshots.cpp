// Not a test: the settings window's Sync pane off, choosing a folder, syncing,
// failed and up to date with two computers, and the device records
// unavailable; then the library window's status bar (and the line at the foot
// of the window while no files are listed) in each state of sync that it
// tells, wide and narrow; in the light and the dark appearance
// (scripts/screenshots).

#include "app/app_state.h"
#include "base/folder_failure.h"
#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "base/temporary_files.h"
#include "platform/device.h"
#include "platform/login_item.h"
#include "store/index_store.h"
#include "store/index_store_devices.h"
#include "ui/screenshot_support.h"
#include "ui/settings/sync_pane.h"
#include "ui/shell/appearance.h"
#include "ui/kit/hot_key_choice.h"
#include "ui/shell/qt_main_executor.h"
#include "ui/shell/settings_window.h"
#include "ui/window/status_bar.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <filesystem>
#include <type_traits>

using namespace orvane;
namespace fs = std::filesystem;
using Phase = SyncStatusModel::Phase;

// Exits with 2 when no output folder comes back from the arguments and with 1 when a settings
// window is not exposed in time. A picture that fails is only counted, so the remaining scenes are
// still taken and the exit code turns to 1 at the end.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const auto folderArgument = screenshots::begin(argc, argv, "sync_pane_screenshots");
    if (!folderArgument) return 2;
    const QString out = *folderArgument;

    // Index, home and autostart entry all lie under this folder, so the run works on its own
    // files. It is declared before the state and therefore outlives it.
    PrivateFolder scratch("orvane-sync-shots-");
    const fs::path root = scratch.path();
    MemoryKeyValueStore settings;
    QtMainExecutor main(&app);
    AppEnvironment environment;
    environment.applicationFolder = root / "app";
    environment.qaIndexDirectory = root / "index";
    environment.home = root / "home";
    environment.mounts = [] { return MountSnapshot{}; };
    environment.loginItem = LoginItem(root / "autostart" / "orvane.desktop", "/usr/bin/orvane");
    environment.formats = ExtractionFormats{};
    AppState state(settings, main, environment);
    // The two rows behind the picture with two computers: this one under the id kept in the
    // settings, the other under a fixed id. The run goes on even if a write fails.
    state.store().devicesFacet().registerSelfDevice(Device::id(settings), "Workbench", "", 1'700'000'000).ignoreFailure();
    state.store().devicesFacet().upsertRemoteDevice("BBBBBBBB-0000-4000-8000-000000000002", "Harbour Laptop", 1'700'000'000, "").ignoreFailure();
    // A fixed clock keeps the relative times the same on every run: now - 3600 is an hour ago on
    // any day.
    const double now = 1'800'000'000;

    LoginItem login(root / "autostart" / "orvane.desktop", "/usr/bin/orvane");
    int failures = 0;
    for (const char* mode : {"light", "dark"}) {
        // Written before the appearance is built and applied, and the window is made after both,
        // so that it is drawn in this mode from the start.
        settings.setValue("appearanceMode", std::string(mode));
        Appearance appearance(settings);
        appearance.apply();
        SettingsWindow::Services services;
        services.updateHotKey = [&settings](const HotKeyChoice& choice) { choice.store(settings); };
        services.hotKeyUnavailableReason = [] { return std::optional<std::string>(); };
        // The result type is taken from the service's own signature, and a value-initialised one
        // is returned.
        services.libraries = [] { return std::invoke_result_t<decltype(SettingsWindow::Services::libraries)>{}; };
        services.version = "0.9";
        SettingsWindow window(settings, login, std::move(services));
        // The folder hook stays empty because no scene presses the button that would call it.
        auto* pane = new SyncPane(state, {.chooseFolder = {}, .now = [now] { return now; }});
        window.setPaneContent(SettingsWindow::Pane::sync, pane);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) return 1;
        window.selectPane(SettingsWindow::Pane::sync);
        // Writes settings and status directly, without asking the state to change the method. Each
        // scene sets method, folder, last sync and phase, so nothing is left over from the scene
        // before or from the light pass.
        const auto scene = [&](const char* what, const std::string& method, const std::string& folder, Phase phase,
                               std::optional<double> lastSync) {
            settings.setValue(Settings::syncMethod.key, method);
            settings.setValue(Settings::syncFolderPath.key, folder);
            // Only "icloud" reads the device-record status. Every other method, "off" included,
            // goes to the folder's.
            SyncStatusModel& status = method == "icloud" ? state.syncStatus() : state.folderStatus();
            status.lastSync = lastSync;
            status.phase = Phase::off();  // redraws for the method even when the phase stays
            status.phase = phase;
            pane->reloadDevices();
            // Off draws no badge, so there is nothing to wait for; with the other methods the
            // picture needs at least one badge label in the pane.
            const auto badge = [&] { return method == "off" || !pane->findChildren<QLabel*>("badgeLabel").isEmpty(); };
            if (!screenshots::shoot(window, out, what, mode, badge)) ++failures;
        };
        // Nothing here creates this folder: it only supplies the path for the setting and the
        // failure texts.
        const std::string shared = (root / "Nextcloud").string();
        scene("settings-sync-off", "off", "", Phase::off(), std::nullopt);
        scene("settings-sync-choosing", "folder", "", Phase::off(), std::nullopt);
        scene("settings-sync-syncing", "folder", shared, Phase::syncing(), now - 3600);
        const fs::path orgFile = fs::path(shared) / "Orvane Library Sync" / Device::id(settings) / "org.json";
        // The error code is made by hand, so the text for a full disk appears without filling one.
        scene("settings-sync-failed", "folder", shared,
              Phase::failed(syncFolderFailure(std::error_code(ENOSPC, std::generic_category()), orgFile, "Sync Now")),
              now - 7200);
        scene("settings-sync-devices", "folder", shared, Phase::upToDate(), now - 120);
        scene("settings-sync-records-unavailable", "icloud", "", Phase::unentitled(), std::nullopt);
        window.close();

        // The status bar as the library window fills it, over a list of files.
        QWidget frame;
        frame.setWindowTitle("Status bar");
        auto* column = new QVBoxLayout(&frame);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        // Both bars have the frame as parent and go with it at the end of each pass.
        auto* bar = new StatusBar(&frame);
        auto* foot = new StatusBar(&frame, StatusBar::Parts::syncOnly);
        column->addWidget(bar);
        column->addWidget(foot);
        // Models of their own, so the bar scenes leave the state's two statuses alone.
        SyncStatusModel folder, records;
        // Gives the phase to the model of the method and turns the other off, so that a problem
        // can come from one source only. The content is built anew each time, and no problem line
        // lingers from an earlier scene.
        const auto barScene = [&](const char* what, const std::string& method, bool chosen, Phase phase, int width) {
            folder.phase = method == "folder" ? phase : Phase::off();
            records.phase = method == "icloud" ? phase : Phase::off();
            StatusBar::Content content;
            content.recordCount = 1284;
            content.selectedCount = 1;
            if (const auto problem = SyncStatusModel::problemLine(method, chosen, folder, records)) {
                content.syncProblem = problem->line;
                content.syncProblemDetail = problem->detail;
            }
            bar->setContent(content);
            foot->setContent(content);
            // The foot bar tells of sync alone, so it is hidden when there is no problem to tell.
            foot->setVisible(content.syncProblem.has_value());
            frame.setFixedWidth(width);
            frame.show();
            if (!screenshots::shoot(frame, out, what, mode, [&] { return frame.isVisible(); })) ++failures;
        };
        // The scenes pass the path that the failure is about: a file for ENOSPC and EACCES, the
        // sync folder itself for ENOENT.
        const auto failedWith = [&](int error, const fs::path& where) {
            return Phase::failed(syncFolderFailure(std::error_code(error, std::generic_category()), where, "Sync Now"));
        };
        barScene("statusbar-sync-running", "folder", true, Phase::upToDate(), 1100);
        barScene("statusbar-sync-no-folder", "folder", false, Phase::off(), 1100);
        barScene("statusbar-sync-full", "folder", true, failedWith(ENOSPC, orgFile), 1100);
        barScene("statusbar-sync-gone", "folder", true, failedWith(ENOENT, shared), 1100);
        barScene("statusbar-sync-gone-narrow", "folder", true, failedWith(ENOENT, shared), 760);
        barScene("statusbar-sync-not-allowed", "folder", true, failedWith(EACCES, orgFile), 1100);
        // This failure has no system error code, so its whole text is handed to the phase. It is
        // also the longest line the bar has to fit here.
        barScene("statusbar-sync-stranger", "folder", true,
                 Phase::failed("Orvane passed by the files of “Stranger” in the sync folder: it lists 300000 files, "
                               "more than the 250000 Orvane takes from one computer. If you do not know that "
                               "computer, remove its folder EEEEEEEE-0000-4000-8000-00000000000E from the sync "
                               "folder."),
                 1100);
        // Code 2 is the case where the sync folder can’t be written.
        barScene("statusbar-sync-records-unwritable", "icloud", true, Phase::accountUnavailable(2), 1100);
        frame.close();
    }
    return failures == 0 ? 0 : 1;
}

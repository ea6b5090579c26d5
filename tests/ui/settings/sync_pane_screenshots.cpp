// Not a test: the settings window's Sync pane off, choosing a folder, syncing,
// failed and up to date with two computers, and the device records
// unavailable, in the light and the dark appearance (scripts/screenshots).

#include "app/app_state.h"
#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "base/temporary_files.h"
#include "platform/device.h"
#include "platform/login_item.h"
#include "store/index_store.h"
#include "ui/screenshot_support.h"
#include "ui/settings/sync_pane.h"
#include "ui/shell/appearance.h"
#include "ui/kit/hot_key_choice.h"
#include "ui/shell/qt_main_executor.h"
#include "ui/shell/settings_window.h"

#include <QApplication>
#include <QLabel>

#include <filesystem>
#include <type_traits>

using namespace orvane;
namespace fs = std::filesystem;
using Phase = SyncStatusModel::Phase;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const auto folderArgument = screenshots::begin(argc, argv, "sync_pane_screenshots");
    if (!folderArgument) return 2;
    const QString out = *folderArgument;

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
    state.store().registerSelfDevice(Device::id(settings), "Workbench", "", 1'700'000'000).ignoreFailure();
    state.store().upsertRemoteDevice("BBBBBBBB-0000-4000-8000-000000000002", "Harbour Laptop", 1'700'000'000, "").ignoreFailure();
    const double now = 1'800'000'000;

    LoginItem login(root / "autostart" / "orvane.desktop", "/usr/bin/orvane");
    int failures = 0;
    for (const char* mode : {"light", "dark"}) {
        settings.setValue("appearanceMode", std::string(mode));
        Appearance appearance(settings);
        appearance.apply();
        SettingsWindow::Services services;
        services.updateHotKey = [&settings](const HotKeyChoice& choice) { choice.store(settings); };
        services.hotKeyUnavailableReason = [] { return std::optional<std::string>(); };
        services.libraries = [] { return std::invoke_result_t<decltype(SettingsWindow::Services::libraries)>{}; };
        services.version = "0.9";
        SettingsWindow window(settings, login, std::move(services));
        auto* pane = new SyncPane(state, {.chooseFolder = {}, .now = [now] { return now; }});
        window.setPaneContent(SettingsWindow::Pane::sync, pane);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) return 1;
        window.selectPane(SettingsWindow::Pane::sync);
        const auto scene = [&](const char* what, const std::string& method, const std::string& folder, Phase phase,
                               std::optional<double> lastSync) {
            settings.setValue(Settings::syncMethod.key, method);
            settings.setValue(Settings::syncFolderPath.key, folder);
            SyncStatusModel& status = method == "icloud" ? state.syncStatus() : state.folderStatus();
            status.lastSync = lastSync;
            status.phase = Phase::off();  // redraws for the method even when the phase stays
            status.phase = phase;
            pane->reloadDevices();
            const auto badge = [&] { return method == "off" || !pane->findChildren<QLabel*>("badgeLabel").isEmpty(); };
            if (!screenshots::shoot(window, out, what, mode, badge)) ++failures;
        };
        const std::string shared = (root / "Nextcloud").string();
        scene("settings-sync-off", "off", "", Phase::off(), std::nullopt);
        scene("settings-sync-choosing", "folder", "", Phase::off(), std::nullopt);
        scene("settings-sync-syncing", "folder", shared, Phase::syncing(), now - 3600);
        scene("settings-sync-failed", "folder", shared,
              Phase::failed("could not write org.json: No space left on device"), now - 7200);
        scene("settings-sync-devices", "folder", shared, Phase::upToDate(), now - 120);
        scene("settings-sync-records-unavailable", "icloud", "", Phase::unentitled(), std::nullopt);
    }
    return failures == 0 ? 0 : 1;
}

// Not a test: every pane of the settings window in the light and the dark
// appearance, a search with results and one with none; Ask Orvane with one
// model on disk and in use, one downloading, one whose download failed and one
// not downloaded (scripts/screenshots).

#include "answer/engine_fixture.h"
#include "answer/local_model.h"
#include "answer/local_model_engine.h"
#include "base/key_value_store.h"
#include "base/temporary_files.h"
#include "platform/login_item.h"
#include "ui/screenshot_support.h"
#include "ui/settings/advanced_pane.h"
#include "ui/settings/ask_pane.h"
#include "ui/settings/feedback_pane.h"
#include "ui/settings/pane_parts.h"
#include "ui/settings/about_pane.h"
#include "ui/shell/appearance.h"
#include "ui/shell/qt_main_executor.h"
#include "ui/shell/settings_window.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace orvane;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const auto folderArgument = screenshots::begin(argc, argv, "settings_screenshots");
    if (!folderArgument) return 2;
    const QString out = *folderArgument;

    // Models and the login entry go into this private folder, so a run does not touch the user's
    // own files.
    const PrivateFolder scratch("orvane-settings-shots-");
    if (scratch.path().empty()) return 1;
    const std::filesystem::path folder = scratch.path();
    const auto catalog = LocalModel::catalog();
    MemoryKeyValueStore settings;
    // Names the first model as the one in use; its files are written further down, which makes it
    // the model that is on disk.
    settings.setValue(LocalModelEngine::kModelKey, catalog[0].id);
    QtMainExecutor main(&app);
    LocalModelEngine::Options options;
    options.downloadBase = folder.string();
    // The 14B model downloads until it is paused; the 30B model's hub is out of reach.
    options.downloader = [&catalog](const std::string& repository, const std::string&,
                                    const std::vector<std::string>&, const std::string&,
                                    const std::function<void(double)>& progress, const std::atomic<bool>& stop) {
        // A returned message ends the download as a failure, which gives the Ask pane its failure
        // line.
        if (repository == catalog[2].id) return std::string("the hub's file list did not arrive: Couldn't connect to server");
        // Reported once and then held, so the bar stands at the same place in the light and the
        // dark picture.
        progress(0.437);
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::string();
    };
    // A fixed 16 GiB, or 17,179,869,184 bytes, so the pictures do not depend on the machine they
    // are taken on. The 64-bit type is needed because the shift would overflow an int.
    const auto memory = [] { return std::uint64_t{16} << 30; };
    auto engine = LocalModelEngine::create(main, settings, memory, options);
    // Copied after the downloader and the folder are set, so the second engine shares both and
    // differs in its fixed model.
    LocalModelEngine::Options standardOptions = options;
    standardOptions.fixedModel = LocalModel::standard();
    auto standard = LocalModelEngine::create(main, settings, memory, standardOptions);
    // Has to follow the making of the engine, which is asked where the model's folder is.
    orvane::testing::writeTinySnapshot(engine->modelFolder(catalog[0]));
    engine->startDownload(catalog[1]);
    engine->startDownload(catalog[2]);

    LoginItem login(folder / "autostart" / "orvane.desktop", "/usr/bin/orvane");
    int failures = 0;
    for (const char* mode : {"light", "dark"}) {
        settings.setValue("appearanceMode", std::string(mode));
        // Applied before the window is built, so that its widgets start out in the right colours.
        Appearance appearance(settings);
        appearance.apply();
        appearance.updateWindowIcon();
        SettingsWindow::Services services;
        services.updateHotKey = [&settings](const HotKeyChoice& choice) { choice.store(settings); };
        services.hotKeyUnavailableReason = [] { return std::optional<std::string>(); };
        services.libraries = [] { return AboutPane::readLibraries(ORVANE_PROGRAM_FOLDER); };
        services.version = "0.9";
        services.credit = "Made by the Orvane developers.";
        SettingsWindow window(settings, login, std::move(services));
        // The panes are new in each round, but they look at the same engines, so nothing has to be
        // downloaded again for the dark pictures.
        window.setPaneContent(SettingsWindow::Pane::askOrvane, new AskPane(settings, *engine, *standard, memory, true, {}));
        window.setPaneContent(SettingsWindow::Pane::advanced, new AdvancedPane(settings, {}));
        window.setPaneContent(SettingsWindow::Pane::feedback, new FeedbackPane({}));
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) return 1;
        // A failed picture is counted and the run goes on, so one miss does not cost the others.
        // `ready` says when the window shows what the picture is meant to show.
        const auto shoot = [&](const char* what, const std::function<bool()>& ready) {
            if (!screenshots::shoot(window, out, what, mode, ready)) ++failures;
        };
        const auto always = [] { return true; };
        window.selectPane(SettingsWindow::Pane::general);
        shoot("settings-general", always);
        window.selectPane(SettingsWindow::Pane::appearance);
        shoot("settings-appearance", always);
        window.selectPane(SettingsWindow::Pane::sidebar);
        shoot("settings-sidebar", always);
        window.selectPane(SettingsWindow::Pane::askOrvane);
        // The downloads run beside this thread and their news arrives later, so the picture waits
        // until the bar has moved off zero and the failure line exists.
        shoot("settings-ask", [&] {
            const auto* bar = window.findChild<QProgressBar*>("progress");
            return bar && bar->value() > 0 && window.findChild<QLabel*>("failure");
        });
        window.selectPane(SettingsWindow::Pane::advanced);
        shoot("settings-advanced", always);
        window.selectPane(SettingsWindow::Pane::feedback);
        shoot("settings-feedback", always);
        window.selectPane(SettingsWindow::Pane::about);
        shoot("settings-about", always);
        window.selectPane(SettingsWindow::Pane::sync);
        shoot("settings-sync", always);
        auto* search = window.findChild<QLineEdit*>("settingsSearch");
        // A word that several panes answer to; the later "files all" has the words in an order
        // that no pane holds, which gives the empty result.
        search->setText("size");
        shoot("settings-search", always);
        search->setText("files all");
        shoot("settings-search-none", always);
        search->clear();
    }
    // Comes after both rounds because pausing ends the wait in the downloader; done earlier, the
    // bar would no longer show a running download.
    engine->pauseDownload(catalog[1]);
    return failures == 0 ? 0 : 1;
}

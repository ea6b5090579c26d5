#include "ui/shell/application.h"

#include "ui/kit/context_menu.h"

#include "answer/scripted_model.h"
#include "app/indexing_status.h"
#include "app/app_state.h"
#include "app/import_queue.h"
#include "app/undo_manager.h"
#include "app/update_checker.h"
#include "base/background_threads.h"
#include "base/deadline.h"
#include "base/log.h"
#include "base/settings_keys.h"
#include "library/library_view_model.h"
#include "library/media_remux.h"
#include "platform/desktop_launcher.h"
#include "platform/login_item.h"
#include "search/search_engine.h"
#include "app/feedback_report.h"
#include "ui/ask/ask_panel_view.h"
#include "ui/help/help_window.h"
#include "ui/help/onboarding_view.h"
#include "ui/files/thumbnail_cache.h"
#include "ui/info/info_sidebar_view.h"
#include "ui/overview/overview_view.h"
#include "ui/shell/appearance.h"
#include "ui/shell/bundle_rename.h"
#include "ui/shell/dropzone.h"
#include "ui/kit/honeycomb.h"
#include "ui/shell/library_window_commands.h"
#include "ui/shell/menu_commands.h"
#include "ui/shell/qsettings_key_value_store.h"
#include "ui/shell/qt_main_executor.h"
#include "ui/shell/settings_window.h"
#include "ui/shell/single_instance.h"
#include "ui/shell/termination_signals.h"
#include "ui/shell/user_defaults.h"
#include "ui/shell/wiring.h"
#include "ui/settings/advanced_pane.h"
#include "ui/settings/ask_pane.h"
#include "ui/settings/feedback_pane.h"
#include "ui/settings/index_pane.h"
#include "ui/settings/font_family_picker.h"
#include "ui/settings/sync_pane.h"
#include "ui/window/add_files_chooser.h"
#include "ui/window/main_window_view.h"
#include "ui/window/search_field.h"
#include "ui/window/window_overlays.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace orvane {

namespace {

// New files and folders get no permission for the group or others.
constexpr mode_t kPrivateCreationMask = S_IRWXG | S_IRWXO;
// How long quitting waits for background threads to end: those that heed a
// stop end within it, and a stuck one holds up the quit no longer.
constexpr std::chrono::milliseconds kBackgroundThreadsWait{2000};
// How long quitting waits for the Info pane's reading of a file: its media
// tools answer within a second for a local file.
constexpr std::chrono::milliseconds kInspectionsWait{5000};
// How long quitting waits for the file views' thumbnails still being made: a
// few images, each a fraction of a second.
constexpr std::chrono::milliseconds kThumbnailsWait{3000};
bool qaIndexIsolated() { return std::getenv("ORVANE_QA_INDEX_DIR") != nullptr; }

// ORVANE_QA_MODEL=scripted answers with the deterministic test model, which
// exists only while the index is the isolated one.
std::shared_ptr<ModelBackend> testModelIfAsked() {
    const char* chosen = std::getenv("ORVANE_QA_MODEL");
    if (!chosen || std::string_view(chosen) != "scripted") return nullptr;
    return ScriptedModel::create();
}

// The product mark the tour's first slide shows.
QImage productMark() {
    constexpr int kSide = 240;
    QImage mark(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    mark.fill(Qt::transparent);
    QPainter p(&mark);
    p.setRenderHint(QPainter::Antialiasing);
    paintHoneycombMark(p, QPointF(kSide / 2.0, kSide / 2.0), kSide * 0.9, 1.0);
    return mark;
}

}  // namespace

struct ApplicationShell::Parts {
    Parts(KeyValueStore& stored, LaunchChecks checks, QObject* context)
        : launchChecks(std::move(checks)),
          stored(stored),
          settings(stored),
          main(context),
          undo(main),
          updater(settings, main, ORVANE_VERSION),
          appearance(settings),
          remux(std::make_unique<MediaRemux>(main, MediaRemux::Tools::real(), MediaRemux::defaultCacheFolder())) {
        MediaRemux::setShared(remux.get());
    }

    LaunchChecks launchChecks;
    KeyValueStore& stored;
    RegisteredDefaultsStore settings;
    QtMainExecutor main;
    UndoCenter undo;
    UpdateChecker updater;
    Appearance appearance;
    // The conversions of media the player cannot open, for every preview.
    std::unique_ptr<MediaRemux> remux;
    LoginItem launchAtLogin = LoginItem::forThisApplication();
    std::unique_ptr<MenuCommands> commands;
    std::unique_ptr<AppState> state;
    std::unique_ptr<Dropzone> dropzone;
    std::unique_ptr<MainWindowView> library;
    // The menu commands' way into the library window, theirs while it is open.
    std::unique_ptr<LibraryWindowCommands> libraryCommands;
    std::vector<std::function<void()>> unobserve;
    std::unique_ptr<SettingsWindow> settingsWindow;
    // What the shell itself does on a setting change, and its listener of every
    // change, which ends before the parts it reaches.
    SettingsNotices notices{settings};
    SettingsNotice settingsNotice;

    ~Parts() {
        settingsNotice.stop();
        settingsWindow.reset();
        if (commands) commands->setLibraryTarget(nullptr);
        for (auto& stop : unobserve) stop();
        libraryCommands.reset();
        library.reset();
        dropzone.reset();
        // A conversion still running stops its tool and its thread ends soon.
        remux.reset();
        // A file's Info still being read (its media tools, the desktop's file
        // types) ends before the process's static objects go after the quit.
        if (!InfoSidebarView::waitForInspections(kInspectionsWait)) {
            log("Orvane: quitting while the Info pane still reads a file");
        }
        if (!ThumbnailCache::shared().finishMaking(kThumbnailsWait)) {
            log("Orvane: quitting while a thumbnail is still being made");
        }
        // The library's background jobs read the state's store and search
        // engine: they end before those close.
        LibraryViewModel::waitForBackgroundWork();
        state.reset();
        // Threads of their own (a model loading, a download, a reply, a volume
        // probe) post to the main executor: those that end soon, once the state
        // has told them to stop, end before it goes. A stuck one is left behind.
        if (!BackgroundThreads::waitUntilEnded(kBackgroundThreadsWait)) {
            log("Orvane: quitting with ", BackgroundThreads::running(), " background threads still running");
        }
    }
};

ApplicationShell::ApplicationShell(KeyValueStore& storedSettings, LaunchChecks launchChecks, QObject* parent)
    : QObject(parent), parts_(std::make_unique<Parts>(storedSettings, std::move(launchChecks), this)) {
    parts_->commands =
        std::make_unique<MenuCommands>(parts_->settings, parts_->undo, &parts_->updater, Wiring::menuHooks(*this));
    Wiring::handleShellCommands(*parts_->commands, *this);
    // Quitting with the window open keeps its place too.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (parts_->library && parts_->library->isVisible()) saveLibraryGeometry();
    });
    connect(&parts_->appearance, &Appearance::changed, parts_->commands.get(), &MenuCommands::refresh);
    // A setting changed anywhere (the settings window, the file views, a worker
    // thread) reaches the open library window and the appearance on the main
    // thread, and updates the menus on the next turn; a burst refreshes them once.
    parts_->notices.on(Settings::appearanceMode, [this] {
        parts_->appearance.apply();
        parts_->appearance.updateWindowIcon();
    });
    parts_->settingsNotice = SettingsNotice(parts_->settings, [this, pending = std::make_shared<std::atomic<bool>>(false)](std::string_view key) {
        if (parts_->main.isCurrent()) {
            settingChanged(key);
        } else {
            QMetaObject::invokeMethod(this, [this, key = std::string(key)] { settingChanged(key); }, Qt::QueuedConnection);
        }
        if (pending->exchange(true)) return;
        QMetaObject::invokeMethod(parts_->commands.get(), [this, pending] {
            pending->store(false);
            parts_->commands->refresh();
        }, Qt::QueuedConnection);
    });
}

void ApplicationShell::settingChanged(std::string_view key) {
    parts_->notices.changed(key);
    if (parts_->library) parts_->library->settingChanged(key);
}

ApplicationShell::~ApplicationShell() = default;

void ApplicationShell::launch() {
    // Closing the last window leaves Orvane running; only Quit ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    willFinishLaunching();
    didFinishLaunching();
    showLibraryWindow();
}

void ApplicationShell::willFinishLaunching() {
    registerPersistenceDefault(parts_->settings, qaIndexIsolated());
    BundleRename::renameIfNeeded();
    registerAskOrvaneDefault(parts_->settings);
}

void ApplicationShell::didFinishLaunching() {
    Theme::registerBrandFont();
    openContextMenusOnShiftF10(*qApp);
    parts_->appearance.apply();
    parts_->appearance.updateWindowIcon();
    migrateDefaults(parts_->settings);
    startApplicationState();
    FontFamilyPicker::prewarm();
    parts_->appearance.updateWindowIcon();
    parts_->commands->refresh();
    // The desktop's theme is observed by `Appearance` for the life of the process.
}

void ApplicationShell::startApplicationState() {
    AppEnvironment environment;
    environment.heldModifiers = [] {
        const auto held = QGuiApplication::queryKeyboardModifiers();
        return (held & Qt::ShiftModifier ? AppState::shift : 0u) | (held & Qt::ControlModifier ? AppState::control : 0u) |
               (held & Qt::AltModifier ? AppState::option : 0u) | (held & Qt::MetaModifier ? AppState::command : 0u);
    };
    environment.quit = [] { QCoreApplication::quit(); };
    environment.fatal = [](const std::string& message) {
        SingleInstance::tellUser(QString::fromStdString(message));
        std::exit(1);
    };
    environment.answeringBackend = testModelIfAsked();
    environment.hiddenFilesNotice = [](const std::string& message, const std::string& informative,
                                       std::function<void(bool)> closed) {
        QMessageBox box;
        box.setText(QString::fromStdString(message));
        box.setInformativeText(QString::fromStdString(informative));
        auto* dontRemind = new QCheckBox(QObject::tr("Don't remind me again"));
        box.setCheckBox(dontRemind);
        box.exec();
        closed(dontRemind->isChecked());
    };
    parts_->state = std::make_unique<AppState>(parts_->settings, parts_->main, std::move(environment));
    AppState& state = *parts_->state;
    state.start([this, &state] {
        if (parts_->launchChecks) parts_->launchChecks(*this, state);
    });

    Wiring::handleStateCommands(*parts_->commands, *this, state);
    // The selection decides which commands are enabled, and so whether their
    // shortcuts act.
    auto refresh = [this](const bool&) { parts_->commands->refresh(); };
    const auto openable = state.openableFileSelected.observe(refresh);
    const auto anything = state.anythingSelected.observe(refresh);
    parts_->unobserve.push_back([&state, openable, anything] {
        state.openableFileSelected.unobserve(openable);
        state.anythingSelected.unobserve(anything);
    });

    parts_->dropzone = std::make_unique<Dropzone>(parts_->settings, parts_->main, Wiring::dropzoneHooks(*this, state));
    parts_->dropzone->installStatusItem();
    parts_->dropzone->registerHotKey();

}

void ApplicationShell::showLibraryWindow() {
    if (!parts_->library) {
        parts_->library = Wiring::libraryWindow(*parts_->state, &parts_->undo.manager());
        parts_->libraryCommands = Wiring::completeLibraryWindow(*this, *parts_->library);
        if (!readSetting(parts_->settings, Settings::ignoreSavedFrames)) {
            if (auto geometry = readSetting(parts_->settings, Settings::libraryWindowFrame)) {
                parts_->library->restoreGeometry(
                    QByteArray(reinterpret_cast<const char*>(geometry->data()), static_cast<qsizetype>(geometry->size())));
                // A frame saved on a larger screen, or at a smaller scale, fits the room this screen has.
                parts_->library->fitToScreen();
            }
        }
        parts_->library->installEventFilter(this);
    }
    QWidget* window = parts_->library.get();
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
    // Until the tour was finished once, it stands over the library window.
    if (!window->findChild<OnboardingSheet*>()) OnboardingSheet::presentIfNeeded(parts_->settings, productMark(), window);
}

bool ApplicationShell::eventFilter(QObject* watched, QEvent* event) {
    if (watched != parts_->library.get()) return false;
    // Commands on the library reach it while its window is open; with it
    // closed they are disabled, from the settings window's shortcuts too.
    if (event->type() == QEvent::Close) {
        saveLibraryGeometry();
        parts_->commands->setLibraryTarget(nullptr);
    } else if (event->type() == QEvent::Show) {
        parts_->commands->setLibraryTarget(parts_->libraryCommands.get());
    }
    return false;
}

void ApplicationShell::saveLibraryGeometry() {
    if (!parts_->library || readSetting(parts_->settings, Settings::ignoreSavedFrames)) return;
    const QByteArray geometry = parts_->library->saveGeometry();
    parts_->settings.setValue(Settings::libraryWindowFrame.key, Bytes(geometry.begin(), geometry.end()));
}

void ApplicationShell::showSettingsWindow() {
    if (!parts_->settingsWindow) {
        parts_->settingsWindow =
            std::make_unique<SettingsWindow>(parts_->settings, parts_->launchAtLogin, Wiring::settingsWindowServices(*this));
        parts_->commands->attachTo(parts_->settingsWindow.get());
        fillSettingsPanes();
    }
    QWidget* window = parts_->settingsWindow.get();
    window->show();
    window->raise();
    window->activateWindow();
}

void ApplicationShell::showSettingsWindowAt(const std::string& pane) {
    setPendingSettingsPane(pane);
    // A window on screen takes the pane now; one that opens, when it shows.
    if (parts_->settingsWindow && parts_->settingsWindow->isVisible()) {
        parts_->settingsWindow->selectPane(*SettingsWindow::pendingPane);
        SettingsWindow::pendingPane.reset();
    }
    showSettingsWindow();
}

void ApplicationShell::fillSettingsPanes() {
    if (parts_->state) Wiring::fillSettingsPanes(*this, *parts_->settingsWindow, *parts_->state);
}

void ApplicationShell::reopenSettingsWindow(const std::string& pane) {
    if (parts_->settingsWindow) parts_->settingsWindow->close();
    QTimer::singleShot(300, this, [this, pane] {
        showSettingsWindowAt(pane);
        QTimer::singleShot(900, this, [this] {
            if (!parts_->settingsWindow) return;
            parts_->settingsWindow->raise();
            parts_->settingsWindow->activateWindow();
        });
    });
}

void ApplicationShell::setPendingSettingsPane(const std::string& pane) {
    SettingsWindow::pendingPane = SettingsWindow::paneFromRawValue(pane).value_or(SettingsWindow::Pane::index);
}

void ApplicationShell::checkForUpdates() {
    if (!parts_->updater.hasFeed()) {
        QMessageBox box(QMessageBox::Information, "Check for Updates", "No update feed is set",
                        QMessageBox::Close, QApplication::activeWindow());
        box.setObjectName("noUpdateFeed");
        box.setInformativeText(UpdateChecker::kNoFeedText);
        QPushButton* open = box.addButton("Open Advanced Settings", QMessageBox::AcceptRole);
        box.setDefaultButton(open);
        box.exec();
        if (box.clickedButton() == open) showSettingsWindowAt("advanced");
        return;
    }
    parts_->updater.checkForUpdates([this](UpdateCheckResult result) {
        QWidget* parent = QApplication::activeWindow();
        switch (result.kind) {
        case UpdateCheckResult::Kind::upToDate:
            QMessageBox::information(parent, "Check for Updates",
                                     QString("Orvane %1 is the newest version.").arg(QApplication::applicationVersion()));
            break;
        case UpdateCheckResult::Kind::failed:
            QMessageBox::warning(parent, "Check for Updates", QString::fromStdString(result.message));
            break;
        case UpdateCheckResult::Kind::updateAvailable: {
            QMessageBox box(QMessageBox::Information, "Check for Updates",
                            QString("Orvane %1 is available; you have %2.")
                                .arg(QString::fromStdString(result.newest.displayVersion),
                                     QApplication::applicationVersion()),
                            QMessageBox::Close, parent);
            QPushButton* open = nullptr;
            if (!result.newest.link.empty()) open = box.addButton("Open Release Page", QMessageBox::AcceptRole);
            box.exec();
            if (open && box.clickedButton() == open) {
                QDesktopServices::openUrl(QUrl(QString::fromStdString(result.newest.link)));
            }
            break;
        }
        }
    });
}

MainWindowView* ApplicationShell::libraryWindow() const { return parts_->library.get(); }
SettingsWindow* ApplicationShell::settingsWindow() const { return parts_->settingsWindow.get(); }
MenuCommands& ApplicationShell::commands() const { return *parts_->commands; }
LibraryWindowCommands* ApplicationShell::libraryCommands() const { return parts_->libraryCommands.get(); }
UndoCenter& ApplicationShell::undoCenter() const { return parts_->undo; }
RegisteredDefaultsStore& ApplicationShell::settings() const { return parts_->settings; }
Dropzone* ApplicationShell::dropzone() const { return parts_->dropzone.get(); }
AppState* ApplicationShell::applicationState() const { return parts_->state.get(); }
KeyValueStore& ApplicationShell::storedSettings() const { return parts_->stored; }

int runApplication(int argc, char** argv, ApplicationShell::LaunchChecks launchChecks) {
    // Everything Orvane creates (the index and its logs, settings, strikes,
    // exports) is for its user alone: the index holds every document's text.
    ::umask(kPrivateCreationMask);
    QApplication::setOrganizationName("Orvane");
    QApplication::setApplicationName("Orvane");
    QApplication::setApplicationVersion(ORVANE_VERSION);
    QApplication::setDesktopFileName("orvane");
    QApplication app(argc, argv);
    // A logout's SIGTERM closes the library as Quit does, never mid-write.
    TerminationSignals endedFromOutside(app);

    SingleInstance instance;
    switch (instance.claim()) {
    case SingleInstance::Claim::running: break;
    case SingleInstance::Claim::handedOver: return 0;  // the running Orvane shows its library window
    case SingleInstance::Claim::noAnswer:
        SingleInstance::tellUser(QStringLiteral(
            "Orvane is already running but does not respond. Quit it (or end it in the system monitor), then open "
            "Orvane again."));
        return 1;
    }

    QSettingsKeyValueStore stored;
    // Settings written by earlier versions were readable by every user.
    IndexLocation::restrictToOwner(std::filesystem::path(QSettings().fileName().toStdString()).parent_path());
    ApplicationShell shell(stored, std::move(launchChecks));
    QObject::connect(&instance, &SingleInstance::activationRequested, &shell, &ApplicationShell::showLibraryWindow);
    shell.launch();
    const int code = app.exec();
    stored.syncNow();
    return code;
}

}  // namespace orvane

#include "ui/shell/application.h"

#include "app/app_state.h"
#include "ui/shell/qsettings_key_value_store.h"
#include "ui/shell/qt_main_executor.h"
#include "ui/window/main_window_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>

namespace orvane {

ApplicationShell::ApplicationShell() = default;
ApplicationShell::~ApplicationShell() = default;

void ApplicationShell::start() {
    if (!mainWindow_) mainWindow_ = std::make_unique<MainWindowView>();
    mainWindow_->show();
}

MainWindowView* ApplicationShell::mainWindow() const { return mainWindow_.get(); }

int runApplication(int argc, char** argv) {
    QApplication::setOrganizationName("Orvane");
    QApplication::setApplicationName("Orvane");
    QApplication app(argc, argv);
    QSettingsKeyValueStore settings;
    QtMainExecutor main(&app);
    AppEnvironment environment;
    environment.heldModifiers = [] {
        const auto held = QGuiApplication::queryKeyboardModifiers();
        return (held & Qt::ShiftModifier ? AppState::shift : 0u) | (held & Qt::ControlModifier ? AppState::control : 0u) |
               (held & Qt::AltModifier ? AppState::option : 0u) | (held & Qt::MetaModifier ? AppState::command : 0u);
    };
    environment.quit = [] { QCoreApplication::quit(); };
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
    AppState state(settings, main, environment);
    state.start();
    ApplicationShell shell;
    shell.start();
    return app.exec();
}

}  // namespace orvane

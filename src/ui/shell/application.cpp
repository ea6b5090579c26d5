#include "ui/shell/application.h"

#include "ui/window/main_window_view.h"

#include <QApplication>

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
    ApplicationShell shell;
    shell.start();
    return app.exec();
}

}  // namespace orvane

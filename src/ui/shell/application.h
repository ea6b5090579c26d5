#pragma once
// The application entry: builds the application object and its windows.

#include <memory>

namespace orvane {

class MainWindowView;

// Starts Orvane inside an existing QApplication: shows the library window.
class ApplicationShell {
public:
    ApplicationShell();
    ~ApplicationShell();
    ApplicationShell(const ApplicationShell&) = delete;
    ApplicationShell& operator=(const ApplicationShell&) = delete;

    void start();
    MainWindowView* mainWindow() const;

private:
    std::unique_ptr<MainWindowView> mainWindow_;
};

// Creates the QApplication, starts the shell and runs the event loop.
int runApplication(int argc, char** argv);

}  // namespace orvane

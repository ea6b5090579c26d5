#pragma once
// The library window: the application's main window.

#include <QMainWindow>

namespace orvane {

class MainWindowView : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindowView(QWidget* parent = nullptr);
};

}  // namespace orvane

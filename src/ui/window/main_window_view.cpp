#include "ui/window/main_window_view.h"

#include <QWidget>

namespace orvane {
namespace {
// Room for a sidebar, a file list and a preview side by side.
constexpr int kMinimumWidth = 860;
constexpr int kMinimumHeight = 560;
constexpr int kDefaultWidth = 1080;
constexpr int kDefaultHeight = 700;
}  // namespace

MainWindowView::MainWindowView(QWidget* parent) : QMainWindow(parent) {
    setObjectName("library");
    setWindowTitle("Orvane");
    auto* content = new QWidget(this);
    content->setMinimumSize(kMinimumWidth, kMinimumHeight);
    setCentralWidget(content);
    resize(kDefaultWidth, kDefaultHeight);
}

}  // namespace orvane

#include "ui/window/main_window_view.h"

#include <QWidget>

namespace orvane {
namespace {
// A first window big enough for a sidebar, a file list and a preview.
constexpr int kInitialWidth = 1100;
constexpr int kInitialHeight = 700;
}  // namespace

MainWindowView::MainWindowView(QWidget* parent) : QMainWindow(parent) {
    setObjectName("library");
    setWindowTitle("Orvane");
    setCentralWidget(new QWidget(this));
    resize(kInitialWidth, kInitialHeight);
}

}  // namespace orvane

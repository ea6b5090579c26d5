#include "ui/kit/context_menu.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

namespace orvane {

namespace {

constexpr const char* kFilterName = "shiftF10ContextMenu";

// Turns the key into the keyboard context-menu request the Menu key makes:
// sent to the widget's window, which hands it to the focused widget at its
// cursor (the current row of a list, the caret of a field).
class ShiftF10Filter : public QObject {
public:
    explicit ShiftF10Filter(QObject* parent) : QObject(parent) { setObjectName(kFilterName); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_F10 || (key->modifiers() & ~Qt::KeypadModifier) != Qt::ShiftModifier) return false;
        // Once per press: as it reaches the widget with the focus (or its window).
        auto* widget = static_cast<QWidget*>(watched);
        QWidget* focus = QApplication::focusWidget();
        if (widget != (focus ? focus : widget->window())) return false;
        QWindow* window = widget->window()->windowHandle();
        if (!window) return false;
        QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), QPoint(), Qt::NoModifier);
        QCoreApplication::sendEvent(window, &request);
        return true;
    }
};

}  // namespace

void openContextMenusOnShiftF10(QCoreApplication& application) {
    if (application.findChild<ShiftF10Filter*>(kFilterName, Qt::FindDirectChildrenOnly)) return;
    application.installEventFilter(new ShiftF10Filter(&application));
}

}  // namespace orvane

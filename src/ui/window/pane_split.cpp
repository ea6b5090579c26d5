/*
 * Places two widgets with a hairline between them and lets the user move that line. A wider
 * handle, which paints nothing, lies over the line and turns mouse movement into dragBy() calls,
 * with endDrag() on release. dragBy() writes the new size to the settings and relayout() reads it
 * back from there; resizing, opening and closing go through the same relayout().
 */
#include "ui/window/pane_split.h"

#include "base/key_value_store.h"
#include "base/settings_keys.h"
#include "library/window_texts.h"
#include "ui/kit/theme.h"

#include <QEvent>
#include <QMouseEvent>

namespace orvane {

namespace {
constexpr int kHandleThickness = 9;
constexpr int kDragThreshold = 10;
}  // namespace

class PaneSplit::Handle : public QWidget {
public:
    Handle(PaneSplit* split) : QWidget(split), split_(split) {
        setCursor(split->axis_ == Qt::Horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Global coordinates, because relayout() moves the handle during the drag and local
        // positions would shift with it.
        pressed_ = event->globalPosition();
        dragging_ = false;
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton)) return;
        const QPointF moved = event->globalPosition() - pressed_;
        // The threshold holds only until the drag starts: a move of (6, 8) has length 10 and
        // starts it, and after that the divider can also be brought back close to where it began.
        if (!dragging_ && std::hypot(moved.x(), moved.y()) < kDragThreshold) return;
        dragging_ = true;
        split_->dragBy(split_->axis_ == Qt::Horizontal ? moved.x() : moved.y());
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        dragging_ = false;
        split_->endDrag();
    }

private:
    PaneSplit* split_;
    QPointF pressed_;
    bool dragging_ = false;
};

PaneSplit::PaneSplit(Qt::Orientation axis, KeyValueStore& settings, const Setting<double>& size, QWidget* main,
                     QWidget* pane, QWidget* parent)
    : QWidget(parent), axis_(axis), settings_(settings), size_(size), main_(main), pane_(pane) {
    main_->setParent(this);
    pane_->setParent(this);
    line_ = new QWidget(this);
    line_->setObjectName("paneDivider");
    line_->setAutoFillBackground(true);
    handle_ = new Handle(this);
    restyle();
}

void PaneSplit::restyle() {
    QPalette palette = line_->palette();
    palette.setColor(QPalette::Window, Theme::colors(Theme::isDark(this->palette())).hairline);
    line_->setPalette(palette);
}

void PaneSplit::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) restyle();
}

double PaneSplit::storedSize() const { return readSetting(settings_, size_); }

double PaneSplit::clamp(double size) const {
    return axis_ == Qt::Horizontal ? PaneSizes::infoWidth(size, width()) : PaneSizes::previewHeight(size, height());
}

double PaneSplit::shownSize() const { return clamp(storedSize()); }

void PaneSplit::setOpen(bool open) {
    if (open_ == open) return;
    open_ = open;
    relayout();
}

void PaneSplit::dragBy(double translation) {
    // `translation` counts from the press, so it is taken from the size at the start, not from the
    // last one written: within the limits, 300 with moves of 10 and then 40 gives 290 and 260, not
    // 250. The minus is there because the pane lies after the divider.
    if (!dragStart_) dragStart_ = storedSize();
    settings_.setValue(size_.key, clamp(*dragStart_ - translation));
    relayout();
}

void PaneSplit::resizeEvent(QResizeEvent*) { relayout(); }

void PaneSplit::relayout() {
    const int extent = open_ ? static_cast<int>(shownSize()) : 0;
    const int line = open_ ? 1 : 0;
    const QRect all = rect();
    line_->setVisible(open_);
    handle_->setVisible(open_);
    pane_->setVisible(open_);
    if (axis_ == Qt::Horizontal) {
        // At 800 wide with a pane of 250, main gets 549, the line sits at 549, the pane starts at
        // 550 and the handle covers 545 to 553. Closed, main gets all 800.
        const int mainWidth = std::max(0, all.width() - extent - line);
        main_->setGeometry(0, 0, mainWidth, all.height());
        line_->setGeometry(mainWidth, 0, line, all.height());
        handle_->setGeometry(mainWidth - kHandleThickness / 2, 0, kHandleThickness, all.height());
        pane_->setGeometry(mainWidth + line, 0, extent, all.height());
    } else {
        const int mainHeight = std::max(0, all.height() - extent - line);
        main_->setGeometry(0, 0, all.width(), mainHeight);
        line_->setGeometry(0, mainHeight, all.width(), line);
        handle_->setGeometry(0, mainHeight - kHandleThickness / 2, all.width(), kHandleThickness);
        pane_->setGeometry(0, mainHeight + line, all.width(), extent);
    }
    // The handle overlaps both neighbours and must lie above them to get the mouse there.
    handle_->raise();
}

}  // namespace orvane

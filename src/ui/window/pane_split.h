#pragma once
// A pane beside (horizontal) or below (vertical) a main content, behind a thin
// divider the user drags. The pane's size is kept in a setting, shown clamped to
// the space there is, and rewritten only by a drag. A closed pane keeps its
// widget (and its state) but takes no room and has no divider.

#include <QWidget>

#include "base/settings_keys.h"

#include <optional>
#include <string>

namespace orvane {

class PaneSplit : public QWidget {
    Q_OBJECT
public:
    PaneSplit(Qt::Orientation axis, KeyValueStore& settings, const Setting<double>& size, QWidget* main, QWidget* pane, QWidget* parent = nullptr);

    void setOpen(bool open);
    bool isOpen() const { return open_; }
    // The stored wish, and the size shown for the present geometry.
    double storedSize() const;
    double shownSize() const;
    // A divider drag moved by `translation` points along the axis since it began.
    void dragBy(double translation);
    void endDrag() { dragStart_.reset(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Handle;
    double clamp(double size) const;
    void restyle();
    void relayout();

    Qt::Orientation axis_;
    KeyValueStore& settings_;
    Setting<double> size_;
    QWidget* main_;
    QWidget* pane_;
    QWidget* line_;
    Handle* handle_;
    bool open_ = true;
    std::optional<double> dragStart_;
};

}  // namespace orvane

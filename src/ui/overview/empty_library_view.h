#pragma once
// The placeholder of a library without files: a large living honeycomb over
// "No Files" and a line of advice, the honeycomb as tall as the space leaves
// after the text, at most 220 points.

#include <QWidget>

class QLabel;

namespace orvane {

class HoneycombView;

class EmptyLibraryView : public QWidget {
    Q_OBJECT
public:
    explicit EmptyLibraryView(QWidget* parent = nullptr);
    HoneycombView* honeycomb() const { return honeycomb_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    HoneycombView* honeycomb_ = nullptr;
};

}  // namespace orvane

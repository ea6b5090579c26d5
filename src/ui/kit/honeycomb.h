#pragma once
// The application's hexagon artwork: the brand honey colour, the living
// honeycomb that breathes while a lit band runs round its ring (the Overview's
// hero, the empty library, the small working indicators), the still mark used
// as a logo at any size, and the smaller marks of the drop shelf and the tray.

#include <QColor>
#include <QElapsedTimer>
#include <QWidget>

class QPainter;
class QPainterPath;
class QPointF;
class QPolygonF;
class QRectF;
class QSizeF;
class QTimer;

namespace orvane {

// The brand honey colour.
QColor honeyColour();

// A hexagon with a corner at the top.
QPolygonF hexagon(QPointF centre, qreal radius);

// A cell with six neighbours, `height` tall, its colours at `saturation` (0 … 1).
void paintHoneycombMark(QPainter& p, QPointF centre, qreal height, qreal saturation);

// A filled circle in `fill` with a check mark in `mark`.
void paintCheckmarkCircle(QPainter& p, const QRectF& box, const QColor& fill, const QColor& mark);

// The seven cells in axial coordinates, the centre first, with their weights.
struct HoneycombCell {
    int q;
    int r;
    double weight;
};
inline constexpr HoneycombCell kHoneycombCells[] = {
    {0, 0, 1.0}, {1, 0, 0.9}, {1, -1, 0.9}, {0, -1, 0.9}, {-1, 0, 0.9}, {-1, 1, 0.9}, {0, 1, 0.9},
};

// A closed hexagon through centre + radius × (cos a, sin a) for a = 0°, 60°, …,
// 300°: flat top and bottom, corners at left and right.
QPainterPath hexPath(QPointF centre, qreal radius);

// The living honeycomb. Redrawn at most 30 times a second while it is shown;
// its clock starts when it is made, and reduced motion freezes it at its
// first pose.
class HoneycombView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFrameMillis = 1000 / 30;
    static constexpr qreal kLargeBloom = 16;
    static constexpr qreal kSmallBloom = 3;

    explicit HoneycombView(qreal bloomBlur, QWidget* parent = nullptr);
    void setReduceMotion(bool on);
    bool reduceMotion() const { return reduceMotion_; }
    // Whether frames are being drawn: only while shown and moving.
    bool animating() const;

    // One frame for `time` seconds into a canvas of `size`; nothing shows in an empty one.
    static void draw(QPainter& p, const QSizeF& size, double time, qreal bloomBlur);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateTimer();

    qreal bloomBlur_;
    bool reduceMotion_ = false;
    QElapsedTimer born_;
    QTimer* frames_ = nullptr;
};

// The still mark: seven cells, the centre one lighter, sized by the width.
class HoneycombMark : public QWidget {
    Q_OBJECT
public:
    explicit HoneycombMark(int size, QWidget* parent = nullptr);
    static void draw(QPainter& p, const QRectF& box);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace orvane

#pragma once
// The brand artwork the drop shelf and the tray item draw: the honey colour, the
// hexagon, the honeycomb mark and the "added" check mark.

#include <QColor>

class QPainter;
class QPointF;
class QPolygonF;
class QRectF;

namespace orvane {

// The brand honey colour.
QColor honeyColour();

// A hexagon with a corner at the top.
QPolygonF hexagon(QPointF centre, qreal radius);

// A cell with six neighbours, `height` tall, its colours at `saturation` (0 … 1).
void paintHoneycombMark(QPainter& p, QPointF centre, qreal height, qreal saturation);

// A filled circle in `fill` with a check mark in `mark`.
void paintCheckmarkCircle(QPainter& p, const QRectF& box, const QColor& fill, const QColor& mark);

}  // namespace orvane

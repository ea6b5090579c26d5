#pragma once
// The hexagon that stands for a Cairn: filled when the Cairn holds files or
// child Cairns, an outline when it is empty. On a selected row it reads against
// the highlight: a filled one keeps its colour and gains a black outline, an
// empty one becomes a black filled hexagon.

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace orvane {

// Paints the glyph centred in `box`, as large as fits; `strokeWidth` is the
// outline's width in pixels (both layers share the one outline).
// A hexagon with a point at the top.
QPainterPath hexagonPath(const QPointF& centre, qreal radius);

void paintCairnComb(QPainter& painter, const QRectF& box, bool hasContent, const QColor& tint, bool selected,
                    qreal strokeWidth = 1.5);

}  // namespace orvane

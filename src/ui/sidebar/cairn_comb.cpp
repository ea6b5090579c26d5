/*
 * Draws a cairn's sidebar mark, a hexagon standing on its point: filled when the cairn has
 * content, outlined when empty, and with black added when selected. The painter's state is saved
 * and restored around the drawing.
 */
#include "ui/sidebar/cairn_comb.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane {

QPainterPath hexagonPath(const QPointF& centre, qreal radius) {
    QPainterPath path;
    for (int i = 0; i < 6; ++i) {
        // Starts at -90 degrees, the top since y grows downwards, and goes clockwise by 60. Centre
        // (10, 10) and radius 8 give (10, 2), then about (16.9, 6).
        const qreal angle = std::numbers::pi / 3 * i - std::numbers::pi / 2;
        const QPointF corner(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
        if (i == 0) path.moveTo(corner);
        else path.lineTo(corner);
    }
    path.closeSubpath();
    return path;
}

void paintCairnComb(QPainter& painter, const QRectF& box, bool hasContent, const QColor& tint, bool selected,
                    qreal strokeWidth) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Inset so that the outline stays inside the box.
    const QPainterPath shape = hexagonPath(box.center(), std::min(box.width(), box.height()) / 2 - strokeWidth / 2);
    const QPen outline(Qt::black, strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (!selected) {
        if (hasContent) {
            painter.fillPath(shape, tint);
        } else {
            painter.setPen(QPen(tint, strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(shape);
        }
    } else if (hasContent) {
        painter.fillPath(shape, tint);
        painter.setPen(outline);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    } else {
        // The filled hexagon covers what an outline of the same size would.
        painter.setPen(outline);
        painter.setBrush(Qt::black);
        painter.drawPath(shape);
    }
    painter.restore();
}

}  // namespace orvane

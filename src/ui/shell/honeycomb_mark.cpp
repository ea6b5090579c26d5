/*
 * Paints the mark with QPainter from filled hexagons placed by trigonometry, and a check mark in a
 * circle. One radius, derived from the wanted height, sizes every cell and their spacing. Both
 * painters save and restore the QPainter, so the caller's pen and brush survive.
 */
#include "ui/shell/honeycomb_mark.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

// Scales the HSV saturation and keeps hue, value and alpha, so 0 gives a grey and 1 the colour
// itself.
QColor saturated(QColor colour, qreal saturation) {
    float h, s, v, a;
    colour.getHsvF(&h, &s, &v, &a);
    return QColor::fromHsvF(h, static_cast<float>(s * saturation), v, a);
}

}  // namespace

QColor honeyColour() { return QColor::fromRgbF(1.0f, 0.72f, 0.15f); }

QPolygonF hexagon(QPointF centre, qreal radius) {
    QPolygonF points;
    for (int i = 0; i < 6; ++i) {
        // The y axis points down, so -90° puts the first corner at the top.
        const qreal angle = (60.0 * i - 90.0) * M_PI / 180.0;
        points << centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
    }
    return points;
}

void paintHoneycombMark(QPainter& p, QPointF centre, qreal height, qreal saturation) {
    constexpr qreal kGap = 0.14;  // between cells, as a share of a cell's width
    // The upper neighbours' centres lie 1.5·r·(1 + kGap) above the middle and their corners r
    // higher, so half the height is 2.71·r: a height of 54.2 gives r = 10.
    const qreal r = height / 2 / (2.5 + 1.5 * kGap);
    const qreal step = std::sqrt(3.0) * r * (1 + kGap);
    const QColor honey = honeyColour();
    p.save();
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
        const qreal angle = 60.0 * i * M_PI / 180.0;
        QColor shade = i % 2 ? honey.darker(118) : honey;
        shade.setAlphaF(0.9f);
        p.setBrush(saturated(shade, saturation));
        p.drawPolygon(hexagon(centre + QPointF(step * std::cos(angle), step * std::sin(angle)), r));
    }
    p.setBrush(saturated(honey.lighter(112), saturation));
    p.drawPolygon(hexagon(centre, r));
    p.restore();
}

void paintCheckmarkCircle(QPainter& p, const QRectF& box, const QColor& fill, const QColor& mark) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(box);
    const qreal s = box.width();
    // The stroke is 13% of the width but at least 1.5: a box 20 wide gets 2.6, one 10 wide gets
    // 1.5.
    p.setPen(QPen(mark, std::max(1.5, s * 0.13), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF o = box.topLeft();
    p.drawPolyline(QPolygonF{o + QPointF(s * 0.27, s * 0.52), o + QPointF(s * 0.44, s * 0.68),
                             o + QPointF(s * 0.73, s * 0.35)});
    p.restore();
}

}  // namespace orvane

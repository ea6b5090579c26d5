/*
 * Draws clusters of honey-coloured hexagons, through plain painter functions and through two
 * widgets, one animated and one still, and a tick in a circle. Both widgets place their cells from
 * the table kHoneycombCells, whose first entry gets a brighter look. In the animated one a timer
 * only asks for repaints; the pose is worked out anew from the elapsed time in each paint, so a
 * late or skipped frame doesn't slow the motion.
 */
#include "ui/kit/honeycomb.h"

#include "ui/kit/warm_card.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

// Scales only the saturation: 0 gives grey, 1 leaves the colour as it is. The product has to stay
// within 0 to 1, the range fromHsvF() accepts.
QColor saturated(QColor colour, qreal saturation) {
    float h, s, v, a;
    colour.getHsvF(&h, &s, &v, &a);
    return QColor::fromHsvF(h, static_cast<float>(s * saturation), v, a);
}

}  // namespace

QColor honeyColour() { return QColor::fromRgbF(1.0f, 0.72f, 0.15f); }

// Starts at -90 degrees, so a corner points up; hexPath() starts at 0 and has a flat side on top.
// The two need different cell spacing and can't be swapped.
QPolygonF hexagon(QPointF centre, qreal radius) {
    QPolygonF points;
    for (int i = 0; i < 6; ++i) {
        const qreal angle = (60.0 * i - 90.0) * M_PI / 180.0;
        points << centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
    }
    return points;
}

void paintHoneycombMark(QPainter& p, QPointF centre, qreal height, qreal saturation) {
    constexpr qreal kGap = 0.14;  // between cells, as a share of a cell's width
    // An upper neighbour's centre lies 1.5 r (1 + gap) above the middle and its tip another r
    // higher, which makes half the height 2.5 r + 1.5 gap r. A height of 27.1 thus gives r = 27.1
    // / 2 / 2.71 = 5.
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

// Expects a square box, since the tick is measured from the width alone. A 20 pixel box gets a
// stroke of 2.6; below about 11.5 pixels the stroke stays at 1.5 so that the tick remains visible.
// Antialiasing is left to the caller.
void paintCheckmarkCircle(QPainter& p, const QRectF& box, const QColor& fill, const QColor& mark) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(box);
    const qreal s = box.width();
    p.setPen(QPen(mark, std::max(1.5, s * 0.13), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QPointF o = box.topLeft();
    p.drawPolyline(QPolygonF{o + QPointF(s * 0.27, s * 0.52), o + QPointF(s * 0.44, s * 0.68),
                             o + QPointF(s * 0.73, s * 0.35)});
    p.restore();
}

QPainterPath hexPath(QPointF centre, qreal radius) {
    QPainterPath path;
    for (int i = 0; i < 6; ++i) {
        const qreal a = 60.0 * i * M_PI / 180.0;
        const QPointF corner = centre + QPointF(radius * std::cos(a), radius * std::sin(a));
        if (i == 0) path.moveTo(corner);
        else path.lineTo(corner);
    }
    path.closeSubpath();
    return path;
}

namespace {

constexpr double kSqrt3 = 1.7320508075688772;
// The bloom layer is blurred at half size: a fraction of the work, and a blur
// cannot tell.
constexpr qreal kBloomScale = 0.5;

// Clamped because the animated strengths are computed freely, while QColor accepts an alpha from 0
// to 1 only.
QColor honeyAt(qreal opacity) {
    QColor c = honeyColour();
    c.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

QColor rgbAt(qreal r, qreal g, qreal b, qreal opacity) {
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
                            static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
}

// A cell's pose for one frame, computed once so that the bloom and the sharp cell above it
// coincide.
struct PlacedCell {
    QPointF centre;
    qreal radius;
    qreal strength;
};

}  // namespace

HoneycombView::HoneycombView(qreal bloomBlur, QWidget* parent) : QWidget(parent), bloomBlur_(bloomBlur) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName("Honeycomb");
    // The clock runs from construction and isn't reset on showing, so the motion resumes at the
    // current time. The frame timer waits for showEvent().
    born_.start();
    frames_ = new QTimer(this);
    frames_->setInterval(kFrameMillis);
    connect(frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void HoneycombView::setReduceMotion(bool on) {
    if (reduceMotion_ == on) return;
    reduceMotion_ = on;
    updateTimer();
    // With the timer stopped no further frame would come, so this repaint brings up the resting
    // pose.
    update();
}

bool HoneycombView::animating() const { return frames_->isActive(); }

void HoneycombView::updateTimer() {
    if (isVisible() && !reduceMotion_) frames_->start();
    else frames_->stop();
}

void HoneycombView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateTimer();
}

void HoneycombView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    updateTimer();
}

void HoneycombView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Reduced motion shows the first pose; otherwise the real time since birth.
    const double time = reduceMotion_ ? 0.0 : static_cast<double>(born_.elapsed()) / 1000.0;
    draw(p, QSizeF(size()), time, bloomBlur_);
}

// The picture depends only on the arguments and the cell table; `t` is in seconds. An empty size
// returns before save() and before any division by the cell size.
void HoneycombView::draw(QPainter& p, const QSizeF& size, double t, qreal bloomBlur) {
    const qreal w = size.width(), h = size.height();
    const qreal m = std::min(w, h);
    if (m <= 0) return;
    const QPointF c(w * 0.5, h * 0.5);
    const qreal s = m / 8.2;
    const qreal breath = std::sin(0.9 * t);
    const qreal pulse = 1 + 0.035 * breath;

    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);

    // The glow swells with the cells but reaches at most 0.46 * 1.035 = 0.476 of the shorter side,
    // so it isn't cut off at the edge.
    const qreal g = m * 0.46 * pulse;
    QRadialGradient glow(c, g);
    glow.setColorAt(0, honeyAt(0.14 + 0.06 * breath));
    glow.setColorAt(1, honeyAt(0));
    p.setBrush(glow);
    p.drawEllipse(c, g, g);

    PlacedCell cells[std::size(kHoneycombCells)];
    for (std::size_t i = 0; i < std::size(kHoneycombCells); ++i) {
        const HoneycombCell& cell = kHoneycombCells[i];
        // Slanted grid coordinates for flat-topped cells: q = 1, r = 0 lands 1.5 s across and
        // 0.866 s down, which is 1.732 s away, the same distance as q = 0, r = 1.
        const QPointF at(c.x() + pulse * 1.5 * s * cell.q, c.y() + pulse * kSqrt3 * s * (cell.q / 2.0 + cell.r));
        const qreal angle = std::atan2(at.y() - c.y(), at.x() - c.x());
        const qreal d = std::hypot(at.x() - c.x(), at.y() - c.y());
        // A wave from 0 to 1 that runs clockwise and outward, since cells at a larger angle or
        // distance lag behind. One round takes 2 pi / 1.9, about 3.3 seconds.
        const qreal shade = 0.5 + 0.5 * std::sin(1.9 * t - angle - 0.6 * d / s);
        // At full shade the radius is 0.92 * 1.04 = 0.957 of the grid's cell size, so a gap
        // remains between neighbours.
        const qreal radius = s * 0.92 * pulse * (1 + 0.04 * shade);
        const qreal level = i == 0 ? 0.82 + 0.18 * shade : 0.42 + 0.58 * shade;
        cells[i] = {at, radius, cell.weight * level};
    }

    // The bloom: the cells filled faintly in a layer of their own, blurred.
    const qreal margin = bloomBlur * 3;
    // The margin leaves the blur room to fade out beyond the widget's area. At width 100 and blur
    // 10 the layer covers 160 units in 80 pixels.
    QImage bloom(QSize(static_cast<int>(std::ceil((w + 2 * margin) * kBloomScale)),
                       static_cast<int>(std::ceil((h + 2 * margin) * kBloomScale))),
                 QImage::Format_ARGB32_Premultiplied);
    bloom.fill(Qt::transparent);
    {
        // The inner scope ends this painter before blurImage() works on the same image.
        QPainter layer(&bloom);
        layer.setRenderHint(QPainter::Antialiasing, true);
        layer.scale(kBloomScale, kBloomScale);
        layer.translate(margin, margin);
        for (const PlacedCell& cell : cells) layer.fillPath(hexPath(cell.centre, cell.radius), honeyAt(cell.strength * 0.5));
    }
    // The radius shrinks with the layer, so the blur has the requested size once the image is
    // drawn at full scale.
    blurImage(bloom, bloomBlur * kBloomScale);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(QRectF(-margin, -margin, w + 2 * margin, h + 2 * margin), bloom);

    for (const PlacedCell& cell : cells) {
        const QPainterPath path = hexPath(cell.centre, cell.radius);
        QLinearGradient fill(cell.centre.x(), cell.centre.y() - cell.radius, cell.centre.x(), cell.centre.y() + cell.radius);
        fill.setColorAt(0, honeyAt(cell.strength * 0.95));
        fill.setColorAt(1, rgbAt(0.72, 0.45, 0.08, cell.strength * 0.9));
        p.fillPath(path, fill);
        p.strokePath(path, QPen(honeyAt(0.35 + 0.3 * cell.strength), 1));
    }
    p.restore();
}

HoneycombMark::HoneycombMark(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName("Orvane");
}

void HoneycombMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    draw(p, QRectF(rect()));
}

void HoneycombMark::draw(QPainter& p, const QRectF& box) {
    // Only the width counts, so the box should be square. A cell at q = 0, r = 1 reaches 1.732 +
    // 0.797 = 2.53 s from the centre, just within the half box of 2.55 s.
    const qreal s = box.width() / 5.1;
    if (s <= 0) return;
    const QPointF c = box.center();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    for (std::size_t i = 0; i < std::size(kHoneycombCells); ++i) {
        const HoneycombCell& cell = kHoneycombCells[i];
        const QPointF at(c.x() + 1.5 * s * cell.q, c.y() + kSqrt3 * s * (cell.q / 2.0 + cell.r));
        QLinearGradient fill(at.x(), at.y() - s, at.x(), at.y() + s);
        if (i == 0) {
            fill.setColorAt(0, rgbAt(1.0, 0.91, 0.62, 1));
            fill.setColorAt(1, rgbAt(0.93, 0.62, 0.12, 1));
        } else {
            fill.setColorAt(0, honeyColour());
            fill.setColorAt(1, rgbAt(0.74, 0.46, 0.06, 1));
        }
        p.fillPath(hexPath(at, 0.92 * s), fill);
    }
    p.restore();
}

}  // namespace orvane

/*
 * Draws a rounded card as a blurred shadow under a filled surface with a thin outline, together or
 * as separate halves. The shadow is painted into an image with room around it, blurred by repeated
 * box averages and kept in Qt's pixmap cache, so a repaint with the same look usually costs a
 * lookup and a draw. The surface is drawn directly with paths and gradients. One reach factor
 * sizes both that image and shadowMargin, which keeps the space a caller reserves in step with
 * what is drawn.
 */
#include "ui/kit/warm_card.h"

#include "ui/kit/honeycomb.h"
#include "ui/kit/theme.h"

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvane {
namespace {

// A blur has faded out about two and a half of its radii away.
constexpr qreal kBlurReach = 2.5;

// The opacity replaces the colour's alpha and does not multiply it; a caller that wants to scale
// an alpha has to do so first.
QColor withOpacity(QColor c, qreal opacity) {
    c.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

// One box pass along rows (`horizontal`) or columns, of half-width `r`.
void boxPass(QImage& image, int r, bool horizontal) {
    const int w = image.width(), h = image.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    std::vector<std::uint32_t> sums(4);
    std::vector<QRgb> line(static_cast<std::size_t>(length));
    const int window = 2 * r + 1;
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> QRgb& {
            return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(l))[i] : reinterpret_cast<QRgb*>(image.scanLine(i))[l];
        };
        // Results overwrite the image while the running sums still need the old pixels, so each
        // line is copied first.
        for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(i)] = at(i);
        std::uint32_t a = 0, red = 0, g = 0, b = 0;
        auto add = [&](int i, int sign) {
            // Pixels beyond the ends count as transparent while the divisor stays the full window,
            // so the blur fades towards the image's edge.
            if (i < 0 || i >= length) return;
            const QRgb px = line[static_cast<std::size_t>(i)];
            // A negative amount wraps as unsigned, and the sum still comes out right because the
            // same pixel was added earlier.
            a += static_cast<std::uint32_t>(sign * qAlpha(px));
            red += static_cast<std::uint32_t>(sign * qRed(px));
            g += static_cast<std::uint32_t>(sign * qGreen(px));
            b += static_cast<std::uint32_t>(sign * qBlue(px));
        };
        // The sums start one pixel short of the first window; each step adds the pixel entering at
        // i + r, writes, then drops the one at i - r. With r = 1, the values 0, 90, 0 become 30,
        // 30, 30.
        for (int i = -r; i < r; ++i) add(i, 1);
        for (int i = 0; i < length; ++i) {
            add(i + r, 1);
            at(i) = qRgba(static_cast<int>(red / window), static_cast<int>(g / window), static_cast<int>(b / window),
                          static_cast<int>(a / window));
            add(i - r, -1);
        }
    }
}

}  // namespace

void blurImage(QImage& image, qreal radius) {
    if (radius < 0.5 || image.isNull()) return;
    // Averaging colour and alpha alike is only right for premultiplied pixels; with straight
    // alpha, the colour of transparent pixels would bleed in.
    if (image.format() != QImage::Format_ARGB32_Premultiplied) {
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    // Three boxes of about the radius approach a Gaussian of it.
    const int r = std::max(1, static_cast<int>(std::lround(radius * 0.6)));
    // Three passes spread a pixel by 3r each way. A blur of 14 gives r = 8 and a spread of 24,
    // inside the margin of 35 that paintShadow leaves.
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(image, r, true);
        boxPass(image, r, false);
    }
}

// Gives 40 for bloom (14 × 2.5 + 5) and 35 otherwise (12 × 2.5 + 5), one figure meant for each
// side although the shift is downwards.
qreal WarmCard::shadowMargin(bool bloom) {
    return (bloom ? kBloomShadowBlur : kShadowBlur) * kBlurReach + kShadowOffset;
}

void WarmCard::paintShadow(QPainter& p, const QRectF& shape, qreal cornerRadius, const QColor& colour, qreal blur) {
    const qreal margin = blur * kBlurReach;
    const QSize size(static_cast<int>(std::ceil(shape.width() + 2 * margin)),
                     static_cast<int>(std::ceil(shape.height() + 2 * margin)));
    if (size.isEmpty()) return;
    // An input that changes the picture has to be part of the key, or the cache would hand back a
    // shadow made with other values. Position stays out because it enters only at the final draw.
    const QString key = QString("orvane-card-shadow-%1x%2-%3-%4-%5")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(cornerRadius)
                            .arg(colour.rgba())
                            .arg(blur);
    QPixmap shadow;
    if (!QPixmapCache::find(key, &shadow)) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The inner block ends this painter before blurImage works on the pixels.
            QPainter layer(&image);
            layer.setRenderHint(QPainter::Antialiasing, true);
            layer.setPen(Qt::NoPen);
            layer.setBrush(colour);
            layer.drawRoundedRect(QRectF(margin, margin, shape.width(), shape.height()), cornerRadius, cornerRadius);
        }
        blurImage(image, blur);
        shadow = QPixmap::fromImage(std::move(image));
        QPixmapCache::insert(key, shadow);
    }
    // Moves back by the margin, so the shape inside the picture lands on `shape` and the blur
    // spills around it.
    p.drawPixmap(QPointF(shape.x() - margin, shape.y() - margin), shadow);
}

// The shadow goes first, so the surface covers its middle.
void WarmCard::paint(QPainter& p, const QRectF& card, qreal cornerRadius, bool bloom, bool dark) {
    paintShadowOf(p, card, cornerRadius, bloom);
    paintSurface(p, card, cornerRadius, bloom, dark);
}

void WarmCard::paintShadowOf(QPainter& p, const QRectF& card, qreal cornerRadius, bool bloom) {
    // The shadow lies under the whole card, 5 points down.
    paintShadow(p, card.translated(0, kShadowOffset), cornerRadius,
                bloom ? withOpacity(Theme::honey(), 0.22) : QColor::fromRgbF(0, 0, 0, 0.35f),
                bloom ? kBloomShadowBlur : kShadowBlur);
}

void WarmCard::paintSurface(QPainter& p, const QRectF& card, qreal cornerRadius, bool bloom, bool dark) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor honey = Theme::honey();

    QPainterPath shape;
    shape.addRoundedRect(card, cornerRadius, cornerRadius);
    if (dark) {
        QLinearGradient fill(card.topLeft(), card.bottomLeft());
        fill.setColorAt(0, QColor::fromRgbF(0.094f, 0.082f, 0.063f));
        fill.setColorAt(1, QColor::fromRgbF(0.059f, 0.051f, 0.039f));
        p.fillPath(shape, fill);
    } else {
        p.fillPath(shape, QColor::fromRgbF(1.0f, 0.992f, 0.973f));
    }

    // The outline inside the shape, graded from top to bottom.
    QLinearGradient outline(card.topLeft(), card.bottomLeft());
    if (bloom) {
        outline.setColorAt(0, withOpacity(honey, 0.65));
        outline.setColorAt(1, withOpacity(honey, 0.35));
    } else {
        const QColor hairline = Theme::colors(dark).hairline;
        outline.setColorAt(0, withOpacity(honey, 0.22));
        // The hairline's own alpha is scaled before it is set: 0.10 becomes 0.06 in dark, 0.08
        // becomes 0.048 in light.
        outline.setColorAt(1, withOpacity(hairline, hairline.alphaF() * 0.6));
    }
    QPen pen(QBrush(outline), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // A pen one unit wide straddles its path, so half a unit of inset keeps the line within the
    // card: an edge at 0 is stroked from 0 to 1. The corner radius shrinks by the same half to
    // stay concentric with the fill.
    const QRectF inside = card.adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(inside, cornerRadius - 0.5, cornerRadius - 0.5);
    p.restore();
}

}  // namespace orvane

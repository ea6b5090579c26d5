#pragma once
// The card look of tiles and panels: a rounded card on the theme's surface,
// outlined in honey and hairline, with a soft shadow; in its bloom state (the
// pointer over an Overview tile) the outline and shadow glow honey. Also the
// soft blur the shadow and the honeycomb's bloom are made with.

#include <QRectF>

class QColor;
class QImage;
class QPainter;

namespace orvane {

struct WarmCard {
    static constexpr qreal kShadowOffset = 5;
    static constexpr qreal kBloomShadowBlur = 14;
    static constexpr qreal kShadowBlur = 12;

    // How far the shadow reaches outside the card.
    static qreal shadowMargin(bool bloom);
    // Draws the shadow, the fill (a dark gradient or the light paper colour)
    // and the outline of a card filling `card`.
    static void paint(QPainter& p, const QRectF& card, qreal cornerRadius, bool bloom, bool dark);
    // The two halves of `paint`, for a card whose shadow falls on its parent.
    static void paintShadowOf(QPainter& p, const QRectF& card, qreal cornerRadius, bool bloom);
    static void paintSurface(QPainter& p, const QRectF& card, qreal cornerRadius, bool bloom, bool dark);
    // The shadow alone, `colour` blurred by `blur`, under a rounded rectangle.
    static void paintShadow(QPainter& p, const QRectF& shape, qreal cornerRadius, const QColor& colour, qreal blur);
};

// Blurs an ARGB32 premultiplied image in place, as three box passes that
// approach a Gaussian of that radius.
void blurImage(QImage& image, qreal radius);

}  // namespace orvane

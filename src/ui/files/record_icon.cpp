/*
 * Holds the drawing and colour rules that file views share, as free functions without state of
 * their own. paintRecordIcon is the way in: it sends a Cairn row to the hexagon, and for a file
 * picks a thumbnail or the type icon, then lays the Trash badge over it. The small predicates and
 * sizes it relies on are separate functions, so that a view can ask the same questions without
 * painting. A negative record id marks a Cairn row throughout.
 */
#include "ui/files/record_icon.h"

#include "store/library_records.h"
#include "ui/files/thumbnail_cache.h"
#include "ui/files/thumbnail_makers.h"
#include "ui/files/view_options.h"
#include "ui/kit/palette_tone.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <cmath>
#include <cstdint>

namespace orvane {

namespace {

// Below this side there is no room for the badge on the icon itself.
constexpr double kMinBadgeSide = 40;
constexpr double kBadgeFraction = 0.34;
constexpr double kMinBadgeDiameter = 16;
// The glyph of a Cairn takes this share of its square.
constexpr double kCairnGlyphFraction = 0.68;

}  // namespace

QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(float(alpha));
    return colour;
}

QColor honeyColor() { return QColor::fromRgbF(1.0f, 0.72f, 0.15f); }

QColor surfaceColor(const QPalette& palette) {
    return isDarkPalette(palette) ? QColor(28, 25, 20) : QColor(255, 253, 248);
}

QColor stripeColor(const QPalette& palette) {
    return isDarkPalette(palette) ? QColor(39, 36, 32) : QColor(246, 241, 232);
}

std::optional<QColor> colorFromHex(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    while (!text.empty() && text.back() == '#') text.remove_suffix(1);
    // Counted after the "#" signs are gone, so "#12AB34" and "12AB34" both pass, while "#FFF" and
    // a text of nothing but "#" are turned away here.
    if (text.size() != 6) return std::nullopt;
    // Like a scanner: the leading hexadecimal digits count, the rest is ignored.
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        // The first other character ends the number, as in "12xyz9": two digits are read, the
        // value is 0x12, and the colour has red 0, green 0 and blue 18. Six digits at most also
        // keep the value within 24 bits.
        if (digit < 0) break;
        value = value * 16 + std::uint32_t(digit);
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return QColor(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

std::optional<QColor> presetColor(std::string_view id) {
    struct Preset {
        std::string_view id;
        QRgb rgb;
    };
    static constexpr Preset presets[] = {
        {"red", 0xFF3B30}, {"orange", 0xFF9500}, {"yellow", 0xFFCC00}, {"green", 0x28CD41},
        {"blue", 0x007AFF}, {"purple", 0xAF52DE}, {"pink", 0xFF2D55}, {"graphite", 0x8E8E93},
    };
    for (const Preset& preset : presets) {
        // The table's values carry no alpha; QColor ignores that byte when built from a QRgb and
        // makes the colour opaque.
        if (preset.id == id) return QColor(preset.rgb);
    }
    return std::nullopt;
}

std::string_view autoPresetId(std::string_view tagName) {
    static constexpr std::string_view choices[] = {"red", "green", "blue", "purple", "pink", "graphite"};
    // The sum may wrap round, which is well defined for an unsigned type. The name "a" gives 5381
    // * 33 + 97 = 177670, whose remainder by 6 is 4, so "pink". Changing the start value, the
    // factor or the order or number of the choices would recolour tags that have no colour of
    // their own.
    std::uint64_t hash = 5381;
    for (unsigned char byte : tagName) hash = hash * 33 + byte;
    return choices[hash % 6];
}

QColor cairnTint(const std::optional<std::string>& color) {
    if (!color) return honeyColor();
    if (!color->empty() && color->front() == '#') return colorFromHex(*color).value_or(honeyColor());
    return presetColor(*color).value_or(honeyColor());
}

bool showsPreview(const RecordItem& record, const ViewOptions& options) {
    if (record.id < 0 || record.missing) return false;
    // Asked before the option, so that comic books keep their thumbnail when icon previews are
    // off.
    if (isComicBook(record.path)) return true;
    return options.iconPreviews();
}

bool showsTrashBadge(const RecordItem& record, double side) {
    return record.id >= 0 && side >= kMinBadgeSide && record.isInTrash();
}

// The share only counts above about 47 points: a side of 100 gives 34, while a side of 40 would
// give 13.6 and is raised to 16.
double trashBadgeDiameter(double side) { return std::max(side * kBadgeFraction, kMinBadgeDiameter); }

void paintCairnGlyph(QPainter& painter, const QRectF& square, bool hasContent, const QColor& tint, bool selected) {
    const double radius = square.width() * kCairnGlyphFraction / 2;
    const QPointF centre = square.center();
    QPolygonF hexagon;
    for (int i = 0; i < 6; ++i) {
        // Starting at -90 degrees puts the first corner straight above the centre, as y grows
        // downwards, so the hexagon stands on a point.
        const double angle = M_PI / 180.0 * (60.0 * i - 90.0);
        hexagon << centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double line = std::max(1.0, square.width() / 16);
    if (selected) {
        painter.setPen(QPen(Qt::black, line));
        // A selected list row is honey, the same as the default tint, so the black outline is what
        // sets a filled hexagon off from it; one without content turns solid black.
        painter.setBrush(hasContent ? tint : QColor(Qt::black));
    } else if (hasContent) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
    } else {
        painter.setPen(QPen(tint, line));
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawPolygon(hexagon);
    painter.restore();
}

void paintTrashBadge(QPainter& painter, const QRectF& square) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(square);
    painter.setBrush(QColor(0xFF3B30));
    painter.drawEllipse(square.adjusted(1.5, 1.5, -1.5, -1.5));
    // A can: lid, body with a narrower bottom.
    const double w = square.width();
    const QPointF c = square.center();
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(c.x() - w * 0.22, c.y() - w * 0.22, w * 0.44, w * 0.07));
    QPainterPath body;
    body.moveTo(c.x() - w * 0.17, c.y() - w * 0.12);
    body.lineTo(c.x() + w * 0.17, c.y() - w * 0.12);
    body.lineTo(c.x() + w * 0.13, c.y() + w * 0.24);
    body.lineTo(c.x() - w * 0.13, c.y() + w * 0.24);
    body.closeSubpath();
    painter.drawPath(body);
    painter.restore();
}

void paintRecordIcon(QPainter& painter, const QRectF& square, const RecordItem& record, ThumbnailCache& thumbnails,
                     const ViewOptions& options, bool selected) {
    const double side = square.width();
    if (record.id < 0) {
        paintCairnGlyph(painter, square, record.cairnHasContent, cairnTint(record.cairnColor), selected);
        return;
    }
    const int pixels = int(std::ceil(side * painter.device()->devicePixelRatioF()));
    QImage image;
    if (showsPreview(record, options)) image = thumbnails.thumbnail(record.path, side);
    const bool thumbnail = !image.isNull();
    // Type icons are requested in device pixels, and never below 16, whereas the thumbnail above
    // is requested by its side in points.
    if (!thumbnail) image = ThumbnailCache::iconImage(record.path, std::max(16, pixels));
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF fittedSize = QSizeF(image.size()).scaled(square.size(), Qt::KeepAspectRatio);
    // A thumbnail keeps its proportions, so 200 by 100 becomes 48 by 24 in a square of 48; a type
    // icon fills the square.
    if (!thumbnail) fittedSize = square.size();
    QRectF target(QPointF(), fittedSize);
    target.moveCenter(square.center());
    painter.drawImage(target, image);
    if (thumbnail) {
        // The frame takes the colour of the pen the caller left on the painter, made faint.
        QColor hairline = painter.pen().color();
        hairline.setAlphaF(0.15f);
        painter.setPen(QPen(hairline, 0.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(target);
    }
    painter.restore();
    if (showsTrashBadge(record, side)) {
        const double d = trashBadgeDiameter(side);
        paintTrashBadge(painter, QRectF(square.right() - d, square.bottom() - d, d, d));
    }
}

}  // namespace orvane

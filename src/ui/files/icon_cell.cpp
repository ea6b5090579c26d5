/*
 * Measures and paints one cell of the icon grid: icon block, label, optional info line and a row
 * of tag dots, from top to bottom. IconCellStyle's font and height methods feed iconCellLayout,
 * which cuts a cell into rectangles, and paintIconCell draws into those. Sizes depend on the style
 * and not on the record, so cells of one style are equally high. Nothing is kept between calls;
 * selection, hover, highlights and the like arrive in the state argument.
 */
#include "ui/files/icon_cell.h"

#include "base/display_text.h"
#include "store/library_records.h"
#include "ui/files/record_icon.h"
#include "ui/files/record_table_model.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

// Keeps room for a readable label when the icons are small.
constexpr double kMinCellWidth = 90;
constexpr double kCellExtraWidth = 36;
constexpr double kLabelHeightFactor = 2.6;
constexpr double kLabelPaddingX = 5;
constexpr double kLabelPaddingY = 2;
constexpr double kHoverScale = 1.04;
constexpr int kMaxLabelLines = 2;

QFont systemFont(double size, bool monospace) {
    QFont font = monospace ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    font.setPointSizeF(size);
    return font;
}

// Lines of `text` wrapped to `width`; a text that needs more than two lines loses
// characters from its middle until two suffice.
struct WrappedLabel {
    QString text;
    bool elided = false;
};

// Stops counting at three, so a result of 3 means "more than two". Its alignment, wrap mode and
// width must match those in paintLabel, or a label measured as two lines could be drawn as three.
int lineCount(const QString& text, const QFont& font, double width) {
    QTextLayout layout(text, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (++lines > kMaxLabelLines) break;
    }
    layout.endLayout();
    return lines;
}

// Starts with room for two full lines and shrinks it by two average characters a time. This is
// needed because wrapping at words leaves part of the first line empty: at width 100, a text of
// 200 may still take three lines. It gives up once the budget is down to half a line.
WrappedLabel wrapLabel(const QString& text, const QFont& font, double width) {
    if (lineCount(text, font, width) <= kMaxLabelLines) return {text, false};
    const QFontMetricsF metrics(font);
    double budget = width * kMaxLabelLines;
    QString elided = metrics.elidedText(text, Qt::ElideMiddle, budget);
    while (budget > width / 2 && lineCount(elided, font, width) > kMaxLabelLines) {
        budget -= metrics.averageCharWidth() * 2;
        elided = metrics.elidedText(text, Qt::ElideMiddle, budget);
    }
    return {elided, true};
}

}  // namespace

// An icon of 64 gives 100; one of 32 would give 68 and is raised to 90.
double iconCellMinWidth(double iconSize) { return std::max(iconSize + kCellExtraWidth, kMinCellWidth); }

int iconGridColumnCount(double width, double iconSize) {
    const double m = iconCellMinWidth(iconSize);
    // Charges a column gap to the last column as well, so the count errs on the low side rather
    // than overflowing the width.
    const double fits = (width - 2 * kIconGridPadding) / (m + kIconGridColumnSpacing);
    const int n = fits > 0 ? int(fits) : 0;
    // Never returns 0, even for a width smaller than the padding, so callers can divide by it.
    return n < 2 ? 1 : n;
}

QString iconItemInfo(const RecordItem& record) {
    // With a negative id, size is a number of items, not bytes, so this test has to come first.
    if (record.id < 0) return itemCountText(record.size);
    if (record.missing) return QStringLiteral("\u2014");
    return QString::fromStdString(byteCountText(record.size));
}

// Two points below the label but at least 9: 13 gives 11, 10 gives 9.
double itemInfoFontSize(double labelSize) { return std::max(labelSize - 2, 9.0); }

// Caps the text at 10 points under icons smaller than 56: a size of 13 becomes 10 at icon size 48
// and stays 13 at 56.
double iconLabelSize(double textSize, double iconSize) { return iconSize < 56 ? std::min(textSize, 10.0) : textSize; }

// Needs a removable volume with a known UUID that isn't mounted. Without a UUID there is nothing
// to compare, and the record doesn't count as offline.
bool isOffline(const RecordItem& record, const std::unordered_set<std::string>& mountedVolumeUUIDs) {
    return record.id >= 0 && record.volumeRemovable && record.volumeUUID &&
           !mountedVolumeUUIDs.contains(*record.volumeUUID);
}

QString iconCellTooltip(const RecordItem& record, bool searchHasTerms) {
    const QString name = QString::fromStdString(record.name);
    if (searchHasTerms && record.matchKind == MatchKind::meaning)
        return name + QString::fromUtf8(" \u2014 Related by meaning \u2014 your words aren\u2019t in this file");
    return name;
}

QFont IconCellStyle::labelFont() const { return systemFont(labelSize, monospace); }

QFont IconCellStyle::itemInfoFont() const { return systemFont(itemInfoFontSize(labelSize), false); }

double IconCellStyle::labelHeight() const {
    // Two lines of the font as drawn, never less than the nominal frame.
    const double lines = kMaxLabelLines * QFontMetricsF(labelFont()).lineSpacing() + 2 * kLabelPaddingY;
    return std::ceil(std::max(labelSize * kLabelHeightFactor, lines));
}

// Has to add up the same parts as iconCellLayout, in step with it; otherwise rows would overlap or
// leave gaps. The tag row is counted even for untagged records.
double IconCellStyle::height() const {
    double height = iconSize + 2 * kIconBlockPadding + kIconCellSpacing + labelHeight();
    if (showItemInfo) height += kIconCellSpacing + std::ceil(QFontMetricsF(itemInfoFont()).height());
    return height + kIconCellSpacing + kTagDotSide;
}

// Works downwards from the top of the cell, so a taller cell has its spare room at the bottom.
// Without the info line, itemInfo stays an empty rectangle and the tags move up.
IconCellLayout iconCellLayout(const QRectF& cell, const IconCellStyle& style) {
    IconCellLayout layout;
    const double block = style.iconSize + 2 * kIconBlockPadding;
    double y = cell.top();
    layout.iconBlock = QRectF(cell.center().x() - block / 2, y, block, block);
    y += block + kIconCellSpacing;
    layout.label = QRectF(cell.left(), y, cell.width(), style.labelHeight());
    y += layout.label.height();
    if (style.showItemInfo) {
        y += kIconCellSpacing;
        const double height = std::ceil(QFontMetricsF(style.itemInfoFont()).height());
        layout.itemInfo = QRectF(cell.left() + 4, y, cell.width() - 8, height);
        y += height;
    }
    y += kIconCellSpacing;
    layout.tags = QRectF(cell.left(), y, cell.width(), kTagDotSide);
    return layout;
}

namespace {

// Draws the name in one of three looks. Offline comes before missing, and both switch off the
// meaning mark, the highlights and the selection pill. Black text is kept only where the pill is
// drawn behind it.
void paintLabel(QPainter& painter, const QRectF& area, const RecordItem& record, const IconCellStyle& style,
                const IconCellState& state, const QPalette& palette) {
    QFont font = style.labelFont();
    QColor colour = state.selected ? QColor(Qt::black) : palette.color(QPalette::Text);
    bool marked = true;
    if (state.offline) {
        colour = withAlpha(palette.color(QPalette::Text), 0.62);
        marked = false;
    } else if (record.missing) {
        font.setItalic(true);
        colour = withAlpha(QColor(Qt::red), 0.85);
        marked = false;
    }
    QString name = QString::fromStdString(record.name);
    // Added at the end so that the highlight positions still fit the name, and before wrapping so
    // that its width is counted.
    if (marked && state.meaningMark) name += QStringLiteral(" \u2248");
    const double width = area.width() - 2 * kLabelPaddingX;
    const WrappedLabel wrapped = wrapLabel(name, font, width);

    QTextLayout layout(wrapped.text, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // Highlights are positions in the full name; once characters are cut from the middle they
    // would mark the wrong ones.
    if (marked && !wrapped.elided) {
        QList<QTextLayout::FormatRange> formats;
        for (auto [begin, end] : state.highlights) {
            QTextLayout::FormatRange format;
            format.start = begin;
            // The end is exclusive: 3 to 7 marks four characters from position 3.
            format.length = end - begin;
            format.format.setBackground(withAlpha(QColor(Qt::yellow), 0.85));
            format.format.setForeground(QColor(Qt::black));
            formats << format;
        }
        layout.setFormats(formats);
    }
    layout.beginLayout();
    double y = 0;
    double widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        // Gathers the widest line and, in y, the total height, so that the pill fits the wrapped
        // text and not the whole label area.
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    const QPointF origin(area.left() + kLabelPaddingX, area.top() + kLabelPaddingY);
    // Drawn before the text so that it lies behind it. Lines of 60 at the widest give a pill 70
    // wide.
    if (marked && state.selected) {
        const QRectF pill(area.center().x() - widest / 2 - kLabelPaddingX, area.top(), widest + 2 * kLabelPaddingX,
                          y + 2 * kLabelPaddingY);
        painter.setPen(Qt::NoPen);
        painter.setBrush(honeyColor());
        painter.drawRoundedRect(pill, 5, 5);
    }
    painter.setPen(colour);
    layout.draw(&painter, origin);
}

}  // namespace

void paintIconCell(QPainter& painter, const QRectF& cell, const RecordItem& record, const IconCellStyle& style,
                   const IconCellState& state, ThumbnailCache& thumbnails, const ViewOptions& options,
                   const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const IconCellLayout layout = iconCellLayout(cell, style);

    // Icon block, enlarged a little under the pointer.
    painter.save();
    const bool enlarge = state.hovering && !state.selected && !state.reduceMotion;
    if (enlarge) {
        const QPointF centre = layout.iconBlock.center();
        // Moving the centre to the origin and back makes the icon grow evenly on all sides instead
        // of away from the top left corner.
        painter.translate(centre);
        painter.scale(kHoverScale, kHoverScale);
        painter.translate(-centre);
    }
    // Stays invalid when the cell is neither selected nor hovered, and then no background is
    // drawn. Selection wins over hover.
    QColor tint;
    if (state.selected) tint = withAlpha(palette.color(QPalette::Text), 0.25);
    else if (state.hovering) tint = withAlpha(honeyColor(), 0.1);
    if (tint.isValid()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawRoundedRect(layout.iconBlock, 6, 6);
    }
    const QRectF square = layout.iconBlock.adjusted(kIconBlockPadding, kIconBlockPadding, -kIconBlockPadding,
                                                    -kIconBlockPadding);
    paintRecordIcon(painter, square, record, thumbnails, options, state.selected);
    painter.restore();

    if (state.offline) {
        // A drive badge in the block's bottom-trailing corner.
        const double side = 11 + 2 * 2;
        const QRectF badge(layout.iconBlock.right() - side, layout.iconBlock.bottom() - side, side, side);
        // A disc in the window colour separates the small drive from the icon beneath it.
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.color(QPalette::Window));
        painter.drawEllipse(badge);
        const QColor orange(0xFF9500);
        const QRectF drive = badge.adjusted(3.5, 5.5, -3.5, -4);
        painter.setPen(QPen(orange, 1.4));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(drive, 1.5, 1.5);
        painter.drawLine(QPointF(badge.center().x() - 2, badge.top() + 2.5),
                         QPointF(badge.center().x() + 2, badge.top() + 5.5));
        painter.drawLine(QPointF(badge.center().x() + 2, badge.top() + 2.5),
                         QPointF(badge.center().x() - 2, badge.top() + 5.5));
    }

    // While renaming, the name is left out but its rectangle stays reserved, so nothing below it
    // moves.
    if (!state.renaming) paintLabel(painter, layout.label, record, style, state, palette);

    if (style.showItemInfo) {
        painter.setFont(style.itemInfoFont());
        // The line lies outside the honey pill, so it keeps the text colour.
        painter.setPen(withAlpha(palette.color(QPalette::Text), state.selected ? 0.7 : 0.62));
        const QFontMetricsF metrics(painter.font());
        painter.drawText(layout.itemInfo, Qt::AlignHCenter | Qt::AlignVCenter,
                         metrics.elidedText(iconItemInfo(record), Qt::ElideRight, layout.itemInfo.width()));
    }

    // Colours beyond the maximum are left out.
    const int dots = std::min<int>(kMaxTagDots, int(state.tagColors.size()));
    if (dots > 0) {
        // There is one gap fewer than there are dots; starting half the total left of the middle
        // centres the row for any number of them.
        const double total = dots * kTagDotSide + (dots - 1) * kTagDotSpacing;
        double x = layout.tags.center().x() - total / 2;
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < dots; ++i) {
            painter.setBrush(state.tagColors[std::size_t(i)]);
            painter.drawEllipse(QRectF(x, layout.tags.top(), kTagDotSide, kTagDotSide));
            x += kTagDotSide + kTagDotSpacing;
        }
    }
    painter.restore();
}

}  // namespace orvane

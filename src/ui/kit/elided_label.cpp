/*
 * Fits a text into the width the label currently has, cutting each line in the middle where
 * needed. Changing the text, changing the separator and resizing all end in elide(), which shows
 * what lines() returns for that width; the height functions count the same lines, so text and
 * height agree. The whole text stays in full_, so a wider label brings back what was cut.
 */
#include "ui/kit/elided_label.h"

#include <QFontMetricsF>

#include <cmath>

namespace orvane {

MiddleElidedLabel::MiddleElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    // Ignored lets a layout make the label narrower than its text; otherwise the text's own width
    // would hold the layout open.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFullText(text);
}

void MiddleElidedLabel::setFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    setAccessibleName(text);
    elide();
    updateGeometry();
}

void MiddleElidedLabel::setWrapsAt(const QString& separator) {
    separator_ = separator;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(!separator.isEmpty());
    setSizePolicy(policy);
    elide();
    updateGeometry();
}

QStringList MiddleElidedLabel::lines(int width) const {
    const QFontMetrics metrics = fontMetrics();
    QStringList lines;
    if (separator_.isEmpty()) {
        lines << full_;
    } else {
        const QStringList parts = full_.split(separator_);
        QString line = parts.front();
        // Lines are filled greedily: with "/" as separator and room for five equally wide
        // characters, "ab/cd/ef" becomes "ab/cd" and "ef".
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QString longer = line + separator_ + parts[i];
            if (metrics.horizontalAdvance(longer) <= width) {
                line = longer;
            } else {
                lines << line;
                line = parts[i];
            }
        }
        // The line still being filled is added last, so there is at least one line even for an
        // empty text.
        lines << line;
    }
    for (QString& line : lines) line = metrics.elidedText(line, Qt::ElideMiddle, width);
    return lines;
}

int MiddleElidedLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const auto count = lines(width - margins.left() - margins.right()).size();
    // Three lines take one font height plus two line spacings.
    return fontMetrics().height() + int(count - 1) * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

QSize MiddleElidedLabel::minimumSizeHint() const {
    const int height = hasHeightForWidth() && width() > 0 ? heightForWidth(width()) : QLabel::minimumSizeHint().height();
    return {0, height};
}

QSize MiddleElidedLabel::sizeHint() const {
    // The text is shortened by its exact advance, which the whole-pixel one
    // rounds down: asked for that, a name would lose a letter to "…". The
    // frame and margins come on top.
    const int full = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(full_))) + 1 + width() - contentsRect().width();
    const int height = hasHeightForWidth() && width() > 0 ? heightForWidth(width()) : QLabel::sizeHint().height();
    return {full, height};
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void MiddleElidedLabel::elide() {
    const QString shown = lines(contentsRect().width()).join('\n');
    // setText() can cause a new layout and with it another resize, so an unchanged result ends
    // here.
    if (shown == text()) return;
    setText(shown);
    // Not every container asks a child its height for a width: the lines' height is held as the least.
    if (hasHeightForWidth()) setMinimumHeight(heightForWidth(width()));
}

}  // namespace orvane

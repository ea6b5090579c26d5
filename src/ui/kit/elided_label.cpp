#include "ui/kit/elided_label.h"

namespace orvane {

MiddleElidedLabel::MiddleElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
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
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QString longer = line + separator_ + parts[i];
            if (metrics.horizontalAdvance(longer) <= width) {
                line = longer;
            } else {
                lines << line;
                line = parts[i];
            }
        }
        lines << line;
    }
    for (QString& line : lines) line = metrics.elidedText(line, Qt::ElideMiddle, width);
    return lines;
}

int MiddleElidedLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const auto count = lines(width - margins.left() - margins.right()).size();
    return fontMetrics().height() + int(count - 1) * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

QSize MiddleElidedLabel::minimumSizeHint() const {
    const int height = hasHeightForWidth() && width() > 0 ? heightForWidth(width()) : QLabel::minimumSizeHint().height();
    return {0, height};
}

QSize MiddleElidedLabel::sizeHint() const {
    const int full = fontMetrics().horizontalAdvance(full_);
    const int height = hasHeightForWidth() && width() > 0 ? heightForWidth(width()) : QLabel::sizeHint().height();
    return {full, height};
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void MiddleElidedLabel::elide() {
    const QString shown = lines(contentsRect().width()).join('\n');
    if (shown == text()) return;
    setText(shown);
    // Not every container asks a child its height for a width: the lines' height is held as the least.
    if (hasHeightForWidth()) setMinimumHeight(heightForWidth(width()));
}

}  // namespace orvane

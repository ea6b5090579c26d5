/*
 * Builds a centred column of symbol, title and description once, in the constructor, and
 * afterwards only changes what the three labels hold. Each call to setContent replaces all three
 * parts and keeps the symbol's name, from which drawSymbol makes the picture. The name has to be
 * kept because a pixmap has its colours and pixel density fixed when it is drawn, so a change of
 * palette or style draws it again from the name.
 */
#include "ui/files/placeholder_card.h"

#include "ui/files/record_icon.h"
#include "ui/kit/theme.h"

#include <QEvent>
#include <QIcon>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace orvane {

namespace {

// The widest a description runs before it wraps, so that it reads as a paragraph.
constexpr int kDescriptionWidth = 380;

}  // namespace

PlaceholderCard::PlaceholderCard(QWidget* parent) : QWidget(parent) {
    setObjectName("placeholderCard");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(6);
    layout->addStretch(1);
    symbolLabel_ = new QLabel(this);
    symbolLabel_->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbolLabel_);
    layout->addSpacing(4);
    title_ = new QLabel(this);
    title_->setObjectName("placeholderTitle");
    QFont font = title_->font();
    font.setPointSizeF(font.pointSizeF() + 3);
    font.setWeight(QFont::DemiBold);
    title_->setFont(font);
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    layout->addWidget(title_);
    description_ = new QLabel(this);
    description_->setObjectName("placeholderDescription");
    description_->setAlignment(Qt::AlignCenter);
    description_->setWordWrap(true);
    description_->setMaximumWidth(kDescriptionWidth);
    description_->setForegroundRole(QPalette::PlaceholderText);
    // Centred between two stretches, so that it takes its full width before it wraps.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // The factor of 100 against 1 on each side gives the label nearly the whole row until it
    // reaches its maximum width; the rest is then split evenly between the two sides.
    row->addWidget(description_, 100);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
}

void PlaceholderCard::setContent(const QString& title, const QString& symbol, const QString& description) {
    title_->setText(title);
    description_->setText(description);
    description_->setVisible(!description.isEmpty());
    symbol_ = symbol;
    setAccessibleName(title);
    setAccessibleDescription(description);
    drawSymbol();
}

QString PlaceholderCard::title() const { return title_->text(); }
QString PlaceholderCard::description() const { return description_->text(); }

void PlaceholderCard::drawSymbol() {
    const qreal ratio = devicePixelRatioF();
    // Allocated in device pixels and then told its ratio, so that the painting below still counts
    // in 48 units: at a ratio of 2 the pixmap holds 96 by 96 pixels.
    QPixmap pixmap(QSize(kSymbolSide, kSymbolSide) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    if (symbol_ == "hexagon" || symbol_ == "hexagon.fill") {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        paintCairnGlyph(painter, QRectF(0, 0, kSymbolSide, kSymbolSide), symbol_ == "hexagon.fill", honeyColor(), false);
    } else {
        // Symbolic icons drawn in the text's secondary colour, so they follow light and dark.
        const QColor ink = palette().color(QPalette::PlaceholderText);
        QIcon icon = Theme::symbol(symbol_, ink, kSymbolSide);
        // A name that yields no icon falls back to the information symbol, so a wrong name still
        // shows something.
        if (icon.isNull()) icon = Theme::symbol("dialog-information-symbolic", ink, kSymbolSide);
        pixmap = icon.pixmap(QSize(kSymbolSide, kSymbolSide), ratio);
    }
    symbolLabel_->setPixmap(pixmap);
    symbolLabel_->setVisible(!symbol_.isEmpty());
}

void PlaceholderCard::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) drawSymbol();
    QWidget::changeEvent(event);
}

}  // namespace orvane

/*
 * Builds one card with three child widgets stacked in a single layout: the offer, a busy note and
 * a failure message. present() shows one of them, or hides the whole card, and the constructor
 * ends by calling it so that a new card starts hidden. The buttons call the public functions
 * improve and decline and change nothing on the card themselves, so the next state comes when the
 * owner calls present() again.
 */
#include "ui/overview/search_upgrade_offer.h"

#include "ui/kit/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvane {
namespace {

constexpr int kPadding = 16;
constexpr qreal kCornerRadius = 12;

// The colour is given as a palette role, not a fixed colour, so the text follows the palette when
// it changes.
QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

}  // namespace

// The colours are written into the style sheet when the button is made: hover is the honey 10%
// lighter, the focus border the honey darkened by a factor of 1.5.
QPushButton* honeyPushButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    const QColor honey = Theme::honey();
    button->setStyleSheet(QString("QPushButton { background: %1; color: black; border: none; border-radius: 6px;"
                                  " padding: 5px 14px; font-weight: 600; }"
                                  " QPushButton:hover { background: %2; }"
                                  " QPushButton:focus { border: 2px solid %3; }")
                              .arg(honey.name(), honey.lighter(110).name(), honey.darker(150).name()));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}


SearchUpgradeOffer::SearchUpgradeOffer(QWidget* parent) : QWidget(parent) {
    setObjectName("searchUpgradeOffer");
    setAccessibleName("Make search better");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);

    // The offer.
    offer_ = new QWidget(this);
    auto* column = new QVBoxLayout(offer_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* icon = new QLabel(offer_);
    icon->setPixmap(Theme::symbol("system-search-symbolic", Theme::honey(), 16).pixmap(16, 16));
    header->addWidget(icon);
    auto* title = new QLabel("Make search better?", offer_);
    QFont headline = title->font();
    headline.setWeight(QFont::DemiBold);
    headline.setPixelSize(13);
    title->setFont(headline);
    header->addWidget(title);
    header->addStretch(1);
    column->addLayout(header);
    auto* text = secondaryLabel(
        QString("Orvane can download a stronger search model \u2014 about %1 MB, once \u2014 and re-read your library "
                "with it. Results get noticeably better, and searching in other languages starts working properly."
                "\n\nIt runs in the background and your files stay on this computer. Search keeps working the whole "
                "time.")
            .arg(kSearchModelDownloadMegabytes),
        offer_);
    text->setObjectName("searchUpgradeText");
    column->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto* improveButton = honeyPushButton("Improve Search", offer_);
    improveButton->setObjectName("searchUpgradeImprove");
    // The function is looked up at the click, so the owner may set it after building the card;
    // while it is unset a click does nothing.
    connect(improveButton, &QPushButton::clicked, this, [this] {
        if (improve) improve();
    });
    buttons->addWidget(improveButton);
    auto* notNow = new QPushButton("Not Now", offer_);
    notNow->setObjectName("searchUpgradeNotNow");
    connect(notNow, &QPushButton::clicked, this, [this] {
        if (decline) decline();
    });
    buttons->addWidget(notNow);
    buttons->addStretch(1);
    auto* later = new QLabel("You can change this later in Settings \u25b8 Index.", offer_);
    QFont caption = later->font();
    caption.setPixelSize(11);
    later->setFont(caption);
    later->setForegroundRole(QPalette::PlaceholderText);
    buttons->addWidget(later);
    column->addLayout(buttons);
    layout->addWidget(offer_);

    // The note while the model downloads and loads.
    progress_ = new QWidget(this);
    auto* row = new QHBoxLayout(progress_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* busy = new QProgressBar(progress_);
    // Equal minimum and maximum put the bar in its busy state, moving without a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(60, 6);
    busy->setAccessibleName("Improving search quality");
    row->addWidget(busy);
    row->addWidget(secondaryLabel("Improving search quality\u2026", progress_));
    row->addStretch(1);
    layout->addWidget(progress_);

    // Why an approved download did not come, and another try.
    failed_ = new QWidget(this);
    auto* failedRow = new QHBoxLayout(failed_);
    failedRow->setContentsMargins(0, 0, 0, 0);
    failedRow->setSpacing(10);
    failure_ = secondaryLabel("", failed_);
    failure_->setObjectName("searchUpgradeFailure");
    // The stretch gives the message the row's spare width to wrap in, and the button keeps its own
    // size.
    failedRow->addWidget(failure_, 1);
    auto* again = new QPushButton("Try Again", failed_);
    again->setObjectName("searchUpgradeTryAgain");
    connect(again, &QPushButton::clicked, this, [this] {
        if (improve) improve();
    });
    failedRow->addWidget(again);
    layout->addWidget(failed_);

    // Without this call all three child widgets would appear together as soon as the parent is
    // shown.
    present(SearchOfferCard::hidden);
}

// The failure text is replaced on each call, so leaving the argument out also clears the sentence
// of an earlier failure.
void SearchUpgradeOffer::present(SearchOfferCard card, const std::string& failure) {
    card_ = card;
    offer_->setVisible(card == SearchOfferCard::offer);
    progress_->setVisible(card == SearchOfferCard::progress);
    failed_->setVisible(card == SearchOfferCard::failed);
    failure_->setText(QString::fromStdString(failure));
    // Hiding the card itself, not just its children, makes the parent's layout give its padding no
    // room either.
    setVisible(card != SearchOfferCard::hidden);
}

void SearchUpgradeOffer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // A 1-pixel pen is centred on its path, so the box is drawn in by half a pixel. On a card 100
    // wide the path runs from 0.5 to 99.5 and the line covers whole pixels at both edges.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor border = Theme::honey();
    border.setAlphaF(0.28f);
    p.setPen(QPen(border, 1));
    // Read at each paint, so the fill follows a switch between light and dark.
    p.setBrush(Theme::colors(Theme::isDark(palette())).surface);
    p.drawRoundedRect(box, kCornerRadius, kCornerRadius);
}

}  // namespace orvane

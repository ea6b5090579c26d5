/*
 * Builds a stack of two pages: a column with symbol, headline, progress bar and texts, and a
 * player that is added only once a converted copy exists. The service's state, read once at
 * construction and then delivered by the observer, goes through one render function that picks the
 * page and rewrites the column for failure or progress. Construction subscribes, draws, then
 * schedules the request; destruction unsubscribes before it cancels. The service is not owned and
 * is still used in the destructor, so it must outlive the card.
 */
#include "ui/preview/undecodable_media_card.h"

#include "ui/preview/media_player_preview.h"
#include "ui/kit/theme.h"

#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace orvane {

namespace {

constexpr int kSymbolSide = 40;
constexpr int kMargin = 24;
constexpr int kBarWidth = 220;
constexpr int kSpinnerWidth = 80;
constexpr int kSentenceWidth = 420;
constexpr int kCaptionWidth = 360;
// Finer than the bar's 220 pixels, so each step moves it by less than a pixel.
constexpr int kProgressSteps = 1000;
constexpr const char* kNoHelper = "The media helper is missing from this copy of Orvane.";

QColor secondary(const QPalette& palette) {
    QColor ink = palette.color(QPalette::WindowText);
    ink.setAlphaF(0.7f);
    return ink;
}

QColor tertiary(const QPalette& palette) {
    QColor ink = palette.color(QPalette::WindowText);
    ink.setAlphaF(0.5f);
    return ink;
}

void paintText(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// A `maxWidth` of 0 means one unwrapped line with no width limit.
QLabel* centredLabel(QWidget* parent, const char* name, int maxWidth) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(maxWidth > 0);
    if (maxWidth > 0) label->setMaximumWidth(maxWidth);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

}  // namespace

UndecodableMediaCard::UndecodableMediaCard(const QString& path, MediaRemux* remux, QWidget* parent)
    : PreviewWidget(parent), path_(path), remux_(remux) {
    setKind(PreviewKind::undecodableMedia);
    setObjectName("undecodableMediaCard");
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);

    status_ = new QWidget(this);
    auto* column = new QVBoxLayout(status_);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->addStretch(1);
    symbol_ = centredLabel(status_, "remuxSymbol", 0);
    headline_ = centredLabel(status_, "remuxHeadline", 0);
    QFont headlineFont = headline_->font();
    headlineFont.setBold(true);
    headlineFont.setPointSizeF(headlineFont.pointSizeF() + 1);
    headline_->setFont(headlineFont);
    progress_ = new QProgressBar(status_);
    progress_->setObjectName("remuxProgress");
    progress_->setAccessibleName("Conversion progress");
    progress_->setTextVisible(false);
    progress_->setFixedHeight(6);
    detail_ = centredLabel(status_, "remuxDetail", kSentenceWidth);
    caption_ = centredLabel(status_, "remuxCaption", kCaptionWidth);
    QFont captionFont = caption_->font();
    // The caption is 1.5 points smaller than the default but never under 8: 11 gives 9.5, while 9
    // would give 7.5 and becomes 8.
    captionFont.setPointSizeF(std::max(8.0, captionFont.pointSizeF() - 1.5));
    caption_->setFont(captionFont);
    // The fixed-size parts sit at their size in the middle; the texts take the
    // column's width up to their own limit (centred by the layout), so that
    // they wrap at that width rather than at a guess.
    column->addWidget(symbol_, 0, Qt::AlignHCenter);
    column->addWidget(headline_);
    column->addWidget(progress_, 0, Qt::AlignHCenter);
    column->addWidget(detail_);
    column->addWidget(caption_);
    column->addStretch(1);
    stack_->addWidget(status_);

    if (remux_) {
        // The service reports changes for every file it handles, so those of other paths are
        // dropped here.
        observer_ = remux_->changes().add([this](const std::string& path, const MediaRemux::State& state) {
            if (path == path_.toStdString()) render(state);
        });
        // Drawn at once, so a copy that is already Ready brings up the player without waiting for
        // the timer.
        render(remux_->state(path_.toStdString()));
        QPointer<UndecodableMediaCard> self(this);
        // With the card as its context, the timer is dropped when the card is destroyed within the
        // pause, and the request is never made.
        QTimer::singleShot(kPrepareDelay, this, [self] {
            if (self && self->remux_) self->remux_->prepare(self->path_.toStdString());
        });
    } else {
        render(MediaRemux::Failed{kNoHelper});
    }
}

UndecodableMediaCard::~UndecodableMediaCard() {
    if (!remux_) return;
    // Unsubscribed first, so that a state change caused by the cancel cannot call render on a card
    // being destroyed.
    remux_->changes().remove(observer_);
    remux_->cancel(path_.toStdString());
}

// Tests the label's own hidden flag rather than its visibility, so the answer is right even before
// the card is on screen.
QString UndecodableMediaCard::headline() const { return headline_->isHidden() ? QString() : headline_->text(); }
QString UndecodableMediaCard::detail() const { return detail_->text(); }
QString UndecodableMediaCard::caption() const { return caption_->text(); }

void UndecodableMediaCard::render(const MediaRemux::State& state) {
    if (const auto* ready = std::get_if<MediaRemux::Ready>(&state)) {
        const QString copy = QString::fromStdString(ready->copy);
        // A later Ready state loads its copy into the existing player instead of stacking a second
        // one.
        if (!player_) {
            player_ = new MediaPlayerPreview(copy, this);
            stack_->addWidget(player_);
        } else {
            player_->view()->load(copy);
        }
        stack_->setCurrentWidget(player_);
        return;
    }
    // Without a player the column is the only page and already current; with one, a state that is
    // no longer Ready has to bring the column back.
    if (player_) stack_->setCurrentWidget(status_);
    // Colours and symbol are taken from the card's palette on every pass, so a changed palette
    // shows from the next state on.
    const QPalette& palette = this->palette();
    symbol_->setPixmap(Theme::symbol("video-x-generic-symbolic", secondary(palette), kSymbolSide)
                           .pixmap(kSymbolSide, kSymbolSide));
    const QString extension = QFileInfo(path_).suffix().toUpper();
    paintText(detail_, secondary(palette));
    paintText(caption_, tertiary(palette));

    if (const auto* failed = std::get_if<MediaRemux::Failed>(&state)) {
        headline_->setText("Can't play this " + extension + " file");
        headline_->show();
        progress_->hide();
        detail_->setText(QString::fromStdString(failed->sentence));
        caption_->setText("Its speech and on-screen text are still read for search.");
        status_->layout()->setSpacing(10);
        return;
    }
    // Undoes what a failure set, since a conversion may follow one on the same widgets.
    status_->layout()->setSpacing(12);
    headline_->hide();
    progress_->show();
    // Anything neither Ready nor Failed lands here; without a known fraction it gets the busy bar.
    const auto* working = std::get_if<MediaRemux::Working>(&state);
    if (working && working->fraction) {
        progress_->setRange(0, kProgressSteps);
        progress_->setValue(static_cast<int>(std::lround(*working->fraction * kProgressSteps)));
        progress_->setFixedWidth(kBarWidth);
        // Cut rather than rounded, so 100% appears only when the fraction reaches 1: 0.9996 fills
        // the bar to 1000 but still reads 99%.
        const long long percent = static_cast<long long>(*working->fraction * 100);
        detail_->setText(QString("Preparing to play\u2026 %1%").arg(percent));
    } else {
        // An empty range turns a QProgressBar into a busy indicator.
        progress_->setRange(0, 0);
        progress_->setFixedWidth(kSpinnerWidth);
        detail_->setText("Preparing to play\u2026");
    }
    caption_->setText(extension + " needs converting once; Orvane keeps the result so next time is instant.");
}

}  // namespace orvane

/*
 * Shows the selected record's preview on a borderless black window covering one screen, with a
 * caption that fades out. Opening observes the model and puts an event filter on the whole
 * application; closing removes the filter and drops the preview but keeps the model observed. A
 * key press goes through the filter to the key rules, which move the model's selection, switch
 * between one and two pages, close the viewer or let the key go on to the preview. The preview is
 * not changed directly when the selection moves: the model's notification leads to a refresh,
 * which rebuilds it only for a different record.
 */
#include "ui/preview/full_screen_viewer.h"

#include "library/library_view_model.h"
#include "ui/files/placeholder_card.h"
#include "ui/preview/preview_dispatch.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace orvane {

namespace {

using Property = LibraryViewModel::Property;
using FullScreenRules::Action;
using FullScreenRules::Key;

// Digits, letters and space all become `other`, so the rules can tell them apart only by the text
// passed beside the key.
Key keyOf(int key) {
    switch (key) {
    case Qt::Key_Up: return Key::up;
    case Qt::Key_Down: return Key::down;
    case Qt::Key_Left: return Key::left;
    case Qt::Key_Right: return Key::right;
    case Qt::Key_PageUp: return Key::pageUp;
    case Qt::Key_PageDown: return Key::pageDown;
    case Qt::Key_Home: return Key::home;
    case Qt::Key_End: return Key::end;
    case Qt::Key_Escape: return Key::escape;
    default: return Key::other;
    }
}

// The screen of the window the user works in, else the primary one; none only without any screen.
QScreen* targetScreen() {
    if (QWidget* active = QApplication::activeWindow()) {
        if (QScreen* screen = active->screen()) return screen;
    }
    if (QScreen* primary = QGuiApplication::primaryScreen()) return primary;
    const auto screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.front();
}

}  // namespace

// The card, caption, fade and timer are made once and reused; only the preview is replaced, going
// into the layout ahead of them.
FullScreenViewer::FullScreenViewer(ThumbnailCache& thumbnails)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), thumbnails_(thumbnails) {
    setObjectName("fullScreenViewer");
    setAccessibleName("Full Screen Preview");
    setWindowTitle("Full Screen Preview");
    QPalette dark = palette();
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 170));
    dark.setColor(QPalette::Base, QColor(28, 28, 28));
    dark.setColor(QPalette::Button, QColor(45, 45, 45));
    dark.setColor(QPalette::ButtonText, Qt::white);
    setPalette(dark);
    setAutoFillBackground(true);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    card_ = new PlaceholderCard(this);
    card_->setContent("Nothing Selected", "text-x-generic-symbolic", "Select a file, or press Esc.");
    layout_->addWidget(card_, 1);

    caption_ = new QLabel(this);
    caption_->setObjectName("fullScreenCaption");
    caption_->setAlignment(Qt::AlignCenter);
    caption_->setContentsMargins(14, 7, 14, 7);
    caption_->setStyleSheet("QLabel { color: white; background: rgba(60, 60, 60, 190); border-radius: 14px; }");
    // The caption owns this effect, and the fade animates the effect's opacity. restartCaption
    // casts the caption's effect back to this type, so the two must change together.
    auto* opacity = new QGraphicsOpacityEffect(caption_);
    opacity->setOpacity(1);
    caption_->setGraphicsEffect(opacity);
    layout_->addWidget(caption_, 0, Qt::AlignHCenter);
    layout_->addSpacing(18);
    fade_ = new QPropertyAnimation(opacity, "opacity", this);
    fade_->setDuration(kCaptionFadeMillis);
    fade_->setEasingCurve(QEasingCurve::InOutQuad);
    captionTimer_ = new QTimer(this);
    captionTimer_->setSingleShot(true);
    captionTimer_->setInterval(kCaptionShownMillis);
    connect(captionTimer_, &QTimer::timeout, this, [this] {
        fade_->stop();
        fade_->setStartValue(1.0);
        fade_->setEndValue(0.0);
        fade_->start();
    });
}

// The observer captures `this`, so it has to be withdrawn before the viewer goes away.
FullScreenViewer::~FullScreenViewer() {
    if (model_) model_->unobserve(token_);
}

// isHidden, unlike isVisible, does not depend on the window being shown: the card counts as
// present even before the viewer is on screen.
PlaceholderCard* FullScreenViewer::card() const { return card_->isHidden() ? nullptr : card_; }

void FullScreenViewer::toggle(std::shared_ptr<LibraryViewModel> model) {
    if (isVisible()) {
        closeViewer();
    } else {
        open(std::move(model));
    }
}

void FullScreenViewer::open(std::shared_ptr<LibraryViewModel> model) {
    // With no record to show the viewer doesn't open, so the card appears only when the selection
    // empties while the viewer is up.
    if (!model || !FullScreenRules::shownRecord(model->selectedRecords())) return;
    // Reopening with the same model keeps the existing observer; a second one would overwrite the
    // token needed to withdraw the first.
    if (model_ != model) {
        if (model_) model_->unobserve(token_);
        model_ = std::move(model);
        token_ = model_->observe([this](Property property) { modelChanged(static_cast<int>(property)); });
    }
    // The screen is picked before the viewer activates itself, while the active window is still
    // the one the user was working in.
    if (QScreen* screen = targetScreen()) setGeometry(screen->geometry());
    shownId_.reset();
    refresh(true);
    showFullScreen();
    raise();
    activateWindow();
    // Installing the same filter again only moves it to the front, so opening twice does not
    // handle a key twice.
    qApp->installEventFilter(this);
}

void FullScreenViewer::closeViewer() {
    qApp->removeEventFilter(this);
    hide();
    if (preview_) {
        // Closing can be started by a key event still being delivered to a widget inside the
        // preview, so deletion waits for the event loop.
        preview_->deleteLater();
        preview_ = nullptr;
    }
    shownId_.reset();
}

void FullScreenViewer::modelChanged(int raw) {
    // Changes made while hidden can be ignored because open() always rebuilds.
    if (!isVisible()) return;
    const auto property = static_cast<Property>(raw);
    if (property == Property::selectedRecordIDs || property == Property::records || property == Property::everything)
        refresh(false);
}

// Without `rebuild`, an unchanged id returns early, so the current preview and its state survive
// notifications that leave the same record selected. Two empty ids also count as equal.
void FullScreenViewer::refresh(bool rebuild) {
    const auto shown = model_ ? FullScreenRules::shownRecord(model_->selectedRecords()) : std::nullopt;
    const std::optional<std::int64_t> id = shown ? std::optional(shown->id) : std::nullopt;
    if (!rebuild && id == shownId_) return;
    shownId_ = id;
    if (preview_) {
        // Deletion comes later, so the old preview is hidden now to give up its place in the
        // layout to the new one or the card.
        preview_->hide();
        preview_->deleteLater();
        preview_ = nullptr;
    }
    if (!shown) {
        card_->show();
        caption_->hide();
        return;
    }
    card_->hide();
    PreviewRequest request;
    request.record = *shown;
    request.zoomPercent = 100;
    request.twoUp = twoUp_;
    request.pageKeys = PageKeys::horizontal;
    preview_ = PreviewDispatch::makePreview(request, PreviewServices{model_, &thumbnails_}, this);
    // Index 0 keeps the preview above the caption.
    layout_->insertWidget(0, preview_, 1);
    preview_->show();
    if (QWidget* target = preview_->keyTarget()) target->setFocus(Qt::OtherFocusReason);
    const bool paged = ZoomablePreview::isPaged(shown->path);
    // The caption is rich text, so a name such as `a<b>.pdf` must be escaped or part of it would
    // be read as markup.
    caption_->setText("<b>" + QString::fromStdString(shown->name).toHtmlEscaped() + "</b> &nbsp;\u00B7&nbsp; " +
                      QString::fromStdString(FullScreenRules::keyHint(paged)).toHtmlEscaped());
    caption_->show();
    restartCaption();
}

void FullScreenViewer::restartCaption() {
    // A fade still running would overwrite the opacity set next. Starting the timer again also
    // restarts its wait, so stepping quickly through files keeps the caption up.
    fade_->stop();
    static_cast<QGraphicsOpacityEffect*>(caption_->graphicsEffect())->setOpacity(1);
    captionTimer_->start();
}

// Returns true when the key is used up; false lets it travel on to the focused widget.
bool FullScreenViewer::handleKey(int key, const QString& text) {
    if (!model_) return false;
    const bool paged = FullScreenRules::routesAsPaged(model_->selectedRecords());
    switch (FullScreenRules::route(keyOf(key), text.toStdString(), paged)) {
    case Action::goesOn: return false;
    case Action::previousFile: model_->moveSelection(-1); return true;
    case Action::nextFile: model_->moveSelection(1); return true;
    case Action::swallow: return true;
    case Action::close: closeViewer(); return true;
    case Action::singlePage:
    case Action::twoPages: {
        // Both page actions land here: text "2" gives true, "1" gives false. The choice is stored
        // even without a preview, and refresh hands it to the next one.
        twoUp_ = keyOf(key) == Key::other && text == "2";
        if (preview_) preview_->setTwoUp(twoUp_);
        return true;
    }
    }
    return false;
}

bool FullScreenViewer::eventFilter(QObject* watched, QEvent* event) {
    // Keys of this window only, before the preview's own handling (the
    // application's other windows are left alone).
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Tested before handleKey, which is not told about modifiers.
        if (key->key() == Qt::Key_F && key->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)) {
            closeViewer();
            return true;
        }
        // The text the key types without modifiers: Ctrl+2 acts as 2.
        QString text = key->text();
        if (key->modifiers() & Qt::ControlModifier) {
            // With Ctrl held the event's own text need not be the digit, so it is rebuilt from the
            // key code: Key_2 minus Key_0 is 2, and '0' plus 2 is '2'.
            if (key->key() >= Qt::Key_0 && key->key() <= Qt::Key_9) text = QString(QChar('0' + (key->key() - Qt::Key_0)));
            else if (key->key() == Qt::Key_Space) text = " ";
        }
        if (handleKey(key->key(), text)) return true;
    }
    return QWidget::eventFilter(watched, event);
}

void FullScreenViewer::keyPressEvent(QKeyEvent* event) {
    // Reached only while no filter is installed (the viewer is hidden).
    QWidget::keyPressEvent(event);
}

}  // namespace orvane

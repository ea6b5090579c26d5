#include "ui/preview/media_player_preview.h"

#include "library/library_values.h"
#include "ui/kit/theme.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QAudioDevice>
#include <QAudioOutput>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QPainter>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWheelEvent>

namespace orvane {

namespace {

constexpr int kBarHeight = 36;
constexpr int kHudFontPoints = 13;
// The box's black, at this opacity out of 255 (0.55).
constexpr int kHudAlpha = 140;
constexpr int kAudioSymbolSide = 64;
constexpr const char* kUnplayable = "Can't play this file \u2014 it may be damaged.";
// Backwards play steps through the file: the player stays paused and shows the
// frame further back each time the last one has come, looked for this often.
constexpr std::chrono::milliseconds kReverseTick{40};

// Of the back ends of this Qt, the one built on the media libraries opens
// every container the indexer reads; the other needs plugins a desktop may not
// have. A back end the user chose stays. Chosen as the program starts, while
// it has one thread: a variable added to the environment later may move the
// whole of it under another thread's getenv (the indexer's, the thumbnails').
bool chooseMediaBackend() {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    return true;
}
[[maybe_unused]] const bool kBackendChosenBeforeAnyThread = chooseMediaBackend();

// Rounded to the nearest second, as the status bar and Info give a length.
QString clock(qint64 ms) { return QString::fromStdString(formatDuration(static_cast<double>(std::max<qint64>(0, ms)) / 1000)); }

bool editsText(const QWidget* focus) {
    if (!focus) return false;
    if (qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus)) return true;
    if (const auto* edit = qobject_cast<const QTextEdit*>(focus)) return !edit->isReadOnly();
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(focus)) return !edit->isReadOnly();
    if (const auto* combo = qobject_cast<const QComboBox*>(focus)) return combo->isEditable();
    return false;
}

}  // namespace

// The picture, drawn by the widget itself rather than in a window of the
// platform's own, so that the heads-up box shows above it and the preview can
// be captured like any other.
class VideoSurface : public QWidget {
public:
    explicit VideoSurface(QWidget* parent) : QWidget(parent), sink_(new QVideoSink(this)) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            frame_ = frame;
            update();
        });
    }
    QVideoSink* sink() const { return sink_; }
    void clear() {
        frame_ = QVideoFrame();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (!frame_.isValid() || frame_.size().isEmpty()) return;
        QSizeF fitted = QSizeF(frame_.size()).scaled(size(), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        QVideoFrame::PaintOptions options;
        frame_.paint(&painter, target, options);
    }

private:
    QVideoSink* sink_;
    QVideoFrame frame_;
};

ShuttlePlayerView::ShuttlePlayerView(QWidget* parent) : QWidget(parent) {
    setObjectName("mediaPlayer");
    setAccessibleName("Media player");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    video_ = new VideoSurface(this);
    video_->setAccessibleName("Video");
    layout->addWidget(video_, 1);
    audioOnly_ = new QLabel(this);
    audioOnly_->setAlignment(Qt::AlignCenter);
    audioOnly_->setAccessibleName("Audio");
    audioOnly_->hide();
    layout->addWidget(audioOnly_, 1);

    bar_ = new QWidget(this);
    bar_->setObjectName("mediaControls");
    bar_->setFixedHeight(kBarHeight);
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(8, 0, 10, 0);
    row->setSpacing(8);
    playButton_ = new QToolButton(bar_);
    playButton_->setObjectName("mediaPlayPause");
    playButton_->setAutoRaise(true);
    playButton_->setFocusPolicy(Qt::TabFocus);
    position_ = new QSlider(Qt::Horizontal, bar_);
    position_->setObjectName("mediaPosition");
    position_->setAccessibleName("Playback position");
    position_->setFocusPolicy(Qt::TabFocus);
    time_ = new QLabel(clock(0) + " / " + clock(0), bar_);
    time_->setObjectName("mediaTime");
    time_->setAccessibleName("Playback time");
    row->addWidget(playButton_);
    row->addWidget(position_, 1);
    row->addWidget(time_);
    layout->addWidget(bar_);

    hud_ = new QLabel(this);
    hud_->setObjectName("mediaHud");
    hud_->setAccessibleName("Playback state");
    QFont font = hud_->font();
    font.setPointSize(kHudFontPoints);
    font.setWeight(QFont::DemiBold);
    hud_->setFont(font);
    hud_->setAlignment(Qt::AlignCenter);
    hud_->setStyleSheet(QString("QLabel#mediaHud { color: white; background: rgba(0, 0, 0, %1); border-radius: 8px; "
                                "padding: 0 %2px; }")
                            .arg(kHudAlpha)
                            .arg(Shuttle::kHudPadding));
    hud_->setAttribute(Qt::WA_TransparentForMouseEvents);
    hud_->hide();
    hudHide_ = new QTimer(this);
    hudHide_->setSingleShot(true);
    hudHide_->setInterval(Shuttle::kHudHide);
    connect(hudHide_, &QTimer::timeout, hud_, &QWidget::hide);
    reverse_ = new QTimer(this);
    reverse_->setObjectName("reverseSteps");
    reverse_->setInterval(kReverseTick);
    connect(reverse_, &QTimer::timeout, this, &ShuttlePlayerView::stepBack);

    connect(playButton_, &QToolButton::clicked, this, [this] {
        apply(Shuttle::togglePlayPause(player_ != nullptr, effectiveRate(), item()));
    });
    connect(position_, &QSlider::sliderMoved, this, [this](int value) {
        if (player_) player_->setPosition(value);
    });

    qApp->installEventFilter(this);
    listening_ = true;
    refreshControls();
}

ShuttlePlayerView::~ShuttlePlayerView() { teardown(); }

void ShuttlePlayerView::load(const QString& path) {
    if (player_ && path == currentPath_) return;
    currentPath_ = path;
    if (!player_) {
        player_ = new QMediaPlayer(this);
        // The media back end of this Qt falls over writing to a sound device
        // that is not there: without one, the player plays the picture alone.
        if (!QMediaDevices::audioOutputs().isEmpty()) {
            audio_ = new QAudioOutput(this);
            player_->setAudioOutput(audio_);
        }
        player_->setVideoSink(video_->sink());
        connect(player_, &QMediaPlayer::positionChanged, this, &ShuttlePlayerView::refreshControls);
        // A step back is shown: the next may be asked for.
        connect(player_, &QMediaPlayer::positionChanged, this, [this] { stepShown_ = true; });
        connect(player_, &QMediaPlayer::durationChanged, this, &ShuttlePlayerView::refreshControls);
        connect(player_, &QMediaPlayer::playbackStateChanged, this, &ShuttlePlayerView::refreshControls);
        connect(player_, &QMediaPlayer::hasVideoChanged, this, &ShuttlePlayerView::refreshControls);
        connect(player_, &QMediaPlayer::mediaStatusChanged, this, &ShuttlePlayerView::refreshControls);
        connect(player_, &QMediaPlayer::errorOccurred, this, &ShuttlePlayerView::refreshControls);
    }
    audioOnly_->clear();
    stopReverse();
    player_->setSource(QUrl::fromLocalFile(path));
    refreshControls();
}

void ShuttlePlayerView::teardown() {
    stopReverse();
    if (listening_) {
        qApp->removeEventFilter(this);
        listening_ = false;
    }
    // The player is stopped and emptied before it goes, so that the media back
    // end ends its reading threads while the player still stands.
    if (player_) {
        player_->stop();
        player_->setSource(QUrl());
        player_->setVideoSink(nullptr);
        video_->clear();
        delete player_;
        player_ = nullptr;
    }
    delete audio_;
    audio_ = nullptr;
    refreshControls();
}

float ShuttlePlayerView::effectiveRate() const {
    if (player_ && reverseSpeed_ > 0) return -reverseSpeed_;
    if (!player_ || player_->playbackState() != QMediaPlayer::PlayingState) return 0;
    return static_cast<float>(player_->playbackRate());
}

// What this player's back end does with a file it opened: it honours rates
// above normal speed but plays forwards whatever the sign of the rate, so
// backwards play steps back frame by frame, on any file it can seek in.
Shuttle::Item ShuttlePlayerView::item() const {
    Shuttle::Item item;
    if (!player_ || player_->source().isEmpty()) return item;
    item.exists = true;
    const qint64 duration = player_->duration();
    item.atEnd = player_->mediaStatus() == QMediaPlayer::EndOfMedia ||
                 (duration > 0 && player_->position() >= duration);
    item.canPlayReverse = player_->isSeekable();
    item.canPlayFastReverse = player_->isSeekable();
    item.canPlayFastForward = true;
    return item;
}

void ShuttlePlayerView::apply(const Shuttle::Step& step) {
    if (step.does == Shuttle::Step::Does::pause && player_) {
        stopReverse();
        player_->pause();
    } else if (step.does == Shuttle::Step::Does::play && player_ && step.rate < 0) {
        startReverse(-step.rate);
    } else if (step.does == Shuttle::Step::Does::play && player_) {
        stopReverse();
        if (step.seekToStart) player_->setPosition(0);
        player_->setPlaybackRate(step.rate);
        player_->play();
    }
    if (!step.flash.empty()) flash(QString::fromStdString(step.flash));
}

void ShuttlePlayerView::startReverse(float speed) {
    player_->pause();
    // The speed counts from here and now: a faster J goes on from the frame shown.
    reverseFrom_ = player_->position();
    reverseClock_.start();
    reverseSpeed_ = speed;
    stepShown_ = true;
    reverse_->start();
    refreshControls();
}

void ShuttlePlayerView::stopReverse() {
    if (reverseSpeed_ == 0) return;
    reverse_->stop();
    reverseSpeed_ = 0;
    refreshControls();
}

void ShuttlePlayerView::stepBack() {
    if (!player_) return stopReverse();
    // The decoder is still finding the last frame: a slow one shows fewer, never falls behind.
    if (!stepShown_) return;
    const qint64 target = reverseFrom_ - static_cast<qint64>(reverseSpeed_ * reverseClock_.elapsed());
    if (target <= 0) {
        player_->setPosition(0);
        stopReverse();
        return;
    }
    stepShown_ = false;
    player_->setPosition(target);
}

void ShuttlePlayerView::flash(const QString& text) {
    hud_->setText(text);
    hud_->show();
    hud_->raise();
    placeHud();
    hudHide_->start();
}

void ShuttlePlayerView::placeHud() {
    const int width = hud_->fontMetrics().horizontalAdvance(hud_->text()) + 2 * Shuttle::kHudPadding;
    hud_->setGeometry((this->width() - width) / 2, Shuttle::kHudTop, width, Shuttle::kHudHeight);
}

void ShuttlePlayerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeHud();
}

void ShuttlePlayerView::refreshControls() {
    const bool playing = player_ && (player_->playbackState() == QMediaPlayer::PlayingState || reverseSpeed_ > 0);
    const QColor ink = palette().color(QPalette::WindowText);
    playButton_->setIcon(Theme::symbol(playing ? "media-playback-pause-symbolic" : "media-playback-start-symbolic",
                                       ink, 16));
    if (playButton_->icon().isNull()) playButton_->setText(playing ? "Pause" : "Play");
    playButton_->setAccessibleName(playing ? "Pause" : "Play");
    playButton_->setToolTip(playing ? "Pause (K)" : "Play (K)");
    playButton_->setEnabled(player_ != nullptr);
    const qint64 duration = player_ ? player_->duration() : 0;
    const qint64 position = player_ ? player_->position() : 0;
    position_->setEnabled(player_ && duration > 0 && player_->isSeekable());
    position_->setRange(0, static_cast<int>(std::min<qint64>(duration, std::numeric_limits<int>::max())));
    if (!position_->isSliderDown()) position_->setValue(static_cast<int>(std::min<qint64>(position, duration)));
    time_->setText(clock(position) + " / " + clock(duration));
    // A file the player cannot read says so instead of staying black; one
    // without a picture shows the sound's symbol.
    const bool unplayable = player_ && (player_->mediaStatus() == QMediaPlayer::InvalidMedia ||
                                        player_->error() != QMediaPlayer::NoError);
    const bool audioOnly = player_ && !unplayable && !player_->hasVideo() &&
                           player_->mediaStatus() != QMediaPlayer::LoadingMedia;
    if (unplayable) {
        audioOnly_->setPixmap({});
        audioOnly_->setText(kUnplayable);
    } else if (audioOnly && audioOnly_->text().isEmpty() && audioOnly_->pixmap().isNull()) {
        audioOnly_->setPixmap(Theme::symbol("audio-x-generic-symbolic", ink, kAudioSymbolSide)
                                  .pixmap(kAudioSymbolSide, kAudioSymbolSide));
        if (audioOnly_->pixmap().isNull()) audioOnly_->setText(QFileInfo(currentPath_).fileName());
    }
    audioOnly_->setVisible(audioOnly || unplayable);
    video_->setVisible(!audioOnly && !unplayable);
}

bool ShuttlePlayerView::inThisWindow(QObject* receiver) const {
    const auto* widget = qobject_cast<QWidget*>(receiver);
    return widget && isVisible() && window() && widget->window() == window();
}

bool ShuttlePlayerView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool inWindow = inThisWindow(watched);
        Shuttle::KeyPress press;
        press.inPlayersWindow = inWindow;
        press.control = key->modifiers() & Qt::ControlModifier;
        press.alt = key->modifiers() & Qt::AltModifier;
        press.meta = key->modifiers() & Qt::MetaModifier;
        press.editingText = inWindow && editsText(window()->focusWidget());
        // The key's own letter, whatever Shift or the layout's case made of it.
        if (key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z) {
            press.characters = std::string(1, static_cast<char>('a' + (key->key() - Qt::Key_A)));
        }
        switch (Shuttle::route(press)) {
        case Shuttle::KeyAction::passOn: return false;
        case Shuttle::KeyAction::togglePlayPause:
            apply(Shuttle::togglePlayPause(player_ != nullptr, effectiveRate(), item()));
            return true;
        case Shuttle::KeyAction::forward: apply(Shuttle::shuttle(player_ != nullptr, effectiveRate(), true, item())); return true;
        case Shuttle::KeyAction::backward:
            apply(Shuttle::shuttle(player_ != nullptr, effectiveRate(), false, item()));
            return true;
        }
    }
    if (event->type() == QEvent::Wheel && inThisWindow(watched)) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        if (rect().contains(mapFromGlobal(wheel->globalPosition().toPoint()))) {
            ++QAVideoScroll::swallowed;
            return true;
        }
    }
    return false;
}

MediaPlayerPreview::MediaPlayerPreview(const QString& path, QWidget* parent) : PreviewWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new ShuttlePlayerView(this);
    layout->addWidget(view_);
    view_->load(path);
    setKind(PreviewKind::media);
}

MediaPlayerPreview::~MediaPlayerPreview() { view_->teardown(); }

}  // namespace orvane

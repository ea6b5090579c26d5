#pragma once
// The media player: one audio or video file in a video area with a control bar
// (play and pause, position, time), the shuttle keys J, K and L with a rate
// ladder up to 16 times normal speed, a heads-up box that briefly shows the
// new playback state, and a scroll guard that swallows scroll-wheel events
// over the player so that scrolling never moves the playhead. The keys act
// whenever the player is in the window that receives them, without the player
// holding the keyboard, unless text is being edited there. The ladder and the
// key rules are library/media_playback.h.

#include "library/media_playback.h"
#include "ui/preview/preview_dispatch.h"

#include <QElapsedTimer>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QSlider;
class QTimer;
class QToolButton;

namespace orvane {

class VideoSurface;

class ShuttlePlayerView : public QWidget {
    Q_OBJECT
public:
    explicit ShuttlePlayerView(QWidget* parent = nullptr);
    ~ShuttlePlayerView() override;

    // Shows `path` in the player, paused at its start. Loading the path shown
    // already leaves the player and its position alone.
    void load(const QString& path);
    // Stops playback, drops the player and stops listening to keys and wheels.
    void teardown();

    QString currentPath() const { return currentPath_; }
    QMediaPlayer* player() const { return player_; }
    // The heads-up box and its text, for checks.
    QLabel* hud() const { return hud_; }
    // The rate playing now: 0 while paused or stopped, negative backwards.
    float effectiveRate() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Shuttle::Item item() const;
    void apply(const Shuttle::Step& step);
    // Backwards play at `speed` times: the paused player shown at the
    // position the speed has reached, step after step, until the start.
    void startReverse(float speed);
    void stopReverse();
    void stepBack();
    void flash(const QString& text);
    void placeHud();
    void refreshControls();
    bool inThisWindow(QObject* receiver) const;

    VideoSurface* video_ = nullptr;
    QLabel* audioOnly_ = nullptr;
    QWidget* bar_ = nullptr;
    QToolButton* playButton_ = nullptr;
    QSlider* position_ = nullptr;
    QLabel* time_ = nullptr;
    QLabel* hud_ = nullptr;
    QTimer* hudHide_ = nullptr;
    QTimer* reverse_ = nullptr;
    QElapsedTimer reverseClock_;
    qint64 reverseFrom_ = 0;
    float reverseSpeed_ = 0;  // above 0 while playing backwards
    bool stepShown_ = true;
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    QString currentPath_;
    bool listening_ = false;
};

// The player as a preview of one file.
class MediaPlayerPreview : public PreviewWidget {
    Q_OBJECT
public:
    MediaPlayerPreview(const QString& path, QWidget* parent = nullptr);
    ~MediaPlayerPreview() override;
    ShuttlePlayerView* view() const { return view_; }

private:
    ShuttlePlayerView* view_ = nullptr;
};

}  // namespace orvane

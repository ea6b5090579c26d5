/*
 * Plays a video in a window, sends it the same scroll gesture by three routes and reports how far
 * the playhead moved. A Run goes through its steps on the main thread, each scheduling the next:
 * open, settle, one gesture per route, then the closing lines and the exit. The distances gather
 * in one map that closingLines turns into text and a verdict. The player must be paused before
 * each measurement, since ordinary playback would count as movement.
 */
#include "selftest/video_scroll_probe.h"

#include "app/app_state.h"
#include "library/media_playback.h"
#include "selftest/self_test.h"
#include "ui/preview/media_player_preview.h"

#include <QCoreApplication>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace orvane::VideoScrollProbe {

namespace {

using namespace std::chrono_literals;

// kMiddle is the centre of a kSide by kHeight window, so these values have to change together.
constexpr int kSide = 800, kHeight = 600;
const QPoint kMiddle(400, 300);
// Fifty polls of 100 ms give the video about five seconds to open.
constexpr int kWaitPolls = 50;
constexpr auto kWaitPoll = 100ms;
constexpr auto kSettle = 500ms;
constexpr auto kAfterGesture = 900ms;
constexpr auto kIndexWait = 90s;
// Twelve pixels down, in the units a wheel of notches reports too.
const QPoint kDelta(0, -12);

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// The widget's class as its code names it, without this program's namespace.
std::string typeName(const QWidget& widget) {
    // typeid on a reference to a polymorphic object gives the actual class, not QWidget.
    const char* mangled = typeid(widget).name();
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. If it
    // fails, the mangled name is used instead.
    std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && plain ? plain.get() : mangled;
    if (name.starts_with("orvane::")) name.erase(0, 8);
    return name;
}

// The player's place in seconds once it has opened the file; -1 before that,
// when it cannot open it, and without a player.
double playhead(const ShuttlePlayerView& view) {
    const QMediaPlayer* player = view.player();
    if (!player || player->error() != QMediaPlayer::NoError) return -1;
    switch (player->mediaStatus()) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia:
    // QMediaPlayer reports milliseconds: a position of 1500 becomes 1.5.
    case QMediaPlayer::EndOfMedia: return static_cast<double>(player->position()) / 1000.0;
    default: return -1;
    }
}

// The caller owns the event: deliver() wraps it in a unique_ptr for direct calls and hands it over
// bare for a posted one.
QWheelEvent* gestureEvent(QPointF position, QPointF global, Qt::ScrollPhase phase) {
    return new QWheelEvent(position, global, kDelta, kDelta, Qt::NoButton, Qt::NoModifier, phase, false);
}

// With 22 events, number 0 begins the gesture, 1 to 20 update it and 21 ends it.
Qt::ScrollPhase phaseOf(int event) {
    if (event == 0) return Qt::ScrollBegin;
    return event == kGestureEvents - 1 ? Qt::ScrollEnd : Qt::ScrollUpdate;
}

// Must be created through std::make_shared: nothing else holds it, and each pending callback keeps
// it alive through its own `self`.
class Run : public std::enable_shared_from_this<Run> {
public:
    Run(AppState& state, QString path) : state_(state), path_(std::move(path)), output_(SelfTest::Probe::standardOutput()) {}

    void start() {
        output_.print("===ORVANE VIDEO SCROLL===");
        view_ = std::make_unique<ShuttlePlayerView>();
        view_->setWindowTitle("Orvane Video Scroll");
        view_->resize(kSide, kHeight);
        view_->show();
        view_->raise();
        view_->activateWindow();
        view_->load(path_);
        auto self = shared_from_this();
        SelfTest::pollEvery(
            state_.main(), kWaitPoll, kWaitPolls, [self](int) { return playhead(*self->view_) >= 0; },
            [self](bool) { self->settle(); });
    }

private:
    void pause() {
        if (QMediaPlayer* player = view_->player()) player->pause();
    }

    void settle() {
        pause();
        auto self = shared_from_this();
        // The player gets half a second to come to rest and is paused once more, so that the first
        // reading is of a player told to stop.
        SelfTest::after(state_.main(), kSettle, [self] {
            self->pause();
            self->output_.print("time before: " + seconds(playhead(*self->view_)));
            self->hit_ = self->view_->childAt(kMiddle);
            std::vector<std::string> names;
            // Climbs from the innermost widget to just below the player. When no child lies under
            // the middle, hit_ is null and the list stays empty.
            for (QWidget* widget = self->hit_; widget && widget != self->view_.get(); widget = widget->parentWidget()) {
                names.push_back(typeName(*widget));
            }
            self->output_.print(chainLine(names));
            self->gesture(0);
        });
    }

    void gesture(std::size_t mode) {
        static const char* const kModes[] = {"direct-to-hit", "window.sendEvent", "postToPid"};
        if (mode == std::size(kModes)) return finish();
        // Read anew for each route, so that one gesture's movement is not added to the next.
        const double start = playhead(*view_);
        const QPointF global = view_->mapToGlobal(QPointF(kMiddle));
        // The whole gesture is delivered without returning to the event loop. Posted events are
        // therefore handled during the wait below, which has to come before the measurement.
        for (int event = 0; event < kGestureEvents; ++event) deliver(mode, global, phaseOf(event));
        auto self = shared_from_this();
        SelfTest::after(state_.main(), kAfterGesture, [self, mode, start] {
            self->moved_[kModes[mode]] = std::abs(playhead(*self->view_) - start);
            self->pause();
            self->gesture(mode + 1);
        });
    }

    void deliver(std::size_t mode, QPointF global, Qt::ScrollPhase phase) {
        QWindow* window = view_->windowHandle();
        switch (mode) {
        case 0:
            // Straight into the widget's own handling: no filter of the
            // application sees it, as no scroll guard can.
            if (QObject* target = hit_.data()) {
                std::unique_ptr<QWheelEvent> event(gestureEvent(hit_->mapFrom(view_.get(), kMiddle), global, phase));
                // Called through QObject, where event() is public; QWidget makes it protected.
                target->event(event.get());
            }
            break;
        case 1:
            if (window) {
                std::unique_ptr<QWheelEvent> event(gestureEvent(QPointF(kMiddle), global, phase));
                QCoreApplication::sendEvent(window, event.get());
            }
            break;
        default:
            // postEvent takes ownership and deletes the event after delivery, so it must be on the
            // heap and must not be held by a unique_ptr here.
            if (window) QCoreApplication::postEvent(window, gestureEvent(QPointF(kMiddle), global, phase));
            break;
        }
    }

    void finish() {
        for (const auto& line : closingLines(moved_, QAVideoScroll::swallowed, playhead(*view_))) output_.print(line);
        auto self = shared_from_this();
        // The results are already printed; the exit waits for the index to load, with a limit of
        // 90 seconds, and the player is torn down before the process ends.
        state_.waitForIndexLoaded(kIndexWait, [self] {
            self->view_->teardown();
            self->output_.exit(SelfTest::kProbeHeld);
        });
    }

    AppState& state_;
    QString path_;
    SelfTest::Probe::Output output_;
    std::unique_ptr<ShuttlePlayerView> view_;
    // A child of view_, which owns it; QPointer turns null if the player deletes that widget
    // between gestures.
    QPointer<QWidget> hit_;
    std::map<std::string, double> moved_;
};

}  // namespace

std::vector<std::string> closingLines(const std::map<std::string, double>& moved, int swallowed, double timeAfter) {
    std::vector<std::string> lines;
    double worst = 0;
    for (const auto& [mode, distance] : moved) {
        char line[96];
        // Names are padded to 16 characters, the length of "window.sendEvent", so that the
        // distances line up.
        std::snprintf(line, sizeof line, "  %-16s moved %.3fs", mode.c_str(), distance);
        lines.emplace_back(line);
        worst = std::max(worst, distance);
    }
    lines.push_back("swallowed by the monitor: " + std::to_string(swallowed));
    lines.push_back("time after: " + seconds(timeAfter) + "  worst move: " + seconds(worst) + "s");
    // The largest single movement decides, not the sum. The comparison is strict: a worst move of
    // exactly kLargestStill still counts as stable.
    lines.push_back(worst > kLargestStill ? "RESULT: SCRUBBED (bug present)" : "RESULT: STABLE (playhead held)");
    lines.push_back("===ORVANE VIDEO SCROLL DONE===");
    return lines;
}

// {"A", "B"} gives "hit chain: A → B  [target = A]": the innermost widget comes first and is the
// target.
std::string chainLine(const std::vector<std::string>& names) {
    std::string line = "hit chain: ";
    for (std::size_t i = 0; i < names.size(); ++i) line += (i ? " \u2192 " : "") + names[i];
    return line + "  [target = " + (names.empty() ? "nil" : names.front()) + "]";
}

void runIfRequested(AppState& state) {
    if (!SelfTest::requested(state, kVariable)) return;
    const char* value = std::getenv(kVariable);
    const QString path = QString::fromLocal8Bit(value ? value : "");
    // The shared pointer made here is a temporary; start() passes shares to its callbacks, and
    // these keep the run alive afterwards.
    SelfTest::startOnMain(state, [&state, path] { std::make_shared<Run>(state, path)->start(); });
}

}  // namespace orvane::VideoScrollProbe

// The media player and the card of media it cannot open, as a person reaches
// them: a clip selected in the library plays in the pane, the shuttle keys
// drive it from the file list, and a Matroska clip is converted once and then
// plays.
#include "ui/shell/isolated_shell.h"

#include "base/child_process.h"
#include "base/manual_executor.h"
#include "extract/media_tool_runner.h"
#include "library/library_values.h"
#include "ui/preview/full_screen_viewer.h"
#include "ui/preview/media_player_preview.h"
#include "ui/preview/preview_pane.h"
#include "ui/preview/undecodable_media_card.h"
#include "ui/window/file_views.h"
#include "ui/window/search_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QProgressBar>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

using namespace orvane;

namespace {

// A short clip the tool makes, or empty when it cannot.
std::string makeClip(const QString& folder, const QString& name, const std::vector<std::string>& codecs) {
    const auto& ffmpeg = ExternalTools::ffmpeg();
    if (!ffmpeg) return {};
    const std::string path = (folder + "/" + name).toStdString();
    ChildProcessRequest make;
    make.executable = *ffmpeg;
    make.arguments = {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2"};
    make.arguments.insert(make.arguments.end(), codecs.begin(), codecs.end());
    make.arguments.insert(make.arguments.end(), {"-pix_fmt", "yuv420p", "-y", path});
    make.timeoutSeconds = 60;
    return runChildProcess(make).succeeded() ? path : std::string();
}

class MediaPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) savedCache = old;
        qputenv("XDG_CACHE_HOME", cache.path().toUtf8());
        app = std::make_unique<IsolatedShell>();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&app->window()));
    }
    void TearDown() override {
        app.reset();
        if (savedCache) qputenv("XDG_CACHE_HOME", savedCache->c_str());
        else qunsetenv("XDG_CACHE_HOME");
    }
    std::map<std::string, std::int64_t> importFiles(const std::vector<std::string>& paths) {
        app->window().importItems(paths, std::nullopt);
        app->model().setSelection(SidebarItem::all());
        std::map<std::string, std::int64_t> ids;
        EXPECT_TRUE(settles([&] { return app->model().records().size() >= paths.size(); }));
        for (const RecordItem& row : app->model().records()) ids[row.name] = row.id;
        return ids;
    }
    PreviewPane& pane() { return *app->window().previewPane(); }
    // Types a key into the window's file list, where the keyboard is.
    void typeIntoList(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* list = app->window().fileViews()->current();
        list->setFocus();
        QTest::keyClick(list, key, modifiers);
    }

    QTemporaryDir cache;
    std::optional<std::string> savedCache;
    std::unique_ptr<IsolatedShell> app;
};

}  // namespace

// The media back end is chosen in the environment before any thread runs: added
// when the first player is made, the variable could move the environment under
// another thread's getenv.
TEST(MediaBackend, IsInTheEnvironmentBeforeAnyPlayerIsMade) {
    EXPECT_NE(std::getenv("QT_MEDIA_BACKEND"), nullptr);
}

TEST_F(MediaPlayerTest, AClipPlaysInThePaneAndTheShuttleKeysDriveItFromTheList) {
    const auto clip = makeClip(app->folder(), "walk.mp4", {"-c:v", "libx264"});
    if (clip.empty()) GTEST_SKIP() << "no ffmpeg with libx264 here";
    auto ids = importFiles({clip});
    app->model().setSelectedRecordIDs({ids["walk.mp4"]});
    auto* preview = qobject_cast<MediaPlayerPreview*>(pane().preview());
    ASSERT_NE(preview, nullptr);
    ShuttlePlayerView* view = preview->view();
    ASSERT_TRUE(settles([&] { return view->player()->mediaStatus() == QMediaPlayer::LoadedMedia; }));
    EXPECT_EQ(view->player()->duration(), 2000);
    EXPECT_FALSE(view->hud()->isVisible());

    // L plays forward at 1, then the ladder; K pauses; J plays backwards by stepping.
    typeIntoList(Qt::Key_L);
    EXPECT_EQ(view->hud()->text(), "\u25B6 1\u00D7");
    EXPECT_TRUE(view->hud()->isVisible());
    typeIntoList(Qt::Key_L, Qt::ShiftModifier);
    EXPECT_EQ(view->hud()->text(), "\u25B6 2\u00D7");
    EXPECT_EQ(view->effectiveRate(), 2);
    typeIntoList(Qt::Key_K);
    EXPECT_EQ(view->hud()->text(), "Paused");
    EXPECT_EQ(view->effectiveRate(), 0);
    view->player()->setPosition(1800);
    ASSERT_TRUE(settles([&] { return view->player()->position() >= 1700; }));
    typeIntoList(Qt::Key_J);
    EXPECT_EQ(view->hud()->text(), "\u25C0 1\u00D7");
    EXPECT_EQ(view->effectiveRate(), -1);
    const qint64 from = view->player()->position();
    ASSERT_TRUE(settles([&] { return view->player()->position() < from - 200; })) << "J steps backwards";
    EXPECT_NE(view->player()->playbackState(), QMediaPlayer::PlayingState) << "stepped, never played forwards";
    typeIntoList(Qt::Key_J);
    EXPECT_EQ(view->hud()->text(), "\u25C0 2\u00D7");
    EXPECT_EQ(view->effectiveRate(), -2);
    typeIntoList(Qt::Key_K);
    EXPECT_EQ(view->hud()->text(), "Paused");
    EXPECT_EQ(view->effectiveRate(), 0);
    // Backwards to the start, where it stops.
    typeIntoList(Qt::Key_J);
    ASSERT_TRUE(settles([&] { return view->effectiveRate() == 0; }));
    EXPECT_EQ(view->player()->position(), 0);
    typeIntoList(Qt::Key_K);
    typeIntoList(Qt::Key_K);
    const QString shown = view->hud()->text();
    EXPECT_EQ(shown, "Paused");

    // The box hides 1.2 s after the last flash: each flash starts the wait again.
    auto* hide = view->findChild<QTimer*>();
    ASSERT_NE(hide, nullptr);
    EXPECT_EQ(hide->interval(), 1200);
    EXPECT_TRUE(hide->isActive());

    // With Ctrl, or typed into the search field, the keys are not the player's.
    typeIntoList(Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(view->hud()->text(), shown);
    QLineEdit* search = app->window().searchField();
    ASSERT_NE(search, nullptr);
    search->setFocus();
    QTest::keyClick(search, Qt::Key_K);
    EXPECT_EQ(search->text(), "k");
    EXPECT_EQ(view->hud()->text(), shown);
    search->clear();

    // A wheel over the player is swallowed and counted; the player is not moved.
    const int before = QAVideoScroll::swallowed;
    const QPoint inside = view->rect().center();
    QWheelEvent wheel(inside, view->mapToGlobal(inside), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    EXPECT_EQ(QAVideoScroll::swallowed, before + 1);

    // The same file again keeps the player and its place; full screen plays it too.
    app->model().setSelectedRecordIDs({ids["walk.mp4"]});
    EXPECT_EQ(pane().preview(), preview);
    app->window().toggleFullScreenPreview();
    FullScreenViewer* viewer = app->window().fullScreenViewer();
    ASSERT_NE(viewer, nullptr);
    EXPECT_NE(qobject_cast<MediaPlayerPreview*>(viewer->preview()), nullptr);
    app->window().toggleFullScreenPreview();
}

TEST_F(MediaPlayerTest, ThePlayerRoundsALengthAsInfoAndTheStatusBarDo) {
    // 1.6 seconds: "0:02" in the status bar and "0m 2s" in Info, so not "0:01" here.
    const auto clip = makeClip(app->folder(), "short.mp4", {"-c:v", "libx264", "-t", "1.6"});
    if (clip.empty()) GTEST_SKIP() << "no ffmpeg with libx264 here";
    auto ids = importFiles({clip});
    app->model().setSelectedRecordIDs({ids["short.mp4"]});
    auto* preview = qobject_cast<MediaPlayerPreview*>(pane().preview());
    ASSERT_NE(preview, nullptr);
    ShuttlePlayerView* view = preview->view();
    ASSERT_TRUE(settles([&] { return view->player()->duration() > 1500; }));
    const auto* time = view->findChild<QLabel*>("mediaTime");
    ASSERT_TRUE(settles([&] { return time->text().endsWith(" / 0:02"); })) << time->text().toStdString();
    EXPECT_EQ(formatDuration(static_cast<double>(view->player()->duration()) / 1000), "0:02");
}

TEST_F(MediaPlayerTest, AMatroskaClipIsConvertedOnceAndThenPlays) {
    const auto clip = makeClip(app->folder(), "talk.mkv", {"-c:v", "libx264"});
    if (clip.empty()) GTEST_SKIP() << "no ffmpeg with libx264 here";
    auto ids = importFiles({clip});
    app->model().setSelectedRecordIDs({ids["talk.mkv"]});
    auto* card = qobject_cast<UndecodableMediaCard*>(pane().preview());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->detail(), "Preparing to play\u2026");
    EXPECT_EQ(card->caption(), "MKV needs converting once; Orvane keeps the result so next time is instant.");
    ASSERT_TRUE(settles([&] { return card->player() != nullptr; }));
    const QString copy = card->player()->view()->currentPath();
    EXPECT_TRUE(copy.startsWith(cache.path() + "/Orvane/remux/")) << copy.toStdString();
    EXPECT_TRUE(copy.endsWith(".mp4"));
    ASSERT_TRUE(settles([&] { return card->player()->view()->player()->duration() > 0; }));
}

// The card's faces, driven by a service whose tool is a script of the test.
TEST(UndecodableMediaCard, ShowsProgressThenThePlayerOrTheFailureAndStopsWhenItGoes) {
    QTemporaryDir folder;
    const std::string clip = (folder.path() + "/clip.mkv").toStdString();
    std::ofstream(clip) << "not really";
    ManualExecutor main;
    std::vector<std::function<void()>> held;
    int exitStatus = 0;
    UndecodableMediaCard* showing = nullptr;
    QString midway;
    MediaRemux::Tools tools;
    tools.ffmpeg = [] { return std::optional<std::string>("/opt/ffmpeg"); };
    tools.probe = [](const std::string&) { return std::optional(ExternalTools::Probe{"vp9", {}, {}, "opus", 1.0}); };
    tools.run = [&](const std::string&, const std::vector<std::string>& arguments, double,
                    std::function<void(double)> progress, const std::atomic<bool>*) {
        progress(0.427);
        main.runUntilIdle();
        if (showing) midway = showing->detail();
        std::ofstream(arguments.back()) << "mp4";
        return std::optional<int>(exitStatus);
    };
    tools.decodesAFrame = [](const std::string&) { return true; };
    MediaRemux remux(main, tools, (folder.path() + "/cache").toStdString(),
                     [&held](std::function<void()> work) { held.push_back(std::move(work)); });
    auto runHeld = [&] {
        ASSERT_EQ(held.size(), 1u);
        auto work = std::move(held.front());
        held.clear();
        work();
        main.runUntilIdle();
    };

    {
        UndecodableMediaCard card(QString::fromStdString(clip), &remux);
        remux.prepare(clip);
        EXPECT_EQ(card.detail(), "Preparing to play\u2026");
        EXPECT_EQ(card.progress()->maximum(), 0) << "a spinner until progress is measured";
        EXPECT_EQ(held.size(), 1u);
        // Closing the card while the conversion runs cancels it.
    }
    EXPECT_EQ(remux.state(clip), MediaRemux::State(MediaRemux::Idle{}));
    held.clear();

    exitStatus = 1;
    auto card = std::make_unique<UndecodableMediaCard>(QString::fromStdString(clip), &remux);
    showing = card.get();
    remux.prepare(clip);
    runHeld();
    EXPECT_EQ(midway, "Preparing to play\u2026 42%");
    EXPECT_EQ(card->headline(), "Can't play this MKV file");
    EXPECT_EQ(card->detail(), "Couldn't convert this file for playback.");
    EXPECT_EQ(card->caption(), "Its speech and on-screen text are still read for search.");

    // Shown again after the file changed, it is tried again, and the player takes its place.
    card.reset();
    std::ofstream(clip, std::ios::app) << " changed";
    exitStatus = 0;
    card = std::make_unique<UndecodableMediaCard>(QString::fromStdString(clip), &remux);
    showing = card.get();
    remux.prepare(clip);
    runHeld();
    ASSERT_NE(card->player(), nullptr);
    EXPECT_EQ(card->player()->view()->currentPath().toStdString(), remux.cachePath(clip)->string());
    showing = nullptr;
}

// Runs on a real X server (xvfb-run): the windows and a second launch of the
// real program behave as they do on a desktop.
#include "ui/shell/application.h"

#include "base/key_value_store.h"
#include "ui/shell/single_instance.h"
#include "ui/window/main_window_view.h"
#include "ui/shell/settings_window.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace orvane;

namespace {
// Only a program that never reached the running instance would take this long.
constexpr int kHangGuardMs = 120000;
constexpr int kLeftRunning = 7;
}  // namespace

TEST(SecondLaunch, ClosingBothWindowsLeavesTheProcessAndASecondLaunchBringsBackTheLibrary) {
    QTemporaryDir qaIndex;
    // An isolated index gets its own instance socket, apart from a user's Orvane.
    qputenv("ORVANE_QA_INDEX_DIR", qaIndex.path().toUtf8());
    SingleInstance instance;
    ASSERT_EQ(instance.claim(), SingleInstance::Claim::running);
    MemoryKeyValueStore stored;
    stored.setValue("hasCompletedOnboarding", true);
    ApplicationShell shell(stored);
    QObject::connect(&instance, &SingleInstance::activationRequested, &shell, &ApplicationShell::showLibraryWindow);
    shell.launch();
    shell.showSettingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.libraryWindow()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.settingsWindow()));

    QProcess second;
    second.setProgram(ORVANE_PROGRAM);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    bool secondEnded = false;
    int secondCode = -1;
    bool activated = false;
    auto finishWhenBothSeen = [&] {
        if (secondEnded && activated) QCoreApplication::exit(kLeftRunning);
    };
    QObject::connect(&second, &QProcess::finished, [&](int code) {
        secondEnded = true;
        secondCode = code;
        finishWhenBothSeen();
    });
    // Connected after the shell's own handler, so the window is back when this runs.
    QObject::connect(&instance, &SingleInstance::activationRequested, [&] {
        activated = shell.libraryWindow()->isVisible();
        finishWhenBothSeen();
    });
    QTimer::singleShot(0, [&] {
        shell.libraryWindow()->close();
        shell.settingsWindow()->close();
        // Should closing the last window end the application, exec() returns
        // before anything below reaches it.
        QTimer::singleShot(0, [&] { second.start(); });
    });
    QTimer::singleShot(kHangGuardMs, [] { QCoreApplication::exit(1); });
    const int code = QApplication::exec();
    if (second.state() != QProcess::NotRunning) second.kill();

    EXPECT_EQ(code, kLeftRunning);
    EXPECT_EQ(secondCode, 0);
    EXPECT_TRUE(activated);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(shell.libraryWindow()));
    EXPECT_FALSE(shell.settingsWindow()->isVisible());
    qunsetenv("ORVANE_QA_INDEX_DIR");
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

/*
 * Runs posted work through the Qt event loop and writes settings to a file that a second store
 * then reads. The executor test posts from the main thread and from a worker, then waits for a
 * delayed closure while the loop runs the rest. The settings test closes its first store before
 * opening another on the same path, so the values can only come from the file.
 */
#include "ui/shell/qsettings_key_value_store.h"
#include "ui/shell/qt_main_executor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTest>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace orvane;
using namespace std::chrono_literals;

TEST(QtMainExecutor, RunsPostedWorkOnTheMainThreadInOrder) {
    QObject context;
    QtMainExecutor main(&context);
    std::vector<int> seen;
    std::atomic<bool> fromWorker{false};
    main.post([&] { seen.push_back(1); });
    std::thread worker([&] {
        EXPECT_FALSE(main.isCurrent());
        main.post([&] {
            fromWorker = main.isCurrent();
            seen.push_back(2);
        });
    });
    // Joined before the loop runs, so the worker's closure is already posted when the wait below
    // begins.
    worker.join();
    QElapsedTimer timer;
    timer.start();
    bool delayedRan = false;
    main.postAfter(30ms, [&] { delayedRan = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return delayedRan; }, 2000));
    EXPECT_GE(timer.elapsed(), 30);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_TRUE(fromWorker);
}

TEST(QSettingsKeyValueStore, ValuesSurviveAReloadWithAbsentKeptDistinct) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("settings.ini").toStdString();
    {
        QSettingsKeyValueStore store(path);
        store.setValue("orvane.ai.enabled", false);
        store.setValue("count", std::int64_t{12});
        store.setValue("ratio", 0.25);
        store.setValue("showPreviewPane", std::string("on"));
        store.setValue("blob", Bytes{0, 255, 7});
        store.setValue("list", std::vector<std::string>{"a", "b c"});
        store.syncNow();
    }
    QSettingsKeyValueStore store(path);
    EXPECT_EQ(store.boolValue("orvane.ai.enabled"), false);
    // A missing key gives no value at all, unlike the stored false above it.
    EXPECT_FALSE(store.boolValue("missing").has_value());
    EXPECT_EQ(store.integerValue("count"), 12);
    EXPECT_EQ(store.doubleValue("ratio"), 0.25);
    EXPECT_EQ(store.stringValue("showPreviewPane"), "on");
    EXPECT_EQ(store.bytesValue("blob"), (Bytes{0, 255, 7}));
    EXPECT_EQ(store.stringListValue("list"), (std::vector<std::string>{"a", "b c"}));
    store.removeValue("count");
    EXPECT_FALSE(store.contains("count"));
}

#pragma once
// What the screenshot programs share: their start (the output folder from the
// command line, the style and fonts every shot is drawn with) and a wait for
// the window to settle before a shot.

#include "ui/kit/theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStyleFactory>
#include <QPainter>
#include <QTest>

#include <functional>
#include <iostream>
#include <optional>

namespace orvane::screenshots {

// The folder named by the first argument, made; absent (with a usage line) without one.
inline std::optional<QString> begin(int argc, char** argv, const char* program) {
    if (argc < 2) {
        std::cerr << "usage: " << program << " OUTDIR\n";
        return std::nullopt;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    Theme::registerBrandFont();
    return out;
}

// True once `condition` holds, false when `millis` pass first.
inline bool waitFor(const std::function<bool()>& condition, int millis = 8000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > millis) return false;
        QTest::qWait(20);
    }
    return true;
}

// Once `ready` holds, saves `window` as OUT/WHAT-MODE.png and prints the path;
// false (said on standard error) when it did not settle in time.
inline bool shoot(QWidget& window, const QString& out, const char* what, const char* mode,
                  const std::function<bool()>& ready, int millis = 8000) {
    const bool settled = waitFor(ready, millis);
    if (!settled) std::cerr << "screenshots: " << what << " (" << mode << ") did not settle\n";
    QTest::qWait(200);
    const QString file = QString("%1/%2-%3.png").arg(out, what, mode);
    window.grab().save(file);
    std::cout << file.toStdString() << "\n";
    return settled;
}

// As shoot, with `floating` (a popup or a tool window of its own) drawn over
// `window` where it stands on the screen, as a person sees the two.
inline bool shootWithFloating(QWidget& window, QWidget& floating, const QString& out, const char* what,
                              const char* mode, const std::function<bool()>& ready, int millis = 8000) {
    const bool settled = waitFor(ready, millis);
    if (!settled) std::cerr << "screenshots: " << what << " (" << mode << ") did not settle\n";
    QTest::qWait(200);
    QPixmap picture = window.grab();
    {
        QPainter painter(&picture);
        painter.drawPixmap(floating.mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0)), floating.grab());
    }
    const QString file = QString("%1/%2-%3.png").arg(out, what, mode);
    picture.save(file);
    std::cout << file.toStdString() << "\n";
    return settled;
}

}  // namespace orvane::screenshots

#include "ui/shell/qt_main_executor.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace orvane {

QtMainExecutor::QtMainExecutor(QObject* context) : context_(context) {}

void QtMainExecutor::post(Work work) {
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

void QtMainExecutor::postAfter(Duration delay, Work work) {
    if (delay <= Duration::zero()) {
        post(std::move(work));
        return;
    }
    // Timers belong to the thread that starts them, so the timer is started on the main thread.
    // Round up: work must never run before its delay has passed.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
    QObject* context = context_;
    post([context, ms, work = std::move(work)]() mutable {
        QTimer::singleShot(ms, Qt::PreciseTimer, context, std::move(work));
    });
}

TimePoint QtMainExecutor::now() const { return Clock::now(); }

bool QtMainExecutor::isCurrent() const { return QThread::currentThread() == context_->thread(); }

}  // namespace orvane

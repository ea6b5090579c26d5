#pragma once
// The way every preview that reads its file loads: the previous result is
// dropped at once, a short pause lets a run of selection changes settle, the
// read runs on a worker thread, and its result is shown on the main thread
// only when nothing newer was asked for meanwhile and the preview still lives.

#include "library/preview_rules.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace orvane {

class PreviewLoader : public QObject {

public:
    explicit PreviewLoader(QObject* parent = nullptr,
                           std::chrono::milliseconds pause = ZoomablePreview::kLoadPause)
        : QObject(parent), pause_(pause) {}

    // Starts a load; an earlier one that has not shown its result never will.
    // `read` runs on a worker thread and must not touch widgets; `show` runs
    // on the main thread with its result.
    template <class Result>
    void load(std::function<Result()> read, std::function<void(Result)> show) {
        const std::uint64_t generation = ++generation_;
        loading_ = true;
        QPointer<PreviewLoader> self(this);
        QTimer::singleShot(pause_, this, [self, generation, read = std::move(read), show = std::move(show)]() mutable {
            if (!self || self->generation_ != generation) return;
            QThreadPool::globalInstance()->start([self, generation, read = std::move(read), show = std::move(show)] {
                auto result = std::make_shared<Result>(read());
                // Back on the main thread, where `self` may be read.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, generation, result, show] {
                        if (!self || self->generation_ != generation) return;
                        self->loading_ = false;
                        show(std::move(*result));
                    },
                    Qt::QueuedConnection);
            });
        });
    }

    // Drops whatever is loading.
    void cancel() {
        ++generation_;
        loading_ = false;
    }
    bool isLoading() const { return loading_; }

private:
    std::chrono::milliseconds pause_;
    std::uint64_t generation_ = 0;
    bool loading_ = false;
};

}  // namespace orvane

#pragma once
// The MainExecutor of the application: runs work on the Qt event loop's thread.

#include "base/executor.h"

class QObject;

namespace orvane {

class QtMainExecutor final : public MainExecutor {
public:
    // `context` lives on the main thread; work is dropped once it is destroyed.
    explicit QtMainExecutor(QObject* context);

    void post(Work work) override;
    void postAfter(Duration delay, Work work) override;
    TimePoint now() const override;
    bool isCurrent() const override;

private:
    QObject* context_;
};

}  // namespace orvane

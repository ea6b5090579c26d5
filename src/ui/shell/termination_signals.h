#pragma once
// SIGTERM (a logout, a shutdown) and SIGINT (Ctrl+C in a terminal) end the
// application as Quit does: the event loop returns and everything is torn
// down in order, so a pass is stopped, its in-flight markers are cleared and
// the index is closed. A second such signal, while that shutdown is still
// going on, ends the process at once, as it would without this.

#include <QObject>

class QCoreApplication;
class QSocketNotifier;

namespace orvane {

class TerminationSignals : public QObject {
public:
    // One at a time. Its signals quit `application`'s event loop.
    explicit TerminationSignals(QCoreApplication& application);
    // Gives the signals back their earlier actions.
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace orvane

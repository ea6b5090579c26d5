/*
 * Turns SIGTERM and SIGINT into an orderly quit. The handler only writes the signal's number to a
 * non-blocking pipe; a notifier on the read end wakes the event loop, which logs the number and
 * quits the application. The pipe, the counter and the saved actions belong to the whole process,
 * because a signal handler is given no object to work on.
 */
#include "ui/shell/termination_signals.h"

#include "base/log.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace orvane {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

// The handler may only write: it hands the signal's number to the event loop
// through this pipe.
int pipeEnds[2] = {-1, -1};
// Counts both signals together, so a SIGINT that follows a SIGTERM is already the second.
std::atomic<int> received{0};
struct sigaction previousActions[std::size(kSignals)];

void onSignal(int signal) {
    if (received.fetch_add(1) > 0) {
        // The shutdown the first one began is taking too long for whoever asks again.
        struct sigaction fallback {};
        // A signal is blocked while its own handler runs, so the raised one takes its default
        // action once this returns.
        fallback.sa_handler = SIG_DFL;
        ::sigaction(signal, &fallback, nullptr);
        ::raise(signal);
        return;
    }
    // The write may change errno under the code that was interrupted.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!::write(pipeEnds[1], &number, 1);
    errno = saved;
}

const char* signalName(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

}  // namespace

TerminationSignals::TerminationSignals(QCoreApplication& application) {
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        log("Orvane: SIGTERM and SIGINT end the app without closing it in order: no pipe (",
            std::strerror(errno), ")");
        return;
    }
    received.store(0);
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [&application] {
        unsigned char number = 0;
        while (::read(pipeEnds[0], &number, 1) == 1) {
            log("Orvane: ", signalName(number), " received — closing in order");
        }
        application.quit();
    });
    // Installed last, when the pipe and its reader exist.
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &previousActions[i]);
}

TerminationSignals::~TerminationSignals() {
    if (!notifier_) return;
    // Restored before the pipe closes, so the handler cannot write to a closed descriptor.
    for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previousActions[i], nullptr);
    delete notifier_;
    notifier_ = nullptr;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

}  // namespace orvane

#include "ui/shell/termination_signals.h"

#include "base/log.h"
#include "logged_lines.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

using namespace orvane;

namespace {
// Only a signal that never reached the event loop would take this long.
constexpr int kHangGuardMs = 30000;
constexpr int kHung = 7;
}  // namespace

TEST(TerminationSignals, SigtermAndSigintQuitTheEventLoopAsQuitDoes) {
    setLogToStderr(false);
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        {
            TerminationSignals handled(*QCoreApplication::instance());
            QTimer::singleShot(0, [signal] { ::raise(signal); });
            QTimer guard;
            guard.setSingleShot(true);
            QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(kHung); });
            guard.start(kHangGuardMs);
            EXPECT_EQ(QCoreApplication::exec(), 0);
        }
        const auto lines = loggedLines("Orvane: SIG");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(),
                  std::string("Orvane: ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + " received — closing in order");
        // Gone with the object: the signals have their earlier actions again.
        struct sigaction now {};
        ::sigaction(signal, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
}

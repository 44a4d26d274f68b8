#include "tests/support/test_support.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

namespace qm::test {

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

bool drive(FakeClock& clock, const std::function<bool()>& done, std::chrono::milliseconds within,
           DrivePatience patience) {
    for (int round = 0; round < patience.moves && !done(); ++round) {
        const bool ready = spinUntil(
            [&] {
                const auto next = clock.nextDueIn();
                return done() || (next && *next <= within);
            },
            patience.quiet);
        if (!ready) return false;
        if (done()) break;
        // A reply on its way (a write still queued, a socket not yet read) is
        // handled before time moves on: the clock moves only once a pass over
        // the event loop finds nothing to do.
        if (!settle(patience.quiet)) return done();
        if (done()) break;
        const auto next = clock.nextDueIn();
        if (!next || *next > within) continue;
        clock.advance(*next);
    }
    return done();
}

bool settle(std::chrono::milliseconds limit) {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher) {
        drainEvents();
        return true;
    }
    QDeadlineTimer deadline(limit);
    int idle = 0;
    // Two idle passes a moment apart: loopback data written by one pass is read by the next.
    while (idle < 2) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::sendPostedEvents();
        if (dispatcher->processEvents(QEventLoop::AllEvents)) {
            idle = 0;
        } else {
            ++idle;
            QThread::usleep(200);
        }
    }
    return true;
}

void drainEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QString sourceDir() { return qEnvironmentVariable("QM_SOURCE_DIR"); }

} // namespace qm::test

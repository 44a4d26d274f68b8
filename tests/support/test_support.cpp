#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace qm::test {

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit);
    if (done()) return true;
    // Sleeps until an event comes (processEvents with a time limit never
    // waits, so the loop would spin a core the peers need); the tick looks
    // again at conditions no event announces, such as another thread's work.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(2);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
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
        drainEvents();
        if (done()) break;
        const auto next = clock.nextDueIn();
        if (!next || *next > within) continue;
        clock.advance(*next);
    }
    return done();
}

void drainEvents() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QString sourceDir() { return qEnvironmentVariable("QM_SOURCE_DIR"); }

} // namespace qm::test

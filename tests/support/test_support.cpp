#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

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

#pragma once

// A benchmark's simulated router: served on loopback for the tests' user and
// password, with a local command channel to it; and a wait on the event loop.
// Needs qm_routersim linked.

#include "tests/support/sim_channel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

namespace qm::bench {

struct ServedRouter {
    std::unique_ptr<sim::RouterSimServer> server;
    std::shared_ptr<CommandExecutorService> channel;
};

// `router` on a free loopback port and a channel to it that retries reads;
// ends the program when the simulator cannot listen.
inline ServedRouter serveRouter(sim::SimRouter& router, Clock& clock = Clock::system()) {
    ServedRouter served;
    served.server = test::serveSim(router, clock);
    if (!served.server) qFatal("the simulator did not listen");
    served.channel = test::simChannel(*served.server, clock, true);
    return served;
}

// Runs the event loop until `done` holds; false when `limit` passed first.
// The loop sleeps until an event comes (the timed overload of processEvents
// drops WaitForMoreEvents and would spin); a timer wakes it at the limit, and
// is started again for what is left when it fired before the limit (a timer
// may fire a little early), so a wait past the limit ends instead of sleeping
// for good.
inline bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit, Qt::PreciseTimer);
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        if (!wake.isActive()) wake.start(std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace qm::bench

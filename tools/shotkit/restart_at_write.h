#pragma once

// A simulated router that restarts at a write it receives: the write lands,
// its reply is lost, and the router refuses connections while it is down.

#include <QMetaObject>

#include <chrono>

namespace qm::sim {
class RouterSimServer;
}

namespace qm::shots {

class RestartAtWrite {
public:
    // Restarts `server` at the write after `skip` others, down for `down`.
    RestartAtWrite(sim::RouterSimServer& server, std::chrono::milliseconds down, int skip = 0);
    ~RestartAtWrite();
    RestartAtWrite(const RestartAtWrite&) = delete;
    RestartAtWrite& operator=(const RestartAtWrite&) = delete;

    bool fired() const { return fired_; }

private:
    QMetaObject::Connection watch_;
    int skip_ = 0;
    bool fired_ = false;
};

// Waits for a restarted router to take connections again, and a moment for the program to reach it.
void awaitRouterBack(sim::RouterSimServer& server);

} // namespace qm::shots

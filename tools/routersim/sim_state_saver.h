#pragma once

// Keeps a simulator's --state file up to date without writing it on every
// change: a change is written at most once per interval, and whatever is
// still unwritten when the saver goes (or flush is called) is written then.

#include "core/utils/clock.h"

#include <QString>

#include <chrono>
#include <memory>

namespace qm::sim {

class SimRouter;

// A simulator started from its --state file: the tables as saved, and, as a
// router's boot does, no hotspot session left active. False (with the reason)
// when the file cannot be read.
bool startFromState(SimRouter& router, const QString& path, QString* error = nullptr);

class SimStateSaver {
public:
    SimStateSaver(const SimRouter& router, QString path, Clock& clock,
                  std::chrono::milliseconds interval = std::chrono::seconds(1));
    ~SimStateSaver();
    SimStateSaver(const SimStateSaver&) = delete;
    SimStateSaver& operator=(const SimStateSaver&) = delete;

    // The tables changed: written within the interval.
    void changed();
    // Writes now when something is unwritten; false (with the reason) when the write failed.
    bool flush(QString* error = nullptr);
    int writes() const { return writes_; }

private:
    const SimRouter& router_;
    QString path_;
    std::chrono::milliseconds interval_;
    std::unique_ptr<Timer> timer_;
    bool dirty_ = false;
    int writes_ = 0;
};

// Turns SIGINT and SIGTERM into QCoreApplication::quit(), so the state is written at exit.
void quitOnTerminationSignals();

} // namespace qm::sim

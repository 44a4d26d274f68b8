#pragma once

// The router's scheduler on a clock: every enabled "/system/scheduler" entry
// with an interval runs its on-event text through the script interpreter each
// time the interval has passed (the first run one interval after it was first
// seen: at the start for the entries there then), counts the run in
// "run-count" and keeps what each run gave. An entry without a repeat
// (interval 0) that names a start-date (either router date form) and a
// start-time runs once, when the router's clock reaches that moment; without a
// start-date, on the day it was first seen (a time already past then never comes). A run
// stamps the scheduler's "next-run" and its script's "last-started" in the
// router's date form. Entries with start-time "startup" run once the router
// is up after a restart the schedulers were told of (`followRestarts`), then
// on their interval from there; nothing runs while the router is down. With `SimRouterClock::follows`
// the router's own clock ("/system/clock") moves on with the clock, so that
// what a run reads of the time is the time it runs at.

#include "tools/routersim/script/ros_script_interpreter.h"

#include <QDate>
#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace qm {
class Clock;
class Timer;
} // namespace qm

namespace qm::sim {

class RouterSimServer;
class SimRouter;

// Seconds of a RouterOS interval ("00:01:00", "1m", "1d02:00:00", "1w2d3h4m5s");
// none when unreadable, 0 for "0s" (never repeats).
std::optional<qint64> simIntervalSeconds(const QString& text);

struct SimSchedulerRun {
    QString scheduler;
    std::optional<ScriptError> error;
    QList<RosLogLine> log;
};

enum class SimRouterClock { stays, follows };

class SimSchedulers {
public:
    SimSchedulers(SimRouter& router, Clock& clock, SimRouterClock routerClock = SimRouterClock::stays);
    ~SimSchedulers();

    // Runs every entry that is due now (the clock ticks call this each second).
    void tick();
    // The server's restarts reach `restarted`.
    void followRestarts(RouterSimServer& server);
    // The router restarts now and is up again after `down`.
    void restarted(std::chrono::milliseconds down);
    const QList<SimSchedulerRun>& runs() const { return runs_; }
    // "<scheduler>: <error>" for each run that failed.
    QStringList failures() const;
    int runsOf(const QString& scheduler) const;
    // The entry of that name stays enabled but no longer fires: its next-run
    // falls behind, as on a router whose scheduler hangs.
    void stopFiring(const QString& scheduler) { stopped_.insert(scheduler); }

private:
    void arm();
    // Notes an entry not seen before as seen now; its interval in seconds, none
    // for a disabled or unrepeated entry (which is forgotten).
    std::optional<qint64> see(const SimItem& entry, std::chrono::milliseconds now);
    void runEntry(const QString& table, const SimItem& entry);

    SimRouter& router_;
    Clock& clock_;
    SimRouterClock routerClock_;
    // Up to when the router's clock has been moved on, in clock milliseconds.
    std::chrono::milliseconds routerMoved_{0};
    std::unique_ptr<Timer> timer_;
    // Per entry id: when it last ran (or was first seen), in clock milliseconds.
    QHash<QString, std::chrono::milliseconds> last_;
    QList<SimSchedulerRun> runs_;
    // One-shot entries that have run.
    QSet<QString> fired_;
    // The router's day when a one-shot entry without a start-date was first seen.
    QHash<QString, QDate> addedOn_;
    // Entries, by name, that no longer fire.
    QSet<QString> stopped_;
    // When the router is up again after a restart, until its startup entries ran.
    std::optional<std::chrono::milliseconds> upAt_;
    // Told to restart listeners: gone with this object.
    std::shared_ptr<SimSchedulers*> self_ = std::make_shared<SimSchedulers*>(this);
};

} // namespace qm::sim

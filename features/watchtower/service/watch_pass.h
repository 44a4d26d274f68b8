#pragma once

#include "core/services/router/bound_router.h"
#include "core/utils/outcome.h"
#include "features/watchtower/model/watch_finding.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;

// The counter rows and uptime a pass read, and the router they came from.
struct WatchReading {
    QString routerId;
    RouterRows rows;
    QString uptime;
};

// How far a running pass has got.
struct WatchPassProgress {
    std::optional<WatchStep> step;
    int started = 0;
    int finished = 0;
    int planned = 0;
    std::optional<qint64> connectionCount;
};

// One pass over one router's tables, every list through the handle it was
// made with: each list within its deadline plus a margin (the channel's queue
// wait included), none started once the pass budget is spent. A pass whose
// router is no longer selected stops at its next list.
class WatchPass {
public:
    static constexpr std::chrono::milliseconds kBudget{60'000};
    static constexpr std::chrono::milliseconds kListDeadline{15'000};
    static constexpr std::chrono::milliseconds kMargin{2'000};
    static constexpr std::chrono::milliseconds kLocalConnections{20'000};
    static constexpr std::chrono::milliseconds kRemoteConnections{30'000};
    static constexpr std::chrono::milliseconds kRecheckWait{3'000};
    static constexpr qint64 kMaxConnections = 20'000;
    static constexpr int kMaxUserReads = 3;

    // `changed` is called at every step and after every list.
    WatchPass(BoundRouter router, Clock& clock, std::function<void()> changed);
    ~WatchPass();

    const BoundRouter& router() const { return router_; }
    const WatchPassProgress& progress() const { return progress_; }

    // Every table, then the connections when asked; `before` is the reading
    // kept from an earlier pass (used only when it is of this router).
    QCoro::Task<Outcome<WatchTables>> readAll(bool connections, std::optional<WatchReading> before);
    // The counters and the uptime again over `earlier` tables of this router,
    // then the connections when asked.
    QCoro::Task<Outcome<WatchTables>> readCounters(WatchTables earlier, bool connections,
                                                   std::optional<WatchReading> before);
    // Stops between lists: its owner is gone.
    void abandon() { abandoned_ = true; }

    // The counters sentence of every pass.
    static QStringList manglePrint();

    class Reader;

private:
    QCoro::Task<WatchTables> tables(std::optional<WatchReading> before);
    QCoro::Task<WatchTables> counters(WatchTables earlier, std::optional<WatchReading> before);
    QCoro::Task<WatchTables> withConnections(WatchTables tables, bool connections);
    QCoro::Task<WatchTables> readConnections(WatchTables tables);
    QCoro::Task<WatchTables> recheck(WatchTables tables, std::chrono::milliseconds deadline);
    void setStep(WatchStep step);
    // A step boundary: throws the refusal once another router is selected.
    void boundary() const;
    void applyBefore(WatchTables& t, const std::optional<WatchReading>& before) const;

    BoundRouter router_;
    Clock& clock_;
    std::function<void()> changed_;
    WatchPassProgress progress_;
    std::unique_ptr<Reader> reader_;
    bool abandoned_ = false;
};

} // namespace qm

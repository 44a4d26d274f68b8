#pragma once

// The relay's hourly usage duty while the relay is this computer: at each
// whole shop-time hour it reads the selected router's QM_WAN counters and, when
// the router's record has `traffic_tracking_enabled` true, writes the cursor
// and the hour and day buckets of the span since the last reading. The first
// reading of a router (or the first after a pause) is only a baseline, unless
// the stored cursor is this recorder's own from the last two hours.

#include "core/services/router/bound_router.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class Timer;

namespace cloud {
class WriteBatch;
}

class HourlyUsageRecorder {
public:
    // The documents, past the access rules as the relay writes them.
    struct Documents {
        std::function<std::optional<QVariantMap>(const QString& path)> read;
        std::function<void(const cloud::WriteBatch&)> commit;
    };
    using Binder = std::function<std::optional<BoundRouter>()>;

    HourlyUsageRecorder(Binder bind, Documents documents, Clock& clock);
    ~HourlyUsageRecorder();
    HourlyUsageRecorder(const HourlyUsageRecorder&) = delete;
    HourlyUsageRecorder& operator=(const HourlyUsageRecorder&) = delete;

    // Arms the timer for the next whole shop-time hour, and again after each round.
    void start();
    void stop();
    // One reading of the selected router now.
    QCoro::Task<> recordNow();

    int rounds() const { return rounds_; }
    // Readings that wrote buckets (baselines left out).
    int recorded() const { return recorded_; }

private:
    struct Reading {
        QDateTime at;
        QHash<QString, std::pair<std::int64_t, std::int64_t>> counters;
    };
    void arm();
    QCoro::Task<> sample(BoundRouter router);
    void write(const QString& routerId, const Reading* was, const Reading& now, const QStringList& wan);
    // The reading of the stored cursor when it is this recorder's own and fresh.
    std::optional<Reading> storedReading(const QString& routerId, const QDateTime& now) const;

    Binder bind_;
    Documents docs_;
    Clock& clock_;
    QHash<QString, Reading> baselines_;
    // Routers found untracked since their last reading: their stored cursor is not gone on from.
    QSet<QString> paused_;
    std::unique_ptr<Timer> timer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool running_ = false;
    int rounds_ = 0;
    int recorded_ = 0;
};

} // namespace qm

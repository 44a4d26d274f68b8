#pragma once

// The relay's usage recorder: at each whole hour of shop time it samples the
// QM_WAN counters of every router whose record has `traffic_tracking_enabled`
// true and writes, past the access rules, the hour and day buckets and the
// cursor. The first sample of a router (or the first after a pause) is only a
// baseline.

#include "tools/relaysim/router_backend.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

namespace qm {
class Clock;
class Timer;
namespace cloud {
class EmbeddedDocumentStore;
}
} // namespace qm

namespace qm::relaysim {

class UsageRecorder {
public:
    struct Router {
        QString id;
        QString tunnelIp;
        QString username;
        QString password;
    };

    UsageRecorder(RouterBackend& backend, cloud::EmbeddedDocumentStore& store, Clock& clock);
    ~UsageRecorder();

    void addRouter(Router router);
    // Fields added into every bucket written for the router: numbers add up, maps add up key by key.
    void setBucketExtras(const QString& routerId, QVariantMap extras);

    // Arms the timer for the next whole shop-time hour, and again after each round.
    void start();
    void stop();
    // One round now over every router.
    QCoro::Task<> recordNow();

    int rounds() const { return rounds_; }
    // Samples that wrote buckets (baselines left out).
    int recorded() const { return recorded_; }

private:
    struct Baseline {
        QDateTime at;
        QHash<QString, std::pair<std::int64_t, std::int64_t>> counters;
    };
    void arm();
    QCoro::Task<> sample(Router router);
    // Writes the cursor, and the buckets of the span since `was` (none for a baseline).
    void write(const Router& router, const Baseline* was, const Baseline& now, const QStringList& wan);

    RouterBackend& backend_;
    cloud::EmbeddedDocumentStore& store_;
    Clock& clock_;
    QList<Router> routers_;
    QHash<QString, QVariantMap> extras_;
    QHash<QString, Baseline> baselines_;
    std::unique_ptr<Timer> timer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool running_ = false;
    int rounds_ = 0;
    int recorded_ = 0;
};

} // namespace qm::relaysim

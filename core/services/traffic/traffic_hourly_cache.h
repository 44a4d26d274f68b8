#pragma once

// The hours of a router's usage that can no longer change, kept in the
// preferences store so that a reopened view reads only the recent hours.

#include "core/services/traffic/traffic_documents.h"

#include <QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>

namespace qm {

class PreferencesStore;

// One cached shop-time day: its leading final hours and their compact buckets.
struct CachedHourDay {
    int finalHours = 0;
    QMap<int, TrafficBucket> hours;
    std::int64_t updatedAt = 0; // milliseconds since the epoch
};
using CachedHourDays = KeyedList<CachedHourDay>;

// A bucket with only its key, rx, tx, span, samples and rebooted.
TrafficBucket compactTrafficBucket(const TrafficBucket& b);

// How many leading hours of the day are final: the relay sampled past their
// end, or they began more than 9 days before now. 0 to 24.
int finalHoursOf(const QString& dayKey, const QDateTime& now, const std::optional<QDateTime>& sampledAt);

class TrafficHourlyCache {
public:
    virtual ~TrafficHourlyCache() = default;
    // Never fails: a failure reads as an empty cache.
    virtual QCoro::Task<CachedHourDays> read(QString routerId) = 0;
    // Prunes and stores the days; never fails.
    virtual QCoro::Task<> write(QString routerId, CachedHourDays days) = 0;
};

class PrefsTrafficHourlyCache final : public TrafficHourlyCache {
public:
    static constexpr int kMaxDays = 93;

    explicit PrefsTrafficHourlyCache(PreferencesStore& prefs) : prefs_(prefs) {}

    static QString keyFor(const QString& routerId);
    static QString encode(const CachedHourDays& days);
    // Tolerant: damage loses only the damaged part; text that is no JSON reads empty.
    static CachedHourDays decode(const QString& text);
    // At most 93 days, the most recently updated first (ties: the later day first).
    static CachedHourDays prune(const CachedHourDays& days);

    QCoro::Task<CachedHourDays> read(QString routerId) override;
    QCoro::Task<> write(QString routerId, CachedHourDays days) override;

private:
    PreferencesStore& prefs_;
};

} // namespace qm

#pragma once

// The usage of a chosen period in shop time, brought up to the minute by the
// share of today that the router counted since the relay's last sample.

#include "core/services/traffic/traffic_documents.h"
#include "core/services/traffic/traffic_keys.h"

#include <QDate>
#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace qm {

enum class TrafficPeriodKind { day, range, month, year };
QString trafficPeriodKindName(TrafficPeriodKind k);

class TrafficPeriod {
public:
    static TrafficPeriod day(QDate date);
    static TrafficPeriod day(const QDateTime& t) { return day(t.date()); }
    // Either order.
    static TrafficPeriod range(QDate a, QDate b);
    static TrafficPeriod month(int year, int month);
    static TrafficPeriod year(int year);

    TrafficPeriodKind kind() const { return kind_; }
    QDate start() const { return start_; }
    QDate end() const { return end_; }
    bool includes(const QDateTime& t) const { return includes(t.date()); }
    bool includes(QDate d) const { return d >= start_ && d <= end_; }
    bool isSingleDay() const { return start_ == end_; }
    QStringList dayKeys() const { return trafficDayKeysBetween(start_, end_); }
    QString text() const;
    bool operator==(const TrafficPeriod& o) const = default;

private:
    TrafficPeriod(TrafficPeriodKind kind, QDate start, QDate end) : kind_(kind), start_(start), end_(end) {}
    TrafficPeriodKind kind_ = TrafficPeriodKind::day;
    QDate start_;
    QDate end_;
};
size_t qHash(const TrafficPeriod& p, size_t seed = 0);

struct TrafficTopUp {
    std::int64_t rx = 0;
    std::int64_t tx = 0;
    // The counters restarted since the sample the top-up is measured from.
    bool reset = false;
    bool operator==(const TrafficTopUp& o) const = default;
};

class TrafficUsage {
public:
    QList<TrafficBucket> days;
    std::int64_t rx = 0;
    std::int64_t tx = 0;
    int missing = 0;
    bool rebooted = false;
    bool live = false;

    // One day per key, an empty day where the map has none.
    static TrafficUsage of(const QStringList& dayKeys, const TrafficBuckets& buckets);
    // The top-up added to the day of that key; unchanged when there is none.
    TrafficUsage withTopUp(const QString& dayKey, const TrafficTopUp& topUp) const;

    bool isEmpty() const { return days.isEmpty() || missing == days.size(); }
    int measuredDays() const { return static_cast<int>(days.size()) - missing; }
    int detailDays() const;
    int directionDays() const;
    int planDays() const;
    int planDirectionDays() const;
    int portDetailDays() const;

    std::optional<UsageByType> byType() const;
    std::optional<UsageByType> byTypeDown() const;
    std::optional<UsageByType> byTypeUp() const;
    std::optional<TrafficBytes> byPlan() const;
    std::optional<TrafficBytes> byPlanDown() const;
    std::optional<TrafficBytes> byPlanUp() const;
    std::optional<TrafficBytes> byIface() const;
};

// now − sampledAt is at most 2 hours.
bool liveCursorFresh(const QDateTime& sampledAt, const QDateTime& now);

// The part of the time since a sample that falls into today (shop time), as
// whole milliseconds over whole milliseconds.
struct TrafficShare {
    std::int64_t part = 0;
    std::int64_t whole = 1;
    double ratio() const { return static_cast<double>(part) / static_cast<double>(whole); }
    // bytes × share, rounded half away from zero, exact.
    std::int64_t of(std::int64_t bytes) const;
};
std::optional<TrafficShare> todayShareOf(const QDateTime& sampledAt, const QDateTime& now);
std::optional<double> todayShareSince(const QDateTime& sampledAt, const QDateTime& now);

TrafficTopUp counterTopUp(const TrafficCounter& base, const TrafficCounter& live);
// Today's top-up for the WAN; `liveCounters` by plain interface name.
std::optional<TrafficTopUp> liveTopUp(const QDateTime& sampleTime, const TrafficCursor& cursor,
                                      const TrafficCounters& liveCounters, bool suppressed);
// Today's top-up per port key.
KeyedList<TrafficTopUp> livePortTopUps(const QDateTime& sampleTime, const TrafficCursor& cursor,
                                       const TrafficCounters& liveCounters, bool suppressed);

// Byte counts in decimal units ("999 B", "1.0 kB", "123 kB", "1000 kB" for 999,999).
QString formatBytes(std::int64_t bytes, std::optional<int> decimals = std::nullopt);

} // namespace qm

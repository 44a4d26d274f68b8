#pragma once

// The usage the relay records under a router's cloud record, as read: one
// bucket per shop-time day or hour, and the cursor of the relay's last sample.
// Everything is coerced, never trusted: wrong types read as absent, negative
// figures as 0.

#include "core/services/traffic/keyed_list.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <optional>

namespace qm {

// A map key to a byte (or packet) figure, in the order keys were read.
using TrafficBytes = KeyedList<std::int64_t>;

namespace traffic_coerce {
// An integer as is, a finite real rounded half away from zero, a text parsed as
// a whole integer; anything else 0.
std::int64_t toInt(const QVariant& v);
// toInt clamped below at 0.
std::int64_t toBytes(const QVariant& v);
// a + b held at the 64-bit maximum.
std::int64_t add(std::int64_t a, std::int64_t b);
// A timestamp, a date-time or ISO-8601 text; absent otherwise.
std::optional<QDateTime> toDateTime(const QVariant& v);
} // namespace traffic_coerce

enum class UsageType { vouchers, accounts, vvip, pppoe };
inline constexpr UsageType kUsageTypes[] = {UsageType::vouchers, UsageType::accounts, UsageType::vvip,
                                            UsageType::pppoe};
QString usageTypeName(UsageType t);

struct UsageByType {
    std::int64_t vouchers = 0;
    std::int64_t accounts = 0;
    std::int64_t vvip = 0;
    std::int64_t pppoe = 0;

    // Absent unless the value is a map.
    static std::optional<UsageByType> fromData(const QVariant& v);
    std::int64_t of(UsageType t) const;
    std::int64_t total() const;
    UsageByType operator+(const UsageByType& o) const;
    bool operator==(const UsageByType& o) const = default;
    QString text() const;
};

struct TrafficCounter {
    std::int64_t rx = 0;
    std::int64_t tx = 0;
    bool operator==(const TrafficCounter& o) const = default;
};
using TrafficCounters = KeyedList<TrafficCounter>;

enum class TrafficNetworkKind { hotspot, pppoe, lan };
QString trafficNetworkKindName(TrafficNetworkKind k);

struct TrafficNetwork {
    QString key;
    TrafficNetworkKind kind = TrafficNetworkKind::lan;
    bool operator==(const TrafficNetwork& o) const = default;
    QString text() const;
};

class TrafficBucket {
public:
    QString key;
    std::int64_t rx = 0;
    std::int64_t tx = 0;
    std::int64_t spanSeconds = 0;
    std::int64_t samples = 0;
    bool rebooted = false;
    bool live = false;
    std::optional<UsageByType> byType;
    std::int64_t typeSamples = 0;
    std::optional<TrafficBytes> byIface;
    std::optional<UsageByType> byTypeDown;
    std::optional<UsageByType> byTypeUp;
    std::optional<TrafficBytes> byIfaceDown;
    std::optional<TrafficBytes> byPlan;
    std::optional<TrafficBytes> byPlanDown;
    std::optional<TrafficBytes> byHs;
    std::int64_t hsSamples = 0;
    std::optional<TrafficBytes> byNetPkt;
    std::optional<TrafficBytes> byNetPktDown;

    // A day with no document: the key and nothing else.
    static TrafficBucket empty(const QString& key);
    static TrafficBucket fromData(const QString& id, const QVariantMap& data);

    // Within 0.5 % of b or 1,000,000 bytes, whichever is larger.
    static bool directionMatches(std::int64_t a, std::int64_t b);
    static std::int64_t sum(const TrafficBytes& map);

    bool measured() const { return samples > 0 || live; }
    bool hasDetail() const;
    bool hasPortDetail() const;
    bool hasDirection() const;
    bool hasPlan() const;
    bool hasPlanDirection() const;
    bool hasHs() const;
    bool hasHsSelf() const;
    std::int64_t hs(const QString& key) const;
    // A copy grown by a live top-up; it becomes live.
    TrafficBucket plus(std::int64_t addRx, std::int64_t addTx, bool reset) const;
};

// Day or hour key to bucket, in query order.
using TrafficBuckets = KeyedList<TrafficBucket>;

class TrafficCursor {
public:
    std::optional<QDateTime> sampledAt;
    QStringList wan;
    QString wanSource;
    QStringList wanPorts;
    TrafficCounters ifaces;
    TrafficCounters portsCursor;
    std::optional<QDateTime> portsSampledAt;
    std::optional<QList<TrafficNetwork>> networks;

    static TrafficCursor fromMetaData(const QVariantMap& data);
    static TrafficCursor fromRouterData(const QVariantMap& data);
    static std::optional<QList<TrafficNetwork>> networksOf(const QVariant& v);

    // now − sampledAt, both in UTC; absent when never sampled.
    std::optional<std::chrono::milliseconds> staleness(const QDateTime& now) const;
    // Sampled more than 2 hours before now.
    bool isStale(const QDateTime& now) const;
};

} // namespace qm

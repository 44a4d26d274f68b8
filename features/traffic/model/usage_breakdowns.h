/*
 * Declares the value types that carry a finished breakdown and the free functions that fill them.
 * A caller picks a UsageLeg, obtains the byte figure from usagePieBytes or its own source, and
 * passes it to buildUsagePie with the networks and WAN names. The day-level functions further down
 * are the building blocks of that call and can be used on a single TrafficBucket. An empty
 * optional means the detail needed is missing, as opposed to a measured zero.
 */
#pragma once

// Where a period's traffic went: the usage pie by user type and network, the
// usage by plan and the efficiency figure. Only days whose recorded detail
// passes the consistency tests take part.

#include "features/traffic/model/traffic_usage.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace qm {

enum class UsageLeg { total, download, upload };

// Only the first four are user types, as isUserType() tests; the rest describe networks, the
// router or bytes left over.
enum class UsageSliceKind {
    vouchers,
    accounts,
    vvip,
    pppoe,
    notLoggedIn,
    network,
    otherNetworks,
    routerSelf,
    // Bytes of a live pie beyond the recorded days.
    since,
    unvouchered,
    // The remainder when every day with user detail passed all tests; otherwise the remainder is
    // called other.
    dropped,
    other
};
QString usageSliceKindName(UsageSliceKind k);

struct UsagePieSlice {
    UsageSliceKind kind = UsageSliceKind::other;
    std::int64_t bytes = 0;
    QString network; // network slices only
    int rank = 0;    // 0, 1, 2 among the three largest networks

    QString id() const;
    bool isUserType() const;
    QString text() const;
    bool operator==(const UsagePieSlice& o) const = default;
};

// plain has no networks to show, folded has networks but no usable day, split shows them
// separately.
enum class UsagePieMode { plain, folded, split };

// The slices normally add up to total but may exceed it when the counters disagree, which over()
// reveals. Their order follows the groups of the build; bySize() gives a sorted copy.
struct UsagePie {
    std::int64_t total = 0;
    UsagePieMode mode = UsagePieMode::plain;
    QList<UsagePieSlice> slices;
    QList<UsageSliceKind> zeroKinds;
    // LAN bytes removed by scaling to make the networks fit; 0 when nothing was scaled.
    std::int64_t local = 0;
    bool leak = false;

    std::int64_t sum() const;
    std::int64_t users() const;
    bool over() const { return total < sum(); }
    QList<UsagePieSlice> bySize() const;
    std::optional<UsagePieSlice> of(UsageSliceKind kind) const;
};

enum class UsagePlanRowKind { plan, none, other };

struct UsagePlanRow {
    UsagePlanRowKind kind = UsagePlanRowKind::plan;
    std::int64_t bytes = 0;
    // Filled only for rows of kind plan.
    QString plan;
    QString text() const;
    bool operator==(const UsagePlanRow& o) const = default;
};

struct UsagePlans {
    QList<UsagePlanRow> rows;
    // Taken from planDays() for the total leg and from planDirectionDays() for a single direction.
    int days = 0;
    std::int64_t largest() const;
};

enum class UsageEfficiencyBand { good, fair, poor };

using TrafficNetworks = std::optional<QList<TrafficNetwork>>;

std::optional<UsagePie> buildUsagePie(std::int64_t bytes, UsageLeg leg, const TrafficNetworks& networks,
                                      const TrafficUsage& usage, const QStringList& wan, const QStringList& wanPorts,
                                      bool live = false);
std::int64_t usagePieBytes(const TrafficUsage& usage, UsageLeg leg);
bool usagePieLive(const TrafficUsage& usage, UsageLeg leg);
std::optional<UsageByType> usageLegUsers(const TrafficUsage& usage, UsageLeg leg);
std::optional<UsagePlans> buildUsagePlans(const TrafficUsage& usage, UsageLeg leg);
std::optional<int> usageEfficiencyPercent(const TrafficNetworks& networks, const TrafficUsage& usage,
                                          const QStringList& wan, const QStringList& wanPorts);
QList<UsagePieSlice> usageSlicesBySize(QList<UsagePieSlice> slices);

std::int64_t usageNetLeg(const TrafficBucket& day, const QString& key, UsageLeg leg);
std::int64_t usageHsLeg(const TrafficBucket& day, const QString& base, UsageLeg leg);
std::optional<std::int64_t> usageWanSent(const TrafficBucket& day, const QStringList& wan,
                                         const QStringList& wanPorts);
bool usageNetDirectionDay(const TrafficBucket& day, const QList<TrafficNetwork>& networks, const QStringList& wan,
                          const QStringList& wanPorts);
std::int64_t usageUnvoucheredOf(const TrafficBucket& day, const QList<TrafficNetwork>& networks, UsageLeg leg,
                                const UsageByType& users);
std::optional<std::int64_t> usageFramingOf(const TrafficBucket& day, const QList<TrafficNetwork>& networks,
                                           UsageLeg leg);
// The user slices grown by their share of the framing bytes (not PPPoE).
QList<UsagePieSlice> usageWithFraming(const QList<UsagePieSlice>& slices, std::int64_t framing);

} // namespace qm

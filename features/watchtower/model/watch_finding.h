/*
 * Defines what one watch pass reads and what it reports. The pass fills a WatchTables, the rules
 * turn it into WatchFinding values measured against WatchThresholds, and a finding's targets
 * together with the action of its rule say what can be done about it. An absent optional means not
 * read or not known and is kept apart from an empty table or a zero, so that a failed read is not
 * mistaken for a good result.
 */
#pragma once

#include "core/routeros/router_row.h"

#include <QHashFunctions>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace qm {

// The rules of a watch pass, in evaluation and display tie-break order.
enum class WatchRule {
    hotspotOff,
    trafficThrough,
    watchCounters,
    dnsHeavy,
    walledGarden,
    ipv6Door,
    unmanagedAccount,
    expiredNotCut,
    possibleSharing,
    vvipDevices,
    lockedOut,
    freePlanSessions,
    freeNetworkDevices
};
// Must equal the number of enumerators above, whose values run from 0 to 12; a rule added without
// raising it would be missing from allWatchRules.
inline constexpr int kWatchRuleCount = 13;
QList<WatchRule> allWatchRules();

// The declared order is not the display order, which orderedForDisplay sets by its own ranking.
enum class WatchSeverity { clean, info, warning, serious, notChecked };
enum class WatchTargetKind { server, garden, gardenIp, address, user, session, binding, lockoutRecord };
enum class WatchAction {
    turnOn,
    removeEntry,
    disableAddress,
    deleteAccount,
    disableVoucher,
    endSession,
    removeVvip,
    unlock
};
enum class WatchStep { hotspot, vouchers, counters, connections, waiting, checkingAgain };

enum class WatchNote {
    readFailed,
    remoteNotRead,
    budgetExhausted,
    tooBusy,
    clockUnknown,
    ipv6Off,
    onWan,
    limitedOnly,
    lockedUntil,
    countersMissing,
    countersStale,
    countersOff,
    countersDrifted,
    countersNoWan,
    unrefereed,
    outMoved
};

QString watchTargetKindName(WatchTargetKind kind);

struct WatchTarget {
    WatchTargetKind kind = WatchTargetKind::server;
    QString id;
    QString name;
    QString mac;
    // The whole lock record or binding comment for lockout targets; not part of equality.
    QString extra;

    friend bool operator==(const WatchTarget& a, const WatchTarget& b) {
        return a.kind == b.kind && a.id == b.id && a.name == b.name && a.mac == b.mac;
    }
    QString toString() const;
};
size_t qHash(const WatchTarget& t, size_t seed = 0) noexcept;

// Totals over the intact copies of the counter rules. An absent total means that no intact copy
// was found, while 0 means that a copy exists and has counted nothing.
struct WatchCounterReading {
    std::optional<std::int64_t> outPackets;
    std::optional<std::int64_t> outBytes;
    std::optional<std::int64_t> dnsPackets;
    std::optional<QString> uptime;
    bool operator==(const WatchCounterReading&) const = default;
};

struct WatchFinding {
    WatchRule rule = WatchRule::hotspotOff;
    WatchSeverity severity = WatchSeverity::clean;
    // Finished display lines, most significant first where the rule ranks hosts by value.
    QStringList items;
    // Where a rule fills this, its entries follow the order of items. It stays empty when there is
    // nothing to act on, as for IPv6 addresses that sit on a WAN interface.
    QList<WatchTarget> targets;
    std::optional<WatchNote> note;
    // Its meaning depends on the rule and note: the packet growth with outMoved, the number of
    // blocked bindings for vvipDevices, or the pass's noteArg when connections were not read.
    std::optional<QString> arg;
    // Set by the watchCounters rule once its rows were read, even when the finding is clean.
    std::optional<WatchCounterReading> counters;

    bool canAct() const;

    static WatchFinding clean(WatchRule rule, std::optional<WatchNote> note = std::nullopt,
                              std::optional<QString> arg = std::nullopt);
    static WatchFinding notChecked(WatchRule rule, WatchNote note = WatchNote::readFailed,
                                   std::optional<QString> arg = std::nullopt);
};

// One pass's reads; an absent table could not be read.
struct WatchTables {
    std::optional<RouterRows> hotspots;
    std::optional<RouterRows> hosts;
    std::optional<RouterRows> active;
    std::optional<RouterRows> bindings;
    std::optional<RouterRows> lockRecords;
    std::optional<RouterRows> walledGarden;
    std::optional<RouterRows> walledGardenIp;
    std::optional<RouterRows> ipv6Addresses;
    std::optional<bool> ipv6Enabled;
    // May hold members of more than one interface list, hence the filter in qmWanMembers.
    std::optional<RouterRows> wanMembers;
    std::optional<RouterRows> users;
    std::optional<RouterRow> clock;
    std::optional<RouterRows> leases;
    std::optional<RouterRows> addresses;
    std::optional<RouterRows> connections;
    // An earlier read of the same table. Its presence switches the traffic sums from totals to
    // growth since that read.
    std::optional<RouterRows> connectionsBefore;
    // Why the connections are missing; it takes the place of readFailed in the findings that need
    // them.
    std::optional<WatchNote> note;
    std::optional<QString> noteArg;
    std::optional<RouterRows> counterRows;
    std::optional<QString> uptime;
    std::optional<RouterRows> counterRowsBefore;
    std::optional<QString> uptimeBefore;
    // Printed next to the growth as its time span, cut down to whole seconds.
    std::optional<std::chrono::milliseconds> recheckAfter;
    // The router the pass read.
    QString routerId;

    // The members of the list QM_WAN; absent when the members were not read.
    std::optional<RouterRows> qmWanMembers() const;
};

struct WatchThresholds {
    // A known connection's replies must grow by at least this much between two reads, and a new
    // one must carry at least this much.
    std::int64_t replyGrowthBytes = 1024;
    // Has to be exceeded: 400 connections pass, 401 are reported.
    int sharingConnections = 400;
    // Reaching the value is enough, here and for the warning level below.
    std::int64_t dnsSeriousBytes = 1048576;
    std::int64_t dnsWarningBytes = 204800;
    // A voucher is overdue only after more than this time, so exactly 120 seconds late still
    // passes.
    std::chrono::seconds expiredGrace{120};
    // Compared with the account name as written, upper and lower case included.
    QSet<QString> exemptAccounts;
};
const WatchThresholds& watchThresholds();

std::optional<WatchAction> watchActionOf(WatchRule rule);
// By severity (serious, warning, not checked, info, clean), then by rule.
QList<WatchFinding> orderedForDisplay(const QList<WatchFinding>& findings);

// Row readers shared by every rule.
QString strOf(const RouterRow& row, const QString& key);
bool flagOf(const RouterRow& row, const QString& key);
std::int64_t intOf(const RouterRow& row, const QString& key);
bool hasKey(const RouterRow& row, const QString& key);
bool isDisabledRow(const RouterRow& row);
// intOf and flagOf of a text strOf gave.
std::int64_t intOfText(const QString& text);
bool flagOfText(const QString& text);
QString macKeyOf(const QString& mac);

} // namespace qm

#include "features/watchtower/model/watch_rules.h"

#include "core/scripts/counter_rules.h"
#include "core/scripts/lockout_script.h"
#include "core/scripts/plans/plan_name.h"
#include "core/scripts/plans/plan_name_of.h"
#include "core/vouchers/router_date.h"
#include "core/vouchers/voucher_bucket.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>

namespace qm {

namespace watch_rules_detail {
namespace {

const QString kTwoBlanks = QStringLiteral("  ");

struct HostSets {
    QHash<QString, QString> unauthorised;
    QHash<QString, QString> authorised;
    QSet<QString> routerAddresses;
    QHash<QString, RouterRow> activeByAddress;
};

struct ConnectionSummary {
    bool read = false;
    QHash<QString, std::int64_t> through;
    QHash<QString, QSet<QString>> destinations;
    bool delta = false;
    QHash<QString, std::int64_t> dns;
    QHash<QString, int> perHost;
};

struct Counters {
    std::optional<std::int64_t> outPackets;
    std::optional<std::int64_t> outBytes;
    std::optional<std::int64_t> dnsPackets;
    std::optional<std::pair<WatchSeverity, WatchNote>> problem;
};

const RouterRows& rowsOr(const std::optional<RouterRows>& rows) {
    static const RouterRows kNone;
    return rows ? *rows : kNone;
}

QString joinNonEmpty(const QStringList& parts) {
    QStringList kept;
    for (const QString& p : parts)
        if (!p.isEmpty()) kept << p;
    return kept.join(kTwoBlanks);
}

HostSets hostSetsOf(const WatchTables& t) {
    HostSets s;
    QSet<QString> activeMacs, activeAddrs;
    for (const RouterRow& row : rowsOr(t.active)) {
        const QString mac = macKeyOf(strOf(row, QStringLiteral("mac-address")));
        const QString addr = strOf(row, QStringLiteral("address"));
        if (!mac.isEmpty()) activeMacs.insert(mac);
        if (!addr.isEmpty()) {
            activeAddrs.insert(addr);
            if (!s.activeByAddress.contains(addr)) s.activeByAddress.insert(addr, row);
        }
    }
    QSet<QString> bypassedMacs, bypassedAddrs;
    for (const RouterRow& row : rowsOr(t.bindings)) {
        if (isDisabledRow(row) || strOf(row, QStringLiteral("type")) != QLatin1String("bypassed")) continue;
        const QString mac = macKeyOf(strOf(row, QStringLiteral("mac-address")));
        const QString addr = strOf(row, QStringLiteral("address"));
        if (!mac.isEmpty()) bypassedMacs.insert(mac);
        if (!addr.isEmpty()) bypassedAddrs.insert(addr);
    }
    for (const RouterRow& row : rowsOr(t.hosts)) {
        const QString addr = strOf(row, QStringLiteral("address"));
        if (addr.isEmpty()) continue;
        const QString mac = macKeyOf(strOf(row, QStringLiteral("mac-address")));
        const bool authorised = hasKey(row, QStringLiteral("authorized"))
                                    ? flagOf(row, QStringLiteral("authorized"))
                                    : ((!mac.isEmpty() && activeMacs.contains(mac)) || activeAddrs.contains(addr));
        const bool bypassed = hasKey(row, QStringLiteral("bypassed"))
                                  ? flagOf(row, QStringLiteral("bypassed"))
                                  : ((!mac.isEmpty() && bypassedMacs.contains(mac)) || bypassedAddrs.contains(addr));
        const QString label = mac.isEmpty() ? addr : mac + kTwoBlanks + addr;
        if (authorised)
            s.authorised.insert(addr, label);
        else if (!bypassed)
            s.unauthorised.insert(addr, label);
    }
    for (const RouterRow& row : rowsOr(t.addresses)) {
        const QString addr = strOf(row, QStringLiteral("address")).section(QLatin1Char('/'), 0, 0);
        if (!addr.isEmpty()) s.routerAddresses.insert(addr);
    }
    return s;
}

QString connectionKey(const RouterRow& row) {
    return strOf(row, QStringLiteral("protocol")) + QLatin1Char('|') + strOf(row, QStringLiteral("src-address")) +
           QLatin1Char('|') + strOf(row, QStringLiteral("dst-address"));
}

int firstOctet(const QString& address) {
    bool ok = false;
    const int n = address.section(QLatin1Char('.'), 0, 0).toInt(&ok);
    return ok ? n : 0;
}

ConnectionSummary summaryOf(const WatchTables& t, const HostSets& hosts) {
    ConnectionSummary s;
    if (!t.connections) return s;
    s.read = true;
    struct Before {
        std::int64_t reply = 0;
        std::int64_t total = 0;
    };
    QHash<QString, Before> before;
    if (t.connectionsBefore) {
        before.reserve(t.connectionsBefore->size());
        for (const RouterRow& row : *t.connectionsBefore) {
            // Only connections from devices not logged in are compared below.
            if (!hosts.unauthorised.contains(splitAddress(strOf(row, QStringLiteral("src-address"))).first)) continue;
            const std::int64_t reply = intOf(row, QStringLiteral("repl-bytes"));
            before.insert(connectionKey(row), {reply, intOf(row, QStringLiteral("orig-bytes")) + reply});
        }
    }
    QStringList gardens;
    for (const RouterRow& row : rowsOr(t.walledGardenIp)) {
        const QString dst = strOf(row, QStringLiteral("dst-address"));
        if (!isDisabledRow(row) && strOf(row, QStringLiteral("action")) == QLatin1String("accept") && !dst.isEmpty())
            gardens << dst;
    }
    const std::int64_t growth = watchThresholds().replyGrowthBytes;
    for (const RouterRow& row : *t.connections) {
        const QString src = splitAddress(strOf(row, QStringLiteral("src-address"))).first;
        if (hosts.authorised.contains(src)) {
            s.perHost[src] += 1;
            continue;
        }
        if (!hosts.unauthorised.contains(src)) continue;
        const QString dstText = strOf(row, QStringLiteral("dst-address"));
        const auto split = splitAddress(dstText);
        const QString dst = split.first;
        const std::optional<int> port = split.second;
        const std::int64_t reply = intOf(row, QStringLiteral("repl-bytes"));
        std::int64_t bytes = intOf(row, QStringLiteral("orig-bytes")) + reply;
        if (port == 53) {
            s.dns[src] += bytes;
            continue;
        }
        if (hosts.routerAddresses.contains(dst) || firstOctet(dst) > 223 || dst == QLatin1String("255.255.255.255"))
            continue;
        if (std::any_of(gardens.cbegin(), gardens.cend(), [&](const QString& g) { return watchIpInNet(dst, g); }))
            continue;
        if (reply < 1) continue;
        const QString replySrc = strOf(row, QStringLiteral("reply-src-address"));
        if (!replySrc.isEmpty() && splitAddress(replySrc).first != dst) continue;
        if (watchTwoWay(row) == false) continue;
        if (t.connectionsBefore) {
            const auto it = before.constFind(connectionKey(row));
            if (it != before.cend()) {
                if (reply - it->reply < growth) continue;
                bytes -= it->total;
            } else if (reply < growth) {
                continue;
            }
            bytes = std::max<std::int64_t>(bytes, 0);
        }
        s.through[src] += bytes;
        s.destinations[src].insert(dstText);
    }
    s.delta = t.connectionsBefore.has_value();
    return s;
}

Counters countersOf(const RouterRows& rows, const std::optional<RouterRows>& members) {
    struct Copies {
        RouterRows all;
        RouterRows intact;
    };
    std::array<Copies, 3> byCounter;
    auto copiesOf = [&byCounter](WatchCounter c) -> Copies& { return byCounter.at(std::size_t(c)); };
    for (WatchCounter c : allWatchCounters()) {
        const WatchCounterRule rule = watchCounterRuleFor(c);
        Copies& mine = copiesOf(c);
        for (const RouterRow& row : rows) {
            if (strOf(row, QStringLiteral("comment")) != rule.comment) continue;
            mine.all << row;
            if (watchCounterBodyMatches(rule, row.toMap())) mine.intact << row;
        }
    }
    const bool noWan = members
                           ? members->isEmpty()
                           : (!copiesOf(WatchCounter::dns).all.isEmpty() && copiesOf(WatchCounter::out).all.isEmpty() &&
                              copiesOf(WatchCounter::log).all.isEmpty());
    const QList<WatchCounter> judged =
        noWan ? QList<WatchCounter>{WatchCounter::dns} : QList<WatchCounter>{allWatchCounters()};
    auto any = [&](auto pred) {
        return std::any_of(judged.cbegin(), judged.cend(), [&](WatchCounter c) { return pred(copiesOf(c)); });
    };
    Counters out;
    if (any([](const Copies& c) { return !c.all.isEmpty() && c.intact.isEmpty(); }))
        out.problem = {WatchSeverity::warning, WatchNote::countersDrifted};
    else if (any([](const Copies& c) {
                 return !c.intact.isEmpty() && std::all_of(c.intact.cbegin(), c.intact.cend(), [](const RouterRow& r) {
                     return flagOf(r, QStringLiteral("disabled")) || flagOf(r, QStringLiteral("invalid"));
                 });
             }))
        out.problem = {WatchSeverity::warning, WatchNote::countersOff};
    else if (any([](const Copies& c) { return c.all.isEmpty(); }))
        out.problem = {WatchSeverity::info, WatchNote::countersMissing};
    else if (any([](const Copies& c) { return c.all.size() > 1; }) ||
             std::any_of(rows.cbegin(), rows.cend(), [](const RouterRow& r) {
                 return isRetiredWatchCounterComment(strOf(r, QStringLiteral("comment")));
             }))
        out.problem = {WatchSeverity::info, WatchNote::countersStale};
    else if (noWan)
        out.problem = {WatchSeverity::info, WatchNote::countersNoWan};
    auto sum = [](const RouterRows& intact, const char* key) -> std::optional<std::int64_t> {
        if (intact.isEmpty()) return std::nullopt;
        std::int64_t n = 0;
        for (const RouterRow& r : intact) n += intOf(r, QLatin1String(key));
        return n;
    };
    out.outPackets = sum(copiesOf(WatchCounter::out).intact, "packets");
    out.outBytes = sum(copiesOf(WatchCounter::out).intact, "bytes");
    out.dnsPackets = sum(copiesOf(WatchCounter::dns).intact, "packets");
    return out;
}

WatchFinding withNote(WatchFinding f, const WatchTables& t) {
    f.note = t.note.value_or(WatchNote::readFailed);
    f.arg = t.noteArg;
    return f;
}

template <typename Map>
QList<QString> keysByValueDesc(const Map& map) {
    QList<QString> keys = map.keys();
    std::sort(keys.begin(), keys.end(), [&](const QString& a, const QString& b) {
        const auto va = map.value(a);
        const auto vb = map.value(b);
        return va != vb ? va > vb : a < b;
    });
    return keys;
}

WatchFinding trafficThrough(const WatchTables& t, const ConnectionSummary& s, const HostSets& h) {
    constexpr WatchRule rule = WatchRule::trafficThrough;
    const WatchRefereeCall call = watchRefereeOf(t);
    if (call.referee == WatchReferee::unchanged) return WatchFinding::clean(rule);
    if (!t.hosts || !s.read) {
        if (call.referee == WatchReferee::grew && !t.connections && t.note == WatchNote::remoteNotRead) {
            WatchFinding f;
            f.rule = rule;
            f.severity = WatchSeverity::serious;
            f.note = WatchNote::outMoved;
            f.arg = QString::number(call.grewBy);
            return f;
        }
        if (!t.hosts) return WatchFinding::notChecked(rule);
        return withNote(WatchFinding::notChecked(rule), t);
    }
    const std::optional<WatchNote> note =
        call.unrefereed ? std::optional<WatchNote>(WatchNote::unrefereed) : std::nullopt;
    std::optional<qint64> gap;
    if (t.recheckAfter) gap = std::chrono::duration_cast<std::chrono::seconds>(*t.recheckAfter).count();
    QStringList items;
    for (const QString& src : keysByValueDesc(s.through)) {
        QStringList dests = s.destinations.value(src).values();
        std::sort(dests.begin(), dests.end());
        QString shown;
        if (dests.size() < 4)
            shown = dests.join(QStringLiteral(", "));
        else
            shown =
                dests.mid(0, 3).join(QStringLiteral(", ")) + QStringLiteral(" +") + QString::number(dests.size() - 3);
        QString amount = fmtBytes(s.through.value(src));
        if (s.delta) {
            amount = QLatin1Char('+') + amount;
            if (gap) amount += QStringLiteral(" in ") + QString::number(*gap) + QStringLiteral(" s");
        }
        items << h.unauthorised.value(src, src) + QStringLiteral("  →  ") + shown + QStringLiteral("  (") + amount +
                     QLatin1Char(')');
    }
    if (items.isEmpty()) return WatchFinding::clean(rule, note);
    WatchFinding f;
    f.rule = rule;
    f.severity = WatchSeverity::serious;
    f.items = items;
    f.note = note;
    return f;
}

WatchFinding watchCountersRule(const WatchTables& t) {
    constexpr WatchRule rule = WatchRule::watchCounters;
    if (!t.counterRows) return WatchFinding::notChecked(rule);
    const Counters c = countersOf(*t.counterRows, t.qmWanMembers());
    WatchCounterReading reading{c.outPackets, c.outBytes, c.dnsPackets, std::nullopt};
    const QString up = t.uptime.value_or(QString()).trimmed();
    if (!up.isEmpty()) reading.uptime = up;
    WatchFinding f = WatchFinding::clean(rule);
    f.counters = reading;
    if (c.outPackets.value_or(0) > 0) {
        f.severity = WatchSeverity::serious;
    } else if (c.problem) {
        f.severity = c.problem->first;
        f.note = c.problem->second;
    }
    return f;
}

WatchFinding dnsHeavy(const WatchTables& t, const ConnectionSummary& s, const HostSets& h) {
    constexpr WatchRule rule = WatchRule::dnsHeavy;
    if (!t.hosts) return WatchFinding::notChecked(rule);
    if (!s.read) return withNote(WatchFinding::notChecked(rule), t);
    const WatchThresholds& th = watchThresholds();
    WatchFinding f = WatchFinding::clean(rule);
    for (const QString& src : keysByValueDesc(s.dns)) {
        const std::int64_t bytes = s.dns.value(src);
        if (bytes >= th.dnsSeriousBytes)
            f.severity = WatchSeverity::serious;
        else if (bytes >= th.dnsWarningBytes && f.severity != WatchSeverity::serious)
            f.severity = WatchSeverity::warning;
        else if (bytes < th.dnsWarningBytes)
            continue;
        f.items << h.unauthorised.value(src, src) + kTwoBlanks + fmtBytes(bytes);
    }
    return f;
}

WatchFinding possibleSharing(const WatchTables& t, const ConnectionSummary& s, const HostSets& h) {
    constexpr WatchRule rule = WatchRule::possibleSharing;
    if (!t.hosts) return WatchFinding::notChecked(rule);
    if (!s.read) return withNote(WatchFinding::notChecked(rule), t);
    QHash<QString, int> many;
    for (auto it = s.perHost.cbegin(); it != s.perHost.cend(); ++it)
        if (it.value() > watchThresholds().sharingConnections) many.insert(it.key(), it.value());
    if (many.isEmpty()) return WatchFinding::clean(rule);
    WatchFinding f;
    f.rule = rule;
    f.severity = WatchSeverity::warning;
    for (const QString& addr : keysByValueDesc(many)) {
        f.items << h.authorised.value(addr, addr) + kTwoBlanks + QString::number(many.value(addr)) +
                       QStringLiteral(" connections");
        const RouterRow session = h.activeByAddress.value(addr);
        f.targets << WatchTarget{WatchTargetKind::session,
                                 strOf(session, QStringLiteral(".id")),
                                 strOf(session, QStringLiteral("user")),
                                 {},
                                 {}};
    }
    return f;
}

WatchFinding acting(WatchRule rule, WatchSeverity severity, QStringList items, QList<WatchTarget> targets) {
    WatchFinding f;
    f.rule = rule;
    f.severity = severity;
    f.items = std::move(items);
    f.targets = std::move(targets);
    return f;
}

QString commentPart(const RouterRow& row) {
    const QString comment = strOf(row, QStringLiteral("comment"));
    return comment.isEmpty() ? QString() : QStringLiteral("  (") + comment + QLatin1Char(')');
}

QString offPart(const RouterRow& row) { return isDisabledRow(row) ? QStringLiteral("  [off]") : QString(); }

} // namespace
} // namespace watch_rules_detail

std::pair<QString, std::optional<int>> splitAddress(const QString& text) {
    const qsizetype i = text.lastIndexOf(QLatin1Char(':'));
    if (i > 0 && !text.contains(QLatin1String("::"))) {
        bool ok = false;
        const int port = text.mid(i + 1).toInt(&ok, 10);
        if (ok) return {text.left(i), port};
    }
    return {text, std::nullopt};
}

std::optional<bool> watchTwoWay(const RouterRow& row) {
    if (strOf(row, QStringLiteral("protocol")) == QLatin1String("tcp")) {
        const QString state = strOf(row, QStringLiteral("tcp-state"));
        if (state.isEmpty()) return std::nullopt;
        return state == QLatin1String("established");
    }
    if (hasKey(row, QStringLiteral("assured")) && !strOf(row, QStringLiteral("assured")).isEmpty())
        return flagOf(row, QStringLiteral("assured"));
    return std::nullopt;
}

namespace watch_rules_detail {
namespace {

std::optional<quint32> ipv4Of(const QString& text) {
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4) return std::nullopt;
    quint32 n = 0;
    for (const QString& p : parts) {
        bool ok = false;
        const int v = p.trimmed().toInt(&ok, 10);
        if (!ok || v < 0 || v > 255) return std::nullopt;
        n = (n << 8) | quint32(v);
    }
    return n;
}

} // namespace
} // namespace watch_rules_detail

bool watchIpInNet(const QString& address, const QString& network) {
    const auto addr = watch_rules_detail::ipv4Of(address);
    if (!addr) return false;
    const qsizetype slash = network.indexOf(QLatin1Char('/'));
    const auto base = watch_rules_detail::ipv4Of(slash < 0 ? network : network.left(slash));
    if (!base) return false;
    int prefix = 32;
    if (slash >= 0) {
        bool ok = false;
        prefix = network.mid(slash + 1).trimmed().toInt(&ok, 10);
        if (!ok || prefix < 0 || prefix > 32) return false;
    }
    if (prefix == 0) return true;
    const quint32 mask = prefix == 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1u);
    return (*addr & mask) == (*base & mask);
}

QString fmtBytes(std::int64_t n) {
    if (n > 1048575) return QString::number(double(n) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    if (n < 1024) return QString::number(n) + QStringLiteral(" B");
    return QString::number(std::llround(double(n) / 1024.0)) + QStringLiteral(" KB");
}

WatchRefereeCall watchRefereeOf(const WatchTables& t) {
    if (!t.counterRows) return {};
    const auto members = t.qmWanMembers();
    const watch_rules_detail::Counters now = watch_rules_detail::countersOf(*t.counterRows, members);
    if (now.problem || !now.outPackets) return {WatchReferee::unknown, 0, true};
    if (*now.outPackets == 0) return {WatchReferee::unchanged, 0, false};
    if (!t.counterRowsBefore) return {};
    const watch_rules_detail::Counters before = watch_rules_detail::countersOf(*t.counterRowsBefore, members);
    if (before.problem || !before.outPackets) return {};
    const qint64 upNow = parseRouterOsDuration(t.uptime.value_or(QString()));
    const qint64 upBefore = parseRouterOsDuration(t.uptimeBefore.value_or(QString()));
    if (upNow <= 0 || upBefore <= 0 || upNow < upBefore) return {};
    const std::int64_t diff = *now.outPackets - *before.outPackets;
    if (diff < 0) return {};
    if (diff == 0) return {WatchReferee::unchanged, 0, false};
    return {WatchReferee::grew, diff, false};
}

std::optional<QDateTime> routerNowOf(const std::optional<RouterRow>& clock) {
    if (!clock) return std::nullopt;
    return parseRouterDateTime(strOf(*clock, QStringLiteral("date")), strOf(*clock, QStringLiteral("time")));
}

WatchFinding watchHotspotOff(const WatchTables& t) {
    constexpr WatchRule rule = WatchRule::hotspotOff;
    if (!t.hotspots) return WatchFinding::notChecked(rule);
    if (t.hotspots->isEmpty()) return watch_rules_detail::acting(rule, WatchSeverity::serious, {}, {});
    QStringList items;
    QList<WatchTarget> targets;
    for (const RouterRow& row : *t.hotspots) {
        if (!isDisabledRow(row)) continue;
        const QString name = strOf(row, QStringLiteral("name"));
        items << name + watch_rules_detail::kTwoBlanks + strOf(row, QStringLiteral("interface"));
        targets << WatchTarget{WatchTargetKind::server, strOf(row, QStringLiteral(".id")), name, {}, {}};
    }
    if (items.isEmpty()) return WatchFinding::clean(rule);
    return watch_rules_detail::acting(rule, WatchSeverity::serious, items, targets);
}

WatchFinding watchWalledGarden(const WatchTables& t) {
    constexpr WatchRule rule = WatchRule::walledGarden;
    if (!t.walledGarden || !t.walledGardenIp) return WatchFinding::notChecked(rule);
    QStringList items;
    QList<WatchTarget> targets;
    for (const RouterRow& row : *t.walledGarden) {
        QString host = strOf(row, QStringLiteral("dst-host"));
        if (host.isEmpty()) host = QStringLiteral("*");
        items << host + strOf(row, QStringLiteral("path")) + watch_rules_detail::commentPart(row) +
                     watch_rules_detail::offPart(row);
        targets << WatchTarget{WatchTargetKind::garden, strOf(row, QStringLiteral(".id")), {}, {}, {}};
    }
    for (const RouterRow& row : *t.walledGardenIp) {
        QString dst = strOf(row, QStringLiteral("dst-address"));
        if (dst.isEmpty()) dst = strOf(row, QStringLiteral("dst-host"));
        if (dst.isEmpty()) dst = QStringLiteral("*");
        items << dst + watch_rules_detail::kTwoBlanks + strOf(row, QStringLiteral("action")) +
                     watch_rules_detail::commentPart(row) + watch_rules_detail::offPart(row);
        targets << WatchTarget{WatchTargetKind::gardenIp, strOf(row, QStringLiteral(".id")), {}, {}, {}};
    }
    if (items.isEmpty()) return WatchFinding::clean(rule);
    return watch_rules_detail::acting(rule, WatchSeverity::serious, items, targets);
}

WatchFinding watchIpv6Door(const WatchTables& t) {
    constexpr WatchRule rule = WatchRule::ipv6Door;
    if (t.ipv6Enabled == false) return WatchFinding::clean(rule, WatchNote::ipv6Off);
    if (!t.ipv6Addresses) return WatchFinding::notChecked(rule);
    QSet<QString> wan;
    for (const RouterRow& row : watch_rules_detail::rowsOr(t.wanMembers))
        wan.insert(strOf(row, QStringLiteral("interface")));
    QStringList items, wanLines;
    QList<WatchTarget> targets;
    for (const RouterRow& row : *t.ipv6Addresses) {
        if (isDisabledRow(row)) continue;
        const QString addr = strOf(row, QStringLiteral("address"));
        const QString lower = addr.toLower();
        if (!lower.startsWith(QLatin1Char('2')) && !lower.startsWith(QLatin1Char('3'))) continue;
        const QString iface = strOf(row, QStringLiteral("interface"));
        const QString text = addr + QStringLiteral("  on ") + iface;
        if (wan.contains(iface)) {
            wanLines << text;
        } else {
            items << text;
            targets << WatchTarget{WatchTargetKind::address, strOf(row, QStringLiteral(".id")), {}, {}, {}};
        }
    }
    if (!items.isEmpty()) return watch_rules_detail::acting(rule, WatchSeverity::serious, items, targets);
    if (!wanLines.isEmpty()) {
        WatchFinding f = watch_rules_detail::acting(rule, WatchSeverity::info, wanLines, {});
        f.note = WatchNote::onWan;
        return f;
    }
    return WatchFinding::clean(rule);
}

WatchFinding watchUnmanagedAccount(const WatchTables& t) {
    constexpr WatchRule rule = WatchRule::unmanagedAccount;
    if (!t.users) return WatchFinding::notChecked(rule);
    QStringList freeItems, limitedItems;
    QList<WatchTarget> freeTargets, limitedTargets;
    for (const RouterRow& row : *t.users) {
        if (isDisabledRow(row)) continue;
        const QString name = strOf(row, QStringLiteral("name"));
        if (watchThresholds().exemptAccounts.contains(name) || name.toLower() == QLatin1String("default-trial"))
            continue;
        if (bucketOfRow(strOf(row, QStringLiteral("comment")), false) != VoucherBucket::other) continue;
        const QString item =
            (name + watch_rules_detail::kTwoBlanks + planNameOf(strOf(row, QStringLiteral("profile")))).trimmed();
        const WatchTarget target{WatchTargetKind::user, strOf(row, QStringLiteral(".id")), name, {}, {}};
        const bool limited = parseRouterOsDuration(strOf(row, QStringLiteral("limit-uptime"))) > 0 ||
                             intOf(row, QStringLiteral("limit-bytes-total")) > 0;
        (limited ? limitedItems : freeItems) << item;
        (limited ? limitedTargets : freeTargets) << target;
    }
    if (!freeItems.isEmpty())
        return watch_rules_detail::acting(rule, WatchSeverity::serious, freeItems + limitedItems,
                                          freeTargets + limitedTargets);
    if (!limitedItems.isEmpty()) {
        WatchFinding f = watch_rules_detail::acting(rule, WatchSeverity::warning, limitedItems, limitedTargets);
        f.note = WatchNote::limitedOnly;
        return f;
    }
    return WatchFinding::clean(rule);
}

WatchFinding watchExpiredNotCut(const WatchTables& t) {
    constexpr WatchRule rule = WatchRule::expiredNotCut;
    if (!t.users) return WatchFinding::notChecked(rule);
    const std::optional<QDateTime> now = routerNowOf(t.clock);
    if (!now) return WatchFinding::notChecked(rule, WatchNote::clockUnknown);
    static const QRegularExpression etStamp(
        QStringLiteral("-et:(\\d{4}-\\d{2}-\\d{2}|[a-z]{3}/\\d{2}/\\d{4}) (\\d{2}:\\d{2}:\\d{2})"));
    const qint64 grace = watchThresholds().expiredGrace.count();
    QStringList items;
    QList<WatchTarget> targets;
    for (const RouterRow& row : *t.users) {
        if (isDisabledRow(row)) continue;
        const auto m = etStamp.match(strOf(row, QStringLiteral("comment")));
        if (!m.hasMatch()) continue;
        const std::optional<QDateTime> end = parseRouterDateTime(m.captured(1), m.captured(2));
        if (!end) continue;
        const qint64 late = end->secsTo(*now);
        if (late <= grace) continue;
        const qint64 minutes = late / 60;
        const QString age = minutes < 120 ? QString::number(minutes) + QStringLiteral(" min")
                                          : QString::number(late / 3600) + QStringLiteral(" h");
        const QString name = strOf(row, QStringLiteral("name"));
        items << name + QStringLiteral("  expired ") + age + QStringLiteral(" ago");
        targets << WatchTarget{WatchTargetKind::user, strOf(row, QStringLiteral(".id")), name, {}, {}};
    }
    if (items.isEmpty()) return WatchFinding::clean(rule);
    return watch_rules_detail::acting(rule, WatchSeverity::serious, items, targets);
}

WatchFinding watchVvipDevices(const WatchTables& t) {
    constexpr WatchRule rule = WatchRule::vvipDevices;
    if (!t.bindings) return WatchFinding::notChecked(rule);
    int blocked = 0;
    QStringList items;
    QList<WatchTarget> targets;
    for (const RouterRow& row : *t.bindings) {
        const QString comment = strOf(row, QStringLiteral("comment"));
        if (isDisabledRow(row) || comment.startsWith(QLatin1String("QM lockout [qm-lk-v"))) continue;
        const QString type = strOf(row, QStringLiteral("type"));
        if (type == QLatin1String("blocked")) ++blocked;
        if (type != QLatin1String("bypassed")) continue;
        const QString mac = strOf(row, QStringLiteral("mac-address"));
        const QString main = watch_rules_detail::joinNonEmpty({mac, strOf(row, QStringLiteral("address"))});
        items << main + watch_rules_detail::commentPart(row);
        targets << WatchTarget{WatchTargetKind::binding, strOf(row, QStringLiteral(".id")), main, mac, {}};
    }
    const std::optional<QString> arg = blocked >= 1 ? std::optional<QString>(QString::number(blocked)) : std::nullopt;
    if (items.isEmpty()) return WatchFinding::clean(rule, std::nullopt, arg);
    WatchFinding f = watch_rules_detail::acting(rule, WatchSeverity::warning, items, targets);
    f.arg = arg;
    return f;
}

WatchFinding watchLockedOut(const WatchTables& t) {
    constexpr WatchRule rule = WatchRule::lockedOut;
    if (!t.lockRecords) return WatchFinding::notChecked(rule);
    QHash<QString, QString> hostAddress;
    for (const RouterRow& row : watch_rules_detail::rowsOr(t.hosts))
        hostAddress.insert(macKeyOf(strOf(row, QStringLiteral("mac-address"))), strOf(row, QStringLiteral("address")));
    QSet<QString> listed;
    QStringList items;
    QList<WatchTarget> targets;
    auto list = [&](WatchTargetKind kind, const RouterRow& row, const QString& mac, const LockoutState& state,
                    const QString& comment) {
        const QString key = macKeyOf(mac);
        listed.insert(key);
        const QString end = lockoutTimeOf(state.until).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        items << watch_rules_detail::joinNonEmpty({mac, hostAddress.value(key), end});
        targets << WatchTarget{kind, strOf(row, QStringLiteral(".id")), mac, mac, comment};
    };
    for (const RouterRow& row : *t.lockRecords) {
        const QString comment = strOf(row, QStringLiteral("comment"));
        if (!comment.startsWith(QLatin1String("qm-lk-v6 "))) continue;
        const std::optional<LockoutState> state = LockoutState::parse(comment);
        if (!state || state->until < 1) continue;
        const QString mac = comment.size() >= 26 ? comment.mid(9, 17).toUpper() : QString();
        list(WatchTargetKind::lockoutRecord, row, mac, *state, comment);
    }
    for (const RouterRow& row : watch_rules_detail::rowsOr(t.bindings)) {
        const QString comment = strOf(row, QStringLiteral("comment"));
        if (isDisabledRow(row) || !comment.startsWith(QLatin1String("QM lockout [qm-lk-v"))) continue;
        const std::optional<LockoutState> state = LockoutState::parse(comment);
        if (!state) continue;
        if (state->until < 1 && strOf(row, QStringLiteral("type")) != QLatin1String("blocked")) continue;
        const QString mac = strOf(row, QStringLiteral("mac-address"));
        if (listed.contains(macKeyOf(mac))) continue;
        list(WatchTargetKind::binding, row, mac, *state, comment);
    }
    if (!items.isEmpty()) {
        WatchFinding f = watch_rules_detail::acting(rule, WatchSeverity::warning, items, targets);
        f.note = WatchNote::lockedUntil;
        return f;
    }
    return t.bindings ? WatchFinding::clean(rule) : WatchFinding::notChecked(rule);
}

WatchFinding watchFreePlanSessions(const WatchTables& t) {
    constexpr WatchRule rule = WatchRule::freePlanSessions;
    if (!t.active || !t.users) return WatchFinding::notChecked(rule);
    QHash<QString, RouterRow> users;
    for (const RouterRow& row : *t.users) users.insert(strOf(row, QStringLiteral("name")), row);
    QStringList items;
    QList<WatchTarget> targets;
    for (const RouterRow& session : *t.active) {
        const QString name = strOf(session, QStringLiteral("user"));
        const auto it = users.constFind(name);
        if (it == users.cend()) continue;
        const QString profile = strOf(*it, QStringLiteral("profile"));
        const std::optional<qint64> price = planPriceOf(profile);
        if (price && *price != 0) continue;
        items << name + watch_rules_detail::kTwoBlanks + planNameOf(profile) +
                     (price ? watch_rules_detail::kTwoBlanks : QStringLiteral("  (no price)  ")) +
                     strOf(session, QStringLiteral("uptime"));
        targets << WatchTarget{WatchTargetKind::session, strOf(session, QStringLiteral(".id")), name, {}, {}};
    }
    if (items.isEmpty()) return WatchFinding::clean(rule);
    return watch_rules_detail::acting(rule, WatchSeverity::warning, items, targets);
}

WatchFinding watchFreeNetworkDevices(const WatchTables& t) {
    constexpr WatchRule rule = WatchRule::freeNetworkDevices;
    if (!t.leases) return WatchFinding::notChecked(rule);
    QStringList items;
    for (const RouterRow& row : *t.leases) {
        if (strOf(row, QStringLiteral("status")) == QLatin1String("waiting")) continue;
        items << watch_rules_detail::joinNonEmpty({strOf(row, QStringLiteral("mac-address")),
                                                   strOf(row, QStringLiteral("address")),
                                                   strOf(row, QStringLiteral("host-name"))});
    }
    if (items.isEmpty()) return WatchFinding::clean(rule);
    return watch_rules_detail::acting(rule, WatchSeverity::warning, items, {});
}

QList<WatchFinding> evaluateWatch(const WatchTables& tables) {
    const watch_rules_detail::HostSets hosts = watch_rules_detail::hostSetsOf(tables);
    const watch_rules_detail::ConnectionSummary summary = watch_rules_detail::summaryOf(tables, hosts);
    return {watchHotspotOff(tables),
            watch_rules_detail::trafficThrough(tables, summary, hosts),
            watch_rules_detail::watchCountersRule(tables),
            watch_rules_detail::dnsHeavy(tables, summary, hosts),
            watchWalledGarden(tables),
            watchIpv6Door(tables),
            watchUnmanagedAccount(tables),
            watchExpiredNotCut(tables),
            watch_rules_detail::possibleSharing(tables, summary, hosts),
            watchVvipDevices(tables),
            watchLockedOut(tables),
            watchFreePlanSessions(tables),
            watchFreeNetworkDevices(tables)};
}

} // namespace qm

/*
 * Divides a byte total among user types, networks and leftovers, and derives plan rows and an
 * efficiency percentage from the same recorded days. buildUsagePie takes the user bytes for one
 * leg, tests each day with netDay, and settles on a plain, folded or split pie depending on what
 * the networks and days allow. In split mode the day helpers are summed first, then LAN bytes are
 * fitted into the remaining room, and only then are the leftovers named. usageEfficiencyPercent
 * builds a download pie and reads its loss slices back. The functions hold no shared state;
 * everything arrives through their arguments.
 */
#include "features/traffic/model/usage_breakdowns.h"

#include "core/utils/arith.h"

#include <QMap>

#include <algorithm>
#include <limits>

namespace qm {

namespace usage_breakdowns_detail {
namespace {

using traffic_coerce::add;

std::int64_t nonNegative(std::int64_t v) { return v < 0 ? 0 : v; }

// Falls back to other only for a value outside the listed enumerators; a new UsageType needs its
// own case here or its bytes land in that slice.
UsageSliceKind sliceOf(UsageType t) {
    switch (t) {
    case UsageType::vouchers: return UsageSliceKind::vouchers;
    case UsageType::accounts: return UsageSliceKind::accounts;
    case UsageType::vvip: return UsageSliceKind::vvip;
    case UsageType::pppoe: return UsageSliceKind::pppoe;
    }
    return UsageSliceKind::other;
}

UsagePieSlice slice(UsageSliceKind kind, std::int64_t bytes) { return UsagePieSlice{kind, bytes, {}, 0}; }

// Slices above 0, largest first, ties in their order.
QList<UsagePieSlice> ordered(const QList<UsagePieSlice>& slices) {
    QList<UsagePieSlice> out;
    for (const auto& s : slices) {
        if (s.bytes > 0) out.append(s);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
    return out;
}

// User bytes of one day for the leg, or nothing when the day lacks that detail. buildUsagePie
// treats a present value as a day that must also pass the network tests for the pie to count as
// complete.
std::optional<UsageByType> dayUsers(const TrafficBucket& day, UsageLeg leg) {
    switch (leg) {
    case UsageLeg::total: return day.hasDetail() ? day.byType : std::nullopt;
    case UsageLeg::download: return day.hasDirection() ? day.byTypeDown : std::nullopt;
    case UsageLeg::upload: return day.hasDirection() ? day.byTypeUp : std::nullopt;
    }
    return std::nullopt;
}

// The total leg needs only port detail, while download and upload need the stricter direction
// test, since they depend on how each network's bytes divide between the two ways.
bool netDay(const TrafficBucket& day, UsageLeg leg, const QList<TrafficNetwork>& networks, const QStringList& wan,
            const QStringList& wanPorts) {
    if (leg == UsageLeg::total) return day.hasPortDetail();
    return usageNetDirectionDay(day, networks, wan, wanPorts);
}

// Both keys must be present, so a day holding just one direction adds nothing to the routerSelf
// slice.
bool hasSelf(const TrafficBucket& day) {
    return day.byHs && day.byHs->contains(QStringLiteral("self_out")) && day.byHs->contains(QStringLiteral("self_in"));
}

std::int64_t sumOf(const QList<UsagePieSlice>& slices) {
    std::int64_t s = 0;
    for (const auto& x : slices) s = add(s, x.bytes);
    return s;
}

} // namespace
} // namespace usage_breakdowns_detail

QString usageSliceKindName(UsageSliceKind k) {
    switch (k) {
    case UsageSliceKind::vouchers: return QStringLiteral("vouchers");
    case UsageSliceKind::accounts: return QStringLiteral("accounts");
    case UsageSliceKind::vvip: return QStringLiteral("vvip");
    case UsageSliceKind::pppoe: return QStringLiteral("pppoe");
    case UsageSliceKind::notLoggedIn: return QStringLiteral("notLoggedIn");
    case UsageSliceKind::network: return QStringLiteral("network");
    case UsageSliceKind::otherNetworks: return QStringLiteral("otherNetworks");
    case UsageSliceKind::routerSelf: return QStringLiteral("routerSelf");
    case UsageSliceKind::since: return QStringLiteral("since");
    case UsageSliceKind::unvouchered: return QStringLiteral("unvouchered");
    case UsageSliceKind::dropped: return QStringLiteral("dropped");
    case UsageSliceKind::other: return QStringLiteral("other");
    }
    return {};
}

// Several network slices can share one pie, so the network key is part of their id: key "guest"
// gives "net_guest". Other kinds use the bare kind name.
QString UsagePieSlice::id() const {
    return kind == UsageSliceKind::network ? QStringLiteral("net_") + network : usageSliceKindName(kind);
}

bool UsagePieSlice::isUserType() const {
    return kind == UsageSliceKind::vouchers || kind == UsageSliceKind::accounts || kind == UsageSliceKind::vvip ||
           kind == UsageSliceKind::pppoe;
}

QString UsagePieSlice::text() const { return QStringLiteral("UsagePieSlice(%1, %2)").arg(id()).arg(bytes); }

std::int64_t UsagePie::sum() const { return usage_breakdowns_detail::sumOf(slices); }

// In split mode the user slices may already have grown by framing bytes, so this can exceed the
// user total taken from the usage record.
std::int64_t UsagePie::users() const {
    std::int64_t s = 0;
    for (const auto& x : slices) {
        if (x.isUserType()) s = traffic_coerce::add(s, x.bytes);
    }
    return s;
}

QList<UsagePieSlice> UsagePie::bySize() const { return usageSlicesBySize(slices); }

// Returns the first match. That is enough for kinds that occur once, but for network it yields
// just one of up to three slices.
std::optional<UsagePieSlice> UsagePie::of(UsageSliceKind kind) const {
    for (const auto& s : slices) {
        if (s.kind == kind) return s;
    }
    return std::nullopt;
}

QString UsagePlanRow::text() const {
    const QString name = kind == UsagePlanRowKind::plan   ? plan
                         : kind == UsagePlanRowKind::none ? QStringLiteral("_none")
                                                          : QStringLiteral("_other");
    return QStringLiteral("UsagePlanRow(%1, %2)").arg(name).arg(bytes);
}

// Scans every row because the closing "other" row is appended after the sorted ones and can be the
// largest. Without rows the result is 0.
std::int64_t UsagePlans::largest() const {
    std::int64_t m = 0;
    for (const auto& r : rows) m = std::max(m, r.bytes);
    return m;
}

// Unlike ordered(), this keeps slices of 0 bytes; equal sizes stay in their incoming order.
QList<UsagePieSlice> usageSlicesBySize(QList<UsagePieSlice> slices) {
    std::stable_sort(slices.begin(), slices.end(), [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
    return slices;
}

// Upload is not stored per network but derived as total minus download, held at 0 if download is
// larger. A missing map or key reads as 0, so callers must test the day first if they need to tell
// "no data" from "no traffic".
std::int64_t usageNetLeg(const TrafficBucket& day, const QString& key, UsageLeg leg) {
    const std::int64_t t = day.byIface ? day.byIface->value(key, 0) : 0;
    const std::int64_t d = day.byIfaceDown ? day.byIfaceDown->value(key, 0) : 0;
    switch (leg) {
    case UsageLeg::total: return t;
    case UsageLeg::download: return d;
    case UsageLeg::upload: return std::max<std::int64_t>(t - d, 0);
    }
    return 0;
}

std::int64_t usageHsLeg(const TrafficBucket& day, const QString& base, UsageLeg leg) {
    const std::int64_t down = day.hs(base + QStringLiteral("_down"));
    const std::int64_t up = day.hs(base + QStringLiteral("_up"));
    switch (leg) {
    case UsageLeg::total: return traffic_coerce::add(down, up);
    case UsageLeg::download: return down;
    case UsageLeg::upload: return up;
    }
    return 0;
}

// Sums the "down" counters of the WAN interfaces, which usageNetDirectionDay compares with the
// day's tx. Returns nothing when no name matches a recorded key, which differs from a recorded 0.
std::optional<std::int64_t> usageWanSent(const TrafficBucket& day, const QStringList& wan,
                                         const QStringList& wanPorts) {
    if (!day.byIfaceDown) return std::nullopt;
    // Ports take precedence: the wan names are tried only when no port has a recorded key. Adding
    // both lists together could count the same traffic twice.
    for (const QStringList* names : {&wanPorts, &wan}) {
        QStringList keys;
        for (const QString& n : *names) {
            const QString k = trafficIfaceKey(n);
            // Two names may map to one key, so each key is kept once before summing.
            if (day.byIfaceDown->contains(k) && !keys.contains(k)) keys.append(k);
        }
        if (keys.isEmpty()) continue;
        std::int64_t s = 0;
        for (const QString& k : keys) s = traffic_coerce::add(s, day.byIfaceDown->value(k, 0));
        return s;
    }
    return std::nullopt;
}

// Decides whether a day's per-network directions can be used. It needs direction and port detail,
// no network with more download than total, and a WAN sent figure within 2% of the day's tx.
bool usageNetDirectionDay(const TrafficBucket& day, const QList<TrafficNetwork>& networks, const QStringList& wan,
                          const QStringList& wanPorts) {
    if (!day.hasDirection() || !day.hasPortDetail() || !day.byIfaceDown) return false;
    for (const auto& n : networks) {
        // Download above the total would make the derived upload negative, so one such network
        // rules out the whole day. byIface is read here on the strength of the hasPortDetail()
        // test above.
        if (day.byIfaceDown->value(n.key, 0) > day.byIface->value(n.key, 0)) return false;
    }
    const auto sent = usageWanSent(day, wan, wanPorts);
    if (!sent) return false;
    // |s − tx| × 100 ≤ 2 × tx, without the product.
    const std::int64_t diff = *sent > day.tx ? *sent - day.tx : day.tx - *sent;
    // Integer division gives the same answer as the product form for whole numbers. With tx 1000
    // the allowance is 20, so 1020 passes and 1021 fails; with tx 0 the sent figure must be
    // exactly 0.
    return diff <= day.tx / 50;
}

// Bytes on the hotspot and PPPoE networks that neither the router, the users nor the noauth
// counters explain. LAN networks stay out because no user bytes are set against them. Counters
// that explain more than the networks carried give 0, not a negative slice.
std::int64_t usageUnvoucheredOf(const TrafficBucket& day, const QList<TrafficNetwork>& networks, UsageLeg leg,
                                const UsageByType& users) {
    std::int64_t nets = 0;
    for (const auto& n : networks) {
        if (n.kind == TrafficNetworkKind::hotspot || n.kind == TrafficNetworkKind::pppoe)
            nets = traffic_coerce::add(nets, usageNetLeg(day, n.key, leg));
    }
    const std::int64_t r = nets - usageHsLeg(day, QStringLiteral("router"), leg) - users.total() -
                           usageHsLeg(day, QStringLiteral("noauth"), leg);
    return std::max<std::int64_t>(r, 0);
}

// Framing bytes as 14 per packet over the hotspot and PPPoE networks. One missing map or key voids
// the whole day, so a partial packet count is not passed off as a full one; buildUsagePie then
// adds 0 for that day.
std::optional<std::int64_t> usageFramingOf(const TrafficBucket& day, const QList<TrafficNetwork>& networks,
                                           UsageLeg leg) {
    QStringList keys;
    for (const auto& n : networks) {
        if (n.kind == TrafficNetworkKind::hotspot || n.kind == TrafficNetworkKind::pppoe) keys.append(n.key);
    }
    if (keys.isEmpty()) return std::nullopt;
    QList<const std::optional<TrafficBytes>*> maps;
    // The total leg needs both maps and so adds the packets of both directions.
    if (leg == UsageLeg::download || leg == UsageLeg::total) maps.append(&day.byNetPktDown);
    if (leg == UsageLeg::upload || leg == UsageLeg::total) maps.append(&day.byNetPkt);
    std::int64_t packets = 0;
    for (const auto* m : maps) {
        if (!m->has_value()) return std::nullopt;
        for (const QString& k : keys) {
            const std::int64_t* v = (*m)->find(k);
            if (!v) return std::nullopt;
            packets = traffic_coerce::add(packets, *v);
        }
    }
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // The limit is tested before multiplying because signed overflow is undefined; a count too
    // large for the product yields the maximum instead.
    return packets > kMax / 14 ? kMax : packets * 14;
}

// Spreads framing over vouchers, accounts and vvip in proportion to their bytes. With 100 and 50
// bytes and framing 10, the floored shares are 6 and 3, and the missing 1 goes to the larger
// slice, giving 107 and 53. The sum therefore grows by exactly the framing amount.
QList<UsagePieSlice> usageWithFraming(const QList<UsagePieSlice>& slices, std::int64_t framing) {
    const auto taker = [](const UsagePieSlice& s) {
        return s.kind == UsageSliceKind::vouchers || s.kind == UsageSliceKind::accounts ||
               s.kind == UsageSliceKind::vvip;
    };
    std::int64_t takers = 0;
    for (const auto& s : slices) {
        if (taker(s)) takers = traffic_coerce::add(takers, s.bytes);
    }
    // Without framing, or without a slice to carry it, the input comes back unchanged. This test
    // also protects the division by takers and guarantees that largest is a valid index after the
    // loop.
    if (framing <= 0 || takers <= 0) return slices;
    QList<UsagePieSlice> out = slices;
    std::int64_t given = 0;
    qsizetype largest = -1;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (!taker(out[i])) continue;
        const std::int64_t share = mulDiv(out[i].bytes, framing, takers);
        given += share;
        // Compares the input sizes, since out already holds grown values for the slices visited so
        // far.
        if (largest < 0 || slices[i].bytes > slices[largest].bytes) largest = i;
        out[i].bytes = traffic_coerce::add(out[i].bytes, share);
    }
    out[largest].bytes = traffic_coerce::add(out[largest].bytes, framing - given);
    return usage_breakdowns_detail::ordered(out);
}

// The total leg uses the period's own rx and tx, whereas a single direction counts only days with
// direction detail. A download figure can therefore cover fewer days than the total.
std::int64_t usagePieBytes(const TrafficUsage& usage, UsageLeg leg) {
    if (leg == UsageLeg::total) return traffic_coerce::add(usage.rx, usage.tx);
    std::int64_t s = 0;
    for (const auto& d : usage.days) {
        if (d.hasDirection()) s = traffic_coerce::add(s, leg == UsageLeg::download ? d.rx : d.tx);
    }
    return s;
}

// A single direction counts as live only if a live day also has direction detail, matching the
// days usagePieBytes adds up.
bool usagePieLive(const TrafficUsage& usage, UsageLeg leg) {
    if (!usage.live) return false;
    if (leg == UsageLeg::total) return true;
    return std::any_of(usage.days.begin(), usage.days.end(),
                       [](const TrafficBucket& d) { return d.live && d.hasDirection(); });
}

std::optional<UsageByType> usageLegUsers(const TrafficUsage& usage, UsageLeg leg) {
    switch (leg) {
    case UsageLeg::total: return usage.byType();
    case UsageLeg::download: return usage.byTypeDown();
    case UsageLeg::upload: return usage.byTypeUp();
    }
    return std::nullopt;
}

// Returns nothing when the leg has no user detail. bytes is the size the caller wants explained
// and may exceed the recorded days when live is set; that excess becomes the since slice.
std::optional<UsagePie> buildUsagePie(std::int64_t bytes, UsageLeg leg, const TrafficNetworks& networks,
                                      const TrafficUsage& usage, const QStringList& wan, const QStringList& wanPorts,
                                      bool live) {
    using namespace usage_breakdowns_detail;
    const auto users = usageLegUsers(usage, leg);
    if (!users) return std::nullopt;
    UsagePie pie;
    pie.total = bytes;
    QList<UsagePieSlice> userSlices;
    for (UsageType t : kUsageTypes) {
        userSlices.append(slice(sliceOf(t), users->of(t)));
        // Kinds without bytes vanish from the slices, so they are remembered here for callers that
        // still want to mention them.
        if (users->of(t) < 1) pie.zeroKinds.append(sliceOf(t));
    }
    userSlices = ordered(userSlices);
    const std::int64_t usersTotal = users->total();

    // Without networks the pie has just the user types and the remainder. If users exceed bytes,
    // the remainder is held at 0 and dropped, and over() reports the excess.
    if (!networks || networks->isEmpty()) {
        pie.mode = UsagePieMode::plain;
        const std::int64_t rest = bytes - usersTotal;
        QList<UsagePieSlice> all = userSlices;
        all.append(slice(UsageSliceKind::other, nonNegative(rest)));
        pie.slices = ordered(all);
        if (rest < 1) pie.zeroKinds.append(UsageSliceKind::other);
        return pie;
    }
    // Bytes beyond what the recorded days hold. With bytes 120 and recorded days adding up to 100,
    // since is 20; a pie that is not live has none.
    const std::int64_t since = live ? nonNegative(bytes - usagePieBytes(usage, leg)) : 0;

    const bool anyNetDay = std::any_of(usage.days.begin(), usage.days.end(), [&](const TrafficBucket& d) {
        return netDay(d, leg, *networks, wan, wanPorts);
    });
    // Networks are known but no day passes the tests, so whatever the users and since leave is
    // shown as one other slice.
    if (!anyNetDay) {
        pie.mode = UsagePieMode::folded;
        pie.slices = userSlices;
        const std::int64_t other = bytes - usersTotal - since;
        if (other > 0) pie.slices.append(slice(UsageSliceKind::other, other));
        if (since > 0) pie.slices.append(slice(UsageSliceKind::since, since));
        return pie;
    }

    pie.mode = UsagePieMode::split;
    TrafficBytes lanTotals;
    std::int64_t notLoggedIn = 0, routerSelf = 0, hotspotTotal = 0, unvouchered = 0, framing = 0;
    // Stays true only while every day with user detail also has usable networks, hotspot counters
    // and self counters. One gap means the remainder can no longer be attributed to a specific
    // cause.
    bool complete = true;
    for (const auto& day : usage.days) {
        const auto du = dayUsers(day, leg);
        const bool passes = netDay(day, leg, *networks, wan, wanPorts);
        // Tested before the skip below, because a day that fails the network test must still mark
        // the pie as incomplete.
        if (du && !(passes && day.hasHs() && day.hasHsSelf())) complete = false;
        if (!passes) continue;
        for (const auto& n : *networks) {
            if (n.kind != TrafficNetworkKind::lan) continue;
            std::int64_t& slot = lanTotals.slot(n.key, 0);
            slot = add(slot, usageNetLeg(day, n.key, leg));
        }
        // LAN bytes need no hotspot counters and are already added above; everything after this
        // line does.
        if (!day.hasHs()) continue;
        notLoggedIn = add(notLoggedIn, usageHsLeg(day, QStringLiteral("noauth"), leg));
        if (hasSelf(day)) {
            const std::int64_t in = day.hs(QStringLiteral("self_in")), out = day.hs(QStringLiteral("self_out"));
            routerSelf = add(routerSelf, leg == UsageLeg::download ? in : leg == UsageLeg::upload ? out : add(in, out));
        }
        for (const auto& n : *networks) {
            // Gathered on the same days as notLoggedIn, so that the leak test at the end compares
            // like with like.
            if (n.kind == TrafficNetworkKind::hotspot) hotspotTotal = add(hotspotTotal, usageNetLeg(day, n.key, leg));
        }
        if (du) {
            unvouchered = add(unvouchered, usageUnvoucheredOf(day, *networks, leg, *du));
            framing = add(framing, usageFramingOf(day, *networks, leg).value_or(0));
        }
    }

    QList<std::pair<QString, std::int64_t>> lans;
    for (const auto& [k, v] : lanTotals) {
        if (v > 0) lans.append({k, v});
    }
    // Largest first, with the key breaking ties so that equal networks keep the same rank from run
    // to run.
    std::sort(lans.begin(), lans.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
    });
    // The three named networks, then the rest together.
    QList<std::int64_t> values;
    QStringList names;
    std::int64_t otherNetworks = 0;
    for (qsizetype i = 0; i < lans.size(); ++i) {
        if (i < 3) {
            names.append(lans[i].first);
            values.append(lans[i].second);
        } else {
            otherNetworks = add(otherNetworks, lans[i].second);
        }
    }
    // Always appended, even as 0, so values is one longer than names and its last entry is the
    // combined remainder. The slice code below relies on that layout.
    values.append(otherNetworks);
    std::int64_t lanSum = 0;
    for (std::int64_t v : values) lanSum = add(lanSum, v);

    // What LAN networks may occupy once all other known parts are taken out of bytes.
    const std::int64_t room = bytes - usersTotal - since - notLoggedIn - routerSelf;
    const std::int64_t claimed = add(add(add(usersTotal, notLoggedIn), add(routerSelf, since)), lanSum);
    // LAN counters can hold more than fits in the pie. With bytes 100, users 40 and notLoggedIn
    // 10, room is 50; LANs of 60 and 20 shrink to 37 and 12, the rounding remainder lifts the
    // first to 38, and local records the 30 taken off. If room is not positive, the LAN values
    // stay unscaled and over() can become true.
    if (claimed > bytes && lanSum > 0 && room > 0) {
        QList<std::int64_t> scaled;
        std::int64_t given = 0;
        qsizetype largest = 0;
        for (qsizetype i = 0; i < values.size(); ++i) {
            scaled.append(mulDiv(values[i], room, lanSum));
            given += scaled.last();
            if (values[i] > values[largest]) largest = i;
        }
        scaled[largest] += room - given;
        values = scaled;
        pie.local = lanSum - room;
    }

    QList<UsagePieSlice> netSlices;
    if (notLoggedIn > 0) netSlices.append(slice(UsageSliceKind::notLoggedIn, notLoggedIn));
    for (qsizetype i = 0; i < names.size(); ++i) {
        // The index serves as rank, so a network keeps its place even when an earlier one scales
        // to 0 and is skipped.
        if (values[i] > 0) netSlices.append(UsagePieSlice{UsageSliceKind::network, values[i], names[i], int(i)});
    }
    if (values.last() > 0) netSlices.append(slice(UsageSliceKind::otherNetworks, values.last()));
    if (routerSelf > 0) netSlices.append(slice(UsageSliceKind::routerSelf, routerSelf));
    if (since > 0) netSlices.append(slice(UsageSliceKind::since, since));

    const std::int64_t rest = nonNegative(bytes - usersTotal - sumOf(netSlices));
    // Limited to what the pie has left, and shown only when complete; otherwise the entire
    // remainder becomes the other slice.
    const std::int64_t unvoucheredShown = complete ? std::min(nonNegative(unvouchered), rest) : 0;
    // Framing is taken out of the unvouchered bytes, so it may not exceed them. With rest 30,
    // unvouchered 20 and framing 5, the users grow by 5, unvouchered shows 15 and dropped 10.
    const std::int64_t framingShown = complete ? std::min(framing, unvoucheredShown) : 0;
    const QList<UsagePieSlice> framed = usageWithFraming(userSlices, framingShown);
    // Measures what usageWithFraming really moved. It is 0 when only PPPoE users exist, and the
    // framing bytes then stay in the unvouchered slice instead of disappearing.
    const std::int64_t moved = sumOf(framed) - sumOf(userSlices);

    pie.slices = framed;
    pie.slices.append(netSlices);
    if (unvoucheredShown - moved > 0) pie.slices.append(slice(UsageSliceKind::unvouchered, unvoucheredShown - moved));
    if (rest - unvoucheredShown > 0)
        pie.slices.append(slice(complete ? UsageSliceKind::dropped : UsageSliceKind::other, rest - unvoucheredShown));
    // Set when more than 1% of the hotspot bytes were not logged in: for a hotspot total of 1000,
    // 11 sets it and 10 does not. The first condition keeps it unset when nothing was recorded.
    pie.leak = notLoggedIn >= 1 && notLoggedIn > hotspotTotal / 100;
    return pie;
}

// Ranks plans by bytes and shows at most eight, folding the rest into a closing "other" row.
// Returns nothing when the leg has no plan detail, while a map without positive values gives an
// empty row list.
std::optional<UsagePlans> buildUsagePlans(const TrafficUsage& usage, UsageLeg leg) {
    const auto map = leg == UsageLeg::total      ? usage.byPlan()
                     : leg == UsageLeg::download ? usage.byPlanDown()
                                                 : usage.byPlanUp();
    if (!map) return std::nullopt;
    QList<std::pair<QString, std::int64_t>> entries;
    for (const auto& [k, v] : *map) {
        // The recorded "_other" bytes are held back so they cannot take a ranked place; they start
        // the remainder below.
        if (k != QLatin1String("_other") && v > 0) entries.append({k, v});
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return a.first < b.first;
    });
    std::int64_t rest = std::max<std::int64_t>(map->value(QStringLiteral("_other"), 0), 0);
    UsagePlans plans;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i >= 8) {
            rest = traffic_coerce::add(rest, entries[i].second);
            continue;
        }
        // "_none" competes for the eight places like a plan, and falls into "other" if it ranks
        // lower.
        if (entries[i].first == QLatin1String("_none")) {
            plans.rows.append(UsagePlanRow{UsagePlanRowKind::none, entries[i].second, {}});
        } else {
            plans.rows.append(UsagePlanRow{UsagePlanRowKind::plan, entries[i].second, entries[i].first});
        }
    }
    if (rest > 0) plans.rows.append(UsagePlanRow{UsagePlanRowKind::other, rest, {}});
    plans.days = leg == UsageLeg::total ? usage.planDays() : usage.planDirectionDays();
    return plans;
}

// Share of download bytes that did not end up as dropped or unvouchered. One measured day without
// full detail voids the result, because its loss would be unknown; unmeasured days are passed
// over.
std::optional<int> usageEfficiencyPercent(const TrafficNetworks& networks, const TrafficUsage& usage,
                                          const QStringList& wan, const QStringList& wanPorts) {
    if (!networks || networks->isEmpty()) return std::nullopt;
    bool anyMeasured = false;
    for (const auto& d : usage.days) {
        if (!d.measured()) continue;
        anyMeasured = true;
        if (!d.hasDirection() || !d.hasHs() || !d.hasHsSelf() || !usageNetDirectionDay(d, *networks, wan, wanPorts))
            return std::nullopt;
    }
    if (!anyMeasured) return std::nullopt;
    const std::int64_t down = usagePieBytes(usage, UsageLeg::download);
    if (down < 1) return std::nullopt;
    const auto pie = buildUsagePie(down, UsageLeg::download, networks, usage, wan, wanPorts);
    if (!pie || pie->mode != UsagePieMode::split) return std::nullopt;
    // A slice absent from the pie means no loss of that kind and counts as 0.
    const std::int64_t lost = traffic_coerce::add(pie->of(UsageSliceKind::dropped).value_or(UsagePieSlice{}).bytes,
                                                  pie->of(UsageSliceKind::unvouchered).value_or(UsagePieSlice{}).bytes);
    if (lost >= down) return 0;
    // 100 × (down − lost) ÷ down rounded half away from zero, exactly:
    // floor((floor(2x) + 1) / 2).
    const std::int64_t twice = mulDiv(down - lost, 200, down);
    // With down 1000 and lost 125, twice is 175 and (175 + 1) / 2 gives 88, which is 87.5 rounded
    // up.
    return static_cast<int>(std::clamp<std::int64_t>((twice + 1) / 2, 0, 100));
}

} // namespace qm

/*
 * Reads stored traffic documents into typed buckets and cursors, and decides which breakdowns of a
 * bucket are consistent enough to use. Field values pass through the traffic_coerce functions,
 * which turn unusable numbers into 0 and keep sums from overflowing. A breakdown that is absent
 * stays none, which is different from one that is present and zero. The has... checks of a bucket
 * build on one another, from plain detail up to plan direction, and compare sums with a tolerance.
 * Cursors come in two layouts, and fromMetaData reshapes one into the other so that a single
 * parser serves both.
 */
#include "core/services/traffic/traffic_documents.h"

#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qm {

namespace traffic_coerce {

// Types not listed, booleans and null among them, give 0 and no failure.
std::int64_t toInt(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar: return v.toLongLong();
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar: return static_cast<std::int64_t>(v.toUInt());
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        const qulonglong u = v.toULongLong();
        // Values above the signed range stop at its maximum; a plain cast would turn them
        // negative.
        return u > static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // NaN and the infinities have no integer value, and casting them would be undefined.
        if (!std::isfinite(d)) return 0;
        const double r = std::round(d);
        // The limit is 2^63, one more than the largest int64, so equality must be caught as well:
        // casting that double would be undefined.
        if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
        if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(r);
    }
    case QMetaType::QString: {
        bool ok = false;
        // Whole numbers only: " 42 " gives 42, while "12.5", "1e3" or a number too big for 64 bits
        // gives 0.
        const qlonglong n = v.toString().trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    default: return 0;
    }
}

std::int64_t toBytes(const QVariant& v) {
    // Byte counts and sample counts can't be negative, so such values become 0.
    const std::int64_t n = toInt(v);
    return n < 0 ? 0 : n;
}

std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    // Overflow can only happen when both signs agree, so the sign of b tells the direction.
    // Upwards the sum stays at the maximum; downwards it becomes 0, not the minimum.
    if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    return out;
}

std::optional<QDateTime> toDateTime(const QVariant& v) {
    if (v.typeId() == QMetaType::QDateTime) {
        const QDateTime t = v.toDateTime();
        if (t.isValid()) return t;
        return std::nullopt;
    }
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed();
        // The form with milliseconds is tried first, then plain ISO. Text that names no offset is
        // taken by Qt as local time.
        QDateTime t = QDateTime::fromString(s, Qt::ISODateWithMs);
        if (!t.isValid()) t = QDateTime::fromString(s, Qt::ISODate);
        if (t.isValid()) return t;
    }
    return std::nullopt;
}

} // namespace traffic_coerce

namespace traffic_documents_detail {
namespace {

// None means there was no map at all; an empty map gives an empty result. Callers use that
// difference to tell a breakdown that is missing from one without entries.
std::optional<TrafficBytes> perKeyMap(const QVariant& v) {
    if (v.typeId() != QMetaType::QVariantMap) return std::nullopt;
    TrafficBytes out;
    const QVariantMap m = v.toMap();
    for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
        if (it.key().isEmpty()) continue;
        out.insert(it.key(), traffic_coerce::toBytes(it.value()));
    }
    return out;
}

// Accepts both list types a variant may hold. Blank and null entries are dropped, while the order
// and repeated names are kept.
QStringList nameList(const QVariant& v) {
    QStringList out;
    if (v.typeId() != QMetaType::QVariantList && v.typeId() != QMetaType::QStringList) return out;
    for (const QVariant& e : v.toList()) {
        if (!e.isValid() || e.isNull()) continue;
        const QString s = e.toString().trimmed();
        if (!s.isEmpty()) out.append(s);
    }
    return out;
}

TrafficCounters counterMap(const QVariant& v) {
    TrafficCounters out;
    if (v.typeId() != QMetaType::QVariantMap) return out;
    const QVariantMap m = v.toMap();
    for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
        const QString key = it.key().trimmed();
        // One malformed entry is skipped without losing the others. Inside a valid one, a missing
        // rx or tx reads as 0.
        if (key.isEmpty() || it.value().typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap c = it.value().toMap();
        out.insert(key, TrafficCounter{traffic_coerce::toBytes(c.value(QStringLiteral("rx"))),
                                       traffic_coerce::toBytes(c.value(QStringLiteral("tx")))});
    }
    return out;
}

// Tests only that the keys are there; a key with the value 0 passes.
bool hasKeys(const std::optional<TrafficBytes>& m, std::initializer_list<const char*> keys) {
    if (!m) return false;
    for (const char* k : keys) {
        if (!m->contains(QString::fromLatin1(k))) return false;
    }
    return true;
}

} // namespace
} // namespace traffic_documents_detail

QString usageTypeName(UsageType t) {
    switch (t) {
    case UsageType::vouchers: return QStringLiteral("vouchers");
    case UsageType::accounts: return QStringLiteral("accounts");
    case UsageType::vvip: return QStringLiteral("vvip");
    case UsageType::pppoe: return QStringLiteral("pppoe");
    }
    // Reached only by a value outside the enum. With no default case in the switch, compilers can
    // warn when a new type is not handled.
    return {};
}

std::optional<UsageByType> UsageByType::fromData(const QVariant& v) {
    // Anything but a map gives none, whereas a map lacking some types gives 0 for those.
    if (v.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap m = v.toMap();
    UsageByType u;
    u.vouchers = traffic_coerce::toBytes(m.value(QStringLiteral("vouchers")));
    u.accounts = traffic_coerce::toBytes(m.value(QStringLiteral("accounts")));
    u.vvip = traffic_coerce::toBytes(m.value(QStringLiteral("vvip")));
    u.pppoe = traffic_coerce::toBytes(m.value(QStringLiteral("pppoe")));
    return u;
}

std::int64_t UsageByType::of(UsageType t) const {
    switch (t) {
    case UsageType::vouchers: return vouchers;
    case UsageType::accounts: return accounts;
    case UsageType::vvip: return vvip;
    case UsageType::pppoe: return pppoe;
    }
    return 0;
}

// Stays at the int64 maximum when the four parts together would exceed it.
std::int64_t UsageByType::total() const {
    using traffic_coerce::add;
    return add(add(vouchers, accounts), add(vvip, pppoe));
}

UsageByType UsageByType::operator+(const UsageByType& o) const {
    using traffic_coerce::add;
    return {add(vouchers, o.vouchers), add(accounts, o.accounts), add(vvip, o.vvip), add(pppoe, o.pppoe)};
}

QString UsageByType::text() const {
    return QStringLiteral("UsageByType(vouchers: %1, accounts: %2, vvip: %3, pppoe: %4)")
        .arg(vouchers)
        .arg(accounts)
        .arg(vvip)
        .arg(pppoe);
}

QString trafficNetworkKindName(TrafficNetworkKind k) {
    switch (k) {
    case TrafficNetworkKind::hotspot: return QStringLiteral("hotspot");
    case TrafficNetworkKind::pppoe: return QStringLiteral("pppoe");
    case TrafficNetworkKind::lan: return QStringLiteral("lan");
    }
    return {};
}

QString TrafficNetwork::text() const {
    return QStringLiteral("TrafficNetwork(%1, %2)").arg(key, trafficNetworkKindName(kind));
}

TrafficBucket TrafficBucket::empty(const QString& key) {
    TrafficBucket b;
    b.key = key;
    return b;
}

TrafficBucket TrafficBucket::fromData(const QString& id, const QVariantMap& data) {
    using traffic_coerce::toBytes;
    using traffic_documents_detail::perKeyMap;
    TrafficBucket b;
    b.key = id;
    b.typeSamples = toBytes(data.value(QStringLiteral("by_type_samples")));
    b.hsSamples = toBytes(data.value(QStringLiteral("by_hs_samples")));
    b.rx = toBytes(data.value(QStringLiteral("rx")));
    b.tx = toBytes(data.value(QStringLiteral("tx")));
    b.spanSeconds = toBytes(data.value(QStringLiteral("span_s")));
    b.samples = toBytes(data.value(QStringLiteral("samples")));
    const QVariant rebooted = data.value(QStringLiteral("rebooted"));
    // Only a stored boolean counts; text or a number leaves it false.
    b.rebooted = rebooted.typeId() == QMetaType::Bool && rebooted.toBool();
    // Without at least one typed sample the breakdowns stay none even if the document has them, so
    // every check based on byType fails.
    if (b.typeSamples >= 1) {
        b.byType = UsageByType::fromData(data.value(QStringLiteral("by_type")));
        b.byTypeDown = UsageByType::fromData(data.value(QStringLiteral("by_type_down")));
        b.byTypeUp = UsageByType::fromData(data.value(QStringLiteral("by_type_up")));
        b.byIface = perKeyMap(data.value(QStringLiteral("by_iface")));
        b.byIfaceDown = perKeyMap(data.value(QStringLiteral("by_iface_down")));
        b.byPlan = perKeyMap(data.value(QStringLiteral("by_plan")));
        b.byPlanDown = perKeyMap(data.value(QStringLiteral("by_plan_down")));
        b.byNetPkt = perKeyMap(data.value(QStringLiteral("by_net_pkt")));
        b.byNetPktDown = perKeyMap(data.value(QStringLiteral("by_net_pkt_down")));
    }
    // This map has its own sample count and is read independently of the typed ones; hasHs later
    // compares the two counts.
    if (b.hsSamples >= 1) b.byHs = perKeyMap(data.value(QStringLiteral("by_hs")));
    b.live = false;
    return b;
}

// The second argument is the reference: the slack is 0.5% of it, but at least 1,000,000 bytes. For
// 1,000,000,000 the slack is 5,000,000; for 100,000,000 the share would be 500,000, so the minimum
// applies. The two meet at 200,000,000.
bool TrafficBucket::directionMatches(std::int64_t a, std::int64_t b) {
    const std::int64_t diff = a > b ? a - b : b - a;
    const std::int64_t slack = std::max<std::int64_t>(b / 200, 1'000'000);
    return diff <= slack;
}

std::int64_t TrafficBucket::sum(const TrafficBytes& map) {
    std::int64_t s = 0;
    for (const auto& [k, v] : map) s = traffic_coerce::add(s, v);
    return s;
}

bool TrafficBucket::hasDetail() const { return byType.has_value() && measured(); }

bool TrafficBucket::hasPortDetail() const { return byIface.has_value() && measured(); }

bool TrafficBucket::hasDirection() const {
    // hasDetail comes first because it guarantees byType, which the loop dereferences.
    if (!hasDetail() || !byTypeDown || !byTypeUp) return false;
    for (UsageType t : kUsageTypes) {
        // Each type must match by itself, as a surplus in one could hide a gap in another if only
        // totals were compared.
        if (!directionMatches(traffic_coerce::add(byTypeDown->of(t), byTypeUp->of(t)), byType->of(t))) return false;
    }
    return true;
}

bool TrafficBucket::hasPlan() const {
    // Plans are compared with vouchers plus accounts alone; vvip and pppoe are left out. With 600
    // MB of vouchers and 400 MB of accounts, the plans must sum to between 995 and 1005 MB.
    return hasDetail() && byPlan && directionMatches(sum(*byPlan), traffic_coerce::add(byType->vouchers, byType->accounts));
}

bool TrafficBucket::hasPlanDirection() const {
    // hasDirection has already ensured that byTypeDown is set. Only the download side is compared
    // here.
    return hasPlan() && hasDirection() && byPlanDown &&
           directionMatches(sum(*byPlanDown), traffic_coerce::add(byTypeDown->vouchers, byTypeDown->accounts));
}

bool TrafficBucket::hasHs() const {
    // The map must cover at least as many samples as the typed breakdown: 9 against 10 fails, 10
    // against 10 passes. All the keys listed must be present, even if 0.
    return hasDetail() && hsSamples > 0 && byHs && hsSamples >= typeSamples &&
           traffic_documents_detail::hasKeys(byHs, {"router_up", "router_down", "login_up", "login_down", "bcast_up",
                                                    "bcast_down", "noauth_down"});
}

bool TrafficBucket::hasHsSelf() const {
    return hasHs() && traffic_documents_detail::hasKeys(byHs, {"self_out", "self_in"});
}

// Gives 0 both for a missing map and for a missing key, so use hasHs first where that difference
// matters.
std::int64_t TrafficBucket::hs(const QString& k) const { return byHs ? byHs->value(k, 0) : 0; }

TrafficBucket TrafficBucket::plus(std::int64_t addRx, std::int64_t addTx, bool reset) const {
    // Works on a copy. Only rx, tx, rebooted and live change; the breakdowns, the span and the
    // sample counts still describe the stored part, so they don't include the added bytes.
    TrafficBucket b = *this;
    b.rx = traffic_coerce::add(rx, addRx);
    b.tx = traffic_coerce::add(tx, addTx);
    b.rebooted = rebooted || reset;
    b.live = true;
    return b;
}

// Takes the flat cursor document, such as the one HourlyUsageRecorder writes, and rebuilds the
// router-record layout that fromRouterData expects.
TrafficCursor TrafficCursor::fromMetaData(const QVariantMap& data) {
    static const QList<std::pair<QString, QString>> renamed = {
        {QStringLiteral("wan"), QStringLiteral("traffic_wan")},
        {QStringLiteral("wan_source"), QStringLiteral("traffic_wan_source")},
        {QStringLiteral("wan_ports"), QStringLiteral("traffic_wan_ports")},
        {QStringLiteral("ports_cursor"), QStringLiteral("traffic_ports_cursor")},
        {QStringLiteral("ports_sampled_at"), QStringLiteral("traffic_ports_sampled_at")},
        {QStringLiteral("networks"), QStringLiteral("traffic_networks")},
    };
    QVariantMap router;
    QVariantMap rest = data;
    for (const auto& [from, to] : renamed) {
        // take also removes the field from rest, so what remains, such as sampled_at and ifaces,
        // becomes the nested traffic_cursor. Absent fields are not inserted, which keeps missing
        // networks distinct from an empty list.
        if (rest.contains(from)) router.insert(to, rest.take(from));
    }
    router.insert(QStringLiteral("traffic_cursor"), rest);
    return fromRouterData(router);
}

TrafficCursor TrafficCursor::fromRouterData(const QVariantMap& data) {
    using namespace traffic_documents_detail;
    TrafficCursor c;
    const QVariant cur = data.value(QStringLiteral("traffic_cursor"));
    if (cur.typeId() == QMetaType::QVariantMap) {
        const QVariantMap m = cur.toMap();
        c.sampledAt = traffic_coerce::toDateTime(m.value(QStringLiteral("sampled_at")));
        c.ifaces = counterMap(m.value(QStringLiteral("ifaces")));
    }
    c.wan = nameList(data.value(QStringLiteral("traffic_wan")));
    c.wanPorts = nameList(data.value(QStringLiteral("traffic_wan_ports")));
    const QVariant source = data.value(QStringLiteral("traffic_wan_source"));
    // A missing or null source leaves the member at its default instead of making it an empty
    // text.
    if (source.isValid() && !source.isNull()) c.wanSource = source.toString();
    c.portsCursor = counterMap(data.value(QStringLiteral("traffic_ports_cursor")));
    c.portsSampledAt = traffic_coerce::toDateTime(data.value(QStringLiteral("traffic_ports_sampled_at")));
    c.networks = networksOf(data.value(QStringLiteral("traffic_networks")));
    return c;
}

// None when the value isn't a list; a list whose entries are all unusable gives an empty list.
std::optional<QList<TrafficNetwork>> TrafficCursor::networksOf(const QVariant& v) {
    if (v.typeId() != QMetaType::QVariantList) return std::nullopt;
    QList<TrafficNetwork> out;
    QSet<QString> seen;
    for (const QVariant& e : v.toList()) {
        if (e.typeId() != QMetaType::QVariantMap) continue;
        const QVariantMap m = e.toMap();
        const QVariant keyValue = m.value(QStringLiteral("key"));
        const QString key = keyValue.isValid() && !keyValue.isNull() ? keyValue.toString() : QString();
        if (key.trimmed().isEmpty()) continue;
        const QString kind = m.value(QStringLiteral("kind")).toString().trimmed();
        TrafficNetwork n;
        // The key is kept as stored, blanks included; only the comparison for repeats uses the
        // trimmed form.
        n.key = key;
        if (kind == QLatin1String("hotspot")) {
            n.kind = TrafficNetworkKind::hotspot;
        } else if (kind == QLatin1String("pppoe")) {
            n.kind = TrafficNetworkKind::pppoe;
        } else if (kind == QLatin1String("lan")) {
            n.kind = TrafficNetworkKind::lan;
        } else {
            // An unknown kind is skipped before the key is marked as seen, so a later entry with
            // the same key and a known kind still counts.
            continue;
        }
        // Keys that differ only by blanks around them count as one.
        if (seen.contains(key.trimmed())) continue;
        seen.insert(key.trimmed());
        out.append(n);
    }
    return out;
}

std::optional<std::chrono::milliseconds> TrafficCursor::staleness(const QDateTime& now) const {
    if (!sampledAt) return std::nullopt;
    // Both times are taken to UTC. The result is negative when the sample is later than now.
    return std::chrono::milliseconds(sampledAt->toUTC().msecsTo(now.toUTC()));
}

bool TrafficCursor::isStale(const QDateTime& now) const {
    const auto s = staleness(now);
    // A cursor without a sample time is not stale, as its age is unknown. Exactly two hours is
    // still fresh; one millisecond more is stale.
    return s && *s > std::chrono::hours(2);
}

} // namespace qm

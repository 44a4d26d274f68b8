/*
 * Turns RouterOS interface rows into byte counters, and two timed sets of counters into sorted
 * speeds in bits per second. It also reads which interfaces belong to the QM_WAN list and formats
 * a rate as short text. The functions keep no state: the caller holds the previous and current
 * samples and passes in the set of WAN names that computeSpeeds uses for marking and ordering
 * ports.
 */
#include "features/traffic/model/live_sample.h"

#include "core/routeros/command_executor.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qm {

namespace live_sample_detail {
namespace {

// Accepts a real boolean or the exact lower-case words "true" and "yes", with spaces around them
// ignored. Anything else, including a missing value or the number 1, is false.
bool truthy(const QVariant& v) {
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    const QString s = v.toString().trimmed();
    return s == QLatin1String("true") || s == QLatin1String("yes");
}

// Counters may arrive as numbers or as text. Unreadable values become 0, and so does text with a
// fraction such as "12.5", whereas a double of 12.6 is rounded to 13.
std::int64_t counterOf(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return v.toLongLong();
    case QMetaType::Double: {
        const double d = v.toDouble();
        return std::isfinite(d) ? static_cast<std::int64_t>(std::llround(d)) : 0;
    }
    case QMetaType::QString: {
        bool ok = false;
        const qlonglong n = v.toString().trimmed().toLongLong(&ok);
        return ok ? n : 0;
    }
    default: return 0;
    }
}

} // namespace
} // namespace live_sample_detail

KeyedList<PortCounters> parseInterfaceRows(const RouterRows& rows) {
    using namespace live_sample_detail;
    KeyedList<PortCounters> out;
    for (const RouterRow& row : rows) {
        const QString name = rowText(row, QStringLiteral("name")).trimmed();
        // RouterOS puts angle brackets around the names of dynamic client interfaces, such as
        // <pppoe-user>, so the prefix test drops those even when the dynamic flag is absent.
        if (name.isEmpty() || name == QLatin1String("lo") || name.startsWith(QLatin1Char('<'))) continue;
        if (truthy(row.value(QStringLiteral("dynamic")))) continue;
        const bool hasRx = row.contains(QStringLiteral("rx-byte")), hasTx = row.contains(QStringLiteral("tx-byte"));
        // One counter is enough to keep the port; the missing one reads as 0.
        if (!hasRx && !hasTx) continue;
        PortCounters c;
        c.name = name;
        c.rxByte = counterOf(row.value(QStringLiteral("rx-byte")));
        c.txByte = counterOf(row.value(QStringLiteral("tx-byte")));
        c.type = rowText(row, QStringLiteral("type"));
        // A row without the field counts as running.
        c.running = !row.contains(QStringLiteral("running")) || truthy(row.value(QStringLiteral("running")));
        out.insert(name, c);
    }
    return out;
}

QList<PortSpeed> computeSpeeds(const LiveSample& previous, const LiveSample& current, const QSet<QString>& wanNames) {
    QList<PortSpeed> out;
    const std::int64_t ms = previous.at.msecsTo(current.at);
    const double seconds = static_cast<double>(ms) / 1000.0;
    // Samples with equal or reversed times give no speeds, which also avoids dividing by zero.
    if (!(seconds > 0)) return out;
    // Whether a port is physical, worked out once a port rather than per comparison.
    std::vector<std::pair<bool, PortSpeed>> rows;
    for (const auto& [name, now] : current.counters) {
        const PortCounters* before = previous.counters.find(name);
        // A port that has just appeared has no baseline and is left out until both samples contain
        // it.
        if (!before) continue;
        const std::int64_t drx = now.rxByte - before->rxByte, dtx = now.txByte - before->txByte;
        // A counter that went backwards, as after a reset, would give a negative rate, so the port
        // is skipped for this interval.
        if (drx < 0 || dtx < 0) continue;
        // Bytes become bits per second: 250000 bytes in 2 seconds make 1000000.
        PortSpeed speed{name,
                        static_cast<double>(drx) * 8.0 / seconds,
                        static_cast<double>(dtx) * 8.0 / seconds,
                        now.running,
                        now.type,
                        wanNames.contains(name)};
        const bool physical = speed.isPhysical();
        rows.emplace_back(physical, std::move(speed));
    }
    // WAN ports come first, then running ones, then physical ones, then the higher combined rate.
    // The name settles ties, so idle ports do not swap places between updates.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) {
        const PortSpeed& a = x.second;
        const PortSpeed& b = y.second;
        if (a.isWan != b.isWan) return a.isWan;
        if (a.running != b.running) return a.running;
        if (x.first != y.first) return x.first;
        const double sa = a.rxBps + a.txBps, sb = b.rxBps + b.txBps;
        if (sa != sb) return sa > sb;
        return a.name < b.name;
    });
    out.reserve(static_cast<qsizetype>(rows.size()));
    for (auto& r : rows) out.append(std::move(r.second));
    return out;
}

// No value means that the router has no QM_WAN list at all, while an empty set means that the list
// exists without enabled members. Callers must keep the two apart.
std::optional<QSet<QString>> qmWanMembersOf(const RouterRows& lists, const RouterRows& members) {
    const bool listed = std::any_of(lists.begin(), lists.end(), [](const RouterRow& r) {
        return rowText(r, QStringLiteral("name")).trimmed() == QLatin1String("QM_WAN");
    });
    if (!listed) return std::nullopt;
    QSet<QString> out;
    for (const RouterRow& r : members) {
        if (rowText(r, QStringLiteral("list")).trimmed() != QLatin1String("QM_WAN")) continue;
        const QString disabled = rowText(r, QStringLiteral("disabled")).trimmed();
        if (disabled == QLatin1String("true") || disabled == QLatin1String("yes")) continue;
        const QString iface = rowText(r, QStringLiteral("interface")).trimmed();
        if (!iface.isEmpty()) out.insert(iface);
    }
    return out;
}

// Steps are of 1000, not 1024, so 1500 gives "1.5 kb" and 250000 gives "250 kb". Negative or
// non-finite rates show as "0 b".
QString formatBits(double bps) {
    if (!std::isfinite(bps) || bps < 0) return QStringLiteral("0 b");
    if (bps < 1000) return QString::number(static_cast<std::int64_t>(std::round(bps))) + QStringLiteral(" b");
    static const char* const units[] = {"kb", "Mb", "Gb", "Tb"};
    double v = bps / 1000.0;
    int unit = 0;
    // Stops at the last unit, so larger values just grow: 5e15 gives "5000 Tb".
    while (v >= 1000.0 && unit < 3) {
        v /= 1000.0;
        ++unit;
    }
    // The decimals are chosen before rounding, so 99.96 shows as "100.0" and 100 as "100".
    return QString::number(v, 'f', v < 100.0 ? 1 : 0) + QLatin1Char(' ') + QString::fromLatin1(units[unit]);
}

} // namespace qm

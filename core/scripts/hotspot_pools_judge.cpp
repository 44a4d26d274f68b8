#include "core/scripts/hotspot_pools_judge.h"

#include "core/scripts/router_row_read.h"

#include <QSet>

#include <algorithm>
#include <stdexcept>

namespace qm {

namespace {

bool poolDigits(const QString& s) {
    return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

std::optional<PoolSpan> poolPart(const QString& part) {
    if (part.contains(QLatin1Char('/'))) {
        const QStringList bits = part.split(QLatin1Char('/'));
        if (bits.size() != 2 || !poolDigits(bits.at(1)) || bits.at(1).size() > 2) return std::nullopt;
        const auto a = ipv4ToInt(bits.at(0));
        const int prefix = bits.at(1).toInt();
        if (!a || prefix > 32) return std::nullopt;
        const std::uint32_t mask = prefix == 0 ? 0u : (0xFFFFFFFFu << (32 - prefix));
        return PoolSpan{*a & mask, (*a & mask) | ~mask};
    }
    if (part.contains(QLatin1Char('-'))) {
        const QStringList bits = part.split(QLatin1Char('-'));
        if (bits.size() != 2) return std::nullopt;
        const auto a = ipv4ToInt(bits.at(0));
        const auto b = ipv4ToInt(bits.at(1));
        if (!a || !b || *b < *a) return std::nullopt;
        return PoolSpan{*a, *b};
    }
    const auto a = ipv4ToInt(part);
    if (!a) return std::nullopt;
    return PoolSpan{*a, *a};
}

std::optional<std::uint32_t> poolAddressOf(const QString& text) {
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    return ipv4ToInt(slash >= 0 ? text.left(slash) : text);
}

} // namespace

QString PoolSpan::toString() const {
    return first == last ? intToIpv4(first) : intToIpv4(first) + QLatin1Char('-') + intToIpv4(last);
}

QString PoolFault::toString() const {
    return name + QStringLiteral(" (") + ranges + QStringLiteral(" holds ") + addresses.join(QStringLiteral(", ")) +
           QLatin1Char(')');
}

std::optional<std::uint32_t> ipv4ToInt(const QString& text) {
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4) return std::nullopt;
    std::uint32_t v = 0;
    for (const QString& p : parts) {
        if (p.size() < 1 || p.size() > 3 || !poolDigits(p)) return std::nullopt;
        const int n = p.toInt();
        if (n > 255) return std::nullopt;
        v = (v << 8) | std::uint32_t(n);
    }
    return v;
}

QString intToIpv4(std::uint32_t n) {
    return QStringLiteral("%1.%2.%3.%4").arg(n >> 24).arg((n >> 16) & 0xFF).arg((n >> 8) & 0xFF).arg(n & 0xFF);
}

std::optional<QList<PoolSpan>> parsePoolRanges(const QString& text) {
    QList<PoolSpan> spans;
    for (const QString& raw : text.split(QLatin1Char(','))) {
        const QString part = raw.trimmed();
        if (part.isEmpty()) continue;
        const auto span = poolPart(part);
        if (!span) return std::nullopt;
        spans.append(*span);
    }
    if (spans.isEmpty()) return std::nullopt;
    return spans;
}

QString formatPoolRanges(const QList<PoolSpan>& spans) {
    QStringList out;
    for (const PoolSpan& s : spans) out.append(s.toString());
    return out.join(QLatin1Char(','));
}

QList<PoolSpan> splitPoolSpans(const QList<PoolSpan>& spans, const QList<std::uint32_t>& addresses) {
    QList<std::uint32_t> cuts = addresses;
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    QList<PoolSpan> out;
    for (const PoolSpan& span : spans) {
        std::uint64_t from = span.first; // 64-bit: "just above" the top address is 2^32
        const std::uint64_t to = span.last;
        for (const std::uint32_t a : cuts) {
            if (from > to) break;
            if (a < from || a > to) continue;
            if (a > from) out.append(PoolSpan{std::uint32_t(from), a - 1});
            from = std::uint64_t(a) + 1;
        }
        if (from <= to) out.append(PoolSpan{std::uint32_t(from), std::uint32_t(to)});
    }
    return out;
}

QList<std::uint32_t> routerAddressesOf(const QList<QVariantMap>& addressRows) {
    QList<std::uint32_t> out;
    for (const QVariantMap& row : addressRows) {
        const QString disabled = rowField(row, QStringLiteral("disabled")).toLower();
        if (disabled == QLatin1String("true") || disabled == QLatin1String("yes") ||
            rowFlag(row, QStringLiteral("disabled")))
            continue;
        const QString address = rowField(row, QStringLiteral("address"));
        const qsizetype slash = address.indexOf(QLatin1Char('/'));
        if (const auto a = ipv4ToInt(slash >= 0 ? address.left(slash) : address)) out.append(*a);
    }
    return out;
}

QString poolRangesAvoiding(const QString& ranges, const QStringList& routerAddresses) {
    const auto spans = parsePoolRanges(ranges);
    if (!spans) throw std::invalid_argument("ranges");
    QList<std::uint32_t> cuts;
    for (const QString& a : routerAddresses) {
        const auto n = poolAddressOf(a.trimmed());
        if (!n) throw std::invalid_argument("routerAddresses");
        cuts.append(*n);
    }
    return formatPoolRanges(splitPoolSpans(*spans, cuts));
}

QList<PoolFault> judgeHotspotPools(const QList<QVariantMap>& addresses, const QList<QVariantMap>& dhcpServers,
                                   const QList<QVariantMap>& hotspotServers, const QList<QVariantMap>& pools) {
    QSet<QString> hsInterfaces;
    for (const QVariantMap& hs : hotspotServers) {
        const QString i = rowField(hs, QStringLiteral("interface"));
        if (!i.isEmpty()) hsInterfaces.insert(i);
    }
    QSet<QString> inUse;
    QSet<QString> servesHotspot;
    for (const QVariantMap& d : dhcpServers) {
        const QString pool = rowField(d, QStringLiteral("address-pool"));
        if (pool.isEmpty() || pool == QLatin1String("static-only")) continue;
        inUse.insert(pool);
        if (hsInterfaces.contains(rowField(d, QStringLiteral("interface")))) servesHotspot.insert(pool);
    }
    const QList<std::uint32_t> mine = routerAddressesOf(addresses);
    QList<PoolFault> faults;
    for (const QVariantMap& row : pools) {
        const QString name = rowField(row, QStringLiteral("name"));
        if (!inUse.contains(name)) continue;
        const bool named = name == QLatin1String("dhcp_pool_code") || name == QLatin1String("dhcp_pool_mgmt") ||
                           name == QLatin1String("dhcp_pool_free") || name.startsWith(QLatin1String("hs-pool-"));
        if (!named && !servesHotspot.contains(name)) continue;
        const QString ranges = rowField(row, QStringLiteral("ranges"));
        const auto spans = parsePoolRanges(ranges);
        if (!spans) continue;
        QList<std::uint32_t> inside;
        for (const std::uint32_t a : mine) {
            const bool held = std::any_of(spans->begin(), spans->end(),
                                          [a](const PoolSpan& s) { return a >= s.first && a <= s.last; });
            if (held) inside.append(a);
        }
        if (inside.isEmpty()) continue;
        std::sort(inside.begin(), inside.end());
        inside.erase(std::unique(inside.begin(), inside.end()), inside.end());
        QStringList dotted;
        for (const std::uint32_t a : inside) dotted.append(intToIpv4(a));
        faults.append(PoolFault{rowField(row, QStringLiteral(".id")), name, ranges, dotted,
                                formatPoolRanges(splitPoolSpans(*spans, inside))});
    }
    return faults;
}

} // namespace qm

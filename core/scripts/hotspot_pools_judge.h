#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace qm {

// An inclusive range of IPv4 addresses.
struct PoolSpan {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool operator==(const PoolSpan&) const = default;
    QString toString() const;
};

// A pool that holds some of the router's own addresses.
struct PoolFault {
    QString id;
    QString name;
    QString ranges;
    QStringList addresses; // dotted, ascending, each once
    QString correctedRanges;
    bool operator==(const PoolFault&) const = default;
    QString toString() const;
};

std::optional<std::uint32_t> ipv4ToInt(const QString& text);
QString intToIpv4(std::uint32_t n);
std::optional<QList<PoolSpan>> parsePoolRanges(const QString& text);
QString formatPoolRanges(const QList<PoolSpan>& spans);
QList<PoolSpan> splitPoolSpans(const QList<PoolSpan>& spans, const QList<std::uint32_t>& addresses);
QList<std::uint32_t> routerAddressesOf(const QList<QVariantMap>& addressRows);
// Throws std::invalid_argument naming "ranges" or "routerAddresses" on text that does not parse.
QString poolRangesAvoiding(const QString& ranges, const QStringList& routerAddresses);
QList<PoolFault> judgeHotspotPools(const QList<QVariantMap>& addresses, const QList<QVariantMap>& dhcpServers,
                                   const QList<QVariantMap>& hotspotServers, const QList<QVariantMap>& pools);

} // namespace qm

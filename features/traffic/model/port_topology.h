#pragma once

// The router's bridge and VLAN layout and the live card's row groups: uplinks
// first, then each customer segment with the ports that feed it, then the rest.

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include "core/routeros/router_row.h"
#include "core/services/traffic/keyed_list.h"

namespace qm {

struct PortSpeed {
    QString name;
    double rxBps = 0;
    double txBps = 0;
    bool running = true;
    QString type;
    bool isWan = false;
    bool isPhysical() const;
    bool operator==(const PortSpeed& o) const = default;
};

struct LiveGroup {
    PortSpeed head;
    QList<PortSpeed> members;
    // The head faces the customers: its transmit is their download.
    bool lanSide = false;
};

struct VlanIdRange {
    qint64 start = 0;
    qint64 end = 0;
    bool operator==(const VlanIdRange& o) const = default;
};

struct TopologyVlan {
    QString name;
    qint64 vlanId = 0;
    QString interface;
};

struct BridgeVlanEntry {
    QString bridge;
    QList<VlanIdRange> vlanIds;
    QSet<QString> untagged;
    QSet<QString> tagged;
    bool covers(qint64 id) const;
};

class PortTopology {
public:
    KeyedList<QString> bridgeOf;
    QMap<QString, qint64> pvidOf;
    QList<TopologyVlan> vlans;
    QList<BridgeVlanEntry> bridgeVlans;

    bool isEmpty() const { return bridgeOf.isEmpty(); }
    bool wantsBridgeVlanTable() const;
    // The head of a bridge port; empty for an interface that is no bridge port.
    QString groupFor(const QString& port) const;
    // Head to its bridge ports, each list in natural order.
    KeyedList<QStringList> groupsByHead() const;
    QString vlanOn(const QString& bridge, qint64 id) const;
    bool isBridge(const QString& name) const;
    bool isLanSide(const QString& name) const;

private:
    QString byPvid(const QString& port) const;
};

PortTopology parseTopology(const RouterRows& bridgePorts, const RouterRows& vlans,
                           const RouterRows& bridgeVlans = {});
QList<VlanIdRange> parseVlanIds(const QString& value);

bool isPhysicalPort(const QString& type);
bool hiddenOnCard(const PortSpeed& speed, const PortTopology& topology);
int looseRank(const PortSpeed& speed, const PortTopology& topology);
// Digit runs as numbers ("ether2" before "ether10", "7" before "07").
int naturalPortCompare(const QString& a, const QString& b);

QList<LiveGroup> layoutSpeeds(const QList<PortSpeed>& speeds, const PortTopology& topology);

} // namespace qm

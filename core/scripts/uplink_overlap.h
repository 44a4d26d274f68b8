#pragma once

#include "core/scripts/qm_wan_list.h"
#include "core/scripts/vlan_migration_plan.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QCoroTask>

#include <functional>
#include <optional>

namespace qm {

enum class QmNetworkKind { hotspot, management, pppoe, rented };
QString qmNetworkKindName(QmNetworkKind kind);

// One network of the application's layout on a router interface.
struct QmNetwork {
    QString interface;
    QmNetworkKind kind = QmNetworkKind::hotspot;
    QString cidr;

    static std::optional<QmNetwork> fromAddress(const QString& address, const QString& interface, QmNetworkKind kind);
    QString toString() const;
    bool operator==(const QmNetwork&) const = default;
};

struct UplinkOverlap {
    QString interface;
    QString address;
    QmNetwork network;
    QString toString() const;
    bool operator==(const UplinkOverlap&) const = default;
};

// The tables the overlap judges read, in reading order.
struct UplinkTables {
    WanRows addresses;
    WanRows routes;
    WanRows members;
    WanRows interfaces;
    WanRows hotspots;
};

// Sends one API sentence on the router and gives its rows.
using UplinkTableRead = std::function<QCoro::Task<WanRows>(QStringList)>;

// The five tables, read through `run` one after the other in their order; a
// failing read fails the whole call and nothing further is read.
QCoro::Task<UplinkTables> readUplinkTables(UplinkTableRead run);

bool networksOverlap(const QString& a, const QString& b);
QList<QmNetwork> qmNetworksOn(const WanRows& addresses, const WanRows& hotspotServers);
QList<QmNetwork> plannedVlanNetworks();
QList<QmNetwork> plannedMigrationNetworks(const VlanMigrationPlan& plan, const std::optional<QString>& hotspotAddress);

bool neverAnInternetLine(const QString& name, const WanRows& interfaces);
QStringList uplinkInterfaces(const WanRows& addresses, const WanRows& routes, const WanRows& arp,
                             const WanRows& interfaces, const WanRows& members, const QStringList& also = {});
QList<UplinkOverlap> uplinkOverlaps(const WanRows& addresses, const WanRows& routes, const QList<QmNetwork>& networks,
                                    const WanRows& interfaces, const WanRows& members,
                                    const QStringList& alsoUplink = {}, const WanRows& arp = {});
QStringList uplinksOnQmInterfaces(const WanRows& addresses, const WanRows& routes, const QList<QmNetwork>& networks,
                                  const WanRows& arp, const WanRows& interfaces, const WanRows& members);
QString uplinkSuggestedRange(const QList<QmNetwork>& networks);

} // namespace qm

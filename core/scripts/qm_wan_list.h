#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace qm {

using WanRows = QList<QVariantMap>;

inline constexpr const char* kQmWanList = "QM_WAN";
inline constexpr const char* kQmWanListComment = "Quillmeade internet lines [qm-wan-v1]";
inline constexpr const char* kQmWanMemberComment = "QM uplink [qm-wan-v1]";

// The router tables the uplink-list judges read.
struct QmWanTables {
    WanRows lists;
    WanRows members;
    WanRows routes;
    WanRows addresses;
    WanRows arp;
    WanRows interfaces;
    WanRows hotspots;
    WanRows vlans;
};

struct QmWanMember {
    QString id;
    QString interface;
    bool own = false;
    QString toString() const;
    bool operator==(const QmWanMember&) const = default;
};

struct QmWanAudit {
    bool listExists = false;
    QList<QmWanMember> members;
    QStringList qualifying;
    QStringList toAdd;
    QList<QmWanMember> toRemove;
    QStringList byHand;
    bool wanListDynamic = false;
    QStringList noAddress;

    bool needsWrite() const { return !toAdd.isEmpty() || !toRemove.isEmpty(); }
    bool noLine() const { return members.size() + toAdd.size() - toRemove.size() < 1; }
    bool healthy() const { return toAdd.isEmpty() && toRemove.isEmpty() && byHand.isEmpty() && !members.isEmpty(); }
    QString toString() const;
};

// The interfaces of one route row: direct ones from immediate-gw or gateway, else
// resolved through the address rows and then the ARP rows.
QStringList routeInterfacesOf(const QVariantMap& route, const WanRows& addresses, const WanRows& arp);
// The direct interfaces of a route (no table look-up).
QStringList routeDirectInterfaces(const QVariantMap& route);
// Whether a route row is an active, enabled default route.
bool isLiveDefaultRoute(const QVariantMap& route);
// The interfaces of the live default routes, in route order, without duplicates.
QStringList defaultRouteInterfaces(const WanRows& routes, const WanRows& addresses, const WanRows& arp);
// Whether the interface type is a tunnel type that never carries an internet line.
bool isTunnelInterfaceType(const QString& type);

QStringList qmWanRouteInterfaces(const QmWanTables& tables);
bool qmWanExcluded(const QString& name, const QmWanTables& tables);
bool qmWanGone(const QString& name, const QmWanTables& tables);
QStringList qmWanQualifying(const QmWanTables& tables);
bool qmWanNeedsAddressLookup(const QmWanTables& tables);
bool qmWanNeedsArpLookup(const QmWanTables& tables);
QmWanAudit qmWanAudit(const QmWanTables& tables);
QList<QStringList> qmWanWrites(const QmWanAudit& audit);

} // namespace qm

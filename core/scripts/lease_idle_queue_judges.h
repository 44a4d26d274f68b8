#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

namespace qm {

// The DHCP lease script: a phone that takes a new address ends its old hotspot session.
const QString& leaseScriptSource();
// The lease script ready to stand inside a double-quoted string of another script.
QString leaseScriptQuoted();

enum class LeaseScriptState { empty, current, olderStamp, ownerHand, foreign };
LeaseScriptState judgeLeaseScript(const QString& text);

struct LeaseScriptServer {
    QString id;
    QString name;
    QString leaseScript; // as read, not trimmed
    bool operator==(const LeaseScriptServer&) const = default;
};

struct HotspotIdleServer {
    QString id;
    QString name;
    QString idleTimeout;
    bool operator==(const HotspotIdleServer&) const = default;
};

enum class CustomerQueueState { absent, ownerChoice, routerDefault, sfq };

struct CustomerQueueReading {
    CustomerQueueState state = CustomerQueueState::absent;
    QString id;
    QString kind;
    QString limit;
    // The kind, and " " and the limit when there is one ("pfifo 10").
    QString describe() const;
};

QSet<QString> hotspotInterfacesOf(const QList<QVariantMap>& hotspotServers);
QList<LeaseScriptServer> hotspotDhcpServers(const QList<QVariantMap>& dhcpServers,
                                            const QList<QVariantMap>& hotspotServers);
QList<HotspotIdleServer> judgeHotspotServers(const QList<QVariantMap>& hotspotServers);
CustomerQueueReading judgeDefaultSmall(const QList<QVariantMap>& queueTypes);

} // namespace qm

#pragma once

#include <QList>
#include <QString>

namespace qm {

// One address of one of this computer's network interfaces.
struct InterfaceAddress {
    QString address;
    QString name;
};

enum class NetworkHazardKind { hotspotSubnet, tunnelAdapter };

// Something on this computer's network that can break a cloud write part-way.
struct NetworkHazard {
    NetworkHazardKind kind = NetworkHazardKind::hotspotSubnet;
    QString interfaceName;
    QString interfaceAddress;
    bool operator==(const NetworkHazard&) const = default;
    // "<kind>: <name> (<address>)"
    QString toString() const;
};

QString networkHazardKindName(NetworkHazardKind kind);

// The hazards of the interfaces, in input order: an address on the set-up's
// hotspot network, or an interface whose name looks like a VPN or tunnel.
QList<NetworkHazard> detectNetworkHazards(const QList<InterfaceAddress>& interfaces);

} // namespace qm

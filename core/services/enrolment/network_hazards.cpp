/*
 * Checks a computer's interface addresses one by one and reports those that may disturb the
 * set-up. Each address gets at most one hazard: the hotspot subnet is tested first, and the
 * adapter's name is searched only when that test fails.
 */
#include "core/services/enrolment/network_hazards.h"

#include "core/scripts/quillmeade_subnets.h"

#include <QStringList>

namespace qm {

QString networkHazardKindName(NetworkHazardKind kind) {
    return kind == NetworkHazardKind::hotspotSubnet ? QStringLiteral("hotspotSubnet") : QStringLiteral("tunnelAdapter");
}

QString NetworkHazard::toString() const {
    return networkHazardKindName(kind) + QStringLiteral(": ") + interfaceName + QStringLiteral(" (") +
           interfaceAddress + QLatin1Char(')');
}

QList<NetworkHazard> detectNetworkHazards(const QList<InterfaceAddress>& interfaces) {
    static const QStringList tunnelWords{
        QStringLiteral("tun"),       QStringLiteral("tap"),     QStringLiteral("wintun"),
        QStringLiteral("wireguard"), QStringLiteral("openvpn"), QStringLiteral("expressvpn"),
        QStringLiteral("nordlynx"),  QStringLiteral("proton"),  QStringLiteral("zerotier"),
        QStringLiteral("tailscale"), QStringLiteral("mullvad"), QStringLiteral("hamachi"),
        QStringLiteral("vpn")};
    QList<NetworkHazard> out;
    for (const InterfaceAddress& i : interfaces) {
        // Link-local addresses are dropped before both tests, so even an adapter named like a
        // tunnel is not reported for one.
        if (i.address.startsWith(QLatin1String("169.254."))) continue;
        if (quillmeadeGatewayFor(i.address) == QLatin1String(kMainHotspotGateway)) {
            out.append({NetworkHazardKind::hotspotSubnet, i.name, i.address});
            continue;
        }
        const QString lower = i.name.toLower();
        for (const QString& w : tunnelWords) {
            // The match is a substring of the lower-cased name. Without the break, "OpenVPN TAP"
            // would be listed three times, for "tap", "openvpn" and "vpn".
            if (lower.contains(w)) {
                out.append({NetworkHazardKind::tunnelAdapter, i.name, i.address});
                break;
            }
        }
    }
    return out;
}

} // namespace qm

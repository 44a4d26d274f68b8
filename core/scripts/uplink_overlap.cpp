/*
 * Finds internet uplinks whose addresses overlap the networks this application puts on a router.
 * The tables are read once through a caller's function, and the judges then work only on the rows
 * handed to them. Application networks come either from the live address rows or from a planned
 * layout, and uplinks come from default routes, interface list members and names the caller adds.
 * uplinkOverlaps compares the two sides by range, while uplinksOnQmInterfaces reports uplinks that
 * sit on an application interface itself.
 */
#include "core/scripts/uplink_overlap.h"

#include "core/scripts/rent_network.h"
#include "core/scripts/router_row_read.h"

namespace qm {

namespace {

bool upRowLive(const QVariantMap& row) {
    return !rowFlag(row, QStringLiteral("disabled")) && !rowFlag(row, QStringLiteral("invalid"));
}

// Takes the optional straight from fromAddress: an unreadable address is dropped silently, and a
// network equal in interface, kind and range is kept once.
void upAppendNetwork(QList<QmNetwork>& list, const std::optional<QmNetwork>& n) {
    if (n && !list.contains(*n)) list << *n;
}

QStringList upInterfacesOf(const QList<QmNetwork>& networks) {
    QStringList out;
    for (const auto& n : networks)
        if (!out.contains(n.interface)) out << n.interface;
    return out;
}

} // namespace

QString qmNetworkKindName(QmNetworkKind kind) {
    switch (kind) {
    case QmNetworkKind::hotspot: return QStringLiteral("hotspot");
    case QmNetworkKind::management: return QStringLiteral("management");
    case QmNetworkKind::pppoe: return QStringLiteral("pppoe");
    case QmNetworkKind::rented: return QStringLiteral("rented");
    }
    return {};
}

// The range text is rebuilt from the parsed net and prefix, not copied from the input, so that
// equality compares one uniform spelling.
std::optional<QmNetwork> QmNetwork::fromAddress(const QString& address, const QString& interface, QmNetworkKind kind) {
    const auto c = cidrOf(address);
    if (!c) return std::nullopt;
    return QmNetwork{interface, kind, ipv4Text(c->net) + QLatin1Char('/') + QString::number(c->prefix)};
}

QString QmNetwork::toString() const {
    return qmNetworkKindName(kind) + QLatin1Char(' ') + cidr + QStringLiteral(" on ") + interface;
}

QString UplinkOverlap::toString() const {
    return interface + QLatin1Char(' ') + address + QStringLiteral(" vs ") + network.toString();
}

// The function is taken by value so that it lives in the coroutine frame and survives each
// suspension.
QCoro::Task<UplinkTables> readUplinkTables(UplinkTableRead run) {
    // The route query asks for IPv4 default routes only, and the interface read fetches just the
    // two columns neverAnInternetLine looks at.
    static const QList<QStringList> kSentences{
        {QStringLiteral("/ip/address/print")},
        {QStringLiteral("/ip/route/print"), QStringLiteral("?dst-address=0.0.0.0/0")},
        {QStringLiteral("/interface/list/member/print")},
        {QStringLiteral("/interface/print"), QStringLiteral("=.proplist=name,type")},
        {QStringLiteral("/ip/hotspot/print")}};
    UplinkTables t;
    // Pairs with kSentences by position, so a new table needs its sentence and its pointer at the
    // same index.
    WanRows* const into[] = {&t.addresses, &t.routes, &t.members, &t.interfaces, &t.hotspots};
    for (qsizetype i = 0; i < kSentences.size(); ++i) *into[i] = co_await run(kSentences.at(i));
    co_return t;
}

// Text that cannot be parsed on either side counts as no overlap, so false does not prove that the
// ranges are apart.
bool networksOverlap(const QString& a, const QString& b) {
    const auto ca = cidrOf(a);
    const auto cb = cidrOf(b);
    return ca && cb && cidrsOverlap(*ca, *cb);
}

QList<QmNetwork> qmNetworksOn(const WanRows& addresses, const WanRows& hotspotServers) {
    QStringList hotspotIfaces;
    for (const QVariantMap& row : hotspotServers) {
        const QString i = rowField(row, QStringLiteral("interface"));
        if (!i.isEmpty()) hotspotIfaces << i;
    }
    QList<QmNetwork> out;
    for (const QVariantMap& row : addresses) {
        if (!upRowLive(row)) continue;
        const QString iface = rowField(row, QStringLiteral("interface"));
        QmNetworkKind kind;
        // The hotspot test comes first, so an interface that carries a hotspot server counts as
        // hotspot even when it is named vlan_pppoe. Interfaces that match no branch are not part
        // of the layout and are left out.
        if (hotspotIfaces.contains(iface))
            kind = QmNetworkKind::hotspot;
        else if (iface == QLatin1String("vlan_pppoe"))
            kind = QmNetworkKind::pppoe;
        else if (iface == QLatin1String("vlan_mgmt") || iface == QLatin1String("free"))
            kind = QmNetworkKind::management;
        else if (isRentInterfaceName(iface))
            kind = QmNetworkKind::rented;
        else
            continue;
        upAppendNetwork(out, QmNetwork::fromAddress(rowField(row, QStringLiteral("address")), iface, kind));
    }
    return out;
}

QList<QmNetwork> plannedVlanNetworks() {
    return {QmNetwork{QStringLiteral("vlan_hotspot"), QmNetworkKind::hotspot, QStringLiteral("10.10.8.0/22")},
            QmNetwork{QStringLiteral("vlan_pppoe"), QmNetworkKind::pppoe, QStringLiteral("10.20.20.0/22")},
            QmNetwork{QStringLiteral("vlan_mgmt"), QmNetworkKind::management, QStringLiteral("192.168.100.0/23")}};
}

QList<QmNetwork> plannedMigrationNetworks(const VlanMigrationPlan& plan, const std::optional<QString>& hotspotAddress) {
    QString mgmt = QStringLiteral("192.168.100.254/23");
    // A plan that keeps its secondary network as it is brings its own address; with none, or when
    // it is to be widened, the /23 default stands.
    if (plan.secondaryAddress && !plan.widensSecondary()) mgmt = *plan.secondaryAddress;
    QList<QmNetwork> out;
    if (hotspotAddress)
        upAppendNetwork(out, QmNetwork::fromAddress(*hotspotAddress, plan.hotspotBridge, QmNetworkKind::hotspot));
    upAppendNetwork(out, QmNetwork::fromAddress(mgmt, plan.secondaryBridge.value_or(QStringLiteral("vlan_mgmt")),
                                                QmNetworkKind::management));
    upAppendNetwork(out, QmNetwork::fromAddress(QStringLiteral("10.20.20.254/22"), QStringLiteral("vlan_pppoe"),
                                                QmNetworkKind::pppoe));
    return out;
}

// Fixed names are tested first, then the type in the first row of that name. A name missing from
// the table gives false, so with an empty table only the name tests can exclude an interface.
bool neverAnInternetLine(const QString& name, const WanRows& interfaces) {
    if (name == QLatin1String("quillmeade") || name == QLatin1String("lo") || name == QLatin1String("QM_Loopback") ||
        name.startsWith(QLatin1String("<pppoe-")))
        return true;
    for (const QVariantMap& row : interfaces) {
        if (rowField(row, QStringLiteral("name")) != name) continue;
        const QString type = rowField(row, QStringLiteral("type"));
        return type == QLatin1String("pppoe-in") || type == QLatin1String("loopback") || isTunnelInterfaceType(type);
    }
    return false;
}

QStringList uplinkInterfaces(const WanRows& addresses, const WanRows& routes, const WanRows& arp,
                             const WanRows& interfaces, const WanRows& members, const QStringList& also) {
    QStringList out;
    // Every source goes through this filter, so names the caller adds are also dropped when empty,
    // repeated or never an internet line.
    auto add = [&](const QString& name) {
        if (!name.isEmpty() && !out.contains(name) && !neverAnInternetLine(name, interfaces)) out << name;
    };
    for (const QString& i : defaultRouteInterfaces(routes, addresses, arp)) add(i);
    for (const QVariantMap& row : members) {
        const QString list = rowField(row, QStringLiteral("list"));
        // Dynamic and disabled memberships are not taken as a sign of an uplink.
        if ((list == QLatin1String("QM_WAN") || list == QLatin1String("WAN")) &&
            !rowFlag(row, QStringLiteral("dynamic")) && !rowFlag(row, QStringLiteral("disabled")))
            add(rowField(row, QStringLiteral("interface")));
    }
    for (const QString& i : also) add(i);
    return out;
}

QList<UplinkOverlap> uplinkOverlaps(const WanRows& addresses, const WanRows& routes, const QList<QmNetwork>& networks,
                                    const WanRows& interfaces, const WanRows& members, const QStringList& alsoUplink,
                                    const WanRows& arp) {
    const QStringList qmIfaces = upInterfacesOf(networks);
    WanRows outside;
    // The default route lookup is given only addresses outside the application's interfaces, so it
    // cannot resolve a route through one of them.
    for (const QVariantMap& row : addresses)
        if (!qmIfaces.contains(rowField(row, QStringLiteral("interface")))) outside << row;
    QList<UplinkOverlap> out;
    for (const QString& up : uplinkInterfaces(outside, routes, arp, interfaces, members, alsoUplink)) {
        // Still needed after the filtering above, since list members and alsoUplink can name an
        // application interface directly.
        if (qmIfaces.contains(up)) continue;
        for (const QVariantMap& row : addresses) {
            if (rowField(row, QStringLiteral("interface")) != up || !upRowLive(row)) continue;
            const QString address = rowField(row, QStringLiteral("address"));
            if (!cidrOf(address)) continue;
            for (const QmNetwork& n : networks) {
                if (!networksOverlap(address, n.cidr)) continue;
                const UplinkOverlap o{up, address, n};
                if (!out.contains(o)) out << o;
            }
        }
    }
    return out;
}

QStringList uplinksOnQmInterfaces(const WanRows& addresses, const WanRows& routes, const QList<QmNetwork>& networks,
                                  const WanRows& arp, const WanRows& interfaces, const WanRows& members) {
    const QStringList qmIfaces = upInterfacesOf(networks);
    QStringList out;
    // Passes all addresses, unlike uplinkOverlaps, because here an uplink resolved through an
    // application interface is what is being looked for.
    for (const QString& up : uplinkInterfaces(addresses, routes, arp, interfaces, members)) {
        if (!qmIfaces.contains(up)) continue;
        for (const QVariantMap& row : addresses)
            if (rowField(row, QStringLiteral("interface")) == up && upRowLive(row)) {
                out << up;
                // One live address is enough; going on would list the interface once per address.
                break;
            }
    }
    return out;
}

QString uplinkSuggestedRange(const QList<QmNetwork>& networks) {
    static const QStringList kChoices{QStringLiteral("192.168.1.0/24"), QStringLiteral("192.168.0.0/24"),
                                      QStringLiteral("192.168.2.0/24"), QStringLiteral("192.168.8.0/24"),
                                      QStringLiteral("172.16.0.0/24")};
    for (const QString& c : kChoices) {
        bool clash = false;
        for (const QmNetwork& n : networks)
            if (networksOverlap(c, n.cidr)) clash = true;
        if (!clash) return c;
    }
    // When all five choices clash the first is returned anyway, so the result is never empty but
    // may still overlap.
    return kChoices.first();
}

} // namespace qm

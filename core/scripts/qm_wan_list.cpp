#include "core/scripts/qm_wan_list.h"

#include "core/scripts/rent_network.h"
#include "core/scripts/router_row_read.h"

namespace qm {

namespace {

const QString kWanL = QStringLiteral("WAN");

QStringList wanHops(const QString& field) {
    QStringList out;
    for (const QString& h : field.split(QLatin1Char(','))) {
        const QString t = h.trimmed();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

void appendOnce(QStringList& list, const QString& name) {
    if (!name.isEmpty() && !list.contains(name)) list << name;
}

QString wanViaAddresses(const QString& hop, const WanRows& addresses) {
    const auto h = parseIpv4(hop);
    if (!h) return {};
    for (const QVariantMap& row : addresses) {
        if (rowFlag(row, QStringLiteral("disabled"))) continue;
        const QString iface = rowField(row, QStringLiteral("interface"));
        if (iface.isEmpty()) continue;
        const QString address = rowField(row, QStringLiteral("address"));
        if (!address.contains(QLatin1Char('/'))) continue;
        const auto net = cidrOf(address);
        if (!net) continue;
        if (cidrsOverlap(*net, Cidr{*h, 32})) return iface;
    }
    return {};
}

QString wanViaArp(const QString& hop, const WanRows& arp) {
    for (const QVariantMap& row : arp) {
        const QString iface = rowField(row, QStringLiteral("interface"));
        if (rowField(row, QStringLiteral("address")) == hop && !iface.isEmpty()) return iface;
    }
    return {};
}

QStringList wanStaticMembers(const QmWanTables& t) {
    QStringList out;
    for (const QVariantMap& row : t.members) {
        if (rowField(row, QStringLiteral("list")) != kWanL || rowFlag(row, QStringLiteral("dynamic"))) continue;
        appendOnce(out, rowField(row, QStringLiteral("interface")));
    }
    return out;
}

bool wanHasLiveAddress(const QString& name, const WanRows& addresses) {
    for (const QVariantMap& row : addresses)
        if (rowField(row, QStringLiteral("interface")) == name && !rowFlag(row, QStringLiteral("disabled")))
            return true;
    return false;
}

QString wanTypeOf(const QString& name, const WanRows& interfaces) {
    for (const QVariantMap& row : interfaces)
        if (rowField(row, QStringLiteral("name")) == name) return rowField(row, QStringLiteral("type"));
    return {};
}

} // namespace

bool isTunnelInterfaceType(const QString& type) {
    static const QStringList kTunnelTypes{
        QStringLiteral("wg"),          QStringLiteral("wireguard"),     QStringLiteral("gre-tunnel"),
        QStringLiteral("gre6-tunnel"), QStringLiteral("ipip-tunnel"),   QStringLiteral("ipipv6-tunnel"),
        QStringLiteral("eoip-tunnel"), QStringLiteral("eoipv6-tunnel"), QStringLiteral("6to4-tunnel"),
        QStringLiteral("vxlan"),       QStringLiteral("l2tp-out"),      QStringLiteral("l2tp-in"),
        QStringLiteral("sstp-out"),    QStringLiteral("sstp-in"),       QStringLiteral("ovpn-out"),
        QStringLiteral("ovpn-in"),     QStringLiteral("pptp-out"),      QStringLiteral("pptp-in"),
        QStringLiteral("zerotier")};
    return kTunnelTypes.contains(type);
}

QString QmWanMember::toString() const { return own ? interface : interface + QStringLiteral(" (by hand)"); }

QString QmWanAudit::toString() const {
    QStringList m;
    for (const auto& x : members) m << x.toString();
    QStringList r;
    for (const auto& x : toRemove) r << x.interface;
    return QStringLiteral("QmWanAudit(list %1, members [%2], qualifying [%3], add [%4], remove [%5], by hand [%6], "
                          "WAN dynamic %7, no address [%8])")
        .arg(listExists ? QStringLiteral("yes") : QStringLiteral("no"), m.join(QStringLiteral(", ")),
             qualifying.join(QStringLiteral(", ")), toAdd.join(QStringLiteral(", ")), r.join(QStringLiteral(", ")),
             byHand.join(QStringLiteral(", ")), wanListDynamic ? QStringLiteral("yes") : QStringLiteral("no"),
             noAddress.join(QStringLiteral(", ")));
}

QStringList routeDirectInterfaces(const QVariantMap& route) {
    for (const char* field : {"immediate-gw", "gateway"}) {
        QStringList out;
        for (const QString& hop : wanHops(rowField(route, QString::fromLatin1(field)))) {
            const qsizetype pct = hop.indexOf(QLatin1Char('%'));
            if (pct >= 0 && pct < hop.size() - 1) {
                appendOnce(out, hop.mid(pct + 1));
            } else if (!parseIpv4(hop)) {
                appendOnce(out, hop);
            }
        }
        if (!out.isEmpty()) return out;
    }
    return {};
}

QStringList routeInterfacesOf(const QVariantMap& route, const WanRows& addresses, const WanRows& arp) {
    const QStringList direct = routeDirectInterfaces(route);
    if (!direct.isEmpty()) return direct;
    QStringList out;
    for (const QString& hop : wanHops(rowField(route, QStringLiteral("gateway")))) {
        if (!parseIpv4(hop)) continue;
        QString iface = wanViaAddresses(hop, addresses);
        if (iface.isEmpty()) iface = wanViaArp(hop, arp);
        appendOnce(out, iface);
    }
    return out;
}

bool isLiveDefaultRoute(const QVariantMap& route) {
    return rowField(route, QStringLiteral("dst-address")) == QLatin1String("0.0.0.0/0") &&
           rowFlag(route, QStringLiteral("active")) && !rowFlag(route, QStringLiteral("disabled"));
}

QStringList defaultRouteInterfaces(const WanRows& routes, const WanRows& addresses, const WanRows& arp) {
    QStringList out;
    for (const QVariantMap& route : routes) {
        if (!isLiveDefaultRoute(route)) continue;
        for (const QString& i : routeInterfacesOf(route, addresses, arp)) appendOnce(out, i);
    }
    return out;
}

QStringList qmWanRouteInterfaces(const QmWanTables& t) { return defaultRouteInterfaces(t.routes, t.addresses, t.arp); }

bool qmWanExcluded(const QString& name, const QmWanTables& t) {
    if (name.isEmpty()) return true;
    for (const QVariantMap& row : t.members) {
        const QString list = rowField(row, QStringLiteral("list"));
        if ((list == QLatin1String("QM_HOTSPOT") || list == QLatin1String("LAN")) &&
            rowField(row, QStringLiteral("interface")) == name)
            return true;
    }
    for (const QVariantMap& row : t.hotspots)
        if (rowField(row, QStringLiteral("interface")) == name) return true;
    if (name.startsWith(QLatin1String("<pppoe-")) || name == QLatin1String("quillmeade") || name == QLatin1String("lo"))
        return true;
    const QString type = wanTypeOf(name, t.interfaces);
    if (type.isEmpty()) return false;
    if (type == QLatin1String("pppoe-in") || type == QLatin1String("loopback") || isTunnelInterfaceType(type))
        return true;
    if (type == QLatin1String("bridge")) {
        for (const QVariantMap& row : t.vlans)
            if (rowField(row, QStringLiteral("interface")) == name) return true;
    }
    return false;
}

bool qmWanGone(const QString& name, const QmWanTables& t) {
    if (t.interfaces.isEmpty()) return false;
    for (const QVariantMap& row : t.interfaces)
        if (rowField(row, QStringLiteral("name")) == name) return false;
    return true;
}

QStringList qmWanQualifying(const QmWanTables& t) {
    QStringList candidates = qmWanRouteInterfaces(t);
    for (const QString& m : wanStaticMembers(t))
        if (wanHasLiveAddress(m, t.addresses)) candidates << m;
    QStringList out;
    for (const QString& c : candidates)
        if (!c.isEmpty() && !out.contains(c) && !qmWanExcluded(c, t) && !qmWanGone(c, t)) out << c;
    return out;
}

bool qmWanNeedsAddressLookup(const QmWanTables& t) {
    for (const QVariantMap& route : t.routes)
        if (isLiveDefaultRoute(route) && routeDirectInterfaces(route).isEmpty()) return true;
    const QStringList routeIfaces = qmWanRouteInterfaces(t);
    for (const QString& m : wanStaticMembers(t))
        if (!routeIfaces.contains(m) && !qmWanExcluded(m, t)) return true;
    return false;
}

bool qmWanNeedsArpLookup(const QmWanTables& t) {
    for (const QVariantMap& route : t.routes)
        if (isLiveDefaultRoute(route) && routeInterfacesOf(route, t.addresses, t.arp).isEmpty()) return true;
    return false;
}

QmWanAudit qmWanAudit(const QmWanTables& t) {
    QmWanAudit a;
    for (const QVariantMap& row : t.members) {
        if (rowField(row, QStringLiteral("list")) != QLatin1String(kQmWanList)) continue;
        a.members << QmWanMember{rowField(row, QStringLiteral(".id")), rowField(row, QStringLiteral("interface")),
                                 rowField(row, QStringLiteral("comment")) == QLatin1String(kQmWanMemberComment)};
    }
    a.qualifying = qmWanQualifying(t);
    a.listExists = !a.members.isEmpty();
    for (const QVariantMap& row : t.lists)
        if (rowField(row, QStringLiteral("name")) == QLatin1String(kQmWanList)) a.listExists = true;
    QStringList memberIfaces;
    for (const auto& m : a.members) memberIfaces << m.interface;
    for (const QString& q : a.qualifying)
        if (!memberIfaces.contains(q)) a.toAdd << q;
    for (const auto& m : a.members) {
        const bool unfit = qmWanExcluded(m.interface, t) || qmWanGone(m.interface, t);
        if (!unfit) continue;
        if (m.own && !m.id.isEmpty()) a.toRemove << m;
        if (!m.own) a.byHand << m.interface;
    }
    for (const QVariantMap& row : t.members)
        if (rowField(row, QStringLiteral("list")) == kWanL && rowFlag(row, QStringLiteral("dynamic")))
            a.wanListDynamic = true;
    for (const QString& s : wanStaticMembers(t)) {
        if (a.qualifying.contains(s) || memberIfaces.contains(s) || wanHasLiveAddress(s, t.addresses) ||
            qmWanExcluded(s, t) || qmWanGone(s, t))
            continue;
        a.noAddress << s;
    }
    return a;
}

QList<QStringList> qmWanWrites(const QmWanAudit& audit) {
    QList<QStringList> out;
    for (const auto& m : audit.toRemove)
        out << QStringList{QStringLiteral("/interface/list/member/remove"), QStringLiteral("=.id=") + m.id};
    if (!audit.listExists && !audit.toAdd.isEmpty())
        out << QStringList{QStringLiteral("/interface/list/add"), QStringLiteral("=name=QM_WAN"),
                           QStringLiteral("=comment=") + QLatin1String(kQmWanListComment)};
    for (const QString& name : audit.toAdd)
        out << QStringList{QStringLiteral("/interface/list/member/add"), QStringLiteral("=list=QM_WAN"),
                           QStringLiteral("=interface=") + name,
                           QStringLiteral("=comment=") + QLatin1String(kQmWanMemberComment)};
    return out;
}

} // namespace qm

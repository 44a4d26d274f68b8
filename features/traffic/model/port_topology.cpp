/*
 * Turns bridge-port, VLAN and bridge-VLAN rows into a PortTopology, then uses it to arrange
 * interface speeds into groups. parseTopology fills the tables and skips rows it can't use;
 * groupFor reads them to choose the VLAN or bridge a port counts under. layoutSpeeds asks groupFor
 * about each row that is not an uplink, gathers the rows under their heads and filters what
 * remains through hiddenOnCard. naturalPortCompare settles the order of names throughout. Nothing
 * is kept between calls except constant type sets, so a result depends on the arguments alone.
 */
#include "features/traffic/model/port_topology.h"

#include "core/routeros/command_executor.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qm {

namespace port_topology_detail {
namespace {

// Merges two comma-separated lists into one set: "ether2, ether3" with "ether3," gives ether2 and
// ether3. parseTopology passes the configured list and its "current-" counterpart, so a port named
// in either one counts.
QSet<QString> portSet(const QString& a, const QString& b) {
    QSet<QString> out;
    for (const QString* list : {&a, &b}) {
        for (const QString& piece : list->split(QLatin1Char(','))) {
            const QString t = piece.trimmed();
            if (!t.isEmpty()) out.insert(t);
        }
    }
    return out;
}

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Splits a name into alternating digit and non-digit runs: "sfp1-lan20" gives "sfp", "1", "-lan",
// "20". The inner loop starts at i, where its test must hold, so a run has at least one character;
// naturalPortCompare relies on that when it reads x[0].
QStringList runsOf(const QString& s) {
    QStringList out;
    qsizetype i = 0;
    while (i < s.size()) {
        const bool digits = isDigit(s[i]);
        qsizetype j = i;
        while (j < s.size() && isDigit(s[j]) == digits) ++j;
        out.append(s.mid(i, j - i));
        i = j;
    }
    return out;
}

// hiddenOnCard looks types up here after trimming and lowercasing them, so an entry with a capital
// letter would never match.
const QSet<QString>& hiddenTypes() {
    static const QSet<QString> types = {
        QStringLiteral("wg"),      QStringLiteral("wireguard"), QStringLiteral("loopback"), QStringLiteral("gre"),
        QStringLiteral("gre6"),    QStringLiteral("ipip"),      QStringLiteral("ipipv6"),   QStringLiteral("eoip"),
        QStringLiteral("eoipv6"),  QStringLiteral("6to4"),      QStringLiteral("l2tp-in"),  QStringLiteral("l2tp-out"),
        QStringLiteral("pptp-in"), QStringLiteral("pptp-out"),  QStringLiteral("sstp-in"),  QStringLiteral("sstp-out"),
        QStringLiteral("ovpn-in"), QStringLiteral("ovpn-out"),  QStringLiteral("pppoe-in"), QStringLiteral("zerotier"),
        QStringLiteral("vrrp"),    QStringLiteral("vpls"),      QStringLiteral("vxlan")};
    return types;
}

} // namespace
} // namespace port_topology_detail

bool PortSpeed::isPhysical() const { return isPhysicalPort(type); }

// Both ends belong to the range: {10,20} covers 10 and 20.
bool BridgeVlanEntry::covers(qint64 id) const {
    return std::any_of(vlanIds.begin(), vlanIds.end(),
                       [id](const VlanIdRange& r) { return id >= r.start && id <= r.end; });
}

// "10, 30-20" gives {10,10} and {20,30}: a single id becomes a range of one, and swapped ends are
// put in order because covers() needs start <= end. Text with no readable piece gives an empty
// list.
QList<VlanIdRange> parseVlanIds(const QString& value) {
    QList<VlanIdRange> out;
    for (const QString& raw : value.split(QLatin1Char(','))) {
        const QString piece = raw.trimmed();
        if (piece.isEmpty()) continue;
        const qsizetype dash = piece.indexOf(QLatin1Char('-'));
        if (dash > 0) {
            bool okA = false, okB = false;
            const qint64 a = piece.left(dash).trimmed().toLongLong(&okA);
            const qint64 b = piece.mid(dash + 1).trimmed().toLongLong(&okB);
            // A range with one unreadable end is dropped whole rather than cut down to its
            // readable half.
            if (okA && okB) out.append({std::min(a, b), std::max(a, b)});
            continue;
        }
        bool ok = false;
        const qint64 n = piece.toLongLong(&ok);
        if (ok) out.append({n, n});
    }
    return out;
}

// Names are trimmed here once, because the later lookups compare them exactly.
PortTopology parseTopology(const RouterRows& bridgePorts, const RouterRows& vlans, const RouterRows& bridgeVlans) {
    PortTopology t;
    for (const RouterRow& row : bridgePorts) {
        const QString iface = rowText(row, QStringLiteral("interface")).trimmed();
        const QString bridge = rowText(row, QStringLiteral("bridge")).trimmed();
        if (iface.isEmpty() || bridge.isEmpty()) continue;
        t.bridgeOf.insert(iface, bridge);
        bool ok = false;
        const qint64 pvid = rowText(row, QStringLiteral("pvid")).trimmed().toLongLong(&ok);
        // A port without a readable pvid still stands in bridgeOf; byPvid then finds nothing for
        // it and groupFor goes on to the bridge VLAN table.
        if (ok) t.pvidOf.insert(iface, pvid);
    }
    for (const RouterRow& row : vlans) {
        const QString name = rowText(row, QStringLiteral("name")).trimmed();
        const QString iface = rowText(row, QStringLiteral("interface")).trimmed();
        bool ok = false;
        const qint64 id = rowText(row, QStringLiteral("vlan-id")).trimmed().toLongLong(&ok);
        if (name.isEmpty() || iface.isEmpty() || !ok) continue;
        t.vlans.append({name, id, iface});
    }
    for (const RouterRow& row : bridgeVlans) {
        BridgeVlanEntry e;
        e.bridge = rowText(row, QStringLiteral("bridge")).trimmed();
        e.vlanIds = parseVlanIds(rowText(row, QStringLiteral("vlan-ids")));
        // An entry without a bridge or without ids could match no port and VLAN in groupFor, so it
        // is not stored.
        if (e.bridge.isEmpty() || e.vlanIds.isEmpty()) continue;
        e.untagged = port_topology_detail::portSet(rowText(row, QStringLiteral("untagged")),
                                                   rowText(row, QStringLiteral("current-untagged")));
        e.tagged = port_topology_detail::portSet(rowText(row, QStringLiteral("tagged")),
                                                 rowText(row, QStringLiteral("current-tagged")));
        t.bridgeVlans.append(e);
    }
    return t;
}

// Looks only at VLAN interfaces that sit directly on the bridge. The first match in reply order
// wins, and an empty string means there is none.
QString PortTopology::vlanOn(const QString& bridge, qint64 id) const {
    for (const auto& v : vlans) {
        if (v.interface == bridge && v.vlanId == id) return v.name;
    }
    return {};
}

// Empty when the port is on no bridge, when its pvid was not readable, or when no VLAN interface
// on that bridge carries the id.
QString PortTopology::byPvid(const QString& port) const {
    const QString* bridge = bridgeOf.find(port);
    if (!bridge || !pvidOf.contains(port)) return {};
    return vlanOn(*bridge, pvidOf.value(port));
}

// True as soon as one port sits on a bridge that carries VLAN interfaces while its pvid leads to
// none of them. Only for such a port can the bridge VLAN table change what groupFor answers. The
// table itself is not consulted, so the question can be put to a topology parsed without it.
bool PortTopology::wantsBridgeVlanTable() const {
    for (const auto& [port, bridge] : bridgeOf) {
        const bool bridgeHasVlans = std::any_of(
            vlans.begin(), vlans.end(), [&bridge = bridge](const TopologyVlan& v) { return v.interface == bridge; });
        if (bridgeHasVlans && byPvid(port).isEmpty()) return true;
    }
    return false;
}

// Goes from the most specific answer to the least: the VLAN of the pvid, a VLAN the port is
// untagged in, the one VLAN it is tagged in, and last the bridge itself.
QString PortTopology::groupFor(const QString& port) const {
    const QString* bridge = bridgeOf.find(port);
    if (!bridge) return {};
    const QString pvidHead = byPvid(port);
    if (!pvidHead.isEmpty()) return pvidHead;
    QStringList untaggedHits, taggedHits;
    for (const auto& e : bridgeVlans) {
        if (e.bridge != *bridge) continue;
        // A port found in both sets of one entry counts as untagged, the stronger sign of where it
        // belongs.
        const bool untagged = e.untagged.contains(port);
        if (!untagged && !e.tagged.contains(port)) continue;
        for (const auto& v : vlans) {
            if (v.interface != *bridge || !e.covers(v.vlanId)) continue;
            (untagged ? untaggedHits : taggedHits).append(v.name);
        }
    }
    // Several untagged VLANs are settled by name, so "vlan3" is taken before "vlan20" whichever
    // came first in the reply.
    if (!untaggedHits.isEmpty()) {
        return *std::min_element(untaggedHits.begin(), untaggedHits.end(),
                                 [](const QString& a, const QString& b) { return naturalPortCompare(a, b) < 0; });
    }
    // One tagged VLAN points to one segment. A port tagged in both 10 and 20 belongs to neither
    // alone, so it goes under the bridge.
    if (taggedHits.size() == 1) return taggedHits.first();
    return *bridge;
}

KeyedList<QStringList> PortTopology::groupsByHead() const {
    KeyedList<QStringList> out;
    for (const auto& [port, bridge] : bridgeOf) {
        Q_UNUSED(bridge);
        out.slot(groupFor(port)).append(port);
    }
    KeyedList<QStringList> sorted;
    for (auto [head, ports] : out) {
        std::sort(ports.begin(), ports.end(),
                  [](const QString& a, const QString& b) { return naturalPortCompare(a, b) < 0; });
        sorted.insert(head, ports);
    }
    return sorted;
}

// A bridge is known only through its ports: one that no entry of bridgeOf points to gives false.
bool PortTopology::isBridge(const QString& name) const {
    return std::any_of(bridgeOf.begin(), bridgeOf.end(), [&](const auto& e) { return e.second == name; });
}

// A VLAN counts only if the interface it sits on is itself a bridge with ports; one on a separate
// port does not.
bool PortTopology::isLanSide(const QString& name) const {
    if (isBridge(name) || bridgeOf.contains(name)) return true;
    return std::any_of(vlans.begin(), vlans.end(),
                       [&](const TopologyVlan& v) { return v.name == name && isBridge(v.interface); });
}

// An empty type counts as physical, so an interface of unknown type stays visible and gets the
// first rank among the loose rows.
bool isPhysicalPort(const QString& type) {
    const QString t = type.trimmed().toLower();
    if (t.isEmpty()) return true;
    static const QSet<QString> exact = {QStringLiteral("ether"),     QStringLiteral("wlan"),     QStringLiteral("wifi"),
                                        QStringLiteral("wifiwave2"), QStringLiteral("wireless"), QStringLiteral("lte"),
                                        QStringLiteral("sfp")};
    return exact.contains(t) || t.startsWith(QLatin1String("ether")) || t.startsWith(QLatin1String("sfp")) ||
           t.startsWith(QLatin1String("wlan"));
}

// The uplink test has to come before the type list: an "l2tp-out" interface is hidden normally but
// must show when it is the WAN.
bool hiddenOnCard(const PortSpeed& speed, const PortTopology& topology) {
    if (speed.isWan) return false;
    const QString t = speed.type.trimmed().toLower();
    if (port_topology_detail::hiddenTypes().contains(t)) return true;
    // Without a topology there is no telling which bridges have ports, so they all stay; with one,
    // a bridge without ports is hidden.
    if (t == QLatin1String("bridge")) return !topology.isEmpty() && !topology.isBridge(speed.name);
    return false;
}

// Lower ranks come first. layoutSpeeds works out the same three numbers inline from its prepared
// set, so the two must be changed together.
int looseRank(const PortSpeed& speed, const PortTopology& topology) {
    if (speed.isPhysical()) return 0;
    return topology.isLanSide(speed.name) ? 1 : 2;
}

// Compares run by run: "ether2" and "ether10" tie on "ether", then 2 < 10 gives -1. Letters are
// compared without regard to case, so names that differ only in case give 0; the stable sorts in
// layoutSpeeds leave such rows in input order.
int naturalPortCompare(const QString& a, const QString& b) {
    using port_topology_detail::isDigit;
    const QStringList ra = port_topology_detail::runsOf(a), rb = port_topology_detail::runsOf(b);
    const qsizetype n = std::min(ra.size(), rb.size());
    for (qsizetype i = 0; i < n; ++i) {
        const QString& x = ra[i];
        const QString& y = rb[i];
        bool okX = false, okY = false;
        const qulonglong nx = isDigit(x[0]) ? x.toULongLong(&okX) : 0;
        const qulonglong ny = isDigit(y[0]) ? y.toULongLong(&okY) : 0;
        // A digit run that faces letters, or is too large for a signed 64-bit number, is compared
        // as text below.
        if (okX && okY && nx <= qulonglong(INT64_MAX) && ny <= qulonglong(INT64_MAX)) {
            if (nx != ny) return nx < ny ? -1 : 1;
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            continue;
        }
        const int c = QString::compare(x.toLower(), y.toLower(), Qt::CaseSensitive);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    // All shared runs are equal here, so the shorter name goes first: "ether" before "ether2".
    if (ra.size() != rb.size()) return ra.size() < rb.size() ? -1 : 1;
    return 0;
}

QList<LiveGroup> layoutSpeeds(const QList<PortSpeed>& speeds, const PortTopology& topology) {
    QList<LiveGroup> out;
    if (speeds.isEmpty()) return out;
    QHash<QString, qsizetype> byName;
    // Stores positions in speeds, which stays unchanged, so the pointers rowOf hands out remain
    // valid. For a repeated name the last row wins.
    for (qsizetype i = 0; i < speeds.size(); ++i) byName.insert(speeds[i].name, i);
    const auto rowOf = [&](const QString& name) -> const PortSpeed* {
        const auto it = byName.constFind(name);
        return it == byName.constEnd() ? nullptr : &speeds[*it];
    };
    // The bridges and the LAN side looked up once, not per row and comparison.
    QSet<QString> bridges;
    for (const auto& [port, bridge] : topology.bridgeOf) bridges.insert(bridge);
    QSet<QString> lanSide = bridges;
    for (const auto& [port, bridge] : topology.bridgeOf) lanSide.insert(port);
    for (const auto& v : topology.vlans)
        if (bridges.contains(v.interface)) lanSide.insert(v.name);
    KeyedList<QList<PortSpeed>> members;
    QSet<QString> placed, bypassed;
    for (const PortSpeed& row : speeds) {
        if (row.isWan) continue;
        QString head = topology.groupFor(row.name);
        if (head.isEmpty()) continue;
        const QString bridge = topology.bridgeOf.value(row.name);
        // A head needs a speed row of its own to be drawn. If VLAN "v10" has no row, its port
        // falls back to the bridge; if the bridge has none either, the port stays loose.
        if (head == row.name || !rowOf(head)) {
            if (bridge != row.name && rowOf(bridge)) {
                head = bridge;
            } else {
                continue;
            }
        }
        if (rowOf(head)->isWan) continue;
        members.slot(head).append(row);
        placed.insert(row.name);
        // Remembers a bridge whose port went under a VLAN instead of under the bridge.
        if (head != bridge) bypassed.insert(bridge);
    }
    QSet<QString> emptied;
    for (const QString& b : bypassed) {
        const PortSpeed* r = rowOf(b);
        // Such a bridge with no members left would otherwise turn up as a loose row, although its
        // ports already stand under their VLANs.
        if (!members.contains(b) && r && !r->isWan) emptied.insert(b);
    }
    const auto natural = [](const PortSpeed& a, const PortSpeed& b) { return naturalPortCompare(a.name, b.name) < 0; };

    QList<PortSpeed> wan;
    for (const auto& s : speeds) {
        if (s.isWan) wan.append(s);
    }
    std::stable_sort(wan.begin(), wan.end(), natural);
    for (const auto& s : wan) out.append(LiveGroup{s, {}, false});

    QList<PortSpeed> heads;
    for (const auto& s : speeds) {
        if (!s.isWan && members.contains(s.name)) heads.append(s);
    }
    // Largest group first; at equal size a VLAN goes before a bridge, then the name decides. The
    // find() results can be dereferenced because heads holds only names present in members.
    std::stable_sort(heads.begin(), heads.end(), [&](const PortSpeed& a, const PortSpeed& b) {
        const qsizetype ca = members.find(a.name)->size(), cb = members.find(b.name)->size();
        if (ca != cb) return ca > cb;
        const bool va = !bridges.contains(a.name), vb = !bridges.contains(b.name);
        if (va != vb) return va;
        return naturalPortCompare(a.name, b.name) < 0;
    });
    for (const auto& h : heads) {
        QList<PortSpeed> m = *members.find(h.name);
        std::stable_sort(m.begin(), m.end(), natural);
        out.append(LiveGroup{h, m, lanSide.contains(h.name)});
    }

    struct Loose {
        int rank;
        PortSpeed speed;
    };
    std::vector<Loose> loose;
    for (const auto& s : speeds) {
        // hiddenOnCard is asked only about rows in no group, so a bridged "eoip" port still shows
        // as a member under its head.
        if (s.isWan || members.contains(s.name) || placed.contains(s.name) || emptied.contains(s.name) ||
            hiddenOnCard(s, topology))
            continue;
        loose.push_back({s.isPhysical() ? 0 : (lanSide.contains(s.name) ? 1 : 2), s});
    }
    std::stable_sort(loose.begin(), loose.end(), [](const Loose& a, const Loose& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        return naturalPortCompare(a.speed.name, b.speed.name) < 0;
    });
    out.reserve(out.size() + static_cast<qsizetype>(loose.size()));
    for (const auto& l : loose) out.append(LiveGroup{l.speed, {}, lanSide.contains(l.speed.name)});
    return out;
}

} // namespace qm

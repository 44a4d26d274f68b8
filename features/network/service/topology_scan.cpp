#include "features/network/service/topology_scan.h"

#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/interface_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/routeros/menus/wireless_menus.h"
#include "core/utils/failure_text.h"
#include "features/network/network_log.h"
#include "features/network/model/topology_node_key.h"

#include <algorithm>

namespace qm {

namespace topology_scan_detail {
namespace {

void log(const QString& line) { qCDebug(lcNetwork).noquote() << line; }

QString errorNow() { return failureText(std::current_exception()); }

// Nothing more reaches a router left behind: the scan ends there.
void stopIfSwitched() {
    if (isRouterSwitched(std::current_exception())) throw;
}

QString text(const RouterRow& row, const char* key) { return rowText(row, QString::fromLatin1(key)); }

QCoro::Task<qint64> countOf(BoundRouter router, QStringList words) {
    words << QStringLiteral("=count-only=");
    const RouterRows rows = co_await router.execute(words);
    if (rows.isEmpty()) co_return 0;
    bool ok = false;
    const qint64 n = rowText(rows.first(), QStringLiteral("ret")).toLongLong(&ok);
    co_return ok ? n : 0;
}

QCoro::Task<bool> scanPing(BoundRouter router, QString probeAddress) {
    try {
        const QStringList words = RouterPing::words(probeAddress, 1);
        const RouterRows rows = co_await router.execute(words);
        qCDebug(lcNetwork).noquote() << QStringLiteral("RAW PING RESPONSE:") << rows;
        if (rows.isEmpty()) {
            log(QStringLiteral("❌ Ping returned empty. Internet OFF."));
            co_return false;
        }
        // Several rows may come (a "sent" row per try); the last one holds the total.
        const qint64 received = text(rows.last(), "received").toLongLong();
        const bool up = received > 0;
        log(QStringLiteral("✅ Internet Status: ") + (up ? QStringLiteral("ONLINE") : QStringLiteral("OFFLINE")) +
            QStringLiteral(" (Received: ") + QString::number(received) + QStringLiteral(" packets)"));
        co_return up;
    } catch (...) {
        stopIfSwitched();
        log(QStringLiteral("❌ Ping crashed: ") + errorNow());
    }
    co_return false;
}

QCoro::Task<int> scanWireless(BoundRouter router) {
    int clients = 0;
    try {
        const QStringList countWirelessRegistrations = WirelessRegistrations::sentences().printWords();
        const qint64 n = co_await countOf(router, countWirelessRegistrations);
        clients += static_cast<int>(n);
        log(QStringLiteral("✅ Wireless Users (v6) count: ") + QString::number(n));
    } catch (...) {
        stopIfSwitched();
        log(QStringLiteral("Wireless v6 table not available: ") + errorNow());
    }
    try {
        const QStringList countWifiRegistrations = WifiRegistrations::sentences().printWords();
        const qint64 n = co_await countOf(router, countWifiRegistrations);
        clients += static_cast<int>(n);
        log(QStringLiteral("✅ WiFi (v7) count: ") + QString::number(n));
    } catch (...) {
        stopIfSwitched();
        log(QStringLiteral("WiFi v7 table not available: ") + errorNow());
    }
    co_return clients;
}

QCoro::Task<QList<QVariantMap>> scanPorts(BoundRouter router) {
    QList<QVariantMap> ports;
    try {
        const MenuQuery ether = MenuQuery{}.where(QStringLiteral("type"), QStringLiteral("ether"));
        const QStringList countInterfaces = Interfaces::sentences().printWords(ether);
        const qint64 n = co_await countOf(router, countInterfaces);
        if (n <= 0) {
            log(QStringLiteral("No ethernet interfaces detected."));
            co_return ports;
        }
        MenuQuery listed = ether;
        listed.only({QStringLiteral("name"), QStringLiteral("running")});
        const QStringList words = Interfaces::sentences().printWords(listed);
        const RouterRows rows = co_await router.execute(words);
        for (const RouterRow& r : rows) {
            QVariantMap row = r.toMap();
            if (!isShownTopologyPort(row)) continue;
            const std::optional<QString> key = TopologyNodeKey::forPort(row.value(QStringLiteral("name")).toString());
            row.insert(QStringLiteral("nodeKey"), key ? QVariant(*key) : QVariant());
            ports.append(row);
        }
        log(QStringLiteral("✅ Map complete: ") + QString::number(ports.size()) +
            QStringLiteral(" active LAN ports found."));
    } catch (...) {
        stopIfSwitched();
        log(QStringLiteral("❌ Interface Fetch Error: ") + errorNow());
    }
    co_return ports;
}

QCoro::Task<QHash<QString, int>> scanUsers(BoundRouter router) {
    QHash<QString, int> usersByPort;
    try {
        const QStringList countHotspotActive = HotspotActive::sentences().printWords();
        const qint64 n = co_await countOf(router, countHotspotActive);
        if (n < 1) {
            log(QStringLiteral("💤 No active users. Skipping MAC matching."));
            co_return usersByPort;
        }
        log(QStringLiteral("🚀 Processing ") + QString::number(n) + QStringLiteral(" active users..."));
        const QStringList activeWords = HotspotActive::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("mac-address"), QStringLiteral("interface")}));
        const RouterRows active = co_await router.execute(activeWords);
        QHash<QString, QString> portOf;
        try {
            const QStringList countBridgeHosts = BridgeHosts::sentences().printWords();
            const qint64 hosts = co_await countOf(router, countBridgeHosts);
            if (hosts >= 1) {
                log(QStringLiteral("🌉 Host table has ") + QString::number(hosts) +
                    QStringLiteral(" entries. Fetching mappings..."));
                const QStringList hostWords = BridgeHosts::sentences().printWords(
                    MenuQuery{}.only({QStringLiteral("mac-address"), QStringLiteral("on-interface")}));
                const RouterRows rows = co_await router.execute(hostWords);
                for (const RouterRow& h : rows) {
                    const QString mac = text(h, "mac-address");
                    const QString port = text(h, "on-interface");
                    if (!mac.isEmpty() && !port.isEmpty()) portOf.insert(mac.toUpper(), port.toLower());
                }
                log(QStringLiteral("✅ MAC to Port mapping built: ") + QString::number(portOf.size()) +
                    QStringLiteral(" hosts found."));
            } else {
                log(QStringLiteral("🌉 Bridge host table is empty. Skipping mapping."));
            }
        } catch (...) {
            stopIfSwitched();
            log(QStringLiteral("❌ Error fetching bridge hosts: ") + errorNow());
        }
        for (const RouterRow& a : active) {
            const QString mac = text(a, "mac-address");
            if (mac.isEmpty()) continue;
            QString port = portOf.value(mac.toUpper());
            if (port.isEmpty()) port = text(a, "interface").toLower();
            if (port.isEmpty()) continue;
            usersByPort[port] += 1;
        }
        log(QStringLiteral("✅ User matching complete."));
    } catch (...) {
        stopIfSwitched();
        log(QStringLiteral("❌ Error counting users: ") + errorNow());
    }
    co_return usersByPort;
}

QCoro::Task<QHash<QString, QList<QVariantMap>>> scanNeighbours(BoundRouter router) {
    QHash<QString, QList<QVariantMap>> accessPointsByPort;
    try {
        const QStringList countIpNeighbors = IpNeighbors::sentences().printWords();
        const qint64 n = co_await countOf(router, countIpNeighbors);
        if (n < 1) {
            log(QStringLiteral("📡 No neighbors discovered."));
            co_return accessPointsByPort;
        }
        log(QStringLiteral("📡 Found ") + QString::number(n) + QStringLiteral(" neighbors. Mapping Access Points..."));
        const QStringList words = IpNeighbors::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("interface"), QStringLiteral("identity"), QStringLiteral("board-name"),
                              QStringLiteral("mac-address")}));
        const RouterRows rows = co_await router.execute(words);
        for (const RouterRow& r : rows) {
            const QString iface = text(r, "interface");
            if (iface.isEmpty()) continue;
            const QString port = iface.toLower();
            QString mac = text(r, "mac-address");
            if (mac.isEmpty()) mac = text(r, "identity");
            if (mac.isEmpty()) mac = QStringLiteral("unknown_mac");
            QString name = text(r, "identity");
            if (name.isEmpty()) name = text(r, "board-name");
            if (name.isEmpty()) name = QStringLiteral("Unknown AP");
            if (name == QLatin1String("Unknown AP")) continue;
            QList<QVariantMap>& list = accessPointsByPort[port];
            const bool seen = std::any_of(list.cbegin(), list.cend(), [&](const QVariantMap& ap) {
                return ap.value(QStringLiteral("mac")).toString() == mac;
            });
            if (seen) continue;
            QVariantMap ap{{QStringLiteral("mac"), mac}, {QStringLiteral("originalName"), name}};
            if (const std::optional<QString> key = TopologyNodeKey::forAccessPoint(mac))
                ap.insert(QStringLiteral("nodeKey"), *key);
            list.append(ap);
        }
        log(QStringLiteral("✅ AP mapping complete: ") + QString::number(accessPointsByPort.size()) +
            QStringLiteral(" interfaces have APs."));
    } catch (...) {
        stopIfSwitched();
        log(QStringLiteral("❌ Error in Neighbor Discovery: ") + errorNow());
    }
    co_return accessPointsByPort;
}

} // namespace
} // namespace topology_scan_detail

namespace tsd = topology_scan_detail;

bool isShownTopologyPort(const QVariantMap& row) {
    const QString name = row.value(QStringLiteral("name")).toString().toLower();
    if (name == QLatin1String("ether1") || name.contains(QLatin1String("wan")) ||
        name.contains(QLatin1String("uplink")))
        return false;
    const QVariant running = row.value(QStringLiteral("running"));
    if (running.typeId() == QMetaType::Bool) return running.toBool();
    return running.toString() == QLatin1String("true");
}

QCoro::Task<TopologyScan> scanTopology(BoundRouter router, QString probeAddress, std::function<void(int)> onStep) {
    TopologyScan out;
    out.routerId = router.id();
    try {
        onStep(2);
        const QStringList resource = SystemResource::sentences().printWords();
        const RouterRows rows = co_await router.execute(resource);
        if (!rows.isEmpty()) {
            const QString board = tsd::text(rows.first(), "board-name");
            out.modelLabel = board.isEmpty() ? QStringLiteral("Unknown MikroTik") : board;
            tsd::log(QStringLiteral("✅ Model Found: ") + *out.modelLabel);
        }
        onStep(3);
        out.internetUp = co_await tsd::scanPing(router, probeAddress);
        onStep(4);
        out.wirelessClients = co_await tsd::scanWireless(router);
        onStep(5);
        out.lanPorts = co_await tsd::scanPorts(router);
        onStep(6);
        out.usersByPort = co_await tsd::scanUsers(router);
        onStep(7);
        out.accessPointsByPort = co_await tsd::scanNeighbours(router);
        onStep(8);
    } catch (...) {
        out.stopped = isRouterSwitched(std::current_exception());
        tsd::log(QStringLiteral("❌ CRITICAL ERROR fetching topology: ") + tsd::errorNow());
        if (!out.stopped) out.modelLabel = QStringLiteral("Error fetching data");
    }
    co_return out;
}

} // namespace qm

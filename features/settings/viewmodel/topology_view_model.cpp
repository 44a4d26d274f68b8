#include "features/settings/viewmodel/topology_view_model.h"

#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/interface_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/routeros/menus/wireless_menus.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/settings/settings_log.h"
#include "features/settings/topology/topology_node_key.h"

namespace qm {

namespace topology_view_model_detail {
namespace {

QString errorNow() { return failureText(std::current_exception()); }

QString text(const RouterRow& row, const char* key) { return rowText(row, QString::fromLatin1(key)); }

} // namespace
} // namespace topology_view_model_detail

namespace tvm = topology_view_model_detail;

TopologyViewModel::TopologyViewModel(RouterViewModel& router, std::function<QString()> probeAddress, bool scanNow,
                                     QObject* parent)
    : QObject(parent), router_(router), probeAddress_(std::move(probeAddress)) {
    if (scanNow) detach(fetchTopology(), QStringLiteral("TOPOLOGY"));
}

TopologyViewModel::~TopologyViewModel() = default;

void TopologyViewModel::log(const QString& line) const { qCDebug(lcSettings).noquote() << line; }

void TopologyViewModel::updateLoadingStep(int step) {
    scanStep_ = step;
    emit changed();
}

bool TopologyViewModel::isShownPort(const QVariantMap& row) {
    const QString name = row.value(QStringLiteral("name")).toString().toLower();
    if (name == QLatin1String("ether1") || name.contains(QLatin1String("wan")) ||
        name.contains(QLatin1String("uplink")))
        return false;
    const QVariant running = row.value(QStringLiteral("running"));
    if (running.typeId() == QMetaType::Bool) return running.toBool();
    return running.toString() == QLatin1String("true");
}

QCoro::Task<qint64> TopologyViewModel::countOf(QStringList words) {
    words << QStringLiteral("=count-only=");
    const RouterRows rows = co_await router_.executeCommands(words);
    if (rows.isEmpty()) co_return 0;
    bool ok = false;
    const qint64 n = rowText(rows.first(), QStringLiteral("ret")).toLongLong(&ok);
    co_return ok ? n : 0;
}

QCoro::Task<> TopologyViewModel::fetchTopology() {
    loading_ = true;
    updateLoadingStep(1);
    log(QStringLiteral("========== 🚀 TOPOLOGY DEBUG START =========="));
    try {
        updateLoadingStep(2);
        const QStringList resource = SystemResource::sentences().printWords();
        const RouterRows rows = co_await router_.executeCommands(resource);
        if (!rows.isEmpty()) {
            const QString board = tvm::text(rows.first(), "board-name");
            modelLabel_ = board.isEmpty() ? QStringLiteral("Unknown MikroTik") : board;
            log(QStringLiteral("✅ Model Found: ") + modelLabel_);
        }
        updateLoadingStep(3);
        co_await scanPing();
        updateLoadingStep(4);
        co_await scanWireless();
        updateLoadingStep(5);
        co_await scanPorts();
        updateLoadingStep(6);
        co_await scanUsers();
        updateLoadingStep(7);
        co_await scanNeighbours();
        updateLoadingStep(8);
    } catch (...) {
        log(QStringLiteral("❌ CRITICAL ERROR fetching topology: ") + tvm::errorNow());
        modelLabel_ = QStringLiteral("Error fetching data");
    }
    log(QStringLiteral("========== 🏁 TOPOLOGY DEBUG END =========="));
    loading_ = false;
    emit changed();
}

QCoro::Task<> TopologyViewModel::scanPing() {
    try {
        const QStringList words = RouterPing::words(probeAddress_ ? probeAddress_() : QString(), 1);
        const RouterRows rows = co_await router_.executeCommands(words);
        if (rows.isEmpty()) {
            internetUp_ = false;
            log(QStringLiteral("❌ Ping returned empty. Internet OFF."));
            co_return;
        }
        // Several rows may come (a "sent" row per try); the last one holds the total.
        const qint64 received = tvm::text(rows.last(), "received").toLongLong();
        internetUp_ = received > 0;
        log(QStringLiteral("✅ Internet Status: ") +
            (internetUp_ ? QStringLiteral("ONLINE") : QStringLiteral("OFFLINE")) + QStringLiteral(" (Received: ") +
            QString::number(received) + QStringLiteral(" packets)"));
    } catch (...) {
        internetUp_ = false;
        log(QStringLiteral("❌ Ping crashed: ") + tvm::errorNow());
    }
}

QCoro::Task<> TopologyViewModel::scanWireless() {
    wirelessClients_ = 0;
    try {
        const QStringList countWirelessRegistrations = WirelessRegistrations::sentences().printWords();
        const qint64 n = co_await countOf(countWirelessRegistrations);
        wirelessClients_ += static_cast<int>(n);
        log(QStringLiteral("✅ Wireless Users (v6) count: ") + QString::number(n));
    } catch (...) {
        log(QStringLiteral("Wireless v6 table not available: ") + tvm::errorNow());
    }
    try {
        const QStringList countWifiRegistrations = WifiRegistrations::sentences().printWords();
        const qint64 n = co_await countOf(countWifiRegistrations);
        wirelessClients_ += static_cast<int>(n);
        log(QStringLiteral("✅ WiFi (v7) count: ") + QString::number(n));
    } catch (...) {
        log(QStringLiteral("WiFi v7 table not available: ") + tvm::errorNow());
    }
}

QCoro::Task<> TopologyViewModel::scanPorts() {
    lanPorts_.clear();
    try {
        const MenuQuery ether = MenuQuery{}.where(QStringLiteral("type"), QStringLiteral("ether"));
        const QStringList countInterfaces = Interfaces::sentences().printWords(ether);
        const qint64 n = co_await countOf(countInterfaces);
        if (n <= 0) {
            log(QStringLiteral("No ethernet interfaces detected."));
            co_return;
        }
        MenuQuery listed = ether;
        listed.only({QStringLiteral("name"), QStringLiteral("running")});
        const QStringList words = Interfaces::sentences().printWords(listed);
        const RouterRows rows = co_await router_.executeCommands(words);
        for (const RouterRow& r : rows) {
            QVariantMap row = r.toMap();
            if (!isShownPort(row)) continue;
            const std::optional<QString> key = TopologyNodeKey::forPort(row.value(QStringLiteral("name")).toString());
            row.insert(QStringLiteral("nodeKey"), key ? QVariant(*key) : QVariant());
            lanPorts_.append(row);
        }
        log(QStringLiteral("✅ Map complete: ") + QString::number(lanPorts_.size()) +
            QStringLiteral(" active LAN ports found."));
    } catch (...) {
        log(QStringLiteral("❌ Interface Fetch Error: ") + tvm::errorNow());
    }
}

QCoro::Task<> TopologyViewModel::scanUsers() {
    usersByPort_.clear();
    try {
        const QStringList countHotspotActive = HotspotActive::sentences().printWords();
        const qint64 n = co_await countOf(countHotspotActive);
        if (n < 1) {
            log(QStringLiteral("💤 No active users. Skipping MAC matching."));
            co_return;
        }
        log(QStringLiteral("🚀 Processing ") + QString::number(n) + QStringLiteral(" active users..."));
        const QStringList activeWords = HotspotActive::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("mac-address"), QStringLiteral("interface")}));
        const RouterRows active = co_await router_.executeCommands(activeWords);
        QHash<QString, QString> portOf;
        try {
            const QStringList countBridgeHosts = BridgeHosts::sentences().printWords();
            const qint64 hosts = co_await countOf(countBridgeHosts);
            if (hosts >= 1) {
                log(QStringLiteral("🌉 Host table has ") + QString::number(hosts) +
                    QStringLiteral(" entries. Fetching mappings..."));
                const QStringList hostWords = BridgeHosts::sentences().printWords(
                    MenuQuery{}.only({QStringLiteral("mac-address"), QStringLiteral("on-interface")}));
                const RouterRows rows = co_await router_.executeCommands(hostWords);
                for (const RouterRow& h : rows) {
                    const QString mac = tvm::text(h, "mac-address");
                    const QString port = tvm::text(h, "on-interface");
                    if (!mac.isEmpty() && !port.isEmpty()) portOf.insert(mac.toUpper(), port.toLower());
                }
                log(QStringLiteral("✅ MAC to Port mapping built: ") + QString::number(portOf.size()) +
                    QStringLiteral(" hosts found."));
            } else {
                log(QStringLiteral("🌉 Bridge host table is empty. Skipping mapping."));
            }
        } catch (...) {
            log(QStringLiteral("❌ Error fetching bridge hosts: ") + tvm::errorNow());
        }
        for (const RouterRow& a : active) {
            const QString mac = tvm::text(a, "mac-address");
            if (mac.isEmpty()) continue;
            QString port = portOf.value(mac.toUpper());
            if (port.isEmpty()) port = tvm::text(a, "interface").toLower();
            if (port.isEmpty()) continue;
            usersByPort_[port] += 1;
        }
        log(QStringLiteral("✅ User matching complete."));
    } catch (...) {
        log(QStringLiteral("❌ Error counting users: ") + tvm::errorNow());
    }
}

QCoro::Task<> TopologyViewModel::scanNeighbours() {
    accessPointsByPort_.clear();
    try {
        const QStringList countIpNeighbors = IpNeighbors::sentences().printWords();
        const qint64 n = co_await countOf(countIpNeighbors);
        if (n < 1) {
            log(QStringLiteral("📡 No neighbors discovered."));
            co_return;
        }
        log(QStringLiteral("📡 Found ") + QString::number(n) + QStringLiteral(" neighbors. Mapping Access Points..."));
        const QStringList words = IpNeighbors::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("interface"), QStringLiteral("identity"), QStringLiteral("board-name"),
                              QStringLiteral("mac-address")}));
        const RouterRows rows = co_await router_.executeCommands(words);
        for (const RouterRow& r : rows) {
            const QString iface = tvm::text(r, "interface");
            if (iface.isEmpty()) continue;
            const QString port = iface.toLower();
            QString mac = tvm::text(r, "mac-address");
            if (mac.isEmpty()) mac = tvm::text(r, "identity");
            if (mac.isEmpty()) mac = QStringLiteral("unknown_mac");
            QString name = tvm::text(r, "identity");
            if (name.isEmpty()) name = tvm::text(r, "board-name");
            if (name.isEmpty()) name = QStringLiteral("Unknown AP");
            if (name == QLatin1String("Unknown AP")) continue;
            QList<QVariantMap>& list = accessPointsByPort_[port];
            const bool seen = std::any_of(list.cbegin(), list.cend(), [&](const QVariantMap& ap) {
                return ap.value(QStringLiteral("mac")).toString() == mac;
            });
            if (seen) continue;
            QVariantMap ap{{QStringLiteral("mac"), mac}, {QStringLiteral("originalName"), name}};
            if (const std::optional<QString> key = TopologyNodeKey::forAccessPoint(mac))
                ap.insert(QStringLiteral("nodeKey"), *key);
            list.append(ap);
        }
        log(QStringLiteral("✅ AP mapping complete: ") + QString::number(accessPointsByPort_.size()) +
            QStringLiteral(" interfaces have APs."));
    } catch (...) {
        log(QStringLiteral("❌ Error in Neighbor Discovery: ") + tvm::errorNow());
    }
}

} // namespace qm

#include "features/network/service/hotspot_servers_service.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/lost_reply.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/interface_menus.h"
#include "core/routeros/menus/ip_menus.h"
#include "core/routeros/menus/router_menu.h"
#include "core/scripts/lease_idle_queue_judges.h"
#include "core/scripts/rent_network.h"
#include "core/utils/app_exception.h"
#include "core/utils/failure_text.h"
#include "features/network/model/hotspot_server_names.h"
#include "features/network/network_log.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <functional>
#include <vector>

namespace qm {

namespace hotspot_servers_service_detail {
namespace {

const QString& bridge() {
    static const QString name = QStringLiteral("QM_Bridge");
    return name;
}

void log(const QString& line) { qCDebug(lcNetwork).noquote() << QStringLiteral("[HotspotServers] ") + line; }

QString suffixOf(const QString& name) { return name.startsWith(QLatin1String("vlan_hs_")) ? name.mid(8) : name; }

QString queryText(const MenuQuery& query) {
    QStringList words;
    for (const auto& [key, value] : query.equal) words << QLatin1Char('?') + key + QLatin1Char('=') + value;
    return words.join(QLatin1Char(' '));
}

MenuQuery where(MenuQuery q) { return q; }

// "?key=value" words, in their order: where("name", n, "interface", i).
template <typename... Rest>
MenuQuery where(MenuQuery q, const char* key, QString value, Rest... rest) {
    q.where(QString::fromLatin1(key), std::move(value));
    return where(std::move(q), rest...);
}

template <typename... Rest>
MenuQuery where(const char* key, QString value, Rest... rest) {
    return where(MenuQuery{}, key, std::move(value), rest...);
}

QString errorNow() { return failureText(std::current_exception()); }

bool switchedNow() { return isRouterSwitched(std::current_exception()); }

// A count-first read: no second sentence when the count is 0.
QCoro::Task<RouterRows> list(BoundRouter router, MenuSentences menu, MenuQuery query) {
    MenuQuery counted;
    counted.equal = query.equal;
    const RouterRows count = co_await router.execute(menu.countWords(counted));
    const std::optional<qint64> n = CommandExecutorService::countFrom(count);
    if (n && *n == 0) co_return RouterRows{};
    co_return co_await router.execute(menu.printWords(query));
}

// Whether the row `id` is gone from what `query` finds.
QCoro::Task<bool> rowGone(BoundRouter router, MenuSentences menu, MenuQuery query, QString id) {
    query.only(QStringList{QStringLiteral(".id")});
    const RouterRows rows = co_await list(router, menu, query);
    co_return std::none_of(rows.cbegin(), rows.cend(),
                           [&id](const RouterRow& r) { return rowText(r, QStringLiteral(".id")) == id; });
}

// Removes the row `id` that `query` found; a failure after the sentence left
// stands only when the router still lists the row.
QCoro::Task<> removeRow(BoundRouter router, MenuSentences menu, MenuQuery query, QString id) {
    std::exception_ptr failed;
    try {
        co_await router.execute(menu.removeWords(id));
        co_return;
    } catch (...) {
        failed = std::current_exception();
    }
    const std::function<QCoro::Task<bool>()> gone = [router, menu, query, id] {
        return rowGone(router, menu, query, id);
    };
    co_await unlessLanded(failed, gone);
}

// False when a read or a removal failed (written as a debug line); the
// handle's refusal passes on, as nothing more can reach the router. Rows
// whose id is in `keep` stay.
QCoro::Task<bool> removeWhere(BoundRouter router, MenuSentences menu, MenuQuery query, QSet<QString> keep = {}) {
    try {
        MenuQuery ids = query;
        ids.only(QStringList{QStringLiteral(".id")});
        const RouterRows rows = co_await list(router, menu, ids);
        for (const RouterRow& row : rows) {
            const QString id = rowText(row, QStringLiteral(".id"));
            if (!keep.contains(id)) co_await removeRow(router, menu, query, id);
        }
        co_return true;
    } catch (...) {
        if (switchedNow()) throw;
        log(QStringLiteral("remove ") + menu.path() + QLatin1Char(' ') + queryText(query) +
            QStringLiteral(" failed: ") + errorNow());
    }
    co_return false;
}

// The hotspot server on one interface.
struct ServerOn {
    QString name;
    QString profile;
    QString pool;
};

// What one creation sentence made: the query that finds it (its own name,
// interface or a VLAN id no row used before), the row's id from the add's
// reply when one came, and how the shop calls it. `before` holds the ids the
// query found before the add: a clean-up without the add's reply leaves those.
struct Undo {
    MenuSentences menu;
    MenuQuery query;
    QString label;
    std::optional<QString> id;
    QSet<QString> before;
};

struct RollBack {
    bool incomplete = false;
    QStringList left;
    // Parts whose read-back failed: they may still be there.
    QStringList unchecked;
};

std::optional<QString> addedId(const RouterRows& reply) {
    for (const RouterRow& row : reply)
        if (row.contains(QStringLiteral("ret"))) return rowText(row, QStringLiteral("ret"));
    return std::nullopt;
}

// The ids of the rows `u`'s query finds now.
QCoro::Task<QSet<QString>> idsNow(BoundRouter router, Undo u) {
    MenuQuery ids = u.query;
    ids.only(QStringList{QStringLiteral(".id")});
    const RouterRows rows = co_await list(router, u.menu, ids);
    QSet<QString> out;
    for (const RouterRow& r : rows) out.insert(rowText(r, QStringLiteral(".id")));
    co_return out;
}

// Whether what `u` made is still on the router: by its id when the add
// answered, else by its query less the rows that were there before.
QCoro::Task<bool> stillThere(BoundRouter router, Undo u) {
    const QSet<QString> ids = co_await idsNow(router, u);
    if (u.id) co_return ids.contains(*u.id);
    co_return !(ids - u.before).isEmpty();
}

// Removes what the entries made, last first, then reads each back: the
// clean-up is judged by what the router still holds, and `left` names it.
// It runs on the creation's finishing handle, so another router selected
// meanwhile does not stop it half way.
QCoro::Task<RollBack> rollBack(BoundRouter router, QList<Undo> entries) {
    RollBack out;
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        const Undo& u = entries[i];
        if (u.id) {
            try {
                co_await router.execute(u.menu.removeWords(*u.id));
            } catch (...) {
                log(QStringLiteral("rollback of ") + u.menu.path() + QStringLiteral(" failed: ") + errorNow());
            }
        } else if (!co_await removeWhere(router, u.menu, u.query, u.before)) {
            log(QStringLiteral("rollback of ") + u.menu.path() + QStringLiteral(" failed: the removal did not take"));
        }
    }
    for (const Undo& u : entries) {
        try {
            if (co_await stillThere(router, u)) out.left.append(u.label);
        } catch (...) {
            out.unchecked.append(u.label);
        }
    }
    out.incomplete = !out.left.isEmpty() || !out.unchecked.isEmpty();
    co_return out;
}

} // namespace
} // namespace hotspot_servers_service_detail

namespace hssd = hotspot_servers_service_detail;

QCoro::Task<HotspotServerRead> readHotspotServers(BoundRouter router) {
    HotspotServerRead out;
    try {
        const MenuQuery vlanQuery =
            MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("vlan-id"), QStringLiteral("interface")});
        const RouterRows vlanRows = co_await hssd::list(router, VlanInterfaces::sentences(), vlanQuery);
        RouterRows onBridge;
        for (const RouterRow& r : vlanRows)
            if (rowText(r, QStringLiteral("interface")) == hssd::bridge()) onBridge.append(r);
        out.hasVlanLayout = !onBridge.isEmpty();
        if (onBridge.isEmpty()) {
            out.servers = QList<QVariantMap>{};
            co_return out;
        }
        const MenuQuery addressQuery = MenuQuery{}.only({QStringLiteral("address"), QStringLiteral("interface")});
        const RouterRows addressRows = co_await hssd::list(router, IpAddresses::sentences(), addressQuery);
        const MenuQuery serverQuery = MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("interface"),
                                                        QStringLiteral("profile"), QStringLiteral("address-pool")});
        const RouterRows serverRows = co_await hssd::list(router, HotspotServers::sentences(), serverQuery);
        const MenuQuery profileQuery =
            MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("dns-name"), QStringLiteral("html-directory")});
        const RouterRows profileRows = co_await hssd::list(router, HotspotServerProfiles::sentences(), profileQuery);
        const MenuQuery poolQuery = MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("ranges")});
        const RouterRows poolRows = co_await hssd::list(router, IpPools::sentences(), poolQuery);
        QHash<QString, QString> addressBy;
        for (const RouterRow& r : addressRows) {
            const QString iface = rowText(r, QStringLiteral("interface"));
            if (!iface.isEmpty()) addressBy.insert(iface, rowText(r, QStringLiteral("address")));
        }
        QHash<QString, hssd::ServerOn> serverBy;
        for (const RouterRow& r : serverRows) {
            const QString iface = rowText(r, QStringLiteral("interface"));
            if (iface.isEmpty()) continue;
            serverBy.insert(iface, {rowText(r, QStringLiteral("name")), rowText(r, QStringLiteral("profile")),
                                    rowText(r, QStringLiteral("address-pool"))});
        }
        QHash<QString, QString> dnsBy;
        for (const RouterRow& r : profileRows) {
            const QString name = rowText(r, QStringLiteral("name"));
            if (!name.isEmpty()) dnsBy.insert(name, rowText(r, QStringLiteral("dns-name")));
        }
        QHash<QString, QString> rangesBy;
        for (const RouterRow& r : poolRows) {
            const QString name = rowText(r, QStringLiteral("name"));
            if (!name.isEmpty()) rangesBy.insert(name, rowText(r, QStringLiteral("ranges")));
        }
        QList<QVariantMap> records;
        for (const RouterRow& r : onBridge) {
            const QString name = rowText(r, QStringLiteral("name"));
            // A rented port's VLAN is the rental's, with no hotspot on it.
            if (name == QLatin1String("vlan_pppoe") || name == QLatin1String("vlan_mgmt") || isRentInterfaceName(name))
                continue;
            const QString suffix = hssd::suffixOf(name);
            const hssd::ServerOn hs = serverBy.value(name);
            const QString profile = hs.profile.isEmpty() ? QStringLiteral("hsprof-") + suffix : hs.profile;
            const QString pool = hs.pool.isEmpty() ? QStringLiteral("hs-pool-") + suffix : hs.pool;
            records.append(QVariantMap{{QStringLiteral("name"), name},
                                       {QStringLiteral("vlan-id"), rowText(r, QStringLiteral("vlan-id"))},
                                       {QStringLiteral("address"), addressBy.value(name)},
                                       {QStringLiteral("dns-name"), dnsBy.value(profile)},
                                       {QStringLiteral("profile"), profile},
                                       {QStringLiteral("server"), hs.name},
                                       {QStringLiteral("pool"), pool},
                                       {QStringLiteral("pool-range"), rangesBy.value(pool)},
                                       {QStringLiteral("built-in"), isBaseLayoutVlan(name)}});
        }
        std::stable_sort(records.begin(), records.end(), [](const QVariantMap& a, const QVariantMap& b) {
            const bool ab = a.value(QStringLiteral("built-in")).toBool();
            const bool bb = b.value(QStringLiteral("built-in")).toBool();
            if (ab != bb) return ab;
            return a.value(QStringLiteral("name")).toString() < b.value(QStringLiteral("name")).toString();
        });
        out.servers = records;
    } catch (...) {
        out.failure = failureOf(std::current_exception());
    }
    co_return out;
}

QCoro::Task<HotspotCreation> createHotspotServerOn(BoundRouter bound, QString n, QString d) {
    HotspotCreation out;
    // Every sentence goes on the finishing lane, so a switch stops the creation
    // only at a step's boundary, and what it made is still taken back there.
    const BoundRouter router = bound.finishing();
    const QString iface = QStringLiteral("vlan_hs_") + n;
    QList<hssd::Undo> undo;
    try {
        const MenuQuery profileQuery =
            MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("dns-name"), QStringLiteral("html-directory")});
        const RouterRows profiles = co_await hssd::list(router, HotspotServerProfiles::sentences(), profileQuery);
        for (const RouterRow& p : profiles) {
            if (rowText(p, QStringLiteral("dns-name")).trimmed().toLower() == d) {
                out.result = HotspotCreation::Result::dnsNameTaken;
                co_return out;
            }
        }
        const std::optional<QString> theme = hotspotThemeDirectoryFrom(profiles);
        const MenuQuery vlanIds = MenuQuery{}.only({QStringLiteral("vlan-id")});
        const RouterRows vlanRows = co_await hssd::list(router, VlanInterfaces::sentences(), vlanIds);
        // A bridge VLAN row of the shop's own (a trunk port's) keeps its id.
        const MenuQuery bridgeVlanIds = MenuQuery{}.only({QStringLiteral("vlan-ids")});
        const RouterRows bridgeVlanRows = co_await hssd::list(router, BridgeVlans::sentences(), bridgeVlanIds);
        const int vlanId = nextHotspotVlanId(vlanRows, bridgeVlanRows);
        const MenuQuery addressQuery = MenuQuery{}.only({QStringLiteral("address")});
        const RouterRows addressRows = co_await hssd::list(router, IpAddresses::sentences(), addressQuery);
        const std::optional<int> octet = nextHotspotSecondOctet(addressRows);
        if (!octet) {
            out.result = HotspotCreation::Result::noFreeNetwork;
            out.error = QStringLiteral("No free network is left for another hotspot.");
            co_return out;
        }
        const HotspotNetwork net = HotspotNetwork::forOctet(*octet);
        const QString v = QString::number(vlanId);
        const QString pool = QStringLiteral("hs-pool-") + n;
        const QString profile = QStringLiteral("hsprof-") + n;
        MenuAttributes profileAttributes{
            {QStringLiteral("name"), profile},
            {QStringLiteral("hotspot-address"), net.gateway},
            {QStringLiteral("dns-name"), d},
            {QStringLiteral("login-by"), QStringLiteral("cookie,https,http-pap,http-chap,mac-cookie")}};
        if (theme) profileAttributes.append({QStringLiteral("html-directory"), *theme});
        struct Step {
            QStringList words;
            hssd::Undo undo;
            bool mayFail = false;
        };
        const QString address = net.gateway + QStringLiteral("/22");
        const std::vector<Step> steps{
            {BridgeVlans::sentences().addWords({{QStringLiteral("bridge"), hssd::bridge()},
                                                {QStringLiteral("vlan-ids"), v},
                                                {QStringLiteral("tagged"), hssd::bridge()}}),
             {BridgeVlans::sentences(),
              hssd::where("vlan-ids", v, "bridge", hssd::bridge(), "dynamic", QStringLiteral("no")),
              QStringLiteral("bridge VLAN ") + v}},
            {VlanInterfaces::sentences().addWords({{QStringLiteral("name"), iface},
                                                   {QStringLiteral("interface"), hssd::bridge()},
                                                   {QStringLiteral("vlan-id"), v}}),
             {VlanInterfaces::sentences(), hssd::where("name", iface), QStringLiteral("VLAN interface ") + iface}},
            {InterfaceListMembers::sentences().addWords(
                 {{QStringLiteral("list"), QStringLiteral("LAN")}, {QStringLiteral("interface"), iface}}),
             {InterfaceListMembers::sentences(), hssd::where("list", QStringLiteral("LAN"), "interface", iface),
              iface + QStringLiteral(" in the LAN list")},
             true},
            {InterfaceListMembers::sentences().addWords(
                 {{QStringLiteral("list"), QStringLiteral("QM_HOTSPOT")}, {QStringLiteral("interface"), iface}}),
             {InterfaceListMembers::sentences(), hssd::where("list", QStringLiteral("QM_HOTSPOT"), "interface", iface),
              iface + QStringLiteral(" in the QM_HOTSPOT list")},
             true},
            {IpAddresses::sentences().addWords({{QStringLiteral("address"), address},
                                                {QStringLiteral("interface"), iface},
                                                {QStringLiteral("network"), net.network}}),
             {IpAddresses::sentences(), hssd::where("interface", iface), QStringLiteral("address ") + address}},
            {IpPools::sentences().addWords(
                 {{QStringLiteral("name"), pool}, {QStringLiteral("ranges"), net.poolRanges}}),
             {IpPools::sentences(), hssd::where("name", pool), QStringLiteral("pool ") + pool}},
            {DhcpNetworks::sentences().addWords({{QStringLiteral("address"), net.network + QStringLiteral("/22")},
                                                 {QStringLiteral("gateway"), net.gateway},
                                                 {QStringLiteral("dns-server"), net.gateway}}),
             {DhcpNetworks::sentences(),
              hssd::where("address", net.network + QStringLiteral("/22"), "gateway", net.gateway),
              QStringLiteral("DHCP network ") + net.network + QStringLiteral("/22")}},
            {DhcpServers::sentences().addWords({{QStringLiteral("name"), QStringLiteral("dhcp-") + n},
                                                {QStringLiteral("interface"), iface},
                                                {QStringLiteral("address-pool"), pool},
                                                {QStringLiteral("disabled"), QStringLiteral("no")},
                                                {QStringLiteral("lease-script"), leaseScriptSource()}}),
             {DhcpServers::sentences(), hssd::where("name", QStringLiteral("dhcp-") + n),
              QStringLiteral("DHCP server dhcp-") + n}},
            {HotspotServerProfiles::sentences().addWords(profileAttributes),
             {HotspotServerProfiles::sentences(), hssd::where("name", profile),
              QStringLiteral("hotspot profile ") + profile}},
            {HotspotServers::sentences().addWords({{QStringLiteral("name"), QStringLiteral("hs-") + n},
                                                   {QStringLiteral("interface"), iface},
                                                   {QStringLiteral("address-pool"), pool},
                                                   {QStringLiteral("profile"), profile},
                                                   {QStringLiteral("idle-timeout"), QStringLiteral("5m")},
                                                   {QStringLiteral("disabled"), QStringLiteral("no")}}),
             {HotspotServers::sentences(), hssd::where("name", QStringLiteral("hs-") + n),
              QStringLiteral("hotspot server hs-") + n}},
        };
        for (const Step& step : steps) {
            out.failedStep = step.words.first();
            if (bound.routerLeft()) throw AppException(routerSwitchedText(bound.name()), FailureKind::routerSwitched);
            bool sent = false;
            std::exception_ptr failed;
            try {
                // What the query finds already is not this creation's to remove.
                hssd::Undo made = step.undo;
                made.before = co_await hssd::idsNow(router, made);
                // Listed before the send: a reply lost after the router applied it
                // still leaves its part to remove.
                undo.append(made);
                sent = true;
                const RouterRows reply = co_await router.execute(step.words);
                undo.last().id = hssd::addedId(reply);
            } catch (...) {
                failed = std::current_exception();
            }
            if (!failed) continue;
            const bool mayHaveLanded = sent && writeMayHaveLanded(failed);
            if (sent && !mayHaveLanded) undo.removeLast();
            try {
                if (!mayHaveLanded) std::rethrow_exception(failed);
                // A reply lost after the sentence left: the part the router holds counts as made.
                const hssd::Undo part = undo.last();
                const std::function<QCoro::Task<bool>()> landed = [router, part] {
                    return hssd::stillThere(router, part);
                };
                co_await unlessLanded(failed, landed);
            } catch (...) {
                if (!step.mayFail || hssd::switchedNow()) throw;
            }
        }
        out.created = QVariantMap{{QStringLiteral("name"), iface},
                                  {QStringLiteral("vlan-id"), v},
                                  {QStringLiteral("address"), address},
                                  {QStringLiteral("dns-name"), d}};
        out.failedStep.reset();
        out.result = HotspotCreation::Result::made;
        co_return out;
    } catch (...) {
        out.error = hssd::errorNow();
        out.stopped = hssd::switchedNow();
        hssd::log(QStringLiteral("create failed at ") + out.failedStep.value_or(QString()) + QStringLiteral(": ") +
                  out.error);
    }
    out.result = HotspotCreation::Result::failed;
    // Also when another router was selected: what this creation made on its
    // router is taken back there, not left half made.
    const hssd::RollBack undone = co_await hssd::rollBack(router, undo);
    out.rollbackIncomplete = undone.incomplete;
    out.leftBehind = undone.left;
    out.notReadBack = undone.unchecked;
    co_return out;
}

QCoro::Task<Outcome<std::optional<QString>>> hotspotVlanIdOf(BoundRouter router, QString name) {
    try {
        MenuQuery vlanQuery = hssd::where("name", name);
        vlanQuery.only({QStringLiteral(".id"), QStringLiteral("vlan-id")});
        const RouterRows vlan = co_await hssd::list(router, VlanInterfaces::sentences(), vlanQuery);
        if (vlan.isEmpty()) co_return Outcome<std::optional<QString>>(std::optional<QString>());
        co_return Outcome<std::optional<QString>>(
            std::optional<QString>(rowText(vlan.first(), QStringLiteral("vlan-id"))));
    } catch (...) {
        co_return Outcome<std::optional<QString>>(failureOf(std::current_exception()));
    }
}

QCoro::Task<HotspotRemoval> removeHotspotParts(BoundRouter bound, QString name, std::optional<QString> t) {
    HotspotRemoval out;
    const QString s = hssd::suffixOf(name);
    // Begun, the removal ends on this router even when another is selected
    // meanwhile: a hotspot is never left half removed.
    const BoundRouter router = bound.finishing();
    auto removeNoting = [&out, router](MenuSentences menu, MenuQuery query) -> QCoro::Task<> {
        const QString path = menu.path();
        if (!co_await hssd::removeWhere(router, std::move(menu), std::move(query))) out.failed.append(path);
    };
    try {
        co_await removeNoting(HotspotServers::sentences(), hssd::where("interface", name));
        co_await removeNoting(HotspotServerProfiles::sentences(), hssd::where("name", QStringLiteral("hsprof-") + s));
        co_await removeNoting(DhcpServers::sentences(), hssd::where("interface", name));
        MenuQuery addressQuery = hssd::where("interface", name);
        addressQuery.only({QStringLiteral(".id"), QStringLiteral("address")});
        const RouterRows addresses = co_await hssd::list(router, IpAddresses::sentences(), addressQuery);
        const std::optional<QString> g =
            addresses.isEmpty()
                ? std::nullopt
                : std::optional<QString>(
                      rowText(addresses.first(), QStringLiteral("address")).section(QLatin1Char('/'), 0, 0));
        for (const RouterRow& a : addresses) {
            const QString id = rowText(a, QStringLiteral(".id"));
            co_await hssd::removeRow(router, IpAddresses::sentences(), addressQuery, id);
        }
        if (g) co_await removeNoting(DhcpNetworks::sentences(), hssd::where("gateway", *g));
        co_await removeNoting(IpPools::sentences(), hssd::where("name", QStringLiteral("hs-pool-") + s));
        const MenuQuery lanMember = hssd::where("list", QStringLiteral("LAN"), "interface", name);
        co_await removeNoting(InterfaceListMembers::sentences(), lanMember);
        const MenuQuery hotspotMember = hssd::where("list", QStringLiteral("QM_HOTSPOT"), "interface", name);
        co_await removeNoting(InterfaceListMembers::sentences(), hotspotMember);
        co_await removeNoting(VlanInterfaces::sentences(), hssd::where("name", name));
        if (t)
            co_await removeNoting(BridgeVlans::sentences(), hssd::where("vlan-ids", *t, "bridge", hssd::bridge(),
                                                                        "dynamic", QStringLiteral("no")));
    } catch (...) {
        out.failure = failureOf(std::current_exception());
    }
    co_return out;
}

} // namespace qm

#include "features/lan/api/rented_network_service.h"

#include "core/routeros/check_reads.h"
#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/firewall_menus.h"
#include "core/routeros/menus/interface_menus.h"
#include "core/routeros/menus/ip_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/scripts/port_limit_script.h"
#include "core/scripts/qm_wan_list.h"
#include "core/scripts/router_artefacts.h"
#include "core/scripts/router_row_read.h"
#include "core/scripts/uplink_overlap.h"
#include "core/utils/failure_text.h"
#include "core/utils/routeros_quote.h"
#include "core/vouchers/router_date.h"
#include "features/lan/api/port_roles.h"
#include "features/lan/api/router_clock_read.h"
#include "features/lan/api/sentence_landed.h"
#include "features/lan/lan_log.h"

#include <QHash>
#include <QSet>

namespace qm {

namespace rented_network_detail {
namespace {

const QString kBridge = QStringLiteral("QM_Bridge");
const QString kReadFailed = QStringLiteral("Could not read the rented ports: ");
const QString kRestorePolicy = QString::fromLatin1(kRouterScriptPolicy);

const QStringList& privateRanges() {
    static const QStringList kRanges{QStringLiteral("10.0.0.0/8"), QStringLiteral("172.16.0.0/12"),
                                     QStringLiteral("192.168.0.0/16")};
    return kRanges;
}

// The menus of the part table, in scanning order (the filter table once).
const QStringList& scannedMenus() {
    static const QStringList kMenus{QStringLiteral("/interface/bridge/vlan"),
                                    QStringLiteral("/interface/vlan"),
                                    QStringLiteral("/ip/address"),
                                    QStringLiteral("/ip/pool"),
                                    QStringLiteral("/ip/dhcp-server/network"),
                                    QStringLiteral("/ip/dhcp-server"),
                                    QStringLiteral("/ip/firewall/filter"),
                                    QStringLiteral("/system/scheduler")};
    return kMenus;
}

const QList<RentPart>& filterParts() {
    static const QList<RentPart> kParts{RentPart::dns, RentPart::dnsTcp, RentPart::noRouter, RentPart::noLan,
                                        RentPart::noIn};
    return kParts;
}

QString rentRowId(const RouterRow& row) { return rowField(row, QStringLiteral(".id")); }

QStringList commaWords(const QString& text) {
    QStringList out;
    for (const QString& w : text.split(QLatin1Char(','))) {
        const QString t = w.trimmed();
        if (!t.isEmpty()) out << t;
    }
    return out;
}

bool sameCommaSet(const QString& actual, const QString& expected) {
    const QStringList a = commaWords(actual);
    const QStringList e = commaWords(expected);
    const QSet<QString> as(a.begin(), a.end());
    const QSet<QString> es(e.begin(), e.end());
    return as == es;
}

// Rows of one port, per part, in table order; ports in the order first met.
struct Filed {
    QStringList order;
    QHash<QString, std::map<RentPart, RouterRows>> rows;

    void file(const QString& port, RentPart part, const RouterRow& row) {
        if (!rows.contains(port)) order << port;
        rows[port][part] << row;
    }
};

Filed fileByComment(const RentReading& r) {
    Filed f;
    for (const QString& menu : scannedMenus())
        for (const RouterRow& row : r.table(menu)) {
            const auto parsed = parseRentComment(rowField(row, QStringLiteral("comment")));
            if (parsed && rentPartMenu(parsed->part) == menu) f.file(parsed->port, parsed->part, row);
        }
    return f;
}

QString pathOf(const QStringList& sentence) {
    const QString command = sentence.value(0);
    return command;
}

QString cut(const Failure& f) { return shortFailureText(f.text); }

QStringList queryWords(const QStringList& words) {
    QStringList out;
    for (const QString& w : words)
        if (w.startsWith(QLatin1Char('?'))) out << w;
    return out;
}

// A row's list words with one word added when absent.
QString withWord(const QString& list, const QString& word) {
    QStringList w = commaWords(list);
    if (!w.contains(word)) w << word;
    return w.join(QLatin1Char(','));
}

// One CIDR or range text as the span [first, last]; none when it is neither.
std::optional<std::pair<std::uint32_t, std::uint32_t>> spanOf(const QString& text) {
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    if (dash > 0) {
        const auto a = parseIpv4(text.left(dash).trimmed());
        const auto b = parseIpv4(text.mid(dash + 1).trimmed());
        if (!a || !b) return std::nullopt;
        return std::make_pair(std::min(*a, *b), std::max(*a, *b));
    }
    const auto c = cidrOf(text);
    if (!c) return std::nullopt;
    const std::uint32_t size = c->prefix == 0 ? 0xFFFFFFFFu : ((1u << (32 - c->prefix)) - 1u);
    return std::make_pair(c->net, c->prefix >= 32 ? c->net : c->net + size);
}

bool srcIncludes(const QString& raw, const RentSubnet& subnet) {
    QString text = raw.trimmed();
    if (text.isEmpty()) return true;
    const bool negated = text.startsWith(QLatin1Char('!'));
    if (negated) text = text.mid(1).trimmed();
    const auto span = spanOf(text);
    if (!span) return false;
    const std::uint32_t first = subnet.network;
    const std::uint32_t last = subnet.network + 15;
    if (!negated) return span->first <= first && span->second >= last;
    return span->second < first || span->first > last;
}

bool isDisabledText(const QString& text) {
    const QString t = text.trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("yes");
}

} // namespace
} // namespace rented_network_detail

const RouterRows& RentReading::table(const QString& menu) const {
    static const RouterRows kNone;
    if (menu == QLatin1String("/interface/bridge/vlan")) return bridgeVlans;
    if (menu == QLatin1String("/interface/vlan")) return vlans;
    if (menu == QLatin1String("/ip/address")) return addresses;
    if (menu == QLatin1String("/ip/pool")) return pools;
    if (menu == QLatin1String("/ip/dhcp-server/network")) return dhcpNetworks;
    if (menu == QLatin1String("/ip/dhcp-server")) return dhcpServers;
    if (menu == QLatin1String("/ip/firewall/filter")) return filters;
    if (menu == QLatin1String("/system/scheduler")) return schedulers;
    return kNone;
}

bool RentAudit::needsRepair() const {
    if (error) return false;
    for (const RentedPort& p : ports)
        if (!p.healthy()) return true;
    return !leftovers.isEmpty() || !privateMissing.isEmpty();
}

QStringList RentAudit::toFix() const {
    QStringList out;
    for (const RentedPort& p : ports) {
        if (p.healthy()) continue;
        QStringList words;
        for (const RentPart part : p.missing) words << rentPartToken(part);
        for (const RentPart part : p.wrong) words << rentPartToken(part);
        if (p.misordered) words << QStringLiteral("order");
        out << p.port + QStringLiteral(" (") + words.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    if (!privateMissing.isEmpty()) out << QString::fromLatin1(kRentPrivateList);
    if (!leftovers.isEmpty()) out << QStringLiteral("leftovers");
    return out;
}

std::optional<RentedPort> RentAudit::portOf(const QString& port) const {
    for (const RentedPort& p : ports)
        if (p.port == port) return p;
    return std::nullopt;
}

QString RentAudit::toString() const {
    if (error) return QStringLiteral("RentAudit(error: ") + *error + QLatin1Char(')');
    QStringList names;
    for (const RentedPort& p : ports)
        names << p.port + QLatin1Char(':') + QString::number(p.vlanId) +
                     (p.healthy() ? QString() : QStringLiteral("*"));
    return QStringLiteral("RentAudit(%1, leftovers %2, private missing %3)")
        .arg(names.join(QLatin1Char(',')))
        .arg(leftovers.size())
        .arg(privateMissing.size());
}

QStringList RentNatTables::uplinks() const {
    return uplinkInterfaces(rowMaps(addresses), rowMaps(routes), {}, {}, rowMaps(members));
}

bool rentNatCovers(const RentNatTables& tables, const RentSubnet& subnet, const QString& rentInterface) {
    const QStringList up = tables.uplinks();
    const auto isUplink = [&up](const QString& name) { return up.isEmpty() || up.contains(name); };
    for (const RouterRow& rule : tables.nat) {
        if (rented_network_detail::isDisabledText(rowField(rule, QStringLiteral("disabled"))) ||
            rowFlag(rule, QStringLiteral("disabled")))
            continue;
        if (rowField(rule, QStringLiteral("chain")) != QLatin1String("srcnat")) continue;
        const QString action = rowField(rule, QStringLiteral("action"));
        if (action != QLatin1String("masquerade") && action != QLatin1String("src-nat")) continue;
        const QString outIf = rowField(rule, QStringLiteral("out-interface"));
        const QString outList = rowField(rule, QStringLiteral("out-interface-list"));
        if (!outIf.isEmpty() || !outList.isEmpty()) {
            bool out = !outIf.isEmpty() && !outIf.startsWith(QLatin1Char('!')) && isUplink(outIf);
            if (!out && !outList.isEmpty() && !outList.startsWith(QLatin1Char('!'))) {
                for (const RouterRow& m : tables.members)
                    if (rowField(m, QStringLiteral("list")) == outList && !rowFlag(m, QStringLiteral("disabled")) &&
                        isUplink(rowField(m, QStringLiteral("interface")))) {
                        out = true;
                        break;
                    }
            }
            if (!out) continue;
        }
        const QString inIf = rowField(rule, QStringLiteral("in-interface"));
        if (!inIf.isEmpty()) {
            if (inIf.startsWith(QLatin1Char('!'))) {
                if (inIf.mid(1).trimmed() == rentInterface) continue;
            } else if (inIf != rentInterface) {
                continue;
            }
        }
        const QString inList = rowField(rule, QStringLiteral("in-interface-list"));
        if (!inList.isEmpty() && !inList.startsWith(QLatin1Char('!'))) continue;
        if (!rowField(rule, QStringLiteral("src-address-list")).isEmpty()) continue;
        if (!rented_network_detail::srcIncludes(rowField(rule, QStringLiteral("src-address")), subnet)) continue;
        return true;
    }
    return false;
}

RentedNetworkService::RentedNetworkService(CommandExecutorService& channel) : channel_(channel) {}

QCoro::Task<RouterRows> RentedNetworkService::counted(QStringList words, CheckReads* reads, CheckRead how) {
    if (reads) {
        if (how == CheckRead::run) co_return co_await reads->run(words);
        QStringList bare{words.value(0)};
        bare << rented_network_detail::queryWords(words);
        co_return co_await reads->shared(bare);
    }
    QStringList count{words.value(0)};
    count << rented_network_detail::queryWords(words) << QStringLiteral("=count-only=");
    const RouterRows counts = co_await channel_.execute(count, kDeadline);
    if (CommandExecutorService::countFrom(counts) == 0) co_return RouterRows{};
    co_return co_await channel_.execute(words, kDeadline);
}

QCoro::Task<RouterRows> RentedNetworkService::direct(QStringList words, CheckReads* reads) {
    if (reads) {
        const QStringList bare{words.value(0)};
        co_return co_await reads->shared(bare);
    }
    co_return co_await channel_.execute(words, kDeadline);
}

QCoro::Task<Outcome<RentReading>> RentedNetworkService::read(ReadOptions o) {
    RentReading r;
    try {
        const QStringList vlans = VlanInterfaces::sentences().printWords(
            MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("name"), QStringLiteral("vlan-id"),
                              QStringLiteral("interface"), QStringLiteral("comment"), QStringLiteral("disabled")}));
        r.vlans = co_await counted(vlans, o.reads, CheckRead::shared);
        if (o.whenRented) {
            bool any = false;
            for (const RouterRow& row : r.vlans) {
                const QString comment = rowField(row, QStringLiteral("comment"));
                if (rowField(row, QStringLiteral("name")).startsWith(QLatin1String("vlan_rent_")) ||
                    (comment.startsWith(QLatin1String("QM rent ")) && comment.contains(QLatin1String("[qm-rent-v1]"))))
                    any = true;
            }
            if (!any) co_return r;
        }
        const QStringList bridgeVlans = BridgeVlans::sentences().printWords(
            MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("bridge"), QStringLiteral("vlan-ids"),
                              QStringLiteral("tagged"), QStringLiteral("untagged"), QStringLiteral("dynamic"),
                              QStringLiteral("disabled"), QStringLiteral("comment")}));
        r.bridgeVlans = co_await counted(bridgeVlans, o.reads, CheckRead::run);
        const QStringList ports = BridgePorts::sentences().printWords(MenuQuery{}.only(
            {QStringLiteral(".id"), QStringLiteral("interface"), QStringLiteral("bridge"), QStringLiteral("pvid")}));
        r.bridgePorts = co_await counted(ports, o.reads, CheckRead::run);
        const QStringList addresses = IpAddresses::sentences().printWords(
            MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("address"), QStringLiteral("network"),
                              QStringLiteral("interface"), QStringLiteral("disabled"), QStringLiteral("comment")}));
        r.addresses = co_await counted(addresses, o.reads, CheckRead::shared);
        if (!o.forAudit) {
            const QStringList routes =
                IpRoutes::sentences().printWords(MenuQuery{}.only({QStringLiteral("dst-address")}));
            r.routes = co_await counted(routes, o.reads, CheckRead::run);
        }
        const QStringList pools = IpPools::sentences().printWords(MenuQuery{}.only(
            {QStringLiteral(".id"), QStringLiteral("name"), QStringLiteral("ranges"), QStringLiteral("comment")}));
        r.pools = co_await counted(pools, o.reads, CheckRead::shared);
        const QStringList servers = DhcpServers::sentences().printWords(
            MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("name"), QStringLiteral("interface"),
                              QStringLiteral("address-pool"), QStringLiteral("disabled"), QStringLiteral("comment")}));
        r.dhcpServers = co_await counted(servers, o.reads, CheckRead::shared);
        const QStringList networks = DhcpNetworks::sentences().printWords(
            MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("address"), QStringLiteral("gateway"),
                              QStringLiteral("dns-server"), QStringLiteral("comment")}));
        r.dhcpNetworks = co_await counted(networks, o.reads, CheckRead::run);
        const QStringList filters = FirewallFilter::sentences().printWords(MenuQuery{}.only(
            {QStringLiteral(".id"), QStringLiteral("chain"), QStringLiteral("action"), QStringLiteral("in-interface"),
             QStringLiteral("out-interface"), QStringLiteral("protocol"), QStringLiteral("dst-port"),
             QStringLiteral("dst-address-list"), QStringLiteral("connection-state"), QStringLiteral("comment"),
             QStringLiteral("disabled"), QStringLiteral("dynamic")}));
        r.filters = co_await counted(filters, o.reads, CheckRead::shared);
        const QStringList privateList = AddressLists::sentences().printWords(
            MenuQuery{}
                .where(QStringLiteral("list"), QString::fromLatin1(kRentPrivateList))
                .only({QStringLiteral(".id"), QStringLiteral("list"), QStringLiteral("address"),
                       QStringLiteral("comment")}));
        r.privateList = co_await counted(privateList, o.reads, CheckRead::run);
        const QStringList schedulers = Scheduler::sentences().printWords(
            MenuQuery{}.only({QStringLiteral(".id"), QStringLiteral("name"), QStringLiteral("comment")}));
        r.schedulers = co_await direct(schedulers, o.reads);
    } catch (...) {
        co_return failureOf(std::current_exception());
    }
    if (!o.forAudit) {
        const RouterClockText clock = co_await readRouterClockText(channel_, kDeadline);
        r.clockDate = clock.date;
        r.clockTime = clock.time;
    }
    co_return r;
}

bool RentedNetworkService::bodyMatches(const RentedPort& port, RentPart part, const RouterRow& row) {
    if (rowFlag(row, QStringLiteral("disabled"))) return false;
    if (part == RentPart::bridgeVlan) {
        const std::set<int> ids = vlanIdsOf(rowField(row, QStringLiteral("vlan-ids")));
        return rowField(row, QStringLiteral("bridge")) == rented_network_detail::kBridge && ids.size() == 1 &&
               *ids.begin() == port.vlanId &&
               rented_network_detail::commaWords(rowField(row, QStringLiteral("tagged")))
                   .contains(rented_network_detail::kBridge) &&
               rented_network_detail::commaWords(rowField(row, QStringLiteral("untagged"))).contains(port.port) &&
               !rowFlag(row, QStringLiteral("dynamic"));
    }
    for (const auto& [key, value] : rentBodyOf(port.port, port.subnet, port.vlanId, part)) {
        const QString actual = rowField(row, key);
        if (key == QLatin1String("dst-port") || key == QLatin1String("connection-state")) {
            if (!rented_network_detail::sameCommaSet(actual, value)) return false;
        } else if (key == QLatin1String("vlan-id")) {
            if (wholeNumberOf(actual) != wholeNumberOf(value)) return false;
        } else if (actual != value) {
            return false;
        }
    }
    return true;
}

RentAudit RentedNetworkService::evaluate(const RentReading& r) {
    using namespace rented_network_detail;
    RentAudit audit;
    Filed filed = fileByComment(r);
    // VLAN interfaces named for a port but without a rent comment.
    for (const RouterRow& row : r.vlans) {
        const QString name = rowField(row, QStringLiteral("name"));
        if (!name.startsWith(QLatin1String("vlan_rent_")) || isRentComment(rowField(row, QStringLiteral("comment"))))
            continue;
        for (const RouterRow& bp : r.bridgePorts) {
            const QString port = rowField(bp, QStringLiteral("interface"));
            if (!port.isEmpty() && rentInterfaceName(port) == name) filed.file(port, RentPart::vlan, row);
        }
    }
    for (const RouterRow& row : r.filters) {
        const QString id = rented_network_detail::rentRowId(row);
        if (rowFlag(row, QStringLiteral("dynamic")) || id.isEmpty()) continue;
        if (!audit.placeBefore) audit.placeBefore = id;
        const QString comment = rowField(row, QStringLiteral("comment"));
        if (!audit.firstForeign && !isPortLimitComment(comment) && !isRentComment(comment)) audit.firstForeign = id;
    }
    QStringList staticFilterIds;
    for (const RouterRow& row : r.filters)
        if (!rowFlag(row, QStringLiteral("dynamic"))) staticFilterIds << rented_network_detail::rentRowId(row);

    for (const QString& port : filed.order) {
        const std::map<RentPart, RouterRows>& parts = filed.rows[port];
        const auto first = [&parts](RentPart p) -> const RouterRow* {
            const auto it = parts.find(p);
            return it == parts.end() || it->second.isEmpty() ? nullptr : &it->second.first();
        };
        std::optional<int> vlanId;
        if (const RouterRow* v = first(RentPart::vlan)) vlanId = wholeNumberOf(rowField(*v, QStringLiteral("vlan-id")));
        if (!vlanId) {
            if (const RouterRow* b = first(RentPart::bridgeVlan)) {
                const std::set<int> ids = vlanIdsOf(rowField(*b, QStringLiteral("vlan-ids")));
                if (ids.size() == 1) vlanId = *ids.begin();
            }
        }
        std::optional<int> pvid;
        for (const RouterRow& bp : r.bridgePorts)
            if (rowField(bp, QStringLiteral("interface")) == port)
                pvid = wholeNumberOf(rowField(bp, QStringLiteral("pvid")));
        if (!vlanId || pvid != vlanId) {
            for (const auto& [part, rows] : parts)
                for (const RouterRow& row : rows)
                    if (!rented_network_detail::rentRowId(row).isEmpty() && !rowFlag(row, QStringLiteral("dynamic")))
                        audit.leftovers << RentLeftover{rented_network_detail::rentRowId(row), rentPartMenu(part),
                                                        port};
            continue;
        }
        if (const auto it = parts.find(RentPart::restore); it != parts.end())
            for (const RouterRow& row : it->second)
                if (!rented_network_detail::rentRowId(row).isEmpty())
                    audit.leftovers << RentLeftover{rented_network_detail::rentRowId(row),
                                                    QStringLiteral("/system/scheduler"), port};
        RentedPort rp;
        rp.port = port;
        rp.vlanId = *vlanId;
        if (const RouterRow* a = first(RentPart::address))
            rp.subnet = RentSubnet::fromCidr(rowField(*a, QStringLiteral("address")));
        if (!rp.subnet)
            if (const RouterRow* n = first(RentPart::dhcpNet))
                rp.subnet = RentSubnet::fromCidr(rowField(*n, QStringLiteral("address")));
        for (const RentPart part : allRentParts()) {
            if (part == RentPart::restore) continue;
            const auto it = parts.find(part);
            if (it == parts.end() || it->second.isEmpty()) {
                rp.missing << part;
                continue;
            }
            rp.rows[part] = it->second.first();
            const bool needsSubnet = part == RentPart::address || part == RentPart::pool || part == RentPart::dhcpNet;
            if ((needsSubnet && !rp.subnet) || !bodyMatches(rp, part, it->second.first())) rp.wrong << part;
            for (qsizetype i = 1; i < it->second.size(); ++i)
                if (!rented_network_detail::rentRowId(it->second.at(i)).isEmpty())
                    audit.leftovers << RentLeftover{rented_network_detail::rentRowId(it->second.at(i)),
                                                    rentPartMenu(part), port};
        }
        const auto at = [&](RentPart p) -> qsizetype {
            const auto it = rp.rows.find(p);
            return it == rp.rows.end() ? -1 : staticFilterIds.indexOf(rented_network_detail::rentRowId(it->second));
        };
        if (audit.firstForeign) {
            const qsizetype foreign = staticFilterIds.indexOf(*audit.firstForeign);
            if (foreign >= 0)
                for (const RentPart p : filterParts())
                    if (at(p) > foreign) rp.misordered = true;
        }
        const qsizetype noRouter = at(RentPart::noRouter);
        if (noRouter >= 0 && ((at(RentPart::dns) >= 0 && noRouter < at(RentPart::dns)) ||
                              (at(RentPart::dnsTcp) >= 0 && noRouter < at(RentPart::dnsTcp))))
            rp.misordered = true;
        audit.ports << rp;
    }
    std::sort(audit.ports.begin(), audit.ports.end(),
              [](const RentedPort& a, const RentedPort& b) { return a.port < b.port; });
    if (!audit.ports.isEmpty()) {
        audit.privateMissing = privateMissingOf(r);
    } else {
        for (const RouterRow& row : r.privateList)
            if (rowField(row, QStringLiteral("comment")) == QLatin1String(kRentPrivateComment) &&
                !rented_network_detail::rentRowId(row).isEmpty())
                audit.leftovers << RentLeftover{rented_network_detail::rentRowId(row),
                                                QStringLiteral("/ip/firewall/address-list"), QString()};
    }
    return audit;
}

QCoro::Task<RentAudit> RentedNetworkService::audit(CheckReads* reads) {
    ReadOptions o;
    o.forAudit = true;
    o.reads = reads;
    o.whenRented = true;
    const Outcome<RentReading> reading = co_await read(o);
    if (!reading) {
        RentAudit failed;
        failed.error = rented_network_detail::kReadFailed + rented_network_detail::cut(reading.failure());
        co_return failed;
    }
    co_return evaluate(reading.value());
}

std::optional<RentPlan> RentedNetworkService::planFor(const RentReading& r, const QString& port) {
    std::set<int> used;
    for (const RouterRow& row : r.vlans)
        if (const auto id = wholeNumberOf(rowField(row, QStringLiteral("vlan-id")))) used.insert(*id);
    for (const RouterRow& row : r.bridgeVlans) used.merge(vlanIdsOf(rowField(row, QStringLiteral("vlan-ids"))));
    for (const RouterRow& row : r.bridgePorts)
        if (const auto id = wholeNumberOf(rowField(row, QStringLiteral("pvid")))) used.insert(*id);
    const auto vlan = nextRentVlanId(used);
    if (!vlan) return std::nullopt;
    QStringList taken;
    taken.reserve(r.addresses.size() + r.dhcpNetworks.size() + r.routes.size());
    for (const RouterRow& row : r.addresses) taken << rowField(row, QStringLiteral("address"));
    for (const RouterRow& row : r.dhcpNetworks) taken << rowField(row, QStringLiteral("address"));
    for (const RouterRow& row : r.routes) taken << rowField(row, QStringLiteral("dst-address"));
    const auto subnet = nextRentSubnet(taken);
    if (!subnet) return std::nullopt;
    return RentPlan{port, *vlan, *subnet};
}

std::optional<QString> RentedNetworkService::nameClashOf(const RentReading& r, const QString& port) {
    const QString mine = rentSafeName(port);
    QStringList others;
    for (const RouterRow& bp : r.bridgePorts) others << rowField(bp, QStringLiteral("interface"));
    for (const QString& menu : rented_network_detail::scannedMenus())
        for (const RouterRow& row : r.table(menu))
            if (const auto parsed = parseRentComment(rowField(row, QStringLiteral("comment")))) others << parsed->port;
    for (const QString& other : others)
        if (!other.isEmpty() && other != port && rentSafeName(other) == mine)
            return QStringLiteral("%1 and %2 would share the rented network %3. Rename one of them first. Nothing was "
                                  "changed.")
                .arg(port, other, rentInterfaceName(port));
    return std::nullopt;
}

QList<QStringList> RentedNetworkService::createWords(const RentAudit& audit, const RentPlan& plan,
                                                     const QStringList& missingPrivate) {
    return rentCreateWords(plan, audit.placeBefore, missingPrivate);
}

QList<QStringList> RentedNetworkService::removeWords(const RentReading& r, const QString& port) {
    std::map<RentPart, QStringList> ids;
    bool another = false;
    for (const QString& menu : rented_network_detail::scannedMenus())
        for (const RouterRow& row : r.table(menu)) {
            const auto parsed = parseRentComment(rowField(row, QStringLiteral("comment")));
            if (!parsed || rentPartMenu(parsed->part) != menu) continue;
            if (parsed->port == port)
                ids[parsed->part] << rented_network_detail::rentRowId(row);
            else
                another = true;
        }
    const QString iface = rentInterfaceName(port);
    for (const RouterRow& row : r.vlans) {
        if (rowField(row, QStringLiteral("name")) != iface ||
            ids[RentPart::vlan].contains(rented_network_detail::rentRowId(row)))
            continue;
        // A VLAN interface whose rent comment names another port stays.
        const auto parsed = parseRentComment(rowField(row, QStringLiteral("comment")));
        if (parsed && parsed->port != port) continue;
        ids[RentPart::vlan] << rented_network_detail::rentRowId(row);
    }
    QList<QStringList> out;
    QList<RentPart> order = allRentParts();
    std::reverse(order.begin(), order.end());
    // The VLAN interface goes last: while it is there the port still reads as
    // rented, so a removal cut short is ended by taking the port back again.
    order.removeAll(RentPart::vlan);
    order.append(RentPart::vlan);
    for (const RentPart part : order)
        for (const QString& id : ids[part])
            if (!id.isEmpty()) out << MenuSentences(rentPartMenu(part)).removeWords(id);
    if (!another)
        for (const RouterRow& row : r.privateList)
            if (rowField(row, QStringLiteral("list")) == QLatin1String(kRentPrivateList) &&
                rowField(row, QStringLiteral("comment")) == QLatin1String(kRentPrivateComment) &&
                !rented_network_detail::rentRowId(row).isEmpty())
                out << AddressLists::sentences().removeWords(rented_network_detail::rentRowId(row));
    return out;
}

QStringList RentedNetworkService::privateMissingOf(const RentReading& r) {
    QStringList out;
    for (const QString& range : rented_network_detail::privateRanges()) {
        bool held = false;
        for (const RouterRow& row : r.privateList)
            if (rowField(row, QStringLiteral("list")) == QLatin1String(kRentPrivateList) &&
                rowField(row, QStringLiteral("address")) == range)
                held = true;
        if (!held) out << range;
    }
    return out;
}

QString RentedNetworkService::untaggedOf(const RentReading& r, int vlanId) {
    for (const RouterRow& row : r.bridgeVlans) {
        if (rowField(row, QStringLiteral("bridge")) != rented_network_detail::kBridge ||
            rowFlag(row, QStringLiteral("dynamic")))
            continue;
        const std::set<int> ids = vlanIdsOf(rowField(row, QStringLiteral("vlan-ids")));
        if (ids.size() == 1 && *ids.begin() == vlanId) return rowField(row, QStringLiteral("untagged"));
    }
    return {};
}

QString RentedNetworkService::restoreSource(const QString& port, int oldVlan, const QString& oldUntagged) {
    const QString vlan = QString::number(oldVlan);
    const QString message =
        QStringLiteral("Quillmeade: rented port ") + port + QStringLiteral(" put back on VLAN ") + vlan;
    return QStringLiteral(":do { /interface bridge port set [find interface=") + rosQuote(port) +
           QStringLiteral("] pvid=") + vlan + QStringLiteral(" } on-error={}\n") +
           QStringLiteral(":do { /interface bridge vlan set [find comment=") +
           rosQuote(rentComment(port, RentPart::bridgeVlan)) + QStringLiteral("] untagged=\"\" } on-error={}\n") +
           QStringLiteral(":do { /interface bridge vlan set [find vlan-ids=") + vlan +
           QStringLiteral(" bridge=QM_Bridge dynamic=no] untagged=") + rosQuote(oldUntagged) +
           QStringLiteral(" } on-error={}\n") + QStringLiteral(":log warning ") + rosQuote(message) +
           QStringLiteral("\n") + QStringLiteral(":do { /system scheduler remove [find name=") +
           rosQuote(rentRestoreName(port)) + QStringLiteral("] } on-error={}\n");
}

std::optional<QStringList> RentedNetworkService::armWords(const RentReading& r, const QString& port, int oldVlan,
                                                          const QString& oldUntagged) {
    const auto form = routerDateFormatOf(r.clockDate.trimmed().toLower());
    const auto now = parseRouterDateTime(r.clockDate, r.clockTime);
    if (!form || !now) return std::nullopt;
    const QDateTime start = now->addSecs(300);
    return Scheduler::sentences().addWords({
        {QStringLiteral("name"), rentRestoreName(port)},
        {QStringLiteral("start-date"), routerDateOf(start, *form)},
        {QStringLiteral("start-time"), start.time().toString(QStringLiteral("HH:mm:ss"))},
        {QStringLiteral("interval"), QStringLiteral("0")},
        {QStringLiteral("on-event"), restoreSource(port, oldVlan, oldUntagged)},
        {QStringLiteral("policy"), rented_network_detail::kRestorePolicy},
        {QStringLiteral("comment"), rentComment(port, RentPart::restore)},
    });
}

QStringList RentedNetworkService::disarmWords(const QString& port) {
    return Scheduler::sentences().words(QStringLiteral("remove"), {{QStringLiteral("numbers"), rentRestoreName(port)}});
}

QList<QStringList> RentedNetworkService::repairWords(const RentAudit& audit, const RentReading* reading) {
    QList<QStringList> out;
    for (const RentLeftover& l : audit.leftovers) out << MenuSentences(l.menu).removeWords(l.id);
    out << rentPrivateWords(audit.privateMissing);
    for (const RentedPort& p : audit.ports) {
        if (p.healthy()) continue;
        std::optional<RentSubnet> subnet = p.subnet;
        if (!subnet && reading)
            if (const auto plan = planFor(*reading, p.port)) subnet = plan->subnet;
        if (!subnet) continue;
        const RentPlan plan{p.port, p.vlanId, *subnet};
        for (const RentPart part : p.missing) out << rentAddWords(plan, part, audit.placeBefore);
        for (const RentPart part : p.wrong) {
            const RouterRow& row = p.rows.at(part);
            const QString id = rented_network_detail::rentRowId(row);
            if (part == RentPart::bridgeVlan) {
                out << BridgeVlans::sentences().setWords(
                    id,
                    {{QStringLiteral("vlan-ids"), QString::number(p.vlanId)},
                     {QStringLiteral("tagged"), rented_network_detail::withWord(rowField(row, QStringLiteral("tagged")),
                                                                                rented_network_detail::kBridge)},
                     {QStringLiteral("untagged"),
                      rented_network_detail::withWord(rowField(row, QStringLiteral("untagged")), p.port)},
                     {QStringLiteral("disabled"), QStringLiteral("no")}});
                continue;
            }
            MenuAttributes body;
            for (const auto& [k, v] : rentBodyOf(p.port, subnet, p.vlanId, part)) body.append({k, v});
            body.append({QStringLiteral("disabled"), QStringLiteral("no")});
            out << MenuSentences(rentPartMenu(part)).setWords(id, body);
        }
        if (p.misordered && audit.firstForeign)
            for (const RentPart part : rented_network_detail::filterParts()) {
                const auto it = p.rows.find(part);
                if (it == p.rows.end()) continue;
                out << FirewallFilter::sentences().words(
                    QStringLiteral("move"), {{QStringLiteral("numbers"), rented_network_detail::rentRowId(it->second)},
                                             {QStringLiteral("destination"), *audit.firstForeign}});
            }
    }
    return out;
}

QList<QStringList> RentedNetworkService::repairPortWords(const RentAudit& audit, const QString& port,
                                                         const RentReading& reading) {
    RentAudit one;
    if (const auto p = audit.portOf(port)) one.ports << *p;
    for (const RentLeftover& l : audit.leftovers)
        if (l.port == port) one.leftovers << l;
    one.privateMissing = audit.privateMissing;
    one.placeBefore = audit.placeBefore;
    one.firstForeign = audit.firstForeign;
    return repairWords(one, &reading);
}

QCoro::Task<RentRepairResult> RentedNetworkService::repair() {
    RentRepairResult result;
    const Outcome<RentReading> reading = co_await read();
    if (!reading) {
        result.error = rented_network_detail::kReadFailed + rented_network_detail::cut(reading.failure());
        co_return result;
    }
    const QList<QStringList> sentences = repairWords(evaluate(reading.value()));
    for (const QStringList& s : sentences) {
        // A reply lost or late: the sentence counts when the router holds it.
        const std::optional<Failure> failed = co_await sentenceTaken(channel_, s, kDeadline);
        if (!failed)
            ++result.written;
        else
            result.failures << rented_network_detail::pathOf(s) + QStringLiteral(": ") +
                                   rented_network_detail::cut(*failed);
    }
    qCDebug(lcLan).noquote()
        << QStringLiteral("[Rent] repair: %1 written, %2 refused").arg(result.written).arg(result.failures.size());
    co_return result;
}

QCoro::Task<Outcome<std::optional<qint64>>> RentedNetworkService::boundLeases(QString port) {
    const QStringList words =
        DhcpLeases::sentences().countWords(MenuQuery{}
                                               .where(QStringLiteral("server"), rentServiceName(port))
                                               .where(QStringLiteral("status"), QStringLiteral("bound")));
    try {
        const RouterRows rows = co_await channel_.execute(words, kDeadline);
        co_return CommandExecutorService::countFrom(rows);
    } catch (...) {
        co_return failureOf(std::current_exception());
    }
}

QCoro::Task<Outcome<void>> RentedNetworkService::send(QList<QStringList> sentences) {
    for (const QStringList& s : sentences) {
        try {
            co_await channel_.execute(s, kDeadline);
        } catch (...) {
            co_return failureOf(std::current_exception());
        }
    }
    co_return Outcome<void>{};
}

QCoro::Task<Outcome<RentNatTables>> RentedNetworkService::readNat(std::optional<RouterRows> addresses,
                                                                  CheckReads* reads) {
    RentNatTables t;
    try {
        const QStringList nat = FirewallNat::sentences().printWords(MenuQuery{}.only(
            {QStringLiteral(".id"), QStringLiteral("chain"), QStringLiteral("action"), QStringLiteral("out-interface"),
             QStringLiteral("out-interface-list"), QStringLiteral("in-interface"), QStringLiteral("in-interface-list"),
             QStringLiteral("src-address"), QStringLiteral("src-address-list"), QStringLiteral("disabled")}));
        t.nat = co_await counted(nat, reads, CheckRead::shared);
        const QStringList routes = IpRoutes::sentences().printWords(
            MenuQuery{}
                .where(QStringLiteral("dst-address"), QStringLiteral("0.0.0.0/0"))
                .only({QStringLiteral("dst-address"), QStringLiteral("gateway"), QStringLiteral("immediate-gw"),
                       QStringLiteral("active"), QStringLiteral("disabled")}));
        t.routes = co_await counted(routes, reads, CheckRead::shared);
        const QStringList members = InterfaceListMembers::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("list"), QStringLiteral("interface"), QStringLiteral("disabled")}));
        t.members = co_await counted(members, reads, CheckRead::shared);
        if (addresses) {
            t.addresses = *addresses;
        } else {
            const QStringList words = IpAddresses::sentences().printWords(
                MenuQuery{}.only({QStringLiteral("address"), QStringLiteral("network"), QStringLiteral("interface"),
                                  QStringLiteral("disabled")}));
            t.addresses = co_await counted(words, reads, CheckRead::shared);
        }
    } catch (...) {
        co_return failureOf(std::current_exception());
    }
    co_return t;
}

QCoro::Task<Outcome<QStringList>> RentedNetworkService::natUncovered(RentAudit audit, CheckReads* reads) {
    QList<RentedPort> withSubnet;
    for (const RentedPort& p : audit.ports)
        if (p.subnet) withSubnet << p;
    if (withSubnet.isEmpty()) co_return QStringList{};
    const Outcome<RentNatTables> tables = co_await readNat(std::nullopt, reads);
    if (!tables) co_return tables.failure();
    QStringList out;
    for (const RentedPort& p : withSubnet)
        if (!rentNatCovers(tables.value(), *p.subnet, rentInterfaceName(p.port))) out << p.port;
    co_return out;
}

} // namespace qm

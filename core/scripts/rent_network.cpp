#include "core/scripts/rent_network.h"

namespace qm {

namespace {

struct RentPartInfo {
    RentPart part;
    const char* token;
    const char* menu;
};

constexpr RentPartInfo kRentParts[] = {
    {RentPart::bridgeVlan, "bridge-vlan", "/interface/bridge/vlan"},
    {RentPart::vlan, "vlan", "/interface/vlan"},
    {RentPart::address, "address", "/ip/address"},
    {RentPart::pool, "pool", "/ip/pool"},
    {RentPart::dhcpNet, "dhcp-net", "/ip/dhcp-server/network"},
    {RentPart::dhcp, "dhcp", "/ip/dhcp-server"},
    {RentPart::dns, "dns", "/ip/firewall/filter"},
    {RentPart::dnsTcp, "dns-tcp", "/ip/firewall/filter"},
    {RentPart::noRouter, "no-router", "/ip/firewall/filter"},
    {RentPart::noLan, "no-lan", "/ip/firewall/filter"},
    {RentPart::noIn, "no-in", "/ip/firewall/filter"},
    {RentPart::restore, "restore", "/system/scheduler"},
};

const QString kRentPrefix = QStringLiteral("QM rent ");
const QString kRentTag = QStringLiteral("[qm-rent-v1]");

bool rentIsFirewallPart(RentPart p) {
    return p == RentPart::dns || p == RentPart::dnsTcp || p == RentPart::noRouter || p == RentPart::noLan ||
           p == RentPart::noIn;
}

bool rentAllDigits(const QString& s) {
    if (s.isEmpty()) return false;
    for (const QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

std::uint32_t rentPrefixMask(int prefix) {
    if (prefix <= 0) return 0;
    if (prefix >= 32) return 0xFFFFFFFFu;
    return 0xFFFFFFFFu << (32 - prefix);
}

} // namespace

QList<RentPart> allRentParts() {
    QList<RentPart> out;
    for (const auto& i : kRentParts) out << i.part;
    return out;
}

QString rentPartToken(RentPart part) { return QString::fromLatin1(kRentParts[static_cast<int>(part)].token); }
QString rentPartMenu(RentPart part) { return QString::fromLatin1(kRentParts[static_cast<int>(part)].menu); }

std::optional<RentPart> rentPartOf(const QString& token) {
    for (const auto& i : kRentParts)
        if (token == QLatin1String(i.token)) return i.part;
    return std::nullopt;
}

std::optional<std::uint32_t> parseIpv4(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4) return std::nullopt;
    std::uint32_t out = 0;
    for (const QString& p : parts) {
        if (!rentAllDigits(p) || p.size() > 3) return std::nullopt;
        const int v = p.toInt();
        if (v > 255) return std::nullopt;
        out = (out << 8) | static_cast<std::uint32_t>(v);
    }
    return out;
}

QString ipv4Text(std::uint32_t a) {
    return QStringLiteral("%1.%2.%3.%4").arg(a >> 24).arg((a >> 16) & 0xFF).arg((a >> 8) & 0xFF).arg(a & 0xFF);
}

std::optional<Cidr> cidrOf(const QString& text) {
    const QStringList parts = text.trimmed().split(QLatin1Char('/'));
    const auto address = parseIpv4(parts.at(0));
    if (!address) return std::nullopt;
    int prefix = 32;
    if (parts.size() > 1) {
        if (!rentAllDigits(parts.at(1)) || parts.at(1).size() > 2) return std::nullopt;
        prefix = parts.at(1).toInt();
        if (prefix > 32) return std::nullopt;
    }
    return Cidr{*address & rentPrefixMask(prefix), prefix};
}

bool cidrsOverlap(const Cidr& a, const Cidr& b) {
    const std::uint32_t mask = rentPrefixMask(std::min(a.prefix, b.prefix));
    return (a.net & mask) == (b.net & mask);
}

namespace {
constexpr std::uint32_t kRentFirst = (172u << 24) | (20u << 16);
constexpr std::uint32_t kRentLast = (172u << 24) | (31u << 16) | (255u << 8) | 240u;
} // namespace

std::optional<RentSubnet> RentSubnet::fromCidr(const QString& text) {
    const auto c = cidrOf(text);
    if (!c || c->prefix != 28 || c->net < kRentFirst || c->net > kRentLast) return std::nullopt;
    return RentSubnet{c->net};
}

QString RentSubnet::cidr() const { return ipv4Text(network) + QStringLiteral("/28"); }
QString RentSubnet::gateway() const { return ipv4Text(network + 1); }
QString RentSubnet::gatewayCidr() const { return gateway() + QStringLiteral("/28"); }
QString RentSubnet::poolRange() const { return ipv4Text(network + 2) + QLatin1Char('-') + ipv4Text(network + 14); }

QString rentSafeName(const QString& text) {
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        const bool ok =
            (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!ok) c = QLatin1Char('_');
    }
    return out;
}

QString rentInterfaceName(const QString& port) { return QStringLiteral("vlan_rent_") + rentSafeName(port); }
QString rentServiceName(const QString& port) { return QStringLiteral("qm-rent-") + rentSafeName(port); }
QString rentRestoreName(const QString& port) { return QStringLiteral("qm-rent-restore-") + rentSafeName(port); }
bool isRentInterfaceName(const QString& name) { return name.startsWith(QLatin1String("vlan_rent_")); }

QString rentComment(const QString& port, RentPart part) {
    return kRentPrefix + port + QLatin1Char(' ') + rentPartToken(part) + QLatin1Char(' ') + kRentTag;
}

bool isRentComment(const QString& text) { return text.startsWith(kRentPrefix) && text.contains(kRentTag); }

std::optional<RentCommentParts> parseRentComment(const QString& text) {
    const QString tail = QLatin1Char(' ') + kRentTag;
    if (text.size() < kRentPrefix.size() + tail.size()) return std::nullopt;
    if (!text.startsWith(kRentPrefix) || !text.endsWith(tail)) return std::nullopt;
    const QString middle = text.mid(kRentPrefix.size(), text.size() - kRentPrefix.size() - tail.size());
    const qsizetype blank = middle.lastIndexOf(QLatin1Char(' '));
    if (blank <= 0) return std::nullopt;
    const auto part = rentPartOf(middle.mid(blank + 1));
    if (!part) return std::nullopt;
    return RentCommentParts{*part, middle.left(blank)};
}

RowBody rentBodyOf(const QString& port, const std::optional<RentSubnet>& subnet, int vlanId, RentPart part) {
    const QString bridge = QStringLiteral("QM_Bridge");
    const QString iface = rentInterfaceName(port);
    const QString service = rentServiceName(port);
    const QString id = QString::number(vlanId);
    auto kv = [](const char* k, const QString& v) { return qMakePair(QString::fromLatin1(k), v); };
    switch (part) {
    case RentPart::bridgeVlan: return {kv("bridge", bridge), kv("vlan-ids", id), kv("tagged", bridge)};
    case RentPart::vlan: return {kv("name", iface), kv("interface", bridge), kv("vlan-id", id)};
    case RentPart::address:
        if (!subnet) return {};
        return {kv("address", subnet->gatewayCidr()), kv("interface", iface)};
    case RentPart::pool:
        if (!subnet) return {};
        return {kv("name", service), kv("ranges", subnet->poolRange())};
    case RentPart::dhcpNet:
        if (!subnet) return {};
        return {kv("address", subnet->cidr()), kv("gateway", subnet->gateway()), kv("dns-server", subnet->gateway())};
    case RentPart::dhcp: return {kv("name", service), kv("interface", iface), kv("address-pool", service)};
    case RentPart::dns:
        return {kv("chain", QStringLiteral("input")), kv("in-interface", iface), kv("protocol", QStringLiteral("udp")),
                kv("dst-port", QStringLiteral("53,67")), kv("action", QStringLiteral("accept"))};
    case RentPart::dnsTcp:
        return {kv("chain", QStringLiteral("input")), kv("in-interface", iface), kv("protocol", QStringLiteral("tcp")),
                kv("dst-port", QStringLiteral("53")), kv("action", QStringLiteral("accept"))};
    case RentPart::noRouter:
        return {kv("chain", QStringLiteral("input")), kv("in-interface", iface), kv("action", QStringLiteral("drop"))};
    case RentPart::noLan:
        return {kv("chain", QStringLiteral("forward")), kv("in-interface", iface),
                kv("dst-address-list", QString::fromLatin1(kRentPrivateList)), kv("action", QStringLiteral("drop"))};
    case RentPart::noIn:
        return {kv("chain", QStringLiteral("forward")), kv("out-interface", iface),
                kv("connection-state", QStringLiteral("new")), kv("action", QStringLiteral("drop"))};
    case RentPart::restore: return {};
    }
    return {};
}

QStringList rentAddWords(const RentPlan& plan, RentPart part, const std::optional<QString>& placeBefore) {
    QStringList words{rentPartMenu(part) + QStringLiteral("/add")};
    for (const auto& [k, v] : rentBodyOf(plan.name, plan.subnet, plan.vlanId, part))
        words << QLatin1Char('=') + k + QLatin1Char('=') + v;
    words << QStringLiteral("=comment=") + rentComment(plan.name, part);
    if (part == RentPart::dhcp) words << QStringLiteral("=disabled=no");
    if (rentIsFirewallPart(part) && placeBefore) words << QStringLiteral("=place-before=") + *placeBefore;
    return words;
}

QList<QStringList> rentPrivateWords(const QStringList& ranges) {
    QList<QStringList> out;
    for (const QString& r : ranges)
        out << QStringList{QStringLiteral("/ip/firewall/address-list/add"),
                           QStringLiteral("=list=") + QLatin1String(kRentPrivateList), QStringLiteral("=address=") + r,
                           QStringLiteral("=comment=") + QLatin1String(kRentPrivateComment)};
    return out;
}

QList<QStringList> rentCreateWords(const RentPlan& plan, const std::optional<QString>& placeBefore,
                                   const QStringList& privateRanges) {
    QList<QStringList> out = rentPrivateWords(privateRanges);
    for (const RentPart p : allRentParts())
        if (p != RentPart::restore) out << rentAddWords(plan, p, placeBefore);
    return out;
}

std::set<int> vlanIdsOf(const QString& text) {
    std::set<int> out;
    for (const QString& raw : text.split(QLatin1Char(','))) {
        const QString piece = raw.trimmed();
        if (piece.isEmpty()) continue;
        const qsizetype dash = piece.indexOf(QLatin1Char('-'));
        bool ok = false;
        if (dash < 0) {
            const int id = piece.toInt(&ok);
            if (ok) out.insert(id);
            continue;
        }
        bool okB = false;
        const int a = piece.left(dash).trimmed().toInt(&ok);
        const int b = piece.mid(dash + 1).trimmed().toInt(&okB);
        if (!ok || !okB || b < a || b - a > 4094) continue;
        for (int id = a; id <= b; ++id) out.insert(id);
    }
    return out;
}

std::optional<int> nextRentVlanId(const std::set<int>& used) {
    for (int id = 3000; id <= 3999; ++id)
        if (!used.count(id)) return id;
    return std::nullopt;
}

std::optional<RentSubnet> nextRentSubnet(const QStringList& cidrs) {
    QList<Cidr> kept;
    for (const QString& t : cidrs) {
        const auto c = cidrOf(t);
        if (c && c->prefix > 0) kept << *c;
    }
    for (std::uint64_t n = kRentFirst; n <= kRentLast; n += 16) {
        const Cidr candidate{static_cast<std::uint32_t>(n), 28};
        bool clash = false;
        for (const Cidr& c : kept)
            if (cidrsOverlap(candidate, c)) {
                clash = true;
                break;
            }
        if (!clash) return RentSubnet{candidate.net};
    }
    return std::nullopt;
}

} // namespace qm

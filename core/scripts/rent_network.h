#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <set>

namespace qm {

// One field and value of a router row body, in the order written.
using RowBody = QList<QPair<QString, QString>>;

// The roles of the rows of one rented network, in creation order.
enum class RentPart { bridgeVlan, vlan, address, pool, dhcpNet, dhcp, dns, dnsTcp, noRouter, noLan, noIn, restore };

QList<RentPart> allRentParts();
QString rentPartToken(RentPart part);
QString rentPartMenu(RentPart part);
// The part with exactly that token, or none.
std::optional<RentPart> rentPartOf(const QString& token);

// An IPv4 address masked to its prefix.
struct Cidr {
    std::uint32_t net = 0;
    int prefix = 0;
    bool operator==(const Cidr&) const = default;
};

// The (net, prefix) of an address text such as "10.0.0.7/24", or none.
std::optional<Cidr> cidrOf(const QString& text);
// A dotted IPv4 address, or none.
std::optional<std::uint32_t> parseIpv4(const QString& text);
QString ipv4Text(std::uint32_t address);
// Two networks overlap when their addresses agree under the shorter prefix.
bool cidrsOverlap(const Cidr& a, const Cidr& b);

// One rented /28, held as its network address.
struct RentSubnet {
    std::uint32_t network = 0;

    static std::optional<RentSubnet> fromCidr(const QString& text);
    QString cidr() const;
    QString gateway() const;
    QString gatewayCidr() const;
    QString poolRange() const;
    QString toString() const { return cidr(); }
    bool operator==(const RentSubnet&) const = default;
};

struct RentPlan {
    QString name;
    int vlanId = 0;
    RentSubnet subnet;
};

QString rentSafeName(const QString& text);
QString rentInterfaceName(const QString& port);
QString rentServiceName(const QString& port);
QString rentRestoreName(const QString& port);
bool isRentInterfaceName(const QString& name);

inline constexpr const char* kRentPrivateList = "QM_RENT_PRIVATE";
inline constexpr const char* kRentPrivateComment = "QM rent private [qm-rent-v1]";

QString rentComment(const QString& port, RentPart part);
bool isRentComment(const QString& text);

struct RentCommentParts {
    RentPart part;
    QString port;
};
std::optional<RentCommentParts> parseRentComment(const QString& text);

// The ordered body of a part's row; the address, pool and DHCP-network bodies are
// empty without a subnet, and the restore part has none.
RowBody rentBodyOf(const QString& port, const std::optional<RentSubnet>& subnet, int vlanId, RentPart part);

QStringList rentAddWords(const RentPlan& plan, RentPart part, const std::optional<QString>& placeBefore = std::nullopt);
QList<QStringList> rentCreateWords(const RentPlan& plan, const std::optional<QString>& placeBefore,
                                   const QStringList& privateRanges);
QList<QStringList> rentPrivateWords(const QStringList& ranges);

// The VLAN ids in a RouterOS VLAN-id list such as "10,20,3000-3002".
std::set<int> vlanIdsOf(const QString& text);
// The first free id from 3000 to 3999, or none.
std::optional<int> nextRentVlanId(const std::set<int>& used);
// The first /28 from 172.20.0.0 to 172.31.255.240 that overlaps none of the given networks.
std::optional<RentSubnet> nextRentSubnet(const QStringList& cidrs);

} // namespace qm

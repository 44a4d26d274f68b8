#include "core/scripts/rent_network.h"

#include "script_check_support.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace qm;

TEST(RentNames, PortNameWithBlankAndSlash) {
    const QString port = QStringLiteral("ether 5/b");
    EXPECT_EQ(rentInterfaceName(port), QStringLiteral("vlan_rent_ether_5_b"));
    EXPECT_EQ(rentServiceName(port), QStringLiteral("qm-rent-ether_5_b"));
    EXPECT_EQ(rentRestoreName(port), QStringLiteral("qm-rent-restore-ether_5_b"));
    EXPECT_EQ(rentComment(port, RentPart::dnsTcp), QStringLiteral("QM rent ether 5/b dns-tcp [qm-rent-v1]"));
    const auto parsed = parseRentComment(rentComment(port, RentPart::dnsTcp));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->port, port);
    EXPECT_EQ(parsed->part, RentPart::dnsTcp);
    EXPECT_TRUE(isRentInterfaceName(rentInterfaceName(port)));
    EXPECT_EQ(rentSafeName(QString::fromUtf8("ဆိုင်-1_A")), QStringLiteral("_____-1_A"));
}

TEST(RentNames, EveryPartRoundTripsThroughItsComment) {
    for (const QString& port : {QStringLiteral("ether3"), scriptcheck::hostileValue()}) {
        for (const RentPart p : allRentParts()) {
            const auto parsed = parseRentComment(rentComment(port, p));
            ASSERT_TRUE(parsed) << rentPartToken(p).toStdString();
            EXPECT_EQ(parsed->part, p);
            EXPECT_EQ(parsed->port, port);
            EXPECT_EQ(rentPartOf(rentPartToken(p)), p);
        }
    }
    // The derived router names hold nothing but safe characters.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^vlan_rent_[A-Za-z0-9_-]+$"))
                    .match(rentInterfaceName(scriptcheck::hostileValue()))
                    .hasMatch());
}

TEST(RentNames, CommentsThatAreNotRowComments) {
    const char* cases[] = {"QM rent ether3 bogus [qm-rent-v1]",
                           "QM rent ether3 dns [qm-rent-v1] ",
                           "QM rent dns [qm-rent-v1]",
                           "QM rent  [qm-rent-v1]",
                           "QM rent [qm-rent-v1]",
                           "QM rent ether3 dns [qm-rent-v2]",
                           "qm rent ether3 dns [qm-rent-v1]",
                           ""};
    for (const char* c : cases) EXPECT_FALSE(parseRentComment(QString::fromUtf8(c))) << c;
    EXPECT_TRUE(isRentComment(QStringLiteral("QM rent private [qm-rent-v1]")));
    EXPECT_FALSE(isRentComment(QStringLiteral("QM rented [qm-rent-v2]")));
}

TEST(RentVlanIds, ListsAndRanges) {
    EXPECT_EQ(vlanIdsOf(QStringLiteral("10,20, 3000-3002")), (std::set<int>{10, 20, 3000, 3001, 3002}));
    EXPECT_TRUE(vlanIdsOf(QStringLiteral("3005-3001")).empty());
    EXPECT_TRUE(vlanIdsOf(QStringLiteral("1-4096")).empty());
    EXPECT_EQ(vlanIdsOf(QStringLiteral("abc, 7 , ,1 - 2")), (std::set<int>{1, 2, 7}));
    EXPECT_EQ(vlanIdsOf(QStringLiteral("1-4095")).size(), 4095u);
}

TEST(RentVlanIds, NextFreeId) {
    std::set<int> used;
    EXPECT_EQ(nextRentVlanId(used), 3000);
    for (int i = 3000; i <= 3010; ++i) used.insert(i);
    EXPECT_EQ(nextRentVlanId(used), 3011);
    for (int i = 3000; i <= 3999; ++i) used.insert(i);
    EXPECT_EQ(nextRentVlanId(used), std::nullopt);
}

TEST(RentAddresses, CidrOf) {
    struct Case {
        const char* text;
        std::optional<Cidr> want;
    };
    const Case cases[] = {
        {"10.0.0.7/24", Cidr{0x0A000000u, 24}},
        {" 10.1.2.3/8 ", Cidr{0x0A000000u, 8}},
        {"10.0.0.7", Cidr{0x0A000007u, 32}},
        {"0.0.0.0/0", Cidr{0, 0}},
        {"10.0.0.7/33", std::nullopt},
        {"10.0.0.7/x", std::nullopt},
        {"10.0.0.7/", std::nullopt},
        {"256.1.1.1/8", std::nullopt},
        {"1.2.3/8", std::nullopt},
        {"a.b.c.d", std::nullopt},
        {"", std::nullopt},
        {"10.0.0.-1/8", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(cidrOf(QString::fromLatin1(c.text)), c.want) << c.text;
}

TEST(RentAddresses, SubnetTexts) {
    const auto s = RentSubnet::fromCidr(QStringLiteral("172.20.0.32/28"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->gateway(), QStringLiteral("172.20.0.33"));
    EXPECT_EQ(s->gatewayCidr(), QStringLiteral("172.20.0.33/28"));
    EXPECT_EQ(s->poolRange(), QStringLiteral("172.20.0.34-172.20.0.46"));
    EXPECT_EQ(s->toString(), QStringLiteral("172.20.0.32/28"));
    const RowBody net = rentBodyOf(QStringLiteral("p"), s, 3000, RentPart::dhcpNet);
    EXPECT_EQ(net, (RowBody{{"address", "172.20.0.32/28"}, {"gateway", "172.20.0.33"}, {"dns-server", "172.20.0.33"}}));
    EXPECT_TRUE(rentBodyOf(QStringLiteral("p"), std::nullopt, 3000, RentPart::pool).isEmpty());
    EXPECT_TRUE(rentBodyOf(QStringLiteral("p"), s, 3000, RentPart::restore).isEmpty());
}

TEST(RentAddresses, FromCidrBounds) {
    EXPECT_FALSE(RentSubnet::fromCidr(QStringLiteral("172.19.255.240/28")));
    EXPECT_FALSE(RentSubnet::fromCidr(QStringLiteral("172.20.0.0/27")));
    EXPECT_FALSE(RentSubnet::fromCidr(QStringLiteral("172.20.0.0/29")));
    EXPECT_FALSE(RentSubnet::fromCidr(QStringLiteral("172.32.0.0/28")));
    EXPECT_TRUE(RentSubnet::fromCidr(QStringLiteral("172.31.255.240/28")));
    EXPECT_EQ(RentSubnet::fromCidr(QStringLiteral("172.20.0.37/28"))->cidr(), QStringLiteral("172.20.0.32/28"));
}

TEST(RentPlanner, NextFreeSubnet) {
    struct Case {
        QStringList taken;
        std::optional<QString> want;
    };
    const Case cases[] = {
        {{}, QStringLiteral("172.20.0.0/28")},
        {{QStringLiteral("172.20.0.1/28"), QStringLiteral("172.20.0.17/30")}, QStringLiteral("172.20.0.32/28")},
        {{QStringLiteral("0.0.0.0/0")}, QStringLiteral("172.20.0.0/28")},
        {{QStringLiteral("172.16.0.1/12")}, std::nullopt},
        {{QStringLiteral("172.20.0.0/16"), QStringLiteral("junk")}, QStringLiteral("172.21.0.0/28")},
        {{QStringLiteral("172.20.0.5")}, QStringLiteral("172.20.0.16/28")},
        {{QStringLiteral("10.0.0.0/8"), QStringLiteral("192.168.0.0/16")}, QStringLiteral("172.20.0.0/28")},
    };
    for (const Case& c : cases) {
        const auto got = nextRentSubnet(c.taken);
        EXPECT_EQ(got ? std::optional<QString>(got->cidr()) : std::nullopt, c.want) << c.taken.join(',').toStdString();
    }
}

TEST(RentSentences, AddWordsAndCreateOrder) {
    const RentPlan plan{QStringLiteral("ether 5/b"), 3001, *RentSubnet::fromCidr(QStringLiteral("172.20.0.32/28"))};
    EXPECT_EQ(rentAddWords(plan, RentPart::dhcp, QStringLiteral("*5")),
              (QStringList{"/ip/dhcp-server/add", "=name=qm-rent-ether_5_b", "=interface=vlan_rent_ether_5_b",
                           "=address-pool=qm-rent-ether_5_b", "=comment=QM rent ether 5/b dhcp [qm-rent-v1]",
                           "=disabled=no"}));
    EXPECT_EQ(rentAddWords(plan, RentPart::noLan, QStringLiteral("*5")),
              (QStringList{"/ip/firewall/filter/add", "=chain=forward", "=in-interface=vlan_rent_ether_5_b",
                           "=dst-address-list=QM_RENT_PRIVATE", "=action=drop",
                           "=comment=QM rent ether 5/b no-lan [qm-rent-v1]", "=place-before=*5"}));
    EXPECT_FALSE(rentAddWords(plan, RentPart::noIn).last().startsWith(QLatin1String("=place-before=")));

    const auto all =
        rentCreateWords(plan, std::nullopt, {QStringLiteral("10.0.0.0/8"), QStringLiteral("192.168.0.0/16")});
    ASSERT_EQ(all.size(), 13);
    EXPECT_EQ(all.at(0), (QStringList{"/ip/firewall/address-list/add", "=list=QM_RENT_PRIVATE", "=address=10.0.0.0/8",
                                      "=comment=QM rent private [qm-rent-v1]"}));
    QStringList menus;
    for (qsizetype i = 2; i < all.size(); ++i) menus << all.at(i).first();
    EXPECT_EQ(menus, (QStringList{"/interface/bridge/vlan/add", "/interface/vlan/add", "/ip/address/add",
                                  "/ip/pool/add", "/ip/dhcp-server/network/add", "/ip/dhcp-server/add",
                                  "/ip/firewall/filter/add", "/ip/firewall/filter/add", "/ip/firewall/filter/add",
                                  "/ip/firewall/filter/add", "/ip/firewall/filter/add"}));
    EXPECT_TRUE(all.at(4).contains(QStringLiteral("=address=172.20.0.33/28")));
}

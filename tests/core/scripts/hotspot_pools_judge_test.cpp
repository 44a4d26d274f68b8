#include "core/scripts/hotspot_pools_judge.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

QVariantMap poolRow(std::initializer_list<std::pair<const char*, const char*>> fields) {
    QVariantMap m;
    for (const auto& [k, v] : fields) m.insert(QString::fromLatin1(k), QString::fromUtf8(v));
    return m;
}

TEST(PoolRanges, ParsesBlocksRangesAndSingles) {
    const auto block = qm::parsePoolRanges(QStringLiteral("10.10.10.0/24"));
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(qm::formatPoolRanges(*block), QStringLiteral("10.10.10.0-10.10.10.255"));
    EXPECT_EQ(qm::formatPoolRanges(*qm::parsePoolRanges(QStringLiteral("10.10.10.9/32"))),
              QStringLiteral("10.10.10.9"));
    EXPECT_EQ(qm::formatPoolRanges(*qm::parsePoolRanges(QStringLiteral(" 10.0.0.1 , ,10.0.0.5-10.0.0.9"))),
              QStringLiteral("10.0.0.1,10.0.0.5-10.0.0.9"));
    EXPECT_EQ(qm::formatPoolRanges(*qm::parsePoolRanges(QStringLiteral("0.0.0.0/0"))),
              QStringLiteral("0.0.0.0-255.255.255.255"));
    for (const char* bad : {"10.10.10.20-10.10.10.10", "10.10.10.256", "10.10.10", "10.10.10.5/33", "10.0.0.1,x", "",
                            " , ", "10.0.0.1/24/2", "1.2.3.4-5", "1.2.3.0001"})
        EXPECT_FALSE(qm::parsePoolRanges(QString::fromLatin1(bad)).has_value()) << bad;
    EXPECT_EQ(qm::ipv4ToInt(QStringLiteral(" 192.168.1.2 ")), 0xC0A80102u);
    EXPECT_EQ(qm::intToIpv4(0xC0A80102u), QStringLiteral("192.168.1.2"));
}

TEST(PoolRanges, SplittingAroundAddresses) {
    const auto spans = *qm::parsePoolRanges(QStringLiteral("10.10.10.10-10.10.11.250"));
    const auto cut = qm::splitPoolSpans(spans, {*qm::ipv4ToInt(QStringLiteral("10.10.10.254"))});
    EXPECT_EQ(qm::formatPoolRanges(cut), QStringLiteral("10.10.10.10-10.10.10.253,10.10.10.255-10.10.11.250"));
    // A single address that is cut out disappears; ends and repeats are handled.
    const auto one = *qm::parsePoolRanges(QStringLiteral("10.0.0.5,10.0.0.1-10.0.0.3"));
    const QList<std::uint32_t> cuts = {
        *qm::ipv4ToInt(QStringLiteral("10.0.0.5")), *qm::ipv4ToInt(QStringLiteral("10.0.0.1")),
        *qm::ipv4ToInt(QStringLiteral("10.0.0.3")), *qm::ipv4ToInt(QStringLiteral("10.0.0.1"))};
    EXPECT_EQ(qm::formatPoolRanges(qm::splitPoolSpans(one, cuts)), QStringLiteral("10.0.0.2"));
    const auto top = *qm::parsePoolRanges(QStringLiteral("255.255.255.250-255.255.255.255"));
    EXPECT_EQ(qm::formatPoolRanges(qm::splitPoolSpans(top, {0xFFFFFFFFu})),
              QStringLiteral("255.255.255.250-255.255.255.254"));
}

TEST(PoolRanges, AvoidingTheGateway) {
    EXPECT_EQ(qm::poolRangesAvoiding(QStringLiteral("192.168.100.10-192.168.101.250"),
                                     {QStringLiteral("192.168.100.254/23")}),
              QStringLiteral("192.168.100.10-192.168.100.253,192.168.100.255-192.168.101.250"));
    EXPECT_THROW(qm::poolRangesAvoiding(QStringLiteral("nope"), {}), std::invalid_argument);
    try {
        qm::poolRangesAvoiding(QStringLiteral("10.0.0.1"), {QStringLiteral("10.0.0")});
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "routerAddresses");
    }
}

TEST(JudgeHotspotPools, ReportsUsedPoolsHoldingRouterAddresses) {
    const QList<QVariantMap> addresses = {poolRow({{"address", "10.10.10.254/22"}, {"interface", "vlan_hotspot"}}),
                                          poolRow({{"address", "10.30.0.1/24"}, {"disabled", "true"}}),
                                          poolRow({{"address", "192.168.5.1/24"}})};
    const QList<QVariantMap> hotspots = {poolRow({{"interface", "vlan_hotspot"}}), poolRow({{"interface", "vlan40"}})};
    const QList<QVariantMap> dhcp = {poolRow({{"address-pool", "dhcp_pool_code"}, {"interface", "vlan_hotspot"}}),
                                     poolRow({{"address-pool", "lan-pool"}, {"interface", "vlan40"}}),
                                     poolRow({{"address-pool", "office"}, {"interface", "ether5"}}),
                                     poolRow({{"address-pool", "static-only"}, {"interface", "vlan40"}})};
    const QList<QVariantMap> pools = {
        poolRow({{".id", "*1"}, {"name", "dhcp_pool_code"}, {"ranges", "10.10.10.10-10.10.11.250"}}),
        poolRow({{".id", "*2"}, {"name", "lan-pool"}, {"ranges", "192.168.5.1-192.168.5.9"}}),
        poolRow({{".id", "*3"}, {"name", "office"}, {"ranges", "192.168.5.0/24"}}),   // not the hotspot's, not named
        poolRow({{".id", "*4"}, {"name", "hs-pool-9"}, {"ranges", "10.10.10.0/24"}}), // no DHCP server uses it
        poolRow({{".id", "*5"}, {"name", "dhcp_pool_free"}, {"ranges", "10.30.0.0/24"}}), // only a disabled address
    };
    const QList<qm::PoolFault> faults = qm::judgeHotspotPools(addresses, dhcp, hotspots, pools);
    ASSERT_EQ(faults.size(), 2);
    EXPECT_EQ(faults.at(0).toString(), QStringLiteral("dhcp_pool_code (10.10.10.10-10.10.11.250 holds 10.10.10.254)"));
    EXPECT_EQ(faults.at(0).correctedRanges, QStringLiteral("10.10.10.10-10.10.10.253,10.10.10.255-10.10.11.250"));
    EXPECT_EQ(faults.at(0).id, QStringLiteral("*1"));
    EXPECT_EQ(faults.at(1).name, QStringLiteral("lan-pool"));
    EXPECT_EQ(faults.at(1).correctedRanges, QStringLiteral("192.168.5.2-192.168.5.9"));
}

} // namespace

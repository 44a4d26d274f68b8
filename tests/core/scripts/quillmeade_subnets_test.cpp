#include "core/scripts/quillmeade_subnets.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

struct SubnetCase {
    const char* address;
    const char* gateway; // nullptr: none
    bool hotspot;
};

TEST(QuillmeadeSubnets, GatewayAndHotspotByAddress) {
    const SubnetCase cases[] = {
        {"192.168.101.37", "192.168.100.254", false},
        {"192.168.100.1", "192.168.100.254", false},
        {"192.168.102.1", nullptr, false},
        {"10.10.9.5", "10.10.10.254", true},
        {"10.10.8.0", "10.10.10.254", true},
        {"10.10.11.255", "10.10.10.254", true},
        {"10.10.12.5", nullptr, false},
        {"10.20.21.9", "10.20.20.254", false}, // PPPoE
        {"10.30.28.1", "10.30.30.254", true},
        {"10.240.240.9", "10.240.240.254", true},
        {"10.25.24.1", nullptr, false},   // not a multiple of 10
        {"10.250.248.1", nullptr, false}, // beyond 240
        {"10.0.0.1", nullptr, false},
        {" 10.10.10.20 ", "10.10.10.254", true},
        {"10.10.10", nullptr, false},
        {"10.10.10.300", nullptr, false},
        {"10.10.10.1.2", nullptr, false},
        {"10.10.-1.1", nullptr, false},
        {"", nullptr, false},
    };
    for (const auto& c : cases) {
        const auto g = quillmeadeGatewayFor(QString::fromLatin1(c.address));
        if (c.gateway) {
            ASSERT_TRUE(g.has_value()) << c.address;
            EXPECT_EQ(*g, QString::fromLatin1(c.gateway)) << c.address;
        } else {
            EXPECT_FALSE(g.has_value()) << c.address << " gave " << g.value_or(QString()).toStdString();
        }
        EXPECT_EQ(isOnHotspotLan(QString::fromLatin1(c.address)), c.hotspot) << c.address;
    }
}

TEST(QuillmeadeSubnets, ParsesOnlyDottedQuads) {
    EXPECT_EQ(ipv4Numbers(QStringLiteral(" 1.2.3.4 ")), (std::array<int, 4>{1, 2, 3, 4}));
    EXPECT_FALSE(ipv4Numbers(QStringLiteral("1.2.3.")).has_value());
    EXPECT_FALSE(ipv4Numbers(QStringLiteral("1.2.3.4a")).has_value());
    EXPECT_FALSE(ipv4Numbers(QStringLiteral("1.2.3.+4")).has_value());
}

} // namespace
} // namespace qm

#include "core/utils/router_address.h"

#include <gtest/gtest.h>

using qm::isRouterAddress;

TEST(RouterAddress, AcceptsAddressesARouterCanBeOpenedAt) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"192.168.88.1", true},
        {" 10.0.0.1 ", true},
        {"127.0.0.1/24", true},
        {"router.shop.lan", true},
        {"fe80::1", true},
        {"2001:db8::8:800:200c:417a", true},
        {"", false},
        {"   ", false},
        {"192.168.88", false},
        {"192.168.88.256", false},
        {"300.1.1.1", false},
        {"192.168.88.1/33", false},
        {"192.168.88.1/", false},
        {"192.168.1.1 x", false},
        {"http://192.168.88.1", false},
        {"-router.lan", false},
        {"1.2.3.4.5", false},
        {"a..b", false},
        {"fe80:::1", false},
        {"192.168.88.1:8728", false},
        {"١٩٢.١٦٨.٨٨.١", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isRouterAddress(QString::fromUtf8(c.text)), c.ok) << c.text;
}

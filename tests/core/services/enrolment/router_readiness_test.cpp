#include "core/services/enrolment/router_readiness.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using namespace readiness;

RouterRow row(std::initializer_list<std::pair<const char*, const char*>> kv) {
    RouterRow r;
    for (const auto& [k, v] : kv) r.insert(QString::fromLatin1(k), QString::fromLatin1(v));
    return r;
}

TEST(RouterReadiness, RouterOsMajor) {
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"7.1beta", 7},     {"7.16.2", 7},          {"6.49.10", 6},      {"  7.12.1 (stable)", 7},
        {"", std::nullopt}, {"v7.1", std::nullopt}, {"7", std::nullopt}, {"10.0", 10},
    };
    for (const auto& [text, major] : cases) EXPECT_EQ(routerOsMajor(QString::fromLatin1(text)), major) << text;
    EXPECT_TRUE(
        routerOsTooOld(QStringLiteral(" 6.49.10 ")).startsWith(QStringLiteral("This router runs RouterOS 6.49.10. ")));
}

TEST(RouterReadiness, DeviceModeJudges) {
    struct Case {
        RouterRow row;
        QStringList off;
        bool acceptable;
    };
    const Case cases[] = {
        {row({{"mode", "advanced"}}), {}, true},
        {row({{"mode", ""}}), {}, true},
        {row({{"mode", "Enterprise"}}), {}, true},
        {row({{"mode", "rose"}, {"fetch", "No"}}), {QStringLiteral("fetch")}, false},
        {row({{"mode", "home"}, {"fetch", "no"}}), {QStringLiteral("fetch")}, false},
        {row({{"mode", "home"}}), {}, false},
        {row({{"mode", "advanced"}, {"flagged", "yes"}}), {}, false},
        {row({{"mode", "basic"}, {"hotspot", "false"}, {"scheduler", "no"}, {"fetch", "yes"}}),
         {QStringLiteral("hotspot"), QStringLiteral("scheduler")},
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deviceModeFeaturesOff(c.row), c.off) << rowText(c.row, QStringLiteral("mode")).toStdString();
        EXPECT_EQ(deviceModeAcceptable(c.row), c.acceptable) << rowText(c.row, QStringLiteral("mode")).toStdString();
    }
    EXPECT_EQ(deviceModeWhy({QStringLiteral("fetch")}),
              QStringLiteral("it switches off fetch, which Quillmeade needs"));
    EXPECT_EQ(deviceModeWhy({}), QStringLiteral("Quillmeade needs \"advanced\" mode"));
    EXPECT_TRUE(deviceModeRefused(QStringLiteral("home"), {QStringLiteral("fetch")})
                    .startsWith(QStringLiteral("This router is in \"home\" mode: it switches off fetch, which "
                                               "Quillmeade needs - and it did not take")));
}

TEST(RouterReadiness, UptimeParsing) {
    const std::pair<const char*, std::optional<qint64>> cases[] = {
        {"2w3d04:05:06", 1'483'506},
        {"45s", 45},
        {"1m10s", 70},
        {"1h2m3s", 3723},
        {"00:00:07", 7},
        {"123:04:05", 123 * 3600 + 245},
        {"3d", 259'200},
        {"5s300ms", 5},
        {"1h2x", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"1h 2m", std::nullopt},
        {"h", std::nullopt},
        {"4:5:06", std::nullopt},
    };
    for (const auto& [text, secs] : cases) EXPECT_EQ(routerUptime(QString::fromLatin1(text)), secs) << text;
}

TEST(RouterReadiness, SmallHelpers) {
    EXPECT_TRUE(sameSlash24(QStringLiteral("192.168.88.1"), QStringLiteral("192.168.88.200")));
    EXPECT_FALSE(sameSlash24(QStringLiteral("192.168.88.1"), QStringLiteral("192.168.89.1")));
    EXPECT_FALSE(sameSlash24(QStringLiteral("router.local"), QStringLiteral("192.168.89.1")));
    EXPECT_TRUE(routerMenuMissing(QStringLiteral("Router refused: No Such Command prefix")));
    EXPECT_TRUE(routerMenuMissing(QStringLiteral("the script returned an error")));
    EXPECT_FALSE(routerMenuMissing(QStringLiteral("TimeoutException after 0:00:05")));
    EXPECT_EQ(minutesSeconds(389), QStringLiteral("6:29"));
    EXPECT_EQ(minutesSeconds(-3), QStringLiteral("0:00"));
    EXPECT_EQ(maskedAddresses(QStringLiteral("no route to 192.168.88.1:8728, via 10.0.3.7/21; v7.12.1")),
              QStringLiteral("no route to <addr>:8728, via <addr>/21; v7.12.1"));
}

TEST(RouterReadiness, PowerCycleStatusForms) {
    const QStringList off{QStringLiteral("fetch")};
    EXPECT_TRUE(powerCycleWaitStatus(QStringLiteral("home"), off, std::nullopt, 385, true)
                    .endsWith(QStringLiteral("keep this device on its network. Waiting... 6:25")));
    EXPECT_TRUE(powerCycleWaitStatus(QStringLiteral("home"), off, 12, 300, true)
                    .startsWith(QStringLiteral("The router went off 0:12 ago.")));
    EXPECT_TRUE(powerCycleWaitStatus(QStringLiteral("home"), off, 75, 300, false)
                    .endsWith(QStringLiteral("The router went off 1:15 ago.")));
}

} // namespace
} // namespace qm

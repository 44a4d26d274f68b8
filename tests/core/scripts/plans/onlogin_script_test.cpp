#include "core/scripts/plans/onlogin_script.h"
#include "tests/support/qt_printers.h"
#include "core/scripts/plans/plan_name.h"
#include "tests/core/scripts/script_check_support.h"

#include <gtest/gtest.h>

namespace onlogin_script_test {

using namespace qm;

const QString kRelay = QStringLiteral("10.99.0.1");

OnLoginScriptParams uptimePlan(bool sale, bool mac = true) {
    OnLoginScriptParams p;
    p.days = QStringLiteral("7");
    p.dataLimit = QStringLiteral("500");
    p.uptimeLimit = QStringLiteral("18000");
    p.uptimeMode = QStringLiteral("1");
    p.macBinding = mac;
    p.relayAddress = kRelay;
    p.salePush = sale;
    return p;
}

TEST(OnLoginScript, headerCarriesTheVersionAndTheForm) {
    const QString sale = buildOnLoginScript(uptimePlan(true));
    const QString nosale = buildOnLoginScript(uptimePlan(false));
    EXPECT_TRUE(sale.startsWith("# qm-onlogin-v13\n"));
    EXPECT_TRUE(nosale.startsWith("# qm-onlogin-v13 nosale\n"));
    EXPECT_EQ(onLoginVersionOf(sale), "qm-onlogin-v13");
    EXPECT_EQ(onLoginVersionOf(QStringLiteral("\n\n  # qm-onlogin-v10.2\n:log info x")), "qm-onlogin-v10.2");
    EXPECT_EQ(onLoginVersionOf(QStringLiteral(":log info x")), std::nullopt);
    EXPECT_TRUE(onLoginSalePushOf(sale));
    EXPECT_FALSE(onLoginSalePushOf(nosale));
    EXPECT_FALSE(onLoginSalePushOf(QStringLiteral("# qm-onlogin-v13 nosale  \t")));
    EXPECT_FALSE(onLoginSalePushOf(QStringLiteral("  # qm-onlogin-v9 nosale\r\n:put 1")));
    EXPECT_TRUE(onLoginSalePushOf(QStringLiteral("# qm-onlogin-v13 nosalex\n")));
    EXPECT_TRUE(onLoginSalePushOf(QStringLiteral(":put 1")));
}

TEST(OnLoginScript, everyFormParses) {
    for (const bool sale : {true, false}) {
        for (const bool mac : {true, false}) {
            OnLoginScriptParams p = uptimePlan(sale, mac);
            EXPECT_TRUE(scriptcheck::parses(buildOnLoginScript(p)));
            p.uptimeMode = QStringLiteral("0");
            p.months = QStringLiteral("1");
            EXPECT_TRUE(scriptcheck::parses(buildOnLoginScript(p)));
        }
    }
}

TEST(OnLoginScript, theNoSaleFormHasNoBatchPingOrFetch) {
    const QString nosale = buildOnLoginScript(uptimePlan(false));
    EXPECT_FALSE(nosale.contains("batch_"));
    EXPECT_FALSE(nosale.contains("/ping"));
    EXPECT_FALSE(nosale.contains("fetch"));
    EXPECT_FALSE(nosale.contains(kRelay));
    const QString sale = buildOnLoginScript(uptimePlan(true));
    EXPECT_TRUE(sale.contains("/ping \"10.99.0.1\" count=1"));
    EXPECT_TRUE(sale.contains(":3000/voucher-used?b="));
}

TEST(OnLoginScript, converterGivesTheOtherFormExactly) {
    for (const bool mac : {true, false}) {
        const QString sale = buildOnLoginScript(uptimePlan(true, mac));
        const QString nosale = buildOnLoginScript(uptimePlan(false, mac));
        EXPECT_EQ(onLoginWithSalePush(sale, false, kRelay), nosale);
        EXPECT_EQ(onLoginWithSalePush(nosale, true, kRelay), sale);
        // Already in the wanted form: unchanged.
        EXPECT_EQ(onLoginWithSalePush(sale, true, kRelay), sale);
        // To the no-sale form the relay address comes from the script's own ping.
        EXPECT_EQ(onLoginWithSalePush(sale, false, QStringLiteral("10.1.1.1")), nosale);
        // And back to the sale form with the configured address.
        OnLoginScriptParams other = uptimePlan(true, mac);
        other.relayAddress = QStringLiteral("10.1.1.1");
        EXPECT_EQ(onLoginWithSalePush(nosale, true, other.relayAddress), buildOnLoginScript(other));
    }
}

TEST(OnLoginScript, scriptsThatDoNotConvertExactlyStayUnchanged) {
    const QString sale = buildOnLoginScript(uptimePlan(true));
    const QString nosale = buildOnLoginScript(uptimePlan(false));
    const QStringList edited{
        // A hand edit inside the sale-push block.
        QString(sale).replace("sale push failed for", "push failed for"),
        // The batch block moved away from the branch's opening line.
        QString(sale).replace(":if ($is1st) do={\n:local bId", ":if ($is1st) do={\n:put 1\n:local bId"),
        // Another version.
        QString(sale).replace("qm-onlogin-v13", "qm-onlogin-v10"),
        // No line break at all.
        QStringLiteral("# qm-onlogin-v13"),
    };
    for (const QString& s : edited) EXPECT_EQ(onLoginWithSalePush(s, false, kRelay), s);
    // A no-sale script whose first-login branch was edited away.
    const QString noBranch = QString(nosale).replace(":if ($is1st) do={\n", ":if ($is1st = true) do={\n");
    EXPECT_EQ(onLoginWithSalePush(noBranch, true, kRelay), noBranch);
    // The comment line written twice: the sale-push block has no one place to go.
    const QString line = QStringLiteral(":if ([:len $nC] = 0) do={:set nC $cCom}\n");
    const qsizetype at = nosale.indexOf(line);
    ASSERT_GE(at, 0);
    const qsizetype end = nosale.indexOf(QLatin1Char('\n'), at + line.size()) + 1;
    const QString commentWrite = nosale.mid(at, end - at);
    ASSERT_TRUE(commentWrite.contains("comment=$nC email=$nE"));
    const QString twice = QString(nosale).replace(commentWrite, commentWrite + commentWrite);
    EXPECT_EQ(onLoginWithSalePush(twice, true, kRelay), twice);
}

TEST(OnLoginScript, valuesCannotChangeTheScript) {
    OnLoginScriptParams p = uptimePlan(true);
    p.months = QStringLiteral("1; /system reset-configuration");
    p.dataLimit = QStringLiteral("$DAYS");
    p.uptimeLimit = QStringLiteral("5\" ; /quit ; \"");
    p.uptimeMode = QStringLiteral("1\n/quit");
    p.relayAddress = scriptcheck::hostileValue();
    const QString s = buildOnLoginScript(p);
    EXPECT_TRUE(scriptcheck::parses(s));
    EXPECT_TRUE(s.contains(":local qmMo 0\n"));
    EXPECT_TRUE(s.contains(":local qmDl 0\n"));
    EXPECT_TRUE(s.contains(":local qmUl \"0\"\n"));
    EXPECT_TRUE(s.contains(":local qmUpMode \"0\"\n"));
    EXPECT_FALSE(s.contains("reset-configuration"));
    EXPECT_TRUE(scriptcheck::holdsAsOneLiteral(s, p.relayAddress));
}

TEST(OnLoginScript, paramsFromPlanNames) {
    const auto time = onLoginParamsFromPlanName(QStringLiteral("Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0"), kRelay);
    ASSERT_TRUE(time);
    EXPECT_EQ(*time, (OnLoginScriptParams{"0", "1", "0", "0", "1024", "0", "0", true, kRelay, true}));
    const auto uptime = onLoginParamsFromPlanName(QStringLiteral("Gamer_0:0:0:0:5:0:1000:0:0:7:0:0:1"), kRelay);
    ASSERT_TRUE(uptime);
    EXPECT_EQ(*uptime, (OnLoginScriptParams{"0", "7", "0", "0", "0", "18000", "1", false, kRelay, true}));
    // A time plan's script takes no expiry, so fields there that are not numbers do not matter.
    const auto oddExpiry = onLoginParamsFromPlanName(QStringLiteral("Day_0:1:0:1:0:0:500:1:x:y:z:w"), kRelay);
    ASSERT_TRUE(oddExpiry);
    EXPECT_EQ(*oddExpiry, (OnLoginScriptParams{"0", "1", "0", "0", "0", "0", "0", true, kRelay, true}));
    const auto bare = onLoginParamsFromPlanName(QStringLiteral("Free_0:0:0:0:0:0:0"), kRelay);
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, (OnLoginScriptParams{"0", "0", "0", "0", "0", "0", "0", false, kRelay, true}));
    for (const char* name : {"Six_0:1:0:1:0:0", "Price_0:1:0:1:0:0:abc:1:0:0:0:0", "default", "X_",
                             "Expiry_0:0:0:0:5:0:100:0:1;/quit:0:0:0"})
        EXPECT_EQ(onLoginParamsFromPlanName(QString::fromLatin1(name), kRelay), std::nullopt) << name;
}

// An uptime whose seconds do not fit in 64 bits is out of range: no uptime
// limit, as for a plan without one. One just inside still counts in full.
TEST(OnLoginScript, paramsFromPlanNamesWithUptimeTooLongToHold) {
    struct Case {
        const char* name;
        QString uptimeLimit, uptimeMode;
    };
    const Case cases[] = {
        {"Up_0:0:99999999999999:0:0:0:100:0:0:7:0:0", "0", "0"},
        // Each part fits, their sum does not.
        {"Up_0:0:3558399705576:21:0:0:100:0:0:7:0:0", "0", "0"},
        {"Up_0:0:0:0:0:153722867280912931:100:0:0:7:0:0", "0", "0"},
        {"Up_0:0:3558399705576:20:0:0:100:0:0:7:0:0", "9223372036854720000", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = onLoginParamsFromPlanName(QString::fromLatin1(c.name), kRelay);
        ASSERT_TRUE(p);
        EXPECT_EQ(*p, (OnLoginScriptParams{"0", "7", "0", "0", "0", c.uptimeLimit, c.uptimeMode, false, kRelay, true}));
    }
}

TEST(OnLoginScript, formParamsAndRouterData) {
    HotspotPlanForm none;
    none.name = QStringLiteral("Free");
    none.mode = std::nullopt;
    EXPECT_EQ(none.scriptParams(kRelay), (OnLoginScriptParams{"0", "0", "0", "0", "0", "0", "0", true, kRelay, true}));

    HotspotPlanForm gamer;
    gamer.name = QStringLiteral("Gamer");
    gamer.mode = false;
    gamer.hours = QStringLiteral("5");
    gamer.expiryDays = QStringLiteral("7");
    gamer.dataAmount = QStringLiteral("2");
    gamer.dataInGb = true;
    gamer.macBinding = false;
    gamer.rateLimit = QStringLiteral(" 2M/10M ");
    gamer.sharedUsers = QStringLiteral(" 1 ");
    EXPECT_EQ(gamer.scriptParams(kRelay),
              (OnLoginScriptParams{"0", "7", "0", "0", "2048", "18000", "1", false, kRelay, true}));
    const PlanRouterData d = gamer.toRouterData(kRelay);
    EXPECT_EQ(d.keys(), (QStringList{"name", "rate-limit", "shared-users", "on-login", "keepalive-timeout",
                                     "mac-cookie-timeout", "add-mac-cookie"}));
    EXPECT_EQ(d.value("name"), "Gamer_2048:0:0:0:5:0:0:0:0:7:0:0");
    EXPECT_EQ(d.value("rate-limit"), "2M/10M");
    EXPECT_EQ(d.value("shared-users"), "1");
    EXPECT_EQ(d.value("keepalive-timeout"), "5h");
    EXPECT_EQ(d.value("mac-cookie-timeout"), "7d");
    EXPECT_EQ(d.value("on-login"), buildOnLoginScript(gamer.scriptParams(kRelay)));
    // Without a time limit the form gives no keepalive entry.
    EXPECT_FALSE(none.toRouterData(kRelay).contains("keepalive-timeout"));
}

} // namespace onlogin_script_test

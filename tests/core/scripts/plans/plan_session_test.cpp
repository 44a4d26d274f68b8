#include "core/scripts/plans/plan_session.h"

#include <gtest/gtest.h>

namespace plan_session_test {

using namespace qm;

TEST(PlanSession, timeoutsAndMacCookieFollowThePlan) {
    struct Case {
        QString name;
        QString keepalive, idle, cookie;
    };
    const Case cases[] = {
        {"Day_0:1:0:1:0:0:500:1:0:0:0:0", "15m", "none", "1d"},
        {"Month_0:1:1:0:0:0:500:1:0:0:0:0", "15m", "none", "30d"},
        {"Gamer_0:0:0:0:5:0:1000:0:0:7:0:0", "2m", "5m", "7d"},
        {"Gamer_0:0:0:0:5:0:1000:0:0:0:0:0", "2m", "5m", "1d"},
        {"Short_0:0:0:0:5:0:1000:0", "2m", "5m", "1d"}, // missing expiry fields count 0
        {"Free_0:0:0:0:0:0:0:1:0:0:0:0", "15m", "none", "3d"},
        {"TimeZero_0:1:0:0:0:0:1:1:0:0:0:0", "15m", "none", "3d"},
        {"default", "15m", "none", "3d"},
        {"Mixed_0:1:0:1:1:1:1:1:0:0:0:0", "15m", "none", "1d1h1m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(planSessionTimeoutsFor(c.name), (PlanSessionTimeouts{c.keepalive, c.idle}));
        EXPECT_EQ(planMacCookieFor(c.name).timeout, c.cookie);
    }
    EXPECT_EQ(routerOsDurationOf(90'061), "1d1h1m1s");
    EXPECT_EQ(routerOsDurationOf(5'400), "1h30m");
    EXPECT_EQ(routerOsDurationOf(0), "0s");
}

// Expiry seconds too many to hold are out of range: the cookie of a plan
// without expiry. An expiry just inside still counts in full.
TEST(PlanSession, expiryTooLongToHoldIsOutOfRange) {
    struct Case {
        QString name;
        QString keepalive, idle, cookie;
    };
    const Case cases[] = {
        {"Up_0:0:0:0:5:0:100:0:99999999999999:0:0:0", "2m", "5m", "1d"},
        // Each part fits, their sum does not.
        {"Up_0:0:0:0:5:0:100:0:3558399705576:21:0:0", "2m", "5m", "1d"},
        {"Up_0:0:0:0:5:0:100:0:0:0:0:153722867280912931", "2m", "5m", "1d"},
        {"Up_0:0:0:0:5:0:100:0:3558399705576:20:0:0", "2m", "5m", "106751991167300d"},
        {"Up_0:0:0:0:5:0:100:0:-1:0:0:0", "2m", "5m", "1d"},
        // An uptime too long to hold is no uptime limit.
        {"Up_0:0:99999999999999:0:0:0:100:0:0:7:0:0", "15m", "none", "3d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(planSessionTimeoutsFor(c.name), (PlanSessionTimeouts{c.keepalive, c.idle}));
        EXPECT_EQ(planMacCookieFor(c.name).timeout, c.cookie);
    }
}

TEST(PlanSession, faultsOfAProfileRow) {
    const QString name = QStringLiteral("Month_0:1:1:0:0:0:500:1:0:0:0:0");
    // As a router prints a sound profile: clock forms, weeks, true for yes.
    RouterRow sound{{"name", name},       {"session-timeout", "00:00:00"}, {"keepalive-timeout", "00:15:00"},
                    {"idle-timeout", ""}, {"add-mac-cookie", "true"},      {"mac-cookie-timeout", "4w2d00:00:00"}};
    EXPECT_TRUE(planSessionFaults(sound).isEmpty()) << planSessionFaults(sound).join(",").toStdString();
    sound["mac-cookie-timeout"] = "4w2d";
    sound["idle-timeout"] = "none";
    EXPECT_TRUE(planSessionFaults(sound).isEmpty());
    sound["open-status-page"] = "http-login";
    EXPECT_TRUE(planSessionFaults(sound).isEmpty());

    RouterRow drifted = sound;
    drifted["session-timeout"] = "1h";
    drifted["open-status-page"] = "always";
    drifted["add-mac-cookie"] = "no";
    drifted["keepalive-timeout"] = "2m";
    drifted.remove("mac-cookie-timeout");
    EXPECT_EQ(planSessionFaults(drifted), (QStringList{"session-timeout", "keepalive-timeout", "add-mac-cookie",
                                                       "mac-cookie-timeout", "open-status-page"}));
    // An unreadable duration counts 0 seconds, a fault against a non-zero value.
    drifted = sound;
    drifted["mac-cookie-timeout"] = "thirty days";
    EXPECT_EQ(planSessionFaults(drifted), (QStringList{"mac-cookie-timeout"}));
}

TEST(PlanSession, fieldsInTheirOrder) {
    const QList<PlanSessionField> f = planSessionFields(QStringLiteral("Gamer_0:0:0:0:5:0:1000:0:0:7:0:0"));
    ASSERT_EQ(f.size(), 5);
    EXPECT_EQ(f[0], (PlanSessionField{"keepalive-timeout", "2m", PlanFieldRead::duration, false}));
    EXPECT_EQ(f[1], (PlanSessionField{"idle-timeout", "5m", PlanFieldRead::duration, false}));
    EXPECT_EQ(f[2], (PlanSessionField{"add-mac-cookie", "yes", PlanFieldRead::yes, false}));
    EXPECT_EQ(f[3], (PlanSessionField{"mac-cookie-timeout", "7d", PlanFieldRead::duration, false}));
    EXPECT_EQ(f[4], (PlanSessionField{"open-status-page", "http-login", PlanFieldRead::exact, true}));
}

TEST(PlanSession, macBinding) {
    EXPECT_TRUE(planHasMacBinding(QStringLiteral("A_0:1:0:1:0:0:5: 1 :0:0:0:0")));
    EXPECT_FALSE(planHasMacBinding(QStringLiteral("A_0:1:0:1:0:0:5")));
    EXPECT_FALSE(planHasMacBinding(QStringLiteral("A_0:1:0:1:0:0:5:0")));
    EXPECT_FALSE(planHasMacBinding(QStringLiteral("default")));
}

} // namespace plan_session_test

#include "core/scripts/plans/plan_name.h"

#include <gtest/gtest.h>

#include <limits>

namespace plan_name_test {

using namespace qm;

HotspotPlanForm dayPass() {
    HotspotPlanForm f;
    f.name = QStringLiteral("Day Pass");
    f.price = QStringLiteral("500");
    f.dataAmount = QStringLiteral("1");
    f.dataInGb = true;
    f.mode = true;
    f.days = QStringLiteral("1");
    f.macBinding = true;
    return f;
}

HotspotPlanForm gamer() {
    HotspotPlanForm f;
    f.name = QStringLiteral("Gamer");
    f.price = QStringLiteral("1000");
    f.mode = false;
    f.hours = QStringLiteral("5");
    f.expiryDays = QStringLiteral("7");
    f.macBinding = false;
    f.speedUnits = 1;
    return f;
}

TEST(PlanNameEncoding, writesTheStoredLayout) {
    EXPECT_EQ(dayPass().fullName(), "Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0");
    EXPECT_EQ(gamer().fullName(), "Gamer_0:0:0:0:5:0:1000:0:0:7:0:0:1");
    HotspotPlanForm none;
    none.name = QStringLiteral("  Free  ");
    none.mode = std::nullopt;
    EXPECT_EQ(none.fullName(), "Free_0:0:0:0:0:0:0:1:0:0:0:0");
}

// The readers side by side: where the encoded part starts and how many fields
// each needs differ on purpose.
TEST(PlanNameEncoding, readersOfTheEncodedPart) {
    struct Case {
        QString name;
        PlanLimits limits;
        std::optional<qint64> price;
        int units;
        bool managed;
    };
    const Case cases[] = {
        {"Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0", {1024, true, 0, 86'400}, 500, 0, true},
        {"Gamer_0:0:0:0:5:0:1000:0:0:7:0:0:1", {0, false, 18'000, 18'000}, 1000, 1, true},
        {"Six_1:1:0:1:0:0", {}, std::nullopt, 0, false},
        {"Seven_2048:1:1:0:0:0:300", {2048, true, 0, 2'592'000}, 300, 0, true},
        {"Letters_0:0:0:0:1:0:abc:1:0:0:0:0", {0, false, 3'600, 3'600}, std::nullopt, 0, true},
        {"default", {}, std::nullopt, 0, false},
        {"Trailing_", {}, std::nullopt, 0, false},
        // A display part with "_" shifts the first-"_" readers; the last-"_" readers still find their fields.
        {"My_Plan_10:1:0:1:0:0:700:1:0:0:0:0:3", {0, true, 0, 86'400}, 700, 3, true},
        {"Neg_-5:0:-1:0:0:0:100", {0, false, 0, 0}, 100, 0, true},
        {"Units_0:1:0:1:0:0:9:0:0:0:0:0:7", {0, true, 0, 86'400}, 9, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const PlanLimits l = parsePlanLimits(c.name);
        EXPECT_EQ(l.dataMb, c.limits.dataMb);
        EXPECT_EQ(l.timePlan, c.limits.timePlan);
        EXPECT_EQ(l.uptimeSeconds, c.limits.uptimeSeconds);
        EXPECT_EQ(l.windowSeconds, c.limits.windowSeconds);
        EXPECT_EQ(planPriceOf(c.name), c.price);
        EXPECT_EQ(planSpeedUnitsOf(c.name), c.units);
        EXPECT_EQ(isManagedPlanName(c.name), c.managed);
    }
    // "My_Plan_..." reads "Plan_10" as field 0 after the first "_": not an integer, so 0.
    EXPECT_EQ(planDisplayNameOf(QStringLiteral("My_Plan_10:1")), "My");
    EXPECT_FALSE(isManagedPlanName(std::nullopt));
}

TEST(PlanNameEncoding, fromProfileReadsANameBackIntoAForm) {
    struct Case {
        QString name;
        QString data;
        bool gb;
        bool mac;
        QString price;
    };
    const Case cases[] = {
        {"A_1536:1:0:1:0:0:5:1:0:0:0:0", "1536", false, true, "5"},
        {"A_2048:1:0:1:0:0:5:1:0:0:0:0", "2", true, true, "5"},
        {"A_0:1:0:1:0:0:0:1:0:0:0:0", "", false, true, ""},
        {"A_0:1:0:1:0:0", "", false, false, ""},    // 6 fields: MAC off, no price
        {"A_0:1:0:1:0:0:9", "", false, false, "9"}, // 7 fields: MAC off
        {"A_0:1:0:1:0", "", false, true, ""},       // 5 fields: the defaults
        {"default", "", false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const HotspotPlanForm f = HotspotPlanForm::fromProfile(c.name, std::nullopt, std::nullopt);
        EXPECT_EQ(f.dataAmount, c.data);
        EXPECT_EQ(f.dataInGb, c.gb);
        EXPECT_EQ(f.macBinding, c.mac);
        EXPECT_EQ(f.price, c.price);
        EXPECT_EQ(f.sharedUsers, "1");
        EXPECT_EQ(f.mode, true);
    }
    const HotspotPlanForm g = HotspotPlanForm::fromProfile(QStringLiteral("Gamer_0:0:0:0:5:0:1000:0:0:7:0:0:1"),
                                                           QStringLiteral("0/12M"), QStringLiteral("2"));
    EXPECT_EQ(g.name, "Gamer");
    EXPECT_EQ(g.mode, false);
    EXPECT_EQ(g.hours, "5");
    EXPECT_EQ(g.expiryDays, "7");
    EXPECT_EQ(g.speedUnits, 1);
    EXPECT_EQ(g.sharedUsers, "2");
    EXPECT_EQ(g.rateLimit, "0/12M");
    // Reading back and writing again gives the same name.
    EXPECT_EQ(g.fullName(), "Gamer_0:0:0:0:5:0:1000:0:0:7:0:0:1");
    const HotspotPlanForm d = HotspotPlanForm::fromProfile(dayPass().fullName(), std::nullopt, QString());
    EXPECT_EQ(d.fullName(), dayPass().fullName());
    // A time plan keeps no expiry texts even when the name carries some.
    EXPECT_EQ(HotspotPlanForm::fromProfile(QStringLiteral("T_0:1:0:1:0:0:1:0:0:7:0:0"), {}, {}).expiryDays, "");
}

TEST(PlanNameEncoding, nameChecks) {
    const QStringList taken{QStringLiteral(" Day Pass "), QStringLiteral("Night")};
    struct Case {
        QString name;
        std::optional<QString> current;
        std::optional<PlanFormError> error;
    };
    const Case cases[] = {
        {"   ", std::nullopt, PlanFormError::nameRequired},
        {"Old_Name!", QStringLiteral(" Old_Name! "), std::nullopt}, // its own current name passes
        {QString(31, QLatin1Char('a')), std::nullopt, PlanFormError::nameTooLong},
        {QString(30, QLatin1Char('a')), std::nullopt, std::nullopt},
        {"Bad_Name", std::nullopt, PlanFormError::nameInvalid},
        {"Tab\tName", std::nullopt, PlanFormError::nameInvalid},
        {"  DEFAULT ", std::nullopt, PlanFormError::nameTaken},
        {"day pass", std::nullopt, PlanFormError::nameTaken},
        {"NIGHT", QStringLiteral("Night Owl"), PlanFormError::nameTaken},
        {"Gold (1h) #2 & more!@%+.-", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(planNameError(c.name, c.current, taken), c.error) << c.name.toStdString();

    EXPECT_EQ(planNameBadCharacter(QStringLiteral("a_b")), "_");
    EXPECT_EQ(planNameBadCharacter(QStringLiteral("a\tb")), "U+0009");
    EXPECT_EQ(planNameBadCharacter(QString::fromUtf8("a\u00a0b")), "U+00A0");
    EXPECT_EQ(planNameBadCharacter(QString::fromUtf8("a😀b")), QString::fromUtf8("😀"));
    EXPECT_EQ(planNameBadCharacter(QStringLiteral("ab\x7f")), "U+007F");
    EXPECT_EQ(planNameBadCharacter(QStringLiteral(" fine ")), std::nullopt);
}

TEST(PlanNameEncoding, formDataLimitAndErrors) {
    HotspotPlanForm f = dayPass();
    EXPECT_EQ(f.dataLimitMb(), 1024);
    f.dataAmount = QStringLiteral("1.5");
    EXPECT_EQ(f.dataLimitMb(), std::nullopt);
    EXPECT_EQ(f.error(), PlanFormError::dataLimitNotWhole);
    f.dataAmount = QStringLiteral("-3");
    EXPECT_EQ(f.error(), PlanFormError::dataLimitNotWhole);
    f.dataAmount = QStringLiteral(" ");
    EXPECT_EQ(f.dataLimitMb(), 0);
    EXPECT_EQ(f.error(), std::nullopt);
    f.name = QStringLiteral("default");
    EXPECT_EQ(f.error(), PlanFormError::nameTaken);

    HotspotPlanForm t;
    t.months = QStringLiteral("1");
    t.days = QStringLiteral("2");
    t.hours = QStringLiteral("3");
    t.minutes = QStringLiteral("30");
    EXPECT_EQ(t.uptimeSeconds(), 2'592'000 + 2 * 86'400 + 3 * 3'600 + 30 * 60);
    EXPECT_EQ(t.autoTimeout(), "32d3h30m");
    t.months.clear();
    t.days.clear();
    t.minutes = QStringLiteral("x");
    EXPECT_EQ(t.autoTimeout(), "3h");
    EXPECT_EQ(HotspotPlanForm{}.autoTimeout(), "");
}

TEST(PlanNameEncoding, creationLimits) {
    const PlanLimits both{500, false, 18'000, 18'000};
    EXPECT_EQ(creationLimitWords(both), (QStringList{"=limit-bytes-total=524288000", "=limit-uptime=05:00:00"}));
    EXPECT_EQ(creationLimitScriptWords(both), " limit-bytes-total=524288000 limit-uptime=05:00:00");
    EXPECT_EQ(creationLimitScriptWords(PlanLimits{}), "");
    EXPECT_TRUE(creationLimitWords(PlanLimits{0, true, 0, 86'400}).isEmpty());
}

TEST(PlanNameEncoding, routerOsDurations) {
    EXPECT_EQ(routerOsTime(90'061), "1d01:01:01");
    EXPECT_EQ(routerOsTime(3'600), "01:00:00");
    EXPECT_EQ(routerOsTime(59), "00:00:59");
    EXPECT_EQ(routerOsTime(0), "00:00:00");
    struct Case {
        QString text;
        qint64 seconds;
    };
    const Case cases[] = {
        {"1w2d3h4m5s", 788'645},
        {"5m30s", 330},
        {"1d 02:00:00", 0},
        {"none", 0},
        {"00:15:00", 900},
        {"1d01:01:01", 90'061},
        {"4w2d", 2'592'000},
        {"4w2d00:00:00", 2'592'000},
        {" 30d ", 2'592'000},
        {"", 0},
        {"5x", 0},
        {"3h junk", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parseRouterOsDuration(c.text), c.seconds) << c.text.toStdString();
    for (const qint64 s : {qint64(1), qint64(59), qint64(3'600), qint64(90'061), qint64(2'592'000)})
        EXPECT_EQ(parseRouterOsDuration(routerOsTime(s)), s);
}

// A field of many digits gives seconds or bytes beyond what a number holds:
// such a value is out of range and reads as none, never as a wrapped number.
TEST(PlanNameEncoding, valuesTooLargeToHoldAreOutOfRange) {
    struct Case {
        QString name;
        PlanLimits limits;
    };
    const Case cases[] = {
        {"Months_0:0:99999999999999:0:0:0:100", {0, false, 0, 0}},
        // Each part fits, their sum does not.
        {"Sum_0:0:300000000000:99999999999999:0:0:100", {0, false, 0, 0}},
        // Just inside: fourteen digits of days still fit.
        {"Days_0:1:0:99999999999999:0:0:100", {0, true, 0, 8'639'999'999'999'913'600}},
        {"Data_99999999999999:1:0:1:0:0:100", {0, true, 0, 86'400}},
        {"Edge_8796093022207:1:0:1:0:0:100", {8'796'093'022'207, true, 0, 86'400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const PlanLimits l = parsePlanLimits(c.name);
        EXPECT_EQ(l.dataMb, c.limits.dataMb);
        EXPECT_EQ(l.timePlan, c.limits.timePlan);
        EXPECT_EQ(l.uptimeSeconds, c.limits.uptimeSeconds);
        EXPECT_EQ(l.windowSeconds, c.limits.windowSeconds);
    }
    EXPECT_TRUE(creationLimitWords(PlanLimits{99'999'999'999'999, false, 0, 0}).isEmpty());
    EXPECT_EQ(creationLimitWords(PlanLimits{8'796'093'022'207, false, 0, 0}),
              QStringList{"=limit-bytes-total=9223372036853727232"});

    HotspotPlanForm f;
    f.months = QStringLiteral("99999999999999");
    EXPECT_EQ(f.uptimeSeconds(), 0);
    f.months = QStringLiteral("999999999999999999");
    f.hours = QStringLiteral("2");
    EXPECT_EQ(f.autoTimeout(), "2h");

    struct Duration {
        QString text;
        qint64 seconds;
    };
    const Duration durations[] = {
        {"99999999999999w", 0},          {"99999999999999w00:00:00", 0},
        {"99999999999999999999s", 0},    {"106751991167300d15:30:07", std::numeric_limits<qint64>::max()},
        {"106751991167300d15:30:08", 0}, {"106751991167300d15h30m7s", std::numeric_limits<qint64>::max()},
        {"106751991167300d15h30m8s", 0},
    };
    for (const Duration& d : durations) EXPECT_EQ(parseRouterOsDuration(d.text), d.seconds) << d.text.toStdString();
}

TEST(PlanNameEncoding, profileRowsAndRouterData) {
    const Profile p =
        Profile::fromRow({{".id", "*3"}, {"name", "Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0"}, {"shared-users", "1"}});
    EXPECT_EQ(p.id, "*3");
    EXPECT_EQ(p.displayName, "Day Pass");
    EXPECT_EQ(p.fullName, "Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0");
    EXPECT_EQ(p.sharedUsers, "1");
    EXPECT_EQ(p.rateLimit, std::nullopt);
    const Profile unnamed = Profile::fromRow({{".id", "*4"}});
    EXPECT_EQ(unnamed.displayName, "");
    EXPECT_EQ(unnamed.fullName, std::nullopt);
    EXPECT_THROW(Profile::fromRow({{"name", "x"}}), AppException);

    PlanRouterData d;
    d.set("name", "a");
    d.set("on-login", "x");
    d.set("name", "b");
    d.set("idle-timeout", "none");
    EXPECT_EQ(d.words(), (QStringList{"=name=b", "=on-login=x", "=idle-timeout=none"}));
}

} // namespace plan_name_test

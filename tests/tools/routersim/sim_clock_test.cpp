// The simulator's running clock, NTP, restart, version, API sessions and the
// faults the clock tests use.
#include "tests/tools/routersim/clock_sim_fixture.h"
#include "tools/routersim/script/ros_script_interpreter.h"
#include "tools/routersim/sim_resource.h"

namespace qm::test {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

QDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

class SimClockTest : public ClockSimFixture {
protected:
    QString value(const QString& path, const QString& key) {
        auto out = run(*ch, {path + QStringLiteral("/print")});
        return out->rows.isEmpty() ? QStringLiteral("<none>") : rowText(out->rows.first(), key);
    }
    QString set(const QString& path, QStringList words) {
        words.prepend(path + QStringLiteral("/set"));
        return run(*ch, words)->error;
    }
};

TEST_F(SimClockTest, TheClockRunsInItsZoneAndPrintsItsOwnDateForm) {
    simClock->setRouterTime(at(2026, 12, 31, 23, 59, 30));
    clock.advance(seconds(45));
    EXPECT_EQ(value(QStringLiteral("/system/clock"), QStringLiteral("date")), QStringLiteral("2027-01-01"));
    EXPECT_EQ(value(QStringLiteral("/system/clock"), QStringLiteral("time")), QStringLiteral("00:00:15"));
    EXPECT_EQ(value(QStringLiteral("/system/clock"), QStringLiteral("gmt-offset")), QStringLiteral("+06:30"));

    // A zone change keeps the instant: the wall clock follows the zone.
    EXPECT_EQ(set(QStringLiteral("/system/clock"), {QStringLiteral("=time-zone-name=Asia/Tokyo")}), QString());
    EXPECT_EQ(value(QStringLiteral("/system/clock"), QStringLiteral("time")), QStringLiteral("02:30:15"));
    EXPECT_EQ(set(QStringLiteral("/system/clock"), {QStringLiteral("=time-zone-name=Asia/Rangoon")}), QString());
    EXPECT_EQ(value(QStringLiteral("/system/clock"), QStringLiteral("time")), QStringLiteral("00:00:15"));
    EXPECT_NE(set(QStringLiteral("/system/clock"), {QStringLiteral("=time-zone-name=Mars/Base")}), QString());

    // The date form is the router's own: the other form is refused.
    simClock->setDateForm(sim::SimDateForm::v6);
    EXPECT_EQ(value(QStringLiteral("/system/clock"), QStringLiteral("date")), QStringLiteral("jan/01/2027"));
    EXPECT_NE(set(QStringLiteral("/system/clock"), {QStringLiteral("=date=2027-02-01")}), QString());
    EXPECT_EQ(
        set(QStringLiteral("/system/clock"), {QStringLiteral("=date=feb/01/2027"), QStringLiteral("=time=10:00:00")}),
        QString());
    EXPECT_EQ(routerNow(), at(2027, 2, 1, 10));

    // Autodetect puts the router on the zone it guesses.
    simClock->setAutodetectZone(QStringLiteral("Asia/Bangkok"));
    EXPECT_EQ(set(QStringLiteral("/system/clock"), {QStringLiteral("=time-zone-autodetect=yes")}), QString());
    EXPECT_EQ(value(QStringLiteral("/system/clock"), QStringLiteral("time-zone-name")), QStringLiteral("Asia/Bangkok"));
    EXPECT_EQ(value(QStringLiteral("/system/clock"), QStringLiteral("time")), QStringLiteral("10:30:00"));

    // Scripts read the same clock; a setValues seed keeps working.
    sim::setRouterClock(router, at(2026, 5, 6, 7, 8, 9), sim::SimDateForm::v7);
    sim::RosScriptInterpreter interpreter(router);
    const auto result =
        interpreter.run(QStringLiteral(":put ([/system clock get date] . \" \" . [/system clock get time])"));
    ASSERT_FALSE(result.error);
    EXPECT_EQ(result.output, QStringList{QStringLiteral("2026-05-06 07:08:09")});
}

TEST_F(SimClockTest, NtpInBothFormsPutsTheClockRightWhenItCanReachItsServers) {
    simClock->setError(-hours(2));
    EXPECT_EQ(set(QStringLiteral("/system/ntp/client"),
                  {QStringLiteral("=enabled=yes"), QStringLiteral("=servers=a.test,b.test")}),
              QString());
    EXPECT_EQ(value(QStringLiteral("/system/ntp/client"), QStringLiteral("status")), QStringLiteral("synchronized"));
    EXPECT_EQ(routerNow(), shopNow());

    simClock->setNtpForm(sim::SimClock::NtpForm::v6);
    simClock->setNtpEnabled(false);
    simClock->setNtpServers(QString());
    simClock->setError(-hours(2));
    EXPECT_TRUE(
        set(QStringLiteral("/system/ntp/client"), {QStringLiteral("=enabled=yes"), QStringLiteral("=servers=a.test")})
            .contains(QStringLiteral("unknown parameter servers")));
    EXPECT_FALSE(simClock->ntpEnabled()) << "a refused set changes nothing";
    simClock->setNtpReachable(false);
    EXPECT_EQ(set(QStringLiteral("/system/ntp/client"),
                  {QStringLiteral("=enabled=yes"), QStringLiteral("=server-dns-names=a.test")}),
              QString());
    EXPECT_EQ(value(QStringLiteral("/system/ntp/client"), QStringLiteral("status")), QStringLiteral("waiting"));
    EXPECT_EQ(routerNow(), shopNow().addSecs(-7200)) << "an unreachable server corrects nothing";
    simClock->setNtpReachable(true);
    EXPECT_EQ(routerNow().secsTo(shopNow()), 7200) << "until the router next looks";
    EXPECT_EQ(value(QStringLiteral("/system/ntp/client"), QStringLiteral("server-dns-names")),
              QStringLiteral("a.test"));
    EXPECT_EQ(routerNow(), shopNow());
}

TEST_F(SimClockTest, ARestartDropsSessionsRefusesLoginsAndStopsABatteryLessClock) {
    ASSERT_EQ(run(*ch, {QStringLiteral("/user/active/print")})->rows.size(), 1) << "this API session";
    auto second = channel();
    EXPECT_EQ(run(*second, {QStringLiteral("/user/active/print"), QStringLiteral("?via=api")})->rows.size(), 2);

    simClock->setBatteryLess(true);
    const QDateTime before = routerNow();
    server->restart(minutes(10));
    EXPECT_FALSE(run(*ch, {QStringLiteral("/system/clock/print")})->error.isEmpty()) << "logins refused while down";
    clock.advance(minutes(10));
    auto after = channel();
    auto clockRows = run(*after, {QStringLiteral("/system/clock/print")});
    ASSERT_EQ(clockRows->error, QString());
    EXPECT_EQ(routerNow(), before) << "the clock stood still while the router was down";
    EXPECT_EQ(routerNow().secsTo(shopNow()), 600);
    EXPECT_EQ(run(*after, {QStringLiteral("/user/active/print")})->rows.size(), 1) << "old sessions are gone";
}

TEST_F(SimClockTest, TheVersionTheApiSessionLimitAndTheFaults) {
    sim::setRouterOsVersion(router, QStringLiteral("7.16.2"));
    auto version = run(*ch, {QStringLiteral("/system/resource/print"), QStringLiteral("=.proplist=version")});
    ASSERT_EQ(version->rows.size(), 1);
    EXPECT_EQ(rowText(version->rows.first(), QStringLiteral("version")), QStringLiteral("7.16.2 (stable)"));

    sim::defineIpServices(router, 2);
    auto services = run(*ch, {QStringLiteral("/ip/service/print"), QStringLiteral("?name=api")});
    ASSERT_EQ(services->rows.size(), 1);
    EXPECT_EQ(rowText(services->rows.first(), QStringLiteral("max-sessions")), QStringLiteral("2"));
    auto second = channel();
    EXPECT_EQ(run(*second, {QStringLiteral("/system/resource/print")})->error, QString());
    auto third = channel();
    EXPECT_FALSE(run(*third, {QStringLiteral("/system/resource/print")})->error.isEmpty()) << "past max-sessions";

    for (int i = 0; i < 5; ++i) addStamped(QStringLiteral("u%1").arg(i), 600);
    sim::SimFault cut;
    cut.kind = sim::SimFault::Kind::Truncate;
    cut.command = QStringLiteral("/ip/hotspot/user/print");
    cut.afterSentences = 3;
    server->addFault(cut);
    auto count = run(*ch, {QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("=count-only=")});
    EXPECT_EQ(CommandExecutorService::countFrom(count->rows), 5) << "a count passes the cut";
    EXPECT_EQ(run(*ch, print())->rows.size(), 3);
    EXPECT_EQ(run(*ch, print())->rows.size(), 5);

    sim::SimFault trap;
    trap.kind = sim::SimFault::Kind::ApplyThenTrap;
    trap.command = QStringLiteral("/system/clock/set");
    server->addFault(trap);
    EXPECT_TRUE(set(QStringLiteral("/system/clock"), {QStringLiteral("=time-zone-name=Asia/Seoul")})
                    .contains(QStringLiteral("failure: refused")));
    EXPECT_EQ(simClock->zone(), QStringLiteral("Asia/Seoul")) << "applied all the same";
}

} // namespace
} // namespace qm::test

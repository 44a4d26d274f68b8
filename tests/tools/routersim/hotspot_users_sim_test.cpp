// What the hotspot-users screens need of the simulated router, sentence by sentence.
#include "tests/support/fake_clock.h"
#include "tools/routersim/sim_hotspot.h"
#include "tools/routersim/sim_hotspot_users.h"
#include "tools/routersim/sim_scheduler.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_system.h"

#include <gtest/gtest.h>

namespace hotspot_users_sim_test {

using namespace qm::sim;

// Only the first word of the first sentence is looked at, so a trap that comes after data rows
// does not count here. The empty check must come first, because first() may not be called on an
// empty reply.
bool trapped(const SimReply& reply) { return !reply.isEmpty() && reply.first().value(0) == QLatin1String("!trap"); }

// Gathers the names over the whole reply in the order they were sent. mid(6) drops the six
// characters of "=name=", so "=name=boss" gives "boss"; a sentence without such a word adds
// nothing.
QStringList replyNames(const SimReply& reply) {
    QStringList out;
    for (const QStringList& s : reply)
        for (const QString& w : s)
            if (w.startsWith(QLatin1String("=name="))) out << w.mid(6);
    return out;
}

// GoogleTest builds a new fixture object for each test, so the router starts afresh and users
// added by one test are not there in the next.
class HotspotUsersSim : public ::testing::Test {
protected:
    void SetUp() override {
        defineSystemMenus(router);
        MenuSpec plain;
        plain.keyField.clear();
        router.defineMenu(QStringLiteral("/ip/hotspot/active"), plain);
        router.defineMenu(QStringLiteral("/system/script/job"), plain);
        // The scheduler test counts its expected times from this 09:00:00 start, so a change here
        // must be carried over to it.
        setRouterClock(router, QDateTime(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC), SimDateForm::v7);
        // The one profile that the tests refer to by name. Its script writes "in " and the user's
        // name to the log, which is how the login test can tell that the script ran and for whom.
        router.addItem(QStringLiteral("/ip/hotspot/user/profile"),
                       {{QStringLiteral("name"), QStringLiteral("plan")},
                        {QStringLiteral("on-login"), QStringLiteral(":log info (\"in \" . $user)")}});
    }
    SimRouter router;
};

} // namespace hotspot_users_sim_test

using namespace hotspot_users_sim_test;

// The three users cover the three states a password can be in: stored but empty, not stored at
// all, and stored with text.
TEST_F(HotspotUsersSim, APasswordQueryMatchesOnlyUsersWithAPassword) {
    router.addItem(QStringLiteral("/ip/hotspot/user"),
                   {{QStringLiteral("name"), QStringLiteral("voucher")}, {QStringLiteral("password"), QString()}});
    router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QStringLiteral("old")}});
    router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QStringLiteral("boss")},
                                                        {QStringLiteral("password"), QStringLiteral("pw")}});
    // A query word with no value asks whether the property is there. An empty stored password has
    // to count as absent, so of the three users only "boss" may come back.
    EXPECT_EQ(replyNames(router.execute({QStringLiteral("/ip/hotspot/user/print"), QStringLiteral("?password")})),
              QStringList{"boss"});
}

// The same login is sent twice and only the user name differs, so the refusal can have no other
// cause than the unknown name.
TEST_F(HotspotUsersSim, AnApiLoginRunsTheProfilesScriptAndAnUnknownUserIsRefused) {
    router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QStringLiteral("DOOR1")},
                                                        {QStringLiteral("profile"), QStringLiteral("plan")}});
    const SimReply refused =
        router.execute({QStringLiteral("/ip/hotspot/active/login"), QStringLiteral("=user=NOBODY"),
                        QStringLiteral("=mac-address=AA:BB:CC:00:00:01"), QStringLiteral("=ip=10.5.50.7")});
    EXPECT_TRUE(trapped(refused));
    // A refusal must also leave no trace: a session row made before the user was looked up would
    // show here.
    EXPECT_TRUE(router.items(QStringLiteral("/ip/hotspot/active")).isEmpty());

    const SimReply ok =
        router.execute({QStringLiteral("/ip/hotspot/active/login"), QStringLiteral("=user=DOOR1"),
                        QStringLiteral("=mac-address=AA:BB:CC:00:00:01"), QStringLiteral("=ip=10.5.50.7")});
    EXPECT_FALSE(trapped(ok));
    const auto session = router.findItem(QStringLiteral("/ip/hotspot/active"), QStringLiteral("user"), "DOOR1");
    // Stops the test when there is no session, because the next lines dereference it.
    ASSERT_TRUE(session);
    EXPECT_EQ(session->value(QStringLiteral("address")), QStringLiteral("10.5.50.7"));
    EXPECT_EQ(session->value(QStringLiteral("mac-address")), QStringLiteral("AA:BB:CC:00:00:01"));
    // The whole log is searched, so the test does not depend on which other lines a login writes
    // or in what order.
    bool logged = false;
    for (const auto& row : router.items(QStringLiteral("/log")))
        logged = logged || row.value(QStringLiteral("message")) == QLatin1String("in DOOR1");
    EXPECT_TRUE(logged);
}

TEST_F(HotspotUsersSim, AUserOnAProfileOrServerThatDoesNotExistIsRefusedAsRouterOsRefusesIt) {
    router.defineMenu(QStringLiteral("/ip/hotspot/user"));
    // The server that the first case names. "hs-other" is not added anywhere, which is what makes
    // the last case fail.
    router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hs-vlan")}});
    struct Case {
        QStringList words;
        QString trap; // empty: taken
    };
    const QString profileTrap = QStringLiteral("input does not match any value of profile");
    const QString serverTrap = QStringLiteral("input does not match any value of server");
    // The "default" profile and the server "all" are accepted although this test adds neither, and
    // so is a user that names no profile or server. "Plan" differs from the existing "plan" only
    // in its capital, so the match must respect case. The last case has a valid profile, so its
    // trap can only be about the server.
    const QList<Case> cases{
        {{"=name=a", "=profile=plan", "=server=hs-vlan"}, {}},
        {{"=name=b", "=profile=default", "=server=all"}, {}},
        {{"=name=c"}, {}},
        {{"=name=d", "=profile=Plan"}, profileTrap},
        {{"=name=e", "=profile=Tom's_0:1"}, profileTrap},
        {{"=name=f", "=profile=plan", "=server=hs-other"}, serverTrap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.join(' ').toStdString());
        const SimReply reply = router.execute(QStringList{QStringLiteral("/ip/hotspot/user/add")} + c.words);
        EXPECT_EQ(trapped(reply), !c.trap.isEmpty());
        if (!c.trap.isEmpty()) {
            // The sentence is a list of words and contains() compares whole words, so the message
            // must match in full and not just in part.
            EXPECT_TRUE(reply.first().contains(QStringLiteral("=message=") + c.trap));
        }
    }
    // Only a, b and c were taken; a larger number would mean that a refused add still stored its
    // row.
    EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/user")).size(), 3);
    // A set to a missing profile changes nothing; a script's add line is refused the same way.
    EXPECT_TRUE(trapped(router.execute({"/ip/hotspot/user/set", "=numbers=a", "=profile=gone"})));
    // User a was added on "plan", so reading "plan" back shows that the refused set did not touch
    // the stored value.
    EXPECT_EQ(router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), QStringLiteral("a"))
                  ->value(QStringLiteral("profile")),
              QStringLiteral("plan"));
    // The first add sits in a :do with an empty on-error, which swallows its refusal. Without that
    // the error would end the script before the second add, and h would be missing for the wrong
    // reason.
    router.execute({"/system/script/add", "=name=s",
                    "=source=:do {/ip hotspot user add name=\"g\" profile=\"missing\"} on-error={} ; "
                    "/ip hotspot user add name=\"h\" profile=\"plan\""});
    router.execute({"/system/script/run", "=number=s"});
    EXPECT_FALSE(router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), QStringLiteral("g")));
    EXPECT_TRUE(router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), QStringLiteral("h")));
}

// The two ways to name a script are kept apart: .id takes the internal id that addItem returned,
// while number also takes the name.
TEST_F(HotspotUsersSim, ARunByIdTakesAnIdNeverAName) {
    const QString id =
        router.addItem(QStringLiteral("/system/script"),
                       {{QStringLiteral("name"), QStringLiteral("wipe")},
                        {QStringLiteral("source"), QStringLiteral("/ip hotspot user remove [find disabled=yes];")}});
    // One disabled and one enabled user, so the number of users left tells whether the script has
    // run: two before, one after.
    router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QStringLiteral("E1")},
                                                        {QStringLiteral("disabled"), QStringLiteral("true")}});
    router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QStringLiteral("V1")},
                                                        {QStringLiteral("disabled"), QStringLiteral("false")}});
    EXPECT_TRUE(trapped(router.execute({QStringLiteral("/system/script/run"), QStringLiteral("=.id=wipe")})));
    // A trap alone would not prove that nothing happened; both users must still be there.
    EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/user")).size(), 2);
    EXPECT_FALSE(trapped(router.execute({QStringLiteral("/system/script/run"), QStringLiteral("=.id=") + id})));
    // E1 is already gone when the script runs a second time, so remove gets an empty find result.
    // That must not be an error.
    EXPECT_FALSE(trapped(router.execute({QStringLiteral("/system/script/run"), QStringLiteral("=number=wipe")})));
    // An assertion that stops the test, since the next check calls first() on the same list.
    ASSERT_EQ(router.items(QStringLiteral("/ip/hotspot/user")).size(), 1) << "disabled=yes matches a stored true";
    EXPECT_EQ(router.items(QStringLiteral("/ip/hotspot/user")).first().value(QStringLiteral("name")),
              QStringLiteral("V1"));
}

// The intervals are written in two forms, "00:05:00" and "1m".
TEST_F(HotspotUsersSim, EnabledSchedulersRunTheirEventEachIntervalOnTheRoutersClock) {
    router.addItem(QStringLiteral("/system/scheduler"),
                   {{QStringLiteral("name"), QStringLiteral("tick")},
                    {QStringLiteral("interval"), QStringLiteral("00:05:00")},
                    {QStringLiteral("on-event"), QStringLiteral(":log info \"tick\"")},
                    {QStringLiteral("disabled"), QStringLiteral("false")}});
    router.addItem(QStringLiteral("/system/scheduler"),
                   {{QStringLiteral("name"), QStringLiteral("off")},
                    {QStringLiteral("interval"), QStringLiteral("1m")},
                    {QStringLiteral("on-event"), QStringLiteral(":log info \"off\"")},
                    {QStringLiteral("disabled"), QStringLiteral("true")}});
    qm::FakeClock time;
    // The fake clock drives the schedulers, and with this mode the router's own clock moves along
    // with it. The first run is due one full interval after the start, so 299 seconds give no run
    // and the 300th gives one.
    SimSchedulers schedulers(router, time, SimRouterClock::follows);
    time.advance(std::chrono::seconds(299));
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("tick")), 0);
    time.advance(std::chrono::seconds(1));
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("tick")), 1);
    EXPECT_EQ(routerClock(router), QDateTime(QDate(2026, 12, 14), QTime(9, 5), Qt::UTC)) << "the run's own time";
    time.advance(std::chrono::seconds(3600));
    // 300 + 3600 = 3900 seconds have passed, and 3900 / 300 = 13. One large step must therefore
    // run every interval it spans, not only the last.
    EXPECT_EQ(schedulers.runsOf(QStringLiteral("tick")), 13);
    EXPECT_EQ(routerClock(router), QDateTime(QDate(2026, 12, 14), QTime(10, 5), Qt::UTC));
    // The count is also kept on the scheduler's row, as text like other values.
    EXPECT_EQ(router.findItem(QStringLiteral("/system/scheduler"), QStringLiteral("name"), "tick")->value("run-count"),
              QStringLiteral("13"));
    // With its interval of one minute, "off" would have been due 65 times by now, so a zero here
    // is no accident of timing.
    int offs = 0;
    for (const auto& row : router.items(QStringLiteral("/log")))
        offs += row.value(QStringLiteral("message")) == QLatin1String("off") ? 1 : 0;
    EXPECT_EQ(offs, 0) << "a disabled scheduler never runs";
}

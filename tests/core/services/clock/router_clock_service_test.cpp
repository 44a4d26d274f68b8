// The router clock service over a loopback API session to a simulated router
// whose clock runs on the fake clock.
#include "core/services/clock/router_clock_service.h"
#include "core/utils/failure_text.h"
#include "tests/tools/routersim/clock_sim_fixture.h"

namespace qm::test {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The service gets this list in SetUp, and the tests compare it with what the router's NTP client
// holds after a fix, so both sides of the check come from one constant.
const QString kServers = QStringLiteral("ntp-a.test,ntp-b.test,ntp-c.test");

// Returns false for an empty optional without recording a failure here, so the caller has to wrap
// the call in EXPECT_TRUE. On a wrong prefix the inner EXPECT prints the full text, which a bare
// true or false at the call site would hide.
bool startsWith(const std::optional<QString>& text, const char* prefix) {
    if (!text) return false;
    EXPECT_TRUE(text->startsWith(QLatin1String(prefix))) << text->toStdString();
    return text->startsWith(QLatin1String(prefix));
}

class RouterClockServiceTest : public ClockSimFixture {
protected:
    // The base set-up has to run first: the service is built from `*ch`, which is dereferenced on
    // the spot.
    void SetUp() override {
        ClockSimFixture::SetUp();
        service = std::make_unique<RouterClockService>(*ch, clock, kServers);
    }

    ClockReading read() { return await(service->read()); }
    // Reads the router and hands that reading straight to the fix, so the commands of the read
    // also land in the server's received list. Tests that must prove the fix alone sent nothing
    // call `service->read()` and `service->fix()` apart and clear the list in between.
    ClockFixResult fix() { return await(service->fix(read())); }
    // The result of the zone lookup is dereferenced directly, so the name has to be one that
    // clockZoneNamed finds.
    ClockFixResult setZone(const char* name) { return await(service->setZone(*clockZoneNamed(QLatin1String(name)))); }
    // The service takes the target as a callable, not as a value. This helper returns the same
    // fixed moment however often or late it is called, so the expected shift can be worked out
    // from `target` alone.
    ClockFixResult setTimeByHand(QDateTime target) {
        return await(service->setTimeByHand([target] { return target; }));
    }
    // Queues a fault for the next requests with this command. The default answers with a trap and
    // the command takes no effect; ApplyThenTrap lets it take effect first and then traps, which
    // is how the tests tell "refused" from "reported as refused but done". `times` is how many
    // requests the fault is good for.
    void refuse(const QString& command, sim::SimFault::Kind kind = sim::SimFault::Kind::Trap, int times = 1) {
        sim::SimFault f;
        f.kind = kind;
        f.command = command;
        f.message = QStringLiteral("failure: not now");
        f.times = times;
        server->addFault(f);
    }

    // The router restarts on the next clock write and answers again after `down`.
    void restartOnClockSet(std::chrono::milliseconds down) {
        sim::SimFault f;
        f.kind = sim::SimFault::Kind::Restart;
        f.command = QStringLiteral("/system/clock/set");
        f.delay = down;
        server->addFault(f);
    }

    // Reads of the whole voucher list (the count among them), not of one voucher by its id.
    int listReads() const {
        // The move reads a voucher again by its id just before writing it, so a plain count of
        // print commands would grow with the number of vouchers moved. Leaving out the sentences
        // with `?.id=` keeps the count query and the list passes.
        int n = 0;
        for (const auto& sentence : server->received())
            if (!sentence.words.isEmpty() && sentence.words.first() == QLatin1String("/ip/hotspot/user/print") &&
                !sentence.words.join(QLatin1Char(' ')).contains(QLatin1String("?.id=")))
                ++n;
        return n;
    }

    std::unique_ptr<RouterClockService> service;
};

TEST_F(RouterClockServiceTest, ReadsTheClockZoneAndNtpInBothForms) {
    struct Case {
        sim::SimDateForm dateForm;
        sim::SimClock::NtpForm ntpForm;
        RouterDateFormat format;
    };
    // Date form and NTP form change together here; the mixed pairs are covered by the fix test
    // below.
    const Case cases[] = {{sim::SimDateForm::v6, sim::SimClock::NtpForm::v6, RouterDateFormat::legacy},
                          {sim::SimDateForm::v7, sim::SimClock::NtpForm::v7, RouterDateFormat::iso}};
    for (const Case& c : cases) {
        simClock->setDateForm(c.dateForm);
        simClock->setNtpForm(c.ntpForm);
        simClock->setZone(QStringLiteral("Asia/Bangkok"));
        simClock->setNtpEnabled(true);
        simClock->setNtpServers(kServers);
        // NTP is on but unreachable, so the error set next survives until the read. Once NTP is
        // reachable the simulated clock is put right and the error is gone.
        simClock->setNtpReachable(false);
        simClock->setError(-minutes(5));
        const ClockReading r = read();
        ASSERT_TRUE(r.usable()) << r.error.value_or(QString()).toStdString();
        EXPECT_EQ(r.dateFormat, c.format);
        EXPECT_EQ(r.routerTime, routerNow());
        EXPECT_EQ(r.trueTime, shopNow());
        // Yangon is at +06:30 and Bangkok at +07:00, so a right clock in Bangkok shows 1800 s more
        // than the shop. Being 300 s slow brings that down to a skew of 1500 s. Skew is therefore
        // measured between wall clocks, with the zone difference in it.
        EXPECT_EQ(r.skewSeconds(), 30 * 60 - 5 * 60) << "Bangkok is half an hour ahead, the clock 5 min behind";
        EXPECT_EQ(r.zoneName, QStringLiteral("Asia/Bangkok"));
        EXPECT_EQ(r.zoneAutodetect, false);
        EXPECT_EQ(r.gmtOffset, hours(7));
        EXPECT_EQ(r.dstActive, false);
        EXPECT_EQ(r.ntpEnabled, true);
        EXPECT_EQ(r.ntpSynced, false);
    }
    simClock->setNtpReachable(true);
    EXPECT_EQ(read().ntpSynced, true);
    // NTP corrects the instant but not the zone, so the 300 s error disappears and the 1800 s
    // between the two zones stays.
    EXPECT_EQ(read().skewSeconds(), 30 * 60) << "a reachable NTP put the clock right";

    // A router without the NTP menu still gives a usable reading. The two NTP fields become empty,
    // which means "unknown" and must not be taken for "off".
    router.setHandler(QStringLiteral("/system/ntp/client/print"),
                      [](sim::SimRouter&, const sim::SimRequest&) -> sim::SimReply {
                          throw sim::SimTrap(QStringLiteral("no such command"));
                      });
    const ClockReading noNtp = read();
    EXPECT_TRUE(noNtp.usable());
    EXPECT_EQ(noNtp.ntpEnabled, std::nullopt);
    EXPECT_EQ(noNtp.ntpSynced, std::nullopt);

    // The date has the right shape but names a day that does not exist, so it has to be rejected
    // by value and not just by pattern. The error quotes date and time as the router sent them.
    router.setLiveValues(QStringLiteral("/system/clock"),
                         {[](const sim::SimItem&) {
                              return sim::SimItem{{QStringLiteral("date"), QStringLiteral("2026-02-30")},
                                                  {QStringLiteral("time"), QStringLiteral("10:00:00")}};
                          },
                          {}});
    EXPECT_EQ(read().error, QStringLiteral("The router reported a date this app could not read (\"2026-02-30 "
                                           "10:00:00\")."));
}

// A router two hours off, both date forms and both NTP forms: every voucher
// keeps its time left to the second, stamps and clock in the shift's order.
TEST_F(RouterClockServiceTest, FixKeepsEveryVouchersTimeLeftAndTurnsNtpOn) {
    struct Case {
        sim::SimDateForm dateForm;
        sim::SimClock::NtpForm ntpForm;
        std::chrono::milliseconds error;
    };
    // The four cases mix the date and NTP forms and run both directions. The shift is the error
    // with its sign turned: a router two hours behind (-2 h) is moved by +2 h, one two hours ahead
    // by -2 h.
    const Case cases[] = {{sim::SimDateForm::v7, sim::SimClock::NtpForm::v7, -hours(2)},
                          {sim::SimDateForm::v6, sim::SimClock::NtpForm::v6, -hours(2)},
                          {sim::SimDateForm::v6, sim::SimClock::NtpForm::v7, hours(2)},
                          {sim::SimDateForm::v7, sim::SimClock::NtpForm::v6, hours(2)}};
    for (const Case& c : cases) {
        router.clearMenu(QStringLiteral("/ip/hotspot/user"));
        server->clearReceived();
        simClock->setDateForm(c.dateForm);
        simClock->setNtpForm(c.ntpForm);
        simClock->setNtpEnabled(false);
        simClock->setNtpServers(QString());
        // The previous case left the router fixed and with NTP on. NTP off, an empty server list
        // and a fresh router time have to come before the new error, or the checks on NTP and
        // shift could pass on leftovers.
        simClock->setRouterTime(shopNow());
        simClock->setError(c.error);
        // Six users cover the kinds of row the move has to tell apart: a stamp in comment and
        // e-mail, in the comment alone, in the e-mail alone, no stamp yet, a stamp with an
        // impossible date, and a disabled user.
        addStamped(QStringLiteral("both"), 5400, true);
        addStamped(QStringLiteral("comment"), 600);
        addUser(QStringLiteral("mailonly"), QStringLiteral("-ut:3600"), voucherEmail(routerNow().addSecs(7200)));
        addUser(QStringLiteral("fresh"), QStringLiteral("printed"), voucherEmail(std::nullopt));
        addUser(QStringLiteral("broken"), QStringLiteral("-et:2026-02-30 10:00:00"), voucherEmail(std::nullopt));
        const QString offText = QStringLiteral("-et:") + etText(routerNow().addSecs(100));
        addUser(QStringLiteral("off"), offText, voucherEmail(std::nullopt), QStringLiteral("yes"));

        const ClockFixResult r = fix();
        EXPECT_EQ(r.error, std::nullopt) << r.error.value_or(QString()).toStdString();
        EXPECT_TRUE(r.changed);
        EXPECT_FALSE(r.unconfirmed);
        EXPECT_EQ(r.shift, -c.error);
        // The count covers "both", "comment" and "mailonly". "broken" has a stamp that cannot be
        // read, so it is named in `notMoved`; "fresh" has nothing to move and "off" is disabled,
        // so neither is counted or named.
        EXPECT_EQ(r.movedCount, 3);
        EXPECT_EQ(r.notMoved, QStringList{QStringLiteral("broken")});
        EXPECT_TRUE(r.leftMoved.isEmpty());

        EXPECT_EQ(routerNow(), shopNow()) << "the router is on Myanmar time";
        EXPECT_EQ(leftOf(QStringLiteral("both")), 5400);
        EXPECT_EQ(leftOf(QStringLiteral("both"), true), 5400);
        EXPECT_EQ(leftOf(QStringLiteral("comment")), 600);
        EXPECT_EQ(leftOf(QStringLiteral("mailonly"), true), 7200);
        // Each text is the comment and the e-mail joined by a bar, so one comparison checks both
        // fields. That is why the expected texts below contain or end in `|`.
        const auto users = userTexts();
        EXPECT_EQ(users.value(QStringLiteral("fresh")), QStringLiteral("printed|") + voucherEmail(std::nullopt));
        EXPECT_TRUE(users.value(QStringLiteral("off")).startsWith(offText)) << "a disabled user is not touched";
        EXPECT_TRUE(users.value(QStringLiteral("mailonly")).startsWith(QStringLiteral("-ut:3600|")));

        EXPECT_TRUE(simClock->ntpEnabled());
        EXPECT_EQ(simClock->ntpServers(), kServers);
        EXPECT_EQ(simClock->zone(), QStringLiteral("Asia/Yangon"));
        const int firstStamp = firstReceived(QStringLiteral("/ip/hotspot/user/set"));
        const int firstClock = firstReceived(QStringLiteral("/system/clock/set"));
        // Both commands must really have been seen before their positions are compared. A negative
        // index for a stamp write that was not sent would otherwise pass the "stamps first" check.
        ASSERT_GE(firstStamp, 0);
        ASSERT_GE(firstClock, 0);
        // The order keeps vouchers from looking expired halfway through. Take 600 s left and a
        // jump of 7200 s forward: with the clock moved first, the voucher would be 6600 s past its
        // end until its stamp followed. Going back, moving the stamp first would give the same 600
        // - 7200 = -6600 s, so there the clock leads.
        if (c.error.count() < 0)
            EXPECT_LT(firstStamp, firstClock) << "going forward, the stamps move first";
        else
            EXPECT_GT(firstStamp, firstClock) << "going back, the clock moves first";
    }
}

// With a shift of zero no stamp has to change, so the vouchers are not even counted. The clock is
// still written and NTP still switched on, because a clock that is right now may drift again
// without it.
TEST_F(RouterClockServiceTest, AZeroFixReadsNoUsersAndAnEmptyRouterReadsNoRows) {
    addStamped(QStringLiteral("a"), 600);
    const ClockFixResult zero = fix();
    EXPECT_TRUE(zero.changed);
    EXPECT_EQ(zero.shift.count(), 0);
    EXPECT_EQ(server->countReceived(QStringLiteral("/ip/hotspot/user/print")), 0);
    EXPECT_GE(server->countReceived(QStringLiteral("/system/clock/set")), 1);
    EXPECT_TRUE(simClock->ntpEnabled());

    router.clearMenu(QStringLiteral("/ip/hotspot/user"));
    addStamped(QStringLiteral("gone"), 600);
    // The one voucher is disabled through its row id. The single print checked below shows that
    // the count came back as zero, so disabled users are not part of it and no list pass follows.
    router.updateItem(QStringLiteral("/ip/hotspot/user"),
                      router.items(QStringLiteral("/ip/hotspot/user"))[0].value(QStringLiteral(".id")),
                      {{QStringLiteral("disabled"), QStringLiteral("yes")}});
    server->clearReceived();
    simClock->setNtpEnabled(false);
    simClock->setError(-minutes(10));
    const ClockFixResult none = fix();
    EXPECT_TRUE(none.changed);
    EXPECT_EQ(none.movedCount, 0);
    EXPECT_EQ(server->countReceived(QStringLiteral("/ip/hotspot/user/print")), 1) << "the count only";
}

// A pass may come back short; the list is read again until every voucher was
// seen, at most 8 times.
TEST_F(RouterClockServiceTest, ShortPrintsAreReadAgainAndAPartialListMovesNothing) {
    simClock->setError(-minutes(20));
    // The names are padded to three digits, v000 to v499, and each voucher has its own time left:
    // v000 has 3600 s and v499 has 3600 + 499 = 4099 s. A stamp written to the wrong voucher would
    // show up in the checks on the first and the last.
    for (int i = 0; i < 500; ++i) addStamped(QStringLiteral("v%1").arg(i, 3, 10, QLatin1Char('0')), 3600 + i);
    const auto before = userTexts();
    // Ends the reply to a print after `rows` sentences, for `times` requests.
    auto cut = [&](int rows, int times) {
        sim::SimFault f;
        f.kind = sim::SimFault::Kind::Truncate;
        f.command = QStringLiteral("/ip/hotspot/user/print");
        f.afterSentences = rows;
        f.times = times;
        server->addFault(f);
    };

    // The first pass yields 300 rows, the second 450, the third the full 500. With the count that
    // makes four reads, so the cuts are spent on list passes and not on the count reply.
    cut(300, 1);
    cut(450, 1);
    const ClockFixResult r = fix();
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_EQ(r.movedCount, 500);
    EXPECT_EQ(listReads(), 4) << "the count and three passes";
    EXPECT_EQ(leftOf(QStringLiteral("v000")), 3600);
    EXPECT_EQ(leftOf(QStringLiteral("v499")), 4099);

    // Forward: the stamps go first, so a partial list stops the whole fix.
    const auto moved = userTexts();
    server->clearReceived();
    // The fix above switched NTP on, and a reachable NTP would wipe out the new error before the
    // fix could see it.
    simClock->setNtpEnabled(false);
    simClock->setError(-minutes(20));
    const QDateTime behind = routerNow();
    // All eight passes stop after 499 rows, so the list stays one voucher short up to the limit of
    // passes. One unseen voucher is enough to refuse, since its stamp would stay on the old time
    // after the clock jumped.
    cut(499, 8);
    const ClockFixResult partial = fix();
    EXPECT_FALSE(partial.changed);
    EXPECT_EQ(partial.error, QStringLiteral("The vouchers could not be read in full, so the clock was left alone: read "
                                            "499 of 500 vouchers in 8 passes; refusing to move the clock on a partial "
                                            "list"));
    // The count and eight passes. The plain counter will do here, because nothing is moved and so
    // no voucher is read by its id.
    EXPECT_EQ(server->countReceived(QStringLiteral("/ip/hotspot/user/print")), 9);
    EXPECT_EQ(server->countReceived(QStringLiteral("/ip/hotspot/user/set")), 0);
    EXPECT_EQ(server->countReceived(QStringLiteral("/system/clock/set")), 0);
    EXPECT_EQ(userTexts(), moved);
    EXPECT_EQ(routerNow(), behind);

    // Back: the clock goes first and stays set; the vouchers stay unmoved.
    simClock->setError(minutes(20));
    cut(499, 8);
    const ClockFixResult late = fix();
    // `changed` and `error` are both set: the clock landed, the vouchers did not follow. A caller
    // that looks at `changed` alone would miss the stale stamps.
    EXPECT_TRUE(late.changed);
    ASSERT_TRUE(late.error);
    EXPECT_TRUE(late.error->startsWith(
        QStringLiteral("The clock was set, but the vouchers could not all be moved with it, so some are still on the "
                       "old times: read 499 of 500")));
    EXPECT_EQ(routerNow(), shopNow());
    EXPECT_EQ(userTexts(), moved);
    // Guards the comparisons above: the first fix really rewrote the stamps, so `moved` is not
    // just the starting state under another name.
    EXPECT_NE(moved, before);
}

TEST_F(RouterClockServiceTest, ACountlessReplyStopsTheFixBeforeAnyWrite) {
    addStamped(QStringLiteral("a"), 600);
    // The reply ends without a count. That is not the same as a count of zero, which lets a fix go
    // on with nothing to move: without a total there is no way to tell a complete list from a
    // short one. The error is negative, so the list is needed before the clock is written.
    router.setHandler(QStringLiteral("/ip/hotspot/user/print"),
                      [](sim::SimRouter&, const sim::SimRequest&) { return sim::SimRouter::doneReply(); });
    simClock->setError(-minutes(3));
    const auto before = userTexts();
    const ClockFixResult r = fix();
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(r.error, QStringLiteral("The vouchers could not be read in full, so the clock was left alone: the router "
                                      "did not say how many vouchers it has, so this build cannot prove it has seen "
                                      "them all"));
    EXPECT_EQ(server->countReceived(QStringLiteral("/system/clock/set")), 0);
    EXPECT_EQ(userTexts(), before);
}

TEST_F(RouterClockServiceTest, AWipeInsideTheJumpRefusesTheFixBeforeAnyWrite) {
    addStamped(QStringLiteral("a"), 600);
    simClock->setError(-hours(2));
    // The reading is taken apart from the fix so the received list can be cleared after it. The
    // empty list checked below then proves that the refusal sends no command at all, not even a
    // read.
    const ClockReading r = read();
    const QDateTime wipe = r.routerTime->addSecs(60);
    server->clearReceived();
    const ClockFixResult refused = await(service->fix(r, wipe));
    EXPECT_FALSE(refused.changed);
    // The refused result still carries the shift the fix would have made: the clock is 2 h behind,
    // and a wipe 60 s after the router's present time lies inside those 2 h.
    EXPECT_EQ(refused.shift, hours(2));
    EXPECT_EQ(refused.error, QStringLiteral("A voucher wipe is scheduled inside the time this fix would skip. Cancel "
                                            "it or set it again from the Vouchers screen, then fix the clock."));
    EXPECT_TRUE(server->received().isEmpty());

    // Going back skips no time, so a wipe 60 s ahead of the router's clock does not stand in the
    // way.
    simClock->setError(hours(2));
    const ClockReading ahead = read();
    EXPECT_TRUE(await(service->fix(ahead, ahead.routerTime->addSecs(60))).changed);
}

// A forward jump over the start of a change's automatic restore would set it off
// at once (the migration's rollback loads its backup and restarts the router).
TEST_F(RouterClockServiceTest, ARestoreArmedInsideTheJumpRefusesTheFixBeforeAnyWrite) {
    struct Case {
        const char* name;
        const char* scheduler;
        int startInSeconds;
        const char* interval;
        bool disabled;
        bool refused;
    };
    // The jump covers 7200 s from the router's present time. Starts at 600 s and 60 s fall inside
    // it, one at 3 * 3600 = 10800 s falls after it. Inside the jump, a repeating interval, the
    // disabled flag or a name that is not one of the restore names lets the fix pass. An interval
    // of "0s" and an empty one both count as not repeating.
    const Case cases[] = {
        {"the migration's rollback inside the jump", "qm_rollback", 600, "0s", false, true},
        {"a port's restore inside the jump", "qm-port-restore-ether3", 60, "", false, true},
        {"a rollback after the jump's end", "qm_rollback", 3 * 3600, "0s", false, false},
        {"a repeating scheduler of the app", "qm_vv_cycle", 600, "5m", false, false},
        {"a disabled restore", "qm_rollback", 600, "0s", true, false},
        {"the shop's own scheduler", "nightly-backup", 600, "0s", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows of earlier cases have to go, or a restore left from a refused case would also
        // refuse the next one.
        for (const auto& row : router.items(QStringLiteral("/system/scheduler")))
            router.removeItem(QStringLiteral("/system/scheduler"), row.value(QStringLiteral(".id")));
        simClock->setError(-hours(2));
        const ClockReading r = read();
        // The start is counted from the router's own wrong time, since that is the clock its
        // scheduler runs by.
        const QDateTime at = r.routerTime->addSecs(c.startInSeconds);
        router.addItem(QStringLiteral("/system/scheduler"),
                       {{QStringLiteral("name"), QString::fromLatin1(c.scheduler)},
                        {QStringLiteral("start-date"), at.date().toString(QStringLiteral("yyyy-MM-dd"))},
                        {QStringLiteral("start-time"), at.time().toString(QStringLiteral("HH:mm:ss"))},
                        {QStringLiteral("interval"), QString::fromLatin1(c.interval)},
                        {QStringLiteral("disabled"), c.disabled ? QStringLiteral("true") : QStringLiteral("false")}});
        // Cleared after the read, so the counts below cover the fix alone.
        server->clearReceived();
        const ClockFixResult result = await(service->fix(r));
        EXPECT_EQ(result.changed, !c.refused) << (result.error ? result.error->toStdString() : std::string());
        if (c.refused) {
            ASSERT_TRUE(result.error);
            EXPECT_TRUE(result.error->startsWith(QStringLiteral("An automatic restore (") +
                                                 QString::fromLatin1(c.scheduler) + QStringLiteral(" at ")))
                << result.error->toStdString();
            EXPECT_EQ(server->countReceived(QStringLiteral("/system/clock/set")), 0);
            EXPECT_EQ(server->countReceived(QStringLiteral("/ip/hotspot/user/set")), 0);
        }
    }

    // Back in time nothing fires early: the fix goes on.
    simClock->setError(hours(2));
    const ClockReading ahead = read();
    // The start lies 600 s before the router's present time. After the clock goes back by 7200 s
    // it is 6600 s in the future again, and the fix is still allowed.
    router.addItem(
        QStringLiteral("/system/scheduler"),
        {{QStringLiteral("name"), QStringLiteral("qm_rollback")},
         {QStringLiteral("start-date"), ahead.routerTime->date().toString(QStringLiteral("yyyy-MM-dd"))},
         {QStringLiteral("start-time"), ahead.routerTime->addSecs(-600).time().toString(QStringLiteral("HH:mm:ss"))},
         {QStringLiteral("interval"), QStringLiteral("0s")}});
    EXPECT_TRUE(await(service->fix(ahead)).changed);
}

// The mended fix: a refused clock step after the stamp step puts the stamps
// back unless a read-back shows the clock landed; without a read-back the fix
// is unconfirmed and names every moved voucher.
// The stamps go first (the clock goes forward); a clock step that fails then
// leaves them moved and counted, and the result says the router refused it,
// unless the read-back shows the clock moved all the same.
TEST_F(RouterClockServiceTest, AFailedClockStepAfterTheStampsLeavesThemMovedUnlessTheClockLanded) {
    struct Case {
        const char* name;
        // The fault is armed through a function so that it can be queued after the vouchers are
        // set up and right before the fix. A fault object alone would not do, as one case needs
        // two of them in order.
        std::function<void()> fault;
        bool landed;
    };
    const Case cases[] = {
        {"refused", [this] { refuse(QStringLiteral("/system/clock/set")); }, false},
        {"trapped after it took",
         [this] {
             // The zone write passes; the date/time write traps after taking effect.
             sim::SimFault pass;
             // Faults on the same command are used up in the order they were added. This one has
             // no harmful effect and is spent on the zone write, which leaves the second fault for
             // the date and time write.
             pass.kind = sim::SimFault::Kind::Delay;
             pass.command = QStringLiteral("/system/clock/set");
             server->addFault(pass);
             refuse(QStringLiteral("/system/clock/set"), sim::SimFault::Kind::ApplyThenTrap);
         },
         true},
        {"router restarts: nothing read back",
         [this] {
             sim::SimFault restart;
             restart.kind = sim::SimFault::Kind::Restart;
             restart.command = QStringLiteral("/system/clock/set");
             // The restart lasts as long as the clock is advanced at the end of the case, so the
             // router answers again before the next case begins.
             restart.delay = minutes(2);
             server->addFault(restart);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        router.clearMenu(QStringLiteral("/ip/hotspot/user"));
        simClock->setNtpEnabled(false);
        simClock->setError(-hours(2));
        addStamped(QStringLiteral("a"), 600, true);
        // Blanks around the stamps, a tab and trailing text must not keep a voucher from being
        // moved. The comment ends at 20:00 and the e-mail at 21:00, so the two fields hold
        // different times and have to be shifted one by one.
        addUser(QStringLiteral("odd"), QStringLiteral("  -et:2026-12-14 20:00:00\tx  "),
                QStringLiteral(" ") + voucherEmail(QDateTime(QDate(2026, 12, 14), QTime(21, 0), Qt::UTC)) +
                    QStringLiteral("  "));
        const auto before = userTexts();
        c.fault();
        const ClockFixResult r = fix();
        EXPECT_FALSE(r.unconfirmed);
        EXPECT_TRUE(r.leftMoved.isEmpty());
        // The count is of vouchers, not of stamps: "a" and "odd" carry two stamps each and still
        // count as two. The write count below is two as well, so comment and e-mail of a voucher
        // go out in one write.
        EXPECT_EQ(r.movedCount, 2);
        EXPECT_EQ(r.changed, c.landed);
        if (c.landed) {
            EXPECT_EQ(r.error, std::nullopt) << r.error.value_or(QString()).toStdString();
            EXPECT_EQ(leftOf(QStringLiteral("a")), 600);
            EXPECT_EQ(routerNow(), shopNow());
        } else {
            // The fix stops at the failed clock step, so NTP is not switched on. Doing so with the
            // stamps already moved would change the clock behind a result that says it was
            // refused.
            EXPECT_TRUE(startsWith(r.error, "The router refused the clock change: "));
            EXPECT_FALSE(simClock->ntpEnabled());
        }
        clock.advance(minutes(2));
        EXPECT_NE(userTexts(), before) << "the moved stamps stay moved";
        EXPECT_EQ(server->countReceived(QStringLiteral("/ip/hotspot/user/set")), 2) << "nothing is put back";
        // The write count is checked per case, so the list has to start empty each time.
        server->clearReceived();
    }
}

// The fix's zone write whose reply is lost: read back, a router that took it
// gets its time too, instead of a refusal on a router whose zone (and so its
// wall clock) already moved.
TEST_F(RouterClockServiceTest, AFixZoneWriteWhoseReplyIsLostIsJudgedByReadingTheClock) {
    struct Case {
        const char* name;
        sim::SimFault::Kind kind;
        bool landed;
    };
    const Case cases[] = {
        {"lost after it took", sim::SimFault::Kind::DropAfter, true},
        {"lost before it took", sim::SimFault::Kind::Raw, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        router.clearMenu(QStringLiteral("/ip/hotspot/user"));
        simClock->setNtpEnabled(false);
        simClock->setZone(QStringLiteral("Asia/Bangkok"));
        // Bangkok is 1800 s ahead of the shop and the clock 7200 s slow, so the wall clock is 5400
        // s behind. The fix goes forward by 90 minutes and the stamp is moved before the zone is
        // written, although the zone change by itself turns the clock back half an hour.
        simClock->setError(-hours(2));
        addStamped(QStringLiteral("a"), 600, true);
        const auto before = userTexts();
        const QDateTime wall = routerNow();
        server->clearReceived();
        sim::SimFault lost;
        lost.kind = c.kind;
        lost.command = QStringLiteral("/system/clock/set");
        lost.closeAfter = true;
        server->addFault(lost);

        const ClockFixResult r = fix();
        // The date and time are written with the same command, so the zone writes are picked out
        // by their time-zone-name word.
        int zoneWrites = 0;
        for (const auto& sent : server->received())
            if (sent.words.value(0) == QLatin1String("/system/clock/set") &&
                sent.words.contains(QStringLiteral("=time-zone-name=Asia/Yangon")))
                ++zoneWrites;
        EXPECT_EQ(zoneWrites, 1) << "the zone write is not sent twice";
        if (c.landed) {
            EXPECT_TRUE(r.changed);
            EXPECT_EQ(r.error, std::nullopt) << r.error.value_or(QString()).toStdString();
            EXPECT_EQ(routerNow(), shopNow());
            EXPECT_EQ(leftOf(QStringLiteral("a")), 600);
            EXPECT_EQ(leftOf(QStringLiteral("a"), true), 600);
        } else {
            EXPECT_FALSE(r.changed);
            EXPECT_TRUE(startsWith(r.error, "The router refused the clock change: "));
            EXPECT_EQ(simClock->zone(), QStringLiteral("Asia/Bangkok"));
            EXPECT_EQ(routerNow(), wall);
            // The stamp moved before the zone write failed. `changed` is false while `movedCount`
            // is 1, and the two together tell the caller that the vouchers are ahead of the clock.
            EXPECT_NE(userTexts(), before) << "the moved stamps stay moved";
            EXPECT_EQ(r.movedCount, 1);
        }
    }
}

// A voucher write whose reply is lost after the router took it: the voucher is
// read back, so it counts as moved (or put back) and a refused clock step puts
// it back with the others instead of leaving it moved under "not moved".
TEST_F(RouterClockServiceTest, AVoucherWriteWhoseReplyIsLostIsJudgedByReadingTheVoucher) {
    struct Case {
        const char* name;
        int passedWrites; // voucher writes answered before the one whose reply is lost
        bool clockRefused;
    };
    // With two vouchers, writes 1 and 2 are the moves and 3 and 4 the put-backs. Letting 0 writes
    // pass loses the reply of the first move; letting 2 pass loses the reply of the first
    // put-back.
    const Case cases[] = {
        {"move lost, clock set", 0, false},
        {"move lost, zone refused", 0, true},
        {"put-back lost, zone refused", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        router.clearMenu(QStringLiteral("/ip/hotspot/user"));
        server->clearReceived();
        simClock->setNtpEnabled(false);
        // The fix when the clock is set; a zone change (which puts the stamps back) when it is refused.
        if (c.clockRefused)
            simClock->setZone(QStringLiteral("Asia/Dhaka"));
        else
            simClock->setError(-hours(2));
        addStamped(QStringLiteral("a"), 600, true);
        addStamped(QStringLiteral("b"), 900);
        const auto before = userTexts();

        sim::SimFault lost;
        lost.kind = sim::SimFault::Kind::DropAfter;
        lost.command = QStringLiteral("/ip/hotspot/user/set");
        lost.after = c.passedWrites;
        server->addFault(lost);
        if (c.clockRefused) refuse(QStringLiteral("/system/clock/set"));

        const ClockFixResult r = c.clockRefused ? setZone("Asia/Yangon") : fix();
        EXPECT_TRUE(r.notMoved.isEmpty()) << r.notMoved.join(QLatin1Char(',')).toStdString();
        // An empty `leftMoved` in the refused cases means the put-back with the lost reply was
        // read back and found done. Without that read, the voucher would be reported as left on
        // the new time although it is not.
        EXPECT_TRUE(r.leftMoved.isEmpty()) << r.leftMoved.join(QLatin1Char(',')).toStdString();
        if (c.clockRefused) {
            EXPECT_FALSE(r.changed);
            EXPECT_EQ(userTexts(), before) << "every voucher back as it was";
        } else {
            EXPECT_TRUE(r.changed);
            EXPECT_EQ(r.error, std::nullopt) << r.error.value_or(QString()).toStdString();
            EXPECT_EQ(r.movedCount, 2);
            EXPECT_EQ(leftOf(QStringLiteral("a")), 600);
            EXPECT_EQ(leftOf(QStringLiteral("a"), true), 600);
            EXPECT_EQ(leftOf(QStringLiteral("b")), 900);
        }
        // Two moves and two put-backs make four writes when the clock is refused, two moves when
        // it is set. A resend after the lost reply would raise the number.
        EXPECT_EQ(server->countReceived(QStringLiteral("/ip/hotspot/user/set")), c.clockRefused ? 4 : 2)
            << "no voucher write is sent twice";
    }
}

// A put-back reads the voucher first: a stamp the router's own scripts changed
// since the move (the on-login script stamping it) is left as it is, and the
// voucher is named as not put back; the field this run still holds goes back.
TEST_F(RouterClockServiceTest, APutBackLeavesAStampTheRouterChangedSinceTheMove) {
    // From +06:00 the stamps move first; the zone write is then refused.
    simClock->setZone(QStringLiteral("Asia/Dhaka"));
    const QString a = addStamped(QStringLiteral("a"), 600, true);
    addStamped(QStringLiteral("b"), 900, true);
    const auto before = userTexts();
    const QString loggedIn = QStringLiteral("-at:") + etText(routerNow()) + QStringLiteral(" -et:") +
                             etText(routerNow().addSecs(3600)) + QStringLiteral(" -dl:500");
    // The handler stands in for the zone write: it stamps "a" as a login would and then refuses.
    // The login thus falls exactly between the move of the stamps and their put-back, and the zone
    // stays as it was.
    router.setHandler(QStringLiteral("/system/clock/set"),
                      [a, loggedIn](sim::SimRouter& r, const sim::SimRequest&) -> sim::SimReply {
                          r.updateItem(QStringLiteral("/ip/hotspot/user"), a, {{QStringLiteral("comment"), loggedIn}});
                          throw sim::SimTrap(QStringLiteral("failure: not now"));
                      });

    const ClockFixResult r = setZone("Asia/Yangon");
    EXPECT_FALSE(r.changed);
    // "a" is named although its e-mail did go back. One field that could not be restored is enough
    // to list the voucher, as its stamps no longer match their state before the run.
    EXPECT_EQ(r.leftMoved, QStringList{QStringLiteral("a")});
    const auto after = userTexts();
    // The part after the first bar is the e-mail. The expected text joins the router's new comment
    // with the e-mail from before the run, which shows that the put-back decides field by field.
    EXPECT_EQ(after.value(QStringLiteral("a")),
              loggedIn + QLatin1Char('|') + before.value(QStringLiteral("a")).section(QLatin1Char('|'), 1))
        << "the router's stamp stays; the e-mail this run moved goes back";
    EXPECT_EQ(after.value(QStringLiteral("b")), before.value(QStringLiteral("b")));
}

// The move reads each voucher just before its write: one the router's own
// on-login script stamped again after the long read of every voucher is moved
// from what it holds now while the clock has not moved yet, and left as the
// router wrote it (and named) once the clock has moved.
TEST_F(RouterClockServiceTest, TheMoveTakesAVoucherAsTheRouterHoldsItJustBeforeItsWrite) {
    struct Case {
        const char* name;
        std::chrono::milliseconds error;
        qint64 leftOfStamped;
        QStringList notMoved;
    };
    // Going forward, b's new stamp is on the old clock, so it needs the 2 h like the others and
    // keeps its 1800 s. Going back, the clock has already moved when b logs in and the new stamp
    // is right as it is; shifting it by -2 h would leave 1800 - 7200 = -5400 s.
    const Case cases[] = {
        {"stamps first (clock goes forward)", -hours(2), 1800, {}},
        {"clock first (clock goes back)", hours(2), 1800, {QStringLiteral("b")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        router.clearMenu(QStringLiteral("/ip/hotspot/user"));
        simClock->setNtpEnabled(false);
        simClock->setError(c.error);
        const QString a = addStamped(QStringLiteral("a"), 600, true);
        addStamped(QStringLiteral("b"), 900, true);
        const QString bId =
            router.findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), QStringLiteral("b"))
                ->value(QStringLiteral(".id"));
        // While a is written, b logs in: the on-login script stamps it from the router's clock.
        bool stamped = false;
        // The filter runs before the request is carried out, so b changes after the list was read
        // and before its own write. The flag limits this to the first write to "a", and the
        // assertion below makes sure it happened.
        const int filter = router.addFilter(
            [&](sim::SimRouter& r, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
                if (!stamped && req.command == QLatin1String("/ip/hotspot/user/set") &&
                    req.attribute(QStringLiteral(".id")) == a) {
                    stamped = true;
                    const QDateTime end = routerNow().addSecs(1800);
                    r.updateItem(QStringLiteral("/ip/hotspot/user"), bId,
                                 {{QStringLiteral("comment"), QStringLiteral("-at:") + etText(routerNow()) +
                                                                  QStringLiteral(" -et:") + etText(end) +
                                                                  QStringLiteral(" -dl:500")},
                                  {QStringLiteral("email"), voucherEmail(end)}});
                }
                return next();
            });

        const ClockFixResult r = fix();
        // The filter refers to variables of this loop pass, so it has to be removed before they go
        // out of scope.
        router.removeFilter(filter);
        ASSERT_TRUE(stamped);
        EXPECT_TRUE(r.changed) << r.error.value_or(QString()).toStdString();
        EXPECT_EQ(leftOf(QStringLiteral("a")), 600);
        EXPECT_EQ(leftOf(QStringLiteral("a"), true), 600);
        EXPECT_EQ(leftOf(QStringLiteral("b")), c.leftOfStamped) << "the router's new stamp keeps its time left";
        EXPECT_EQ(leftOf(QStringLiteral("b"), true), c.leftOfStamped);
        EXPECT_EQ(r.notMoved, c.notMoved);
    }
}

TEST_F(RouterClockServiceTest, NtpIsSwitchedOnInTheRoutersFormAndARefusalLeavesTheFixStanding) {
    // A v6 router refuses the first form of the switch, so success here shows that the service
    // goes on to the second.
    simClock->setNtpForm(sim::SimClock::NtpForm::v6);
    simClock->setError(-minutes(7));
    const ClockFixResult v6 = fix();
    EXPECT_EQ(v6.error, std::nullopt);
    EXPECT_TRUE(simClock->ntpEnabled());
    EXPECT_EQ(simClock->ntpServers(), kServers);

    simClock->setNtpEnabled(false);
    simClock->setNtpServers(QString());
    simClock->setError(-minutes(7));
    // Two refusals, one for each form of the switch. With one alone, the second attempt would be
    // accepted and NTP would end up on.
    refuse(QStringLiteral("/system/ntp/client/set"), sim::SimFault::Kind::Trap, 2);
    const ClockFixResult off = fix();
    EXPECT_TRUE(off.changed);
    EXPECT_EQ(off.error, std::nullopt) << "the fix worked; the refused switch is only logged";
    EXPECT_FALSE(simClock->ntpEnabled());
    EXPECT_EQ(routerNow(), shopNow());
}

// The NTP switch whose reply is lost after the router took it: read back, it
// counts as on, and the other form is not sent after it.
TEST_F(RouterClockServiceTest, AnNtpSwitchWhoseReplyIsLostIsJudgedByReadingTheClient) {
    const sim::SimClock::NtpForm forms[] = {sim::SimClock::NtpForm::v7, sim::SimClock::NtpForm::v6};
    for (const auto form : forms) {
        SCOPED_TRACE(form == sim::SimClock::NtpForm::v7 ? "v7" : "v6");
        server->clearReceived();
        simClock->setNtpForm(form);
        simClock->setNtpEnabled(false);
        simClock->setNtpServers(QString());
        simClock->setError(-minutes(7));
        sim::SimFault lost;
        lost.kind = sim::SimFault::Kind::DropAfter;
        lost.command = QStringLiteral("/system/ntp/client/set");
        // v6 refuses the first form; the reply of the one it takes is lost.
        lost.after = form == sim::SimClock::NtpForm::v7 ? 0 : 1;
        server->addFault(lost);

        const ClockFixResult r = fix();
        EXPECT_TRUE(r.changed);
        EXPECT_EQ(r.error, std::nullopt) << r.error.value_or(QString()).toStdString();
        EXPECT_TRUE(simClock->ntpEnabled());
        EXPECT_EQ(simClock->ntpServers(), kServers);
        // A v7 router takes the first form, so one write is enough. A v6 router refuses the first
        // and takes the second, which makes two. A third, or a second on v7, would mean the lost
        // reply was taken for a refusal.
        EXPECT_EQ(server->countReceived(QStringLiteral("/system/ntp/client/set")),
                  form == sim::SimClock::NtpForm::v7 ? 1 : 2);
    }
}

// From +07:00 the clock goes back, so the zone is written first; from +06:00
// it goes forward, so the stamps move first.
TEST_F(RouterClockServiceTest, SetZoneMovesTheStampsInTheShiftsOrder) {
    struct Case {
        const char* from;
        std::chrono::milliseconds shift;
    };
    // Going from +07:00 to +06:30 turns the wall clock back 30 minutes, from +06:00 to +06:30
    // moves it on by 30 minutes.
    const Case cases[] = {{"Asia/Bangkok", -minutes(30)}, {"Asia/Dhaka", minutes(30)}};
    for (const Case& c : cases) {
        router.clearMenu(QStringLiteral("/ip/hotspot/user"));
        server->clearReceived();
        simClock->setZone(QLatin1String(c.from));
        addStamped(QStringLiteral("a"), 1800, true);
        const QDateTime wallBefore = routerNow();
        const ClockFixResult r = setZone("Asia/Yangon");
        EXPECT_EQ(r.error, std::nullopt);
        EXPECT_TRUE(r.changed);
        EXPECT_EQ(r.shift, c.shift);
        EXPECT_EQ(r.movedCount, 1);
        // The shift is in milliseconds, hence the division: -1800000 becomes -1800 s. The fake
        // clock does not run on during the call, so the whole difference comes from the zone.
        EXPECT_EQ(wallBefore.secsTo(routerNow()), c.shift.count() / 1000) << "the instant stays";
        EXPECT_EQ(leftOf(QStringLiteral("a")), 1800);
        EXPECT_EQ(leftOf(QStringLiteral("a"), true), 1800);
        const int stamp = firstReceived(QStringLiteral("/ip/hotspot/user/set"));
        const int zone = firstReceived(QStringLiteral("/system/clock/set"));
        if (c.shift.count() < 0)
            EXPECT_LT(zone, stamp) << c.from;
        else
            EXPECT_LT(stamp, zone) << c.from;
    }

    // A router whose own zone table puts Yangon at +06:00: the vouchers move the rest.
    router.clearMenu(QStringLiteral("/ip/hotspot/user"));
    simClock->setZone(QStringLiteral("Asia/Bangkok"));
    simClock->setZoneOverride(QStringLiteral("Asia/Yangon"), hours(6));
    addStamped(QStringLiteral("a"), 1800, true);
    const ClockFixResult elsewhere = setZone("Asia/Yangon");
    EXPECT_EQ(elsewhere.error, std::nullopt);
    // By the usual offsets the step from +07:00 would be -30 minutes, but this router lands on
    // +06:00. The result reports the 60 minutes the clock really moved, and the stamps have to
    // follow that, or the voucher would gain 30 minutes.
    EXPECT_EQ(elsewhere.shift, -hours(1));
    EXPECT_EQ(elsewhere.movedCount, 1) << "one voucher, moved in two passes";
    EXPECT_EQ(leftOf(QStringLiteral("a")), 1800);
    EXPECT_EQ(leftOf(QStringLiteral("a"), true), 1800);
}

TEST_F(RouterClockServiceTest, AZoneWriteThatFailsIsJudgedByTheReadBack) {
    simClock->setZone(QStringLiteral("Asia/Dhaka"));
    addStamped(QStringLiteral("a"), 1800);
    addStamped(QStringLiteral("b"), 2400);
    const auto before = userTexts();

    // From +06:00 the stamps go first, so both vouchers have moved by the time the zone is
    // refused. Equal texts afterwards mean they were moved and put back.
    refuse(QStringLiteral("/system/clock/set"));
    const ClockFixResult refused = setZone("Asia/Yangon");
    EXPECT_FALSE(refused.changed);
    EXPECT_TRUE(
        startsWith(refused.error, "The router refused the time zone Asia/Yangon, so nothing was changed: Local"));
    EXPECT_EQ(userTexts(), before);

    // The reply is the same kind of trap as above, but the zone did change. Putting the stamps
    // back on the strength of the reply alone would cost each voucher 30 minutes, so the read-back
    // decides.
    refuse(QStringLiteral("/system/clock/set"), sim::SimFault::Kind::ApplyThenTrap);
    const ClockFixResult landed = setZone("Asia/Yangon");
    EXPECT_TRUE(landed.changed);
    EXPECT_EQ(landed.error, std::nullopt);
    EXPECT_EQ(leftOf(QStringLiteral("a")), 1800);

    // A restart in the middle: the zone cannot be read back.
    simClock->setZone(QStringLiteral("Asia/Dhaka"));
    const auto moved = userTexts();
    sim::SimFault restart;
    restart.kind = sim::SimFault::Kind::Restart;
    restart.command = QStringLiteral("/system/clock/set");
    restart.delay = minutes(3);
    server->addFault(restart);
    const ClockFixResult lost = setZone("Asia/Yangon");
    // With nothing to read back, neither outcome is claimed: the result is unconfirmed and the
    // moved vouchers are named so someone can check them. `fix()` differs here: after a restart it
    // reports a refusal, with `unconfirmed` false and `leftMoved` empty.
    EXPECT_TRUE(lost.unconfirmed);
    EXPECT_EQ(lost.leftMoved, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(startsWith(lost.error, "The router did not confirm the time zone Asia/Yangon and its clock could not "
                                       "be read back, so the vouchers already moved were left as they are: "));
    // By now the restart delay is over and the router answers again, so a put-back that had been
    // waiting for it would show.
    clock.advance(minutes(3));
    EXPECT_NE(userTexts(), moved) << "nothing is put back";
}

TEST_F(RouterClockServiceTest, SetZoneNeedsAReadableOffset) {
    // Date and time are readable, but the row has no GMT offset. The shift of a zone change is the
    // new offset minus the old one, so it cannot be worked out and the call has to stop before its
    // first write.
    router.setLiveValues(QStringLiteral("/system/clock"),
                         {[](const sim::SimItem&) {
                              return sim::SimItem{{QStringLiteral("date"), QStringLiteral("2026-12-14")},
                                                  {QStringLiteral("time"), QStringLiteral("10:00:00")},
                                                  {QStringLiteral("time-zone-name"), QStringLiteral("manual")}};
                          },
                          {}});
    const ClockFixResult r = setZone("Asia/Yangon");
    EXPECT_EQ(r.error, QStringLiteral("The router did not say which GMT offset it is on, so the app cannot tell how "
                                      "far its clock would move. Nothing was changed."));
    EXPECT_EQ(server->countReceived(QStringLiteral("/system/clock/set")), 0);
}

TEST_F(RouterClockServiceTest, AHandSetTimeMovesStampsByWholeSecondsAndLeavesNtpOff) {
    simClock->setNtpEnabled(true);
    simClock->setNtpServers(kServers);
    addStamped(QStringLiteral("a"), 900, true);
    // The target lies 10.7 s ahead on purpose. The router's clock is set in whole seconds, so the
    // fraction is cut off and the shift is 10 s. Rounding up to 11, or moving stamps by a
    // different amount than the clock, would change the voucher's 900 s.
    const QDateTime target = routerNow().addMSecs(10'700);
    const ClockFixResult r = setTimeByHand(target);
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.shift, seconds(10));
    EXPECT_EQ(
        routerNow(),
        QDateTime(target.date(), QTime(target.time().hour(), target.time().minute(), target.time().second()), Qt::UTC));
    EXPECT_EQ(leftOf(QStringLiteral("a")), 900) << "the stamps moved by the same whole seconds";
    EXPECT_FALSE(simClock->ntpEnabled()) << "NTP stays off so the router keeps this time";

    // A refused write puts the stamps back and NTP on again.
    simClock->setNtpEnabled(true);
    // NTP is on but cannot reach a server, so the clock stays put while the test compares the
    // state before and after the refusal.
    simClock->setNtpReachable(false);
    const auto before = userTexts();
    refuse(QStringLiteral("/system/clock/set"));
    // One hour forward, so the stamps are moved before the write is refused. Unlike `fix()`,
    // setting the time by hand undoes both of its earlier steps: the stamps go back and NTP is
    // switched on again.
    const ClockFixResult refused = setTimeByHand(routerNow().addSecs(3600));
    EXPECT_FALSE(refused.changed);
    EXPECT_TRUE(startsWith(refused.error, "The router refused the new time, so nothing was changed: Local command"));
    EXPECT_EQ(userTexts(), before);
    EXPECT_TRUE(simClock->ntpEnabled());

    // NTP state unknown: switched off, and not back on after a failure.
    router.setHandler(QStringLiteral("/system/ntp/client/print"),
                      [](sim::SimRouter&, const sim::SimRequest&) -> sim::SimReply {
                          throw sim::SimTrap(QStringLiteral("no such command"));
                      });
    // NTP was left on by the step before, so finding it off afterwards shows that the service
    // switched it off without knowing its state. It restores NTP after a failure just when it had
    // read it as on.
    refuse(QStringLiteral("/system/clock/set"));
    setTimeByHand(routerNow().addSecs(3600));
    EXPECT_FALSE(simClock->ntpEnabled());
}

TEST_F(RouterClockServiceTest, AHandSetTimeThatCannotBeReadBackLeavesTheMovedStamps) {
    // With NTP already off the restart is meant for the write of the time itself, after the stamp
    // has moved.
    simClock->setNtpEnabled(false);
    addStamped(QStringLiteral("a"), 900);
    const auto before = userTexts();
    restartOnClockSet(minutes(3));
    const ClockFixResult lost = setTimeByHand(routerNow().addSecs(3600));
    // `changed` is false because the new time was not seen, not because the old one is known to
    // stand. `unconfirmed` marks that difference, and `leftMoved` names the voucher whose stamp
    // may not match the clock.
    EXPECT_TRUE(lost.unconfirmed);
    EXPECT_FALSE(lost.changed);
    EXPECT_EQ(lost.leftMoved, QStringList{QStringLiteral("a")});
    EXPECT_TRUE(startsWith(lost.error, "The router did not confirm the new time and its clock could not be read "
                                       "back, so the vouchers already moved were left as they are: "));
    clock.advance(minutes(3));
    EXPECT_NE(userTexts(), before) << "nothing is put back";
}

TEST_F(RouterClockServiceTest, AHandSetTimeRefusesWhenTheRouterWillNotStopItsOwnClock) {
    simClock->setNtpEnabled(true);
    // With autodetect on, the first write to the clock is the one that turns autodetect off, so
    // the refusal hits that step and not the time. NTP was stopped before it and has to be started
    // again.
    simClock->setAutodetect(true);
    refuse(QStringLiteral("/system/clock/set"));
    const ClockFixResult r = setTimeByHand(routerNow().addSecs(60));
    EXPECT_TRUE(startsWith(r.error, "The router would not stop setting its own clock, so the time was left alone: "));
    EXPECT_TRUE(simClock->ntpEnabled()) << "NTP back on";
    // The call gives up before a shift is worked out, so the result reports zero and not the 60 s
    // asked for.
    EXPECT_EQ(r.shift.count(), 0);
}

// The NTP-off or autodetect-off write whose reply is lost: the router is read
// before the change is refused, so a router that took it gets its time set
// instead of being left with its own clock off under "left alone".
TEST_F(RouterClockServiceTest, AStopWriteWhoseReplyIsLostIsJudgedByReadingTheRouter) {
    struct Case {
        const char* name;
        const char* command;
        const char* stop;
        sim::SimFault::Kind kind;
        bool landed;
    };
    const char* ntpOff = "=enabled=no";
    const char* autodetectOff = "=time-zone-autodetect=no";
    // Each of the two stop writes loses its reply once after taking effect and once without
    // effect. The reply is lost either way, so what the router holds afterwards is what has to
    // separate the pairs.
    const Case cases[] = {
        {"NTP off, lost after it took", "/system/ntp/client/set", ntpOff, sim::SimFault::Kind::DropAfter, true},
        {"NTP off, lost before it took", "/system/ntp/client/set", ntpOff, sim::SimFault::Kind::Raw, false},
        {"autodetect off, lost after it took", "/system/clock/set", autodetectOff, sim::SimFault::Kind::DropAfter,
         true},
        {"autodetect off, lost before it took", "/system/clock/set", autodetectOff, sim::SimFault::Kind::Raw, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        router.clearMenu(QStringLiteral("/ip/hotspot/user"));
        // Autodetect is given the shop's own zone, so turning it on does not move the wall clock
        // and the 3600 s below remain the whole shift.
        simClock->setAutodetectZone(QStringLiteral("Asia/Yangon"));
        simClock->setAutodetect(true);
        simClock->setNtpEnabled(true);
        simClock->setNtpServers(kServers);
        simClock->setNtpReachable(false);
        simClock->setRouterTime(shopNow());
        addStamped(QStringLiteral("a"), 900);
        const auto before = userTexts();
        server->clearReceived();
        sim::SimFault lost;
        lost.kind = c.kind;
        lost.command = QLatin1String(c.command);
        lost.closeAfter = true;
        server->addFault(lost);

        const QDateTime target = routerNow().addSecs(3600);
        const ClockFixResult r = setTimeByHand(target);
        int stops = 0;
        // The clock command also carries the time, and the NTP command also switches the client
        // back on. Matching the stop word as well keeps those writes out of the count.
        for (const auto& sent : server->received())
            if (sent.words.value(0) == QLatin1String(c.command) && sent.words.contains(QLatin1String(c.stop))) ++stops;
        EXPECT_EQ(stops, 1) << "no stop write is sent twice";
        if (c.landed) {
            EXPECT_EQ(r.error, std::nullopt) << r.error.value_or(QString()).toStdString();
            EXPECT_TRUE(r.changed);
            EXPECT_EQ(routerNow(), target);
            EXPECT_EQ(leftOf(QStringLiteral("a")), 900);
            EXPECT_FALSE(simClock->ntpEnabled());
            EXPECT_FALSE(simClock->autodetect());
        } else {
            EXPECT_FALSE(r.changed);
            EXPECT_TRUE(startsWith(r.error, "The router would not stop setting its own clock, so the time was left "
                                            "alone: "));
            // The stop steps come before the voucher move, so a failure here leaves the stamps as
            // they were.
            EXPECT_EQ(userTexts(), before);
            // This holds for both lost cases: either the NTP write itself took no effect, or NTP
            // was stopped first and put back on when autodetect could not be turned off.
            EXPECT_TRUE(simClock->ntpEnabled()) << "NTP back on";
            EXPECT_TRUE(simClock->autodetect());
        }
    }
}

} // namespace
} // namespace qm::test

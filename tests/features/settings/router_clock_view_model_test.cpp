// The router clock view model over the app's router session and a simulated
// router whose clock runs on the fake clock.
#include "core/scripts/vlan_migration_script.h"
#include "core/scripts/voucher_expiry_script.h"
#include "tests/features/settings/clock_test_fixture.h"

namespace qm::clocktest {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Runs the clock view model without any widgets: a test makes a session, creates and loads a view
// model, awaits its changes, and compares the result with the simulated router. Many tests add
// faults or schedules between the load and the change, because the change reads the guard again
// and must act on what it finds then. Delayed answers and ticks both run on the fake clock, so a
// held command stays held until the test advances it.
class RouterClockVmTest : public ClockScreenFixture {
protected:
    // Each change signal adds to the fixture's counter. The connection captures the fixture, so
    // the view model must not outlive the test.
    std::shared_ptr<RouterClockViewModel> makeVm() {
        auto vm = RouterClockViewModel::create(routerVm->selection(), standing, clock);
        QObject::connect(vm.get(), &RouterClockViewModel::changed, [this] { ++notifications; });
        return vm;
    }
    // The name decides which lock the schedule stands for. The date comes from the router's clock,
    // so the 23:00 start falls on the router's own day even when that clock is wrong.
    void schedule(const QString& name) {
        sim->router.addItem(QStringLiteral("/system/scheduler"),
                            {{QStringLiteral("name"), name},
                             {QStringLiteral("start-date"), routerNow().date().toString(QStringLiteral("yyyy-MM-dd"))},
                             {QStringLiteral("start-time"), QStringLiteral("23:00:00")}});
    }
    // times is how many matching commands the fault is used on. The delay matters only for the
    // Delay kind, and its default of zero lets a command through unharmed while still using up a
    // turn.
    void fault(sim::SimFault::Kind kind, const QString& command, int times = 1, milliseconds delay = milliseconds(0)) {
        sim::SimFault f;
        f.kind = kind;
        f.command = command;
        f.times = times;
        f.delay = delay;
        sim->server->addFault(f);
    }

    // Never set back to zero, so tests compare it with a value taken earlier.
    int notifications = 0;
};

TEST_F(RouterClockVmTest, WithoutARouterNothingIsReadAndEveryChangeIsRefused) {
    makeSession(std::nullopt);
    auto vm = makeVm();
    awaitVoid(vm->load());
    EXPECT_EQ(vm->error(), QStringLiteral("No router selected."));
    EXPECT_FALSE(vm->reading());
    EXPECT_FALSE(vm->ticking());
    EXPECT_FALSE(vm->canChange());
    EXPECT_EQ(await(vm->setAutomatically()).error, QStringLiteral("No router selected."));
    EXPECT_EQ(await(vm->setZone(shopClockZone())).error, QStringLiteral("No router selected."));

    // Still no router, but the error is now about permission: the permission is checked before the
    // selection.
    standing.current = {ShopPermission::voucherCreate};
    EXPECT_EQ(await(vm->setTimeByHand(shopNow())).error,
              QStringLiteral("Your account does not have permission to do this (router.admin). Ask a shop admin."));
}

TEST_F(RouterClockVmTest, AMemberWithoutRouterAdminIsRefusedBeforeAnythingIsRead) {
    makeSession();
    standing.current = {ShopPermission::voucherCreate};
    auto vm = makeVm();
    // Cleared after the view model is created and with no load, so even a single read by the
    // refused change would show up.
    sim->server->clearReceived();
    const ClockFixResult r = await(vm->setAutomatically());
    EXPECT_EQ(r.error,
              QStringLiteral("Your account does not have permission to do this (router.admin). Ask a shop admin."));
    EXPECT_FALSE(r.changed);
    EXPECT_TRUE(sim->server->received().isEmpty());
}

TEST_F(RouterClockVmTest, AReadingTicksOnByWholeSecondsUntilDisposed) {
    makeSession();
    simClock->setError(-minutes(3));
    auto vm = makeVm();
    awaitVoid(vm->load());
    ASSERT_TRUE(vm->reading() && vm->reading()->usable());
    EXPECT_EQ(vm->mode(), ClockMode::notAutomatic);
    EXPECT_EQ(vm->lock(), std::nullopt);
    EXPECT_TRUE(vm->canChange());
    // Compares addresses: the current zone must be the shared table entry itself, not an equal
    // copy.
    EXPECT_EQ(vm->currentZone(), &shopClockZone());
    const QDateTime router = *vm->routerNow();
    const QDateTime shop = *vm->myanmarTime();
    EXPECT_EQ(router.secsTo(shop), 180);

    const int before = notifications;
    // Ticks fall at 1 s and 2 s, and the remaining half second shows nothing: two notifications,
    // and both times two seconds on.
    clock.advance(milliseconds(2'500));
    EXPECT_EQ(notifications - before, 2) << "one notification a second";
    EXPECT_EQ(*vm->routerNow(), router.addSecs(2));
    EXPECT_EQ(*vm->myanmarTime(), shop.addSecs(2));

    // Three more seconds would have brought three more notifications if the timer had gone on.
    vm->dispose();
    clock.advance(seconds(3));
    EXPECT_EQ(notifications - before, 2);
    EXPECT_FALSE(vm->ticking());
}

TEST_F(RouterClockVmTest, EachLockRefusesTheChangeBeforeAnyWrite) {
    // arm is run after the load, to bring in the lock that the change must then meet.
    struct Case {
        const char* name;
        std::function<void()> arm;
        ClockLock lock;
    };
    const Case cases[] = {
        {"voucher wipe", [this] { schedule(QLatin1String(kVoucherExpiryName)); }, ClockLock::voucherWipe},
        {"layout rollback", [this] { schedule(QLatin1String(kRollbackScheduler)); }, ClockLock::vlanRollback},
        {"schedule unreadable",
         [this] { fault(sim::SimFault::Kind::Trap, QStringLiteral("/system/scheduler/print"), 4); },
         ClockLock::unknown},
    };
    makeSession();
    simClock->setError(-hours(1));
    addVoucher(QStringLiteral("a"), 600);
    for (const Case& c : cases) {
        // Removes the schedule left by the case before, which would otherwise lock the view model
        // at its first load.
        sim->router.clearMenu(QStringLiteral("/system/scheduler"));
        auto vm = makeVm();
        awaitVoid(vm->load());
        ASSERT_EQ(vm->lock(), std::nullopt) << c.name;
        c.arm();
        sim->server->clearReceived();
        // The guard is read again at the change, so a lock armed since the load refuses it.
        const ClockFixResult r = await(vm->setAutomatically());
        EXPECT_EQ(vm->refusedBy(), c.lock) << c.name;
        EXPECT_FALSE(r.changed);
        EXPECT_TRUE(r.error) << c.name;
        EXPECT_EQ(writes(), 0) << c.name;
        // The voucher still has its 600 s, so the refusal came before its time was touched.
        EXPECT_EQ(leftOf(QStringLiteral("a")), 600);
        EXPECT_EQ(vm->lock(), c.lock) << "the reload shows the lock";
        EXPECT_FALSE(vm->canChange());
        // The unreadable case may leave some of its four traps unused, and those would spoil a
        // later load.
        sim->server->clearFaults();
    }
}

// The first change is refused because the reading shown belongs to the earlier router, but it
// reloads for r2. The second then works from r2's own reading.
TEST_F(RouterClockVmTest, AnotherSelectedRouterIsReloadedBeforeAnyChange) {
    makeSession();
    auto vm = makeVm();
    awaitVoid(vm->load());
    ASSERT_TRUE(select(QStringLiteral("r2")));
    simClock->setError(-minutes(30));
    const ClockFixResult refused = await(vm->setAutomatically());
    EXPECT_EQ(refused.error,
              QStringLiteral("A different router is selected now. Check the clock shown and try again."));
    EXPECT_EQ(vm->routerId(), QStringLiteral("r2"));
    const ClockFixResult done = await(vm->setAutomatically());
    EXPECT_TRUE(done.changed);
    EXPECT_EQ(routerNow(), shopNow());
}

TEST_F(RouterClockVmTest, ASecondChangeWhileOneRunsIsRefusedAtOnce) {
    makeSession();
    auto vm = makeVm();
    awaitVoid(vm->load());
    // The load has already read the schedules, so the wait below looks for one more print than
    // this.
    const int seen = sim->server->countReceived(QStringLiteral("/system/scheduler/print"));
    // Holds the guard's read, which keeps the first change running while the second is tried.
    fault(sim::SimFault::Kind::Delay, QStringLiteral("/system/scheduler/print"), 1, seconds(5));
    auto first = test::capture(vm->setAutomatically());
    ASSERT_TRUE(vm->busy()) << (first->value ? first->value->error.value_or(QString()).toStdString() : "");
    EXPECT_FALSE(vm->canChange());
    const ClockFixResult second = await(vm->setZone(*clockZoneNamed(QStringLiteral("Asia/Tokyo"))));
    EXPECT_EQ(second.error, QStringLiteral("A change is already running."));
    // The print must have reached the router before the clock moves; otherwise the five seconds
    // would pass before the delay had begun.
    ASSERT_TRUE(
        test::spinUntil([&] { return sim->server->countReceived(QStringLiteral("/system/scheduler/print")) > seen; }));
    clock.advance(seconds(5));
    ASSERT_TRUE(test::spinUntil([&] { return first->done; }));
    EXPECT_TRUE(first->value->changed);
    EXPECT_EQ(simClock->zone(), QStringLiteral("Asia/Yangon")) << "the second change sent nothing";
    EXPECT_FALSE(vm->busy());
}

TEST_F(RouterClockVmTest, TheSetByHandNoteFollowsHowTheClockEndsUp) {
    makeSession();
    simClock->setNtpEnabled(true);
    simClock->setNtpServers(QStringLiteral("ntp.test"));
    auto vm = makeVm();
    awaitVoid(vm->load());

    EXPECT_TRUE(await(vm->setZone(*clockZoneNamed(QStringLiteral("Asia/Bangkok")))).changed);
    EXPECT_TRUE(hasNote()) << "another zone is not automatic";
    EXPECT_EQ(vm->mode(), ClockMode::byHand);

    // Back to Yangon with NTP on: the note goes even when the clock cannot be read back.
    // (Prints before the read-back: the guard's, and the zone change's before and after.)
    fault(sim::SimFault::Kind::Delay, QStringLiteral("/system/clock/print"), 3);
    // The three zero delays above use up the first three clock prints, so this trap falls on the
    // fourth, the read-back.
    fault(sim::SimFault::Kind::Trap, QStringLiteral("/system/clock/print"));
    EXPECT_TRUE(await(vm->setZone(shopClockZone())).changed);
    EXPECT_FALSE(hasNote());

    // A refused change leaves the note as it is.
    EXPECT_TRUE(await(vm->setTimeByHand(shopNow().addSecs(600))).changed);
    EXPECT_TRUE(hasNote());
    // The write to the clock is refused, so the change fails and the note from the time set by
    // hand must stay.
    fault(sim::SimFault::Kind::Trap, QStringLiteral("/system/clock/set"), 3);
    const ClockFixResult refused = await(vm->setAutomatically());
    EXPECT_FALSE(refused.changed);
    EXPECT_TRUE(hasNote());
    // Any trap not used yet would make the next change fail as well.
    sim->server->clearFaults();

    EXPECT_TRUE(await(vm->setAutomatically()).changed);
    EXPECT_FALSE(hasNote());
    EXPECT_EQ(vm->mode(), ClockMode::automatic);
}

TEST_F(RouterClockVmTest, AHandSetTimeRunsOnWhileTheChangeIsMade) {
    makeSession();
    simClock->setNtpEnabled(true);
    simClock->setNtpServers(QStringLiteral("ntp.test"));
    auto vm = makeVm();
    awaitVoid(vm->load());
    // The time the user picked. It is meant for the moment of asking, so time spent on the change
    // has to be added to it.
    const QDateTime ten(shopNow().date(), QTime(10, 0), Qt::UTC);
    // The change reaches the clock write 20 s after it was asked for (two slow
    // answers of 10 s, each inside the command deadline).
    fault(sim::SimFault::Kind::Delay, QStringLiteral("/system/ntp/client/set"), 1, seconds(10));
    auto out = test::capture(vm->setTimeByHand(ten));
    ASSERT_TRUE(
        test::spinUntil([&] { return sim->server->countReceived(QStringLiteral("/system/ntp/client/set")) > 0; }));
    // Counted before the second delay is added, so the wait below can tell that the held print has
    // arrived.
    const int prints = sim->server->countReceived(QStringLiteral("/system/clock/print"));
    fault(sim::SimFault::Kind::Delay, QStringLiteral("/system/clock/print"), 1, seconds(10));
    clock.advance(seconds(10));
    // The second ten seconds may start only once this print is being held, or the advance would be
    // lost on it.
    ASSERT_TRUE(
        test::spinUntil([&] { return sim->server->countReceived(QStringLiteral("/system/clock/print")) > prints; }));
    clock.advance(seconds(10));
    ASSERT_TRUE(test::spinUntil([&] { return out->done; }));
    ASSERT_TRUE(out->value);
    EXPECT_TRUE(out->value->changed);
    // 10:00:00 plus two waits of 10 s gives 10:00:20; writing the picked time as it stood would
    // leave the router 20 s behind.
    EXPECT_EQ(routerNow(), ten.addSecs(20));
    EXPECT_FALSE(simClock->ntpEnabled());
    EXPECT_TRUE(hasNote());
    EXPECT_EQ(vm->mode(), ClockMode::byHand);
}

TEST_F(RouterClockVmTest, ABatteryLessRouterComesBackBehindAndSetAutomaticallyPutsItRight) {
    makeSession();
    simClock->setBatteryLess(true);
    addVoucher(QStringLiteral("a"), 7200);
    auto vm = makeVm();
    awaitVoid(vm->load());
    EXPECT_TRUE(await(vm->setTimeByHand(shopNow())).changed);
    ASSERT_TRUE(hasNote());

    // The router is off for 30 minutes with its clock stopped, so it comes back 30 x 60 = 1800 s
    // behind.
    sim->server->restart(minutes(30));
    clock.advance(minutes(30));
    awaitVoid(vm->load());
    ASSERT_TRUE(vm->reading() && vm->reading()->usable()) << vm->error().value_or(QString()).toStdString();
    EXPECT_EQ(vm->reading()->skewSeconds(), -1800);
    EXPECT_EQ(vm->mode(), ClockMode::byHand);
    EXPECT_EQ(leftOf(QStringLiteral("a")), 7200) << "the stopped clock kept the voucher's time";

    const ClockFixResult fixed = await(vm->setAutomatically());
    EXPECT_TRUE(fixed.changed);
    // The shift is positive because the clock moves forward by the time it lost.
    EXPECT_EQ(fixed.shift, minutes(30));
    EXPECT_FALSE(hasNote());
    EXPECT_EQ(routerNow(), shopNow());
    // The clock jumped half an hour on, yet the voucher keeps its 7200 s, so its end must have
    // moved by the same amount.
    EXPECT_EQ(leftOf(QStringLiteral("a")), 7200);
    EXPECT_EQ(vm->mode(), ClockMode::automatic);
    EXPECT_TRUE(simClock->ntpEnabled());
}

} // namespace
} // namespace qm::clocktest

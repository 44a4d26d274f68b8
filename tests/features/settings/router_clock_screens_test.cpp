// The router clock panel and narrow screen, offscreen, on the simulated router.
#include "core/scripts/voucher_expiry_script.h"
#include "core/widgets/toast/app_toast.h"
#include "features/settings/model/clock_texts.h"
#include "features/settings/view_desktop/router_clock_views.h"
#include "l10n/app_localizations.h"
#include "tests/features/settings/clock_test_fixture.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace qm::clocktest {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Drives the router clock panel and the narrow screen by object name: a test presses buttons,
// reads labels, and compares them with the view model and with what the simulated router holds.
// Each fixture test makes its session before it opens a view, and waits for the first load before
// it presses anything. Confirmations, pickers and reports are top-level dialogs, so they are
// looked up through the application and not under the view. Time is the fake clock, which moves
// the tick and releases held answers. The two plain tests at the level of functions need no
// router: they check the confirmation lines and the picker's starting time.
class RouterClockScreensTest : public ClockScreenFixture {
protected:
    // Dialogs go first, while the session and the clock they were opened over still exist.
    void TearDown() override {
        closeDialogs();
        ClockScreenFixture::TearDown();
    }
    // Deletion is deferred because one dialog may own another in the same list; deleting at once
    // could leave a dangling pointer for a later turn of the loop.
    static void closeDialogs() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w)) d->deleteLater();
        // deleteLater only queues the deletion, so the events have to run before the dialogs are
        // gone.
        test::drainEvents();
    }
    // Only a visible dialog counts, so one that was closed but not yet deleted is not found again
    // under the same name. Null is a normal answer: tests use it to show that no report was
    // opened.
    static QDialog* dialogNamed(const QString& name) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == name && d->isVisible()) return d;
        return nullptr;
    }
    // The search runs inside the wait and leaves its last result in found. If the wait runs out
    // the result is null, so callers assert on it before they use the dialog.
    static QDialog* awaitDialog(const QString& name) {
        QDialog* found = nullptr;
        test::spinUntil([&] { return (found = dialogNamed(name)) != nullptr; });
        return found;
    }
    // Tests read these lines by position, so the order of the labels among the dialog's children
    // matters as well as their text.
    static QStringList linesOf(QDialog* d) {
        QStringList out;
        for (QLabel* l : d->findChildren<QLabel*>(QStringLiteral("clockLine"))) out << l->text();
        return out;
    }
    // Looks for QAbstractButton so that it serves the push buttons and the refresh tool button
    // alike. The asserts here leave only this helper, not the calling test.
    static void click(QWidget* root, const QString& name) {
        auto* b = root->findChild<QAbstractButton*>(name);
        ASSERT_TRUE(b) << name.toStdString();
        // Qt ignores click() on a disabled button, so without this check the test would fail
        // later, at a wait that has nothing to do with the cause.
        ASSERT_TRUE(b->isEnabled()) << name.toStdString();
        b->click();
    }
    // A missing label gives a marker text, so a comparison fails with something readable instead
    // of crashing on a null pointer.
    static QString text(QWidget* root, const QString& name) {
        auto* l = root->findChild<QLabel*>(name);
        return l ? l->text() : QStringLiteral("<none>");
    }
    // Shows the panel and waits for its first load.
    std::unique_ptr<RouterClockDesktopView> openPanel() {
        auto view = std::make_unique<RouterClockDesktopView>(routerVm->selection(), standing, clock);
        view->resize(760, 640);
        view->show();
        RouterClockViewModel& vm = view->body()->viewModel();
        // The first load may end in a reading or in an error, and both count, so this also works
        // with no router selected. Checking loading alone could pass before the load has brought
        // anything.
        EXPECT_TRUE(test::spinUntil([&] { return (vm.reading() || vm.error()) && !vm.loading(); }));
        return view;
    }
    // Waits for the reload as well as the change itself, then runs the queued events so that
    // labels and dialogs have caught up before a test looks at them.
    void awaitChangeEnd(RouterClockViewModel& vm) {
        EXPECT_TRUE(test::spinUntil([&] { return !vm.busy() && !vm.loading(); }));
        test::drainEvents();
    }
    // Puts a voucher expiry schedule at 23:00 on the router's own date, not the host's. A reading
    // already loaded does not know of it; the view model has to load again before the lock
    // appears.
    void armWipe() {
        sim->router.addItem(QStringLiteral("/system/scheduler"),
                            {{QStringLiteral("name"), QLatin1String(kVoucherExpiryName)},
                             {QStringLiteral("start-date"), routerNow().date().toString(QStringLiteral("yyyy-MM-dd"))},
                             {QStringLiteral("start-time"), QStringLiteral("23:00:00")}});
    }
};

// With no router the load ends in an error, and the panel shows the reason with a way to retry.
TEST_F(RouterClockScreensTest, WithoutARouterThePanelShowsTheEmptyStateWithTryAgain) {
    makeSession(std::nullopt);
    auto view = openPanel();
    auto* empty = view->findChild<QWidget*>(QStringLiteral("clockEmptyState"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(text(view.get(), QStringLiteral("clockEmptyTitle")), QStringLiteral("Could not read the router clock"));
    EXPECT_EQ(text(view.get(), QStringLiteral("clockEmptyDetail")), QStringLiteral("No router selected."));
    EXPECT_TRUE(view->findChild<QPushButton*>(QStringLiteral("clockTryAgain"))->isEnabled());
}

TEST_F(RouterClockScreensTest, TheClockCardTicksAndALockDisablesTheChangesButNotRefresh) {
    makeSession();
    // A negative error puts the router behind: at 10:00 Myanmar time this one reads 09:57.
    simClock->setError(-minutes(3));
    auto view = openPanel();
    RouterClockViewModel& vm = view->body()->viewModel();
    ASSERT_TRUE(vm.reading() && vm.reading()->usable());
    // Kept from before the clock moves, so the test can tell a label that ticked from one that
    // merely matches the view model.
    const QString shown = text(view.get(), QStringLiteral("clockRouterTime"));
    EXPECT_EQ(shown, clockTimeText(*vm.routerNow()));
    EXPECT_EQ(text(view.get(), QStringLiteral("clockZoneLine")),
              QStringLiteral("Myanmar  ·  Asia/Yangon  ·  GMT+06:30"));
    EXPECT_EQ(text(view.get(), QStringLiteral("clockModeText")), QStringLiteral("Not automatic"));
    EXPECT_EQ(text(view.get(), QStringLiteral("clockMyanmarValue")), clockTimeText(*vm.myanmarTime()));
    // One second is enough to change the label, because the time is shown with its seconds.
    clock.advance(seconds(1));
    EXPECT_EQ(text(view.get(), QStringLiteral("clockRouterTime")), clockTimeText(*vm.routerNow()));
    EXPECT_NE(text(view.get(), QStringLiteral("clockRouterTime")), shown) << "a second later";
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("clockLockBanner"))->isVisible());
    for (const char* name : {"clockSetAutomatically", "clockChangeDateTime", "clockChangeZone"})
        EXPECT_TRUE(view->findChild<QPushButton*>(QLatin1String(name))->isEnabled()) << name;

    // The buttons were enabled a moment ago; the schedule is added behind the panel's back and
    // only the refresh brings it in.
    armWipe();
    click(view.get(), QStringLiteral("clockRefresh"));
    // Waits for the lock itself, since loading may still be false at the moment after the press.
    ASSERT_TRUE(test::spinUntil([&] { return vm.lock().has_value() && !vm.loading(); }));
    test::drainEvents();
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("clockLockBanner"))->isVisible());
    // The expected text takes the wipe time from the guard just read, so the banner must name the
    // schedule the router holds.
    EXPECT_EQ(text(view.get(), QStringLiteral("clockLockText")),
              clockLockText(AppLocalizations::current(), ClockLock::voucherWipe, vm.guard()->wipeAt));
    for (const char* name : {"clockSetAutomatically", "clockChangeDateTime", "clockChangeZone"})
        EXPECT_FALSE(view->findChild<QPushButton*>(QLatin1String(name))->isEnabled()) << name;
    // Refresh stays usable under a lock, as it is the way to find out that the lock has gone.
    EXPECT_TRUE(view->findChild<QToolButton*>(QStringLiteral("clockRefresh"))->isEnabled());
}

// The chip agrees with the difference: a router on Asia/Yangon with NTP on
// that is hours off Myanmar time does not keep it, so no green tick.
TEST_F(RouterClockScreensTest, TheModeChipAgreesWithTheDifferenceShown) {
    makeSession();
    simClock->setNtpEnabled(true);
    // The error is how far the router is from the right time, negative when behind; the two texts
    // are what the panel must then show.
    struct Case {
        std::chrono::milliseconds error;
        const char* difference;
        const char* mode;
    };
    // Yangon is 6h30m ahead of UTC, so the first router shows UTC under a Yangon label: 03:30 when
    // it is 10:00 in Myanmar. The second is 30 s behind, which still counts as on time.
    const Case cases[] = {{-(hours(6) + minutes(30)), "6h30m behind", "Not automatic"},
                          {-seconds(30), "On Myanmar time", "Automatic (Myanmar time)"}};
    for (const Case& c : cases) {
        // Set before the panel opens, so the first load already sees this case's error.
        simClock->setError(c.error);
        auto view = openPanel();
        EXPECT_EQ(text(view.get(), QStringLiteral("clockDifferenceValue")), QLatin1String(c.difference));
        EXPECT_EQ(text(view.get(), QStringLiteral("clockModeText")), QLatin1String(c.mode));
        // The mode is the same in both cases, so the chip's text cannot come from the mode alone;
        // it has to take the difference into account too.
        EXPECT_EQ(view->body()->viewModel().mode(), ClockMode::automatic) << "how the router keeps its clock";
    }
}

// The NTP and zone switches with their reply lost: lost after the router took
// the write, the screen reads the router and shows it on; lost before, the
// failure is told, and the next press that works leaves no trace of it.
TEST_F(RouterClockScreensTest, ASwitchWhoseReplyIsLostShowsWhatTheRouterHolds) {
    makeSession();
    // The kind decides whether the router carries out the command before the reply is lost:
    // DropAfter applies the write, while Raw here leaves the router as it was. Either way the
    // connection is closed afterwards.
    const auto lose = [this](const char* command, sim::SimFault::Kind kind) {
        sim::SimFault f;
        f.kind = kind;
        f.command = QLatin1String(command);
        f.closeAfter = true;
        sim->server->addFault(f);
    };
    // Compares only the start, so the toast may go on with further text. There may be no toast
    // yet, hence the null check on each turn.
    const auto toastSays = [](const char* start) {
        return test::spinUntil(
            [start] { return currentAppToast() && currentAppToast()->text().startsWith(QLatin1String(start)); });
    };

    // NTP switched on, the reply lost after the router took it.
    simClock->setNtpEnabled(false);
    simClock->setError(-minutes(10));
    auto view = openPanel();
    RouterClockViewModel& vm = view->body()->viewModel();
    // Added after the panel has loaded, so that the fault waits for the write made by the change.
    lose("/system/ntp/client/set", sim::SimFault::Kind::DropAfter);
    click(view.get(), QStringLiteral("clockSetAutomatically"));
    QDialog* ask = awaitDialog(QStringLiteral("clockConfirm"));
    ASSERT_TRUE(ask);
    click(ask, QStringLiteral("clockConfirmOk"));
    // Success is told although no reply came, because the router did take the write.
    EXPECT_TRUE(toastSays("Router clock changed."));
    awaitChangeEnd(vm);
    EXPECT_TRUE(simClock->ntpEnabled());
    EXPECT_EQ(dialogNamed(QStringLiteral("clockReport")), nullptr);
    ASSERT_TRUE(vm.reading());
    EXPECT_EQ(vm.reading()->ntpEnabled, std::optional<bool>(true)) << "read back from the router";
    EXPECT_EQ(text(view.get(), QStringLiteral("clockNtpValue")),
              clockNtpLabel(AppLocalizations::current(), *vm.reading()));
    EXPECT_EQ(text(view.get(), QStringLiteral("clockModeText")), QStringLiteral("Automatic (Myanmar time)"));

    // The zone changed, its reply lost before the router took it, then after.
    const auto chooseZone = [&](const char* zone) {
        // The whole path from the button to the confirmed zone. Its asserts leave only the lambda,
        // so each call is wrapped to stop the test when a dialog does not appear.
        click(view.get(), QStringLiteral("clockChangeZone"));
        QDialog* chooser = awaitDialog(QStringLiteral("clockZoneChooser"));
        ASSERT_TRUE(chooser);
        // The tile is picked by its zone property, which holds the zone name whatever text the
        // tile shows.
        for (QPushButton* t : chooser->findChildren<QPushButton*>(QStringLiteral("clockZoneTile")))
            if (t->property("zone").toString() == QLatin1String(zone)) t->click();
        QDialog* sure = awaitDialog(QStringLiteral("clockConfirm"));
        ASSERT_TRUE(sure);
        click(sure, QStringLiteral("clockConfirmOk"));
    };
    // The first try: the write never takes effect, so a report must open and both the router and
    // the panel must stay on Asia/Yangon.
    lose("/system/clock/set", sim::SimFault::Kind::Raw);
    ASSERT_NO_FATAL_FAILURE(chooseZone("Asia/Bangkok"));
    QDialog* failed = awaitDialog(QStringLiteral("clockReport"));
    ASSERT_TRUE(failed) << "the failure is told";
    awaitChangeEnd(vm);
    EXPECT_EQ(simClock->zone(), QStringLiteral("Asia/Yangon"));
    EXPECT_TRUE(text(view.get(), QStringLiteral("clockZoneLine")).contains(QStringLiteral("Asia/Yangon")));
    // The report is closed here so that the later check for no report speaks of the second press
    // alone.
    click(failed, QStringLiteral("clockReportClose"));
    test::drainEvents();

    // The second try: the router changes its zone and only the answer is lost, so reading it back
    // must turn this into a success.
    lose("/system/clock/set", sim::SimFault::Kind::DropAfter);
    ASSERT_NO_FATAL_FAILURE(chooseZone("Asia/Bangkok"));
    // Being idle is not enough, as that is also true before the change starts; the reading has to
    // show the new zone as well.
    ASSERT_TRUE(test::spinUntil([&] {
        return vm.reading() && vm.reading()->zoneName == QStringLiteral("Asia/Bangkok") && !vm.busy() && !vm.loading();
    })) << "the change ends on the zone the router holds";
    EXPECT_TRUE(toastSays("Router clock changed."));
    test::drainEvents();
    EXPECT_EQ(simClock->zone(), QStringLiteral("Asia/Bangkok"));
    EXPECT_EQ(dialogNamed(QStringLiteral("clockReport")), nullptr) << "no failure text left from the last press";
    EXPECT_TRUE(text(view.get(), QStringLiteral("clockZoneLine")).contains(QStringLiteral("Asia/Bangkok")));
}

// Goes through the confirmation twice, first cancelled and then accepted, so that the write count
// shows the dialog alone sends nothing.
TEST_F(RouterClockScreensTest, SetAutomaticallyConfirmsThenEndsInAOneLineToast) {
    makeSession();
    simClock->setError(-hours(2));
    auto view = openPanel();
    RouterClockViewModel& vm = view->body()->viewModel();

    // Cancelled: nothing is sent.
    sim->server->clearReceived();
    click(view.get(), QStringLiteral("clockSetAutomatically"));
    QDialog* ask = awaitDialog(QStringLiteral("clockConfirm"));
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->findChild<QLabel*>(QStringLiteral("clockDialogTitle"))->text(),
              QStringLiteral("Set the clock automatically?"));
    const QStringList lines = linesOf(ask);
    // Asserted rather than expected, because the next line reads the second entry and would run
    // past the end of a shorter list.
    ASSERT_EQ(lines.size(), 3);
    // The move shown must be the correction from the current reading; here the router is two hours
    // behind.
    EXPECT_EQ(lines[1], clockMoveLine(AppLocalizations::current(), *vm.reading()->correction()));
    click(ask, QStringLiteral("clockConfirmCancel"));
    test::drainEvents();
    EXPECT_EQ(writes(), 0);

    click(view.get(), QStringLiteral("clockSetAutomatically"));
    ask = awaitDialog(QStringLiteral("clockConfirm"));
    ASSERT_TRUE(ask);
    click(ask, QStringLiteral("clockConfirmOk"));
    ASSERT_TRUE(test::spinUntil([] {
        return currentAppToast() && currentAppToast()->text().startsWith(QStringLiteral("Router clock changed."));
    }));
    awaitChangeEnd(vm);
    EXPECT_EQ(dialogNamed(QStringLiteral("clockReport")), nullptr) << "a one-line success is a toast";
    // A second of difference is allowed either way, since what matters is that the two hours are
    // gone.
    EXPECT_LE(std::abs(routerNow().secsTo(shopNow())), 1);
    EXPECT_EQ(vm.mode(), ClockMode::automatic);
}

TEST_F(RouterClockScreensTest, TheZoneChooserMarksTheCurrentZoneAndADismissedFlowSendsNothing) {
    makeSession();
    // Asia/Rangoon is the older name of Asia/Yangon in the time zone database, so the chooser has
    // to match the zone through its alias and not by equal text.
    simClock->setZone(QStringLiteral("Asia/Rangoon"));
    auto view = openPanel();
    sim->server->clearReceived();
    click(view.get(), QStringLiteral("clockChangeZone"));
    QDialog* chooser = awaitDialog(QStringLiteral("clockZoneChooser"));
    ASSERT_TRUE(chooser);
    const auto tiles = chooser->findChildren<QPushButton*>(QStringLiteral("clockZoneTile"));
    ASSERT_EQ(tiles.size(), 9);
    QPushButton* bangkok = nullptr;
    for (QPushButton* t : tiles) {
        const QString zone = t->property("zone").toString();
        // The current zone is the one tile that cannot be chosen; the other eight of the nine stay
        // enabled.
        EXPECT_EQ(t->isEnabled(), zone != QLatin1String("Asia/Yangon")) << zone.toStdString();
        if (zone == QLatin1String("Asia/Yangon")) {
            EXPECT_EQ(t->findChild<QLabel*>(QStringLiteral("clockZoneMark"))->text(), QStringLiteral("Current"));
        }
        if (zone == QLatin1String("Asia/Bangkok")) bangkok = t;
    }
    ASSERT_TRUE(bangkok);
    // Choosing a tile only leads on to the confirmation; nothing may be written until that is
    // accepted.
    bangkok->click();
    QDialog* ask = awaitDialog(QStringLiteral("clockConfirm"));
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->findChild<QLabel*>(QStringLiteral("clockDialogTitle"))->text(),
              QStringLiteral("Change the time zone to Asia/Bangkok?"));
    // The same as pressing Escape in the dialog, so leaving that way must count as a cancel.
    ask->reject();
    test::drainEvents();
    EXPECT_EQ(writes(), 0);
}

TEST_F(RouterClockScreensTest, UnderMyanmarTheDateAndTimePickersButtonsReadInMyanmar) {
    // Puts the language back on any way out of the test, a failed assert included, since the
    // locale controller is shared by the whole process. Declared first, it is destroyed last,
    // after the view.
    struct English {
        ~English() { LocaleController::instance().setLocale(QStringLiteral("en")); }
    } english;
    // Set before the view is built, so its texts are made in Myanmar from the start.
    LocaleController::instance().setLocale(QStringLiteral("my"));
    makeSession();
    auto view = openPanel();
    sim->server->clearReceived();
    const auto buttonText = [](QDialog* d, const char* name) {
        auto* b = d->findChild<QPushButton*>(QString::fromLatin1(name));
        return b ? b->text() : QStringLiteral("<none>");
    };
    click(view.get(), QStringLiteral("clockChangeDateTime"));
    QDialog* day = awaitDialog(QStringLiteral("clockDatePicker"));
    ASSERT_TRUE(day);
    EXPECT_EQ(buttonText(day, "clockPickerOk"), QString::fromUtf8("အိုကေ"));
    EXPECT_EQ(buttonText(day, "clockPickerCancel"), QString::fromUtf8("ပယ်ဖျက်ရန်"));
    // Accepting the date opens the time picker, whose button is checked separately because it is a
    // dialog of its own.
    click(day, QStringLiteral("clockPickerOk"));
    QDialog* at = awaitDialog(QStringLiteral("clockTimePicker"));
    ASSERT_TRUE(at);
    EXPECT_EQ(buttonText(at, "clockPickerOk"), QString::fromUtf8("အိုကေ"));
    at->reject();
    test::drainEvents();
    EXPECT_EQ(writes(), 0);
}

// The router's clock fails to read while the time is being picked: the move is
// still measured from the router's clock and the gap from Myanmar time, as shown.
TEST_F(RouterClockScreensTest, AReadingLostWhileTheTimeIsPickedKeepsTheMoveAndTheGapApart) {
    makeSession();
    simClock->setError(-hours(3));
    auto view = openPanel();
    RouterClockViewModel& vm = view->body()->viewModel();
    ASSERT_TRUE(vm.routerNow() && vm.myanmarTime());
    // Copied now, because the view model will have no router time left by the time the expected
    // move is worked out.
    const QDateTime routerAt = *vm.routerNow();
    sim->server->clearReceived();
    click(view.get(), QStringLiteral("clockChangeDateTime"));
    QDialog* day = awaitDialog(QStringLiteral("clockDatePicker"));
    ASSERT_TRUE(day);
    click(day, QStringLiteral("clockPickerOk"));
    QDialog* at = awaitDialog(QStringLiteral("clockTimePicker"));
    ASSERT_TRUE(at);

    // Makes a print of the router's clock fail, so that the load below loses the reading while the
    // time picker is still open.
    sim::SimFault f;
    f.kind = sim::SimFault::Kind::Trap;
    f.command = QStringLiteral("/system/clock/print");
    sim->server->addFault(f);
    awaitVoid(vm.load());
    ASSERT_FALSE(vm.routerNow().has_value()) << "the reading is gone";

    click(at, QStringLiteral("clockPickerOk"));
    QDialog* ask = awaitDialog(QStringLiteral("clockConfirm"));
    ASSERT_TRUE(ask);
    // The picker starts on the router's time cut to the minute. If the router read 07:00:25, the
    // choice is 07:00:00 and the move is 25 s back.
    const QDateTime chosen(routerAt.date(), QTime(routerAt.time().hour(), routerAt.time().minute()), Qt::UTC);
    const auto& l = AppLocalizations::current();
    const QStringList lines = linesOf(ask);
    ASSERT_FALSE(lines.isEmpty());
    // The move stays under a minute although the gap from Myanmar time is three hours; mixing the
    // two up would show here as a move of hours.
    EXPECT_EQ(lines.first(), clockMoveLine(l, seconds(routerAt.secsTo(chosen))));
    EXPECT_EQ(lines.last(), QStringLiteral("While the router is not on Myanmar time, the customer status page shows "
                                           "the wrong time left."))
        << "three hours from Myanmar time";
    click(ask, QStringLiteral("clockConfirmCancel"));
    test::drainEvents();
    EXPECT_EQ(writes(), 0);
}

// Checks the text builders directly, with fixed times and no dialogs. The strings come from the
// English table by name, so the language of the running app does not matter.
TEST(ClockConfirmationTest, LinesFollowTheMoveTheGapAndTheGuard) {
    const auto& l = AppLocalizations::lookup(QStringLiteral("en"));
    const QString moveLess = QStringLiteral("The clock does not move.");
    const QString pppoe = QStringLiteral("PPPoE due dates do not move with the clock.");
    const QString statusPage =
        QStringLiteral("While the router is not on Myanmar time, the customer status page shows the wrong time left.");
    const QDateTime now(QDate(2026, 12, 16), QTime(10, 0), Qt::UTC);
    ClockReading yangon;
    yangon.zoneName = QStringLiteral("Asia/Yangon");
    // 390 minutes is 6h30m, the offset of Asia/Yangon.
    yangon.gmtOffset = minutes(390);
    const ClockZone* yangonZone = clockZoneNamed(QStringLiteral("Asia/Yangon"));
    const ClockZone* bangkok = clockZoneNamed(QStringLiteral("Asia/Bangkok"));
    ASSERT_TRUE(yangonZone && bangkok);

    // The same offset: no move, nothing on what the router will read, no PPPoE line.
    ClockReading sameOffset = yangon;
    // Taken from the zone table itself, so the difference is exactly zero whatever the reading
    // held before.
    sameOffset.gmtOffset = yangonZone->offset;
    EXPECT_EQ(ClockConfirmation::zone(l, sameOffset, now, std::nullopt, *yangonZone).lines,
              (QStringList{moveLess, l.text("clockVouchersKeep")}));

    // Bangkok is at 7h, so the clock moves 420 - 390 = 30 minutes and 10:00 becomes 10:30. Leaving
    // Myanmar time also brings the status page line, placed last.
    const ClockConfirmation toBangkok = ClockConfirmation::zone(l, yangon, now, std::nullopt, *bangkok);
    // value() gives an empty string for a missing line, so a short list fails the comparison
    // instead of crashing.
    EXPECT_EQ(toBangkok.lines.value(1), QStringLiteral("The router will read 16/12/2026  10:30."));
    EXPECT_TRUE(toBangkok.lines.contains(pppoe));
    EXPECT_EQ(toBangkok.lines.last(), statusPage);

    // No offset reported: no move line and no reading line; PPPoE stands unless none are known.
    ClockReading noOffset = yangon;
    noOffset.gmtOffset.reset();
    const QStringList unknownMove = ClockConfirmation::zone(l, noOffset, now, std::nullopt, *bangkok).lines;
    EXPECT_EQ(unknownMove, (QStringList{l.text("clockVouchersKeep"), pppoe, statusPage}));
    // A missing guard means it is not known whether there are PPPoE accounts, so the line stays.
    // Only a guard that says there are none takes it away.
    ClockGuard noPppoe;
    noPppoe.hasPppoe = false;
    EXPECT_FALSE(ClockConfirmation::zone(l, noOffset, now, noPppoe, *bangkok).lines.contains(pppoe));

    // A hand-set time 120 s from Myanmar time needs no status-page line; 121 s does.
    struct Gap {
        qint64 seconds;
        bool statusLine;
    };
    // Both sides of the limit in both directions: 120 s is still close enough, one second more is
    // not.
    for (const Gap g : {Gap{120, false}, Gap{-120, false}, Gap{121, true}, Gap{-121, true}}) {
        const QDateTime chosen = now.addSecs(g.seconds);
        // The router is put an hour behind, yet the status line must follow the gap between the
        // chosen time and Myanmar time, not the size of the move.
        const ClockConfirmation c = ClockConfirmation::byHand(l, chosen, now.addSecs(-3600), now, std::nullopt);
        EXPECT_EQ(c.lines.contains(statusPage), g.statusLine) << g.seconds;
        EXPECT_TRUE(c.lines.contains(l.text("clockNtpOffLine")));
    }
    EXPECT_EQ(ClockConfirmation::byHand(l, now, now.addSecs(-90), now, std::nullopt).title,
              QStringLiteral("Set the router clock to 16/12/2026  10:00?"));
}

// The router's time is used from the start of 2020 up to midnight at the start of 31 December
// 2037, both ends included. One second outside either end the picker opens on Myanmar time.
TEST(ClockConfirmationTest, PickersOpenOnMyanmarTimeWhenTheRouterIsOutOfRange) {
    const QDateTime shop(QDate(2026, 12, 16), QTime(10, 0), Qt::UTC);
    struct Case {
        QDateTime router;
        // True where the picker is expected to open on the router's own time.
        bool router_;
    };
    const Case cases[] = {
        {QDateTime(QDate(1970, 1, 1), QTime(0, 5), Qt::UTC), false},
        {QDateTime(QDate(2019, 12, 31), QTime(23, 59, 59), Qt::UTC), false},
        {QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC), true},
        {QDateTime(QDate(2037, 12, 31), QTime(0, 0), Qt::UTC), true},
        {QDateTime(QDate(2037, 12, 31), QTime(0, 0, 1), Qt::UTC), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RouterClockBody::pickerStart(c.router, shop), c.router_ ? c.router : shop)
            << c.router.toString(Qt::ISODate).toStdString();
}

TEST_F(RouterClockScreensTest, TheNarrowScreenRefusesBackWhileAChangeRunsAndReportsInASnackBar) {
    makeSession();
    simClock->setError(-hours(1));
    // Counts how often the screen asks to be left. It is declared before the view because the
    // view's callback refers to it.
    int left = 0;
    RouterClockView view(
        routerVm->selection(), standing, [&] { ++left; }, clock);
    view.resize(400, 720);
    view.show();
    RouterClockViewModel& vm = view.body()->viewModel();
    ASSERT_TRUE(test::spinUntil([&] { return vm.reading() && !vm.loading(); }));
    click(&view, QStringLiteral("clockSetAutomatically"));
    QDialog* ask = awaitDialog(QStringLiteral("clockConfirm"));
    ASSERT_TRUE(ask);
    // The router holds the change's first command until the fake clock moves on.
    sim::SimFault hold;
    // No command is named, so the delay falls on whichever command comes first.
    hold.kind = sim::SimFault::Kind::Delay;
    hold.delay = std::chrono::milliseconds(1000);
    // Added only once the screen has loaded and the dialog is open; any earlier and a read of the
    // first load could take the delay.
    sim->server->addFault(hold);
    click(ask, QStringLiteral("clockConfirmOk"));
    ASSERT_TRUE(test::spinUntil([&] { return vm.busy(); })) << "the change waits on the router";
    test::drainEvents();
    EXPECT_TRUE(vm.busy());
    // A refused back returns false and must not call the leave callback, so the count stays at
    // zero.
    EXPECT_FALSE(view.back());
    EXPECT_TRUE(view.property("backBlocked").toBool());
    EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("clockBusyLayer"))->isVisible());
    EXPECT_EQ(left, 0);
    // Exactly the length of the delay, which lets the held answer go and the change run to its
    // end.
    clock.advance(std::chrono::milliseconds(1000));
    ASSERT_TRUE(test::spinUntil([&] { return currentSnackBar(&view) != nullptr; }));
    awaitChangeEnd(vm);
    EXPECT_EQ(dialogNamed(QStringLiteral("clockReport")), nullptr);
    EXPECT_FALSE(view.property("backBlocked").toBool());
    // With the change over, the same call goes through and leaves the screen once.
    EXPECT_TRUE(view.back());
    EXPECT_EQ(left, 1);
}

} // namespace
} // namespace qm::clocktest

// The router-writing actions of the clock screens, the dashboard's firewall
// sweep, the health figures and the plan names, each on two simulated routers:
// Back is selected before the press, or while the action runs between two of
// its sentences. Nothing built from Front's reads reaches Back, and the text
// says what happened on Front.
#include "core/routeros/check_reads.h"
#include "core/routeros/menus/firewall_menus.h"
#include "core/services/clock/clock_model.h"
#include "core/services/enforcement/hotspot_firewall_service.h"
#include "core/services/membership/shop_permission.h"
#include "core/utils/shop_time.h"
#include "core/widgets/toast/app_toast.h"
#include "features/admin/service/router_plan_names.h"
#include "features/dashboard/viewmodel/router_health_poller.h"
#include "features/home/service/hotspot_vpn_firewall.h"
#include "features/settings/view_desktop/router_clock_views.h"
#include "features/settings/viewmodel/router_clock_view_model.h"
#include "tests/features/dashboard/sim_resource.h"
#include "tests/support/two_routers.h"
#include "tools/routersim/sim_clock.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace router_writes_two_routers_tests {

using namespace qm;
using namespace qm::test;
using std::chrono::minutes;

// Compared whole where the action fails outright, and searched for inside a longer text where part
// of the change had already gone through.
const QString kFrontStop = QStringLiteral("Stopped: another router was selected. Nothing more was sent to Front.");

// value(0) gives an empty string for an empty list, so a sentence without words is simply no
// match.
bool isClockSet(const QStringList& words) { return words.value(0) == QLatin1String("/system/clock/set"); }

class RouterWritesTwoRouters : public TwoRouters {
protected:
    // Runs an action to its end by moving the fake clock along, which a plain wait could not do
    // for steps that wait on that clock. The check is an EXPECT because ASSERT needs a function
    // returning void, so a caller has to look at value or error before using the outcome.
    template <typename T>
    std::shared_ptr<TaskOutcome<T>> finish(QCoro::Task<T> task) {
        auto out = capture(std::move(task));
        EXPECT_TRUE(drive(clock, [&] { return out->done; })) << "the action did not end";
        return out;
    }
};

// The clock screen's three changes.

class ClockOnTwoRouters : public RouterWritesTwoRouters {
protected:
    void SetUp() override {
        // The wrapper is needed because a fatal failure inside a called function returns only from
        // that function. Without it, SetUp would carry on with routers that had not started.
        ASSERT_NO_FATAL_FAILURE(startTwoRouters([](sim::SimRouter& r) {
            r.defineMenu(QStringLiteral("/ip/hotspot/user"));
            r.defineMenu(QStringLiteral("/ppp/secret"));
        }));
        // Both routers get the right time and zone first, so the errors set below are their whole
        // deviation.
        for (auto* server : {frontServer.get(), backServer.get()}) {
            sim::SimClock& c = sim::SimClock::run(*server);
            c.setZone(QStringLiteral("Asia/Yangon"));
            c.setRouterTime(myanmarNow(clock.now()));
        }
        frontClock = sim::SimClock::of(front);
        backClock = sim::SimClock::of(back);
        // Front runs 30 minutes behind and Back 20. Both are wrong, so a change reaching either
        // clock is visible, and the two can be told apart by their time.
        frontClock->setError(-minutes(30));
        backClock->setError(-minutes(20));
        standing.current = {ShopPermission::routerAdmin};
    }
    // A test that stops at a failed assertion leaves its view model behind. It is disposed before
    // the base class takes down the routers it listens to.
    void TearDown() override {
        if (clockVm) clockVm->dispose();
        clockVm.reset();
        TwoRouters::TearDown();
    }

    // Plain pointers to the simulators' clocks, looked up in SetUp and not deleted here.
    sim::SimClock* frontClock = nullptr;
    sim::SimClock* backClock = nullptr;
    ShopPermissionScope standing;
    std::shared_ptr<RouterClockViewModel> clockVm;
};

// One of the screen's changes together with the way to tell from Front's simulated clock that it
// went through, so the tests below run the same steps for each change.
struct ClockChange {
    const char* name;
    std::function<QCoro::Task<ClockFixResult>(RouterClockViewModel&, const FakeClock&)> press;
    // Front after the change went through whole.
    std::function<bool(const sim::SimClock&)> frontChanged;
};

// The two time changes count as done when the clock's error is inside a small bound; it starts at
// half an hour, far outside. The zone change is judged by the zone's name alone, since both
// routers start in Asia/Yangon.
const ClockChange kClockChanges[] = {
    {"fix", [](RouterClockViewModel& vm, const FakeClock&) { return vm.setAutomatically(); },
     [](const sim::SimClock& c) { return std::abs(c.error().count()) < 60'000; }},
    {"zone",
     [](RouterClockViewModel& vm, const FakeClock&) {
         return vm.setZone(*clockZoneNamed(QStringLiteral("Asia/Bangkok")));
     },
     [](const sim::SimClock& c) { return c.zone() == QLatin1String("Asia/Bangkok"); }},
    {"by hand",
     [](RouterClockViewModel& vm, const FakeClock& clock) { return vm.setTimeByHand(myanmarNow(clock.now())); },
     [](const sim::SimClock& c) { return std::abs(c.error().count()) < 60'000; }},
};

TEST_F(ClockOnTwoRouters, AChangePressedAfterBackWasSelectedSendsNothingAndReadsBack) {
    for (const ClockChange& change : kClockChanges) {
        SCOPED_TRACE(change.name);
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        clockVm = RouterClockViewModel::create(vm->selection(), standing, clock);
        finish(clockVm->load());
        ASSERT_TRUE(clockVm->canChange()) << clockVm->error().value_or(QString()).toStdString();
        // Kept to show afterwards that the refused press left Front untouched as well, not just
        // Back.
        const auto frontBefore = frontClock->error();
        const QString zoneBefore = frontClock->zone();

        ASSERT_NO_FATAL_FAILURE(select(Which::back));
        EXPECT_FALSE(clockVm->reading()) << "Front's clock is not shown under Back";
        // The sizes mark where the sentences after the press begin. Both servers have already
        // heard those of the login and the load, which must not count.
        const qsizetype frontFrom = frontServer->received().size();
        const qsizetype backFrom = backServer->received().size();
        const auto backBefore = backClock->error();
        auto out = finish(change.press(*clockVm, clock));
        ASSERT_TRUE(out->value);
        // The press is refused as a result with an error text, not as a thrown error, and changed
        // stays false.
        EXPECT_EQ(out->value->error, RouterClockViewModel::kOtherRouterText);
        EXPECT_FALSE(out->value->changed);
        EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty())
            << writesOf(*backServer, backFrom).value(0).join(' ').toStdString();
        EXPECT_TRUE(writesOf(*frontServer, frontFrom).isEmpty());
        EXPECT_EQ(backClock->error(), backBefore);
        EXPECT_EQ(backClock->zone(), QStringLiteral("Asia/Yangon"));
        EXPECT_EQ(frontClock->error(), frontBefore);
        EXPECT_EQ(frontClock->zone(), zoneBefore);
        // The screen now shows Back's clock.
        EXPECT_EQ(clockVm->routerId(), QStringLiteral("r2"));
        // Selecting Back emptied the reading; by the end of the refused press Back's clock has
        // been read, so the next press is made with its time in view.
        EXPECT_TRUE(clockVm->reading());
        clockVm->dispose();
        clockVm.reset();
    }
}

// A change asked about on Front's clock and confirmed after Back was selected
// and its clock shown: the confirmation spoke of Front, so nothing goes to Back.
TEST_F(ClockOnTwoRouters, AChangeConfirmedAfterBacksClockIsShownSendsNothing) {
    // Looks through the top-level widgets by object name and asks for visibility too, since a
    // closed dialog can stay in the list until it is deleted. It gives null when nothing fits, so
    // it can be polled with spinUntil.
    const auto visibleDialog = [](const QString& name) -> QDialog* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == name && d->isVisible()) return d;
        return nullptr;
    };
    // button is the object name of the button that starts the change. toConfirm does what lies
    // between that press and the confirmation: nothing for the automatic setting, choosing a zone
    // tile for the zone.
    struct Flow {
        const char* name;
        const char* button;
        // Answers the dialogs before the confirmation, if any.
        std::function<void()> toConfirm;
    };
    const Flow flows[] = {
        {"set automatically", "clockSetAutomatically", [] {}},
        {"zone", "clockChangeZone",
         [&] {
             QDialog* chooser = nullptr;
             // The assignment inside the condition keeps the dialog that was found for the lines
             // after the wait.
             ASSERT_TRUE(spinUntil([&] { return (chooser = visibleDialog(QStringLiteral("clockZoneChooser"))); }));
             for (QPushButton* t : chooser->findChildren<QPushButton*>(QStringLiteral("clockZoneTile")))
                 if (t->property("zone").toString() == QLatin1String("Asia/Bangkok")) t->click();
         }},
    };
    for (const Flow& flow : flows) {
        SCOPED_TRACE(flow.name);
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        RouterClockDesktopView panel(vm->selection(), standing, clock);
        panel.resize(760, 640);
        panel.show();
        RouterClockViewModel& shown = panel.body()->viewModel();
        // Waits for a finished reading, so that the confirmation opened next is about Front's
        // clock.
        ASSERT_TRUE(drive(clock, [&] { return shown.reading() && !shown.loading(); }));
        ASSERT_EQ(shown.routerId(), QStringLiteral("r1"));
        const auto frontBefore = frontClock->error();
        const auto backBefore = backClock->error();
        panel.findChild<QAbstractButton*>(QLatin1String(flow.button))->click();
        // A failed assertion inside toConfirm leaves only that lambda, so it has to be checked for
        // here.
        ASSERT_NO_FATAL_FAILURE(flow.toConfirm());
        QDialog* confirm = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (confirm = visibleDialog(QStringLiteral("clockConfirm"))); }));

        // While Front's confirmation is open, Back is selected and its clock shown.
        ASSERT_NO_FATAL_FAILURE(select(Which::back));
        // Unlike in the test above, the view model now has a complete reading again, but of Back.
        // Having a reading is therefore not enough to let the change through; the router asked
        // about has to match.
        ASSERT_TRUE(drive(
            clock, [&] { return shown.routerId() == QLatin1String("r2") && shown.reading() && !shown.loading(); }));
        // Taken after Back's clock was read and before the confirmation, so what is counted from
        // here on belongs to the confirmed change.
        const qsizetype frontFrom = frontServer->received().size();
        const qsizetype backFrom = backServer->received().size();
        confirm->findChild<QPushButton*>(QStringLiteral("clockConfirmOk"))->click();
        // The change has ended once the panel reports it.
        ASSERT_TRUE(drive(clock, [&] {
            // The outcome may be shown as a toast or in the report dialog, so either one counts,
            // once the view model is neither busy nor loading.
            const bool toast = currentAppToast() && currentAppToast()->isVisible();
            return (toast || visibleDialog(QStringLiteral("clockReport"))) && !shown.busy() && !shown.loading();
        }));
        drainEvents();
        EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty())
            << writesOf(*backServer, backFrom).value(0).join(' ').toStdString();
        EXPECT_TRUE(writesOf(*frontServer, frontFrom).isEmpty());
        EXPECT_EQ(backClock->error(), backBefore);
        EXPECT_EQ(backClock->zone(), QStringLiteral("Asia/Yangon"));
        EXPECT_EQ(frontClock->error(), frontBefore);
        // Dialogs and the toast outlive the panel's flow. Left visible, they would satisfy the
        // waits of the next flow before its own had appeared.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w)) d->deleteLater();
        if (currentAppToast()) currentAppToast()->hide();
        drainEvents();
        shown.dispose();
    }
}

TEST_F(ClockOnTwoRouters, BackSelectedWhileTheClockIsSetStopsTheChangeOnFrontAndSaysSo) {
    for (const ClockChange& change : kClockChanges) {
        SCOPED_TRACE(change.name);
        // The change before may have set Front's clock or zone. Starting wrong again is what gives
        // frontChanged a meaning for this change.
        frontClock->setError(-minutes(30));
        frontClock->setZone(QStringLiteral("Asia/Yangon"));
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        clockVm = RouterClockViewModel::create(vm->selection(), standing, clock);
        finish(clockVm->load());
        ASSERT_TRUE(clockVm->canChange()) << clockVm->error().value_or(QString()).toStdString();
        const qsizetype backFrom = backServer->received().size();
        const auto backBefore = backClock->error();

        // Clears the opening kept from the previous change, so that waitForBack waits for the one
        // of this round.
        backOpening.reset();
        // The switch is made when Front receives the set sentence. That sentence is already at
        // Front and may take effect, while the sentences that would follow it are to be refused.
        selectBackWhenFrontHears(isClockSet);
        auto out = finish(change.press(*clockVm, clock));
        ASSERT_NO_FATAL_FAILURE(waitForBack());
        // The trigger would otherwise still be connected in the next round and could select Back
        // at the wrong moment.
        QObject::disconnect(switchConnection);
        ASSERT_TRUE(out->value);
        const ClockFixResult& result = *out->value;
        EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty())
            << writesOf(*backServer, backFrom).value(0).join(' ').toStdString();
        EXPECT_EQ(backClock->error(), backBefore);
        EXPECT_EQ(backClock->zone(), QStringLiteral("Asia/Yangon"));
        // Front is left as the result says (the clock moved or not), and
        // the text names what did not follow.
        EXPECT_EQ(change.frontChanged(*frontClock), result.changed);
        // The stop is reported as an error or, when the change itself counts as done, as a warning
        // beside it. Without an error a missing warning passes, while one that is present must
        // contain the stop text.
        if (result.error) {
            EXPECT_TRUE(result.error->contains(kFrontStop)) << result.error->toStdString();
        } else {
            EXPECT_TRUE(clockVm->noteWarning().value_or(kFrontStop).contains(kFrontStop));
        }
        EXPECT_FALSE(clockVm->reading()) << "Front's clock is not shown under Back";
        clockVm->dispose();
        clockVm.reset();
    }
}

TEST_F(ClockOnTwoRouters, TheScreenDropsFrontsClockAtTheSwitchAndReadsBacksOnceItIsOpen) {
    ASSERT_NO_FATAL_FAILURE(select(Which::front));
    clockVm = RouterClockViewModel::create(vm->selection(), standing, clock);
    finish(clockVm->load());
    ASSERT_TRUE(clockVm->reading());
    // Saved now because the reading is dropped at the switch.
    const auto frontShown = clockVm->routerNow();
    // Back's login is held up: nothing is shown while it opens.
    backServer->addFault({sim::SimFault::Kind::Delay, QStringLiteral("/login"), std::chrono::seconds(3)});
    auto opening = capture(vm->session().selectRouter(modelOf(Which::back)));
    // Checked right after the start, while the login is still held: Front's time is gone, there is
    // no error yet, and the id is already Back's.
    EXPECT_FALSE(clockVm->reading());
    EXPECT_FALSE(clockVm->error());
    EXPECT_EQ(clockVm->routerId(), QStringLiteral("r2"));
    // Allowed five seconds, as the login alone is held for three.
    ASSERT_TRUE(drive(
        clock, [&] { return opening->done && clockVm->reading() && !clockVm->loading(); }, std::chrono::seconds(5)));
    EXPECT_EQ(clockVm->routerId(), QStringLiteral("r2"));
    ASSERT_TRUE(clockVm->routerNow() && frontShown);
    // Back runs 20 minutes behind, Front 30.
    EXPECT_NEAR(double(frontShown->secsTo(*clockVm->routerNow())), 600.0, 30.0);
    EXPECT_TRUE(writesOf(*backServer).isEmpty());
}

// The dashboard's unprompted sweep of retired firewall rules.

class FirewallOnTwoRouters : public RouterWritesTwoRouters {
protected:
    void SetUp() override {
        // The counts below rely on there being two such comments. If the service had fewer, mid
        // would give a shorter list and the tests would check less than they claim.
        ASSERT_EQ(kRetired.size(), 2);
        ASSERT_NO_FATAL_FAILURE(startTwoRouters([](sim::SimRouter& r) {
            r.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")},
                                                      {QStringLiteral("interface"), QStringLiteral("bridge")}});
        }));
        // Both routers carry the rules and two retired ones.
        for (Which which : {Which::back, Which::front}) {
            // The rules go to the router that is selected, so each one is selected in turn. Front
            // comes last and is the one left selected.
            ASSERT_NO_FATAL_FAILURE(select(which));
            const auto handle = vm->bind();
            ASSERT_TRUE(handle);
            HotspotFirewallService fw(routerCommandsOf(handle->channel()));
            auto applied = finish(fw.apply(false));
            ASSERT_FALSE(applied->error) << applied->errorText().toStdString();
            sim::SimRouter& r = which == Which::front ? front : back;
            // Back gets the same retired rules as Front. Its count staying at 2 then shows that
            // nothing was removed there; with none on it, a stray sweep would leave no trace.
            for (const QString& c : kRetired)
                r.addItem(QStringLiteral("/ip/firewall/filter"), {{QStringLiteral("comment"), c}});
        }
    }
    // Counts rows, not different comments, so two rules with the same comment would count twice.
    static int retiredOn(const sim::SimRouter& r) {
        int n = 0;
        for (const auto& row : r.items(QStringLiteral("/ip/firewall/filter")))
            if (kRetired.contains(row.value(QStringLiteral("comment")))) ++n;
        return n;
    }
    // Two of the retired rules' comments.
    static inline const QStringList kRetired = HotspotFirewallService::retiredComments().mid(0, 2);
};

TEST_F(FirewallOnTwoRouters, TheSweepGoesOnlyToTheRouterItsAuditRead) {
    struct Row {
        const char* name;
        bool duringSweep;
    };
    for (const Row row : {Row{"before the sweep", false}, Row{"during the sweep", true}}) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        ASSERT_EQ(retiredOn(front), 2);
        // Bound while Front is selected. The sweep further down uses this same object, so it has
        // to notice on its own that the selection has moved on.
        HotspotVpnFirewall firewall(vm->bind());
        // The audit notes the router it read, and the sweep must keep to that router.
        auto audit = finish(firewall.audit());
        ASSERT_TRUE(audit->value);
        EXPECT_EQ(audit->value->routerId, QStringLiteral("r1"));
        EXPECT_EQ(audit->value->retired, 2);
        const qsizetype backFrom = backServer->received().size();

        if (row.duringSweep) {
            backOpening.reset();
            // Back is selected when Front hears the first removal, so one removal is under way and
            // the second is still to be sent.
            selectBackWhenFrontHears(
                [](const QStringList& w) { return w.value(0) == QLatin1String("/ip/firewall/filter/remove"); });
        } else {
            ASSERT_NO_FATAL_FAILURE(select(Which::back));
        }
        auto sweep = finish(firewall.sweepRetired());
        if (row.duringSweep) {
            ASSERT_NO_FATAL_FAILURE(waitForBack());
            QObject::disconnect(switchConnection);
            ASSERT_TRUE(sweep->value) << sweep->errorText().toStdString();
            // The first removal was on its way; what followed was refused.
            EXPECT_EQ(sweep->value->removed, 1);
            EXPECT_GE(sweep->value->failed, 1);
            // Of the two retired rules one was removed before the stop, which leaves 2 - 1 = 1 on
            // Front. The sweep ends with a result that counts both parts instead of an error.
            EXPECT_EQ(retiredOn(front), 1);
        } else {
            // With Back selected beforehand nothing was started, so the sweep fails as a whole and
            // Front keeps both rules.
            ASSERT_TRUE(sweep->error);
            EXPECT_EQ(failureKindOf(sweep->error), FailureKind::routerSwitched);
            EXPECT_EQ(exceptionText(sweep->error), kFrontStop);
            EXPECT_EQ(retiredOn(front), 2);
        }
        EXPECT_TRUE(writesOf(*backServer, backFrom).isEmpty());
        EXPECT_EQ(retiredOn(back), 2);
        // Front again with its two retired rules for the next row.
        ASSERT_NO_FATAL_FAILURE(select(Which::front));
        // Adds back just the missing ones. Adding both would leave three after the round that
        // removed one, and the count of 2 at the start of a round would fail.
        for (const QString& c : kRetired)
            if (!front.findItem(QStringLiteral("/ip/firewall/filter"), QStringLiteral("comment"), c))
                front.addItem(QStringLiteral("/ip/firewall/filter"), {{QStringLiteral("comment"), c}});
    }
}

// Reads that a screen shows: the health figures and the plan names.

TEST_F(RouterWritesTwoRouters, FiguresReadFromFrontAreNeverShownForBack) {
    ASSERT_NO_FATAL_FAILURE(startTwoRouters([](sim::SimRouter& r) { seedHealthyResource(r); }));
    // Other figures on Back than the seeded ones, so it can be told which router an answer came
    // from.
    back.setValues(QStringLiteral("/system/resource"), {{"cpu-load", "77"}, {"version", "6.49.10 (long-term)"}});
    ASSERT_NO_FATAL_FAILURE(select(Which::front));
    QStringList versions;
    RouterHealthSource source = RouterHealthSource::of(vm->selection(), &vm->session());
    // Keeps the version together with the router id it was reported for, so a Front version noted
    // under r2 would show up in the list.
    source.noteVersion = [&versions](QString v, std::optional<QString> id) {
        versions << v + QLatin1Char('@') + id.value_or(QString());
    };
    RouterHealthPoller poller(source, clock);
    // The poller learns of a new selection through this signal, which the test has to connect
    // itself.
    QObject::connect(&vm->selection(), &SelectedRouter::switched, &poller, &RouterHealthPoller::routerSwitched);
    poller.start();
    ASSERT_TRUE(drive(clock, [&] { return poller.lastHealth().has_value() && !poller.busy(); }));
    EXPECT_EQ(poller.lastHealth()->cpuLoad, 12);
    EXPECT_EQ(poller.healthRouterId(), QStringLiteral("r1"));

    // Back is selected while Front's next read is held up: its answer is dropped.
    frontServer->addFault(
        {sim::SimFault::Kind::Delay, QStringLiteral("/system/resource/print"), std::chrono::seconds(3)});
    // Set before the clock moves on, because the next read is the one that has to trigger the
    // switch. The delay added above keeps its answer back until Back has been selected.
    selectBackWhenFrontHears(
        [](const QStringList& w) { return w.value(0) == QLatin1String("/system/resource/print"); });
    // Brings the poller to its next read of Front.
    clock.advance(std::chrono::seconds(15));
    ASSERT_NO_FATAL_FAILURE(waitForBack());
    EXPECT_FALSE(poller.lastHealth()) << "Front's figures went with the switch";
    ASSERT_TRUE(drive(clock, [&] { return poller.healthRouterId() == QStringLiteral("r2"); }));
    EXPECT_EQ(poller.lastHealth()->cpuLoad, 77);
    // Two entries in this order, each version beside its own router: the late answer from Front
    // was not noted for r2.
    EXPECT_EQ(versions, (QStringList{"7.16.2 (stable)@r1", "6.49.10 (long-term)@r2"}));
    poller.dispose();
}

TEST_F(RouterWritesTwoRouters, ThePlanNamesAreReadOnlyFromTheRouterTheEditorNames) {
    ASSERT_NO_FATAL_FAILURE(startTwoRouters([](sim::SimRouter& r) {
        r.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), QStringLiteral("Day")}});
    }));
    // Day is on both routers, so finding it proves little about the source. BackOnly is what would
    // give away a list read from Back.
    back.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), QStringLiteral("BackOnly")}});
    ASSERT_NO_FATAL_FAILURE(select(Which::back));
    // Binds when it is called, so the same function meets Back in the first request and Front in
    // the second.
    const auto bind = [this] { return vm->bind(); };
    // The editor names r1 while Back is selected. The request must fail as if nothing were
    // connected, instead of returning Back's names.
    auto refused = finish(routerPlanNamesOf(bind, QStringLiteral("r1"))());
    EXPECT_EQ(refused->errorText(), QStringLiteral("No router is connected."));
    ASSERT_NO_FATAL_FAILURE(select(Which::front));
    auto names = finish(routerPlanNamesOf(bind, QStringLiteral("r1"))());
    ASSERT_TRUE(names->value) << names->errorText().toStdString();
    EXPECT_TRUE(names->value->contains(QStringLiteral("Day")));
    EXPECT_FALSE(names->value->contains(QStringLiteral("BackOnly")));
}

} // namespace router_writes_two_routers_tests

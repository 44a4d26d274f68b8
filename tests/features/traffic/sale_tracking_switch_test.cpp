// The sale-tracking switch: the flag in the cloud, the plans' on-login scripts
// on the simulated router, and the held-router upgrade flow.
#include "core/routeros/command_executor_service.h"
#include "tests/support/router_faces.h"
#include "core/scripts/plans/onlogin_script.h"
#include "core/services/plans/plan_profile_upkeep.h"
#include "core/widgets/busy/spinner.h"
#include "core/widgets/icons/app_icons.h"
#include "features/traffic/view_desktop/sale_tracking_desktop_view.h"
#include "tests/features/settings/settings_test_fixture.h"
#include "tests/support/app_look.h"
#include "tests/support/opening_router_sim.h"
#include "tests/support/qt_printers.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"

#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include "tests/support/sim_channel.h"
#include <gtest/gtest.h>

namespace qm::settingstest {
namespace {

// Drives the sale tracking panel through its widgets and checks three places: the flag in the
// cloud document, the on-login scripts on a simulated router, and the panel's texts. A press reads
// the upgrade hold first. Without a hold, a confirmation leads to the flag write and then the
// script rewrite; with one, the held dialog runs the upgrade before the switch. Lambdas over
// fixture fields stand in for the tunnel check, the hold and the upgrade, so a test sets a field,
// clicks, settles and reads the outcome. Delays run on fake clocks that tests advance by hand.
const QString kRelay = QStringLiteral("10.99.0.1");
// onLoginParamsFromPlanName reads a plan's settings out of its name, so the name and the relay
// address are enough to build the script stored with it.
const QString kDayPlan = QStringLiteral("Day_1024:1:0:1:0:0:500:1:0:0:0:0");
const QString kMonthPlan = QStringLiteral("Month_0:1:1:0:0:0:9000:0:0:0:0:0");

// upgradeProblem returns no value when the switch may go ahead, otherwise the text to show. A
// clean result wins over an error text; failing that, the error text comes first, then the
// result's detail, then the general sentence.
TEST(SaleTrackingUpgradeProblem, CleanRunsOnly) {
    UpToDateResult clean;
    clean.outcome = UpToDateOutcome::updated;
    UpToDateResult failedCheck;
    failedCheck.outcome = UpToDateOutcome::checkFailed;
    failedCheck.detail = QStringLiteral("no channel");
    // This copy and plansOwed keep the outcome updated, so the one extra field is what makes them
    // unfinished: an upgrade that stopped at a step or still owes one does not allow the switch.
    UpToDateResult stopped = clean;
    stopped.stoppedAt = UpToDateStep::plans;
    UpToDateResult plansOwed = clean;
    plansOwed.stillDue = {UpToDateStep::plans};
    struct Case {
        const char* name;
        std::optional<UpToDateResult> result;
        std::optional<QString> error;
        std::optional<QString> problem;
    };
    const Case cases[] = {
        {"nothing at all", std::nullopt, std::nullopt, QStringLiteral("The upgrade did not finish.")},
        {"clean with an error text", clean, QStringLiteral("late"), std::nullopt},
        {"check failed", failedCheck, std::nullopt, QStringLiteral("no channel")},
        {"error text first", failedCheck, QStringLiteral("refused"), QStringLiteral("refused")},
        {"stopped at a step", stopped, std::nullopt, QStringLiteral("The upgrade did not finish.")},
        {"plans still owed", plansOwed, std::nullopt, QStringLiteral("The upgrade did not finish.")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SaleTrackingViewModel::upgradeProblem(c.result, c.error), c.problem) << c.name;
}

// Starts each test with router r1 on the panel, its flag off and two plans whose scripts have the
// sale push off. The cloud and the routers are simulated, while the panel, its view model and the
// plan rewrite are the app's own code.
class SaleSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        copy->stored = routerRecord(QStringLiteral("r1"));
        cloud.memoryDocuments().serverSet(
            QStringLiteral("routers/r1"),
            {{QStringLiteral("name"), QStringLiteral("Front r1")}, {QStringLiteral("sale_tracking_enabled"), false}});
        router.defineMenu(QStringLiteral("/ip/hotspot/user/profile"));
        for (const QString& name : {kDayPlan, kMonthPlan}) {
            auto params = onLoginParamsFromPlanName(name, kRelay);
            // Off like the flag in the cloud, so a script found on later must come from a rewrite.
            params->salePush = false;
            // The ids are kept in loop order: index 0 is the day plan and 1 the month plan, as
            // salePushOn() expects.
            plans << router.addItem(QStringLiteral("/ip/hotspot/user/profile"),
                                    {{"name", name}, {"on-login", buildOnLoginScript(*params)}});
        }
        server = test::serveSim(router, simClock);
        ASSERT_TRUE(server);
        channel = test::simChannel(*server, simClock, false);

        // Another router of the shop opens on the simulated opening router.
        routers = std::make_unique<RouterViewModel>(repo, sessionSeams(clock, copy, opening.server->port()));
        // The view model works on faces of routers, so that object has to outlive it; TearDown
        // keeps to this.
        vm = std::make_unique<SaleTrackingViewModel>(qm::test::flagFacesOf(*routers), cloud.documents(), clock);
        // Empty findings leave the switch usable; an entry blocks it at the next refresh.
        vm->tunnelCheck = [this]() -> QCoro::Task<QStringList> { co_return tunnelFindings; };
        // This goes over the channel to the simulated router, so a refused listing surfaces as a
        // real rewrite failure and tests wait for the scripts with spinUntil.
        vm->rewritePlans = [this](bool salePush) { return applyPlanSalePushForm(channel, salePush, kRelay); };
        vm->readHold = [this]() -> QCoro::Task<std::optional<UpgradeHold>> {
            ++holdReads;
            co_return hold;
        };
        // Keeps each call as well as the resulting hold. An empty value clears the hold, and the
        // list tells a hold that was put back from one that was left alone.
        vm->putHold = [this](std::optional<UpgradeHold> h) -> QCoro::Task<> {
            putHolds.push_back(h);
            hold = h;
            co_return;
        };
        vm->runUpgrade = [this]() -> QCoro::Task<UpToDateResult> {
            ++upgrades;
            co_return upgradeResult;
        };
        SaleTrackingPanelHooks hooks;
        // Records the id, so a test sees both how often the cached flag was dropped and for which
        // router.
        hooks.invalidateFlag = [this](QString id) { dropped << id; };
        hooks.refreshOthers = [this]() -> QCoro::Task<> {
            ++othersRefreshed;
            co_return;
        };
        hooks.openDiagnostics = [this] { ++diagnostics; };
        page = std::make_unique<SaleTrackingDesktopView>(*vm, hooks);
        page->resize(640, 420);
        page->show();
        settle();
    }
    // Taken apart from the outside in: the panel refers to the view model, and that to routers.
    // Events are drained after the panel is gone but while the view model still lives, so work
    // already posted finds it. The server and the simulated router are members and outlast the
    // channel's dispose().
    void TearDown() override {
        page.reset();
        test::drainEvents();
        vm.reset();
        routers.reset();
        channel->dispose();
    }
    // One drain can resume a coroutine that posts more work, so it is repeated a fixed number of
    // times. No clock moves here: a delay on a fake clock stays pending.
    void settle() {
        for (int i = 0; i < 10; ++i) test::drainEvents();
    }
    // Sale tracking switched on while the router refuses to list the plans: the rewrite fails.
    void switchOnWithTheRewriteRefused() {
        // The trap hits the listing of plans that the rewrite depends on. The flag write goes to
        // the cloud, not to this router, and still succeeds.
        router.setHandler(QStringLiteral("/ip/hotspot/user/profile/print"),
                          [](sim::SimRouter&, const sim::SimRequest&) -> sim::SimReply {
                              throw sim::SimTrap(QStringLiteral("not now"));
                          });
        switchBox()->click();
        settle();
        press("stConfirm", "stConfirmYes");
        // Waits on a condition because the refusal comes back through the simulated server, which
        // a fixed number of drains may not cover.
        ASSERT_TRUE(test::spinUntil([this] { return vm->rewriteError().has_value(); }));
        settle();
    }
    bool salePushOn(int plan) const {
        // Reads the script stored on the router, not what the view model reports, so it proves
        // that the rewrite arrived.
        return onLoginSalePushOf(
            router.item(QStringLiteral("/ip/hotspot/user/profile"), plans[plan])->value(QStringLiteral("on-login")));
    }
    bool cloudFlag(const QString& routerId = QStringLiteral("r1")) {
        // Dereferences the document, so it has to exist: r2 has none until a test sets it.
        return cloud.memoryDocuments()
            .serverDoc(QStringLiteral("routers/") + routerId)
            ->value(QStringLiteral("sale_tracking_enabled"))
            .toBool();
    }
    // Selects `r` and lets the screens take it in.
    void selectAndSettle(const RouterModel& r) {
        auto selected = test::capture(routers->selectRouter(r));
        ASSERT_TRUE(test::spinUntil([&] { return selected->done; }));
        ASSERT_TRUE(selected->value.value_or(false)) << selected->errorText().toStdString();
        settle();
    }
    QCheckBox* switchBox() const { return page->findChild<QCheckBox*>(QStringLiteral("stSwitch")); }
    QDialog* dialog(const char* name) const {
        // A closed dialog may still be among the page's children, so the name alone is not enough.
        for (QDialog* d : page->findChildren<QDialog*>(QString::fromLatin1(name)))
            if (d->isVisible()) return d;
        return nullptr;
    }
    void press(const char* dialogName, const char* button) {
        QDialog* d = dialog(dialogName);
        // A fatal assertion in a helper leaves just the helper; the calling test goes on unless it
        // wraps the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(d) << dialogName;
        d->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        settle();
    }
    QString label(const char* name) const {
        auto* l = page->findChild<QLabel*>(QString::fromLatin1(name));
        // A hidden label reads as empty text, so comparing with an empty string checks that a
        // notice is not shown. isVisibleTo() judges the label within the page, whether or not the
        // page itself is on screen.
        return l && l->isVisibleTo(page.get()) ? l->text() : QString();
    }
    // Whether the state line's sign is the sale sign drawn in `colour`.
    bool saleIconIn(const QColor& colour) const {
        auto* icon = page->findChild<QLabel*>(QStringLiteral("stIcon"));
        // Drawn with the label's own device pixel ratio, since images of different pixel size do
        // not compare equal.
        const QPixmap want = AppIcons::pixmap(SaleTrackingDesktopView::kSaleIcon, SaleTrackingDesktopView::kSaleIconSize,
                                              colour, icon->devicePixelRatioF(), QStyle::SP_DialogApplyButton);
        return icon->pixmap().toImage() == want.toImage();
    }

    // Declared first because the opening router, the cloud and the repository take it in their
    // initialisers; as the first member it is also destroyed last.
    FakeClock clock;
    // Separate from clock, so a test can run out the switch's time limit without moving time on
    // the simulated router.
    FakeClock simClock;
    test::OpeningRouterSim opening{clock, QStringLiteral("abcd-1234"), QStringLiteral("RB")};
    cloud::InMemoryCloud cloud{clock};
    RouterRepository repo{cloud.documents(), clock, [] { return std::optional<QString>(QStringLiteral("S")); }};
    std::shared_ptr<MemoryRouterCopy> copy = std::make_shared<MemoryRouterCopy>();
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    std::shared_ptr<CommandExecutorService> channel;
    QStringList plans;
    std::unique_ptr<RouterViewModel> routers;
    std::unique_ptr<SaleTrackingViewModel> vm;
    std::unique_ptr<SaleTrackingDesktopView> page;
    QStringList tunnelFindings;
    std::optional<UpgradeHold> hold;
    std::vector<std::optional<UpgradeHold>> putHolds;
    UpToDateResult upgradeResult;
    int holdReads = 0;
    int upgrades = 0;
    QStringList dropped;
    int othersRefreshed = 0;
    int diagnostics = 0;
};

TEST_F(SaleSwitch, APlainRouterGetsTheFlagThePlanScriptsAndADroppedCache) {
    ASSERT_TRUE(switchBox()->isVisibleTo(page.get()));
    EXPECT_TRUE(switchBox()->isEnabled());
    EXPECT_EQ(label("stState"), "Sale tracking is off for this router");
    EXPECT_EQ(label("stRouter"), "Front r1");
    EXPECT_TRUE(saleIconIn(DesktopTheme::accent));
    EXPECT_TRUE(qobject_cast<Spinner*>(page->findChild<QWidget*>(QStringLiteral("stSpinner"))))
        << "the state line waits behind a spinner";

    // Cancelling the confirmation changes nothing.
    switchBox()->click();
    settle();
    EXPECT_FALSE(dialog("stHeldDialog"));
    press("stConfirm", "stConfirmNo");
    EXPECT_FALSE(cloudFlag());
    // The click itself had checked the box, so cancelling has to take that back.
    EXPECT_FALSE(switchBox()->isChecked());
    EXPECT_TRUE(dropped.isEmpty());

    switchBox()->click();
    settle();
    press("stConfirm", "stConfirmYes");
    EXPECT_TRUE(cloudFlag());
    // The flag is in the cloud once the press settles; the scripts travel through the simulated
    // server and need waiting for.
    ASSERT_TRUE(test::spinUntil([this] { return salePushOn(0) && salePushOn(1); }));
    EXPECT_EQ(dropped, (QStringList{"r1"}));
    EXPECT_EQ(othersRefreshed, 1);
    EXPECT_EQ(upgrades, 0);
    EXPECT_EQ(label("stState"), "Sale tracking is on for this router");
    EXPECT_EQ(label("stWriteFailed"), QString());
}

// The confirming button is filled green ("Enable") or red ("Disable") under
// light text, readable in the app's look.
TEST_F(SaleSwitch, TheConfirmButtonIsReadableEitherWay) {
    test::AppLook look;
    auto readable = [&](const char* text, const QColor& fill) {
        QDialog* d = dialog("stConfirm");
        ASSERT_TRUE(d);
        auto* yes = d->findChild<QPushButton*>(QStringLiteral("stConfirmYes"));
        ASSERT_TRUE(yes);
        EXPECT_EQ(yes->text(), QString::fromLatin1(text));
        const QImage img = yes->grab().toImage();
        // Two pixels below the top edge, in the middle, lies fill above the text. The check
        // against the expected fill also guards this choice of pixel.
        const QColor background = img.pixelColor(img.width() / 2, 2);
        EXPECT_EQ(background, fill) << text;
        double best = 1;
        // The text colour is not given, so each pixel is compared with the fill and the strongest
        // contrast kept. Blended pixels at the edges of the letters score lower and do not matter.
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                best = std::max(best, DesktopTheme::contrast(img.pixelColor(x, y), background));
        EXPECT_GE(best, 4.5) << text << ": the label against its fill";
    };
    switchBox()->click();
    settle();
    readable("Enable", DesktopTheme::success);
    press("stConfirm", "stConfirmYes");
    // Both have to hold before the second press, because the question reads Disable only when the
    // switch is on.
    ASSERT_TRUE(test::spinUntil([this] { return cloudFlag() && switchBox()->isChecked(); }));
    settle();
    switchBox()->click();
    settle();
    readable("Disable", DesktopTheme::error);
    press("stConfirm", "stConfirmNo");
    EXPECT_TRUE(cloudFlag());
}

TEST_F(SaleSwitch, AHeldRouterWithAFailingUpgradeKeepsItsHoldAndItsFlag) {
    hold = UpgradeHold{QStringLiteral("2026-12-01"), QStringLiteral("owner@shop.test"), QStringLiteral("1.4.0")};
    upgradeResult.outcome = UpToDateOutcome::checkFailed;
    upgradeResult.detail = QStringLiteral("the router did not answer");

    switchBox()->click();
    settle();
    EXPECT_FALSE(dialog("stConfirm")) << "the held dialog instead of the confirmation";
    press("stHeldDialog", "stHeldCancel");
    EXPECT_EQ(upgrades, 0);

    switchBox()->click();
    settle();
    press("stHeldDialog", "stHeldUpgrade");
    settle();
    EXPECT_EQ(upgrades, 1);
    EXPECT_FALSE(dialog("stHeldProgress"));
    EXPECT_EQ(label("stHeldProblem"),
              "The upgrade didn't finish, so Sale tracking was not changed: the router did not answer");
    // One call in total: the hold was not cleared through putHold before the upgrade, and after
    // the failure it was written once, unchanged.
    ASSERT_EQ(putHolds.size(), 1u);
    EXPECT_EQ(putHolds[0], hold) << "the hold is put back";
    EXPECT_FALSE(cloudFlag());
    EXPECT_FALSE(salePushOn(0));
    EXPECT_TRUE(dropped.isEmpty());

    // A clean upgrade clears the hold, then switches.
    upgradeResult = UpToDateResult{};
    // Updated, with no stop and nothing still due, is what upgradeProblem accepts as clean.
    upgradeResult.outcome = UpToDateOutcome::updated;
    switchBox()->click();
    settle();
    press("stHeldDialog", "stHeldUpgrade");
    settle();
    // The test does not reset hold itself, so it is empty because putHold was called without a
    // value.
    EXPECT_FALSE(hold);
    EXPECT_TRUE(cloudFlag());
    ASSERT_TRUE(test::spinUntil([this] { return salePushOn(0) && salePushOn(1); }));
    EXPECT_EQ(label("stHeldProblem"), QString());
    // One entry after two upgrade attempts: the failed one dropped nothing.
    EXPECT_EQ(dropped, (QStringList{"r1"}));
}

TEST_F(SaleSwitch, AFailedRewriteShowsUnderTheSwitchWithRetry) {
    ASSERT_NO_FATAL_FAILURE(switchOnWithTheRewriteRefused());
    // The flag is written before the scripts and not taken back when they fail, so cloud and
    // router disagree until a retry succeeds.
    EXPECT_TRUE(cloudFlag()) << "the flag stays switched";
    EXPECT_TRUE(label("stRewriteFailed").startsWith("Could not update the plan scripts on the router: "));
    EXPECT_TRUE(label("stRewriteFailed").contains("not now"));

    // Without the handler the simulated router lists its plans again, so the same rewrite can go
    // through.
    router.removeHandler(QStringLiteral("/ip/hotspot/user/profile/print"));
    page->findChild<QPushButton*>(QStringLiteral("stRewriteRetry"))->click();
    ASSERT_TRUE(test::spinUntil([this] { return salePushOn(0) && salePushOn(1); }));
    settle();
    EXPECT_EQ(label("stRewriteFailed"), QString());
}

// A failed rewrite belongs to the router it failed on: once the shop selects
// another router, that router's panel shows no failure of its own and no Retry.
TEST_F(SaleSwitch, AFailedRewriteIsNotShownUnderAnotherRouter) {
    ASSERT_NO_FATAL_FAILURE(switchOnWithTheRewriteRefused());
    ASSERT_TRUE(label("stRewriteFailed").contains("not now"));

    const RouterModel back = routerRecord(QStringLiteral("r2"));
    cloud.memoryDocuments().serverSet(QStringLiteral("routers/r2"), back.toMap());
    ASSERT_NO_FATAL_FAILURE(selectAndSettle(back));
    EXPECT_FALSE(vm->rewriteError().has_value()) << "Front's failure, not Back's";
    EXPECT_EQ(label("stRewriteFailed"), QString());
    // The button stays in the panel and is merely hidden, so the lookup must succeed before its
    // visibility means anything.
    auto* retry = page->findChild<QPushButton*>(QStringLiteral("stRewriteRetry"));
    ASSERT_TRUE(retry);
    EXPECT_FALSE(retry->isVisibleTo(page.get()));
}

TEST_F(SaleSwitch, AWriteFailureBringsTheOldValueBackAndATunnelProblemDisablesTheSwitch) {
    vm->writeFlag = [](QString, bool) -> QCoro::Task<> {
        throw AppException(QStringLiteral("permission-denied"));
        // The throw comes first, but this statement makes the lambda a coroutine: the exception is
        // then stored in the task instead of leaving the call.
        co_return;
    };
    switchBox()->click();
    settle();
    press("stConfirm", "stConfirmYes");
    EXPECT_FALSE(switchBox()->isChecked());
    EXPECT_EQ(label("stWriteFailed"), "Could not change sale tracking: permission-denied");
    EXPECT_FALSE(salePushOn(0)) << "no script is rewritten after a failed write";

    tunnelFindings = {QStringLiteral("tunnel interface")};
    // tunnelFindings is a plain list that signals nothing, so the panel has to be told to run the
    // tunnel check again.
    page->refresh();
    settle();
    EXPECT_FALSE(switchBox()->isEnabled());
    EXPECT_TRUE(saleIconIn(DesktopTheme::neutral)) << "the sale sign turns grey";
    EXPECT_TRUE(page->findChild<QWidget*>(QStringLiteral("stBlocked"))->isVisibleTo(page.get()));
    EXPECT_EQ(label("stWriteFailed"), QString()) << "a refresh clears the notices";
    page->findChild<QPushButton*>(QStringLiteral("stDiagnose"))->click();
    EXPECT_EQ(diagnostics, 1);
}

// Confirmed while no router is selected any more, or while another surface's
// write of the flag runs: nothing is written, and the panel says the switch
// did not change instead of passing it off as done.
TEST_F(SaleSwitch, AConfirmedSwitchThatWritesNothingSaysItDidNotChange) {
    // A clock of its own holds the flag write back: settle() lets all other work run, while the
    // write waits until the test advances gate by a minute.
    FakeClock gate;
    vm->writeFlag = [this, &gate](QString id, bool value) -> QCoro::Task<> {
        co_await delay(gate, std::chrono::minutes(1));
        // The real write follows the delay, so the cloud document shows which value came through.
        co_await RouterFlagViewModel::writeToCloud(&cloud.documents(), SaleTrackingViewModel::kField, id, value);
    };
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        QString failure;
    };
    // The other write stores false, the value the flag already has, so a flag found on afterwards
    // could only come from the refused switch. The case without a router comes last because
    // nothing selects r1 again after it.
    const Case cases[] = {
        {"another write runs", [this] { detach(vm->setEnabled(false), QStringLiteral("test")); },
         QStringLiteral("Could not change sale tracking: another change of sale tracking is still being saved. Try "
                        "again when it has finished.")},
        {"no router selected", [this] { detach(routers->clearSelectedRouter(), QStringLiteral("test")); },
         QStringLiteral("Could not change sale tracking: No router selected")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dropped.clear();
        switchBox()->click();
        settle();
        ASSERT_TRUE(dialog("stConfirm"));
        c.meanwhile();
        settle();
        press("stConfirm", "stConfirmYes");
        EXPECT_EQ(label("stWriteFailed"), c.failure);
        EXPECT_TRUE(dropped.isEmpty());
        // Lets the first case's held write finish, so that it is not still running when the second
        // case presses the switch.
        gate.advance(std::chrono::minutes(1));
        settle();
        EXPECT_FALSE(cloudFlag()) << "the switch asked for was not written";
        EXPECT_FALSE(salePushOn(0));
    }
}

// Asked on Front, answered after the shop selected Back: no flag is written,
// no plan script rewritten and no upgrade run, on either router.
TEST_F(SaleSwitch, AnAnswerGivenAfterAnotherRouterWasSelectedChangesNeitherRouter) {
    const RouterModel front = routerRecord(QStringLiteral("r1"));
    const RouterModel back = routerRecord(QStringLiteral("r2"));
    cloud.memoryDocuments().serverSet(QStringLiteral("routers/r2"), back.toMap());
    // The text names Front r1, the router the question was asked for, although r2 is the one
    // selected when it appears.
    const QString stopped = QStringLiteral(
        "Could not change sale tracking: Stopped: another router was selected. Nothing more was sent to Front r1.");
    struct Case {
        const char* name;
        bool held;
        const char* dialogName;
        const char* yes;
    };
    // The held case comes last because its hold stays set for the rest of the test.
    const Case cases[] = {
        {"the confirmation", false, "stConfirm", "stConfirmYes"},
        {"the held router's upgrade", true, "stHeldDialog", "stHeldUpgrade"},
    };
    // The upgrade would succeed if it ran, so an unchanged flag cannot be put down to a failed
    // upgrade.
    upgradeResult.outcome = UpToDateOutcome::updated;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before left Back selected, so Front is selected afresh; the refresh further
        // down then clears that case's notice.
        auto toFront = test::capture(routers->selectRouter(front));
        ASSERT_TRUE(test::spinUntil([&] { return toFront->done; }));
        ASSERT_TRUE(toFront->value.value_or(false)) << toFront->errorText().toStdString();
        page->refresh();
        settle();
        if (c.held)
            hold =
                UpgradeHold{QStringLiteral("2026-12-01"), QStringLiteral("owner@shop.test"), QStringLiteral("1.4.0")};
        switchBox()->click();
        settle();
        ASSERT_TRUE(dialog(c.dialogName));
        ASSERT_NO_FATAL_FAILURE(selectAndSettle(back));
        press(c.dialogName, c.yes);
        settle();
        EXPECT_FALSE(cloudFlag());
        EXPECT_FALSE(cloudFlag(QStringLiteral("r2")));
        EXPECT_FALSE(salePushOn(0));
        EXPECT_FALSE(salePushOn(1));
        EXPECT_EQ(upgrades, 0);
        EXPECT_TRUE(dropped.isEmpty());
        EXPECT_EQ(label("stWriteFailed"), stopped);
    }
}

// The press looks up the router's upgrade hold first; another router selected
// while that read is out must not get the held question, its upgrade or its flag.
TEST_F(SaleSwitch, APressWhoseHoldReadEndsAfterAnotherRouterWasSelectedChangesNeitherRouter) {
    const RouterModel front = routerRecord(QStringLiteral("r1"));
    const RouterModel back = routerRecord(QStringLiteral("r2"));
    cloud.memoryDocuments().serverSet(QStringLiteral("routers/r2"), back.toMap());
    upgradeResult.outcome = UpToDateOutcome::updated;
    auto toFront = test::capture(routers->selectRouter(front));
    ASSERT_TRUE(test::spinUntil([&] { return toFront->done; }));
    ASSERT_TRUE(toFront->value.value_or(false)) << toFront->errorText().toStdString();
    page->refresh();
    settle();
    hold = UpgradeHold{QStringLiteral("2026-12-01"), QStringLiteral("owner@shop.test"), QStringLiteral("1.4.0")};
    FakeClock gate;
    // The count goes up before the wait, so a test can tell that a read has started while its
    // answer is still out. The hold is taken after the wait, as it stands then.
    vm->readHold = [this, &gate]() -> QCoro::Task<std::optional<UpgradeHold>> {
        ++holdReads;
        co_await delay(gate, std::chrono::seconds(5));
        co_return hold;
    };
    switchBox()->click();
    settle();
    // The press has started its read and now waits on gate; the other router is selected in
    // exactly this gap.
    ASSERT_EQ(holdReads, 1);
    ASSERT_NO_FATAL_FAILURE(selectAndSettle(back));
    gate.advance(std::chrono::seconds(5));
    settle();
    EXPECT_FALSE(dialog("stHeldDialog")) << "no question for the router selected now";
    // If the dialog did appear, it is answered here, so the checks below would show what the
    // answer changed.
    if (dialog("stHeldDialog")) press("stHeldDialog", "stHeldUpgrade");
    gate.advance(std::chrono::seconds(5));
    settle();
    EXPECT_EQ(upgrades, 0);
    EXPECT_TRUE(putHolds.empty());
    EXPECT_FALSE(cloudFlag());
    EXPECT_FALSE(cloudFlag(QStringLiteral("r2")));
    EXPECT_FALSE(salePushOn(0));
    EXPECT_TRUE(dropped.isEmpty());
    EXPECT_EQ(label("stWriteFailed"),
              "Could not change sale tracking: Stopped: another router was selected. Nothing more was sent to Front "
              "r1.");
}

// The confirmed switch reads the hold once more before it writes; another router
// selected while that read is out leaves both routers as they were, and the panel says so.
TEST_F(SaleSwitch, AConfirmedSwitchWhoseHoldReadEndsAfterAnotherRouterWasSelectedSaysItWasStopped) {
    const RouterModel front = routerRecord(QStringLiteral("r1"));
    const RouterModel back = routerRecord(QStringLiteral("r2"));
    cloud.memoryDocuments().serverSet(QStringLiteral("routers/r2"), back.toMap());
    auto toFront = test::capture(routers->selectRouter(front));
    ASSERT_TRUE(test::spinUntil([&] { return toFront->done; }));
    ASSERT_TRUE(toFront->value.value_or(false)) << toFront->errorText().toStdString();
    page->refresh();
    settle();
    FakeClock gate;
    vm->readHold = [this, &gate]() -> QCoro::Task<std::optional<UpgradeHold>> {
        // The panel's own read answers at once; the switch's read waits.
        if (++holdReads > 1) co_await delay(gate, std::chrono::seconds(5));
        co_return hold;
    };
    switchBox()->click();
    settle();
    press("stConfirm", "stConfirmYes");
    // The first read found no hold, so the confirmation appeared. The second belongs to the
    // confirmed switch and is still waiting, which puts the change of router between the answer
    // and the flag write.
    ASSERT_EQ(holdReads, 2);
    ASSERT_NO_FATAL_FAILURE(selectAndSettle(back));
    gate.advance(std::chrono::seconds(5));
    settle();
    EXPECT_FALSE(cloudFlag());
    EXPECT_FALSE(cloudFlag(QStringLiteral("r2")));
    EXPECT_FALSE(salePushOn(0));
    EXPECT_FALSE(salePushOn(1));
    EXPECT_EQ(othersRefreshed, 0);
    EXPECT_EQ(label("stWriteFailed"),
              "Could not change sale tracking: Stopped: another router was selected. Nothing more was sent to Front "
              "r1.");
}

TEST_F(SaleSwitch, ASwitchStillWaitingAfterTheUpgradeIsReportedAsQueued) {
    hold = UpgradeHold{QStringLiteral("2026-12-01"), QStringLiteral("owner@shop.test"), QStringLiteral("1.4.0")};
    upgradeResult.outcome = UpToDateOutcome::updated;
    FakeClock gate;
    // Stands for a write that gets no answer: it ends when gate has moved five minutes and stores
    // nothing even then, so this test checks the panel's report and not the flag.
    vm->writeFlag = [&gate](QString, bool) -> QCoro::Task<> { co_await delay(gate, std::chrono::minutes(5)); };
    switchBox()->click();
    settle();
    press("stHeldDialog", "stHeldUpgrade");
    ASSERT_TRUE(dialog("stHeldProgress"));
    auto* spin = dialog("stHeldProgress")->findChild<Spinner*>();
    ASSERT_TRUE(spin) << "the progress dialog turns a spinner";
    EXPECT_EQ(spin->color(), DesktopTheme::accent);
    // The limit runs on clock, not on gate: after 14 s the dialog is still open and the 15th
    // closes it, with the write still out.
    clock.advance(std::chrono::seconds(14));
    settle();
    EXPECT_TRUE(dialog("stHeldProgress"));
    clock.advance(std::chrono::seconds(1));
    settle();
    EXPECT_FALSE(dialog("stHeldProgress"));
    // This sets a late switch apart from a failed one: the notice below promises the change for
    // later instead of saying that it did not happen.
    EXPECT_TRUE(vm->switchTimedOut());
    EXPECT_EQ(label("stHeldProblem"),
              "The router is updated. Sale tracking changes when the internet connection returns.");
    // Lets the write end while gate still exists, since gate is local to the test and the
    // coroutine waits on it.
    gate.advance(std::chrono::minutes(5));
    settle();
}

} // namespace
} // namespace qm::settingstest

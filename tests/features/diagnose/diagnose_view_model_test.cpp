// The router check's judgements on the simulated router: starting from a
// router this build set up, one change at a time, what the check finds due and
// what the repair writes.
#include "core/scripts/router_artefacts.h"
#include "tests/support/router_faces.h"
#include "core/services/upgrade/up_to_date_session.h"
#include "features/router/api/bring_router_up_to_date.h"
#include "features/diagnose/viewmodel/diagnose_view_model.h"
#include "tests/features/dashboard/upgrade_fixture.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_routes.h"

#include <QJsonObject>

namespace qm::clocktest {
namespace {

using S = UpToDateStep;

class DiagnoseVmTest : public UpgradeFixture {
protected:
    void SetUp() override {
        UpgradeFixture::SetUp();
        sim::applyFactoryPreset(sim->router);
        // Its internet line, which the uplink list QM_WAN is filled from.
        sim::addSimRoute(sim->router, {.gateway = QStringLiteral("192.0.2.1"), .interface = QStringLiteral("ether1")});
        makeSession();
        RouterViewModel* vm = routerVm.get();
        routerVm->setCheckerFactory([vm](const std::optional<RouterModel>& forRouter, bool lean) {
            return std::static_pointer_cast<DiagnoseChecker>(
                DiagnoseViewModel::engineOn(qm::test::diagnoseFacesOf(*vm), forRouter, lean));
        });
        ASSERT_TRUE(test::spinUntil([&] { return routerVm->hasExecutor(); }));
        const UpToDateResult setUp = await(bringRouterUpToDate(*routerVm, QStringLiteral("enrolment")));
        ASSERT_EQ(setUp.outcome, UpToDateOutcome::updated) << setUp.summary().toStdString();
        current = sim->router.toJson();
        // NTP stays on but cannot reach its servers, so a clock set wrong stays wrong.
        simClock->setNtpReachable(false);
    }

    std::shared_ptr<DiagnoseViewModel> check() {
        auto model = std::make_shared<DiagnoseViewModel>(qm::test::diagnoseFacesOf(*routerVm), std::nullopt, true);
        awaitVoid(model->runDiagnostics(false));
        EXPECT_TRUE(model->checkTrustworthy()) << model->errorText().value_or(QString()).toStdString();
        return model;
    }
    QString idOf(const char* menu, const QString& name) const {
        const auto row = sim->router.findItem(QString::fromLatin1(menu), QStringLiteral("name"), name);
        return row ? row->value(QStringLiteral(".id")) : QString();
    }
    void set(const char* menu, const QString& name, sim::SimItem values) {
        ASSERT_TRUE(sim->router.updateItem(QString::fromLatin1(menu), idOf(menu, name), values)) << name.toStdString();
    }

    QJsonObject current;
};

// One change to a set-up router each, and the steps the check then finds due.
TEST_F(DiagnoseVmTest, EachChangeMakesItsOwnStepDue) {
    const QString core = QLatin1String(kMainScriptName);
    const QString autoDelete = QLatin1String(kAutoDeleteScriptName);
    const QString pppoe = QLatin1String(kPppoeScriptName);
    struct Case {
        const char* what;
        std::function<void()> change;
        QList<S> due;
    };
    const QList<Case> cases{
        {"nothing changed", [] {}, {}},
        {"an old voucher check script",
         [&] {
             set("/system/script", core, {{QStringLiteral("comment"), QStringLiteral("v1.3.4")}});
         },
         {S::script}},
        {"the voucher check scheduler disabled",
         [&] {
             set("/system/scheduler", core, {{QStringLiteral("disabled"), QStringLiteral("true")}});
         },
         {S::coreScheduler}},
        {"the voucher check scheduler every 5m (inside its ceiling)",
         [&] {
             set("/system/scheduler", core, {{QStringLiteral("interval"), QStringLiteral("5m")}});
         },
         {}},
        {"the voucher check scheduler every 15m",
         [&] {
             set("/system/scheduler", core, {{QStringLiteral("interval"), QStringLiteral("15m")}});
         },
         {S::coreScheduler}},
        {"the auto-delete scheduler disabled (the owner's choice)",
         [&] {
             set("/system/scheduler", autoDelete, {{QStringLiteral("disabled"), QStringLiteral("true")}});
         },
         {}},
        {"the auto-delete script missing",
         [&] {
             ASSERT_TRUE(sim->router.removeItem(QStringLiteral("/system/script"), idOf("/system/script", autoDelete)));
         },
         {S::autoDelete}},
        {"a PPPoE pair with its scheduler disabled only",
         [&] {
             sim->router.addItem(QStringLiteral("/system/script"),
                                 {{QStringLiteral("name"), pppoe},
                                  {QStringLiteral("comment"), QStringLiteral("qm-enf-12")},
                                  {QStringLiteral("policy"), QLatin1String(kRouterScriptPolicy)}});
             sim->router.addItem(QStringLiteral("/system/scheduler"),
                                 {{QStringLiteral("name"), pppoe},
                                  {QStringLiteral("interval"), QStringLiteral("00:01:00")},
                                  {QStringLiteral("on-event"), QStringLiteral("/system script run ") + pppoe},
                                  {QStringLiteral("disabled"), QStringLiteral("true")},
                                  {QStringLiteral("policy"), QLatin1String(kRouterScriptPolicy)}});
         },
         {}},
        {"a PPPoE scheduler without its script",
         [&] {
             sim->router.addItem(QStringLiteral("/system/scheduler"),
                                 {{QStringLiteral("name"), pppoe},
                                  {QStringLiteral("interval"), QStringLiteral("1m")},
                                  {QStringLiteral("on-event"), QStringLiteral("/system script run ") + pppoe},
                                  {QStringLiteral("policy"), QLatin1String(kRouterScriptPolicy)}});
         },
         {S::pppoe}},
        {"the voucher check script short of policies",
         [&] {
             set("/system/script", core, {{QStringLiteral("policy"), QStringLiteral("read,write,test")}});
         },
         {S::policies}},
        {"a product scheduler that runs a missing script",
         [&] {
             sim->router.addItem(QStringLiteral("/system/scheduler"),
                                 {{QStringLiteral("name"), QStringLiteral("quillmeade_old_sweep")},
                                  {QStringLiteral("on-event"), QStringLiteral("/system script run quillmeade_gone")}});
         },
         {S::orphans}},
        {"a hotspot profile without cookie login",
         [&] {
             set("/ip/hotspot/profile", QStringLiteral("default"),
                 {{QStringLiteral("login-by"), QStringLiteral("http-chap,http-pap,https,mac-cookie")}});
         },
         {S::loginMethods}},
        {"a voucher wipe scheduled without its script",
         [&] {
             sim->router.addItem(
                 QStringLiteral("/system/scheduler"),
                 {{QStringLiteral("name"), QStringLiteral("quillmeade_voucher_expiry")},
                  {QStringLiteral("start-date"), QStringLiteral("2027-01-01")},
                  {QStringLiteral("start-time"), QStringLiteral("00:00:00")},
                  {QStringLiteral("on-event"), QStringLiteral("/system script run quillmeade_voucher_expiry")}});
         },
         {S::voucherExpiry}},
        {"the router 10 minutes behind", [&] { simClock->setRouterTime(shopNow().addSecs(-600)); }, {S::clock}},
        {"the router 90 s ahead (within the limit)", [&] { simClock->setRouterTime(shopNow().addSecs(90)); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim->router.loadJson(current);
        simClock->setRouterTime(shopNow());
        c.change();
        EXPECT_EQ(check()->due(), c.due);
    }
}

// A wipe inside the time a forward jump would skip blocks the clock fix; the
// repair of a leftover scheduler removes it and leaves others alone.
TEST_F(DiagnoseVmTest, AWipeInsideTheJumpBlocksTheClockAndOrphansAreRemoved) {
    simClock->setRouterTime(shopNow().addSecs(-7200));
    const QDateTime wipe = routerNow().addSecs(3600);
    sim->router.addItem(QStringLiteral("/system/scheduler"),
                        {{QStringLiteral("name"), QStringLiteral("quillmeade_voucher_expiry")},
                         {QStringLiteral("start-date"), wipe.date().toString(Qt::ISODate)},
                         {QStringLiteral("start-time"), wipe.time().toString(QStringLiteral("HH:mm:ss"))},
                         {QStringLiteral("on-event"), QStringLiteral("/system script run quillmeade_voucher_expiry")}});
    sim->router.addItem(QStringLiteral("/system/script"),
                        {{QStringLiteral("name"), QStringLiteral("quillmeade_voucher_expiry")},
                         {QStringLiteral("comment"), QStringLiteral("qm-vexp-v1")}});
    auto blocked = check();
    EXPECT_TRUE(blocked->clockFixBlockedByWipe());
    EXPECT_FALSE(blocked->clockNeedsFix());
    EXPECT_EQ(blocked->due(), QList<S>{});

    sim->router.loadJson(current);
    simClock->setRouterTime(shopNow());
    sim->router.addItem(QStringLiteral("/system/scheduler"),
                        {{QStringLiteral("name"), QStringLiteral("quillmeade_old_sweep")},
                         {QStringLiteral("on-event"), QStringLiteral("/system script run quillmeade_gone")}});
    sim->router.addItem(QStringLiteral("/system/scheduler"),
                        {{QStringLiteral("name"), QStringLiteral("quillmeade_kept")},
                         {QStringLiteral("on-event"), QStringLiteral("/system script run Quillmeade")}});
    auto model = check();
    EXPECT_EQ(model->orphanSchedulers(), QStringList{QStringLiteral("quillmeade_old_sweep → quillmeade_gone")});
    const QList<S> written = await(model->applyDue({}, {}, std::nullopt));
    EXPECT_EQ(written, QList<S>{S::orphans});
    EXPECT_TRUE(model->failures().isEmpty());
    EXPECT_TRUE(idOf("/system/scheduler", QStringLiteral("quillmeade_old_sweep")).isEmpty());
    EXPECT_FALSE(idOf("/system/scheduler", QStringLiteral("quillmeade_kept")).isEmpty());
    EXPECT_EQ(check()->due(), QList<S>{});
}

// A refused write is recorded with its text and the writes go on; a router
// without a channel fails the script block with no write sent.
TEST_F(DiagnoseVmTest, RefusedWritesAreRecordedAndNoChannelFailsTheCheck) {
    set("/system/script", QLatin1String(kMainScriptName), {{QStringLiteral("policy"), QStringLiteral("read")}});
    set("/ip/hotspot/profile", QStringLiteral("default"), {{QStringLiteral("login-by"), QStringLiteral("cookie")}});
    sim->router.setHandler(QStringLiteral("/ip/hotspot/profile/set"),
                           [](sim::SimRouter&, const sim::SimRequest&) -> sim::SimReply {
                               throw sim::SimTrap(QStringLiteral("not enough permissions (9)"));
                           });
    auto model = check();
    ASSERT_EQ(model->due(), (QList<S>{S::policies, S::loginMethods}));
    QList<UpToDateProgress> seen;
    const QList<S> written = await(model->applyDue([&](UpToDateProgress p) { seen << p; }, {}, std::nullopt));
    EXPECT_EQ(written, QList<S>{S::policies});
    ASSERT_EQ(model->failures().size(), 1);
    EXPECT_EQ(model->failures().first().first, S::loginMethods);
    EXPECT_TRUE(model->failures().first().second.contains(QStringLiteral("not enough permissions")));
    EXPECT_EQ(seen.size(), 2);
    EXPECT_EQ(check()->due(), QList<S>{S::loginMethods});

    auto none = std::make_shared<DiagnoseViewModel>(qm::test::diagnoseFacesOf(*routerVm), std::nullopt, true);
    routerVm.reset(); // no channel behind a model that outlives its router view model
    const int before = writes();
    awaitVoid(none->runDiagnostics(false));
    EXPECT_TRUE(none->scriptsReadFailed());
    EXPECT_FALSE(none->checkTrustworthy());
    EXPECT_FALSE(none->checked());
    EXPECT_EQ(writes(), before);
}

// Upgrade and Repair: the hold goes, the stale script is written back, and no
// second run starts while one is under way.
TEST_F(DiagnoseVmTest, UpgradeAndRepairClearsTheHoldAndRepairsOneRunAtATime) {
    awaitVoid(routerVm->setUpgradeHold(
        UpgradeHold{QStringLiteral("2026-12-01"), QStringLiteral("a@b.c"), QStringLiteral("1.0.0")}));
    ASSERT_TRUE(routerVm->selectedRouter()->upgradeHold);
    set("/system/script", QLatin1String(kMainScriptName), {{QStringLiteral("comment"), QStringLiteral("v1.3.4")}});

    auto model = std::make_shared<DiagnoseViewModel>(qm::test::diagnoseFacesOf(*routerVm), std::nullopt, false);
    auto second = std::make_shared<DiagnoseViewModel>(qm::test::diagnoseFacesOf(*routerVm), std::nullopt, false);
    const UpgradeWriting writing;
    model->setWriting(writing);
    second->setWriting(writing);
    EXPECT_FALSE(writing.any());
    auto run = model->upgradeAndRepair();
    EXPECT_TRUE(writing.any());
    EXPECT_TRUE(second->anyWriting());
    awaitVoid(second->upgradeAndRepair());
    EXPECT_FALSE(second->upgradeResult()) << "a second run does not start";
    awaitVoid(std::move(run));
    EXPECT_FALSE(writing.any());
    ASSERT_TRUE(model->upgradeResult());
    EXPECT_FALSE(model->upgradeError());
    EXPECT_EQ(model->upgradeResult()->outcome, UpToDateOutcome::updated)
        << model->upgradeResult()->summary().toStdString();
    EXPECT_FALSE(routerVm->selectedRouter()->upgradeHold);
    EXPECT_EQ(check()->due(), QList<S>{});
}

} // namespace
} // namespace qm::clocktest

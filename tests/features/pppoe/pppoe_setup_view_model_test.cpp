// The PPPoE set-up on the simulated router: what a refresh reads, Enable PPPoE
// with its temporary scripts and the enforcement pair, the repair of an old
// enforcement script, port moves, the clock notes and the status-page switch.
#include "core/scripts/pppoe_scripts.h"
#include "core/services/enforcement/status_page_service.h"
#include "core/services/membership/shop_permission.h"
#include "features/pppoe/viewmodel/pppoe_setup_view_model.h"
#include "tests/features/pppoe/pinned_router.h"
#include "tests/support/fake_clock.h"
#include "tests/support/sim_channel.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tests/support/write_faults.h"
#include "tools/routersim/script/ros_script_interpreter.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_script_env.h"

#include <gtest/gtest.h>

namespace qm::pppoe_setup_view_model_test {
namespace {

using namespace std::chrono_literals;

class PppoeSetup : public ::testing::Test {
protected:
    void SetUp() override {
        sim::applyFactoryPreset(router);
        for (const char* m : {"/ip/firewall/mangle", "/ip/firewall/nat", "/ip/firewall/filter"})
            if (!router.hasMenu(QString::fromLatin1(m))) router.defineMenu(QString::fromLatin1(m), {false, {}, {}});
        router.setValues(QStringLiteral("/system/clock"), {{"date", "2026-03-31"}, {"time", "10:00:00"}});
        router.setValues(QStringLiteral("/system/ntp/client"), {{"enabled", "false"}, {"status", "stopped"}});
        server = test::serveSim(router, clock);
        ASSERT_TRUE(server);
        channel = test::simChannel(*server, clock, false);
    }
    void TearDown() override { channel->dispose(); }

    // The VLAN layout: vlan_pppoe, bridge VLAN rows 10 and 20, three ports.
    void vlanLayout(const char* untagged10 = "ether2, ether3,,ether2", bool vlan20 = true) {
        router.addItem(QStringLiteral("/interface/vlan"), {{"name", "vlan_pppoe"}, {"vlan-id", "20"}});
        router.addItem(QStringLiteral("/interface/bridge/vlan"),
                       {{"vlan-ids", "10"}, {"untagged", QString::fromUtf8(untagged10)}});
        if (vlan20) router.addItem(QStringLiteral("/interface/bridge/vlan"), {{"vlan-ids", "20"}, {"untagged", ""}});
        router.addItem(QStringLiteral("/interface/bridge/port"), {{"interface", "ether4"}, {"pvid", "10"}});
        router.addItem(QStringLiteral("/interface/bridge/port"), {{"interface", "ether5"}});
        router.addItem(QStringLiteral("/interface/bridge/port"), {{"interface", "ether1"}, {"pvid", "30"}});
    }
    void runningServer() {
        router.addItem(QStringLiteral("/interface/pppoe-server/server"),
                       {{"service-name", "quillmeade"}, {"interface", "vlan_pppoe"}, {"disabled", "false"}});
    }
    // `realPage`: the switch writes through the router's own status page service.
    std::unique_ptr<PppoeSetupViewModel> make(bool withChannel = true, bool realPage = false) {
        PppoeSetupDeps deps;
        if (withChannel) deps.bind = test::pinnedRouter(channel);
        deps.selectedRouter = [this] { return selected; };
        deps.recordStatusPage = [this](QString id, std::optional<QString> contact, bool enabled) -> QCoro::Task<> {
            recorded << QStringLiteral("%1 %2 %3")
                            .arg(id, contact.value_or(QStringLiteral("-")),
                                 enabled ? QStringLiteral("on") : QStringLiteral("off"));
            if (recordFails) throw AppException(QStringLiteral("Exception: store down"));
            if (selected) {
                selected->statusPage = enabled;
                if (contact) selected->statusPageContact = contact;
            }
            co_return;
        };
        deps.statusPage.isolirNotice = [this](auto) -> QCoro::Task<IsolirNoticeState> { co_return notice; };
        deps.statusPage.ensureDenyAllLast = [this](auto) -> QCoro::Task<> {
            ++denyAllLast;
            co_return;
        };
        deps.statusPage.write = [this](auto) -> QCoro::Task<StatusPageNetwork> {
            ++statusPageWrites;
            co_return StatusPageNetwork{QStringLiteral("10.20.20.254"), QStringLiteral("10.20.20.0/22")};
        };
        deps.statusPage.remove = [this](auto) -> QCoro::Task<> {
            ++statusPageWrites;
            co_return;
        };
        if (realPage) {
            deps.statusPage.write = [](BoundRouter router) -> QCoro::Task<StatusPageNetwork> {
                StatusPageService service(routerCommandsOf(router.channel()));
                const StatusPageNetwork network = co_await service.write();
                co_return network;
            };
        }
        deps.ntpServers = [] { return QStringList{"127.0.0.1", "127.0.0.2", "127.0.0.3"}; };
        deps.can = [this](ShopPermission p) { return p == ShopPermission::pppoeManage && mayManage; };
        return std::make_unique<PppoeSetupViewModel>(deps);
    }
    int received(const char* command) const { return server->countReceived(QString::fromLatin1(command)); }
    QList<QStringList> sent(const char* command) const {
        QList<QStringList> out;
        for (const sim::SimReceived& r : server->received())
            if (r.words.value(0) == QLatin1String(command)) out << r.words;
        return out;
    }
    int writes() const {
        int n = 0;
        for (const sim::SimReceived& r : server->received())
            if (!r.words.value(0).endsWith(QLatin1String("/print")) && r.words.value(0) != QLatin1String("/login")) ++n;
        return n;
    }
    std::optional<sim::SimItem> named(const char* path, const char* name) const {
        return router.findItem(QString::fromLatin1(path), QStringLiteral("name"), QString::fromLatin1(name));
    }
    // Runs the operation without moving the clock (the router answers in time).
    static bool run(QCoro::Task<bool> task) { return test::run(std::move(task)); }
    // Runs it while the clock moves to every wait that falls due.
    bool driven(QCoro::Task<bool> task) {
        auto r = test::capture(std::move(task));
        EXPECT_TRUE(test::drive(
            clock, [&] { return r->done; }, 60s));
        return r->done && r->value.value_or(false);
    }

    FakeClock clock;
    sim::SimRouter router;
    std::unique_ptr<sim::RouterSimServer> server;
    std::shared_ptr<CommandExecutorService> channel;
    std::optional<RouterModel> selected = [] {
        RouterModel r;
        r.id = QStringLiteral("r1");
        return r;
    }();
    QStringList recorded;
    bool recordFails = false;
    bool mayManage = true;
    int statusPageWrites = 0;
    IsolirNoticeState notice = IsolirNoticeState::ready;
    int denyAllLast = 0;
};

TEST_F(PppoeSetup, WithoutTheVlanLayoutNothingIsReadBeyondItAndEnableRefuses) {
    auto vm = make();
    test::run(vm->refresh());
    EXPECT_FALSE(vm->error().has_value()) << vm->error()->toStdString();
    EXPECT_FALSE(vm->vlanLayout());
    EXPECT_FALSE(vm->serverRunning());
    EXPECT_FALSE(vm->suspensionProfile());
    EXPECT_FALSE(vm->enforcementOk());
    EXPECT_FALSE(vm->clockNote().has_value());
    EXPECT_TRUE(vm->ports().isEmpty());
    EXPECT_EQ(received("/system/clock/print"), 0);

    const int before = writes();
    EXPECT_FALSE(run(vm->enablePppoe()));
    EXPECT_EQ(vm->error(), "This router is not on the VLAN layout yet. Run Diagnose → Network Layout → Migrate first.");
    EXPECT_EQ(writes(), before);

    // No router: a refresh sets no error; the writes fail inside their own text.
    auto none = make(false);
    test::run(none->refresh());
    EXPECT_FALSE(none->error().has_value());
    EXPECT_FALSE(none->busy());
    EXPECT_FALSE(run(none->runEnforcementNow()));
    EXPECT_EQ(none->error(), "Could not run the enforcement script: Exception: No router selected.");
}

TEST_F(PppoeSetup, EnablePppoeBuildsTheServiceLeavesNoTemporaryScriptAndSwitchesNtpOn) {
    vlanLayout();
    notice = IsolirNoticeState::noProxy;
    auto vm = make();
    test::run(vm->refresh());
    ASSERT_TRUE(vm->vlanLayout());
    EXPECT_FALSE(vm->serverRunning());
    EXPECT_EQ(vm->clockNote(), "NTP is off, not synchronised yet") << "no server: NTP is left alone";
    EXPECT_TRUE(sent("/system/ntp/client/set").isEmpty());

    ASSERT_TRUE(run(vm->enablePppoe())) << vm->error().value_or(QString()).toStdString();
    EXPECT_FALSE(vm->error().has_value());
    EXPECT_FALSE(vm->busy());
    EXPECT_TRUE(vm->serverRunning());
    EXPECT_TRUE(vm->suspensionProfile());
    EXPECT_TRUE(vm->enforcementOk());
    EXPECT_FALSE(vm->enforcementReplaced());
    // This router has no web proxy: the notice step fails alone, Enable still succeeds.
    EXPECT_FALSE(vm->noticeReady());
    EXPECT_TRUE(vm->noticeNoProxy());
    EXPECT_FALSE(vm->noticeWarning().has_value()) << "the refresh read the notice state afresh";
    EXPECT_EQ(denyAllLast, 0);
    EXPECT_EQ(vm->gatewayAddress(), "10.20.20.254");
    EXPECT_FALSE(named("/system/script", "qm_pppoe_bootstrap").has_value());
    EXPECT_FALSE(named("/system/script", "qm_pppoe_notice").has_value());
    const auto script = named("/system/script", "quillmeade_pppoe");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->value("comment"), "qm-enf-12");
    EXPECT_EQ(script->value("source"), pppoeEnforcementScript());
    const auto scheduler = named("/system/scheduler", "quillmeade_pppoe");
    ASSERT_TRUE(scheduler);
    EXPECT_EQ(scheduler->value("interval"), "00:01:00");
    EXPECT_EQ(scheduler->value("on-event"), "/system script run quillmeade_pppoe");
    for (const QStringList& add : sent("/system/script/add"))
        EXPECT_TRUE(add.contains("=policy=ftp,reboot,read,write,policy,test,password,sniff,sensitive,romon"));
    // The refresh after Enable found the server running and NTP off: it switched it on.
    const auto ntp = sent("/system/ntp/client/set");
    ASSERT_EQ(ntp.size(), 1);
    EXPECT_TRUE(ntp.first().contains("=enabled=yes"));
    EXPECT_TRUE(ntp.first().contains("=servers=127.0.0.1,127.0.0.2,127.0.0.3"));
    EXPECT_TRUE(vm->clockNote()->startsWith("NTP was off - switched on")) << vm->clockNote()->toStdString();

    // Pressed again: the enforcement scheduler is set, switched back on.
    ASSERT_TRUE(run(vm->enablePppoe()));
    const auto set = sent("/system/scheduler/set");
    ASSERT_FALSE(set.isEmpty());
    EXPECT_EQ(set.last().last(), "=disabled=no");
}

// Enable PPPoE with the reply to the enforcement script's or its scheduler's
// write lost: the router is read before the shop is told. One it holds is a
// finished set-up; one it never took is a failure.
TEST_F(PppoeSetup, AnEnforcementWriteWhoseReplyIsLostIsJudgedByReadingTheRouter) {
    struct Case {
        const char* what;
        const char* command;
        int after; // matching sentences let through first
        sim::SimFault::Kind fault;
        bool landed;
    };
    const Case cases[] = {
        {"script, reply lost after it landed", "/system/script/add", 1, sim::SimFault::Kind::DropAfter, true},
        {"scheduler, reply lost after it landed", "/system/scheduler/add", 0, sim::SimFault::Kind::DropAfter, true},
        {"scheduler the router never took", "/system/scheduler/add", 0, sim::SimFault::Kind::Stall, false},
    };
    vlanLayout();
    auto vm = make();
    test::run(vm->refresh());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* menu : {"/system/script", "/system/scheduler"})
            for (const sim::SimItem& item : router.items(QString::fromLatin1(menu)))
                router.removeItem(QString::fromLatin1(menu), item.value(".id"));
        server->addFault(sim::SimFault{.kind = c.fault, .command = QString::fromLatin1(c.command), .after = c.after});
        auto pressed = test::capture(vm->enablePppoe());
        ASSERT_TRUE(test::drive(
            clock, [&] { return pressed->done; }, 150s));
        EXPECT_EQ(pressed->value, std::optional<bool>(c.landed)) << vm->error().value_or(QString()).toStdString();
        EXPECT_EQ(vm->error().has_value(), !c.landed);
        EXPECT_EQ(named("/system/scheduler", "quillmeade_pppoe").has_value(), c.landed);
        if (c.landed) {
            EXPECT_TRUE(vm->enforcementOk());
            ASSERT_TRUE(named("/system/script", "quillmeade_pppoe"));
            EXPECT_EQ(named("/system/script", "quillmeade_pppoe")->value("source"), pppoeEnforcementScript());
        }
    }
}

TEST_F(PppoeSetup, AnOldEnforcementPairIsReinstalledOnlyWhileTheServerRuns) {
    vlanLayout();
    router.addItem(QStringLiteral("/system/script"),
                   {{"name", "quillmeade_pppoe"}, {"comment", "qm-enf-8"}, {"source", ":log info old"}});
    router.addItem(QStringLiteral("/system/scheduler"),
                   {{"name", "quillmeade_pppoe"}, {"interval", "1m"}, {"disabled", "true"}});
    auto vm = make();
    test::run(vm->refresh());
    EXPECT_FALSE(vm->enforcementOk());
    EXPECT_FALSE(vm->enforcementReplaced()) << "no server: nothing reinstalled";
    EXPECT_EQ(named("/system/script", "quillmeade_pppoe")->value("comment"), "qm-enf-8");

    runningServer();
    test::run(vm->refresh());
    EXPECT_TRUE(vm->enforcementOk());
    EXPECT_TRUE(vm->enforcementReplaced());
    EXPECT_EQ(named("/system/script", "quillmeade_pppoe")->value("comment"), "qm-enf-12");
    const auto set = sent("/system/scheduler/set");
    ASSERT_EQ(set.size(), 1);
    EXPECT_FALSE(set.first().contains("=disabled=no")) << "a scheduler switched off by hand stays off";
    EXPECT_EQ(named("/system/scheduler", "quillmeade_pppoe")->value("disabled"), "true");

    // Current script, scheduler at "1m": one minute, nothing more written.
    router.updateItem(QStringLiteral("/system/scheduler"), named("/system/scheduler", "quillmeade_pppoe")->value(".id"),
                      {{"interval", "1m"}});
    test::run(vm->refresh());
    EXPECT_TRUE(vm->enforcementOk());
    EXPECT_EQ(sent("/system/scheduler/set").size(), 1);

    // A scheduler at five minutes is put back to one.
    router.updateItem(QStringLiteral("/system/scheduler"), named("/system/scheduler", "quillmeade_pppoe")->value(".id"),
                      {{"interval", "00:05:00"}});
    test::run(vm->refresh());
    EXPECT_EQ(named("/system/scheduler", "quillmeade_pppoe")->value("interval"), "00:01:00");
}

TEST_F(PppoeSetup, ABootstrapHeldPastItsWaitFailsEnableAndIsRemoved) {
    vlanLayout();
    sim::SimFault hold;
    hold.kind = sim::SimFault::Kind::Delay;
    hold.command = QStringLiteral("/system/script/run");
    hold.delay = 46s;
    server->addFault(hold);
    auto vm = make();
    test::run(vm->refresh());
    EXPECT_FALSE(driven(vm->enablePppoe()));
    EXPECT_EQ(vm->error(), "Enable failed: script \"qm_pppoe_bootstrap\" did not report completion within 45s");
    EXPECT_FALSE(vm->busy());
    server->clearFaults();
    test::drive(
        clock, [&] { return !named("/system/script", "qm_pppoe_bootstrap").has_value(); }, 60s);
    EXPECT_FALSE(named("/system/script", "qm_pppoe_bootstrap").has_value());
    EXPECT_FALSE(named("/system/script", "quillmeade_pppoe").has_value());
    EXPECT_FALSE(named("/system/scheduler", "quillmeade_pppoe").has_value());
}

TEST_F(PppoeSetup, PortMovesKeepEachUntaggedNameOnceAndStopAtAMissingVlanRow) {
    vlanLayout("ether2, ether3,,ether2", true);
    router.updateItem(QStringLiteral("/interface/bridge/vlan"),
                      router.findItem(QStringLiteral("/interface/bridge/vlan"), "vlan-ids", "20")->value(".id"),
                      {{"untagged", "ether2, ether3,,ether2"}});
    auto vm = make();
    test::run(vm->refresh());
    ASSERT_EQ(vm->ports().size(), 3);
    EXPECT_EQ(vm->ports()[0].roleLabel(), "Hotspot");
    EXPECT_EQ(vm->ports()[1].pvid, 1);
    EXPECT_EQ(vm->ports()[1].roleLabel(), "VLAN 1");
    EXPECT_EQ(vm->ports()[2].roleLabel(), "Management");

    // The progress lines of the move, in their order.
    QStringList steps;
    QObject::connect(vm.get(), &PppoeSetupViewModel::changed, [&] {
        if (vm->step() && (steps.isEmpty() || steps.last() != *vm->step())) steps << *vm->step();
    });
    ASSERT_TRUE(run(vm->setPortRole(vm->ports()[0], true))) << vm->error().value_or(QString()).toStdString();
    EXPECT_EQ(steps, QStringList({"Moving ether4 to PPPoE...", "Re-reading ports..."}));
    EXPECT_EQ(router.findItem(QStringLiteral("/interface/bridge/vlan"), "vlan-ids", "20")->value("untagged"),
              "ether2,ether3,ether4");
    EXPECT_EQ(router.findItem(QStringLiteral("/interface/bridge/vlan"), "vlan-ids", "10")->value("untagged"),
              "ether2,ether3");
    EXPECT_EQ(vm->ports()[0].pvid, 20);
    EXPECT_EQ(vm->ports()[0].roleLabel(), "PPPoE");
    EXPECT_FALSE(vm->step().has_value());

    // No VLAN 20 row: the pvid and VLAN 10 writes stay, the move fails.
    router.removeItem(QStringLiteral("/interface/bridge/vlan"),
                      router.findItem(QStringLiteral("/interface/bridge/vlan"), "vlan-ids", "20")->value(".id"));
    const PortStatus ether5 = vm->ports()[1];
    EXPECT_FALSE(run(vm->setPortRole(ether5, true)));
    EXPECT_EQ(vm->error(), "Could not change the role of ether5: Exception: No bridge VLAN row for VLAN 20. The VLAN "
                           "layout looks incomplete — re-run the migration.");
    EXPECT_EQ(router.item(QStringLiteral("/interface/bridge/port"), ether5.id)->value("pvid"), "20");
    EXPECT_FALSE(vm->busy());
}

// A port move whose write's reply is lost after it landed reads the router and
// goes on: the port ends moved, and the page says so.
TEST_F(PppoeSetup, APortMoveWhoseReplyIsLostAfterItLandedIsCompleted) {
    struct Case {
        const char* lost;
        bool toPppoe;
        const char* untagged10;
        const char* untagged20;
        int pvid;
    };
    const Case cases[] = {
        {"/interface/bridge/port/set", true, "ether2", "ether4", 20},
        {"/interface/bridge/vlan/set", false, "ether2,ether4", "", 10},
    };
    vlanLayout("ether2,ether4", true);
    auto vm = make();
    test::run(vm->refresh());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lost);
        ASSERT_EQ(vm->ports()[0].interface, "ether4");
        server->addFault(sim::SimFault{.kind = sim::SimFault::Kind::DropAfter, .command = QString::fromLatin1(c.lost)});
        EXPECT_TRUE(run(vm->setPortRole(vm->ports()[0], c.toPppoe))) << vm->error().value_or(QString()).toStdString();
        EXPECT_FALSE(vm->error().has_value());
        EXPECT_EQ(router.findItem(QStringLiteral("/interface/bridge/vlan"), "vlan-ids", "10")->value("untagged"),
                  c.untagged10);
        EXPECT_EQ(router.findItem(QStringLiteral("/interface/bridge/vlan"), "vlan-ids", "20")->value("untagged"),
                  c.untagged20);
        EXPECT_EQ(vm->ports()[0].pvid, c.pvid) << "the page shows the port where the router has it";
    }
}

TEST_F(PppoeSetup, TheClockNoteSaysWhyNtpIsOffAndShowsTheDateWhenSynchronised) {
    vlanLayout();
    runningServer();
    router.addItem(QStringLiteral("/system/script"), {{"name", "quillmeade_clock_manual"}});
    auto vm = make();
    test::run(vm->refresh());
    EXPECT_EQ(vm->clockNote(), "NTP is off - the clock was set by hand on Router Clock, not synchronised yet");
    EXPECT_TRUE(sent("/system/ntp/client/set").isEmpty());
    EXPECT_EQ(vm->routerDate(), "2026-03-31");

    router.setValues(QStringLiteral("/system/ntp/client"), {{"enabled", "true"}, {"status", "synchronized"}});
    test::run(vm->refresh());
    EXPECT_TRUE(vm->clockSynced());
    EXPECT_EQ(vm->clockNote(), "2026-03-31");

    router.setValues(QStringLiteral("/system/ntp/client"), {{"enabled", "yes"}, {"status", "waiting"}});
    test::run(vm->refresh());
    EXPECT_EQ(vm->clockNote(), "not synchronised yet (waiting)");
}

// A set-by-hand marker whose count cannot be read is not known to be absent:
// the clock the shop may have set by hand is left alone.
TEST_F(PppoeSetup, AnUnreadableSetByHandCountLeavesNtpOff) {
    vlanLayout();
    runningServer();
    router.addItem(QStringLiteral("/system/script"), {{"name", "quillmeade_clock_manual"}});
    auto vm = make();
    // Settled first (the enforcement pair in place), so each refresh reads the same.
    test::run(vm->refresh());
    server->clearReceived();
    test::run(vm->refresh());
    const QList<QStringList> scriptReads = sent("/system/script/print");
    ASSERT_FALSE(scriptReads.isEmpty());
    ASSERT_TRUE(scriptReads.last().contains("?name=quillmeade_clock_manual")) << "the marker is read last";
    // Its count comes back as a bare "!done".
    sim::SimFault bare{.kind = sim::SimFault::Kind::Raw, .command = QStringLiteral("/system/script/print")};
    bare.raw = QByteArray("\x05!done\x00", 7);
    bare.after = int(scriptReads.size()) - 1;
    server->addFault(bare);
    server->clearReceived();
    test::run(vm->refresh());
    ASSERT_EQ(sent("/system/script/print").size(), scriptReads.size());
    EXPECT_TRUE(sent("/system/ntp/client/set").isEmpty()) << "NTP switched on over a clock set by hand";
    EXPECT_EQ(vm->clockNote(), "NTP is off, not synchronised yet");
}

TEST_F(PppoeSetup, EveryRouterWriteNeedsThePppoeManagePermission) {
    vlanLayout();
    runningServer();
    const auto port = [](PppoeSetupViewModel& vm, const char* name) {
        for (const PortStatus& p : vm.ports())
            if (p.interface == QLatin1String(name)) return p;
        ADD_FAILURE() << name;
        return PortStatus{};
    };
    struct Row {
        const char* press;
        std::function<QCoro::Task<bool>(PppoeSetupViewModel&)> run;
    };
    // In this order: ether4 goes to PPPoE before it comes back.
    const Row rows[] = {
        {"Enable PPPoE", [](PppoeSetupViewModel& vm) { return vm.enablePppoe(); }},
        {"Run expiry check now", [](PppoeSetupViewModel& vm) { return vm.runEnforcementNow(); }},
        {"ether4 to PPPoE", [&](PppoeSetupViewModel& vm) { return vm.setPortRole(port(vm, "ether4"), true); }},
        {"ether4 to hotspot", [&](PppoeSetupViewModel& vm) { return vm.setPortRole(port(vm, "ether4"), false); }},
        {"status page on", [](PppoeSetupViewModel& vm) { return vm.setStatusPage(true, QStringLiteral("09 1")); }},
        {"status page off", [](PppoeSetupViewModel& vm) { return vm.setStatusPage(false, std::nullopt); }},
    };
    const QString denied = shopPermissionDenied(ShopPermission::pppoeManage);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.press);
        mayManage = false;
        server->clearReceived();
        auto vm = make();
        test::run(vm->refresh());
        EXPECT_EQ(writes(), 0) << "a read without the right puts nothing right on the router";
        const int pageWrites = statusPageWrites;
        EXPECT_FALSE(run(row.run(*vm)));
        EXPECT_TRUE(vm->error() == denied || vm->statusPageError() == denied);
        EXPECT_EQ(writes(), 0);
        EXPECT_EQ(statusPageWrites, pageWrites);

        mayManage = true;
        test::run(vm->refresh());
        server->clearReceived();
        EXPECT_TRUE(run(row.run(*vm))) << vm->error().value_or(vm->statusPageError().value_or(QString())).toStdString();
        EXPECT_TRUE(writes() > 0 || statusPageWrites > pageWrites);
    }
    // With the right, the read puts the enforcement and NTP right as before.
    EXPECT_EQ(named("/system/script", "quillmeade_pppoe")->value("comment"), "qm-enf-12");
}

TEST_F(PppoeSetup, TheStatusPageSwitchNeedsTheServerAndRecordsTheSwitch) {
    vlanLayout();
    auto vm = make();
    test::run(vm->refresh());
    EXPECT_FALSE(run(vm->setStatusPage(true, QStringLiteral("09 123"))));
    EXPECT_EQ(vm->statusPageError(), "Enable PPPoE first.");
    EXPECT_TRUE(recorded.isEmpty());

    runningServer();
    test::run(vm->refresh());
    EXPECT_TRUE(run(vm->setStatusPage(true, QStringLiteral("09 123"))));
    EXPECT_EQ(recorded, (QStringList{"r1 09 123 on"}));
    EXPECT_TRUE(vm->statusPageOn());
    EXPECT_EQ(vm->statusPageContact(), "09 123");
    EXPECT_FALSE(vm->statusPageBusy());

    // Off keeps the stored contact; a failed record says so.
    recordFails = true;
    EXPECT_FALSE(run(vm->setStatusPage(false, std::nullopt)));
    EXPECT_EQ(recorded.last(), "r1 - off");
    EXPECT_TRUE(vm->statusPageStoreFailed());
    EXPECT_EQ(vm->statusPageError(), "Exception: store down");

    recordFails = false;
    EXPECT_TRUE(run(vm->saveStatusPageContact(QStringLiteral("09 999"))));
    EXPECT_EQ(recorded.last(), "r1 09 999 on");
    EXPECT_TRUE(vm->statusPageStoreFailed()) << "a contact save keeps the flag";

    selected.reset();
    EXPECT_FALSE(run(vm->setStatusPage(true, std::nullopt)));
    EXPECT_FALSE(vm->statusPageOn());
}

// The status page switch over the router's own status page service, whose
// last write's reply is lost, or comes too late, after the router took it:
// the router is read before the switch is shown, so it shows on, and the
// refusal of the press before it is gone.
TEST_F(PppoeSetup, AStatusPageSwitchWhoseReplyIsLostShowsWhatTheRouterHolds) {
    vlanLayout();
    runningServer();
    router.addItem(QStringLiteral("/ip/address"),
                   {{"address", "10.20.20.254/22"}, {"interface", "vlan_pppoe"}, {"network", "10.20.20.0"}});
    sim::MenuSpec settings;
    settings.single = true;
    router.defineMenu(QStringLiteral("/ip/proxy"), settings);
    router.setValues(QStringLiteral("/ip/proxy"), {{"enabled", "false"},
                                                   {"port", "8081"},
                                                   {"parent-proxy", "::"},
                                                   {"parent-proxy-port", "0"},
                                                   {"max-cache-size", "unlimited"},
                                                   {"cache-on-disk", "false"},
                                                   {"anonymous", "false"}});
    sim::MenuSpec rows;
    rows.keyField.clear();
    rows.defaults = {{QStringLiteral("disabled"), QStringLiteral("false")}};
    router.defineMenu(QStringLiteral("/ip/proxy/access"), rows);
    router.addItem(QStringLiteral("/ip/proxy/access"), {{"action", "deny"}});
    auto vm = make(true, true);
    test::run(vm->refresh());
    const QString nat = QStringLiteral("/ip/firewall/nat/add");
    const auto pressed = [&] {
        auto out = test::capture(vm->setStatusPage(true, QStringLiteral("09 123")));
        EXPECT_TRUE(test::drive(
            clock, [&] { return out->done; }, std::chrono::minutes(5)));
        return out->value.value_or(false);
    };
    for (const test::WriteFault fault : {test::WriteFault::lost, test::WriteFault::late}) {
        SCOPED_TRACE(test::writeFaultName(fault));
        router.clearMenu(QStringLiteral("/ip/firewall/nat"));
        if (selected) selected->statusPage = false;
        server->addFault({.kind = sim::SimFault::Kind::Trap, .command = nat});
        EXPECT_FALSE(pressed());
        EXPECT_TRUE(vm->statusPageError());
        EXPECT_FALSE(vm->statusPageOn());
        server->clearFaults();

        server->addFault(test::simFaultAt(nat, 0, fault));
        EXPECT_TRUE(pressed()) << vm->statusPageError().value_or(QString()).toStdString();
        server->clearFaults();
        EXPECT_FALSE(vm->statusPageError()) << vm->statusPageError()->toStdString();
        EXPECT_TRUE(vm->statusPageOn());
        bool redirect = false;
        for (const sim::SimItem& r : router.items(QStringLiteral("/ip/firewall/nat")))
            if (r.value(QStringLiteral("comment")) == QLatin1String("QM Status Page Redirect [qm-st-v1]"))
                redirect = true;
        EXPECT_TRUE(redirect);
    }
}

// The simulator's script environment and its comment-less full prints.
TEST(RouterSimScriptEnvironment, ListsTheGlobalsInPrintedFormAndRemoveDropsOne) {
    sim::SimRouter router;
    sim::RosScriptInterpreter interp(router);
    ASSERT_TRUE(interp.run(QStringLiteral(":global qmPppAcc {\"ualice\"=15;\"ubob\"=7}; :global qmOther 3")).ok());
    const sim::SimReply reply = router.execute({QStringLiteral("/system/script/environment/print")});
    QStringList rows;
    for (const QStringList& s : reply)
        if (s.value(0) == QLatin1String("!re"))
            rows << s.filter(QStringLiteral("=name=")).value(0) + QLatin1Char(' ') +
                        s.filter(QStringLiteral("=value=")).value(0);
    EXPECT_EQ(rows, (QStringList{"=name=qmOther =value=3", "=name=qmPppAcc =value=ualice=15;ubob=7"}));
    router.execute({QStringLiteral("/system/script/environment/remove"), QStringLiteral("=numbers=qmPppAcc")});
    EXPECT_FALSE(router.scriptGlobals().values.contains(QStringLiteral("qmPppAcc")));
    EXPECT_TRUE(router.scriptGlobals().values.contains(QStringLiteral("qmOther")));
    EXPECT_EQ(router.items(QStringLiteral("/system/script/environment")).size(), 1);

    router.addItem(QStringLiteral("/ppp/secret"), {{"name", "a"}, {"comment", "qm|k:sub"}});
    sim::leaveCommentOutOfFullPrint(router, {QStringLiteral("/ppp/secret")});
    const sim::SimReply full = router.execute({QStringLiteral("/ppp/secret/print")});
    EXPECT_TRUE(full.first().filter(QStringLiteral("=comment=")).isEmpty());
    const sim::SimReply narrow =
        router.execute({QStringLiteral("/ppp/secret/print"), QStringLiteral("=.proplist=.id,comment")});
    EXPECT_EQ(narrow.first().filter(QStringLiteral("=comment=")), (QStringList{"=comment=qm|k:sub"}));
}

} // namespace
} // namespace qm::pppoe_setup_view_model_test

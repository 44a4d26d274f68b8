#include "features/settings/viewmodel/vlan_migration_view_model.h"

#include "core/scripts/router_artefacts.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tests/tools/routersim/sim_fixture.h"
#include "tools/routersim/sim_clock.h"
#include "tools/routersim/sim_lan.h"
#include "tools/routersim/sim_scheduler.h"
#include "tools/routersim/sim_system.h"

#include <gtest/gtest.h>

namespace qm::vlan_migration_sim_tests {
namespace {

const QString kPassword = QStringLiteral("Pw-7f3a9c-backup");

// The lines written to the debug log while a test runs.
QStringList* logged = nullptr;
void collect(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (logged) logged->append(text);
}

// An old two-bridge router: the hotspot on "bridge-hotspot" (ether2, ether3),
// the shop's own network on "bridge-lan" (ether4), the application's firewall
// rules, users, plans and secrets, RouterOS 7 in advanced device mode.
class MigrationSim : public test::SimFixture {
protected:
    void SetUp() override {
        test::SimFixture::SetUp();
        sim::defineSystemMenus(router);
        sim::installLanBridge(router);
        sim::installBackups(*server);
        const sim::SimItem flags{{QStringLiteral("disabled"), QStringLiteral("false")},
                                 {QStringLiteral("dynamic"), QStringLiteral("false")}};
        for (const char* path : {"/interface", "/interface/bridge", "/interface/vlan", "/interface/list", "/ip/pool",
                                 "/ip/dhcp-server", "/ip/hotspot", "/ip/hotspot/user/profile", "/ppp/secret",
                                 "/interface/pppoe-server/server", "/interface/wireless", "/interface/wifi"})
            if (!router.hasMenu(QString::fromLatin1(path)))
                router.defineMenu(QString::fromLatin1(path), sim::MenuSpec{false, QStringLiteral("name"), flags});
        for (const char* path : {"/ip/address", "/ip/route", "/ip/dhcp-server/network", "/ip/firewall/filter",
                                 "/ip/firewall/nat", "/ip/firewall/mangle", "/ip/firewall/address-list",
                                 "/interface/list/member", "/ip/dns/static", "/ip/arp"})
            if (!router.hasMenu(QString::fromLatin1(path)))
                router.defineMenu(QString::fromLatin1(path), sim::MenuSpec{false, QString(), flags});
        router.setValues(QStringLiteral("/system/resource"),
                         {{QStringLiteral("version"), QStringLiteral("7.14.3")},
                          {QStringLiteral("free-hdd-space"), QStringLiteral("9000000")}});
        router.setValues(QStringLiteral("/system/device-mode"), {{QStringLiteral("mode"), QStringLiteral("advanced")}});
        for (const char* b : {"bridge-hotspot", "bridge-lan"}) {
            router.addItem(QStringLiteral("/interface/bridge"), {{QStringLiteral("name"), QString::fromLatin1(b)}});
            iface(QString::fromLatin1(b), QStringLiteral("bridge"));
        }
        for (int i = 1; i <= 4; ++i) iface(QStringLiteral("ether%1").arg(i), QStringLiteral("ether"));
        for (const auto& [port, bridge] : {std::pair{"ether2", "bridge-hotspot"}, std::pair{"ether3", "bridge-hotspot"},
                                           std::pair{"ether4", "bridge-lan"}})
            router.addItem(QStringLiteral("/interface/bridge/port"),
                           {{QStringLiteral("interface"), QString::fromLatin1(port)},
                            {QStringLiteral("bridge"), QString::fromLatin1(bridge)}});
        router.addItem(QStringLiteral("/ip/address"),
                       {{QStringLiteral("address"), QStringLiteral("10.5.50.1/24")},
                        {QStringLiteral("network"), QStringLiteral("10.5.50.0")},
                        {QStringLiteral("interface"), QStringLiteral("bridge-hotspot")}});
        router.addItem(QStringLiteral("/ip/address"),
                       {{QStringLiteral("address"), QStringLiteral("192.168.100.254/24")},
                        {QStringLiteral("network"), QStringLiteral("192.168.100.0")},
                        {QStringLiteral("interface"), QStringLiteral("bridge-lan")}});
        router.addItem(QStringLiteral("/ip/hotspot"),
                       {{QStringLiteral("name"), QStringLiteral("hs1")},
                        {QStringLiteral("interface"), QStringLiteral("bridge-hotspot")}});
        for (const char* u : {"v1", "v2", "v3"})
            router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QString::fromLatin1(u)}});
        router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), QStringLiteral("1day")}});
        router.addItem(QStringLiteral("/ppp/secret"), {{QStringLiteral("name"), QStringLiteral("s1")}});
        firewallRule = router.addItem(QStringLiteral("/ip/firewall/filter"),
                                      {{QStringLiteral("chain"), QStringLiteral("input")},
                                       {QStringLiteral("in-interface"), QStringLiteral("bridge-hotspot")},
                                       {QStringLiteral("comment"), QStringLiteral("Hotspot DNS [qm-fw-v2]")}});
        sim::SimClock::run(*server).setRouterTime(QDateTime(QDate(2026, 12, 14), QTime(10, 0), Qt::UTC));
        ch = std::shared_ptr<CommandExecutorService>(channel());
        schedulers = std::make_unique<sim::SimSchedulers>(router, clock);
        previous = qInstallMessageHandler(collect);
        logged = &lines;
    }
    void TearDown() override {
        logged = nullptr;
        qInstallMessageHandler(previous);
        // Work still running (the after-work, a late reply) ends before the router goes.
        if (vm)
            test::drive(
                clock, [&] { return !vm->busy() && !vm->securityBusy(); }, std::chrono::seconds(120));
        vm.reset();
        ch.reset();
        schedulers.reset();
        test::SimFixture::TearDown();
    }
    void iface(const QString& name, const QString& type) {
        router.addItem(QStringLiteral("/interface"), {{QStringLiteral("name"), name},
                                                      {QStringLiteral("type"), type},
                                                      {QStringLiteral("running"), QStringLiteral("true")}});
    }

    VlanMigrationViewModel& model() {
        VlanMigrationDeps deps;
        deps.clock = &clock;
        deps.channel = [this] { return ch; };
        deps.selectedRouter = [this]() -> std::optional<RouterModel> {
            RouterModel r;
            r.id = routerId;
            return r;
        };
        deps.can = [](ShopPermission) { return true; };
        deps.bringUpToDate = []() -> QCoro::Task<QString> { co_return QStringLiteral("current"); };
        deps.backupPassword = [] { return kPassword; };
        vm = std::make_unique<VlanMigrationViewModel>(std::move(deps));
        return *vm;
    }
    bool preflight() {
        auto out = test::capture(vm->preflight());
        EXPECT_TRUE(test::drive(
            clock, [&] { return out->done; }, std::chrono::seconds(20)));
        return out->value.value_or(false);
    }
    bool migrate() {
        auto out = test::capture(vm->migrate());
        EXPECT_TRUE(test::drive(
            clock, [&] { return out->done; }, std::chrono::seconds(60)));
        return out->value.value_or(false);
    }
    // The after-work (security rules) to its end.
    void settle() {
        EXPECT_TRUE(test::drive(
            clock, [&] { return !vm->securityBusy(); }, std::chrono::seconds(60)));
    }
    bool has(const QString& menu, const QString& name) const {
        return router.findItem(menu, QStringLiteral("name"), name).has_value();
    }
    int stamped() const {
        int n = 0;
        for (const char* menu : {"/ip/firewall/filter", "/ip/firewall/nat", "/ip/firewall/mangle"})
            for (const sim::SimItem& row : router.items(QString::fromLatin1(menu)))
                if (row.value(QStringLiteral("comment")).contains(QStringLiteral("[qm-fw-v"))) ++n;
        return n;
    }
    QString bridgeOf(const QString& port) const {
        return router.findItem(QStringLiteral("/interface/bridge/port"), QStringLiteral("interface"), port)
            .value_or(sim::SimItem{})
            .value(QStringLiteral("bridge"));
    }
    QStringList issueTexts() const {
        QStringList out;
        for (const MigrationIssue& i : vm->issues()) out << i.toString();
        return out;
    }

    std::shared_ptr<CommandExecutorService> ch;
    std::unique_ptr<VlanMigrationViewModel> vm;
    // The router's scheduler, ticking each second of the fake clock.
    std::unique_ptr<sim::SimSchedulers> schedulers;
    QString routerId = QStringLiteral("r1");
    QString firewallRule;
    QStringList lines;
    QtMessageHandler previous = nullptr;
};

TEST_F(MigrationSim, ACleanRunLeavesTheVerifiedLayoutAndNothingOfTheRun) {
    VlanMigrationViewModel& m = model();
    ASSERT_TRUE(preflight()) << issueTexts().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(m.plan());
    EXPECT_EQ(m.plan()->secondaryBridge, QStringLiteral("bridge-lan"));
    EXPECT_EQ(m.snapshot()->hotspotUsers, 3);
    EXPECT_EQ(m.snapshot()->hotspotAddress, QStringLiteral("10.5.50.1/24"));
    EXPECT_EQ(m.rollbackMinutes(), 10);
    ASSERT_TRUE(migrate()) << m.error().value_or(QString()).toStdString();
    EXPECT_TRUE(m.migrated());
    EXPECT_FALSE(m.error());
    EXPECT_TRUE(has(QStringLiteral("/interface/bridge"), QStringLiteral("QM_Bridge")));
    EXPECT_FALSE(has(QStringLiteral("/interface/bridge"), QStringLiteral("bridge-hotspot")));
    EXPECT_EQ(bridgeOf(QStringLiteral("ether2")), QStringLiteral("QM_Bridge"));
    for (const char* left : {"qm_rollback_exec", "qm_arm_rollback", "quillmeade_vlan_migrate", "qm_disarm_rollback",
                             "qm_pre_migrate_unblock"})
        EXPECT_FALSE(has(QStringLiteral("/system/script"), QString::fromLatin1(left))) << left;
    EXPECT_FALSE(has(QStringLiteral("/system/scheduler"), QStringLiteral("qm_rollback")));
    EXPECT_FALSE(has(QStringLiteral("/file"), QStringLiteral("qm_pre_vlan.backup")));
    settle();
    EXPECT_GT(stamped(), 0) << "the rule set went in again";
    EXPECT_FALSE(router.item(QStringLiteral("/ip/firewall/filter"), firewallRule)) << "the pinned rule went";
    for (const QString& line : lines) EXPECT_FALSE(line.contains(kPassword)) << line.toStdString();
    // Another router shows its own.
    routerId = QStringLiteral("r2");
    EXPECT_FALSE(m.migrated());
    routerId = QStringLiteral("r1");
    EXPECT_TRUE(m.migrated());
}

TEST_F(MigrationSim, AHotspotDisabledAfterwardsFailsTheRunAndTheRouterRollsBack) {
    VlanMigrationViewModel& m = model();
    ASSERT_TRUE(preflight());
    router.addFilter([](sim::SimRouter& r, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
        sim::SimReply reply = next();
        if (req.command == QLatin1String("/system/script/run") &&
            req.attribute(QStringLiteral("number")) == QStringLiteral("quillmeade_vlan_migrate"))
            for (const sim::SimItem& h : r.items(QStringLiteral("/ip/hotspot")))
                r.updateItem(QStringLiteral("/ip/hotspot"), h.value(QStringLiteral(".id")),
                             {{QStringLiteral("disabled"), QStringLiteral("true")}});
        return reply;
    });
    EXPECT_FALSE(migrate());
    EXPECT_EQ(issueTexts(), QStringList{QStringLiteral("BLOCKER: The hotspot server is disabled.")});
    EXPECT_TRUE(m.error()->startsWith(
        QStringLiteral("Verification failed \u2014 the router will restore itself and reboot within 10 minutes.")));
    EXPECT_TRUE(has(QStringLiteral("/system/scheduler"), QStringLiteral("qm_rollback")));
    EXPECT_FALSE(m.mayMigrate());

    clock.advance(std::chrono::minutes(10) + std::chrono::seconds(5));
    EXPECT_FALSE(has(QStringLiteral("/interface/bridge"), QStringLiteral("QM_Bridge")));
    EXPECT_TRUE(has(QStringLiteral("/interface/bridge"), QStringLiteral("bridge-hotspot")));
    EXPECT_EQ(bridgeOf(QStringLiteral("ether2")), QStringLiteral("bridge-hotspot"));
    EXPECT_TRUE(router.item(QStringLiteral("/ip/firewall/filter"), firewallRule)) << "the application's rule is back";
    EXPECT_EQ(schedulers->runsOf(QStringLiteral("qm_rollback")), 1);
}

TEST_F(MigrationSim, ALostScriptReplyStillVerifiesAndATimedOutDisarmThatRanCounts) {
    VlanMigrationViewModel& m = model();
    ASSERT_TRUE(preflight());
    // Runs: the arm, the unblock, the migration (its reply lost), the disarm (its reply late).
    server->addFault(
        {.kind = sim::SimFault::Kind::DropAfter, .command = QStringLiteral("/system/script/run"), .after = 2});
    server->addFault({.kind = sim::SimFault::Kind::Delay,
                      .command = QStringLiteral("/system/script/run"),
                      .delay = std::chrono::seconds(60),
                      .after = 3});
    EXPECT_TRUE(migrate()) << m.error().value_or(QString()).toStdString();
    EXPECT_TRUE(m.migrated());
    EXPECT_FALSE(has(QStringLiteral("/system/scheduler"), QStringLiteral("qm_rollback")));
}

TEST_F(MigrationSim, AFailedArmSaysNoneIsArmedAndALateConfirmationArmsNothing) {
    VlanMigrationViewModel& m = model();
    ASSERT_TRUE(preflight());
    server->addFault({.kind = sim::SimFault::Kind::Trap,
                      .command = QStringLiteral("/system/script/run"),
                      .message = QStringLiteral("failure: backup not created")});
    EXPECT_FALSE(migrate());
    EXPECT_TRUE(m.error()->contains(QStringLiteral("No rollback is armed"))) << m.error()->toStdString();
    EXPECT_FALSE(m.error()->contains(QStringLiteral("still armed")));
    EXPECT_TRUE(has(QStringLiteral("/interface/bridge"), QStringLiteral("bridge-hotspot")));
    EXPECT_EQ(stamped(), 1) << "the firewall was not touched";

    ASSERT_TRUE(preflight());
    sim::SimClock::of(router)->setRouterTime(QDateTime(QDate(2026, 12, 14), QTime(23, 50), Qt::UTC));
    server->clearReceived();
    EXPECT_FALSE(migrate());
    EXPECT_TRUE(m.error()->startsWith(QStringLiteral("Router clock is 23:50"))) << m.error()->toStdString();
    EXPECT_EQ(server->countReceived(QStringLiteral("/system/script/add")), 0);
    EXPECT_FALSE(m.mayMigrate());
}

TEST_F(MigrationSim, WithoutAPreflightOrOnAnotherRouterNothingIsSent) {
    VlanMigrationViewModel& m = model();
    EXPECT_FALSE(migrate());
    EXPECT_EQ(m.error(), QStringLiteral("Run preflight first."));
    ASSERT_TRUE(preflight());
    routerId = QStringLiteral("r2");
    server->clearReceived();
    EXPECT_FALSE(migrate());
    EXPECT_EQ(m.error(), QStringLiteral("Run preflight first."));
    EXPECT_EQ(server->received().size(), 0);
}

TEST_F(MigrationSim, ARouterAlreadyMigratedStopsAtTheFirstCheck) {
    router.addItem(QStringLiteral("/interface/bridge"), {{QStringLiteral("name"), QStringLiteral("QM_Bridge")}});
    VlanMigrationViewModel& m = model();
    EXPECT_FALSE(preflight());
    EXPECT_TRUE(m.alreadyMigrated());
    EXPECT_EQ(issueTexts(), QStringList{QStringLiteral("BLOCKER: This router already has QM_Bridge.")});
    EXPECT_FALSE(m.plan());
    routerId = QStringLiteral("r2");
    EXPECT_FALSE(m.alreadyMigrated());
}

} // namespace
} // namespace qm::vlan_migration_sim_tests

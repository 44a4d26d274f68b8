/*
 * Puts a simulated router with two old bridges behind a real migration view model, and lets tests
 * run its check and migration to the end and read what was left on the router. SetUp seeds the
 * router and connects the channel; a test then calls model() before the helpers that run or read
 * the view model, since they dereference vm. The view model and the router's schedulers share one
 * fake clock, which moves while a helper drives it, whereas the router's own time of day is kept
 * apart in SimClock. Log lines reach the fixture through a global pointer, so only one fixture can
 * collect at a time.
 */
#pragma once

// An old two-bridge router on the simulator and the VLAN migration view model
// over a channel to it; the router's schedulers tick with the fake clock.

#include "core/services/router/selected_router.h"
#include "features/lan/viewmodel/vlan_migration_view_model.h"

#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"
#include "tests/tools/routersim/sim_fixture.h"
#include "tools/routersim/sim_clock.h"
#include "tools/routersim/sim_lan.h"
#include "tools/routersim/sim_scheduler.h"
#include "tools/routersim/sim_system.h"

#include <gtest/gtest.h>

namespace qm::vlan_migration_sim {

// The view model receives this through its backupPassword callback. As a shared constant it also
// gives tests the exact text to look for in logged lines or sent commands.
inline const QString kPassword = QStringLiteral("Pw-7f3a9c-backup");

// The selection of one router over the test's channel; the test names the
// selected router by its id (no switch is told).
class OneRouterSelected : public SelectedRouter {
public:
    // Keeps references to the caller's id and channel, not copies, so a channel assigned or reset
    // later is seen on the next call. Both must outlive this object.
    OneRouterSelected(const QString& id, const std::shared_ptr<CommandExecutorService>& channel)
        : id_(id), channel_(channel) {}
    // Returns a reference to the mutable current_, which is rebuilt on each call so that it
    // follows the id. A caller that needs the earlier value after another call has to copy it.
    const std::optional<RouterModel>& selectedRouter() const override {
        RouterModel r;
        r.id = id_;
        r.name = QStringLiteral("Shop router");
        current_ = r;
        return current_;
    }
    std::optional<BoundRouter> bind() const override {
        // Without a channel, as before SetUp assigns it or after TearDown drops it, there is
        // nothing to bind to.
        if (!channel_) return std::nullopt;
        return BoundRouter(id_, QStringLiteral("Shop router"), ChannelMode::local, channel_);
    }

private:
    const QString& id_;
    const std::shared_ptr<CommandExecutorService>& channel_;
    mutable std::optional<RouterModel> current_;
};

// The lines written to the debug log while a test runs.
inline QStringList* logged = nullptr;
// Qt takes a plain function as its message handler, which cannot carry a fixture, hence the global
// pointer. Messages are not passed on to the previous handler, and with a null pointer they are
// dropped.
inline void collect(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (logged) logged->append(text);
}

// An old two-bridge router: the hotspot on "bridge-hotspot" (ether2, ether3),
// the shop's own network on "bridge-lan" (ether4), the application's firewall
// rules, users, plans and secrets, RouterOS 7 in advanced device mode. Gives
// the id of the firewall rule pinned to the hotspot bridge.
inline QString seedOldTwoBridgeRouter(sim::SimRouter& router) {
    // Adds the interface only when no row has that name, so it can be called for names that the
    // simulator may already have created.
    const auto iface = [&router](const QString& name, const QString& type) {
        if (router.findItem(QStringLiteral("/interface"), QStringLiteral("name"), name)) return;
        router.addItem(QStringLiteral("/interface"), {{QStringLiteral("name"), name},
                                                      {QStringLiteral("type"), type},
                                                      {QStringLiteral("running"), QStringLiteral("true")}});
    };
    const sim::SimItem flags{{QStringLiteral("disabled"), QStringLiteral("false")},
                             {QStringLiteral("dynamic"), QStringLiteral("false")}};
    // Menus defined by earlier setup keep their own definition, and only the absent ones are added
    // here. Rows in this first group are known by name; the second group's menus, such as
    // addresses, routes and firewall rules, get no name field.
    for (const char* path : {"/interface", "/interface/bridge", "/interface/vlan", "/interface/list", "/ip/pool",
                             "/ip/dhcp-server", "/ip/hotspot", "/ip/hotspot/user/profile", "/ppp/secret",
                             "/interface/pppoe-server/server", "/interface/wireless", "/interface/wifi"})
        if (!router.hasMenu(QString::fromLatin1(path)))
            router.defineMenu(QString::fromLatin1(path), sim::MenuSpec{false, QStringLiteral("name"), flags});
    for (const char* path :
         {"/ip/address", "/ip/route", "/ip/dhcp-server/network", "/ip/firewall/filter", "/ip/firewall/nat",
          "/ip/firewall/mangle", "/ip/firewall/address-list", "/interface/list/member", "/ip/dns/static", "/ip/arp"})
        if (!router.hasMenu(QString::fromLatin1(path)))
            router.defineMenu(QString::fromLatin1(path), sim::MenuSpec{false, QString(), flags});
    // This version and device mode let the check of an untouched router end with a plan; a test
    // wanting a blocker overrides them before opening the screen.
    router.setValues(QStringLiteral("/system/resource"),
                     {{QStringLiteral("version"), QStringLiteral("7.14.3")},
                      {QStringLiteral("free-hdd-space"), QStringLiteral("9000000")}});
    router.setValues(QStringLiteral("/system/device-mode"), {{QStringLiteral("mode"), QStringLiteral("advanced")}});
    // The bridge row goes in first. Should that also create a row under /interface, the lookup in
    // iface() finds it and adds no second one.
    for (const char* b : {"bridge-hotspot", "bridge-lan"}) {
        router.addItem(QStringLiteral("/interface/bridge"), {{QStringLiteral("name"), QString::fromLatin1(b)}});
        iface(QString::fromLatin1(b), QStringLiteral("bridge"));
    }
    // Makes ether1 to ether4. The first is left out of the bridge ports below, because it carries
    // the internet line.
    for (int i = 1; i <= 4; ++i) iface(QStringLiteral("ether%1").arg(i), QStringLiteral("ether"));
    for (const auto& [port, bridge] : {std::pair{"ether2", "bridge-hotspot"}, std::pair{"ether3", "bridge-hotspot"},
                                       std::pair{"ether4", "bridge-lan"}})
        router.addItem(QStringLiteral("/interface/bridge/port"),
                       {{QStringLiteral("interface"), QString::fromLatin1(port)},
                        {QStringLiteral("bridge"), QString::fromLatin1(bridge)}});
    router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.5.50.1/24")},
                                                   {QStringLiteral("network"), QStringLiteral("10.5.50.0")},
                                                   {QStringLiteral("interface"), QStringLiteral("bridge-hotspot")}});
    router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("192.168.100.254/24")},
                                                   {QStringLiteral("network"), QStringLiteral("192.168.100.0")},
                                                   {QStringLiteral("interface"), QStringLiteral("bridge-lan")}});
    // The internet line, ether1, by the default route.
    router.addItem(QStringLiteral("/ip/route"), {{QStringLiteral("dst-address"), QStringLiteral("0.0.0.0/0")},
                                                 {QStringLiteral("gateway"), QStringLiteral("192.0.2.1%ether1")},
                                                 {QStringLiteral("active"), QStringLiteral("true")}});
    router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hs1")},
                                                   {QStringLiteral("interface"), QStringLiteral("bridge-hotspot")}});
    for (const char* u : {"v1", "v2", "v3"})
        router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QString::fromLatin1(u)}});
    router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), QStringLiteral("1day")}});
    router.addItem(QStringLiteral("/ppp/secret"), {{QStringLiteral("name"), QStringLiteral("s1")}});
    // The rule names the hotspot bridge as its in-interface, so a test can use the returned id to
    // see what a migration does to that reference. Its comment also carries the mark that
    // stamped() counts.
    return router.addItem(QStringLiteral("/ip/firewall/filter"),
                          {{QStringLiteral("chain"), QStringLiteral("input")},
                           {QStringLiteral("in-interface"), QStringLiteral("bridge-hotspot")},
                           {QStringLiteral("comment"), QStringLiteral("Hotspot DNS [qm-fw-v2]")}});
}

// That router on the simulator.
class MigrationSim : public test::SimFixture {
protected:
    // The simulator's own menus come before the seed, which fills them and defines only what is
    // missing. The message handler goes in last, so nothing logged while seeding ends up in the
    // collected lines.
    void SetUp() override {
        test::SimFixture::SetUp();
        sim::defineSystemMenus(router);
        sim::installLanBridge(router);
        sim::installBackups(*server);
        firewallRule = seedOldTwoBridgeRouter(router);
        // A fixed starting time keeps whatever the router derives from its clock the same on each
        // run.
        sim::SimClock::run(*server).setRouterTime(QDateTime(QDate(2026, 12, 14), QTime(10, 0), Qt::UTC));
        ch = std::shared_ptr<CommandExecutorService>(channel());
        schedulers = std::make_unique<sim::SimSchedulers>(router, clock);
        previous = qInstallMessageHandler(collect);
        logged = &lines;
    }
    // Collecting stops before the handler is restored, so messages from the rest of the teardown
    // are not added to the lines.
    void TearDown() override {
        logged = nullptr;
        qInstallMessageHandler(previous);
        // Work still running (the after-work, a late reply) ends before the router goes.
        if (vm)
            test::drive(
                clock, [&] { return !vm->busy() && !vm->securityBusy(); }, std::chrono::seconds(120));
        // Users are released before what they use: the view model reaches the router over the
        // channel, and the schedulers hold the router and the clock that the base fixture tears
        // down last.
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

    // Replaces vm, so references from an earlier call die with the old view model. Whatever a test
    // wants different in writing has to be set before this call, as it is handed over here.
    VlanMigrationViewModel& model() {
        VlanMigrationDeps deps;
        deps.clock = &clock;
        deps.selection = &selection;
        // Grants each permission asked for, so no outcome in these tests comes from missing
        // rights.
        deps.can = [](ShopPermission) { return true; };
        // Stands in for the real update: it only counts the call and answers at once. It captures
        // the fixture, which therefore has to outlive the view model.
        deps.bringUpToDate = [this](RouterModel) -> QCoro::Task<QString> {
            ++upToDateRuns;
            co_return QStringLiteral("current");
        };
        deps.backupPassword = [] { return kPassword; };
        deps.writing = writing;
        vm = std::make_unique<VlanMigrationViewModel>(std::move(deps));
        return *vm;
    }
    // Starts the task and then moves the fake clock until it ends, for at most 20 seconds. A task
    // that gave no value reads as false, so a timeout fails the expectation and also returns
    // false.
    bool preflight() {
        auto out = test::capture(vm->preflight());
        EXPECT_TRUE(test::drive(
            clock, [&] { return out->done; }, std::chrono::seconds(20)));
        return out->value.value_or(false);
    }
    // Returns when the migration itself is done, which can be before its security rules are
    // applied; call settle() to wait for those. A run that has to sit out long waits on the router
    // needs a larger limit.
    bool migrate(std::chrono::milliseconds within = std::chrono::seconds(60)) {
        auto out = test::capture(vm->migrate());
        EXPECT_TRUE(test::drive(
            clock, [&] { return out->done; }, within));
        return out->value.value_or(false);
    }
    // The after-work (security rules) to its end.
    void settle() {
        // Passes at once when no security work is running, so it is meant to follow a finished
        // migration, not to wait for one to start.
        EXPECT_TRUE(test::drive(
            clock, [&] { return !vm->securityBusy(); }, std::chrono::seconds(60)));
    }
    bool has(const QString& menu, const QString& name) const {
        return router.findItem(menu, QStringLiteral("name"), name).has_value();
    }
    // Matches the mark up to its version number, so rows stamped by any version count, such as
    // "[qm-fw-v2]" on the seeded rule.
    int stamped() const {
        int n = 0;
        for (const char* menu : {"/ip/firewall/filter", "/ip/firewall/nat", "/ip/firewall/mangle"})
            for (const sim::SimItem& row : router.items(QString::fromLatin1(menu)))
                if (row.value(QStringLiteral("comment")).contains(QStringLiteral("[qm-fw-v"))) ++n;
        return n;
    }
    // A port in no bridge gives an empty string: on the seeded router ether4 gives "bridge-lan"
    // and ether1 gives nothing.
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
    // As the disarm's script is added, the router's clock jumps 11 minutes and its
    // schedulers run: the rollback fires between the verification and the disarm.
    // True once it fired.
    std::shared_ptr<bool> rollBackBeforeTheDisarm() {
        // Shared between the caller and the filter, because the filter stays on the router after
        // this method has returned.
        auto jumped = std::make_shared<bool>(false);
        router.addFilter(
            [this, jumped](sim::SimRouter&, const sim::SimRequest& req, const std::function<sim::SimReply()>& next) {
                // Matched by script name, so the migration's other scripts pass through untouched,
                // and the flag limits the jump to one.
                if (!*jumped && req.command == QLatin1String("/system/script/add") &&
                    req.attribute(QStringLiteral("name")) == QStringLiteral("qm_disarm_rollback")) {
                    *jumped = true;
                    // Eleven minutes are 660 seconds, just past the ten-minute rollback delay that
                    // the screens announce. The tick comes before next(), so the rollback has
                    // already run by the time the disarm script is stored.
                    sim::SimClock& routerClock = sim::SimClock::run(*server);
                    routerClock.setRouterTime(routerClock.routerTime().addSecs(11 * 60));
                    schedulers->tick();
                }
                // The request itself still goes through, so the view model sees a normal reply and
                // has to discover the rollback by other means.
                return next();
            });
        return jumped;
    }

    std::shared_ptr<CommandExecutorService> ch;
    UpgradeWriting writing;
    std::unique_ptr<VlanMigrationViewModel> vm;
    // The router's scheduler, ticking each second of the fake clock.
    std::unique_ptr<sim::SimSchedulers> schedulers;
    QString routerId = QStringLiteral("r1");
    // Holds references to routerId and ch, which are declared above it and so are built before it
    // and destroyed after it.
    OneRouterSelected selection{routerId, ch};
    QString firewallRule;
    // The up-to-date runs after migrations.
    int upToDateRuns = 0;
    QStringList lines;
    // The handler that was active before SetUp, kept so that TearDown can put it back.
    QtMessageHandler previous = nullptr;
};

} // namespace qm::vlan_migration_sim

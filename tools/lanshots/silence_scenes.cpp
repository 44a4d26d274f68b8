#include "tools/lanshots/silence_scenes.h"

#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/routeros/command_executor_service.h"
#include "core/services/router/selected_router.h"
#include "core/utils/clock.h"
#include "core/widgets/toast/app_toast.h"
#include "features/lan/api/port_roles.h"
#include "features/lan/view/rented_ports_view.h"
#include "features/lan/view_desktop/lan_management_desktop_view.h"
#include "features/lan/view_desktop/vlan_migration_desktop_view.h"
#include "features/lan/viewmodel/lan_management_view_model.h"
#include "features/lan/viewmodel/rented_ports_view_model.h"
#include "features/lan/viewmodel/vlan_migration_view_model.h"
#include "tools/routersim/sim_clock.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_server.h"
#include "tools/routersim/sim_system.h"
#include "tools/shotkit/restart_at_write.h"
#include "tools/shotkit/shot_kit.h"

#include <QCoroTask>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <memory>

namespace lanshots {

using namespace qm;
using namespace std::chrono_literals;

namespace {

const QString kRouterName = QStringLiteral("Shop router");

// A router served on loopback, and the program's channel to it.
struct Served {
    explicit Served(sim::SimRouter& router) : server(router, Clock::system()) {
        server.setCredentials(QStringLiteral("admin"), QStringLiteral("demo-password"));
        listening = server.listen();
        const RouterCredentials credentials{QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("admin"),
                                            QStringLiteral("demo-password")};
        channel = std::make_shared<CommandExecutorService>(ChannelMode::local, credentials, QString(), true,
                                                           CommandChannelSettings{.clock = &Clock::system()});
    }
    std::optional<BoundRouter> bind() const { return BoundRouter(QStringLiteral("R1"), kRouterName, ChannelMode::local, channel); }

    sim::RouterSimServer server;
    bool listening = false;
    std::shared_ptr<CommandExecutorService> channel;
};

class ServedSelection : public SelectedRouter {
public:
    explicit ServedSelection(const Served& served) : served_(served) {
        RouterModel r;
        r.id = QStringLiteral("R1");
        r.name = kRouterName;
        router_ = r;
    }
    const std::optional<RouterModel>& selectedRouter() const override { return router_; }
    std::optional<BoundRouter> bind() const override { return served_.bind(); }

private:
    const Served& served_;
    std::optional<RouterModel> router_;
};

class Scenes {
public:
    Scenes(const QString& lang, const QDir& out) : lang_(lang), out_(out) {}
    void fail(const char* what) {
        std::fprintf(stderr, "lanshots: %s\n", what);
        rc = 1;
    }
    void save(QWidget& w, const char* base) {
        const QString file = out_.filePath(QString::fromLatin1(base) + QLatin1Char('-') + lang_ + QStringLiteral(".png"));
        if (!shots::saveGrab(w, file, "lanshots", 400, shots::Blank::refused)) rc = 1;
    }
    int rc = 0;

private:
    QString lang_;
    QDir out_;
};

// A role change and a rent, each met by a restart at its first write.
void unreadWrites(Scenes& s) {
    sim::SimRouter router;
    seedLayout(router);
    Served served(router);
    if (!served.listening) return s.fail("the simulated router did not listen");
    sim::SimClock::run(served.server);
    LanManagementDeps deps;
    deps.bind = [&served] { return served.bind(); };
    deps.can = [](ShopPermission) { return true; };
    LanManagementViewModel lan(deps);
    if (!shots::waitFor([&] { return !lan.isLoading(); })) s.fail("the LAN read did not end");
    {
        auto* panel = new LanManagementDesktopView(lan);
        std::unique_ptr<QWidget> keep(panel);
        panel->resize(1180, 620);
        panel->show();
        shots::settle(300);
        shots::RestartAtWrite restart(served.server, 30s);
        auto move = panel->confirmAndApply(QStringLiteral("ether2"), PortRoleOption::notUsed());
        QDialog* d = nullptr;
        if (!shots::waitFor([&] { return (d = shots::visibleDialog(QStringLiteral("roleChangeDialog"))) != nullptr; }))
            s.fail("no role change question");
        else if (auto* go = d->findChild<QPushButton*>(QStringLiteral("roleChangeConfirm")))
            go->click();
        QCoro::waitFor(std::move(move));
        if (!restart.fired()) s.fail("the role change wrote nothing");
        s.save(*panel, "lan-role-unread");
        shots::waitFor([] { return !currentAppToast() || !currentAppToast()->isVisible(); }, 20000);
    }
    shots::awaitRouterBack(served.server);
    QCoro::waitFor(lan.fetchLanData());

    RentedPortsDeps rentDeps;
    rentDeps.bind = [&served] { return served.bind(); };
    rentDeps.shopId = [] { return QStringLiteral("S1"); };
    rentDeps.can = [](ShopPermission) { return true; };
    RentedPortsViewModel rented(rentDeps, lan);
    QCoro::waitFor(rented.load());
    {
        auto* list = new RentedPortsView(rented);
        std::unique_ptr<QWidget> frame(new DesktopPhoneFrame(list));
        frame->resize(700, 900);
        frame->show();
        shots::settle(300);
        list->openFlow(QStringLiteral("ether5"));
        // Pick, limit and summary, then the confirmation.
        for (int step = 0; step < 3; ++step) {
            shots::waitFor([&] { return list->findChild<QWidget*>(QStringLiteral("rpFlowBody-%1").arg(step)) != nullptr; });
            // The step's own Next: the last step's may still wait for its deletion.
            QPushButton* next = nullptr;
            shots::waitFor(
                [&] {
                    for (QPushButton* b : list->findChildren<QPushButton*>(QStringLiteral("rpFlowNext")))
                        if (b->isVisible() && b->isEnabled()) next = b;
                    return next != nullptr;
                },
                10000);
            if (!next) return s.fail("the rent flow did not go on");
            next->click();
            shots::settle(200);
        }
        QPushButton* confirm = nullptr;
        shots::waitFor([&] { return (confirm = list->findChild<QPushButton*>(QStringLiteral("rpFlowConfirm"))) != nullptr; });
        if (!confirm) return s.fail("the rent flow has no confirm");
        shots::RestartAtWrite restart(served.server, 30s);
        confirm->click();
        shots::waitFor([&] { return list->findChild<QWidget*>(QStringLiteral("rpFlowFailed")) != nullptr ||
                                    list->findChild<QWidget*>(QStringLiteral("rpFlowDone")) != nullptr; },
                       180000);
        if (!restart.fired()) s.fail("the rent wrote nothing");
        s.save(*frame, "rent-unread-narrow");
    }
    shots::awaitRouterBack(served.server);
    served.channel.reset();
    shots::settle(50);
}

// The migration refused before it writes: while an upgrade runs, and for a bridge name the router would get changed.
void migrationRefusals(Scenes& s) {
    struct Case {
        const char* file;
        bool busy;
    };
    for (const Case c : {Case{"network-layout-busy", true}, Case{"network-layout-name-refused", false}}) {
        sim::SimRouter router;
        seedOldRouter(router);
        if (!c.busy) {
            // The hotspot bridge renamed on the router with a letter outside English.
            for (const char* menu : {"/interface/bridge", "/interface"})
                if (const auto row = router.findItem(QString::fromLatin1(menu), QStringLiteral("name"),
                                                     QStringLiteral("bridge-hotspot")))
                    router.updateItem(QString::fromLatin1(menu), row->value(QStringLiteral(".id")),
                                      {{QStringLiteral("name"), QStringLiteral("bridge-café")}});
            for (const char* menu : {"/interface/bridge/port", "/ip/address", "/ip/hotspot", "/ip/firewall/filter"})
                for (const sim::SimItem& row : router.items(QString::fromLatin1(menu)))
                    for (const char* field : {"bridge", "interface", "in-interface"})
                        if (row.value(QString::fromLatin1(field)) == QLatin1String("bridge-hotspot"))
                            router.updateItem(QString::fromLatin1(menu), row.value(QStringLiteral(".id")),
                                              {{QString::fromLatin1(field), QStringLiteral("bridge-café")}});
        }
        Served served(router);
        if (!served.listening) return s.fail("the simulated router did not listen");
        sim::SimClock::run(served.server).setRouterTime(QDateTime(QDate(2026, 12, 14), QTime(10, 0), Qt::UTC));
        ServedSelection selection(served);
        UpgradeWriting writing;
        VlanMigrationDeps deps;
        deps.selection = &selection;
        deps.can = [](ShopPermission) { return true; };
        deps.bringUpToDate = [](RouterModel) -> QCoro::Task<QString> { co_return QStringLiteral("current"); };
        deps.writing = writing;
        VlanMigrationViewModel vm(std::move(deps));
        std::unique_ptr<QWidget> panel(new VlanMigrationDesktopView(vm));
        panel->resize(1100, 900);
        panel->show();
        if (!shots::waitFor([&] { return !vm.busy() && (vm.plan() || vm.error()); })) s.fail("the preflight did not end");
        if (c.busy) {
            writing.begin();
            if (QCoro::waitFor(vm.migrate())) s.fail("the migration ran beside an upgrade");
            writing.end();
            if (!vm.error()) s.fail("the busy migration said nothing");
        }
        shots::settle(300);
        s.save(*panel, c.file);
        panel.reset();
        served.channel.reset();
        shots::settle(50);
    }
}

} // namespace

int silenceScenes(const QString& lang, const QDir& out) {
    Scenes s(lang, out);
    unreadWrites(s);
    migrationRefusals(s);
    return s.rc;
}

} // namespace lanshots

// LAN Management and Network Layout as pictures. LAN Management reads a
// router on the VLAN layout in this process: a hotspot port, the management
// port, a port on a VLAN outside the layout and a rented port with a data
// limit. Network Layout migrates an old two-bridge router served on loopback.
#include "core/desktop/kit/desktop_phone_frame.h"
#include "core/routeros/command_executor_service.h"
#include "core/services/router/selected_router.h"
#include "core/utils/clock.h"
#include "core/widgets/ports/port_name_dialog.h"
#include "features/lan/api/port_roles.h"
#include "features/lan/view/lan_management_view.h"
#include "features/lan/view_desktop/lan_management_desktop_view.h"
#include "features/lan/view_desktop/vlan_migration_desktop_view.h"
#include "features/lan/viewmodel/lan_management_view_model.h"
#include "features/lan/viewmodel/rented_ports_view_model.h"
#include "features/lan/viewmodel/vlan_migration_view_model.h"
#include "features/lan/widgets/role_change_dialog.h"
#include "l10n/app_localizations.h"
#include "tools/routersim/sim_clock.h"
#include "tools/routersim/sim_lan.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_scheduler.h"
#include "tools/routersim/sim_server.h"
#include "tools/routersim/sim_system.h"
#include "tools/lanshots/silence_scenes.h"
#include "tools/shotkit/shot_kit.h"
#include "tools/shots_support/port_shot_models.h"

#include <QCoroTask>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

namespace lanshots {

using namespace qm;

const sim::SimItem kFlags{{QStringLiteral("disabled"), QStringLiteral("false")},
                          {QStringLiteral("dynamic"), QStringLiteral("false")}};

void define(sim::SimRouter& router, std::initializer_list<const char*> menus, const QString& key) {
    for (const char* path : menus)
        if (!router.hasMenu(QString::fromLatin1(path)))
            router.defineMenu(QString::fromLatin1(path), sim::MenuSpec{false, key, kFlags});
}

void seedLayout(sim::SimRouter& router) {
    sim::seedVlanLayout(router);
    sim::defineSystemMenus(router);
    define(router,
           {"/interface/bridge/vlan", "/interface/bridge/port", "/ip/address", "/ip/route", "/ip/dhcp-server/network",
            "/ip/firewall/filter", "/ip/firewall/address-list", "/ip/firewall/nat", "/interface/list/member",
            "/ip/dhcp-server/lease"},
           QString());
    sim::SimItem counters = kFlags;
    counters.insert(QStringLiteral("bytes"), QStringLiteral("0"));
    router.defineMenu(QStringLiteral("/ip/firewall/mangle"), sim::MenuSpec{false, QString(), counters});
    define(router, {"/interface/vlan", "/ip/pool", "/ip/dhcp-server", "/queue/simple"}, QStringLiteral("name"));
    router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.10.0.1/24")},
                                                   {QStringLiteral("interface"), QStringLiteral("vlan_hotspot")}});
    router.addItem(QStringLiteral("/ip/firewall/filter"), {{QStringLiteral("chain"), QStringLiteral("forward")},
                                                           {QStringLiteral("action"), QStringLiteral("accept")},
                                                           {QStringLiteral("comment"), QStringLiteral("shop rule")}});
    router.setValues(QStringLiteral("/system/clock"), {{QStringLiteral("date"), QStringLiteral("2026-12-14")},
                                                       {QStringLiteral("time"), QStringLiteral("09:00:00")},
                                                       {QStringLiteral("time-zone-name"), QStringLiteral("UTC")}});
    for (const sim::SimItem& row : router.items(QStringLiteral("/interface")))
        if (row.value(QStringLiteral("name")) == QLatin1String("ether2"))
            router.updateItem(QStringLiteral("/interface"), row.value(QStringLiteral(".id")),
                              {{QStringLiteral("comment"), QStringLiteral("Counter")}});
}

// An old two-bridge router: the hotspot on bridge-hotspot (ether2, ether3),
// the shop's own network on bridge-lan (ether4), RouterOS 7.
void seedOldRouter(sim::SimRouter& router) {
    sim::defineSystemMenus(router);
    sim::installLanBridge(router);
    define(router,
           {"/interface", "/interface/bridge", "/interface/vlan", "/interface/list", "/ip/pool", "/ip/dhcp-server",
            "/ip/hotspot", "/ip/hotspot/user/profile", "/ppp/secret", "/interface/pppoe-server/server",
            "/interface/wireless", "/interface/wifi"},
           QStringLiteral("name"));
    define(router,
           {"/ip/address", "/ip/route", "/ip/dhcp-server/network", "/ip/firewall/filter", "/ip/firewall/nat",
            "/ip/firewall/mangle", "/ip/firewall/address-list", "/interface/list/member", "/ip/dns/static", "/ip/arp"},
           QString());
    router.setValues(QStringLiteral("/system/resource"), {{QStringLiteral("version"), QStringLiteral("7.14.3")},
                                                          {QStringLiteral("free-hdd-space"), QStringLiteral("9000000")}});
    router.setValues(QStringLiteral("/system/device-mode"), {{QStringLiteral("mode"), QStringLiteral("advanced")}});
    const auto iface = [&](const QString& name, const QString& type) {
        router.addItem(QStringLiteral("/interface"), {{QStringLiteral("name"), name},
                                                      {QStringLiteral("type"), type},
                                                      {QStringLiteral("running"), QStringLiteral("true")}});
    };
    for (const char* b : {"bridge-hotspot", "bridge-lan"}) {
        router.addItem(QStringLiteral("/interface/bridge"), {{QStringLiteral("name"), QString::fromLatin1(b)}});
        iface(QString::fromLatin1(b), QStringLiteral("bridge"));
    }
    for (int i = 1; i <= 5; ++i) iface(QStringLiteral("ether%1").arg(i), QStringLiteral("ether"));
    for (const auto& [port, bridge] : {std::pair{"ether2", "bridge-hotspot"}, std::pair{"ether3", "bridge-hotspot"},
                                       std::pair{"ether4", "bridge-lan"}, std::pair{"ether5", "bridge-lan"}})
        router.addItem(QStringLiteral("/interface/bridge/port"), {{QStringLiteral("interface"), QString::fromLatin1(port)},
                                                                  {QStringLiteral("bridge"), QString::fromLatin1(bridge)}});
    router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.5.50.1/24")},
                                                   {QStringLiteral("network"), QStringLiteral("10.5.50.0")},
                                                   {QStringLiteral("interface"), QStringLiteral("bridge-hotspot")}});
    router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("192.168.100.254/24")},
                                                   {QStringLiteral("network"), QStringLiteral("192.168.100.0")},
                                                   {QStringLiteral("interface"), QStringLiteral("bridge-lan")}});
    router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hs1")},
                                                   {QStringLiteral("interface"), QStringLiteral("bridge-hotspot")}});
    router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), QStringLiteral("1day")}});
    for (const char* user : {"v1", "v2", "v3"})
        router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), QString::fromLatin1(user)}});
    router.addItem(QStringLiteral("/ip/firewall/filter"),
                   {{QStringLiteral("chain"), QStringLiteral("input")},
                    {QStringLiteral("in-interface"), QStringLiteral("bridge-hotspot")},
                    {QStringLiteral("comment"), QStringLiteral("Hotspot DNS [qm-fw-v2]")}});
}

template <typename T>
T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

// The one shot router, selected for the whole run.
class ShotRouterSelected : public SelectedRouter {
public:
    explicit ShotRouterSelected(std::shared_ptr<CommandExecutorService> channel) : channel_(std::move(channel)) {
        RouterModel r;
        r.id = QStringLiteral("R1");
        r.name = QStringLiteral("Shop router");
        router_ = r;
    }
    const std::optional<RouterModel>& selectedRouter() const override { return router_; }
    std::optional<BoundRouter> bind() const override {
        return BoundRouter(router_->id, router_->name, ChannelMode::local, channel_);
    }

private:
    std::shared_ptr<CommandExecutorService> channel_;
    std::optional<RouterModel> router_;
};

class Shots {
public:
    Shots(const QString& lang, const QDir& out) : lang_(lang), out_(out) {}

    void fail(const char* what) {
        std::fprintf(stderr, "lanshots: %s\n", what);
        rc = 1;
    }
    void save(QWidget& w, const QString& name) {
        const QString file = out_.filePath(name + QLatin1Char('-') + lang_ + QStringLiteral(".png"));
        if (!shots::saveGrab(w, file, "lanshots", 400, shots::Blank::refused)) rc = 1;
    }
    // Saves the named dialog once it shows, then presses its button `close`.
    void saveDialog(const char* name, const QString& file, const char* close,
                    const std::function<void(QDialog&)>& fill = {}) {
        QDialog* d = nullptr;
        if (!shots::waitFor([&] { return (d = shots::visibleDialog(QString::fromLatin1(name))) != nullptr; })) {
            fail(name);
            return;
        }
        if (fill) fill(*d);
        save(*d, file);
        if (auto* b = d->findChild<QPushButton*>(QString::fromLatin1(close))) b->click();
        shots::settle(200);
    }

    int rc = 0;

private:
    QString lang_;
    QDir out_;
};

void lanManagement(Shots& s) {
    sim::SimRouter router;
    seedLayout(router);
    shots::PortShotModels models(router);
    if (!models.lanRead) s.fail("the LAN read did not end");
    LanManagementViewModel& lan = models.lan;
    RentedPortsViewModel& rented = *models.rented;

    // ether3 serves the management VLAN, ether4 a VLAN outside the layout, ether5 is rented.
    std::optional<PortRoleOption> free;
    for (const PortRoleOption& o : lan.roleOptions())
        if (o.kind == PortRoleKind::free) free = o;
    if (!free || !await(lan.setRole(QStringLiteral("ether3"), *free))) s.fail("ether3 did not move to Free");
    if (!await(lan.setRole(QStringLiteral("ether5"), PortRoleOption::notUsed()))) s.fail("ether5 stayed in use");
    RentLimitInput data;
    data.data = true;
    data.dataAmount = QStringLiteral("5");
    if (await(rented.rent(QStringLiteral("ether5"), data, std::nullopt))) s.fail("renting ether5 failed");
    for (const sim::SimItem& row : router.items(QStringLiteral("/interface/bridge/port")))
        if (row.value(QStringLiteral("interface")) == QLatin1String("ether4"))
            router.updateItem(QStringLiteral("/interface/bridge/port"), row.value(QStringLiteral(".id")),
                              {{QStringLiteral("pvid"), QStringLiteral("77")}});
    shots::setRentedBytes(router, QStringLiteral("ether5"), QStringLiteral("2100000000"));
    await(lan.fetchLanData());

    {
        auto* panel = new LanManagementDesktopView(lan);
        std::unique_ptr<QWidget> keep(panel);
        panel->resize(1180, 620);
        panel->show();
        shots::settle(300);
        s.save(*panel, QStringLiteral("lan-management"));

        PortRoleOption hotspot;
        for (const PortRoleOption& o : lan.roleOptions())
            if (o.kind == PortRoleKind::hotspot) hotspot = o;
        auto move = panel->confirmAndApply(QStringLiteral("ether3"), hotspot);
        s.saveDialog("roleChangeDialog", QStringLiteral("lan-role-change-dialog"), "roleChangeCancel");
        await(std::move(move));

        auto name = panel->editName(QStringLiteral("ether2"));
        s.saveDialog("portNameDialog", QStringLiteral("port-name-dialog"), "portNameCancel", [](QDialog& d) {
            if (auto* field = d.findChild<QLineEdit*>(QStringLiteral("portNameField")))
                field->setText(QStringLiteral("Counter by the door"));
        });
        await(std::move(name));
    }
    {
        auto* screen = new LanManagementView(lan);
        std::unique_ptr<QWidget> frame(new DesktopPhoneFrame(screen));
        frame->resize(700, 900);
        frame->show();
        shots::settle(300);
        s.save(*frame, QStringLiteral("lan-management-narrow"));

        PortNameSave none = [](QString) -> QCoro::Task<> { co_return; };
        auto name = showPortNameDialog(screen, QStringLiteral("Counter"), QStringLiteral("ether2"), none);
        s.saveDialog("portNameDialog", QStringLiteral("port-name-dialog-narrow"), "portNameCancel", [](QDialog& d) {
            // A name over 40 characters shows the live problem.
            if (auto* field = d.findChild<QLineEdit*>(QStringLiteral("portNameField")))
                field->setText(QStringLiteral("Counter by the door, the long table at the back"));
        });
        await(std::move(name));
    }
    shots::settle(50);
}

void networkLayout(Shots& s) {
    sim::SimRouter router;
    seedOldRouter(router);
    Clock& clock = Clock::system();
    sim::RouterSimServer server(router, clock);
    server.setCredentials(QStringLiteral("admin"), QStringLiteral("demo-password"));
    if (!server.listen()) {
        s.fail("the simulated router did not listen");
        return;
    }
    sim::installBackups(server, std::chrono::seconds(1));
    sim::SimClock::run(server).setRouterTime(QDateTime(QDate(2026, 12, 14), QTime(10, 0), Qt::UTC));
    sim::SimSchedulers schedulers(router, clock);
    const RouterCredentials credentials{QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("admin"),
                                        QStringLiteral("demo-password")};
    auto channel = std::make_shared<CommandExecutorService>(ChannelMode::local, credentials, QString(), true,
                                                            CommandChannelSettings{.clock = &clock});
    ShotRouterSelected selection(channel);
    VlanMigrationDeps deps;
    deps.selection = &selection;
    deps.can = [](ShopPermission) { return true; };
    deps.bringUpToDate = [](RouterModel) -> QCoro::Task<QString> { co_return QStringLiteral("current"); };
    VlanMigrationViewModel vm(std::move(deps));
    {
        std::unique_ptr<QWidget> panel(new VlanMigrationDesktopView(vm));
        panel->resize(1100, 900);
        panel->show();
        if (!shots::waitFor([&] { return !vm.busy() && vm.plan(); })) s.fail("the preflight found no plan");
        shots::settle(300);
        s.save(*panel, QStringLiteral("network-layout-plan"));
        if (!await(vm.migrate())) s.fail("the migration did not verify");
        if (!shots::waitFor([&] { return !vm.securityBusy(); }, 120000)) s.fail("the security rules did not end");
        shots::settle(300);
        s.save(*panel, QStringLiteral("network-layout-done"));
    }
    channel.reset();
    shots::settle(50);
}

int run(const QString& lang, const QDir& out) {
    LocaleController::instance().setLocale(lang);
    Shots s(lang, out);
    lanManagement(s);
    networkLayout(s);
    if (silenceScenes(lang, out) != 0) s.rc = 1;
    return s.rc;
}

} // namespace lanshots

int main(int argc, char** argv) { return qm::shots::runShotTool(argc, argv, lanshots::run); }

// The port rental screens as pictures over a simulated router in this process:
// the Rented ports panel with two rentals (one with a data and time limit part
// used, one with a speed limit), the rent dialog, the narrow Rented ports
// screen and its rent flow, and LAN Management's limit dialog.
#include "core/desktop/kit/desktop_phone_frame.h"
#include "features/lan/api/port_roles.h"
#include "features/lan/view/rented_ports_view.h"
#include "features/lan/view_desktop/rented_ports_desktop_view.h"
#include "features/lan/viewmodel/lan_management_view_model.h"
#include "features/lan/viewmodel/rented_ports_view_model.h"
#include "features/lan/widgets/port_limit_dialogs.h"
#include "l10n/app_localizations.h"
#include "tools/routersim/sim_lan.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_system.h"
#include "tools/shotkit/shot_kit.h"
#include "tools/shots_support/port_shot_models.h"

#include <QDialog>
#include <QPushButton>
#include <QCoroTask>

#include <memory>

namespace rentshots {

using namespace qm;

void seed(sim::SimRouter& router) {
    sim::seedVlanLayout(router);
    sim::defineSystemMenus(router);
    const sim::SimItem flags{{QStringLiteral("disabled"), QStringLiteral("false")},
                             {QStringLiteral("dynamic"), QStringLiteral("false")}};
    for (const char* path : {"/interface/bridge/vlan", "/interface/bridge/port", "/ip/address", "/ip/route",
                             "/ip/dhcp-server/network", "/ip/firewall/filter", "/ip/firewall/address-list",
                             "/ip/firewall/nat", "/interface/list/member", "/ip/dhcp-server/lease"})
        if (!router.hasMenu(QString::fromLatin1(path)))
            router.defineMenu(QString::fromLatin1(path), sim::MenuSpec{false, QString(), flags});
    sim::SimItem counters = flags;
    counters.insert(QStringLiteral("bytes"), QStringLiteral("0"));
    router.defineMenu(QStringLiteral("/ip/firewall/mangle"), sim::MenuSpec{false, QString(), counters});
    for (const char* path : {"/interface/vlan", "/ip/pool", "/ip/dhcp-server", "/queue/simple"})
        if (!router.hasMenu(QString::fromLatin1(path)))
            router.defineMenu(QString::fromLatin1(path), sim::MenuSpec{false, QStringLiteral("name"), flags});
    router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.10.0.1/24")},
                                                   {QStringLiteral("interface"), QStringLiteral("vlan_hotspot")}});
    router.addItem(QStringLiteral("/ip/firewall/filter"), {{QStringLiteral("chain"), QStringLiteral("forward")},
                                                           {QStringLiteral("action"), QStringLiteral("accept")},
                                                           {QStringLiteral("comment"), QStringLiteral("shop rule")}});
    router.setValues(QStringLiteral("/system/clock"), {{QStringLiteral("date"), QStringLiteral("2026-12-14")},
                                                       {QStringLiteral("time"), QStringLiteral("09:00:00")},
                                                       {QStringLiteral("time-zone-name"), QStringLiteral("UTC")}});
}

template <typename T>
T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

int run(const QString& lang, const QDir& out) {
    LocaleController::instance().setLocale(lang);
    sim::SimRouter router;
    seed(router);
    shots::PortShotModels models(router);
    LanManagementViewModel& lan = models.lan;
    RentedPortsViewModel& rented = *models.rented;
    int rc = 0;
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "rentshots: %s\n", what);
        rc = 1;
    };
    if (!models.lanRead) fail("the LAN read did not end");

    for (const char* port : {"ether3", "ether4"})
        if (!await(lan.setRole(QString::fromLatin1(port), PortRoleOption::notUsed()))) fail("a port stayed in use");
    RentLimitInput dataAndTime;
    dataAndTime.data = true;
    dataAndTime.dataAmount = QStringLiteral("5");
    dataAndTime.time = true;
    dataAndTime.days = QStringLiteral("2");
    if (await(rented.rent(QStringLiteral("ether3"), dataAndTime, std::nullopt))) fail("renting ether3 failed");
    RentLimitInput speed;
    speed.speed = true;
    speed.downMbps = QStringLiteral("20");
    speed.upMbps = QStringLiteral("5");
    if (await(rented.rent(QStringLiteral("ether4"), speed, std::nullopt))) fail("renting ether4 failed");
    // Part of ether3's data used.
    shots::setRentedBytes(router, QStringLiteral("ether3"), QStringLiteral("1900000000"));
    await(rented.load());

    auto file = [&](const QString& name) {
        return out.filePath(name + QLatin1Char('-') + lang + QStringLiteral(".png"));
    };
    auto save = [&](QWidget& w, const QString& name) {
        if (!shots::saveGrab(w, file(name), "rentshots", 400, shots::Blank::refused)) rc = 1;
    };
    auto settled = [&] {
        shots::settle(300);
        if (!shots::waitFor([&] { return !rented.loading() && !rented.busyPort(); })) fail("a read did not end");
        shots::settle(300);
    };
    auto cancelDialog = [&](QDialog* d, const char* cancel) {
        if (auto* b = d->findChild<QPushButton*>(QString::fromLatin1(cancel))) b->click();
        shots::settle(200);
    };

    {
        std::unique_ptr<QWidget> panel(new RentedPortsDesktopView(rented));
        panel->resize(1180, 760);
        panel->show();
        settled();
        save(*panel, QStringLiteral("rented-ports"));

        auto flow = showRentPortDesktopFlow(panel.get(), &rented, QStringLiteral("ether5"));
        QDialog* d = nullptr;
        if (!shots::waitFor([&] { return (d = shots::visibleDialog(QStringLiteral("rpFlow"))) != nullptr; }))
            fail("no rent dialog");
        if (d) {
            shots::waitFor([&] { return d->findChild<QWidget*>(QStringLiteral("rpFlowStep-limit")) != nullptr; });
            save(*d, QStringLiteral("rent-port-dialog"));
            cancelDialog(d, "rpFlowCancel");
        }
        await(std::move(flow));

        auto limit = runPortLimitAction(panel.get(), &lan, QStringLiteral("ether3"), PortLimitAction::edit);
        QDialog* ld = nullptr;
        if (!shots::waitFor([&] { return (ld = shots::visibleDialog(QStringLiteral("portLimitDialog"))) != nullptr; }))
            fail("no limit dialog");
        if (ld) {
            save(*ld, QStringLiteral("port-limit-dialog"));
            cancelDialog(ld, "limitCancel");
        }
        await(std::move(limit));
    }
    {
        auto* list = new RentedPortsView(rented);
        std::unique_ptr<QWidget> frame(new DesktopPhoneFrame(list));
        frame->resize(700, 900);
        frame->show();
        settled();
        save(*frame, QStringLiteral("rented-ports-narrow"));
        list->openFlow(QStringLiteral("ether5"));
        // The flow starts on the pick with the port chosen; Next goes to the limit.
        shots::waitFor([&] { return list->findChild<QWidget*>(QStringLiteral("rpFlowBody-0")) != nullptr; });
        shots::settle(300);
        if (auto* next = list->findChild<QPushButton*>(QStringLiteral("rpFlowNext"))) next->click();
        shots::waitFor([&] { return list->findChild<QWidget*>(QStringLiteral("rpFlowBody-1")) != nullptr; });
        shots::settle(300);
        save(*frame, QStringLiteral("rent-port-flow-narrow"));
        // On through the summary to the rent, and its end.
        for (int step = 1; step < 3; ++step)
            if (auto* next = list->findChild<QPushButton*>(QStringLiteral("rpFlowNext"))) {
                next->click();
                shots::settle(200);
            }
        if (auto* confirm = list->findChild<QPushButton*>(QStringLiteral("rpFlowConfirm"))) confirm->click();
        if (!shots::waitFor([&] { return list->findChild<QWidget*>(QStringLiteral("rpFlowDone")) != nullptr; }))
            fail("the narrow rent did not end");
        shots::settle(300);
        save(*frame, QStringLiteral("rent-port-flow-done-narrow"));
    }
    shots::settle(50);
    return rc;
}

} // namespace rentshots

int main(int argc, char** argv) { return qm::shots::runShotTool(argc, argv, rentshots::run); }

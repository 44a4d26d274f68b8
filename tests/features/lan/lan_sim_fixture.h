#pragma once

// A simulated router on the VLAN layout (QM_Bridge, vlan_hotspot 10, vlan_pppoe
// 20, vlan_mgmt 30; ether2 to ether5 on VLAN 10) and the LAN Management view
// model over a channel to it.

#include "features/lan/viewmodel/lan_management_view_model.h"
#include "tests/features/lan/rental_sim_fixture.h"
#include "tests/support/test_support.h"
#include "tests/tools/routersim/sim_fixture.h"
#include "tools/routersim/sim_clock.h"
#include "tools/routersim/sim_lan.h"

namespace qm::lan_sim {

class LanSim : public test::SimFixture {
protected:
    void SetUp() override {
        test::SimFixture::SetUp();
        sim::seedVlanLayout(router);
        rental_sim::defineRentalMenus(router);
        router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.10.0.1/24")},
                                                       {QStringLiteral("interface"), QStringLiteral("vlan_hotspot")}});
        router.addItem(QStringLiteral("/ip/firewall/filter"),
                       {{QStringLiteral("chain"), QStringLiteral("forward")},
                        {QStringLiteral("action"), QStringLiteral("accept")},
                        {QStringLiteral("comment"), QStringLiteral("shop rule")}});
        ch = std::shared_ptr<CommandExecutorService>(channel());
        sim::SimClock::run(*server).setRouterTime(QDateTime(QDate(2026, 12, 14), QTime(9, 0), Qt::UTC));
    }
    void TearDown() override {
        vm.reset();
        test::SimFixture::TearDown();
    }

    // The view model after its first read.
    LanManagementViewModel& model() {
        LanManagementDeps deps;
        deps.clock = &clock;
        deps.bind = [this] { return handle(); };
        deps.can = [this](ShopPermission) { return admin; };
        vm = std::make_unique<LanManagementViewModel>(std::move(deps));
        EXPECT_TRUE(test::spinUntil([this] { return !vm->isLoading(); }));
        return *vm;
    }
    PortRoleOption option(PortRoleKind kind) const {
        for (const PortRoleOption& o : vm->roleOptions())
            if (o.kind == kind) return o;
        return {};
    }
    bool setRole(const QString& port, const PortRoleOption& role) { return test::run(vm->setRole(port, role)); }

    sim::SimItem portRow(const QString& name) const {
        return router.findItem(QStringLiteral("/interface/bridge/port"), QStringLiteral("interface"), name)
            .value_or(sim::SimItem{});
    }
    // The static row of a VLAN id on QM_Bridge.
    sim::SimItem vlanRow(int id) const {
        for (const sim::SimItem& row : router.items(QStringLiteral("/interface/bridge/vlan")))
            if (row.value(QStringLiteral("vlan-ids")) == QString::number(id) &&
                row.value(QStringLiteral("dynamic")) != QLatin1String("true"))
                return row;
        return {};
    }
    // Moves a port onto a VLAN on the router as a shop would have it.
    void place(const QString& port, int vlan) {
        router.updateItem(QStringLiteral("/interface/bridge/port"), portRow(port).value(QStringLiteral(".id")),
                          {{QStringLiteral("pvid"), QString::number(vlan)}});
        for (const sim::SimItem& row : router.items(QStringLiteral("/interface/bridge/vlan"))) {
            if (row.value(QStringLiteral("dynamic")) == QLatin1String("true")) continue;
            QStringList untagged = row.value(QStringLiteral("untagged")).split(QLatin1Char(','), Qt::SkipEmptyParts);
            untagged.removeAll(port);
            if (row.value(QStringLiteral("vlan-ids")) == QString::number(vlan)) untagged << port;
            router.updateItem(QStringLiteral("/interface/bridge/vlan"), row.value(QStringLiteral(".id")),
                              {{QStringLiteral("untagged"), untagged.join(QLatin1Char(','))}});
        }
    }
    int sent(const QString& command) const { return server->countReceived(command); }

    // A handle on the simulated router, under the id the tests select it by.
    std::optional<BoundRouter> handle() const {
        if (!ch) return std::nullopt;
        return BoundRouter(routerId, QStringLiteral("Sim"), ChannelMode::local, ch);
    }

    std::shared_ptr<CommandExecutorService> ch;
    std::unique_ptr<LanManagementViewModel> vm;
    bool admin = true;
    QString routerId = QStringLiteral("r1");
};

} // namespace qm::lan_sim

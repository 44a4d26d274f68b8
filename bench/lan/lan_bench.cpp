// The LAN Management read (`fetchLanData`) of a large router served by the
// router simulator on loopback: 52 ether ports on QM_Bridge, 40 VLANs (the
// three of the layout, 17 of the shop's own, 20 rented) and 20 limited
// rentals. The figure is printed with its limit (1 s) as "limit_ms".
#include "bench/support/limited_rental.h"
#include "bench/support/served_router.h"
#include "core/scripts/rent_network.h"
#include "features/lan/viewmodel/lan_management_view_model.h"
#include "tools/routersim/sim_lan.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_system.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace lan_bench {

// Times one view model reading the LAN state of a large simulated router. `Shop` lays out the
// ports first, then adds VLANs and rentals that refer to them, and serves the result. The
// benchmark binds the view model to that channel, repeats the read, and afterwards compares the
// ports, rentals and limits found with the numbers seeded, so an incomplete read is not passed off
// as a fast one.
constexpr int kPorts = 51; // and ether1, off the bridge
constexpr int kShopVlans = 17;
constexpr int kRentals = 20;

struct Shop {
    qm::sim::SimRouter router;
    qm::bench::ServedRouter served;

    Shop() {
        qm::sim::defineSystemMenus(router);
        // Has to come before the rentals, which look up the bridge port rows of the ports they
        // use.
        qm::sim::seedVlanLayout(router, kPorts);
        const qm::sim::SimItem flags{{QStringLiteral("disabled"), QStringLiteral("false")},
                                     {QStringLiteral("dynamic"), QStringLiteral("false")}};
        for (const char* p : {"/ip/firewall/filter", "/ip/address", "/queue/simple"})
            if (!router.hasMenu(QString::fromLatin1(p)))
                router.defineMenu(QString::fromLatin1(p), qm::sim::MenuSpec{false, QString(), flags});
        qm::sim::SimItem counters = flags;
        counters.insert(QStringLiteral("bytes"), QStringLiteral("0"));
        router.defineMenu(QStringLiteral("/ip/firewall/mangle"), qm::sim::MenuSpec{false, QString(), counters});
        // A fixed date and time are seeded in place of the host's own.
        router.setValues(QStringLiteral("/system/clock"), {{QStringLiteral("date"), QStringLiteral("2026-12-14")},
                                                           {QStringLiteral("time"), QStringLiteral("09:00:00")}});
        // Writes the two rows a VLAN consists of: the interface on top of the bridge, and the
        // bridge's VLAN table entry with the bridge tagged and the given port untagged. Both must
        // carry the same id.
        const auto vlan = [this](const QString& name, int id, const QString& port) {
            router.addItem(QStringLiteral("/interface/vlan"),
                           {{QStringLiteral("name"), name},
                            {QStringLiteral("vlan-id"), QString::number(id)},
                            {QStringLiteral("interface"), QStringLiteral("QM_Bridge")}});
            router.addItem(QStringLiteral("/interface/bridge/vlan"),
                           {{QStringLiteral("bridge"), QStringLiteral("QM_Bridge")},
                            {QStringLiteral("vlan-ids"), QString::number(id)},
                            {QStringLiteral("tagged"), QStringLiteral("QM_Bridge")},
                            {QStringLiteral("untagged"), port}});
        };
        // Shop VLANs take ids 100 to 116 and rentals 3000 to 3019, so the two ranges cannot
        // collide.
        for (int i = 0; i < kShopVlans; ++i) vlan(QStringLiteral("vlan_shop%1").arg(i), 100 + i, QString());
        for (int i = 0; i < kRentals; ++i) {
            // Starts at ether2 because ether1 is off the bridge: i = 0 gives ether2 and i = 19
            // gives ether21.
            const QString port = QStringLiteral("ether%1").arg(i + 2);
            // The name comes from the program's own naming function, so the seeded interfaces
            // follow the same rule as real rentals.
            const QString iface = qm::rentInterfaceName(port);
            vlan(iface, 3000 + i, port);
            const auto row =
                router.findItem(QStringLiteral("/interface/bridge/port"), QStringLiteral("interface"), port);
            // The port's pvid is set to its rental's VLAN id, so untagged traffic entering ether2
            // belongs to VLAN 3000, matching its untagged entry in the VLAN table.
            router.updateItem(QStringLiteral("/interface/bridge/port"), row->value(QStringLiteral(".id")),
                              {{QStringLiteral("pvid"), QString::number(3000 + i)}});
            qm::bench::addLimitedRental(router, iface, i * 1000);
        }
        served = qm::bench::serveRouter(router);
    }
};

void BM_FetchLanDataOfALargeRouter(benchmark::State& state) {
    static Shop s;
    qm::LanManagementDeps deps;
    // `s` is static, so the lambda can use it without capturing it.
    deps.bind = [] {
        return std::optional<qm::BoundRouter>(qm::BoundRouter(QStringLiteral("bench"), QStringLiteral("Bench"),
                                                              qm::ChannelMode::local, s.served.channel));
    };
    // Grants every permission, so the read is not cut short for lack of rights.
    deps.can = [](qm::ShopPermission) { return true; };
    qm::LanManagementViewModel vm(std::move(deps));
    for (auto _ : state) {
        bool done = false;
        [](qm::LanManagementViewModel* vm, bool* done) -> QCoro::Task<> {
            co_await vm->fetchLanData();
            *done = true;
        }(&vm, &done);
        if (!qm::bench::runUntil([&] { return done; }, std::chrono::seconds(30)))
            state.SkipWithError("the read did not end");
        if (vm.errorText()) state.SkipWithError(qPrintable(*vm.errorText()));
    }
    // The expected count adds ether1 to the 51 bridge ports, giving 52. This and the next two
    // checks look at what the last read left in the view model.
    if (vm.ports().size() != kPorts + 1) state.SkipWithError("wrong port count");
    if (vm.rentedPorts().size() != kRentals) state.SkipWithError("wrong rental count");
    // The audit is optional and is tested before its limits are counted; each seeded rental should
    // have one limit.
    if (!vm.limitAudit() || vm.limitAudit()->limits.size() != kRentals) state.SkipWithError("wrong limit count");
    state.counters["limit_ms"] = 1000;
    state.counters["ports"] = static_cast<double>(vm.ports().size());
}
BENCHMARK(BM_FetchLanDataOfALargeRouter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace lan_bench

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Port rental at shop scale: `planFor` on a router with 1,000 taken networks
// and 999 used VLAN ids (limit 10 ms), and the port-limit audit of 40 limited
// rentals read from the router simulator on loopback (limit 1 s).
// Each figure is printed with its limit as the counter "limit_ms".
#include "bench/support/limited_rental.h"
#include "bench/support/served_router.h"
#include "core/routeros/command_executor_service.h"
#include "features/lan/api/port_limit_service.h"
#include "features/lan/api/rented_network_service.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_system.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace rental_bench {

// Measures two separate things: a planning call on a reading made in memory, which needs no
// router, and an audit read over a channel from a simulated router. The constants size the
// fixtures and also serve as the expected results. The audit is a coroutine, so its benchmark runs
// the event loop until a flag is set, while the planning call is timed directly.
constexpr int kTaken = 1'000;
constexpr int kUsedVlans = 999;
constexpr int kRentals = 40;

// A reading whose first 1,000 /28s and VLAN ids 3000-3998 are taken.
qm::RentReading crowded() {
    qm::RentReading r;
    for (int i = 0; i < kTaken; ++i) {
        const std::uint32_t net = (172u << 24) | (20u << 16) | static_cast<std::uint32_t>(i * 16);
        r.addresses << qm::RouterRow{{QStringLiteral("address"), qm::ipv4Text(net + 1) + QStringLiteral("/28")}};
    }
    for (int i = 0; i < kUsedVlans; ++i)
        r.vlans << qm::RouterRow{{QStringLiteral("vlan-id"), QString::number(3000 + i)}};
    return r;
}

// The reading is built once and only read in the loop, so passes do not affect each other.
void BM_PlanForOnACrowdedRouter(benchmark::State& state) {
    const qm::RentReading r = crowded();
    int vlan = 0;
    for (auto _ : state) {
        const auto plan = qm::RentedNetworkService::planFor(r, QStringLiteral("ether5"));
        if (!plan) state.SkipWithError("no plan");
        vlan = plan ? plan->vlanId : 0;
        benchmark::DoNotOptimize(plan);
    }
    // Ids 3000 to 3998 are used, so 3999 is the first one free after the block. A missing plan
    // leaves 0 here and fails this check too.
    if (vlan != 3999) state.SkipWithError("wrong VLAN id");
    state.counters["limit_ms"] = 10;
}
BENCHMARK(BM_PlanForOnACrowdedRouter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The channel in `served` is declared after the router and so is destroyed before it.
struct Shop {
    qm::sim::SimRouter router;
    qm::bench::ServedRouter served;

    Shop() {
        qm::sim::defineSystemMenus(router);
        qm::sim::MenuSpec plain;
        plain.keyField.clear();
        for (const char* p : {"/ip/firewall/filter", "/ip/firewall/mangle", "/queue/simple"})
            router.defineMenu(QString::fromLatin1(p), plain);
        // The clock row needs the system menus defined above. Its fixed date keeps the simulated
        // router's time the same from run to run.
        router.setValues(QStringLiteral("/system/clock"), {{QStringLiteral("date"), QStringLiteral("2026-12-14")},
                                                           {QStringLiteral("time"), QStringLiteral("09:00:00")}});
        for (int i = 0; i < kRentals; ++i) {
            // Interfaces run from vlan_rent_ether2 to vlan_rent_ether41, one for each rental.
            const QString iface = QStringLiteral("vlan_rent_ether%1").arg(i + 2);
            qm::bench::addLimitedRental(router, iface, i * 1000);
        }
        served = qm::bench::serveRouter(router);
    }
};

// The service lives in the coroutine's frame and so survives each suspension of the audit. The
// flag is set after the result is stored, so a caller that sees it can read the whole audit.
QCoro::Task<> auditInto(qm::CommandExecutorService* channel, qm::PortLimitAudit* out, bool* done) {
    qm::PortLimitService service(*channel);
    *out = co_await service.audit();
    *done = true;
}

void BM_AuditOf40LimitedRentals(benchmark::State& state) {
    // Built when the benchmark is first entered, before the timed loop.
    static Shop s;
    qsizetype limits = 0;
    for (auto _ : state) {
        // A new audit on each pass keeps an earlier result from hiding a failed read.
        qm::PortLimitAudit a;
        bool done = false;
        auto task = auditInto(s.served.channel.get(), &a, &done);
        if (!qm::bench::runUntil([&] { return done; }, std::chrono::seconds(30)))
            state.SkipWithError("the audit did not end");
        if (a.error) state.SkipWithError(qPrintable(*a.error));
        limits = a.limits.size();
    }
    // Compares the last pass with the number of rentals seeded.
    if (limits != kRentals) state.SkipWithError("wrong limit count");
    state.counters["limit_ms"] = 1000;
    state.counters["limits"] = static_cast<double>(limits);
}
BENCHMARK(BM_AuditOf40LimitedRentals)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace rental_bench

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

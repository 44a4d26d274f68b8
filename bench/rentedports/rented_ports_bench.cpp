// The Rented ports read (`RentedPortsViewModel::load`) of a router with 40
// rentals, each with a 10 GB, 30-day limit and two bound leases, served by the
// router simulator on loopback. The rentals are made through the view model
// itself before timing. The figure is printed with its limit (2 s) as "limit_ms".
#include "bench/support/served_router.h"
#include "core/scripts/rent_network.h"
#include "features/lan/model/rent_limit_input.h"
#include "features/lan/viewmodel/lan_management_view_model.h"
#include "features/lan/viewmodel/rented_ports_view_model.h"
#include "tools/routersim/sim_lan.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_system.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace rented_ports_bench {

// Sets up a simulated router, rents ports on it through the view models, adds leases straight to
// the simulator and then times loading the rental cards. Set-up and measurement both run
// coroutines by turning the event loop until they finish. A failed rental is remembered in
// `setupError` and stops the benchmark before timing, and the cards are checked after the loop.
constexpr int kRentals = 40;

// Runs a task to its end from ordinary code and returns its value. The outer optional means
// finished, which stays clear even when T is itself optional: for `rent`, a set outer value
// holding an empty inner one is success.
template <typename T>
T wait(QCoro::Task<T> task) {
    std::optional<T> out;
    // The lambda captures nothing and takes its data as parameters, which are copied into the
    // coroutine frame. Captures would belong to the temporary lambda, which is gone once this
    // statement ends.
    [](QCoro::Task<T> task, std::optional<T>* out) -> QCoro::Task<> {
        *out = co_await std::move(task);
    }(std::move(task), &out);
    // Ending the process on a timeout also means the unfinished coroutine cannot write to `out`
    // after this function has returned.
    if (!qm::bench::runUntil([&] { return out.has_value(); }, std::chrono::seconds(120))) qFatal("a task did not end");
    return *out;
}

// `rented` refers to `lan`, and both reach the router through `served`. The order of the members
// makes destruction run the other way, dependants first. The callbacks capture `this`, so a Shop
// must not be moved.
struct Shop {
    qm::sim::SimRouter router;
    qm::bench::ServedRouter served;
    std::unique_ptr<qm::LanManagementViewModel> lan;
    std::unique_ptr<qm::RentedPortsViewModel> rented;
    QString setupError;

    // Makes a new handle on each call over the one shared channel. It is of use only once `served`
    // has been assigned, so that comes before the view models in the constructor.
    std::optional<qm::BoundRouter> handle() const {
        return qm::BoundRouter(QStringLiteral("R1"), QStringLiteral("Bench"), qm::ChannelMode::local, served.channel);
    }

    Shop() {
        // The rentals use ether2 to ether41, so the layout is asked for one port more than there
        // are rentals.
        qm::sim::seedVlanLayout(router, kRentals + 1);
        qm::sim::defineSystemMenus(router);
        const qm::sim::SimItem flags{{QStringLiteral("disabled"), QStringLiteral("false")},
                                     {QStringLiteral("dynamic"), QStringLiteral("false")}};
        // The test with `hasMenu` leaves alone the menus that the two seeding calls have already
        // defined.
        for (const char* path : {"/interface/bridge/vlan", "/interface/bridge/port", "/ip/address", "/ip/route",
                                 "/ip/dhcp-server/network", "/ip/firewall/filter", "/ip/firewall/address-list",
                                 "/ip/firewall/nat", "/interface/list/member", "/ip/dhcp-server/lease"})
            if (!router.hasMenu(QString::fromLatin1(path)))
                router.defineMenu(QString::fromLatin1(path), qm::sim::MenuSpec{false, QString(), flags});
        // The mangle menu needs a byte counter besides the common flags, so it gets its own
        // specification and skips the `hasMenu` test.
        qm::sim::SimItem counters = flags;
        counters.insert(QStringLiteral("bytes"), QStringLiteral("0"));
        router.defineMenu(QStringLiteral("/ip/firewall/mangle"), qm::sim::MenuSpec{false, QString(), counters});
        for (const char* path : {"/interface/vlan", "/ip/pool", "/ip/dhcp-server", "/queue/simple"})
            if (!router.hasMenu(QString::fromLatin1(path)))
                router.defineMenu(QString::fromLatin1(path), qm::sim::MenuSpec{false, QStringLiteral("name"), flags});
        router.addItem(QStringLiteral("/ip/address"), {{QStringLiteral("address"), QStringLiteral("10.10.0.1/24")},
                                                       {QStringLiteral("interface"), QStringLiteral("vlan_hotspot")}});
        router.setValues(QStringLiteral("/system/clock"), {{QStringLiteral("date"), QStringLiteral("2026-12-14")},
                                                           {QStringLiteral("time"), QStringLiteral("09:00:00")}});
        served = qm::bench::serveRouter(router);

        qm::LanManagementDeps lanDeps;
        lanDeps.bind = [this] { return handle(); };
        lanDeps.can = [](qm::ShopPermission) { return true; };
        lan = std::make_unique<qm::LanManagementViewModel>(std::move(lanDeps));
        // The LAN view model loads first, because the rentals below are made through a view model
        // built on it.
        qm::bench::runUntil([this] { return !lan->isLoading(); }, std::chrono::seconds(60));
        qm::RentedPortsDeps deps;
        deps.bind = [this] { return handle(); };
        deps.can = [](qm::ShopPermission) { return true; };
        rented = std::make_unique<qm::RentedPortsViewModel>(std::move(deps), *lan);
        qm::RentLimitInput limit;
        limit.data = true;
        // Amounts are strings, as this input type holds them in text form.
        limit.dataAmount = QStringLiteral("10");
        limit.time = true;
        limit.days = QStringLiteral("30");
        // Stops after the first failure, so the message names the port that failed, such as
        // "ether5: " and the reason.
        for (int i = 0; i < kRentals && setupError.isEmpty(); ++i) {
            const QString port = QStringLiteral("ether%1").arg(i + 2);
            if (const std::optional<QString> failed = wait(rented->rent(port, limit, std::nullopt)))
                setupError = port + QStringLiteral(": ") + *failed;
            // Leases are put into the simulator directly, under the service name derived from the
            // port so that they belong to its rental. Rental 39 with lease 1 gets
            // 02:00:00:00:27:01, and no address repeats.
            for (int lease = 0; lease < 2; ++lease)
                router.addItem(QStringLiteral("/ip/dhcp-server/lease"),
                               {{QStringLiteral("server"), qm::rentServiceName(port)},
                                {QStringLiteral("status"), QStringLiteral("bound")},
                                {QStringLiteral("mac-address"), QStringLiteral("02:00:00:00:%1:%2")
                                                                    .arg(i, 2, 16, QLatin1Char('0'))
                                                                    .arg(lease, 2, 16, QLatin1Char('0'))}});
        }
    }
};

void BM_LoadFortyLimitedRentals(benchmark::State& state) {
    // All rentals are made when this is first built, ahead of the timed loop.
    static Shop s;
    if (!s.setupError.isEmpty()) {
        state.SkipWithError(qPrintable(s.setupError));
        return;
    }
    for (auto _ : state) {
        bool done = false;
        // Again a lambda without captures, as its coroutine outlives the temporary lambda object.
        [](qm::RentedPortsViewModel* vm, bool* done) -> QCoro::Task<> {
            co_await vm->load();
            *done = true;
        }(s.rented.get(), &done);
        if (!qm::bench::runUntil([&] { return done; }, std::chrono::seconds(30)))
            state.SkipWithError("the read did not end");
        // A load can finish and still have failed, so the error is checked apart from the timeout.
        if (s.rented->readError()) state.SkipWithError(qPrintable(*s.rented->readError()));
    }
    const QList<qm::RentedPortCard> cards = s.rented->cards();
    if (cards.size() != kRentals) state.SkipWithError("wrong rental count");
    // The right number of cards is not enough: each must also have its limit and its leases read.
    for (const qm::RentedPortCard& card : cards) {
        if (!card.limit) state.SkipWithError("a rental without its limit");
        // Comparing with an optional makes a missing count fail as well as a wrong one.
        if (card.leases != std::optional<qint64>(2)) state.SkipWithError("a wrong lease count");
    }
    state.counters["limit_ms"] = 2000;
    state.counters["rentals"] = static_cast<double>(cards.size());
}
BENCHMARK(BM_LoadFortyLimitedRentals)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace rented_ports_bench

int main(int argc, char** argv) {
    // Created first because the Shop, built inside the benchmark, already needs the event loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

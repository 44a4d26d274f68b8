// The hotspot-users lists at shop scale, from the router simulator on loopback,
// end to end (limit 2 s each): `fetchActiveUsers` of 2,000 sessions with their
// DHCP leases, bridge ports, port names and a staff member's own-batch scope,
// and the expired list of 20,000 disabled users.
// Each figure is printed with its limit as the counter "limit_ms".
#include "bench/support/served_router.h"
#include "core/routeros/command_executor_service.h"
#include "core/services/membership/voucher_ownership.h"
#include "core/utils/clock.h"
#include "core/vouchers/voucher_bucket.h"
#include "features/users/viewmodel/active_users_view_model.h"
#include "features/users/viewmodel/expired_users_view_model.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tools/routersim/sim_router.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace users_bench {

// The enabled users with a session and the disabled ones share one user menu of 22,000 rows, so
// the expired list has to pick its 20,000 out of them.
constexpr int kSessions = 2'000;
constexpr int kExpired = 20'000;

// Reports sale tracking as on and accepts any batch without storing it, so the view models get an
// answer at once and no time goes into sales.
class OnSales final : public qm::SalesPort {
public:
    QCoro::Task<qm::SaleTracking> trackingState(QString) override { co_return qm::SaleTracking::on; }
    QCoro::Task<qm::Outcome<void>> recordBatch(qm::SaleBatchRecord) override { co_return qm::Outcome<void>(); }
};

// The simulated shop both benchmarks read. `served` is declared after `router`, so the server and
// channel are torn down before the router they were made for.
struct Shop {
    qm::sim::SimRouter router;
    qm::bench::ServedRouter served;
    qm::cloud::InMemoryCloud cloud;
    OnSales sales;

    Shop() {
        // The rows added to these three menus carry no name, so the menus are defined with an
        // empty key field.
        qm::sim::MenuSpec plain;
        plain.keyField.clear();
        for (const char* p : {"/ip/hotspot/active", "/ip/dhcp-server/lease", "/interface/bridge/host"})
            router.defineMenu(QString::fromLatin1(p), plain);
        // The leases and bridge hosts below know a port just by its name; the comment here is what
        // gives it a readable one, such as "Room 5" for ether5.
        for (int port = 1; port <= 24; ++port)
            router.addItem(QStringLiteral("/interface"),
                           {{QStringLiteral("name"), QStringLiteral("ether%1").arg(port)},
                            {QStringLiteral("comment"), QStringLiteral("Room %1").arg(port)}});
        // One session is spread over four menus: the code joins the user to the active row, and
        // the MAC address joins the active row to its lease and its bridge host. Session 1999 gets
        // code A001999, MAC AA:00:00:00:07:CF and address 10.5.7.249.
        for (int i = 0; i < kSessions; ++i) {
            const QString code = QStringLiteral("A%1").arg(i, 6, 10, QLatin1Char('0'));
            const QString mac = QStringLiteral("AA:00:00:00:%1:%2")
                                    .arg(i / 256, 2, 16, QLatin1Char('0'))
                                    .arg(i % 256, 2, 16, QLatin1Char('0'))
                                    .toUpper();
            // Whole-number division puts 100 codes in a batch, so the 2,000 sessions fall into 20
            // batches with consecutive ids. The user's email field carries the id.
            const QString batch = QString::number(1'765'800'000'000LL + i / 100);
            router.addItem(QStringLiteral("/ip/hotspot/user"), {{QStringLiteral("name"), code},
                                                                {QStringLiteral("email"), qm::batchMarkerEmail(batch)},
                                                                {QStringLiteral("disabled"), QStringLiteral("false")}});
            router.addItem(QStringLiteral("/ip/hotspot/active"),
                           {{QStringLiteral("user"), code},
                            {QStringLiteral("mac-address"), mac},
                            {QStringLiteral("address"), QStringLiteral("10.5.%1.%2").arg(i / 250).arg(i % 250)},
                            {QStringLiteral("uptime"), QStringLiteral("1h2m")},
                            {QStringLiteral("bytes-in"), QStringLiteral("123456")},
                            {QStringLiteral("bytes-out"), QStringLiteral("65432")}});
            router.addItem(QStringLiteral("/ip/dhcp-server/lease"),
                           {{QStringLiteral("mac-address"), mac},
                            {QStringLiteral("host-name"), QStringLiteral("phone-%1").arg(i)}});
            router.addItem(QStringLiteral("/interface/bridge/host"),
                           {{QStringLiteral("mac-address"), mac},
                            {QStringLiteral("on-interface"), QStringLiteral("ether%1").arg(i % 24 + 1)},
                            {QStringLiteral("local"), QStringLiteral("false")}});
            // The first session of each batch writes its sale record. Batches alternate between
            // the two creators, so the staff member made 10 of the 20, which cover 1,000 sessions.
            if (i % 100 == 0)
                cloud.memoryDocuments().serverSet(
                    QStringLiteral("routers/R1/sales/") + batch,
                    {{QStringLiteral("creator_email"),
                      i % 200 == 0 ? QStringLiteral("staff@shop.test") : QStringLiteral("boss@shop.test")}});
        }
        for (int i = 0; i < kExpired; ++i)
            router.addItem(QStringLiteral("/ip/hotspot/user"),
                           {{QStringLiteral("name"), QStringLiteral("X%1").arg(i, 6, 10, QLatin1Char('0'))},
                            {QStringLiteral("comment"), QStringLiteral("-at:2026-12-13 10:00:00 -xd:20261214090000")},
                            {QStringLiteral("disabled"), QStringLiteral("true")}});
        // Served last, once every menu is filled, so no read can meet a half-built shop.
        served = qm::bench::serveRouter(router);
    }

    // The email matches the creator of every second sale record, so with `admin` false the scope
    // has both own and foreign batches to tell apart. The result points into this shop's cloud and
    // must not outlive it.
    qm::VoucherOwnership ownership(bool admin) {
        qm::VoucherOwnership o(&cloud.documents());
        o.isAdmin = [admin] { return admin; };
        o.selectedRouterId = [] { return QStringLiteral("R1"); };
        o.signedInEmail = [] { return std::optional<QString>(QStringLiteral("staff@shop.test")); };
        return o;
    }
};

// Built on the first call and shared by both benchmarks, so the costly seeding is done once,
// outside the timed loops. That first call has to come after `main` has made the application
// object, because the constructor starts a server.
Shop& shop() {
    static Shop s;
    return s;
}

// Two minutes is far above the printed limit of 2 s, so a slow fetch is still measured and just a
// hang ends as an error.
bool runUntil(const std::function<bool()>& done) {
    return qm::bench::runUntil(done, std::chrono::milliseconds(120'000));
}

// The view models name their fetch differently, so the type picks the call at compile time. The
// flag is set after the fetch has ended; if it throws, the flag stays false and the wait runs to
// its limit. Both pointers must outlive the task.
template <typename Vm>
QCoro::Task<> fetchInto(Vm* vm, bool* done) {
    if constexpr (std::is_same_v<Vm, qm::ActiveUsersViewModel>)
        co_await vm->fetchActiveUsers();
    else
        co_await vm->fetchUsers();
    *done = true;
}

// A view model made anew each time: nothing learned before (batches, creators).
void BM_FetchActiveUsers2000StaffScope(benchmark::State& state) {
    Shop& s = shop();
    const auto channel = s.served.channel;
    qsizetype shown = 0;
    for (auto _ : state) {
        // The cache is static and outlives the view model, so a new view model alone would still
        // find the creators learned in the pass before.
        qm::BatchOwnerService::clearCache();
        qm::ActiveUsersDeps d;
        // Every pass gets the same channel, so a fetch is measured and not the making of a new
        // one.
        d.router = [channel]() -> std::optional<qm::BoundRouter> {
            return qm::BoundRouter(QStringLiteral("R1"), QStringLiteral("Shop router"), qm::ChannelMode::local,
                                   channel);
        };
        d.sales = &s.sales;
        d.ownership = s.ownership(false);
        qm::ActiveUsersViewModel vm(std::move(d));
        vm.startScreen();
        bool done = false;
        // Held in a variable declared after `vm` and `done`, so it is destroyed before the two
        // objects it points to.
        auto task = fetchInto(&vm, &done);
        if (!runUntil([&] { return done; })) state.SkipWithError("fetchActiveUsers did not end");
        if (vm.errorMessage()) state.SkipWithError(qPrintable(*vm.errorMessage()));
        // Checks the list before scoping: all 2,000 sessions must arrive, whoever sold them. What
        // the staff scope leaves is printed as "shown".
        if (vm.allUsers().size() != kSessions) state.SkipWithError("wrong session count");
        shown = vm.scopedUsers().size();
    }
    state.counters["limit_ms"] = 2000;
    state.counters["sessions"] = kSessions;
    state.counters["shown"] = static_cast<double>(shown);
}
BENCHMARK(BM_FetchActiveUsers2000StaffScope)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ExpiredList20000(benchmark::State& state) {
    Shop& s = shop();
    const auto channel = s.served.channel;
    qsizetype listed = 0;
    for (auto _ : state) {
        qm::ExpiredUsersDeps d;
        d.router = [channel]() -> std::optional<qm::BoundRouter> {
            return qm::BoundRouter(QStringLiteral("R1"), QStringLiteral("Shop router"), qm::ChannelMode::local,
                                   channel);
        };
        d.sales = &s.sales;
        // As admin, in contrast to the active-users benchmark; the expired rows carry no batch
        // email that could tie them to a seller.
        d.ownership = s.ownership(true);
        qm::ExpiredUsersViewModel vm(std::move(d));
        bool done = false;
        auto task = fetchInto(&vm, &done);
        if (!runUntil([&] { return done; })) state.SkipWithError("fetchUsers did not end");
        if (vm.errorMessage()) state.SkipWithError(qPrintable(*vm.errorMessage()));
        listed = vm.users().size();
    }
    // Fails if rows are lost or if any of the 2,000 enabled users slip into the list; the last
    // pass is the one checked.
    if (listed != kExpired) state.SkipWithError("wrong expired count");
    state.counters["limit_ms"] = 2000;
    state.counters["listed"] = static_cast<double>(listed);
}
// The iteration count is fixed at three because a single pass already reads thousands of rows, and
// real time is used because much of a pass is spent waiting on the loopback connection.
BENCHMARK(BM_ExpiredList20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace users_bench

int main(int argc, char** argv) {
    // The waits process this object's events, so it must exist before the first benchmark runs.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

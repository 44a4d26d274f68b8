// The voucher inventory at shop scale: `loadCounts` of 20,000 hotspot users
// from the router simulator on loopback, end to end (limit 2 s), then each
// sort order and the plan filter over the 20,000 rows (limit 100 ms each).
// Each figure is printed with its limit as the counter "limit_ms".
#include "bench/support/served_router.h"
#include "core/routeros/command_executor_service.h"
#include "core/utils/clock.h"
#include "features/vouchers/viewmodel/voucher_bucket_view_model.h"
#include "features/vouchers/viewmodel/vouchers_view_model.h"
#include "tools/routersim/sim_router.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace lists_bench {

constexpr int kUsers = 20'000;

const char* const kPlans[] = {"Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0", "Week_5120:1:0:7:0:0:3000:1:0:0:0:0",
                              "Gamer_0:0:0:0:5:0:1000:0:0:7:0:0:1", "Month_0:1:1:0:0:0:9000:0:0:0:0:0"};
const char* const kComments[] = {"virtual", "printed", "new", "-at:2026-12-15 08:10:00 -et:2026-12-16 08:10:00",
                                 "printed expired"};

// A router with 20,000 hotspot users over the six buckets and four plans, and a channel to it.
struct Shop {
    qm::sim::SimRouter router;
    qm::bench::ServedRouter served;

    Shop() {
        for (int i = 0; i < kUsers; ++i) {
            router.addItem(
                QStringLiteral("/ip/hotspot/user"),
                {{QStringLiteral("name"), QStringLiteral("V%1").arg(i * 7919 % 1'000'003, 7, 10, QLatin1Char('0'))},
                 {QStringLiteral("profile"), QString::fromLatin1(kPlans[i % 4])},
                 {QStringLiteral("comment"), QString::fromLatin1(kComments[i % 5])},
                 {QStringLiteral("email"),
                  QStringLiteral("batch_%1@vouchers.quillmeade.local").arg(1'765'800'000'000LL + i / 500)},
                 {QStringLiteral("disabled"), i % 97 == 0 ? QStringLiteral("true") : QStringLiteral("false")}});
        }
        served = qm::bench::serveRouter(router);
    }
};

Shop& shop() {
    static Shop s;
    return s;
}

bool runUntil(const std::function<bool()>& done) {
    return qm::bench::runUntil(done, std::chrono::milliseconds(60'000));
}

QCoro::Task<> countInto(qm::VouchersViewModel* vm, bool* done) {
    co_await vm->loadCounts();
    *done = true;
}

// Counts from a view model made anew each time (nothing held from before).
void BM_LoadCounts20000(benchmark::State& state) {
    Shop& s = shop();
    const auto channel = s.served.channel;
    qint64 total = 0;
    for (auto _ : state) {
        qm::VouchersViewModel vm([channel]() -> std::optional<qm::BoundRouter> {
            return qm::BoundRouter(QStringLiteral("R1"), QStringLiteral("Shop router"), qm::ChannelMode::local,
                                   channel);
        });
        bool done = false;
        auto task = countInto(&vm, &done);
        if (!runUntil([&] { return done; })) state.SkipWithError("loadCounts did not end");
        if (vm.error()) state.SkipWithError(qPrintable(*vm.error()));
        total = vm.total();
    }
    if (total != kUsers) state.SkipWithError("wrong total");
    state.counters["limit_ms"] = 2000;
    state.counters["users"] = static_cast<double>(total);
}
BENCHMARK(BM_LoadCounts20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The 20,000 rows of one count, shown as one list.
const QList<qm::BucketVoucher>& countedRows() {
    static const QList<qm::BucketVoucher> rows = [] {
        const auto channel = shop().served.channel;
        qm::VouchersViewModel vm([channel]() -> std::optional<qm::BoundRouter> {
            return qm::BoundRouter(QStringLiteral("R1"), QStringLiteral("Shop router"), qm::ChannelMode::local,
                                   channel);
        });
        bool done = false;
        auto task = countInto(&vm, &done);
        runUntil([&] { return done; });
        return vm.rows();
    }();
    return rows;
}

std::unique_ptr<qm::VoucherBucketViewModel> listOf(const QList<qm::BucketVoucher>& rows) {
    qm::VoucherListDeps deps;
    deps.router = [] { return std::optional<qm::BoundRouter>(); };
    auto vm = std::make_unique<qm::VoucherBucketViewModel>(std::move(deps));
    vm->showSeeded(qm::VoucherBucket::other, rows);
    return vm;
}

void BM_Sort20000(benchmark::State& state) {
    const auto& rows = countedRows();
    auto vm = listOf(rows);
    const qm::VoucherSort order = static_cast<qm::VoucherSort>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        vm->setSort(order == qm::VoucherSort::newest ? qm::VoucherSort::code : qm::VoucherSort::newest);
        state.ResumeTiming();
        vm->setSort(order);
        benchmark::DoNotOptimize(vm->visible().size());
    }
    state.counters["limit_ms"] = 100;
    state.counters["rows"] = static_cast<double>(vm->visible().size());
}
BENCHMARK(BM_Sort20000)->Unit(benchmark::kMillisecond)->UseRealTime()->ArgName("sort")->DenseRange(0, 5);

void BM_PlanFilter20000(benchmark::State& state) {
    const auto& rows = countedRows();
    auto vm = listOf(rows);
    const QStringList plans = vm->plans();
    qsizetype shown = 0;
    int i = 0;
    for (auto _ : state) {
        qm::VoucherFilter f;
        f.plan = plans.value(i++ % plans.size());
        vm->setFilter(f);
        shown = vm->visible().size();
        benchmark::DoNotOptimize(shown);
    }
    state.counters["limit_ms"] = 100;
    state.counters["rows_shown"] = static_cast<double>(shown);
}
BENCHMARK(BM_PlanFilter20000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace lists_bench

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

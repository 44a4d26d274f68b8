// The voucher inventory at shop scale, at 20,000 and 100,000 hotspot users:
// `loadCounts` from the router simulator on loopback, end to end, then each
// sort order and the plan filter over the counted rows (limit 100 ms each at
// 100,000). Each figure is printed with its limit as the counter "limit_ms";
// at the end each sort and the filter stand beside their floor of the same
// run (a bare sort and a bare scan of the same codes) and beside their own
// figure at 20,000 (the growth, target under 5.5x for five times the rows).
// A list makes every order when it takes the rows and keeps them: the first
// press of each order is shown beside its figure at 20,000 too, and how long
// a list takes to take the rows (its keys, sort index and orders) beside them.
#include "bench/support/floors.h"
#include "bench/support/served_router.h"
#include "core/routeros/command_executor_service.h"
#include "core/utils/clock.h"
#include "features/vouchers/model/voucher_sort.h"
#include "features/vouchers/viewmodel/voucher_bucket_view_model.h"
#include "features/vouchers/viewmodel/vouchers_view_model.h"
#include "tools/routersim/sim_router.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lists_bench {

constexpr int kSmall = 20'000;
constexpr int kLarge = 100'000;

const char* const kPlans[] = {"Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0", "Week_5120:1:0:7:0:0:3000:1:0:0:0:0",
                              "Gamer_0:0:0:0:5:0:1000:0:0:7:0:0:1", "Month_0:1:1:0:0:0:9000:0:0:0:0:0"};
const char* const kComments[] = {"virtual", "printed", "new", "-at:2026-12-15 08:10:00 -et:2026-12-16 08:10:00",
                                 "printed expired"};

QString codeOf(int i) { return QStringLiteral("V%1").arg(i * 7919 % 1'000'003, 7, 10, QLatin1Char('0')); }

// A router with `users` hotspot users over the six buckets and four plans, and a channel to it.
struct Shop {
    qm::sim::SimRouter router;
    qm::bench::ServedRouter served;

    explicit Shop(int users) {
        for (int i = 0; i < users; ++i) {
            router.addItem(
                QStringLiteral("/ip/hotspot/user"),
                {{QStringLiteral("name"), codeOf(i)},
                 {QStringLiteral("profile"), QString::fromLatin1(kPlans[i % 4])},
                 {QStringLiteral("comment"), QString::fromLatin1(kComments[i % 5])},
                 {QStringLiteral("email"),
                  QStringLiteral("batch_%1@vouchers.quillmeade.local").arg(1'765'800'000'000LL + i / 500)},
                 {QStringLiteral("disabled"), i % 97 == 0 ? QStringLiteral("true") : QStringLiteral("false")}});
        }
        served = qm::bench::serveRouter(router);
    }
};

// The shops made so far, dropped before the application object goes.
std::map<int, std::unique_ptr<Shop>>& shops() {
    static std::map<int, std::unique_ptr<Shop>> made;
    return made;
}

Shop& shop(int users) {
    auto& s = shops()[users];
    if (!s) s = std::make_unique<Shop>(users);
    return *s;
}

bool runUntil(const std::function<bool()>& done) {
    return qm::bench::runUntil(done, std::chrono::milliseconds(120'000));
}

QCoro::Task<> countInto(qm::VouchersViewModel* vm, bool* done) {
    co_await vm->loadCounts();
    *done = true;
}

// Counts from a view model made anew each time (nothing held from before).
void BM_LoadCounts(benchmark::State& state) {
    const int users = int(state.range(0));
    Shop& s = shop(users);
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
    if (total != users) state.SkipWithError("wrong total");
    state.counters["limit_ms"] = users == kSmall ? 2000 : 10000;
    state.counters["users"] = static_cast<double>(total);
}
BENCHMARK(BM_LoadCounts)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->ArgName("users")
    ->Arg(kSmall)
    ->Arg(kLarge);

// The rows of one count, shown as one list.
const QList<qm::BucketVoucher>& countedRows(int users) {
    static std::map<int, QList<qm::BucketVoucher>> rows;
    auto it = rows.find(users);
    if (it == rows.end()) {
        const auto channel = shop(users).served.channel;
        qm::VouchersViewModel vm([channel]() -> std::optional<qm::BoundRouter> {
            return qm::BoundRouter(QStringLiteral("R1"), QStringLiteral("Shop router"), qm::ChannelMode::local,
                                   channel);
        });
        bool done = false;
        auto task = countInto(&vm, &done);
        runUntil([&] { return done; });
        it = rows.emplace(users, vm.rows()).first;
    }
    return it->second;
}

std::unique_ptr<qm::VoucherBucketViewModel> listOf(const QList<qm::BucketVoucher>& rows) {
    qm::VoucherListDeps deps;
    deps.router = [] { return std::optional<qm::BoundRouter>(); };
    auto vm = std::make_unique<qm::VoucherBucketViewModel>(std::move(deps));
    vm->showSeeded(qm::VoucherBucket::other, rows);
    return vm;
}

// A list taking the rows of one count: each row's keys, the list's sort index and every order made.
void BM_ShowRows(benchmark::State& state) {
    const auto& rows = countedRows(int(state.range(0)));
    auto vm = listOf({});
    for (auto _ : state) {
        vm->showSeeded(qm::VoucherBucket::other, rows);
        benchmark::DoNotOptimize(vm->visible().size());
    }
    state.counters["rows"] = static_cast<double>(vm->visible().size());
}
BENCHMARK(BM_ShowRows)->Unit(benchmark::kMillisecond)->UseRealTime()->ArgName("users")->Arg(kSmall)->Arg(kLarge);

void BM_Sort(benchmark::State& state) {
    const auto& rows = countedRows(int(state.range(1)));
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
BENCHMARK(BM_Sort)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ArgNames({"sort", "users"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1), {kSmall, kLarge}});

// The shop's first press of an order on a list that has just taken its rows,
// to the rows in that order. A list makes every order when it takes the rows
// (BM_ShowRows holds that) and keeps them until they change, so the press
// only hands the order over.
void BM_SortMade(benchmark::State& state) {
    const auto& rows = countedRows(int(state.range(1)));
    auto vm = listOf({});
    const qm::VoucherSort order = static_cast<qm::VoucherSort>(state.range(0));
    const qm::VoucherSort before = order == qm::VoucherSort::newest ? qm::VoucherSort::code : qm::VoucherSort::newest;
    for (auto _ : state) {
        state.PauseTiming();
        vm->setSort(before);
        vm->showSeeded(qm::VoucherBucket::other, rows);
        state.ResumeTiming();
        vm->setSort(order);
        benchmark::DoNotOptimize(vm->visible().size());
    }
    state.counters["rows"] = static_cast<double>(vm->visible().size());
}
BENCHMARK(BM_SortMade)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(10)
    ->ArgNames({"sort", "users"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1), {kSmall, kLarge}});

void BM_PlanFilter(benchmark::State& state) {
    const auto& rows = countedRows(int(state.range(0)));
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
BENCHMARK(BM_PlanFilter)->Unit(benchmark::kMillisecond)->UseRealTime()->ArgName("users")->Arg(kSmall)->Arg(kLarge);

// The floor of a sort: the same codes, as plain texts, put in order by std::sort.
void LimitBareSortOfCodes(benchmark::State& state) {
    const int users = int(state.range(0));
    std::vector<QString> codes;
    codes.reserve(std::size_t(users));
    for (int i = 0; i < users; ++i) codes.push_back(codeOf(i));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<QString> work = codes;
        state.ResumeTiming();
        std::sort(work.begin(), work.end());
        benchmark::DoNotOptimize(work.data());
    }
}
BENCHMARK(LimitBareSortOfCodes)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ArgName("users")
    ->Arg(kSmall)
    ->Arg(kLarge);

// The floor of the plan filter: one scan of the same profiles keeping the matching ones.
void LimitBareScanOfPlans(benchmark::State& state) {
    const int users = int(state.range(0));
    std::vector<QString> profiles;
    profiles.reserve(std::size_t(users));
    for (int i = 0; i < users; ++i) profiles.push_back(QString::fromLatin1(kPlans[i % 4]));
    int turn = 0;
    for (auto _ : state) {
        const QString& wanted = profiles[std::size_t(turn++ % 4)];
        std::vector<const QString*> kept;
        for (const QString& p : profiles)
            if (p == wanted) kept.push_back(&p);
        benchmark::DoNotOptimize(kept.data());
    }
}
BENCHMARK(LimitBareScanOfPlans)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ArgName("users")
    ->Arg(kSmall)
    ->Arg(kLarge);

} // namespace lists_bench

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    using Floors = qm::bench::FloorReporter;
    const auto users = [](int n) { return std::string("users:") + std::to_string(n); };
    const std::string small = users(lists_bench::kSmall), large = users(lists_bench::kLarge);
    std::vector<Floors::Pair> pairs;
    const auto sort = [](int s, const std::string& u) {
        return "BM_Sort/sort:" + std::to_string(s) + "/" + u + "/real_time";
    };
    for (int s = 0; s <= 5; ++s) {
        pairs.push_back({sort(s, large), "LimitBareSortOfCodes/" + large + "/real_time", 0, Floors::Time::real});
        pairs.push_back({sort(s, large), sort(s, small), 5.5, Floors::Time::real});
    }
    const auto made = [](int s, const std::string& u) {
        return "BM_SortMade/sort:" + std::to_string(s) + "/" + u + "/iterations:10/real_time";
    };
    for (int s = 0; s <= 5; ++s) pairs.push_back({made(s, large), made(s, small), 5.5, Floors::Time::real});
    pairs.push_back({"BM_PlanFilter/" + large + "/real_time", "LimitBareScanOfPlans/" + large + "/real_time", 0,
                     Floors::Time::real});
    pairs.push_back(
        {"BM_PlanFilter/" + large + "/real_time", "BM_PlanFilter/" + small + "/real_time", 5.5, Floors::Time::real});
    pairs.push_back(
        {"BM_ShowRows/" + large + "/real_time", "BM_ShowRows/" + small + "/real_time", 0, Floors::Time::real});
    pairs.push_back({"BM_LoadCounts/" + large + "/iterations:5/real_time",
                     "BM_LoadCounts/" + small + "/iterations:5/real_time", 0, Floors::Time::real});
    pairs.push_back({"LimitBareSortOfCodes/" + large + "/real_time", "LimitBareSortOfCodes/" + small + "/real_time", 0,
                     Floors::Time::real});
    Floors floors(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&floors);
    floors.printFloors();
    for (int s = 0; s <= 5; ++s) {
        const double ms = floors.ms(sort(s, large), Floors::Time::real);
        if (ms >= 0)
            std::printf("Sort %d at 100,000: %.1f ms (limit 100 ms) %s\n", s, ms, ms < 100 ? "within" : "OVER");
    }
    const double filter = floors.ms("BM_PlanFilter/" + large + "/real_time", Floors::Time::real);
    if (filter >= 0)
        std::printf("Plan filter at 100,000: %.1f ms (limit 100 ms) %s\n", filter, filter < 100 ? "within" : "OVER");
    benchmark::Shutdown();
    lists_bench::shops().clear();
    return 0;
}

// The PPPoE subscribers at shop scale: a reload of 5,000 secrets, 2,000 live
// sessions and the router's usage counters (limit 2 s), then the visible list
// and the bucket counts over them (limit 20 ms each).
// Each figure is printed with its limit as the counter "limit_ms".
#include "bench/support/served_router.h"
#include "core/routeros/command_executor_service.h"
#include "core/scripts/pppoe_scripts.h"
#include "core/services/router/bound_router.h"
#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_router.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace pppoe_bench {

// Builds one simulated router with its subscriber view model and lets three benchmarks share it.
// The reload benchmark drives a coroutine through the event loop; the other two time synchronous
// calls on the list already in memory, loading it first if needed. Because the view model is
// shared, a benchmark that changes its state has to put it back.
constexpr int kSecrets = 5'000;
constexpr int kSessions = 2'000;

// Members are destroyed in reverse order, so the view model goes before the served channel and the
// router it reads. The `bind` callback captures `this`, so a Shop must stay at its address.
struct Shop {
    qm::sim::SimRouter router;
    qm::bench::ServedRouter served;
    std::unique_ptr<qm::PppoeSubscriberViewModel> vm;

    Shop() {
        qm::sim::applyFactoryPreset(router);
        for (const char* m : {"/ppp/secret", "/ppp/active"}) router.defineMenu(QString::fromLatin1(m));
        const QDate today = QDate::currentDate();
        QStringList usage;
        for (int i = 0; i < kSecrets; ++i) {
            const QString name = QStringLiteral("sub%1").arg(i, 4, 10, QLatin1Char('0'));
            // Expiry runs from 20 days ago to 39 days ahead: index 0 expired 20 days ago, 20
            // expires today and 59 in 39 days. This spreads the subscribers over past and future
            // dates.
            const QString exp = today.addDays(i % 60 - 20).toString(QStringLiteral("yyyy-MM-dd"));
            // Every seventh secret is paused, 715 in all. The other 4,285 carry a customer name
            // and usage fields, which the paused comments lack.
            const QString comment =
                i % 7 == 0
                    ? QStringLiteral("qm|k:sub|st:paused|exp:%1|pd:%2|op:Home 10M")
                          .arg(exp, today.addDays(-3).toString(QStringLiteral("yyyy-MM-dd")))
                    : QStringLiteral("qm|k:sub|exp:%1|dl:1000|used:%2|nm:Customer %3").arg(exp).arg(i % 900).arg(i);
            router.addItem(QStringLiteral("/ppp/secret"), {{QStringLiteral("name"), name},
                                                           {QStringLiteral("password"), QStringLiteral("pw%1").arg(i)},
                                                           {QStringLiteral("profile"), QStringLiteral("Home 10M")},
                                                           {QStringLiteral("comment"), comment}});
            if (i < kSessions)
                router.addItem(
                    QStringLiteral("/ppp/active"),
                    {{QStringLiteral("name"), name},
                     {QStringLiteral("address"), QStringLiteral("10.20.%1.%2").arg(21 + i / 250).arg(i % 250 + 1)}});
            // Usage is written for all secrets, with or without a session. It cycles from 0 to 49
            // MiB, so index 49 gets 51,380,224 bytes.
            usage << qm::pppoeGlobalKey(name) + QStringLiteral("=") + QString::number(1'048'576LL * (i % 50));
        }
        // All the counters travel as one row, joined by semicolons, so reading them means parsing
        // a single value with 5,000 entries.
        router.addItem(QStringLiteral("/system/script/environment"),
                       {{QStringLiteral("name"), QStringLiteral("qmPppAcc")},
                        {QStringLiteral("value"), usage.join(QLatin1Char(';'))}});
        served = qm::bench::serveRouter(router);
        qm::PppoeSubscriberDeps deps;
        deps.bind = [this]() -> std::optional<qm::BoundRouter> {
            return qm::BoundRouter(QStringLiteral("r1"), QStringLiteral("Router"), qm::ChannelMode::local,
                                   served.channel);
        };
        deps.can = [](qm::ShopPermission) { return true; };
        vm = std::make_unique<qm::PppoeSubscriberViewModel>(deps);
    }
};

// Built on the first call, which happens inside a benchmark and so after `main` has created the
// application object. A global object would be built before it.
Shop& shop() {
    static Shop s;
    return s;
}

// Turns the end of the coroutine into a flag that `runUntil` can test while the event loop runs.
QCoro::Task<> reload(qm::PppoeSubscriberViewModel* vm, bool* done) {
    co_await vm->refresh(true);
    *done = true;
}

void BM_ReloadOf5000SecretsAnd2000Sessions(benchmark::State& state) {
    Shop& s = shop();
    for (auto _ : state) {
        bool done = false;
        auto task = reload(s.vm.get(), &done);
        // Fails on either a 60-second timeout or an error left in the view model; both give the
        // same message.
        if (!qm::bench::runUntil([&] { return done; }, std::chrono::seconds(60)) || s.vm->error())
            state.SkipWithError("the reload did not end");
    }
    // Checked after the loop, so it covers the state left by the last reload.
    if (s.vm->subscribers().size() != kSecrets) state.SkipWithError("not every secret was read");
    state.counters["limit_ms"] = 2000;
}
BENCHMARK(BM_ReloadOf5000SecretsAnd2000Sessions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_VisibleListOf5000(benchmark::State& state) {
    Shop& s = shop();
    // The list is empty when a benchmark filter leaves out the reload. It is then loaded here,
    // before timing starts.
    if (s.vm->subscribers().isEmpty()) {
        bool done = false;
        auto task = reload(s.vm.get(), &done);
        qm::bench::runUntil([&] { return done; }, std::chrono::seconds(60));
    }
    // The text matches the start of "Customer", which only the unpaused comments contain. The
    // `rows` counter shows how many subscribers were kept.
    s.vm->setQuery(QStringLiteral("cust"));
    qsizetype shown = 0;
    for (auto _ : state) shown = s.vm->visible().size();
    // Cleared because the view model is shared and the filter would stay on for whatever runs
    // next.
    s.vm->setQuery(QString());
    state.counters["limit_ms"] = 20;
    state.counters["rows"] = double(shown);
}
BENCHMARK(BM_VisibleListOf5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_CountInEveryBucketOf5000(benchmark::State& state) {
    Shop& s = shop();
    if (s.vm->subscribers().isEmpty()) {
        bool done = false;
        auto task = reload(s.vm.get(), &done);
        qm::bench::runUntil([&] { return done; }, std::chrono::seconds(60));
    }
    int total = 0;
    for (auto _ : state) {
        // Reset on each pass, so that the check below compares one pass and not the sum of them
        // all.
        total = 0;
        for (qm::SubscriberBucket b : qm::kSubscriberBuckets) total += s.vm->countIn(b);
    }
    // The buckets must add up to the number of secrets; a subscriber left out or counted in two
    // buckets changes the sum.
    if (total != kSecrets) state.SkipWithError("the buckets do not add up");
    state.counters["limit_ms"] = 20;
}
BENCHMARK(BM_CountInEveryBucketOf5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace pppoe_bench

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

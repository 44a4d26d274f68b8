// `evaluateWatch` over 20,000 connections and 5,000 users, 400 hosts of
// which half are not logged in, read twice 3 s apart (limit 100 ms), with rows
// made from maps and with the API client's compact rows; and one
// local watch pass over the router simulator holding 20,000 connections
// (limit 5 s). Each figure is printed with its limit as the counter "limit_ms".
#include "bench/support/served_router.h"
#include "core/utils/async.h"
#include "features/watchtower/model/watch_rules.h"
#include "core/services/router/selected_router.h"
#include "features/watchtower/viewmodel/watch_tower_view_model.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_watch.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace watchtower_bench {

constexpr int kConnections = 20'000;
constexpr int kUsers = 5'000;
constexpr int kHosts = 400;

qm::WatchTables busyRouter() {
    qm::WatchTables t;
    t.hotspots = qm::RouterRows{{{".id", "*1"}, {"name", "hs1"}, {"interface", "bridge"}, {"disabled", "false"}}};
    t.hosts = qm::RouterRows{};
    t.active = qm::RouterRows{};
    for (int i = 0; i < kHosts; ++i) {
        const QString address = QStringLiteral("10.5.%1.%2").arg(50 + i / 250).arg(i % 250 + 2);
        const QString mac = QStringLiteral("AA:BB:CC:00:%1:%2")
                                .arg(i / 256, 2, 16, QLatin1Char('0'))
                                .arg(i % 256, 2, 16, QLatin1Char('0'));
        const bool authorised = i % 2 == 0;
        t.hosts->append(qm::RouterRow{{"mac-address", mac},
                                      {"address", address},
                                      {"authorized", authorised ? "true" : "false"},
                                      {"bypassed", "false"}});
        if (authorised)
            t.active->append(qm::RouterRow{{".id", QStringLiteral("*%1").arg(i)},
                                           {"user", QStringLiteral("u%1").arg(i)},
                                           {"address", address},
                                           {"mac-address", mac},
                                           {"uptime", "1h"}});
    }
    t.users = qm::RouterRows{};
    for (int i = 0; i < kUsers; ++i)
        t.users->append(qm::RouterRow{{".id", QStringLiteral("*U%1").arg(i)},
                                      {"name", QStringLiteral("u%1").arg(i)},
                                      {"profile", "Day_1:0:86400:0:0:0:500"},
                                      {"comment", i % 3 ? "-et:2026-03-01 09:00:00" : "new"}});
    t.clock = qm::RouterRow{{"date", "2026-03-01"}, {"time", "10:00:00"}};
    t.addresses = qm::RouterRows{{{"address", "10.5.50.1/24"}, {"interface", "bridge"}}};
    t.walledGardenIp = qm::RouterRows{};
    t.connections = qm::RouterRows{};
    t.connectionsBefore = qm::RouterRows{};
    for (int i = 0; i < kConnections; ++i) {
        const int host = i % kHosts;
        const QString src =
            QStringLiteral("10.5.%1.%2:%3").arg(50 + host / 250).arg(host % 250 + 2).arg(40000 + i % 20000);
        const QString dst = QStringLiteral("100.%1.%2.%3:443").arg(i / 65536).arg(i / 256 % 256).arg(i % 256);
        t.connectionsBefore->append(qm::RouterRow{{"protocol", "udp"},
                                                  {"src-address", src},
                                                  {"dst-address", dst},
                                                  {"orig-bytes", "100"},
                                                  {"repl-bytes", "1000"}});
        t.connections->append(qm::RouterRow{{"protocol", "udp"},
                                            {"src-address", src},
                                            {"dst-address", dst},
                                            {"orig-bytes", "200"},
                                            {"repl-bytes", QString::number(1000 + i % 3000)}});
    }
    return t;
}

void BM_EvaluateWatch(benchmark::State& state) {
    const qm::WatchTables t = busyRouter();
    for (auto _ : state) benchmark::DoNotOptimize(qm::evaluateWatch(t));
    state.counters["limit_ms"] = 100;
}
BENCHMARK(BM_EvaluateWatch)->Unit(benchmark::kMillisecond);

// The rows as the API client hands them over: compact rows of one block.
qm::RouterRows compactOf(const qm::RouterRows& rows) {
    qm::RouterRowBlock block;
    for (const qm::RouterRow& row : rows) {
        const QVariantMap map = row.toMap();
        std::vector<QByteArray> bytes;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            bytes.push_back(it.key().toUtf8());
            bytes.push_back(it.value().toString().toUtf8());
        }
        std::vector<std::pair<QByteArrayView, QByteArrayView>> fields;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) fields.emplace_back(bytes[i], bytes[i + 1]);
        block.addRow(fields);
    }
    return block.take();
}

void BM_EvaluateWatchApiRows(benchmark::State& state) {
    qm::WatchTables t = busyRouter();
    for (std::optional<qm::RouterRows>* table : {&t.hotspots, &t.hosts, &t.active, &t.users, &t.addresses,
                                                 &t.walledGardenIp, &t.connections, &t.connectionsBefore})
        if (*table) *table = compactOf(**table);
    t.clock = compactOf(qm::RouterRows{*t.clock}).first();
    for (auto _ : state) benchmark::DoNotOptimize(qm::evaluateWatch(t));
    state.counters["limit_ms"] = 100;
}
BENCHMARK(BM_EvaluateWatchApiRows)->Unit(benchmark::kMillisecond);

// One router on one channel, never switched.
class OneRouter : public qm::SelectedRouter {
public:
    OneRouter(qm::RouterModel router, std::shared_ptr<qm::CommandExecutorService> channel)
        : router_(std::move(router)), channel_(std::move(channel)) {}
    const std::optional<qm::RouterModel>& selectedRouter() const override { return router_; }
    std::optional<qm::BoundRouter> bind() const override {
        return qm::BoundRouter(router_->id, router_->name, router_->channelMode(), channel_);
    }

private:
    std::optional<qm::RouterModel> router_;
    std::shared_ptr<qm::CommandExecutorService> channel_;
};

QCoro::Task<> refreshInto(qm::WatchTowerViewModel* vm, bool* done) {
    co_await vm->refresh();
    *done = true;
}

void BM_SimulatorPass20000Connections(benchmark::State& state) {
    qm::sim::SimRouter router;
    qm::sim::defineWatchMenus(router);
    router.addItem(QStringLiteral("/ip/hotspot"), {{QStringLiteral("name"), QStringLiteral("hotspot1")},
                                                   {QStringLiteral("interface"), QStringLiteral("bridge")},
                                                   {QStringLiteral("disabled"), QStringLiteral("false")}});
    qm::sim::addSimConnections(router, kConnections, QStringLiteral("10.5.50.9:4000"));
    const qm::bench::ServedRouter served = qm::bench::serveRouter(router);
    qm::RouterModel selected;
    selected.id = QStringLiteral("r1");
    OneRouter selection(selected, served.channel);
    qm::WatchTowerDeps deps;
    deps.selection = &selection;
    deps.mayAdmin = [] { return true; };
    qm::WatchTowerViewModel vm(std::move(deps));
    qsizetype read = 0;
    for (auto _ : state) {
        bool done = false;
        auto task = refreshInto(&vm, &done);
        if (!qm::bench::runUntil([&] { return done; }, std::chrono::seconds(120)))
            state.SkipWithError("the pass did not end");
        if (vm.error()) state.SkipWithError(qPrintable(*vm.error()));
        read = vm.tables() && vm.tables()->connections ? vm.tables()->connections->size() : 0;
    }
    if (read != kConnections) state.SkipWithError("wrong connection count");
    state.counters["limit_ms"] = 5000;
    state.counters["connections"] = static_cast<double>(read);
    vm.dispose();
    served.channel->dispose();
}
BENCHMARK(BM_SimulatorPass20000Connections)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace watchtower_bench

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

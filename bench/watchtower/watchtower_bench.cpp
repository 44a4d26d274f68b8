// `evaluateWatch` over 20,000 connections and 5,000 users, 400 hosts of
// which half are not logged in, read twice 3 s apart (limit 100 ms). The
// figure is printed with its limit as the counter "limit_ms".
#include "features/watchtower/model/watch_rules.h"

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

} // namespace watchtower_bench

BENCHMARK_MAIN();

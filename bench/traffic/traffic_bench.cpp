// Data usage at a year's scale: the figures of one page rebuild over 366 days
// with every breakdown (limit 5 ms); a year of daily documents loaded from the
// embedded cloud as the shop's member reads them (limit 1 s); one live tick
// over 300 interfaces, speeds and grouping (limit 2 ms). Each figure is printed
// with its limit as the counter "limit_ms".
#include "core/services/traffic/traffic_keys.h"
#include "core/services/traffic/traffic_service.h"
#include "core/utils/async.h"
#include "features/traffic/model/live_sample.h"
#include "features/traffic/model/port_topology.h"
#include "features/traffic/model/traffic_usage.h"
#include "features/traffic/model/usage_breakdowns.h"
#include "platform/cloud/document_model.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/embedded/embedded_document_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimeZone>

#include <benchmark/benchmark.h>

namespace traffic_bench {

// 2024 is a leap year, so 366 days from 1 January end on 31 December.
constexpr int kDays = 366;
constexpr int kInterfaces = 300;
const QDate kFirst(2024, 1, 1);

// Builds one breakdown map. The values are stored as qint64 because the byte counts used here pass
// the 32-bit range.
QVariantMap counts(std::initializer_list<std::pair<const char*, qint64>> entries) {
    QVariantMap m;
    for (const auto& [k, v] : entries) m.insert(QString::fromLatin1(k), v);
    return m;
}

// One daily document with every breakdown filled in. The totals grow with `i`, so no two days are
// alike: rx is 40,000,000,000 on day 0 and 40,365,001,095 on day 365. The shares are whole-number
// divisions of those totals and do not add up to them: on day 0 the four types hold 20, 5, 2.5 and
// 10 billion, 37.5 of the 40 billion received.
QVariantMap detailedDay(const QString& key, int i) {
    const qint64 rx = 40'000'000'000LL + i * 1'000'003LL;
    const qint64 tx = 4'000'000'000LL + i * 100'003LL;
    return {{QStringLiteral("day"), key},
            {QStringLiteral("rx"), rx},
            {QStringLiteral("tx"), tx},
            {QStringLiteral("span_s"), 86'400},
            {QStringLiteral("samples"), 24},
            {QStringLiteral("by_type_samples"), 24},
            {QStringLiteral("by_type"),
             counts({{"vouchers", rx / 2}, {"accounts", rx / 8}, {"vvip", rx / 16}, {"pppoe", rx / 4}})},
            {QStringLiteral("by_type_down"),
             counts({{"vouchers", rx / 3}, {"accounts", rx / 10}, {"vvip", rx / 20}, {"pppoe", rx / 5}})},
            {QStringLiteral("by_type_up"),
             counts({{"vouchers", tx / 3}, {"accounts", tx / 10}, {"vvip", tx / 20}, {"pppoe", tx / 5}})},
            {QStringLiteral("by_iface"), counts({{"bridge", rx}, {"vlan10", rx / 4}, {"ether1", rx + tx}})},
            {QStringLiteral("by_iface_down"), counts({{"bridge", rx / 2}, {"vlan10", rx / 8}, {"ether1", tx}})},
            {QStringLiteral("by_plan"), counts({{"Day", rx / 3}, {"Week", rx / 5}, {"_none", rx / 50}})},
            {QStringLiteral("by_plan_down"), counts({{"Day", rx / 4}, {"Week", rx / 6}, {"_none", rx / 60}})},
            {QStringLiteral("by_hs_samples"), 24},
            {QStringLiteral("by_hs"), counts({{"router_up", 1000}, {"router_down", 2000}, {"login_up", 300}})},
            {QStringLiteral("by_net_pkt"), counts({{"bridge", 90'000}, {"vlan10", 9'000}})},
            {QStringLiteral("by_net_pkt_down"), counts({{"bridge", 190'000}, {"vlan10", 19'000}})}};
}

// Both ends are included, hence the minus one: the last key is that of day 366.
QStringList yearKeys() { return qm::trafficDayKeysBetween(kFirst, kFirst.addDays(kDays - 1)); }

// Builds the cursor from the map form of its stored document, so the parsing code decides how the
// fields are read. ether1 is the WAN, and its counters here are the starting point that the live
// reading in the rebuild benchmark is set against.
qm::TrafficCursor cursorAt(const QDateTime& sampledAt) {
    return qm::TrafficCursor::fromMetaData(
        {{QStringLiteral("sampled_at"), sampledAt.toString(Qt::ISODateWithMs)},
         {QStringLiteral("ifaces"),
          QVariantMap{{QStringLiteral("ether1"), counts({{"rx", 1'000'000}, {"tx", 100'000}})}}},
         {QStringLiteral("wan"), QStringList{QStringLiteral("ether1")}},
         {QStringLiteral("wan_ports"), QStringList{QStringLiteral("ether1")}},
         {QStringLiteral("networks"), QVariantList{QVariantMap{{QStringLiteral("key"), QStringLiteral("bridge")},
                                                               {QStringLiteral("kind"), QStringLiteral("hotspot")}},
                                                   QVariantMap{{QStringLiteral("key"), QStringLiteral("vlan10")},
                                                               {QStringLiteral("kind"), QStringLiteral("pppoe")}}}}});
}

// Times what a page rebuild computes from data already in memory; parsing the daily documents and
// summing them into `loaded` happen once, before the loop.
void BM_RebuildFigures366DetailedDays(benchmark::State& state) {
    const QStringList keys = yearKeys();
    qm::TrafficBuckets buckets;
    for (int i = 0; i < keys.size(); ++i)
        buckets.insert(keys.at(i), qm::TrafficBucket::fromData(keys.at(i), detailedDay(keys.at(i), i)));
    const qm::TrafficUsage loaded = qm::TrafficUsage::of(keys, buckets);
    const QDateTime now(kFirst.addDays(kDays - 1), QTime(12, 0), QTimeZone::utc());
    // The last sample is 20 minutes old, at 11:40 for a reading taken at 12:00.
    const qm::TrafficCursor cursor = cursorAt(now.addSecs(-1200));
    qm::TrafficCounters live;
    // Ahead of the cursor's counters by 2,000,000 received and 200,000 sent bytes, so there is
    // fresh traffic to add.
    live.insert(QStringLiteral("ether1"), qm::TrafficCounter{3'000'000, 300'000});
    for (auto _ : state) {
        // Each pass starts again from the loaded figures, so top-ups do not pile up from one pass
        // to the next.
        qm::TrafficUsage shown = loaded;
        // The top-up is optional; without one the loaded figures are shown as they are.
        if (const auto topUp = qm::liveTopUp(now, cursor, live, false))
            shown = loaded.withTopUp(qm::trafficDayKey(qm::shopNow(now)), *topUp);
        // The pie and the plan list are built once per leg, three times a pass, while the
        // efficiency figure below is worked out once. DoNotOptimize keeps the compiler from
        // dropping results nobody reads.
        for (const qm::UsageLeg leg : {qm::UsageLeg::total, qm::UsageLeg::download, qm::UsageLeg::upload}) {
            benchmark::DoNotOptimize(qm::buildUsagePie(qm::usagePieBytes(shown, leg), leg, cursor.networks, shown,
                                                       cursor.wan, cursor.wanPorts, qm::usagePieLive(shown, leg)));
            benchmark::DoNotOptimize(qm::buildUsagePlans(shown, leg));
        }
        benchmark::DoNotOptimize(qm::usageEfficiencyPercent(cursor.networks, shown, cursor.wan, cursor.wanPorts));
    }
    // The limit is just printed beside the time; nothing here compares the two or fails the run.
    state.counters["limit_ms"] = 5;
    state.counters["days"] = static_cast<double>(loaded.measuredDays());
}
// No iteration count is fixed, so the library picks one, and the time reported is CPU time, as
// this work waits for nothing.
BENCHMARK(BM_RebuildFigures366DetailedDays)->Unit(benchmark::kMillisecond);

// Blocks the caller while the event loop runs, until the task ends, and hands back its result. It
// needs the application object made in `main`.
template <typename T>
T wait(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

void BM_YearLoadFromTheEmbeddedCloud(benchmark::State& state) {
    // Declared first so that it is destroyed last: the folder is removed after the local handles
    // to the database inside it are gone.
    QTemporaryDir dir;
    auto cloud = std::make_shared<qm::cloud::EmbeddedCloud>(
        qm::cloud::EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), nullptr, 1000});
    // The sign-up comes first because the shop document needs the new account's uid, both as its
    // owner and in its list of allowed users.
    const QString owner =
        wait(cloud->accounts().signUp(QStringLiteral("owner@shop.test"), QStringLiteral("pw-pw-pw"))).uid;
    qm::cloud::WriteBatch shop;
    shop.set(QStringLiteral("shops/S"),
             {{QStringLiteral("owner_id"), owner}, {QStringLiteral("allowed_users"), QVariantList{owner}}});
    // `shop_id` ties the router to shop S, and through it the router's daily documents to the
    // member listed there.
    shop.set(QStringLiteral("routers/r1"),
             {{QStringLiteral("shop_id"), QStringLiteral("S")}, {QStringLiteral("name"), QStringLiteral("Hall")}});
    // Seeding writes straight to the embedded store, while the timed reads go through
    // `cloud->documents()`, the interface the service is given.
    cloud->embeddedDocuments().commitTrusted(shop);
    const QStringList keys = yearKeys();
    // One batch carries the whole year, with the day key as document id; the range read below asks
    // for the first to the last of these ids.
    qm::cloud::WriteBatch days;
    for (int i = 0; i < keys.size(); ++i)
        days.set(QStringLiteral("routers/r1/traffic_daily/") + keys.at(i), detailedDay(keys.at(i), i));
    cloud->embeddedDocuments().commitTrusted(days);
    qm::TrafficService service(cloud->documents());
    qsizetype read = 0;
    for (auto _ : state) {
        // The days and the cursor are awaited one after the other, so the time is the sum of both
        // reads.
        const qm::TrafficBuckets got = wait(service.days(QStringLiteral("r1"), keys.first(), keys.last()));
        benchmark::DoNotOptimize(wait(service.cursor(QStringLiteral("r1"))));
        read = got.size();
    }
    // Guards against a quick but incomplete load: 366 documents must come back. The last pass is
    // the one checked.
    if (read != kDays) state.SkipWithError("wrong day count");
    state.counters["limit_ms"] = 1000;
    state.counters["days"] = static_cast<double>(read);
}
BENCHMARK(BM_YearLoadFromTheEmbeddedCloud)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Counters grow in proportion to `step`, so two samples taken at steps 1 and 2 differ by (i + 1) *
// 1000 received and (i + 1) * 100 sent bytes. The names run ether1 to ether200, then vlan200 to
// vlan299, and must match those in the topology below.
qm::RouterRows interfaceRows(qint64 step) {
    qm::RouterRows rows;
    for (int i = 0; i < kInterfaces; ++i) {
        const bool vlan = i >= 200;
        rows << qm::RouterRow{{"name", vlan ? QStringLiteral("vlan%1").arg(i) : QStringLiteral("ether%1").arg(i + 1)},
                              {"type", vlan ? "vlan" : "ether"},
                              {"running", "true"},
                              {"rx-byte", QString::number(step * (i + 1) * 1000)},
                              {"tx-byte", QString::number(step * (i + 1) * 100)}};
    }
    return rows;
}

// Half of the 200 ports sit in each bridge and the VLAN ids alternate: ether1 gets 1, ether2 gets
// 10. The 100 VLAN interfaces are all on the first bridge.
void BM_LiveTick300Interfaces(benchmark::State& state) {
    qm::RouterRows ports;
    for (int i = 0; i < 200; ++i)
        ports << qm::RouterRow{{"interface", QStringLiteral("ether%1").arg(i + 1)},
                               {"bridge", i < 100 ? "bridge" : "bridge2"},
                               {"pvid", i % 2 ? "10" : "1"}};
    qm::RouterRows vlans;
    for (int i = 200; i < kInterfaces; ++i)
        vlans << qm::RouterRow{
            {"name", QStringLiteral("vlan%1").arg(i)}, {"interface", "bridge"}, {"vlan-id", QString::number(i)}};
    // Parsed once outside the loop, so the layout of ports and VLANs is not part of the tick's
    // time.
    const qm::PortTopology topology = qm::parseTopology(ports, vlans);
    const QDateTime t0(QDate(2026, 3, 1), QTime(10, 0), QTimeZone::utc());
    // The earlier sample is ready beforehand, as a tick parses just the new rows and compares them
    // with the sample it kept.
    const qm::LiveSample previous{t0, qm::parseInterfaceRows(interfaceRows(1))};
    const qm::RouterRows next = interfaceRows(2);
    const QSet<QString> wan{QStringLiteral("ether1")};
    qsizetype groups = 0;
    for (auto _ : state) {
        // The time is fixed at two seconds after the first sample and not read from a clock, so
        // the speeds are the same in each pass: ether1 received 1,000 bytes in 2 s, 500 a second.
        const qm::LiveSample current{t0.addSecs(2), qm::parseInterfaceRows(next)};
        const QList<qm::PortSpeed> speeds = qm::computeSpeeds(previous, current, wan);
        const QList<qm::LiveGroup> laid = qm::layoutSpeeds(speeds, topology);
        groups = laid.size();
        benchmark::DoNotOptimize(laid);
    }
    state.counters["limit_ms"] = 2;
    state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_LiveTick300Interfaces)->Unit(benchmark::kMillisecond);

} // namespace traffic_bench

int main(int argc, char** argv) {
    // Must exist before the benchmarks run, as the cloud benchmark waits on the event loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The network map's scan of a busy router through the app's router session on
// a simulated router over loopback: 2,000 active hotspot users, 4,000 bridge
// hosts and 60 neighbours on 12 running ports (limit 2 s); and the downscaling
// of a 4000 × 3000 photo to the stored 512 × 384 JPEG (limit 300 ms).
#include "bench/support/served_router.h"
#include "core/services/router/router_repository.h"
#include "core/utils/clock.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/network/model/topology_image_jpeg.h"
#include "features/network/viewmodel/topology_view_model.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_connectivity.h"
#include "tests/support/memory_device_copy.h"
#include "tests/support/opening_router_sim.h"
#include "tools/routersim/sim_hotspot_servers.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>

#include <benchmark/benchmark.h>

namespace {

using namespace qm;

// Fills a simulated router with rows, opens it through the same view models the app uses, and
// times topology scans of it; a second benchmark times shrinking an encoded photo. The fixtures
// are built before each loop, so set-up is not measured. Both loops keep the slowest wall-clock
// pass in `worst_ms` and check the result after the clock is read, so a quick but wrong answer is
// reported as an error. The limits are only printed as counters and do not fail the run.
RouterModel record() {
    QVariantMap m{{QStringLiteral("shop_id"), QStringLiteral("S")},
                  {QStringLiteral("name"), QStringLiteral("Busy")},
                  {QStringLiteral("router_ip"), QStringLiteral("127.0.0.1/24")},
                  {QStringLiteral("username"), test::kSimUser},
                  {QStringLiteral("password"), test::kSimPassword}};
    RouterModel r = RouterModel::fromMap(QStringLiteral("R1"), m, QDateTime::currentDateTime());
    // The map above carries no mode, so local is set on the finished model.
    r.mode = ChannelMode::local;
    return r;
}

// The menus are defined before rows are added to them. The rows depend on each other through
// `mac`: users reuse bridge host addresses, which is what lets a user be traced to a port.
void seedBusy(sim::SimRouter& r) {
    sim::installPingRows(r);
    for (const char* path : {"/ip/hotspot/active", "/interface/bridge/host", "/ip/neighbor"})
        r.defineMenu(QString::fromLatin1(path), sim::MenuSpec{false, QString(), {}});
    // Ports ether2 to ether13 give the 12 that the scan must report.
    for (int p = 2; p <= 13; ++p)
        r.addItem(QStringLiteral("/interface"), {{QStringLiteral("name"), QStringLiteral("ether%1").arg(p)},
                                                 {QStringLiteral("type"), QStringLiteral("ether")},
                                                 {QStringLiteral("running"), QStringLiteral("true")}});
    // Spreads the index over the last four octets, so distinct indexes give distinct addresses.
    // For example, 300 is 0x12C and gives AA:BB:00:00:01:2C. `toUpper` is needed because `arg`
    // writes hex digits in lower case.
    auto mac = [](int i) {
        return QStringLiteral("AA:BB:%1:%2:%3:%4")
            .arg((i >> 24) & 0xFF, 2, 16, QLatin1Char('0'))
            .arg((i >> 16) & 0xFF, 2, 16, QLatin1Char('0'))
            .arg((i >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
            .arg(i & 0xFF, 2, 16, QLatin1Char('0'))
            .toUpper();
    };
    // Hosts go round the 12 ports in turn: index 0 is on ether2, 11 on ether13 and 12 on ether2
    // again.
    for (int i = 0; i < 4000; ++i)
        r.addItem(QStringLiteral("/interface/bridge/host"),
                  {{QStringLiteral("mac-address"), mac(i)},
                   {QStringLiteral("on-interface"), QStringLiteral("ether%1").arg(2 + i % 12)}});
    // Doubling the index stays within the 4,000 hosts, as the last user has index 3998. Even
    // indexes land only on even ports, ether2 to ether12, so the users sit on six of the 12 ports.
    // Their own interface is the VLAN, so the port has to come from the host rows.
    for (int i = 0; i < 2000; ++i)
        r.addItem(QStringLiteral("/ip/hotspot/active"), {{QStringLiteral("mac-address"), mac(i * 2)},
                                                         {QStringLiteral("interface"), QStringLiteral("vlan_hotspot")}});
    // Indexes from 100000 keep neighbour addresses apart from those of hosts and users. Each port
    // gets five neighbours.
    for (int i = 0; i < 60; ++i)
        r.addItem(QStringLiteral("/ip/neighbor"), {{QStringLiteral("interface"), QStringLiteral("ether%1").arg(2 + i % 12)},
                                                   {QStringLiteral("identity"), QStringLiteral("cAP %1").arg(i)},
                                                   {QStringLiteral("mac-address"), mac(100000 + i)}});
}

void BM_TopologyScanOfABusyRouter(benchmark::State& state) {
    Clock& clock = Clock::system();
    test::OpeningRouterSim sim(clock);
    seedBusy(sim.router);
    cloud::InMemoryCloud cloud(clock);
    RouterRepository repo(cloud.documents(), clock, [] { return std::optional<QString>(QStringLiteral("S")); });
    auto copy = std::make_shared<test::MemoryDeviceCopy>();
    copy->stored = record();
    // The seams hold plain pointers to these two objects, so they are declared before the view
    // model and outlive it.
    test::FixedConnectivity online;
    test::FixedInterfaces noInterfaces;
    RouterSessionSeams seams;
    seams.apiPort = sim.server->port();
    seams.deviceCopy = copy;
    seams.connectivity = &online;
    seams.interfaces = &noInterfaces;
    seams.relayBaseAddress = [] { return QStringLiteral("http://127.0.0.1:9"); };
    RouterViewModel routers(repo, seams);
    // The router has to be open before the map is built on its selection. `waitFor` runs the event
    // loop until the task ends, and this happens outside the timed loop.
    if (!QCoro::waitFor(routers.selectRouter(record()))) {
        state.SkipWithError("the router did not open");
        return;
    }
    TopologyViewModelDeps deps;
    deps.probeAddress = [] { return QStringLiteral("127.0.0.1"); };
    deps.cloud.clock = &clock;
    deps.scanNow = false;
    TopologyViewModel map(routers.selection(), std::move(deps));
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer took;
        took.start();
        QCoro::waitFor(map.fetchTopology());
        // Nanoseconds to milliseconds, read before the check below so that counting users is not
        // part of `worst_ms`.
        worst = std::max(worst, static_cast<double>(took.nsecsElapsed()) / 1e6);
        int users = 0;
        // Summing over the ports shows that no user was lost or counted twice in total, wherever
        // each one was placed.
        for (int n : map.usersByPort()) users += n;
        if (users != 2000 || map.lanPorts().size() != 12) {
            state.SkipWithError("the scan did not count every user and port");
            return;
        }
    }
    state.counters["worst_ms"] = worst;
    state.counters["limit_ms"] = 2000;
}
BENCHMARK(BM_TopologyScanOfABusyRouter)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DownscaleA4000x3000Photo(benchmark::State& state) {
    QImage img(4000, 3000, QImage::Format_RGB32);
    // The gradients vary along both axes, so the JPEG is not one flat colour. Pixel (300, 10)
    // becomes red 44, green 10, blue 54. Writing `QRgb` straight into the scan line relies on the
    // 32-bit format chosen above.
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) line[x] = qRgb(x % 256, y % 256, (x + y) % 256);
    }
    QByteArray jpeg;
    QBuffer b(&jpeg);
    b.open(QIODevice::WriteOnly);
    // Encoded once before the loop; the timed call starts from JPEG bytes and so includes decoding
    // them.
    img.save(&b, "JPEG", 90);
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer took;
        took.start();
        const auto out = downscaleTopologyJpeg(jpeg);
        worst = std::max(worst, static_cast<double>(took.nsecsElapsed()) / 1e6);
        // Both sides shrink by the same factor, 0.128, so 4000 × 3000 gives exactly 512 × 384. An
        // empty result is caught before it is dereferenced.
        if (!out || QImage::fromData(*out).size() != QSize(512, 384)) {
            state.SkipWithError("not 512 x 384");
            return;
        }
    }
    state.counters["worst_ms"] = worst;
    state.counters["limit_ms"] = 300;
}
BENCHMARK(BM_DownscaleA4000x3000Photo)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    // The application object has to exist before the benchmarks wait on the event loop.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

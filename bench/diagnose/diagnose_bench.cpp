// The full check (`runDiagnostics`, not lean) of a router this build has set
// up, grown to a busy shop's size: 1,500 firewall filter and mangle rules, 200
// schedulers and 100 plans, served by the router simulator on loopback. The
// figure is printed with its limit (2 s) as "limit_ms", with the reads made.
#include "bench/support/served_router.h"
#include "core/services/router/router_repository.h"
#include "features/router/api/bring_router_up_to_date.h"
#include "features/router/api/router_view_model_faces.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/diagnose/viewmodel/diagnose_view_model.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_connectivity.h"
#include "tests/support/memory_device_copy.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_router.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

namespace diagnose_bench {

// Times the full diagnostics run against a simulated router living in the same process. Building
// the `Shop` seeds the simulator, serves it, opens a session through the router view model, runs
// the real set-up and only then adds the bulk rows, so each step relies on the one before. The
// benchmark then drives one diagnose view model through a coroutine per iteration while `runUntil`
// waits for its flag. A run that does not end, or whose check is not trustworthy, is reported as
// an error instead of a figure.
constexpr int kFirewallRules = 1'000;
constexpr int kMangleRules = 500;
constexpr int kSchedulers = 200;
constexpr int kPlans = 100;

// Members stand in order of need: the cloud takes the clock, the repository takes the cloud's
// documents, the view model takes the repository and the faces take the view model. C++ builds
// them in this order and destroys them in reverse, so reordering them breaks both. The session
// also holds pointers to members (`online`, `noInterfaces`), so a Shop must stay at one address
// while it is in use.
struct Shop {
    qm::Clock& clock = qm::Clock::system();
    qm::cloud::InMemoryCloud cloud{clock};
    // The shop id given here is the same as the `shop_id` of the record the constructor stores;
    // change them together.
    qm::RouterRepository repo{cloud.documents(), clock, [] { return std::optional<QString>(QStringLiteral("S")); }};
    std::shared_ptr<qm::test::MemoryDeviceCopy> copy = std::make_shared<qm::test::MemoryDeviceCopy>();
    qm::test::FixedConnectivity online;
    qm::test::FixedInterfaces noInterfaces;
    qm::sim::SimRouter router;
    std::unique_ptr<qm::sim::RouterSimServer> server;
    std::unique_ptr<qm::RouterViewModel> routers;
    // The router feature's faces the diagnostics take, as the app hands them out.
    std::unique_ptr<qm::RouterViewModelFaces> faces;

    Shop() {
        router.setValues(QStringLiteral("/system/resource"), {{QStringLiteral("board-name"), QStringLiteral("hAP ac2")},
                                                              {QStringLiteral("version"), QStringLiteral("7.14.3")}});
        router.setValues(QStringLiteral("/system/routerboard"), {{QStringLiteral("model"), QStringLiteral("RBD52G")}});
        router.setValues(QStringLiteral("/system/license"), {{QStringLiteral("software-id"), QStringLiteral("abcd-1234")}});
        router.addItem(QStringLiteral("/interface/ethernet"),
                       {{QStringLiteral("name"), QStringLiteral("ether1")},
                        {QStringLiteral("default-name"), QStringLiteral("ether1")},
                        {QStringLiteral("mac-address"), QStringLiteral("4c:5e:0c:11:22:33")}});
        qm::sim::applyFactoryPreset(router);
        server = qm::test::serveSim(router, clock);
        if (!server) qFatal("the simulator did not listen");
        // The serial number is built from values seeded above: the software-id in capitals, an
        // underscore, then the MAC of ether1 in capitals without its colons. Changing either seed
        // alone leaves a record that no longer describes this router.
        const QVariantMap record{{QStringLiteral("shop_id"), QStringLiteral("S")},
                                 {QStringLiteral("name"), QStringLiteral("Front")},
                                 {QStringLiteral("router_ip"), QStringLiteral("127.0.0.1/24")},
                                 {QStringLiteral("username"), QStringLiteral("admin")},
                                 {QStringLiteral("password"), QStringLiteral("secret")},
                                 {QStringLiteral("serial_number"), QStringLiteral("ABCD-1234_4C5E0C112233")},
                                 {QStringLiteral("created_at"), QStringLiteral("2026-01-02T03:04:05.000")}};
        cloud.memoryDocuments().serverSet(QStringLiteral("routers/r1"), record);
        qm::RouterModel::Changes local;
        local.mode = qm::ChannelMode::local;
        // The device copy is made from the same record and id as the cloud document, with the
        // channel mode changed to local, so both places describe one router.
        copy->stored = qm::RouterModel::fromMap(QStringLiteral("r1"), record, clock.now()).copyWith(local);
        qm::RouterSessionSeams seams;
        seams.clock = &clock;
        // The port comes from the running server, so the simulator has to be listening before the
        // seams are filled in.
        seams.apiPort = server->port();
        seams.deviceCopy = copy;
        seams.connectivity = &online;
        seams.interfaces = &noInterfaces;
        seams.relayBaseAddress = [] { return QStringLiteral("http://127.0.0.1:9"); };
        routers = std::make_unique<qm::RouterViewModel>(repo, std::move(seams));
        faces = std::make_unique<qm::RouterViewModelFaces>(*routers);
        qm::RouterViewModel* vm = routers.get();
        qm::RouterViewModelFaces* routerFaces = faces.get();
        // Set before the two waits below, so a checker asked for while they run can be made. The
        // factory holds a bare pointer to the faces, so `faces` must not be replaced while it can
        // still be called.
        routers->setCheckerFactory([routerFaces](const std::optional<qm::RouterModel>& forRouter, bool lean) {
            return std::static_pointer_cast<qm::DiagnoseChecker>(
                qm::DiagnoseViewModel::engineOn(qm::DiagnoseRouterFaces::of(*routerFaces), forRouter, lean));
        });
        // The session opens through the event loop, so the constructor has to pump it here. A
        // failure ends the process through `qFatal`, since a half-made shop would give a
        // meaningless figure.
        if (!qm::bench::runUntil([this] { return routers->hasExecutor(); }, std::chrono::seconds(30)))
            qFatal("the router session did not open");
        bool done = false;
        // The lambda captures nothing and takes pointers as parameters on purpose: parameters are
        // copied into the coroutine's frame, while captures would die with the temporary lambda at
        // its first suspension.
        [](qm::RouterViewModel* vm, bool* done) -> QCoro::Task<> {
            (void)co_await qm::bringRouterUpToDate(*vm, QStringLiteral("enrolment"));
            *done = true;
        }(vm, &done);
        if (!qm::bench::runUntil([&] { return done; }, std::chrono::seconds(120))) qFatal("the set-up did not end");
        // Growing comes last, so the set-up works on the small preset router and the measured
        // check sees the set-up's rows and the bulk rows together. The rows go straight into the
        // simulator, not through the session.
        grow();
    }

    // A busy shop's tables beside what the set-up wrote.
    void grow() {
        // Dividing by 250 keeps both octets in range and gives every rule its own subnet: i = 249
        // gives 0 and 249, i = 250 gives 1 and 0, and the last, i = 999, gives 3 and 249.
        for (int i = 0; i < kFirewallRules; ++i)
            router.addItem(QStringLiteral("/ip/firewall/filter"),
                           {{QStringLiteral("chain"), QStringLiteral("forward")},
                            {QStringLiteral("action"), QStringLiteral("accept")},
                            {QStringLiteral("src-address"), QStringLiteral("10.%1.%2.0/24").arg(i / 250).arg(i % 250)},
                            {QStringLiteral("comment"), QStringLiteral("shop rule %1").arg(i)},
                            {QStringLiteral("disabled"), QStringLiteral("false")}});
        for (int i = 0; i < kMangleRules; ++i)
            router.addItem(QStringLiteral("/ip/firewall/mangle"),
                           {{QStringLiteral("chain"), QStringLiteral("prerouting")},
                            {QStringLiteral("action"), QStringLiteral("mark-packet")},
                            {QStringLiteral("new-packet-mark"), QStringLiteral("shop-%1").arg(i)},
                            {QStringLiteral("comment"), QStringLiteral("shop mark %1").arg(i)},
                            {QStringLiteral("disabled"), QStringLiteral("false")}});
        for (int i = 0; i < kSchedulers; ++i)
            router.addItem(QStringLiteral("/system/scheduler"),
                           {{QStringLiteral("name"), QStringLiteral("shop-task-%1").arg(i)},
                            {QStringLiteral("interval"), QStringLiteral("1h")},
                            {QStringLiteral("on-event"), QStringLiteral(":log info shop-%1").arg(i)},
                            {QStringLiteral("disabled"), QStringLiteral("false")}});
        for (int i = 0; i < kPlans; ++i)
            router.addItem(QStringLiteral("/ip/hotspot/user/profile"),
                           {{QStringLiteral("name"), QStringLiteral("Plan %1").arg(i)},
                            {QStringLiteral("rate-limit"), QStringLiteral("2M/2M")},
                            {QStringLiteral("shared-users"), QStringLiteral("1")}});
    }
};

void BM_FullCheckOfABusyRouter(benchmark::State& state) {
    // A local static is built on the first call, after `main` has made the application object that
    // the constructor's waits need, and before the timed loop starts.
    static Shop shop;
    auto model = std::make_shared<qm::DiagnoseViewModel>(qm::DiagnoseRouterFaces::of(*shop.faces), std::nullopt, false);
    // The library reports a mean over the iterations; the slowest one is kept apart so that the
    // others cannot hide it.
    double worst = 0;
    for (auto _ : state) {
        bool done = false;
        QElapsedTimer took;
        took.start();
        [](qm::DiagnoseViewModel* m, bool* done) -> QCoro::Task<> {
            co_await m->runDiagnostics(false);
            *done = true;
        }(model.get(), &done);
        // `SkipWithError` only marks the run as failed and does not leave the function, hence the
        // return after it.
        if (!qm::bench::runUntil([&] { return done; }, std::chrono::seconds(60))) {
            state.SkipWithError("the check did not end");
            return;
        }
        // Nanoseconds are divided by a million to keep fractions of a millisecond: 1,500,000 ns
        // gives 1.5.
        worst = std::max(worst, static_cast<double>(took.nsecsElapsed()) / 1e6);
        // A check whose reads failed may end early and look fast, so its time is not allowed to
        // stand as a result.
        if (!model->checkTrustworthy()) {
            state.SkipWithError(qPrintable(model->errorText().value_or(QStringLiteral("the check read failures"))));
            return;
        }
    }
    // Counts only the rows added by `grow`, not those of the preset or the set-up.
    state.counters["firewall_and_mangle_rules"] = kFirewallRules + kMangleRules;
    state.counters["schedulers"] = kSchedulers;
    state.counters["plans"] = kPlans;
    state.counters["reads"] = model->readsStarted();
    state.counters["worst_ms"] = worst;
    state.counters["limit_ms"] = 2'000;
}
// Wall time is what matters here, because the check spends part of its time waiting on the event
// loop and the socket.
BENCHMARK(BM_FullCheckOfABusyRouter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace diagnose_bench

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

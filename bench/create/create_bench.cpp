// Voucher creation at shop scale on the router simulator over loopback:
// `generateVouchers` of 10,000 (and 1,000) virtual vouchers end to end — the
// name read, the draw, 34 temporary scripts, the count by the batch marker —
// (limit 5 s), beside the same codes written as one API add per voucher. The
// resident memory after each run is the counter "rss_mb"; the time the
// simulated router spends answering is "sim_ms", the rest is "client_ms"; the
// process's CPU time less the simulator's is "client_cpu_ms".
// With QM_BENCH_ROUTER=ADDR:PORT the runs go to a routersim process there
// (user "admin", password "secret"), so "rss_mb" is the client's alone; start
// a fresh one per batch size, since the name read grows with the router.
#include "bench/support/floors.h"
#include "bench/support/served_router.h"
#include "core/routeros/command_executor_service.h"
#include "core/services/reports/report_service.h"
#include "core/services/sales/sales_port.h"
#include "core/utils/clock.h"
#include "features/create/viewmodel/create_voucher_view_model.h"
#include "tools/routersim/sim_router.h"
#include "tools/routersim/sim_system.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

namespace create_bench {

// This string is both the name of the profile added to the simulated router and the profile the
// vouchers ask for, so the two uses must stay identical or the router refuses the users.
const QString kPlan = QStringLiteral("1Hour_0:1:0:0:1:0:500:0:0:0:0:0");

// Reports tracking as off and accepts any batch without storing it. Both coroutines finish without
// waiting, so sales work adds next to nothing to the measured time.
class NoSales final : public qm::SalesPort {
public:
    QCoro::Task<qm::SaleTracking> trackingState(QString) override { co_return qm::SaleTracking::off; }
    QCoro::Task<qm::Outcome<void>> recordBatch(qm::SaleBatchRecord) override { co_return qm::Outcome<void>(); }
};

// Gives every caller the same report id and drops the printed counts, which keeps report storage
// out of the figures.
class NoReports final : public qm::ReportCounters {
public:
    QCoro::Task<QString> getOrCreateReportId(QString, QString, QString, QString) override {
        co_return QStringLiteral("r");
    }
    QCoro::Task<> incrementPrinted(bool, QString, QString, qint64) override { co_return; }
};

// The router given by QM_BENCH_ROUTER, if any.
std::optional<qm::RouterCredentials> externalRouter() {
    const QString where = qEnvironmentVariable("QM_BENCH_ROUTER");
    const qsizetype colon = where.lastIndexOf(QLatin1Char(':'));
    // The split is at the last colon, so an address that itself contains colons stays whole. An
    // unset variable (-1) or an empty address (0) selects the simulator inside this process.
    if (colon <= 0) return std::nullopt;
    bool ok = false;
    // toUShort fails on an empty port, on text and on anything above 65535, and the run then
    // aborts instead of quietly measuring the wrong router.
    const quint16 port = where.mid(colon + 1).toUShort(&ok);
    if (!ok) qFatal("QM_BENCH_ROUTER wants ADDR:PORT");
    return qm::RouterCredentials{where.left(colon), port, QStringLiteral("admin"), QStringLiteral("secret")};
}

struct Shop {
    qm::sim::SimRouter router;
    qm::bench::ServedRouter served;
    bool external = false;
    NoSales sales;
    // Time inside the simulator's outermost requests (a script's own commands are not counted twice).
    qint64 simNs = 0;
    // How many simulator requests are currently nested; only one that starts at 0 is timed.
    int depth = 0;

    Shop() {
        if (const auto far = externalRouter()) {
            // No filter is installed on this path, so simNs stays 0: "sim_ms" reads 0 and
            // "client_ms" is the whole wall time, including the wait for the remote router.
            external = true;
            served.channel = std::make_shared<qm::CommandExecutorService>(qm::ChannelMode::local, *far, QString(), true,
                                                                          qm::CommandChannelSettings{});
            return;
        }
        router.defineMenu(QStringLiteral("/ip/hotspot/user"));
        // The plan's profile: a user of a profile the router lacks is not added.
        router.defineMenu(QStringLiteral("/ip/hotspot/user/profile"));
        router.addItem(QStringLiteral("/ip/hotspot/user/profile"), {{QStringLiteral("name"), kPlan}});
        qm::sim::defineSystemMenus(router);
        router.addFilter(
            [this](qm::sim::SimRouter&, const qm::sim::SimRequest&, const std::function<qm::sim::SimReply()>& next) {
                // A script enters with depth 0 and is timed; a command it runs enters with depth 1
                // and passes straight through, because its time already lies inside the script's.
                if (depth++ > 0) {
                    auto reply = next();
                    --depth;
                    return reply;
                }
                QElapsedTimer t;
                t.start();
                try {
                    auto reply = next();
                    simNs += t.nsecsElapsed();
                    --depth;
                    return reply;
                } catch (...) {
                    // Time spent on a request that ends in an exception counts too, and the
                    // exception goes on unchanged.
                    simNs += t.nsecsElapsed();
                    --depth;
                    throw;
                }
            });
        // Serving starts last, so the first request already finds the menus, the profile and the
        // timing filter in place.
        served = qm::bench::serveRouter(router);
    }

    // Builds a fresh view model for each run, so the error and the landed count checked afterwards
    // belong to that run alone. It talks to the router through the shared channel and discards the
    // vouchers it is asked to save.
    std::unique_ptr<qm::CreateVoucherViewModel> viewModel() {
        qm::CreateVoucherViewModel::Services s;
        s.router = [this]() -> std::optional<qm::BoundRouter> {
            return qm::BoundRouter(QStringLiteral("R1"), QStringLiteral("Shop router"), qm::ChannelMode::local,
                                   served.channel);
        };
        s.routerId = [] { return QStringLiteral("R1"); };
        s.shopId = [] { return QStringLiteral("S1"); };
        s.mayCreate = [] { return true; };
        s.allowance = [] { return std::optional<qint64>(); };
        s.reports = std::make_shared<NoReports>();
        s.saveVouchers = [](QList<qm::Voucher>, QString) -> QCoro::Task<> { co_return; };
        s.sales = &sales;
        auto vm = std::make_unique<qm::CreateVoucherViewModel>(std::move(s));
        vm->selectOption(qm::kOutputVirtual);
        return vm;
    }
};

// Built on first use, which is after main has created the QApplication, and then shared by both
// benchmarks.
Shop& shop() {
    static Shop s;
    return s;
}

// Gives up after 600,000 ms, ten minutes, so a stuck run is reported as an error instead of
// hanging.
bool runUntil(const std::function<bool()>& done) {
    return qm::bench::runUntil(done, std::chrono::milliseconds(600'000));
}

double rssMb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    // The kernel gives the value in kB: "VmRSS: 204800 kB" loses its six-character label, is
    // trimmed and cut at the space, and becomes 200. Where the file or the line is missing the
    // result is 0.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// The flag is raised only once the whole batch has ended, so both pointers must stay valid until
// then.
QCoro::Task<> batchInto(qm::CreateVoucherViewModel* vm, qint64 count, bool* done) {
    co_await vm->generateVouchers(8, QStringLiteral("1Hour"), kPlan, QStringLiteral("all"), QStringLiteral("Shop"),
                                  QStringLiteral("Ann"), count);
    *done = true;
}

void BM_BatchThroughScripts(benchmark::State& state) {
    Shop& s = shop();
    const qint64 count = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        // Without this the 10,000 run would also read the names left by the 1,000 run.
        if (!s.external) s.router.clearMenu(QStringLiteral("/ip/hotspot/user"));
        state.counters["rss_before_mb"] = rssMb();
        auto vm = s.viewModel();
        bool done = false;
        // The counters start here, after the view model is built, so its construction is not
        // charged to the client.
        s.simNs = 0;
        QElapsedTimer wall;
        wall.start();
        const double cpuBefore = qm::bench::processCpuNs();
        state.ResumeTiming();
        batchInto(vm.get(), count, &done);
        if (!runUntil([&] { return done; })) state.SkipWithError("the batch did not end");
        // The simulator shares this process, so its time is taken out: 900 ms of CPU with 300 ms
        // spent answering leaves 600. Dividing by 1e6 turns nanoseconds into milliseconds.
        state.counters["client_cpu_ms"] = (qm::bench::processCpuNs() - cpuBefore - double(s.simNs)) / 1e6;
        if (vm->error()) state.SkipWithError(vm->error()->toStdString().c_str());
        // Catches a batch that ended without an error but wrote fewer vouchers than asked.
        if (vm->lastLanded() != count) state.SkipWithError("not every voucher landed");
        state.counters["sim_ms"] = double(s.simNs) / 1e6;
        state.counters["client_ms"] = double(wall.nsecsElapsed() - s.simNs) / 1e6;
    }
    // Only printed beside the result; going over it does not fail the run.
    state.counters["limit_ms"] = 5000;
    state.counters["rss_mb"] = rssMb();
}
BENCHMARK(BM_BatchThroughScripts)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Each add waits for its reply before the next is sent, so 10,000 vouchers cost 10,000 round
// trips. The names E0, E1 and so on never repeat within a run.
QCoro::Task<> addEach(qm::CommandExecutorService* ch, qint64 count, bool* done) {
    for (qint64 i = 0; i < count; ++i) {
        const QStringList words{QStringLiteral("/ip/hotspot/user/add"),
                                QStringLiteral("=name=E%1").arg(i),
                                QStringLiteral("=password="),
                                QStringLiteral("=profile=") + kPlan,
                                QStringLiteral("=server=all"),
                                QStringLiteral("=comment=virtual"),
                                QStringLiteral("=email=batch_1@vouchers.quillmeade.local")};
        co_await ch->execute(words);
    }
    *done = true;
}

void BM_OneAddPerVoucher(benchmark::State& state) {
    Shop& s = shop();
    const qint64 count = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        // Removes the users the batch runs left behind, so this run also starts from an empty
        // menu.
        if (!s.external) s.router.clearMenu(QStringLiteral("/ip/hotspot/user"));
        bool done = false;
        s.simNs = 0;
        QElapsedTimer wall;
        wall.start();
        const double cpuBefore = qm::bench::processCpuNs();
        state.ResumeTiming();
        addEach(s.served.channel.get(), count, &done);
        if (!runUntil([&] { return done; })) state.SkipWithError("the adds did not end");
        state.counters["client_cpu_ms"] = (qm::bench::processCpuNs() - cpuBefore - double(s.simNs)) / 1e6;
        state.counters["sim_ms"] = double(s.simNs) / 1e6;
        state.counters["client_ms"] = double(wall.nsecsElapsed() - s.simNs) / 1e6;
    }
    state.counters["rss_mb"] = rssMb();
}
BENCHMARK(BM_OneAddPerVoucher)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace create_bench

int main(int argc, char** argv) {
    // Qt picks its platform plugin while the QApplication is constructed, so this must come first;
    // it lets the benchmark run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The clock fix of a router two hours behind with 5,000 stamped vouchers on
// the simulated router over a loopback API session: the whole change (read,
// the stamp passes, the clock step and NTP) timed, with the commands it sends.
// Limits: every command within its 12 s deadline, one write per voucher and at
// most 8 reads of the user list; the counters print each figure beside them.
#include "bench/support/served_router.h"
#include "core/routeros/command_executor_service.h"
#include "core/services/clock/router_clock_service.h"
#include "core/utils/clock.h"
#include "core/utils/shop_time.h"
#include "core/vouchers/voucher_stamps.h"
#include "tools/routersim/sim_clock.h"
#include "tools/routersim/sim_router.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

constexpr int kVouchers = 5'000;

QDateTime wholeSeconds(const QDateTime& t) {
    return QDateTime(t.date(), QTime(t.time().hour(), t.time().minute(), t.time().second()), Qt::UTC);
}

void BM_FixFiveThousandVouchers(benchmark::State& state) {
    qm::Clock& clock = qm::Clock::system();
    for (auto _ : state) {
        state.PauseTiming();
        qm::sim::SimRouter router;
        router.defineMenu(QStringLiteral("/ip/hotspot/user"));
        const qm::bench::ServedRouter served = qm::bench::serveRouter(router, clock);
        qm::sim::RouterSimServer& server = *served.server;
        qm::sim::SimClock& simClock = qm::sim::SimClock::run(server);
        simClock.setZone(QStringLiteral("Asia/Yangon"));
        simClock.setRouterTime(qm::myanmarNow(clock.now()));
        simClock.setError(-2h);
        const QDateTime routerNow = wholeSeconds(simClock.routerTime());
        for (int i = 0; i < kVouchers; ++i) {
            const QDateTime end = routerNow.addSecs(600 + i);
            router.addItem(QStringLiteral("/ip/hotspot/user"),
                           {{QStringLiteral("name"), QStringLiteral("v%1").arg(i)},
                            {QStringLiteral("comment"), QStringLiteral("-at:") + qm::etText(end.addSecs(-3600)) +
                                                            QStringLiteral(" -et:") + qm::etText(end)},
                            {QStringLiteral("disabled"), QStringLiteral("no")}});
        }
        qm::RouterClockService service(*served.channel, clock, QStringLiteral("ntp-a.test,ntp-b.test"));
        server.clearReceived();
        state.ResumeTiming();

        QElapsedTimer took;
        took.start();
        const qm::ClockReading reading = QCoro::waitFor(service.read());
        const qm::ClockFixResult result = QCoro::waitFor(service.fix(reading));
        const double ms = static_cast<double>(took.nsecsElapsed()) / 1e6;

        state.PauseTiming();
        if (result.error || result.movedCount != kVouchers) {
            state.SkipWithError(result.error.value_or(QStringLiteral("not every voucher moved")).toUtf8().constData());
            return;
        }
        int writes = 0;
        for (const auto& r : server.received())
            if (r.words.value(0) == QLatin1String("/ip/hotspot/user/set")) ++writes;
        state.counters["vouchers"] = kVouchers;
        state.counters["commands"] = static_cast<double>(server.received().size());
        state.counters["voucher_writes"] = writes;
        state.counters["voucher_writes_limit"] = kVouchers;
        state.counters["user_list_reads"] = server.countReceived(QStringLiteral("/ip/hotspot/user/print"));
        state.counters["user_list_reads_limit"] = 8;
        state.counters["per_voucher_ms"] = ms / kVouchers;
        state.counters["command_deadline_ms"] = 12'000;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FixFiveThousandVouchers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

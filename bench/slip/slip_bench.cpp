// A batch of 100 picture slips of one plan, rendered and turned into printer
// bytes (the print run's work per batch of two), beside the limit of 0.3 s;
// and one row of slips rendered alone.
#include "features/slip/engine/pos_slip_fonts.h"
#include "features/slip/api/print_utils.h"

#include <QCoroTask>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace {

using namespace qm;

const QString kMyanmarShop =
    QStringLiteral("\u1019\u103C\u1014\u103A\u1019\u102C \u1000\u1031\u102C\u103A\u1016\u102E");

// The sample lengths go round 6, 7 and 8, and the index is put at the end, so the codes differ in
// width as well as in text: voucher 7 asks for a sample of length 7 and adds "7".
QList<UnusedUser> vouchers(int n) {
    QList<UnusedUser> out;
    for (int i = 0; i < n; ++i)
        out.append(UnusedUser{QString(), PosSlipSpec::sampleCodeOfLength(6 + i % 3) + QString::number(i)});
    return out;
}

PosSlipSpec qrSpec() {
    PosSlipSpec::Fields f;
    f.showQr = true;
    f.showDate = true;
    f.showSerial = true;
    f.qrDots = 100; // off the printer's QR steps: a picture slip
    return PosSlipSpec(f);
}

// Makes n vouchers with the serials 1 to n, one for each, and waits for the printer bytes. The
// date and plan are fixed, so runs can be compared. Building the vouchers is inside the measured
// time.
PosRasterBytes batch(const PosSlipSpec& spec, const QString& shop, int n) {
    QList<std::optional<int>> serials;
    for (int i = 0; i < n; ++i) serials.append(i + 1);
    return QCoro::waitFor(PrintUtils::generateReceipt(
        vouchers(n), shop, QStringLiteral("1 Day"), true, false, n, serials,
        spec.forPlanProfile(QStringLiteral("1 Day_0:1:0:1:0:0:500:1")), QDateTime(QDate(2026, 3, 5), QTime(9, 0))));
}

void BM_HundredPictureSlips_MyanmarShop(benchmark::State& state) {
    qint64 bytes = 0;
    for (auto _ : state) bytes = batch(PosSlipSpec(), kMyanmarShop, 100).size();
    state.counters["bytes"] = double(bytes);
    state.counters["limit_ms"] = 300;
}
// Goes by the wall clock, so time spent waiting or on other threads counts towards the limit as it
// would for someone at the printer.
BENCHMARK(BM_HundredPictureSlips_MyanmarShop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HundredPictureSlips_Qr(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(batch(qrSpec(), QStringLiteral("Cafe Net"), 100).size());
    state.counters["limit_ms"] = 300;
}
BENCHMARK(BM_HundredPictureSlips_Qr)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneRowOfThree(benchmark::State& state) {
    PosSlipSpec::Fields f;
    f.perRow = 3;
    f.codeSize = 1;
    const PosSlipSpec spec(f);
    // The spec and its codes are made before the loop, so only the drawing of the row is timed.
    const QStringList codes = spec.sampleCodes(QStringLiteral("K7M2PQ"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            PrintUtils::picturePiece(spec, codes, QString(), QStringLiteral("1 Day"), 0, {}, QStringLiteral("Cafe"))
                .bitmap.height);
    }
}
BENCHMARK(BM_OneRowOfThree)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Set before the application object, which reads it when it is made. A platform chosen from
    // outside is kept; otherwise no display is needed.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    // Needs the application object, and comes before the benchmarks so that loading fonts is not
    // counted in the first of them.
    PosSlipFonts::ensureLoaded();
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    // The figure beside its limit, measured once more in this run.
    const auto start = std::chrono::steady_clock::now();
    // A single run after the benchmarks, not their average, so it can differ from the table. It is
    // made even when a filter leaves the benchmarks out.
    const qint64 size = batch(PosSlipSpec(), kMyanmarShop, 100).size();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("100 picture slips to printer bytes: %.3f s (limit 0.300 s) %s, %lld bytes\n", seconds,
                seconds < 0.3 ? "within" : "OVER", static_cast<long long>(size));
    ::benchmark::Shutdown();
    return 0;
}

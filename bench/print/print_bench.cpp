// A card sheet of 1,000 vouchers with QR codes, shop name, plan and date, built
// to PDF bytes (the worker's whole job), beside the limits of 0.5 s and 3 MB.
#include "bench/support/floors.h"
#include "core/services/printing/card_fonts.h"
#include "features/vouchers/service/card_sheet_pdf.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace {

using namespace qm;

CardSheetMessage sheet(int n) {
    CardSheetMessage m;
    for (int i = 0; i < n; ++i) {
        Voucher v;
        v.username = QStringLiteral("QM%1X").arg(i + 1, 5, 10, QLatin1Char('0'));
        v.plan = i % 2 ? QStringLiteral("1 Day") : QStringLiteral("7 Days");
        v.date = QDateTime(QDate(2026, 3, 7), QTime(10, 0)).toMSecsSinceEpoch();
        m.vouchers << v;
    }
    m.shopName = QStringLiteral("Golden Net Cafe");
    m.columns = 4;
    m.rows = 11;
    m.spec = VoucherCardSpec({.showQr = true, .showDate = true});
    return m;
}

void BM_CardSheet(benchmark::State& state) {
    const CardSheetMessage m = sheet(int(state.range(0)));
    qint64 bytes = 0;
    for (auto _ : state) bytes = buildCardSheetPdf(m).size();
    state.counters["bytes"] = double(bytes);
    if (state.range(0) == 1000) state.counters["limit_ms"] = 500;
}
BENCHMARK(BM_CardSheet)->Arg(44)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    CardFonts::ensureLoaded();
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    // The figure beside its limit, measured once more in this run.
    const CardSheetMessage m = sheet(1000);
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = qm::bench::processCpuNs();
    const qint64 size = buildCardSheetPdf(m).size();
    const double cpu = (qm::bench::processCpuNs() - cpuStart) / 1e9;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("A sheet of 1,000 cards with QR codes to PDF: %.3f s wall, %.3f s CPU (limit 0.500 s) %s, %lld bytes "
                "(limit 3 MB) %s; load average %s\n",
                seconds, cpu, seconds < 0.5 ? "within" : "OVER", static_cast<long long>(size),
                size < 3 * 1000 * 1000 ? "within" : "OVER", qm::bench::FloorReporter::loadAverage().c_str());
    ::benchmark::Shutdown();
    return 0;
}

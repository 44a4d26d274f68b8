// A card sheet of 1,000 vouchers with QR codes, shop name, plan and date, built
// to PDF bytes (the worker's whole job), beside the limits of 0.5 s and 3 MB,
// and beside its floor measured in the same run: the same 1,000 codes encoded,
// packed one bit per module and each compressed with zlib.
#include "bench/support/floors.h"
#include "core/services/printing/card_fonts.h"
#include "core/services/printing/voucher_qr.h"
#include "features/vouchers/api/card_sheet_pdf.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>
#include <zlib.h>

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

// The floor: each card's code encoded, as a 1-bit picture of one pixel per
// module, compressed with zlib at its default level.
void BM_LimitZlibCodes(benchmark::State& state) {
    const CardSheetMessage m = sheet(int(state.range(0)));
    qint64 bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const Voucher& v : m.vouchers) {
            const auto qr = VoucherQr::encode(v.username);
            if (!qr) {
                state.SkipWithError("a code did not encode");
                return;
            }
            const QImage bits = qr->moduleImage();
            const auto raw = static_cast<uLong>(bits.bytesPerLine()) * static_cast<uLong>(bits.height());
            QByteArray out(qsizetype(compressBound(raw)), Qt::Uninitialized);
            auto outSize = static_cast<uLongf>(out.size());
            compress2(reinterpret_cast<Bytef*>(out.data()), &outSize, bits.constBits(), raw, Z_DEFAULT_COMPRESSION);
            bytes += qint64(outSize);
        }
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_LimitZlibCodes)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    CardFonts::ensureLoaded();
    ::benchmark::Initialize(&argc, argv);
    using Floors = qm::bench::FloorReporter;
    Floors floors({{"BM_CardSheet/1000/real_time", "BM_LimitZlibCodes/1000/real_time", 0, Floors::Time::real}});
    ::benchmark::RunSpecifiedBenchmarks(&floors);
    floors.printFloors();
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

// Drawing a batch of 10,000 unique 8-character codes, alone and with the clash
// removal against 100,000 names already on the router (limit 50 ms), and saving
// 10,000 vouchers in one transaction (limit 100 ms). Each figure is printed
// with its limit as the counter "limit_ms".
#include "core/vouchers/voucher_service.h"
#include "core/utils/app_paths.h"
#include "core/vouchers/voucher_codes.h"

#include <QCoreApplication>
#include <QDir>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

qm::VoucherCodeRequest batchOf(qint64 count) {
    return {count, 8, qm::PasswordType::alphanumeric, qm::LetterCase::upper, true, 0};
}

const QSet<QString>& routerNames() {
    static const QSet<QString> names = [] {
        const QStringList drawn = qm::generateUsernames(batchOf(100'000));
        return QSet<QString>(drawn.begin(), drawn.end());
    }();
    return names;
}

void BM_DrawCodes(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(qm::generateUsernames(batchOf(10'000)));
    state.counters["limit_ms"] = 50;
}
BENCHMARK(BM_DrawCodes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DrawCodesAgainstRouterNames(benchmark::State& state) {
    const QSet<QString>& existing = routerNames();
    for (auto _ : state) {
        const QStringList codes = qm::newVoucherCodes(batchOf(10'000), existing);
        if (codes.size() != 10'000) state.SkipWithError("wrong number of codes");
        benchmark::DoNotOptimize(codes);
    }
    state.counters["limit_ms"] = 50;
    state.counters["router_names"] = static_cast<double>(existing.size());
}
BENCHMARK(BM_DrawCodesAgainstRouterNames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveBatch(benchmark::State& state) {
    QTemporaryDir dir;
    qm::AppPaths::setDatabasesDirOverride(dir.path());
    qm::VoucherService service;
    const QStringList codes = qm::generateUsernames(batchOf(10'000));
    QList<qm::Voucher> rows;
    for (qsizetype i = 0; i < codes.size(); ++i) {
        qm::Voucher v;
        v.vid = QStringLiteral("1765000000000_%1").arg(i + 1);
        v.uid = QStringLiteral("report-1");
        v.username = codes.at(i);
        v.plan = QStringLiteral("Day Pass");
        v.date = 1'765'000'000'000LL + i;
        v.routerId = QStringLiteral("rt1");
        rows << v;
    }
    service.openDatabase();
    for (auto _ : state) {
        service.insertBatchNow(rows);
        state.PauseTiming();
        QSqlQuery(service.openDatabase()).exec(QStringLiteral("DELETE FROM vouchers"));
        state.ResumeTiming();
    }
    qm::VoucherService::closeDatabase();
    qm::AppPaths::setDatabasesDirOverride(QString());
    state.counters["limit_ms"] = 100;
}
BENCHMARK(BM_SaveBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

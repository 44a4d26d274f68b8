// The upgrade undo at shop scale: `begin` and `finish` on a router with 2,000
// firewall rows and eleven theme files of 64 KiB (limit 5 s each), and
// shrinking a record of more than 409,600 bytes (limit 1 s).
// Each figure is printed with its limit as the counter "limit_ms".
#include "bench/support/served_router.h"
#include "core/routeros/check_reads.h"
#include "core/routeros/command_executor_service.h"
#include "core/services/enforcement/upgrade_undo_service.h"
#include "tests/support/memory_undo_store.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_router.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

namespace undo_bench {

// Times the undo service's two halves against a served simulator and an in-memory disk, and
// separately times encoding one oversized undo record. `Shop` owns the router, the channel and the
// disk, and hands out services working on them. The two coroutine helpers turn a result or an
// exception into flags that the benchmarks wait on with `runUntil`. `finish` needs a recording
// from an earlier `begin`, so its benchmark makes one with the timer paused.
constexpr int kRules = 2'000;
const QStringList kThemeFiles = {
    QStringLiteral("login.html"),   QStringLiteral("status.html"),           QStringLiteral("logout.html"),
    QStringLiteral("error.html"),   QStringLiteral("alogin.html"),           QStringLiteral("md5.js"),
    QStringLiteral("radvert.html"), QStringLiteral("redirect.html"),         QStringLiteral("errors.txt"),
    QStringLiteral("theme.json"),   QStringLiteral("quillmeade-version.txt")};

// The same size and seed give the same bytes, so runs stay comparable. `bounded(90)` yields 0 to
// 89, so the bytes run from 32 (space) to 121 ('y'): plain ASCII, which `fromLatin1` turns into
// one character each.
QByteArray noise(qsizetype size, quint32 seed) {
    QRandomGenerator g(seed);
    QByteArray b(size, '\0');
    for (qsizetype i = 0; i < size; ++i) b[i] = char(' ' + g.bounded(90));
    return b;
}

struct Shop {
    qm::sim::SimRouter router;
    qm::bench::ServedRouter served;
    qm::test::MemoryDisk disk;
    QStringList paths;

    Shop() {
        qm::sim::applyFactoryPreset(router);
        router.defineMenu(QStringLiteral("/queue/type"));
        for (int i = 0; i < kRules; ++i)
            router.addItem(QStringLiteral("/ip/firewall/filter"),
                           {{QStringLiteral("chain"), QStringLiteral("forward")},
                            {QStringLiteral("src-address"), QStringLiteral("10.%1.%2.0/24").arg(i / 250).arg(i % 250)},
                            {QStringLiteral("action"), QStringLiteral("drop")},
                            {QStringLiteral("comment"), QStringLiteral("rule %1").arg(i)}});
        for (int i = 0; i < kThemeFiles.size(); ++i) {
            const QString p = QStringLiteral("flash/quillmeade-theme/") + kThemeFiles[i];
            paths << p;
            // The index is the seed, so the eleven files differ from one another; together they
            // hold 11 x 65,536 = 720,896 bytes.
            disk.files.insert(p, noise(64 * 1024, quint32(i)));
        }
        // Serving starts once the rows and files are in place.
        served = qm::bench::serveRouter(router);
    }
    // The service reaches this Shop's channel and, through the captured `this`, its disk, so the
    // Shop must outlive it. A store is made from the disk each time the service asks for one.
    qm::UpgradeUndoService service() {
        return qm::UpgradeUndoService(
            qm::routerCommandsOf(*served.channel),
            [this]() -> QCoro::Task<std::unique_ptr<qm::UndoFileStore>> {
                co_return std::make_unique<qm::test::MemoryStore>(disk);
            },
            QStringLiteral("r1"), QString(), QString());
    }
};

// `done` is set on failure too, so the caller's wait ends at once instead of running to its
// timeout; a failed `begin` shows as an `out` that is still empty. The pointers must stay valid
// until `done` is set, while `paths` is taken by value and lives in the coroutine's frame.
QCoro::Task<> beginInto(qm::UpgradeUndoService* s, QStringList paths, std::optional<qm::UndoRecording>* out,
                        bool* done) {
    try {
        *out = co_await s->begin(std::make_shared<qm::UndoCancel>(), paths, {}, {}, {});
    } catch (...) {}
    *done = true;
}

QCoro::Task<> finishInto(qm::UpgradeUndoService* s, qm::UndoRecording rec, bool* ok, bool* done) {
    try {
        // `ok` is set only if this returns without throwing, which is how the caller tells success
        // from a swallowed exception.
        co_await s->finish(rec);
        *ok = true;
    } catch (...) {}
    *done = true;
}

void BM_BeginWith2000RulesAndElevenThemeFiles(benchmark::State& state) {
    // Each benchmark function has a static Shop of its own, so changes the finish benchmark makes
    // to its disk do not reach this one.
    static Shop shop;
    qm::UpgradeUndoService s = shop.service();
    for (auto _ : state) {
        std::optional<qm::UndoRecording> rec;
        bool done = false;
        auto task = beginInto(&s, shop.paths, &rec, &done);
        if (!qm::bench::runUntil([&] { return done; }, std::chrono::seconds(45)) || !rec)
            state.SkipWithError("begin did not end");
    }
    state.counters["limit_ms"] = 5000;
}
BENCHMARK(BM_BeginWith2000RulesAndElevenThemeFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FinishWith2000RulesAndElevenThemeFiles(benchmark::State& state) {
    static Shop shop;
    qm::UpgradeUndoService s = shop.service();
    for (auto _ : state) {
        // Making the recording is preparation and would otherwise be counted in the figure for
        // `finish`.
        state.PauseTiming();
        std::optional<qm::UndoRecording> rec;
        bool begun = false;
        auto first = beginInto(&s, shop.paths, &rec, &begun);
        qm::bench::runUntil([&] { return begun; }, std::chrono::seconds(45));
        shop.disk.files.insert(shop.paths.first(), noise(64 * 1024, 99));
        state.ResumeTiming();
        bool ok = false;
        bool done = false;
        // A `begin` that threw or ran out of time leaves `rec` empty, and it must hold a value
        // before it is dereferenced below.
        if (!rec) {
            state.SkipWithError("begin failed");
            break;
        }
        auto task = finishInto(&s, *rec, &ok, &done);
        if (!qm::bench::runUntil([&] { return done; }, std::chrono::seconds(45)) || !ok)
            state.SkipWithError("finish did not end");
    }
    state.counters["limit_ms"] = 5000;
}
BENCHMARK(BM_FinishWith2000RulesAndElevenThemeFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ShrinkARecordOverTheBound(benchmark::State& state) {
    qm::UpgradeUndoRecord big;
    big.time = QStringLiteral("2026-12-14 09:00:00");
    qm::UndoFiles files;
    for (int i = 0; i < kThemeFiles.size(); ++i)
        files.append({kThemeFiles[i], QString::fromLatin1(noise(64 * 1024, quint32(i)).toBase64())});
    big.preFiles = files;
    big.preTables = qm::UndoTables{};
    // Every undo menu gets 200 rows with a 200-character comment, which is 40,000 characters of
    // comments per menu.
    for (const qm::UndoMenu& m : qm::undoMenus()) {
        QList<qm::UndoRow> rows;
        for (int i = 0; i < 200; ++i)
            rows << qm::UndoRow{{QStringLiteral(".id"), QStringLiteral("*%1").arg(i)},
                                {QStringLiteral("comment"), QString::fromLatin1(noise(200, quint32(i)))}};
        big.preTables->append({m.path, rows});
    }
    qsizetype size = 0;
    for (auto _ : state) {
        // Each iteration encodes a fresh copy, so nothing `encode` may change in the record
        // carries over to the next one. The copy is part of the measured time.
        qm::UpgradeUndoRecord r = big;
        size = r.encode().size();
    }
    // Checks the size from the last iteration; a record exactly at the bound passes.
    if (size > qm::kUndoRecordBound) state.SkipWithError("still over the bound");
    state.counters["limit_ms"] = 1000;
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_ShrinkARecordOverTheBound)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace undo_bench

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

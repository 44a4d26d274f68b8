// The embedded document store: batched writes and an indexed equality query,
// through the public API with the access rules on (a signed-in shop owner),
// each printed at the end beside its floor measured in the same run: SQLite
// alone on the same schema.
#include "bench/support/floors.h"

#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/document_json.h"
#include "platform/cloud/embedded/embedded_document_store.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qm::cloud;

struct Store {
    QTemporaryDir dir;
    std::unique_ptr<EmbeddedCloud> cloud;
    Store() {
        cloud = std::make_unique<EmbeddedCloud>(
            EmbeddedCloud::Options{dir.filePath(QStringLiteral("bench.sqlite")), nullptr, 1000});
        const auto user =
            QCoro::waitFor(cloud->accounts().signUp(QStringLiteral("owner@bench.test"), QStringLiteral("secret-1")));
        QCoro::waitFor(cloud->documents().set(QStringLiteral("shops/S"), {{QStringLiteral("owner_id"), user.uid}}));
    }
};

QVariantMap saleDoc(int i, int routers) {
    return {{QStringLiteral("router"), QStringLiteral("r%1").arg(i % routers)},
            {QStringLiteral("net"), i * 10},
            {QStringLiteral("creator_email"), QStringLiteral("staff%1@bench.test").arg(i % 7)},
            {QStringLiteral("plan"), QStringLiteral("Day_1:0:0")},
            {QStringLiteral("tags"), QVariantList{QStringLiteral("pos"), QStringLiteral("day")}}};
}

constexpr int kWrites = 10000;

// The writes of one round, made before it is timed as the bare loop's rows are.
std::vector<WriteBatch> saleBatches(int batchSize) {
    std::vector<WriteBatch> batches;
    for (int start = 0; start < kWrites; start += batchSize) {
        WriteBatch& batch = batches.emplace_back();
        for (int i = start; i < start + batchSize && i < kWrites; ++i)
            batch.set(QStringLiteral("shops/S/sales/d%1").arg(i), saleDoc(i, 1000));
    }
    return batches;
}

void storeWrites(Store& store, const std::vector<WriteBatch>& batches) {
    for (const auto& batch : batches) QCoro::waitFor(store.cloud->documents().commit(batch));
}

void BM_BatchedWrites(benchmark::State& state) {
    const auto batches = saleBatches(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<Store>();
        state.ResumeTiming();
        storeWrites(*store, batches);
        // Closing the file (its last checkpoint) is no write of the batches.
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kWrites);
}
BENCHMARK(BM_BatchedWrites)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SingleWrites(benchmark::State& state) {
    Store store;
    int i = 0;
    for (auto _ : state) {
        QCoro::waitFor(store.cloud->documents().set(QStringLiteral("shops/S/single/%1").arg(i), saleDoc(i, 1000)));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SingleWrites)->Unit(benchmark::kMicrosecond)->Iterations(2000);

Store& bigStore() {
    static Store store = [] {
        Store s;
        for (int start = 0; start < 100000; start += 1000) {
            WriteBatch batch;
            for (int i = start; i < start + 1000; ++i)
                batch.set(QStringLiteral("shops/S/big/d%1").arg(i), saleDoc(i, 10000));
            s.cloud->embeddedDocuments().commitTrusted(batch);
        }
        return s;
    }();
    return store;
}

void BM_IndexedEqualityQuery(benchmark::State& state) {
    auto& store = bigStore();
    int i = 0;
    qint64 found = 0;
    for (auto _ : state) {
        Query q(QStringLiteral("shops/S/big"));
        q.whereEqual(QStringLiteral("router"), QStringLiteral("r%1").arg(i++ % 10000));
        found += QCoro::waitFor(store.cloud->documents().query(q)).size();
    }
    state.counters["docs_per_query"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_IndexedEqualityQuery)->Unit(benchmark::kMillisecond);

void BM_IndexedArrayContainsWithLimit(benchmark::State& state) {
    auto& store = bigStore();
    for (auto _ : state) {
        Query q(QStringLiteral("shops/S/big"));
        q.whereEqual(QStringLiteral("router"), QStringLiteral("r42"))
            .whereArrayContains(QStringLiteral("tags"), QStringLiteral("pos"))
            .limit(5);
        benchmark::DoNotOptimize(QCoro::waitFor(store.cloud->documents().query(q)).size());
    }
}
BENCHMARK(BM_IndexedArrayContainsWithLimit)->Unit(benchmark::kMillisecond);

// The stored form of 45,000 voucher-use documents read back: the store's
// reader beside Qt's JSON reader (what the store read before).
std::vector<QByteArray> storedUses() {
    std::vector<QByteArray> out;
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1772300000000, Qt::UTC);
    for (int k = 0; k < 45000; ++k) {
        out.push_back(
            model::encode({{QStringLiteral("shop_id"), QStringLiteral("S")},
                           {QStringLiteral("router_id"), QStringLiteral("r%1").arg(k % 3)},
                           {QStringLiteral("creator_email"), QStringLiteral("staff%1@bench.test").arg(k % 5)},
                           {QStringLiteral("plan_name"), QStringLiteral("Day Pass_1024:1:0:1:0:0:500:1:0:0:0:0")},
                           {QStringLiteral("unit_price"), qint64(500 * (1 + k % 3))},
                           {QStringLiteral("type"), k % 4 ? QStringLiteral("printed") : QStringLiteral("virtual")},
                           {QStringLiteral("batch_id"), QString::number(1772300000000LL + k % 5000)},
                           {QStringLiteral("username"), QStringLiteral("V%1").arg(k)},
                           {QStringLiteral("port"), QStringLiteral("ether%1").arg(2 + k % 4)},
                           {QStringLiteral("used_at"), start.addSecs(qint64(k) * 53)}}));
    }
    return out;
}

void BM_ReadStoredUses(benchmark::State& state) {
    static const auto docs = storedUses();
    qint64 bytes = 0;
    for (auto _ : state) {
        model::DocumentReader reader;
        std::vector<QVariantMap> read;
        read.reserve(docs.size());
        for (const auto& d : docs) {
            read.push_back(reader.read(d.constData(), d.size()));
            bytes += d.size();
        }
        benchmark::DoNotOptimize(read.data());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadStoredUses)->Unit(benchmark::kMillisecond);

void BM_LimitQtJsonReadStoredUses(benchmark::State& state) {
    static const auto docs = storedUses();
    qint64 bytes = 0;
    for (auto _ : state) {
        std::vector<QVariantMap> read;
        read.reserve(docs.size());
        for (const auto& d : docs) {
            read.push_back(model::decodeWithQt(d));
            bytes += d.size();
        }
        benchmark::DoNotOptimize(read.data());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_LimitQtJsonReadStoredUses)->Unit(benchmark::kMillisecond);

// The limits: the same rows written and read with SQLite alone (prepared
// statements, the same schema, JSON encoded beforehand, no rules, no decode).
// The writes do the store's durable work: the same pragmas (WAL, synchronous
// NORMAL, the same page cache, no mapping), one immediate transaction per
// call, the same upsert of each document with its collection's name (the
// same index entries), the same field index rows and the commit number.
struct RawDb {
    QTemporaryDir dir;
    sqlite3* db = nullptr;
    RawDb() {
        // The store makes the schema; SQLite alone writes into it.
        const QString file = dir.filePath(QStringLiteral("raw.sqlite"));
        { EmbeddedCloud cloud(EmbeddedCloud::Options{file, nullptr, 1000}); }
        sqlite3_open(file.toUtf8().constData(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; "
                     "PRAGMA cache_size=-8192; PRAGMA mmap_size=0;",
                     nullptr, nullptr, nullptr);
    }
    ~RawDb() { sqlite3_close(db); }
};

struct RawRow {
    QByteArray path, id, json;
    struct Entry {
        QByteArray field, key;
        int kind; // 0: the value, 1: an element of a list
    };
    std::vector<Entry> fields;
};

std::vector<RawRow> rawRows(int n, int routers, const char* prefix) {
    std::vector<RawRow> rows;
    rows.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const QVariantMap d = saleDoc(i, routers);
        RawRow r;
        r.path = QStringLiteral("shops/S/%1/d%2").arg(QLatin1String(prefix)).arg(i).toUtf8();
        r.id = QStringLiteral("d%1").arg(i).toUtf8();
        r.json = model::encode(d);
        for (auto it = d.begin(); it != d.end(); ++it) {
            if (it.value().typeId() == QMetaType::QVariantList) {
                for (const auto& e : it.value().toList())
                    r.fields.push_back({it.key().toUtf8(), model::indexKey(e)->toUtf8(), 1});
            } else {
                r.fields.push_back({it.key().toUtf8(), model::indexKey(it.value())->toUtf8(), 0});
            }
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

void rawInsert(sqlite3* db, const std::vector<RawRow>& rows, const QByteArray& collection, int batchSize) {
    sqlite3_stmt* doc = nullptr;
    sqlite3_stmt* field = nullptr;
    sqlite3_stmt* seqRead = nullptr;
    sqlite3_stmt* seqWrite = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO docs(path, collection, id, data, version, updated_ms, id_collection) "
                       "VALUES(?, ?, ?, ?, ?, ?, ?) ON CONFLICT(path) DO UPDATE SET data = excluded.data, "
                       "version = excluded.version, updated_ms = excluded.updated_ms",
                       -1, &doc, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT OR IGNORE INTO doc_fields(collection, field, kind, vkey, path) VALUES(?, ?, ?, ?, ?)",
                       -1, &field, nullptr);
    sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key = 'commit_seq'", -1, &seqRead, nullptr);
    sqlite3_prepare_v2(db, "UPDATE meta SET value = ? WHERE key = 'commit_seq'", -1, &seqWrite, nullptr);
    const QByteArray group = collection.mid(collection.lastIndexOf('/') + 1);
    for (size_t start = 0; start < rows.size(); start += static_cast<size_t>(batchSize)) {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        const qint64 seq = (sqlite3_step(seqRead) == SQLITE_ROW ? sqlite3_column_int64(seqRead, 0) : 0) + 1;
        sqlite3_reset(seqRead);
        const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
        for (size_t i = start; i < rows.size() && i < start + static_cast<size_t>(batchSize); ++i) {
            const RawRow& r = rows[i];
            sqlite3_bind_text(doc, 1, r.path.constData(), int(r.path.size()), SQLITE_STATIC);
            sqlite3_bind_text(doc, 2, collection.constData(), int(collection.size()), SQLITE_STATIC);
            sqlite3_bind_text(doc, 3, r.id.constData(), int(r.id.size()), SQLITE_STATIC);
            sqlite3_bind_blob(doc, 4, r.json.constData(), int(r.json.size()), SQLITE_STATIC);
            sqlite3_bind_int64(doc, 5, seq);
            sqlite3_bind_int64(doc, 6, nowMs);
            sqlite3_bind_text(doc, 7, group.constData(), int(group.size()), SQLITE_STATIC);
            sqlite3_step(doc);
            sqlite3_reset(doc);
            for (const auto& [f, k, kind] : r.fields) {
                sqlite3_bind_text(field, 1, collection.constData(), int(collection.size()), SQLITE_STATIC);
                sqlite3_bind_text(field, 2, f.constData(), int(f.size()), SQLITE_STATIC);
                sqlite3_bind_int(field, 3, kind);
                sqlite3_bind_text(field, 4, k.constData(), int(k.size()), SQLITE_STATIC);
                sqlite3_bind_text(field, 5, r.path.constData(), int(r.path.size()), SQLITE_STATIC);
                sqlite3_step(field);
                sqlite3_reset(field);
            }
        }
        sqlite3_bind_int64(seqWrite, 1, seq);
        sqlite3_step(seqWrite);
        sqlite3_reset(seqWrite);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(doc);
    sqlite3_finalize(field);
    sqlite3_finalize(seqRead);
    sqlite3_finalize(seqWrite);
}

void BM_LimitRawSqliteBatchedWrites(benchmark::State& state) {
    const auto rows = rawRows(kWrites, 1000, "sales");
    for (auto _ : state) {
        state.PauseTiming();
        auto raw = std::make_unique<RawDb>();
        state.ResumeTiming();
        rawInsert(raw->db, rows, "shops/S/sales", static_cast<int>(state.range(0)));
        state.PauseTiming();
        raw.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kWrites);
}
BENCHMARK(BM_LimitRawSqliteBatchedWrites)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3);

// The 100,000 rows of the big collection, written by SQLite alone.
RawDb& bigRaw() {
    static RawDb raw;
    static const bool filled = [] {
        rawInsert(raw.db, rawRows(100000, 10000, "big"), "shops/S/big", 1000);
        return true;
    }();
    (void)filled;
    return raw;
}

// Looks up `n` router values from `first` on, as the query does with SQLite alone.
class RawLookup {
public:
    RawLookup() {
        sqlite3_prepare_v2(bigRaw().db,
                           "SELECT d.path, d.data, d.version FROM doc_fields f JOIN docs d ON d.path = f.path "
                           "WHERE f.collection = ? AND f.field = ? AND f.kind = 0 AND f.vkey = ?",
                           -1, &q_, nullptr);
    }
    ~RawLookup() { sqlite3_finalize(q_); }
    RawLookup(const RawLookup&) = delete;
    RawLookup& operator=(const RawLookup&) = delete;
    qint64 run(int first, int n) {
        qint64 bytes = 0;
        for (int i = first; i < first + n; ++i) {
            const QByteArray key = QStringLiteral("sr%1").arg(i % 10000).toUtf8();
            sqlite3_bind_text(q_, 1, "shops/S/big", -1, SQLITE_STATIC);
            sqlite3_bind_text(q_, 2, "router", -1, SQLITE_STATIC);
            sqlite3_bind_text(q_, 3, key.constData(), int(key.size()), SQLITE_STATIC);
            while (sqlite3_step(q_) == SQLITE_ROW) bytes += sqlite3_column_bytes(q_, 1);
            sqlite3_reset(q_);
        }
        return bytes;
    }

private:
    sqlite3_stmt* q_ = nullptr;
};

void BM_LimitRawSqliteIndexedLookup(benchmark::State& state) {
    RawLookup lookup;
    int i = 0;
    qint64 bytes = 0;
    for (auto _ : state) bytes += lookup.run(i++, 1);
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_LimitRawSqliteIndexedLookup)->Unit(benchmark::kMillisecond);

// A figure and its floor measured in turn, round after round, so that the
// machine's other work weighs alike on both; the order alternates, and each
// side's figure is the median of its rounds.
struct Timed {
    double wallMs = 0;
    double cpuMs = 0;
};

template <typename Fn>
Timed timed(Fn&& fn) {
    const auto wall = std::chrono::steady_clock::now();
    const double cpu = qm::bench::processCpuNs();
    fn();
    const double cpuNs = qm::bench::processCpuNs() - cpu;
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count(), cpuNs / 1e6};
}

using qm::bench::median;

struct InTurn {
    std::string figure, floor;
    double target; // 0: none
    qm::bench::FloorReporter::Time time;
    double perRound; // what one round does, for the figures per call
    std::vector<Timed> figureRounds, floorRounds;
};

std::vector<InTurn>& inTurnResults() {
    static std::vector<InTurn> results;
    return results;
}

// Runs `rounds` rounds of figure() and floor(), each timed alone after its
// prepare() (untimed), alternating which goes first.
template <typename Figure, typename Floor>
InTurn inTurn(int rounds, Figure&& figure, Floor&& floor) {
    InTurn r;
    for (int k = 0; k < rounds; ++k) {
        if (k % 2) {
            r.floorRounds.push_back(floor());
            r.figureRounds.push_back(figure());
        } else {
            r.figureRounds.push_back(figure());
            r.floorRounds.push_back(floor());
        }
    }
    return r;
}

void reportInTurn(benchmark::State& state, InTurn r) {
    using Time = qm::bench::FloorReporter::Time;
    const auto pick = [&](const std::vector<Timed>& v) {
        std::vector<double> ms;
        for (const auto& t : v) ms.push_back(r.time == Time::cpu ? t.cpuMs : t.wallMs);
        return median(ms);
    };
    state.counters["figure_ms"] = pick(r.figureRounds) / r.perRound;
    state.counters["floor_ms"] = pick(r.floorRounds) / r.perRound;
    state.counters["ratio"] = pick(r.figureRounds) / pick(r.floorRounds);
    inTurnResults().push_back(std::move(r));
}

// The store's batched writes beside the bare loop, each round on a fresh
// file (made and closed untimed).
void BM_BatchedWritesInTurn(benchmark::State& state) {
    const int batchSize = static_cast<int>(state.range(0));
    const auto batches = saleBatches(batchSize);
    const auto rows = rawRows(kWrites, 1000, "sales");
    for (auto _ : state) {
        InTurn r = inTurn(
            21,
            [&] {
                Store store;
                return timed([&] { storeWrites(store, batches); });
            },
            [&] {
                RawDb raw;
                return timed([&] { rawInsert(raw.db, rows, "shops/S/sales", batchSize); });
            });
        r.figure = "BM_BatchedWrites/" + std::to_string(batchSize);
        r.floor = "BM_LimitRawSqliteBatchedWrites/" + std::to_string(batchSize);
        r.target = 1.1;
        r.time = qm::bench::FloorReporter::Time::real;
        r.perRound = 1;
        reportInTurn(state, std::move(r));
    }
}
BENCHMARK(BM_BatchedWritesInTurn)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

// The indexed query beside the bare lookup: rounds of the same values, after
// a round of each to warm the caches.
void BM_IndexedEqualityQueryInTurn(benchmark::State& state) {
    constexpr int kPerRound = 2000;
    auto& store = bigStore();
    RawLookup lookup;
    qint64 found = 0;
    int first = 0;
    const auto query = [&] {
        return timed([&] {
            for (int i = first; i < first + kPerRound; ++i) {
                Query q(QStringLiteral("shops/S/big"));
                q.whereEqual(QStringLiteral("router"), QStringLiteral("r%1").arg(i % 10000));
                found += QCoro::waitFor(store.cloud->documents().query(q)).size();
            }
        });
    };
    const auto bare = [&] { return timed([&] { benchmark::DoNotOptimize(lookup.run(first, kPerRound)); }); };
    for (auto _ : state) {
        inTurn(1, query, bare);
        InTurn r = inTurn(
            21, [&] { return query(); },
            [&] {
                const Timed t = bare();
                first += kPerRound; // the next round, new values for both
                return t;
            });
        r.figure = "BM_IndexedEqualityQuery";
        r.floor = "BM_LimitRawSqliteIndexedLookup";
        r.target = 2.0;
        r.time = qm::bench::FloorReporter::Time::cpu;
        r.perRound = kPerRound;
        reportInTurn(state, std::move(r));
    }
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_IndexedEqualityQueryInTurn)->Unit(benchmark::kMillisecond)->Iterations(1);

void printInTurn() {
    using Time = qm::bench::FloorReporter::Time;
    std::printf("Figures beside their floors measured in turn (load average %s):\n",
                qm::bench::FloorReporter::loadAverage().c_str());
    for (const InTurn& r : inTurnResults()) {
        for (const Time time : {Time::cpu, Time::real}) {
            std::vector<double> a, b, each;
            for (std::size_t k = 0; k < r.figureRounds.size(); ++k) {
                const double x = time == Time::cpu ? r.figureRounds[k].cpuMs : r.figureRounds[k].wallMs;
                const double y = time == Time::cpu ? r.floorRounds[k].cpuMs : r.floorRounds[k].wallMs;
                a.push_back(x);
                b.push_back(y);
                each.push_back(x / y);
            }
            const double ratio = median(a) / median(b);
            const double least = *std::min_element(a.begin(), a.end()) / *std::min_element(b.begin(), b.end());
            std::sort(each.begin(), each.end());
            std::printf("  %s: %.4f ms %s, floor %s: %.4f ms, %.2fx (median of %zu rounds in turn; the least of each "
                        "%.2fx; rounds %.2f-%.2fx)",
                        r.figure.c_str(), median(a) / r.perRound, time == Time::cpu ? "CPU" : "wall", r.floor.c_str(),
                        median(b) / r.perRound, ratio, a.size(), least, each.front(), each.back());
            if (r.target > 0 && time == r.time)
                std::printf(" (target under %.2fx) %s", r.target, ratio < r.target ? "within" : "OVER");
            std::printf("\n");
        }
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    using Floors = qm::bench::FloorReporter;
    // Each benchmark alone, one after the other: the machine's other work
    // weighs on each side differently, so their targets are judged on the
    // figures measured in turn (printed after these). The query neither
    // writes nor waits: its CPU time is its figure.
    Floors floors(
        {{"BM_IndexedEqualityQuery", "BM_LimitRawSqliteIndexedLookup", 0, Floors::Time::cpu},
         {"BM_IndexedEqualityQuery", "BM_LimitRawSqliteIndexedLookup", 0, Floors::Time::real},
         {"BM_BatchedWrites/500/iterations:3", "BM_LimitRawSqliteBatchedWrites/500/iterations:3", 0,
          Floors::Time::real},
         {"BM_BatchedWrites/500/iterations:3", "BM_LimitRawSqliteBatchedWrites/500/iterations:3", 0, Floors::Time::cpu},
         {"BM_ReadStoredUses", "BM_LimitQtJsonReadStoredUses", 0, Floors::Time::cpu}});
    benchmark::RunSpecifiedBenchmarks(&floors);
    floors.printFloors();
    printInTurn();
    benchmark::Shutdown();
    return 0;
}

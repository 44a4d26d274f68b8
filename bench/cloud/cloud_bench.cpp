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

#include <memory>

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

void BM_BatchedWrites(benchmark::State& state) {
    const int total = 10000;
    const int batchSize = static_cast<int>(state.range(0));
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Store store;
        ++round;
        state.ResumeTiming();
        for (int start = 0; start < total; start += batchSize) {
            WriteBatch batch;
            for (int i = start; i < start + batchSize && i < total; ++i) {
                batch.set(QStringLiteral("shops/S/sales/%1-%2").arg(round).arg(i), saleDoc(i, 1000));
            }
            QCoro::waitFor(store.cloud->documents().commit(batch));
        }
    }
    state.SetItemsProcessed(state.iterations() * total);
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
    const int total = 10000;
    const auto rows = rawRows(total, 1000, "sales");
    for (auto _ : state) {
        state.PauseTiming();
        RawDb raw;
        state.ResumeTiming();
        rawInsert(raw.db, rows, "shops/S/sales", static_cast<int>(state.range(0)));
    }
    state.SetItemsProcessed(state.iterations() * total);
}
BENCHMARK(BM_LimitRawSqliteBatchedWrites)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LimitRawSqliteIndexedLookup(benchmark::State& state) {
    static RawDb raw;
    static const bool filled = [] {
        rawInsert(raw.db, rawRows(100000, 10000, "big"), "shops/S/big", 1000);
        return true;
    }();
    (void)filled;
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(raw.db,
                       "SELECT d.path, d.data, d.version FROM doc_fields f JOIN docs d ON d.path = f.path "
                       "WHERE f.collection = ? AND f.field = ? AND f.kind = 0 AND f.vkey = ?",
                       -1, &q, nullptr);
    int i = 0;
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray key = QStringLiteral("sr%1").arg(i++ % 10000).toUtf8();
        sqlite3_bind_text(q, 1, "shops/S/big", -1, SQLITE_STATIC);
        sqlite3_bind_text(q, 2, "router", -1, SQLITE_STATIC);
        sqlite3_bind_text(q, 3, key.constData(), int(key.size()), SQLITE_STATIC);
        while (sqlite3_step(q) == SQLITE_ROW) bytes += sqlite3_column_bytes(q, 1);
        sqlite3_reset(q);
    }
    sqlite3_finalize(q);
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_LimitRawSqliteIndexedLookup)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    using Floors = qm::bench::FloorReporter;
    // The query neither writes nor waits: its CPU time is its figure, where
    // the wall time of 0.02 ms is mostly the machine's other work.
    Floors floors(
        {{"BM_IndexedEqualityQuery", "BM_LimitRawSqliteIndexedLookup", 2.0, Floors::Time::cpu},
         {"BM_IndexedEqualityQuery", "BM_LimitRawSqliteIndexedLookup", 0, Floors::Time::real},
         {"BM_BatchedWrites/500/iterations:3", "BM_LimitRawSqliteBatchedWrites/500/iterations:3", 1.1,
          Floors::Time::real},
         {"BM_BatchedWrites/500/iterations:3", "BM_LimitRawSqliteBatchedWrites/500/iterations:3", 0, Floors::Time::cpu},
         {"BM_ReadStoredUses", "BM_LimitQtJsonReadStoredUses", 0, Floors::Time::cpu}});
    benchmark::RunSpecifiedBenchmarks(&floors);
    floors.printFloors();
    benchmark::Shutdown();
    return 0;
}

// The embedded document store: batched writes and an indexed equality query,
// through the public API with the access rules on (a signed-in shop owner).

#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/embedded/embedded_document_store.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

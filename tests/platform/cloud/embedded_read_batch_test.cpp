// Reads of one use case started together share one read of the embedded
// store's file: one state of it, whatever another connection writes meanwhile.

#include "tests/platform/cloud/cloud_test_support.h"

#include "platform/cloud/embedded/embedded_document_store.h"
#include "platform/cloud/read_batch.h"

#include <optional>

namespace qm::cloudtest {
namespace {

TEST(EmbeddedReadBatch, ReadsInsideABatchSeeOneStateOfTheFileAndLaterReadsTheNewOne) {
    EmbeddedBackend backend;
    DocumentStore& store = backend.docs();
    // Another connection to the same file: another device's program.
    EmbeddedCloud other(
        EmbeddedCloud::Options{backend.dir.filePath(QStringLiteral("cloud.sqlite")), &backend.clock, kTestIterations});
    const QString sales = QStringLiteral("shops/S/sales");
    const auto add = [&](const QString& id) {
        other.embeddedDocuments().commitTrusted(
            WriteBatch().set(sales + QLatin1Char('/') + id, {{QStringLiteral("shop_id"), QStringLiteral("S")}}));
    };
    add(QStringLiteral("a"));

    // Each form of read: how many sales it finds, and whether it finds `id`.
    struct Seen {
        qsizetype queried = 0;
        qsizetype visited = 0;
        bool got = false;
        bool operator==(const Seen&) const = default;
    };
    const auto seen = [&](const QString& id) {
        Seen s;
        s.queried =
            waitTask(store.query(Query(sales).whereEqual(QStringLiteral("shop_id"), QStringLiteral("S")))).size();
        FoundDocumentVisitor count = [&](const FoundDocument&) { ++s.visited; };
        waitTask(store.forEach(Query(sales).whereEqual(QStringLiteral("shop_id"), QStringLiteral("S")), count));
        s.got = waitTask(store.get(sales + QLatin1Char('/') + id)).exists;
        return s;
    };

    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "in one batch" : "each read alone");
        const QString id = batched ? QStringLiteral("c") : QStringLiteral("b");
        std::optional<ReadBatch> batch;
        if (batched) batch.emplace(store);
        const Seen before = seen(id);
        add(id);
        const Seen during = seen(id);
        batch.reset();
        const Seen after = seen(id);
        EXPECT_EQ(after.queried, before.queried + 1);
        EXPECT_EQ(after.visited, before.visited + 1);
        EXPECT_TRUE(after.got);
        EXPECT_EQ(during == before, batched) << "a batch keeps the state of its first read";
        EXPECT_EQ(during == after, !batched);
    }

    // Batches nest: the outer one's state holds until it ends; then the store
    // writes as before.
    {
        ReadBatch outer(store);
        const Seen before = seen(QStringLiteral("d"));
        { ReadBatch inner(store); }
        add(QStringLiteral("d"));
        EXPECT_EQ(seen(QStringLiteral("d")), before);
    }
    EXPECT_TRUE(seen(QStringLiteral("d")).got);
    waitTask(store.set(sales + QStringLiteral("/e"), {{QStringLiteral("shop_id"), QStringLiteral("S")}}));
    EXPECT_EQ(seen(QStringLiteral("e")).queried, 5);
}

} // namespace
} // namespace qm::cloudtest

// Reads of stored rows split over read connections: every part reads the
// state the read's own connection reads, or the read does that part itself;
// a part that fails fails the read.

#include "tests/platform/cloud/cloud_test_support.h"

#include "platform/cloud/embedded/embedded_database.h"
#include "platform/cloud/embedded/embedded_document_store.h"

#include <QTimeZone>

#include <algorithm>
#include <memory>

namespace qm::cloudtest {
namespace {

const QString kUses = QStringLiteral("shops/S/routers/a/uses");

// The uses of router a, b, ... by its place.
QString usesOf(int router) { return QStringLiteral("shops/S/routers/%1/uses").arg(QChar(u'a' + router)); }

// Paths as the sink takes them back, and how many parts it took.
class PathSink final : public StoredRowSink {
public:
    void row(const StoredRow& r) override {
        atMost << r.atMost;
        paths << *r.collection + QLatin1Char('/') + QString::fromUtf8(r.id.data(), qsizetype(r.id.size()));
    }
    void document(const FoundDocument& d) override { paths << d.path(); }
    std::unique_ptr<StoredRowSink> part() override { return std::make_unique<PathSink>(); }
    void take(StoredRowSink& part) override {
        paths += static_cast<PathSink&>(part).paths;
        ++taken;
    }
    QStringList paths;
    // The rows' bounds as handed over, of this sink's own rows.
    QSet<qsizetype> atMost;
    int taken = 0;
};

Query usesOfShop() { return Query::collectionGroup(QStringLiteral("uses")).whereEqual("shop_id", "S"); }

QStringList readInParts(DocumentStore& store, int* taken = nullptr) {
    auto sink = std::make_shared<PathSink>();
    waitTask(store.forEachStoredInParts(usesOfShop(), sink));
    if (taken) *taken = sink->taken;
    return sink->paths;
}

// The uses of `routers` routers (a, b, ...), `n` each.
void seedRouters(DocumentStore& store, int routers, int n) {
    WriteBatch batch;
    for (int r = 0; r < routers; ++r)
        for (int i = 0; i < n; ++i)
            batch.set(usesOf(r) + QStringLiteral("/%1").arg(i * 2, 3, 10, QLatin1Char('0')), {{"shop_id", "S"}, {"n", i}});
    waitTask(store.commit(batch));
}

// A write of another connection after the read began and before its other
// readers start is seen by none of them, neither in the rows nor in what the
// rows are counted as; the next read sees it. Over one collection and over
// several, whose counting is shared among the readers.
TEST(EmbeddedPartedReads, ACommitBeforeTheOtherReadersStartIsNotRead) {
    for (const int routers : {1, 3}) {
        SCOPED_TRACE(routers);
        std::unique_ptr<EmbeddedCloud> other;
        int hooks = 0;
        PartedEmbeddedBackend backend([&] {
            if (hooks++ > 0) return;
            // Into the middle of every range, one gone, one changed.
            WriteBatch w;
            for (int r = 0; r < routers; ++r) {
                for (int i = 0; i < 40; ++i)
                    w.set(usesOf(r) + QStringLiteral("/%1x").arg(i * 2, 3, 10, QLatin1Char('0')), {{"shop_id", "S"}});
                w.remove(usesOf(r) + QStringLiteral("/010"));
                w.set(usesOf(r) + QStringLiteral("/012"), {{"shop_id", "S"}, {"n", 99}});
            }
            other->embeddedDocuments().commitTrusted(w);
        });
        other = std::make_unique<EmbeddedCloud>(EmbeddedCloud::Options{
            backend.dir.filePath(QStringLiteral("cloud.sqlite")), &backend.clock, kTestIterations});
        seedRouters(backend.docs(), routers, 40);
        QStringList before;
        StoredRowVisitor each = [&](const StoredRow& r) {
            before << *r.collection + QLatin1Char('/') + QString::fromUtf8(r.id.data(), qsizetype(r.id.size()));
        };
        FoundDocumentVisitor doc = [&](const FoundDocument& d) { before << d.path(); };
        waitTask(backend.docs().forEachStored(usesOfShop(), each, doc));
        ASSERT_EQ(before.size(), 40 * routers);

        auto sink = std::make_shared<PathSink>();
        waitTask(backend.docs().forEachStoredInParts(usesOfShop(), sink));
        EXPECT_EQ(sink->paths, before) << "the state the read began on, each row once";
        EXPECT_EQ(hooks, 1);
        EXPECT_EQ(sink->taken, 0) << "no part of a later commit is taken";
        EXPECT_EQ(sink->atMost, QSet<qsizetype>{qsizetype(before.size())})
            << "the rows are counted as of the read's commit";

        int taken = -1;
        const QStringList after = readInParts(backend.docs(), &taken);
        EXPECT_EQ(after.size(), (40 + 40 - 1) * routers);
        EXPECT_FALSE(after.contains(kUses + QStringLiteral("/010")));
        EXPECT_TRUE(after.contains(kUses + QStringLiteral("/010x")));
        EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
        EXPECT_GT(taken, 0) << "with no write between, the parts are taken";
    }
}

// A part whose reader fails fails the whole read with the store's typed
// failure, and no part is taken.
TEST(EmbeddedPartedReads, APartThatFailsFailsTheRead) {
    std::unique_ptr<EmbeddedDatabase> other;
    PartedEmbeddedBackend backend([&] {
        // The documents' table gone for every connection that reads after now
        // (no commit counted: the readers read on).
        other->exec(QStringLiteral("ALTER TABLE docs RENAME TO docs_moved"));
    });
    seedRouters(backend.docs(), 1, 20);
    other = std::make_unique<EmbeddedDatabase>(backend.dir.filePath(QStringLiteral("cloud.sqlite")));
    auto sink = std::make_shared<PathSink>();
    EXPECT_EQ(codeOf([&] { waitTask(backend.docs().forEachStoredInParts(usesOfShop(), sink)); }), codes::kInternal);
    EXPECT_EQ(sink->taken, 0);
}

// Over several collections, each reader counts a share of them first: one
// that fails there fails the read as a part does, with no part taken.
TEST(EmbeddedPartedReads, AReaderThatFailsCountingFailsTheRead) {
    for (const char* gone : {"docs", "doc_fields"}) {
        SCOPED_TRACE(gone);
        std::unique_ptr<EmbeddedDatabase> other;
        PartedEmbeddedBackend backend([&] {
            other->exec(QStringLiteral("ALTER TABLE %1 RENAME TO moved").arg(QLatin1String(gone)));
        });
        seedRouters(backend.docs(), 3, 20);
        other = std::make_unique<EmbeddedDatabase>(backend.dir.filePath(QStringLiteral("cloud.sqlite")));
        auto sink = std::make_shared<PathSink>();
        EXPECT_EQ(codeOf([&] { waitTask(backend.docs().forEachStoredInParts(usesOfShop(), sink)); }),
                  codes::kInternal);
        EXPECT_EQ(sink->taken, 0);
    }
}

} // namespace
} // namespace qm::cloudtest

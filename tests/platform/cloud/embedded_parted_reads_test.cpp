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

// Paths as the sink takes them back, and how many parts it took.
class PathSink final : public StoredRowSink {
public:
    void row(const StoredRow& r) override {
        paths << *r.collection + QLatin1Char('/') + QString::fromUtf8(r.id.data(), qsizetype(r.id.size()));
    }
    void document(const FoundDocument& d) override { paths << d.path(); }
    std::unique_ptr<StoredRowSink> part() override { return std::make_unique<PathSink>(); }
    void take(StoredRowSink& part) override {
        paths += static_cast<PathSink&>(part).paths;
        ++taken;
    }
    QStringList paths;
    int taken = 0;
};

Query usesOfShop() { return Query::collectionGroup(QStringLiteral("uses")).whereEqual("shop_id", "S"); }

QStringList readInParts(DocumentStore& store, int* taken = nullptr) {
    auto sink = std::make_shared<PathSink>();
    waitTask(store.forEachStoredInParts(usesOfShop(), sink));
    if (taken) *taken = sink->taken;
    return sink->paths;
}

void seed(DocumentStore& store, int n) {
    WriteBatch batch;
    for (int i = 0; i < n; ++i)
        batch.set(kUses + QStringLiteral("/%1").arg(i * 2, 3, 10, QLatin1Char('0')), {{"shop_id", "S"}, {"n", i}});
    waitTask(store.commit(batch));
}

// A write of another connection after the read began and before its other
// readers start is seen by none of them; the next read sees it.
TEST(EmbeddedPartedReads, ACommitBeforeTheOtherReadersStartIsNotRead) {
    std::unique_ptr<EmbeddedCloud> other;
    int hooks = 0;
    PartedEmbeddedBackend backend([&] {
        if (hooks++ > 0) return;
        // Into the middle of every range, one gone, one changed.
        WriteBatch w;
        for (int i = 0; i < 40; ++i) w.set(kUses + QStringLiteral("/%1x").arg(i * 2, 3, 10, QLatin1Char('0')), {{"shop_id", "S"}});
        w.remove(kUses + QStringLiteral("/010"));
        w.set(kUses + QStringLiteral("/012"), {{"shop_id", "S"}, {"n", 99}});
        other->embeddedDocuments().commitTrusted(w);
    });
    other = std::make_unique<EmbeddedCloud>(
        EmbeddedCloud::Options{backend.dir.filePath(QStringLiteral("cloud.sqlite")), &backend.clock, kTestIterations});
    seed(backend.docs(), 40);
    QStringList before;
    StoredRowVisitor each = [&](const StoredRow& r) {
        before << *r.collection + QLatin1Char('/') + QString::fromUtf8(r.id.data(), qsizetype(r.id.size()));
    };
    FoundDocumentVisitor doc = [&](const FoundDocument& d) { before << d.path(); };
    waitTask(backend.docs().forEachStored(usesOfShop(), each, doc));
    ASSERT_EQ(before.size(), 40);

    int taken = -1;
    EXPECT_EQ(readInParts(backend.docs(), &taken), before) << "the state the read began on, each row once";
    EXPECT_EQ(hooks, 1);
    EXPECT_EQ(taken, 0) << "no part of a later commit is taken";

    const QStringList after = readInParts(backend.docs(), &taken);
    EXPECT_EQ(after.size(), 40 + 40 - 1);
    EXPECT_FALSE(after.contains(kUses + QStringLiteral("/010")));
    EXPECT_TRUE(after.contains(kUses + QStringLiteral("/010x")));
    EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
    EXPECT_GT(taken, 0) << "with no write between, the parts are taken";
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
    seed(backend.docs(), 20);
    other = std::make_unique<EmbeddedDatabase>(backend.dir.filePath(QStringLiteral("cloud.sqlite")));
    auto sink = std::make_shared<PathSink>();
    EXPECT_EQ(codeOf([&] { waitTask(backend.docs().forEachStoredInParts(usesOfShop(), sink)); }), codes::kInternal);
    EXPECT_EQ(sink->taken, 0);
}

} // namespace
} // namespace qm::cloudtest

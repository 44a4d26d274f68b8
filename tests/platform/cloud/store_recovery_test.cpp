// A damaged store: reported and never replaced unasked, set aside unchanged,
// and what is whole of it read back into the new store.

#include "tests/platform/cloud/cloud_test_support.h"
#include "tests/support/damaged_store.h"

#include "core/utils/app_paths.h"
#include "platform/cloud/document_model.h"
#include "platform/cloud/embedded/embedded_database.h"
#include "platform/cloud/embedded/store_salvage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace qm::cloudtest {
namespace store_recovery_tests {
namespace {

class DamagedDefaultStore : public ::testing::Test {
protected:
    QTemporaryDir dir;
    void SetUp() override {
        AppPaths::setAppSupportDirOverride(dir.path());
        Cloud::resetInstance();
        QDir().mkpath(QFileInfo(file()).absolutePath());
    }
    void TearDown() override {
        Cloud::resetInstance();
        AppPaths::setAppSupportDirOverride(QString());
    }
    static QString file() { return EmbeddedCloud::defaultFilePath(); }
    QString aside() const { return file() + QStringLiteral(".corrupt-20261216-093000"); }
    QStringList setAside() const {
        return QDir(QFileInfo(file()).absolutePath())
            .entryList({QStringLiteral("quillmeade_cloud.sqlite.corrupt-*")}, QDir::Files);
    }
    // The documents on pages 1..pages of the store before its cut: SQLite's
    // own page statistics of the copy kept then.
    qint64 documentsOnPages(qint64 pages) const {
        const QString copy = dir.filePath(QStringLiteral("whole.sqlite"));
        const QString name = QStringLiteral("page_stats");
        qint64 n = -1;
        {
            auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(copy);
            if (db.open()) {
                QSqlQuery q(db);
                // An index tree (the documents are WITHOUT ROWID) holds entries in its inner pages too.
                q.prepare(QStringLiteral("SELECT sum(ncell) FROM dbstat WHERE name = 'docs' AND pageno <= ?"));
                q.addBindValue(pages);
                if (q.exec() && q.next()) n = q.value(0).toLongLong();
            }
        }
        QSqlDatabase::removeDatabase(name);
        return n;
    }
    static qint64 countOf(EmbeddedCloud& c, const QString& group) {
        return qint64(c.embeddedDocuments().queryTrusted(Query::collectionGroup(group)).size());
    }
};

// A store cut to 60 % of its size with 3,000 sales: the open only reports it;
// the replacement keeps the damaged bytes as they were and reads back every
// record that is whole, each as it was written, and counts them by kind.
TEST_F(DamagedDefaultStore, ACutStoreIsReportedThenReadBackIntoTheNewStore) {
    const auto written = test::writeShopStore(file());
    ASSERT_TRUE(QFile::copy(file(), dir.filePath(QStringLiteral("whole.sqlite"))));
    ASSERT_TRUE(test::cutFile(file(), 0.6));
    // The documents the kept pages hold, as SQLite counts them in the whole file.
    const qint64 kept = documentsOnPages(QFileInfo(file()).size() / 4096);
    const QByteArray damaged = test::fileBytes(file());

    EXPECT_EQ(codeOf([] { EmbeddedCloud::openDefault(); }), codes::kDataLoss);
    EXPECT_TRUE(setAside().isEmpty()) << "the store was set aside before the shop was asked";
    EXPECT_EQ(test::fileBytes(file()), damaged);

    const auto recovered = EmbeddedCloud::replaceDamagedDefault(aside(), true);
    EXPECT_EQ(test::fileBytes(aside()), damaged) << "the damaged bytes were not kept as they were";
    ASSERT_TRUE(Cloud::hasInstance());
    auto& store = dynamic_cast<EmbeddedCloud&>(Cloud::instance());
    EXPECT_TRUE(recovered.fileReadable);
    // Every document on a kept page, also those whose parent page was cut off.
    EXPECT_EQ(recovered.total(), kept);
    const qint64 sales = recovered.count(EmbeddedCloud::kSales);
    EXPECT_GT(sales, 1000) << "most of the sales' pages are there";
    EXPECT_LT(sales, 3000) << "a cut file cannot hold every sale";
    EXPECT_EQ(countOf(store, QStringLiteral("sales")), sales);
    EXPECT_EQ(recovered.count(EmbeddedCloud::kShops) + recovered.count(EmbeddedCloud::kRouters) +
                  recovered.count(EmbeddedCloud::kMembers) + recovered.count(EmbeddedCloud::kOther) + sales,
              recovered.total());
    for (const auto& doc : store.embeddedDocuments().queryTrusted(Query(QStringLiteral("routers"))).docs)
        EXPECT_EQ(doc.data.value(QStringLiteral("password")).toString(),
                  written.at(doc.path).value(QStringLiteral("password")).toString())
            << "a router's secret read back does not open with the store's key";
    for (const auto& doc :
         store.embeddedDocuments().queryTrusted(Query::collectionGroup(QStringLiteral("sales"))).docs) {
        const auto it = written.find(doc.path);
        ASSERT_NE(it, written.end()) << doc.path.toStdString();
        EXPECT_EQ(doc.data, it->second) << doc.path.toStdString();
    }
    // The field index is whole again: a query by field finds the sales read back.
    const auto byRouter = store.embeddedDocuments().queryTrusted(
        Query::collectionGroup(QStringLiteral("sales")).whereEqual(QStringLiteral("router_id"), QStringLiteral("r1")));
    EXPECT_GT(byRouter.size(), 0);
    // New sales go into the new store, which opens again as sound.
    store.embeddedDocuments().commitTrusted(WriteBatch().set(test::saleBatchPath(1, 9000), {{"total", 500}}));
    Cloud::resetInstance();
    auto reopened = EmbeddedCloud::openDefault();
    EXPECT_EQ(countOf(*reopened, QStringLiteral("sales")), sales + 1);
}

// Starting empty knowing it: the damaged file is kept as it was, the new store holds nothing.
TEST_F(DamagedDefaultStore, StartingEmptyKeepsTheDamagedFileAndReadsNothingBack) {
    test::writeShopStore(file(), {1, 1, 200});
    ASSERT_TRUE(test::cutFile(file(), 0.6));
    const QByteArray damaged = test::fileBytes(file());
    const auto recovered = EmbeddedCloud::replaceDamagedDefault(aside(), false);
    EXPECT_EQ(recovered.total(), 0);
    EXPECT_EQ(test::fileBytes(aside()), damaged);
    EXPECT_EQ(countOf(dynamic_cast<EmbeddedCloud&>(Cloud::instance()), QStringLiteral("sales")), 0);
}

// A file that is no database at all: set aside, nothing to read back.
TEST_F(DamagedDefaultStore, AFileWithNoDatabaseInItIsSetAsideWithNothingToReadBack) {
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(8192, '\x33'));
    f.close();
    EXPECT_EQ(codeOf([] { EmbeddedCloud::openDefault(); }), codes::kDataLoss);
    const auto recovered = EmbeddedCloud::replaceDamagedDefault(aside(), true);
    EXPECT_FALSE(recovered.fileReadable);
    EXPECT_EQ(recovered.total(), 0);
    EXPECT_EQ(setAside(), QStringList{QFileInfo(aside()).fileName()});
    dynamic_cast<EmbeddedCloud&>(Cloud::instance())
        .embeddedDocuments()
        .commitTrusted(WriteBatch().set(QStringLiteral("shops/S"), {{"name", "new"}}));
}

// A store that cannot be set aside is not replaced: the damaged file stays
// where it was and is found again at the next open.
TEST_F(DamagedDefaultStore, AStoreThatCannotBeSetAsideIsNotReplaced) {
    test::writeShopStore(file(), {1, 1, 200});
    ASSERT_TRUE(test::cutFile(file(), 0.6));
    const QByteArray damaged = test::fileBytes(file());
    // The aside name is taken by a folder that is not empty: the rename fails, as root too.
    ASSERT_TRUE(QDir().mkpath(aside() + QStringLiteral("/taken")));
    EXPECT_THROW(EmbeddedCloud::replaceDamagedDefault(aside(), true), CloudException);
    EXPECT_FALSE(Cloud::hasInstance());
    EXPECT_EQ(test::fileBytes(file()), damaged);
    EXPECT_EQ(codeOf([] { EmbeddedCloud::openDefault(); }), codes::kDataLoss);
}

// A copy taken while the store was open (its log beside it) and then cut:
// the log's committed pages are read back too, and the copy is not changed.
TEST(StoreSalvage, TheLogBesideADamagedFileIsReadBack) {
    QTemporaryDir dir;
    const QString live = dir.filePath(QStringLiteral("live.sqlite"));
    const QString copy = dir.filePath(QStringLiteral("copy.sqlite"));
    FileStoreKey(EmbeddedCloud::keyFilePathFor(live)).key();
    EmbeddedCloud store(EmbeddedCloud::Options{live, nullptr, kTestIterations});
    store.database().exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
    WriteBatch batch;
    for (int s = 0; s < 400; ++s) batch.set(test::saleBatchPath(0, s), {{"total", s}});
    store.embeddedDocuments().commitTrusted(batch);
    store.database().exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    // The last sales are only in the log.
    store.embeddedDocuments().commitTrusted(WriteBatch().set(test::saleBatchPath(0, 5000), {{"total", 5000}}));
    ASSERT_GT(QFileInfo(live + QStringLiteral("-wal")).size(), 0);
    ASSERT_TRUE(QFile::copy(live, copy));
    ASSERT_TRUE(QFile::copy(live + QStringLiteral("-wal"), copy + QStringLiteral("-wal")));
    ASSERT_TRUE(test::cutFile(copy, 0.8));
    const QByteArray cut = test::fileBytes(copy);
    const QByteArray log = test::fileBytes(copy + QStringLiteral("-wal"));

    const std::vector<SalvageTable> docs = {
        {QStringLiteral("docs"),
         true,
         {SalvageColumn::text, SalvageColumn::text, SalvageColumn::text, SalvageColumn::blob, SalvageColumn::integer,
          SalvageColumn::integer, SalvageColumn::text}}};
    const auto read = salvageFile(copy, docs);
    QStringList paths;
    for (const auto& row : read.rows.at(QStringLiteral("docs"))) paths << row.values[0].toString();
    EXPECT_TRUE(paths.contains(test::saleBatchPath(0, 5000))) << "the log's sale was not read";
    EXPECT_GT(paths.size(), 200);
    EXPECT_EQ(paths.size(), QSet<QString>(paths.begin(), paths.end()).size()) << "a row was read twice";
    EXPECT_EQ(test::fileBytes(copy), cut);
    EXPECT_EQ(test::fileBytes(copy + QStringLiteral("-wal")), log);
}

// Bytes that are not a database, or only its first page, give what they hold and never fail.
TEST(StoreSalvage, BytesThatAreNotAWholeDatabaseGiveWhatTheyHold) {
    const std::vector<SalvageTable> docs = {{QStringLiteral("docs"), true, {SalvageColumn::text}}};
    for (const QByteArray& bytes : {QByteArray(), QByteArray("SQLite format 3"), QByteArray(4096, '\0'),
                                    QByteArray("SQLite format 3\0", 16) + QByteArray(5000, '\xff')}) {
        const auto read = salvageTables(bytes, docs);
        EXPECT_EQ(read.rows.count(QStringLiteral("docs")) ? read.rows.at(QStringLiteral("docs")).size() : 0u, 0u);
    }
}

} // namespace
} // namespace store_recovery_tests
} // namespace qm::cloudtest

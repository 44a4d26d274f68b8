#include "core/vouchers/voucher_service.h"
#include "core/utils/app_paths.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qm;

namespace {

// The sqlite3 shell's answer to `sql` on the database file.
QString sqliteShell(const QString& file, const QString& sql) {
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {file, sql});
    if (!p.waitForFinished(20'000) || p.exitCode() != 0)
        return QStringLiteral("<sqlite3 failed: ") + QString::fromUtf8(p.readAllStandardError()) + QLatin1Char('>');
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString tableText(const QString& table) {
    return QStringLiteral("CREATE TABLE ") + table +
           QStringLiteral(" (\n"
                          "        id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                          "        vid TEXT NOT NULL,\n"
                          "        uid TEXT NOT NULL,\n"
                          "        username TEXT NOT NULL,\n"
                          "        plan TEXT NOT NULL,\n"
                          "        date INTEGER NOT NULL,\n"
                          "        comment TEXT,\n"
                          "        router_id TEXT NOT NULL,\n"
                          "        used INTEGER NOT NULL DEFAULT 0,\n"
                          "        status TEXT DEFAULT 'unused',\n"
                          "        current_uptime INTEGER DEFAULT 0,\n"
                          "        fully_processed INTEGER NOT NULL DEFAULT 0\n"
                          "      );\n"
                          "CREATE INDEX idx_") +
           table + QStringLiteral("_username ON ") + table + QStringLiteral(" (username);\n");
}

Voucher voucher(const QString& code, int n) {
    Voucher v;
    v.vid = QStringLiteral("1765000000000_") + QString::number(n);
    v.uid = QStringLiteral("report-1");
    v.username = code;
    v.plan = QStringLiteral("Day Pass");
    v.date = 1'765'000'000'123LL + n;
    v.routerId = QStringLiteral("rt1");
    return v;
}

class VoucherDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
            << "the sqlite3 shell is needed (scripts/install-deps.sh installs it)";
        VoucherService::closeDatabase();
        AppPaths::setDatabasesDirOverride(QDir(dir.path()).filePath(QStringLiteral("databases")));
    }
    void TearDown() override {
        VoucherService::closeDatabase();
        AppPaths::setDatabasesDirOverride(QString());
    }
    QString file() const { return VoucherService::databasePath(); }
    qint64 rows(const QString& table) {
        QSqlQuery q(service.openDatabase());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table)) << q.lastError().text().toStdString();
        return q.next() ? q.value(0).toLongLong() : -1;
    }

    QTemporaryDir dir;
    VoucherService service;
};

} // namespace

TEST_F(VoucherDbTest, ANewFileHasTheSchemaAsWritten) {
    service.openDatabase();
    EXPECT_EQ(QFileInfo(file()).fileName(), QStringLiteral("voucher.db"));
    VoucherService::closeDatabase(); // the shell reads the file as the program left it

    EXPECT_EQ(sqliteShell(file(), QStringLiteral(".schema vouchers")), tableText(QStringLiteral("vouchers")));
    EXPECT_EQ(sqliteShell(file(), QStringLiteral(".schema virtual_vouchers")),
              tableText(QStringLiteral("virtual_vouchers")));
    const QString printJobs = sqliteShell(file(), QStringLiteral(".schema print_jobs"));
    EXPECT_TRUE(printJobs.startsWith(QStringLiteral("CREATE TABLE print_jobs (\n  id TEXT PRIMARY KEY,")))
        << printJobs.toStdString();
    EXPECT_TRUE(printJobs.contains(QStringLiteral("reprints TEXT NOT NULL DEFAULT '[]'\n);")));
    EXPECT_TRUE(printJobs.endsWith(
        QStringLiteral("CREATE INDEX idx_print_jobs_router_created ON print_jobs (router_id, created_at);\n")));
    EXPECT_EQ(sqliteShell(file(), QStringLiteral("PRAGMA user_version")), QStringLiteral("2\n"));

    // Opening again changes nothing.
    service.openDatabase();
    VoucherService::closeDatabase();
    EXPECT_EQ(sqliteShell(file(), QStringLiteral(".schema vouchers")), tableText(QStringLiteral("vouchers")));
}

TEST_F(VoucherDbTest, AVersionOneFileIsUpgradedWithItsRowsKept) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file()).absolutePath()));
    const QString v1 = VoucherService::createTableStatement(QStringLiteral("vouchers")) + QStringLiteral(";") +
                       VoucherService::createTableStatement(QStringLiteral("virtual_vouchers")) +
                       QStringLiteral(";INSERT INTO vouchers (vid, uid, username, plan, date, router_id) VALUES "
                                      "('1_1', 'r', 'OLD1', 'Day', 5, 'rt1'), ('1_2', 'r', 'OLD2', 'Day', 6, 'rt1');"
                                      "INSERT INTO virtual_vouchers (vid, uid, username, plan, date, router_id) "
                                      "VALUES ('2_1', 'r', 'V1', 'Week', 7, 'rt1');PRAGMA user_version = 1;");
    ASSERT_EQ(sqliteShell(file(), v1), QString());

    service.openDatabase();
    EXPECT_EQ(rows(QStringLiteral("vouchers")), 2);
    EXPECT_EQ(rows(QStringLiteral("virtual_vouchers")), 1);
    EXPECT_EQ(rows(QStringLiteral("print_jobs")), 0);
    service.insertBatchNow({voucher(QStringLiteral("NEW1"), 1)});
    VoucherService::closeDatabase();
    EXPECT_EQ(sqliteShell(file(), QStringLiteral("PRAGMA user_version")), QStringLiteral("2\n"));
    EXPECT_EQ(sqliteShell(file(), QStringLiteral("SELECT id, username FROM vouchers ORDER BY id")),
              QStringLiteral("1|OLD1\n2|OLD2\n3|NEW1\n"));
}

TEST_F(VoucherDbTest, RowsAreStoredAsTheRulesSay) {
    Voucher first = voucher(QStringLiteral("K7PQ"), 1);
    first.used = true;           // never stored as used
    first.fullyProcessed = true; // nor as processed
    Voucher second = voucher(QStringLiteral("M3XR"), 2);
    second.comment = QStringLiteral("Thank you!");
    second.uid = QString(); // an absent report id is stored empty
    test::run(service.insertBatch({first, second}));
    test::run(service.insertBatch({}, VoucherService::kVirtualVouchersTable));
    VoucherService::closeDatabase();
    EXPECT_EQ(
        sqliteShell(file(), QStringLiteral("SELECT id, vid, uid, username, plan, date, quote(comment), router_id, "
                                           "used, status, current_uptime, fully_processed FROM vouchers")),
        QStringLiteral("1|1765000000000_1|report-1|K7PQ|Day Pass|1765000000124|''|rt1|0|unused|0|0\n"
                       "2|1765000000000_2||M3XR|Day Pass|1765000000125|'Thank you!'|rt1|0|unused|0|0\n"));

    // A row with the same key replaces the old one; virtual batches have their own table.
    Voucher again = voucher(QStringLiteral("K7PQ"), 1);
    again.id = 1;
    again.status = QStringLiteral("sold");
    service.insertBatchNow({again});
    service.insertBatchNow({voucher(QStringLiteral("V1"), 1)}, VoucherService::kVirtualVouchersTable);
    EXPECT_EQ(rows(QStringLiteral("vouchers")), 2);
    EXPECT_EQ(rows(QStringLiteral("virtual_vouchers")), 1);
    VoucherService::closeDatabase();
    EXPECT_EQ(sqliteShell(file(), QStringLiteral("SELECT status FROM vouchers WHERE id = 1")),
              QStringLiteral("sold\n"));

    EXPECT_THROW(service.insertBatchNow({voucher(QStringLiteral("X"), 1)}, QStringLiteral("vouchers; DROP TABLE x")),
                 VoucherDatabaseException);
}

TEST_F(VoucherDbTest, AFailedBatchLeavesNoRowsBehind) {
    service.insertBatchNow({voucher(QStringLiteral("KEEP"), 1)});
    {
        QSqlQuery q(service.openDatabase());
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON vouchers WHEN NEW.username = 'BOOM' "
                                          "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    }
    QList<Voucher> batch;
    for (int i = 0; i < 500; ++i) batch << voucher(QStringLiteral("C%1").arg(i), i + 2);
    batch.insert(300, voucher(QStringLiteral("BOOM"), 999));
    try {
        test::run(service.insertBatch(batch));
        ADD_FAILURE() << "the batch was saved";
    } catch (const VoucherDatabaseException& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Could not save the vouchers: ")))
            << e.message().toStdString();
    }
    EXPECT_EQ(rows(QStringLiteral("vouchers")), 1);
    batch.removeAt(300);
    service.insertBatchNow(batch); // the failed batch left no transaction open
    EXPECT_EQ(rows(QStringLiteral("vouchers")), 501);
}

TEST_F(VoucherDbTest, OneHandleForTheProcessAndOpeningFailuresPassOn) {
    {
        VoucherService other;
        const QSqlDatabase a = test::run(service.db());
        const QSqlDatabase b = other.openDatabase();
        EXPECT_EQ(a.connectionName(), b.connectionName());
        EXPECT_TRUE(b.isOpen());
    }

    VoucherService::closeDatabase();
    const QString blocker = QDir(dir.path()).filePath(QStringLiteral("not-a-folder"));
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    AppPaths::setDatabasesDirOverride(blocker);
    EXPECT_THROW(service.openDatabase(), VoucherDatabaseException);
    EXPECT_THROW(service.insertBatchNow({voucher(QStringLiteral("X"), 1)}), VoucherDatabaseException);
}

// Unsold codes are in clear: the file, its folder and the files SQLite adds are the user's alone.
TEST_F(VoucherDbTest, TheDatabaseAndItsJournalFilesArePrivate) {
    const auto modeOf = [](const QString& path) {
        const QFileDevice::Permissions mask = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                              QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        return (QFileInfo(path).permissions() & mask).toInt();
    };
    const int fileMode = (QFileDevice::ReadOwner | QFileDevice::WriteOwner).toInt();
    const int folderMode = fileMode | QFileDevice::ExeOwner;
    test::run(service.insertBatch({voucher(QStringLiteral("K7PQ"), 1)}));
    VoucherService::closeDatabase();
    EXPECT_EQ(modeOf(file()), fileMode);
    EXPECT_EQ(modeOf(QFileInfo(file()).absolutePath()), folderMode);

    // A file an older build left open, in WAL mode: the -wal and -shm files come private too.
    ASSERT_TRUE(QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther));
    EXPECT_EQ(sqliteShell(file(), QStringLiteral("PRAGMA journal_mode=WAL;")), QStringLiteral("wal\n"));
    test::run(service.insertBatch({voucher(QStringLiteral("M3XR"), 2)}));
    for (const char* f : {"", "-wal", "-shm"}) {
        ASSERT_TRUE(QFile::exists(file() + QLatin1String(f))) << f;
        EXPECT_EQ(modeOf(file() + QLatin1String(f)), fileMode) << f;
    }
    EXPECT_EQ(rows(VoucherService::kVouchersTable), 2);
}

#include "core/services/log/desktop_log.h"
#include "tests/support/fake_clock.h"
#include "core/utils/clock.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using qm::DesktopLog;

namespace {

class DesktopLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        DesktopLog::resetForTests();
        DesktopLog::setClock(&clock);
    }
    void TearDown() override {
        DesktopLog::resetForTests();
        DesktopLog::setClock(nullptr);
    }
    QString read(const QString& path) const {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return QString::fromUtf8(f.readAll());
    }
    static void fill(const QString& path, qint64 bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, 'x'));
    }
    QTemporaryDir dir;
    qm::FakeClock clock{QDateTime(QDate(2026, 12, 14), QTime(9, 5, 3, 120))};
};

} // namespace

TEST_F(DesktopLogTest, InitWritesTheSessionStartLine) {
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("logs"));
    DesktopLog::initIn(folder);
    EXPECT_TRUE(DesktopLog::isOpen());
    EXPECT_EQ(read(QDir(folder).filePath(QStringLiteral("quillmeade.log"))),
              QStringLiteral("2026-12-14T09:05:03.120  --- session start 2026-12-14T09:05:03.120 ---\n"));
}

TEST_F(DesktopLogTest, WriteBeforeInitCreatesNothing) {
    DesktopLog::write(QStringLiteral("early"));
    DesktopLog::writeError(QStringLiteral("X"), QStringLiteral("e"), QStringLiteral("s"));
    EXPECT_FALSE(DesktopLog::isOpen());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(DesktopLogTest, RotatesOnlyPastTheByteLimitAndReplacesTheOlderFile) {
    struct Case {
        qint64 size;
        bool rotated;
    };
    for (const Case c : {Case{524'287, false}, Case{524'288, true}}) {
        QTemporaryDir d;
        DesktopLog::resetForTests();
        DesktopLog::initIn(d.path());
        const QString log = DesktopLog::filePath();
        fill(log, c.size);
        fill(log + QStringLiteral(".1"), 10); // an older rotated file
        DesktopLog::write(QStringLiteral("next"));
        if (c.rotated) {
            EXPECT_EQ(QFileInfo(log + QStringLiteral(".1")).size(), c.size);
            EXPECT_EQ(read(log), QStringLiteral("2026-12-14T09:05:03.120  next\n"));
        } else {
            EXPECT_EQ(QFileInfo(log + QStringLiteral(".1")).size(), 10);
            EXPECT_GT(QFileInfo(log).size(), c.size);
        }
    }
}

TEST_F(DesktopLogTest, ErrorEntriesCarryTheTimeOnTheFirstLineOnly) {
    DesktopLog::initIn(dir.path());
    clock.advance(std::chrono::milliseconds(5));
    DesktopLog::writeError(QStringLiteral("WIDGET BUILD"), QStringLiteral("bad state"),
                           QStringLiteral("#0 build\n#1 main"));
    const QStringList lines = read(DesktopLog::filePath()).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[1], QStringLiteral("2026-12-14T09:05:03.125  WIDGET BUILD: bad state"));
    EXPECT_EQ(lines[2], QStringLiteral("#0 build"));
    EXPECT_EQ(lines[3], QStringLiteral("#1 main"));
}

TEST_F(DesktopLogTest, SecretsAreRedactedBeforeWriting) {
    DesktopLog::initIn(dir.path());
    DesktopLog::write(QStringLiteral("[/user/set, =password=Top$ecret, =comment=x]"));
    DesktopLog::write(QStringLiteral("peer key yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="));
    const QString text = read(DesktopLog::filePath());
    EXPECT_FALSE(text.contains(QStringLiteral("Top$ecret")));
    EXPECT_FALSE(text.contains(QStringLiteral("yAnz5TF")));
    EXPECT_TRUE(text.contains(QStringLiteral("=password=<hidden>, =comment=x]")));
    EXPECT_TRUE(text.contains(QStringLiteral("peer key <key>")));
}

TEST_F(DesktopLogTest, IsoLocalAddsMicrosecondsOnlyWhenNotZero) {
    const QDateTime t(QDate(2026, 12, 14), QTime(9, 5, 3, 120));
    EXPECT_EQ(DesktopLog::isoLocal(t), QStringLiteral("2026-12-14T09:05:03.120"));
    EXPECT_EQ(DesktopLog::isoLocal(t, 120457), QStringLiteral("2026-12-14T09:05:03.120457"));
}

TEST_F(DesktopLogTest, AnUnwritableFolderLeavesTheLogClosed) {
    QFile blocker(QDir(dir.path()).filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    DesktopLog::initIn(QDir(dir.path()).filePath(QStringLiteral("file/logs")));
    EXPECT_FALSE(DesktopLog::isOpen());
    DesktopLog::write(QStringLiteral("ignored"));
}

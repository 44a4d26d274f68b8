#include "core/utils/free_file_name.h"
#include "core/utils/private_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace qm::private_file_tests {
namespace {

int modeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// Files made under the usual umask, as any other program would make them.
class PrivateFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    mode_t old = ::umask(022);
    ~PrivateFiles() override { ::umask(old); }
    QString at(const QString& rel) const { return dir.filePath(rel); }
    void writeOpen(const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
};

TEST_F(PrivateFiles, NewFoldersAndFilesAreTheUsersAlone) {
    ASSERT_TRUE(QDir().mkpath(at(QStringLiteral("pre"))));
    const QString file = at(QStringLiteral("pre/a/b/logs/trace.log"));
    QFile f(file);
    ASSERT_TRUE(openPrivateFile(f, QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("router 10.0.0.1");
    f.close();
    EXPECT_EQ(modeOf(file), 0600);
    for (const char* folder : {"pre/a", "pre/a/b", "pre/a/b/logs"})
        EXPECT_EQ(modeOf(at(QString::fromLatin1(folder))), 0700) << folder;
    EXPECT_EQ(modeOf(at(QStringLiteral("pre"))), 0755) << "a folder that was there is left alone";

    // An existing open folder and file are closed too.
    writeOpen(at(QStringLiteral("old/x.log")));
    ::chmod(QFile::encodeName(at(QStringLiteral("old"))).constData(), 0755);
    EXPECT_TRUE(makePrivateFolder(at(QStringLiteral("old"))));
    EXPECT_EQ(modeOf(at(QStringLiteral("old"))), 0700);
    QFile again(at(QStringLiteral("old/x.log")));
    ASSERT_TRUE(openPrivateFile(again, QIODevice::Append));
    EXPECT_EQ(modeOf(at(QStringLiteral("old/x.log"))), 0600);
}

TEST_F(PrivateFiles, ADatabaseAndItsCompanionFilesArePrivate) {
    const QString db = at(QStringLiteral("databases/voucher.db"));
    for (const char* f : {"", "-journal", "-wal", "-shm"}) writeOpen(db + QLatin1String(f));
    EXPECT_TRUE(makePrivateDatabaseFile(db));
    for (const char* f : {"", "-journal", "-wal", "-shm"}) EXPECT_EQ(modeOf(db + QLatin1String(f)), 0600) << f;
    const QString fresh = at(QStringLiteral("databases/other.db"));
    EXPECT_TRUE(makePrivateDatabaseFile(fresh));
    EXPECT_EQ(modeOf(fresh), 0600);
    EXPECT_FALSE(QFile::exists(fresh + QStringLiteral("-wal"))) << "no companion is made";
}

TEST_F(PrivateFiles, TighteningATreeClosesWhatOlderBuildsLeftOpenAndFollowsNoLink) {
    writeOpen(at(QStringLiteral("support/prefs.json")));
    writeOpen(at(QStringLiteral("support/logs/add_router_trace.log")));
    writeOpen(at(QStringLiteral("support/cloud/store.sqlite-wal")));
    writeOpen(at(QStringLiteral("elsewhere/mine.txt")));
    ASSERT_EQ(::symlink(QFile::encodeName(at(QStringLiteral("elsewhere"))).constData(),
                        QFile::encodeName(at(QStringLiteral("support/link"))).constData()),
              0);
    EXPECT_EQ(tightenPrivateTree(at(QStringLiteral("support"))), 6);
    for (const char* f : {"support/prefs.json", "support/logs/add_router_trace.log", "support/cloud/store.sqlite-wal"})
        EXPECT_EQ(modeOf(at(QString::fromLatin1(f))), 0600) << f;
    for (const char* d : {"support", "support/logs", "support/cloud"})
        EXPECT_EQ(modeOf(at(QString::fromLatin1(d))), 0700) << d;
    EXPECT_EQ(modeOf(at(QStringLiteral("elsewhere"))), 0755) << "the link's target is not the program's";
    EXPECT_EQ(modeOf(at(QStringLiteral("elsewhere/mine.txt"))), 0644);
    EXPECT_EQ(tightenPrivateTree(at(QStringLiteral("support"))), 0) << "a second run changes nothing";
    EXPECT_EQ(tightenPrivateTree(at(QStringLiteral("missing"))), 0);
}

TEST_F(PrivateFiles, ASavedSheetIsPrivateInAPrivateFolder) {
    const QString folder = at(QStringLiteral("Downloads/Quillmeade_Vouchers"));
    const QString first =
        saveUnderFreeName(folder, QStringLiteral("cards"), QStringLiteral(".pdf"), "%PDF", QLatin1Char('/'));
    const QString second =
        saveUnderFreeName(folder, QStringLiteral("cards"), QStringLiteral(".pdf"), "%PDF", QLatin1Char('/'));
    EXPECT_NE(first, second);
    EXPECT_EQ(modeOf(first), 0600);
    EXPECT_EQ(modeOf(second), 0600);
    EXPECT_EQ(modeOf(folder), 0700);
}

} // namespace
} // namespace qm::private_file_tests

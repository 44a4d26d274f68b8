// The settings file cut short, unreadable, or cut during a save: no setting
// the file held is lost.

#include "core/services/log/desktop_log.h"
#include "core/services/prefs/preferences_store.h"
#include "core/utils/app_exception.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace qm::preferences_file_safety_tests {
namespace {

using qm::test::run;
using State = PreferencesStore::FileState;

class PreferencesFile : public ::testing::Test {
protected:
    void SetUp() override {
        DesktopLog::resetForTests();
        DesktopLog::initIn(dir.filePath(QStringLiteral("logs")));
    }
    void TearDown() override { DesktopLog::resetForTests(); }
    QString path() const { return dir.filePath(QStringLiteral("shared_preferences.json")); }
    QByteArray bytesOf(const QString& file) const {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void write(const QByteArray& bytes) const {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QStringList asides() const {
        return QDir(dir.path()).entryList({QStringLiteral("shared_preferences.json.corrupt-*")}, QDir::Files);
    }
    // A shop's settings, the router's text with braces and quotes inside it.
    void fill(PreferencesStore& store) const {
        run(store.setBool(QStringLiteral("isLogin"), true));
        run(store.setString(QStringLiteral("shopDocId"), QStringLiteral("shop-7")));
        run(store.setString(QStringLiteral("lang"), QStringLiteral("my")));
        run(store.setString(QStringLiteral("router"),
                            QStringLiteral("{\"id\":\"r1\",\"name\":\"Front {desk}\",\"mode\":\"local\"}")));
        run(store.setInt(QStringLiteral("desktop_voucher_page_size"), 50));
        run(store.setStringList(QStringLiteral("printers"), {QStringLiteral("POS-58"), QStringLiteral("A4 [office]")}));
        run(store.setDouble(QStringLiteral("slip_scale"), 1.25));
    }
    QTemporaryDir dir;
};

// A settings file cut short: its bytes kept aside as they were, every setting
// whose entry is whole read back and written as the new file.
TEST_F(PreferencesFile, ACutFileIsKeptAsideAndItsWholeSettingsReadBack) {
    {
        PreferencesStore store(path());
        fill(store);
    }
    const QByteArray whole = bytesOf(path());
    PreferencesStore original(path());
    const QStringList keys = original.keys();
    // Where each entry closes in the file as written (one entry a line group, in key order).
    std::vector<qsizetype> ends;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const qsizetype next = i + 1 < keys.size()
                                   ? whole.indexOf(QByteArray("\n        \"") + keys[i + 1].toUtf8() + "\": {")
                                   : whole.indexOf("\n    }");
        ends.push_back(whole.lastIndexOf('}', next) + 1);
    }
    for (const double fraction : {0.97, 0.8, 0.5, 0.2, 0.0}) {
        SCOPED_TRACE(fraction);
        for (const auto& a : asides()) QFile::remove(dir.filePath(a));
        const QByteArray cut = whole.left(qsizetype(double(whole.size()) * fraction));
        write(cut);
        PreferencesStore store(path());
        EXPECT_EQ(store.opening().state, State::damaged);
        ASSERT_EQ(asides().size(), 1);
        EXPECT_EQ(store.opening().asidePath, dir.filePath(asides().front()));
        EXPECT_EQ(bytesOf(store.opening().asidePath), cut) << "the damaged bytes were not kept as they were";
        int whole_entries = 0;
        for (std::size_t i = 0; i < ends.size(); ++i) {
            const QString& key = keys[qsizetype(i)];
            if (ends[i] > cut.size()) {
                EXPECT_FALSE(store.contains(key)) << key.toStdString();
                continue;
            }
            ++whole_entries;
            EXPECT_EQ(store.getString(key), original.getString(key)) << key.toStdString();
            EXPECT_EQ(store.getBool(key), original.getBool(key)) << key.toStdString();
            EXPECT_EQ(store.getInt(key), original.getInt(key)) << key.toStdString();
            EXPECT_EQ(store.getDouble(key), original.getDouble(key)) << key.toStdString();
            EXPECT_EQ(store.getStringList(key), original.getStringList(key)) << key.toStdString();
        }
        EXPECT_EQ(store.opening().recovered, whole_entries);
        EXPECT_TRUE(store.writable());
        // What was read back is on disk: the next start reads a sound file.
        PreferencesStore next(path());
        EXPECT_EQ(next.opening().state, State::sound);
        EXPECT_EQ(next.keys(), store.keys());
    }
}

// A file that cannot be read is left as it is, and every save is refused
// with a clear error until it reads; then the file's settings are kept, with
// this run's changes over them.
TEST_F(PreferencesFile, AnUnreadableFileIsNeverWrittenUntilItReads) {
    struct Case {
        const char* name;
        std::function<bool(const QString&)> makeUnreadable; // false: not possible here
        std::function<void(const QString&)> undo;
    };
    const std::vector<Case> cases = {
        // As root a file's mode does not stop a read: a folder in its place does.
        {"a folder in its place", [](const QString& p) { return QFile::rename(p, p + ".kept") && QDir().mkdir(p); },
         [](const QString& p) {
             QDir().rmdir(p);
             QFile::rename(p + ".kept", p);
         }},
        {"a file its owner may not read",
         [](const QString& p) { return ::geteuid() != 0 && QFile::setPermissions(p, QFileDevice::WriteOwner); },
         [](const QString& p) { QFile::setPermissions(p, QFileDevice::ReadOwner | QFileDevice::WriteOwner); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path());
        {
            PreferencesStore store(path());
            run(store.setString(QStringLiteral("shopDocId"), QStringLiteral("shop-7")));
            run(store.setString(QStringLiteral("lang"), QStringLiteral("my")));
        }
        const QByteArray good = bytesOf(path());
        if (!c.makeUnreadable(path())) continue;
        {
            PreferencesStore store(path());
            EXPECT_EQ(store.opening().state, State::unreadable);
            EXPECT_FALSE(store.opening().reason.isEmpty());
            EXPECT_FALSE(store.writable());
            try {
                run(store.setBool(QStringLiteral("isLogin"), true));
                ADD_FAILURE() << "a save over a file that could not be read went through";
            } catch (const AppException& e) {
                EXPECT_TRUE(e.message().contains(QStringLiteral("could not be read"))) << e.message().toStdString();
                EXPECT_TRUE(e.message().contains(path())) << e.message().toStdString();
            }
            EXPECT_THROW(run(store.clear()), AppException);
            EXPECT_TRUE(asides().isEmpty());
            c.undo(path());
            EXPECT_EQ(bytesOf(path()), good) << "the file was written while it could not be read";
            // It reads again: the next save keeps the file's settings under this run's.
            run(store.setString(QStringLiteral("userName"), QStringLiteral("Aye")));
            EXPECT_TRUE(store.writable());
        }
        PreferencesStore after(path());
        EXPECT_EQ(after.opening().state, State::sound);
        EXPECT_EQ(after.getString(QStringLiteral("userName")), QStringLiteral("Aye"));
        EXPECT_EQ(after.getBool(QStringLiteral("isLogin")), std::nullopt) << "the clear came after it";
        EXPECT_FALSE(after.contains(QStringLiteral("shopDocId")));
    }
}

const char* const kSaveChildEnv = "QM_PREFS_SAVE_CHILD";

// Run by ACrashDuringASaveLeavesTheLastGoodFile: a save that is cut off by the
// end of the process, halfway through writing its file.
TEST(PreferencesFileChild, DiesHalfwayThroughASave) {
    const QString file = qEnvironmentVariable(kSaveChildEnv);
    if (file.isEmpty()) GTEST_SKIP() << "run by PreferencesFile.ACrashDuringASaveLeavesTheLastGoodFile";
    PreferencesStore store(file);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // A write past this size ends the process (SIGXFSZ) with the file half written.
    const rlimit small{8192, 8192};
    ::setrlimit(RLIMIT_FSIZE, &small);
    run(store.setString(QStringLiteral("slip_logo"), QString(64 * 1024, QLatin1Char('x'))));
    ADD_FAILURE() << "the save was not cut off";
}

TEST_F(PreferencesFile, ACrashDuringASaveLeavesTheLastGoodFile) {
    {
        PreferencesStore store(path());
        fill(store);
    }
    const QByteArray good = bytesOf(path());
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kSaveChildEnv), path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=PreferencesFileChild.DiesHalfwayThroughASave")});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(qm::test::spinUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();
    EXPECT_EQ(child.exitCode(), SIGXFSZ) << "the save was not cut off by the file size limit";
    // The save's temporary file was never renamed over the settings (an unnamed
    // one is gone with the process); the settings are the last good ones.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("shared_preferences.json*")}, QDir::Files),
              QStringList{QStringLiteral("shared_preferences.json")});
    EXPECT_EQ(bytesOf(path()), good);
    PreferencesStore after(path());
    EXPECT_EQ(after.opening().state, State::sound);
    PreferencesStore expected(path());
    EXPECT_EQ(after.keys().size(), 7);
    EXPECT_EQ(after.getString(QStringLiteral("router")), expected.getString(QStringLiteral("router")));
    EXPECT_EQ(after.getBool(QStringLiteral("isLogin")), true);
    EXPECT_FALSE(after.contains(QStringLiteral("slip_logo")));
    // Where temporary files have names, a crash leaves one half written beside
    // the settings: it is never read for them.
    QFile partial(path() + QStringLiteral(".Ab12Cd"));
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    partial.write(good.left(good.size() / 2));
    partial.close();
    PreferencesStore beside(path());
    EXPECT_EQ(beside.opening().state, State::sound);
    EXPECT_EQ(beside.keys(), after.keys());
}

} // namespace
} // namespace qm::preferences_file_safety_tests

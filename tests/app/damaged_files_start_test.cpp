// The start with the shop's own files damaged or not to be opened: told on
// screen before any work, the shop's choice followed, nothing set aside or
// replaced unasked, and no sale written into a store the shop was not told of.

#include "app/app_main.h"
#include "app/my_app.h"
#include "core/services/log/desktop_log.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/app_exception.h"
#include "core/utils/app_paths.h"
#include "l10n/app_localizations.h"
#include "platform/cloud/cloud.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "tests/support/damaged_store.h"
#include "tests/support/test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace qm::damaged_files_start_tests {
namespace {

using qm::test::run;

// Answers the start-up's dialogs in order as they show: each step gets its
// dialog, looks at it and presses one of its buttons.
class DialogScript {
public:
    struct Step {
        QString dialog;
        std::function<void(QDialog&)> act;
    };
    explicit DialogScript(std::vector<Step> steps) : steps_(std::move(steps)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(20);
    }
    bool done() const { return next_ == steps_.size(); }
    QString waitingFor() const { return done() ? QString() : steps_[next_].dialog; }

    static QString textOf(QDialog& d, const QString& name) {
        auto* label = d.findChild<QLabel*>(name);
        return label ? label->text() : QString();
    }
    static void press(QDialog& d, const char* button) {
        auto* b = d.findChild<QAbstractButton*>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr) << button;
        b->click();
    }

private:
    void poll() {
        if (done() || busy_) return;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<QDialog*>(w);
            if (!d || !d->isVisible() || d->objectName() != steps_[next_].dialog) continue;
            busy_ = true;
            steps_[next_++].act(*d);
            busy_ = false;
            return;
        }
    }
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    bool busy_ = false;
    QTimer timer_;
};

class DamagedFilesStart : public ::testing::Test {
protected:
    void SetUp() override {
        AppPaths::setAppSupportDirOverride(dir.path());
        SharedPrefsService::resetForTests();
        DesktopLog::resetForTests();
        cloud::Cloud::resetInstance();
        QDir().mkpath(QFileInfo(storeFile()).absolutePath());
    }
    void TearDown() override {
        cloud::Cloud::resetInstance();
        SharedPrefsService::resetForTests();
        DesktopLog::resetForTests();
        AppPaths::setAppSupportDirOverride(QString());
        LocaleController::instance().setLocale(QStringLiteral("en"));
    }
    static QString storeFile() { return cloud::EmbeddedCloud::defaultFilePath(); }
    QString prefsFile() const { return dir.filePath(QStringLiteral("shared_preferences.json")); }
    // The damaged stores set aside (their -wal and -shm go beside them).
    QStringList storeAsides() const {
        QStringList out;
        for (const QString& name :
             QDir(QFileInfo(storeFile()).absolutePath())
                 .entryList({QStringLiteral("quillmeade_cloud.sqlite.corrupt-*")}, QDir::Files | QDir::Dirs))
            if (!name.endsWith(QLatin1String("-wal")) && !name.endsWith(QLatin1String("-shm"))) out << name;
        return out;
    }
    QStringList prefsAsides() const {
        return QDir(dir.path()).entryList({QStringLiteral("shared_preferences.json.corrupt-*")}, QDir::Files);
    }
    void writeLanguage(const QString& lang) const {
        PreferencesStore store(prefsFile());
        run(store.setString(SharedPrefsService::kLang, lang));
    }
    // Runs the start; gives whether it went on to the application.
    bool start(DialogScript& script) {
        QWidget view;
        bool shown = false;
        run(appMain({}, &view, [&shown] { shown = true; }));
        EXPECT_TRUE(script.done()) << "still waiting for " << script.waitingFor().toStdString();
        EXPECT_TRUE(shown);
        return view.findChild<MyApp*>() != nullptr;
    }
    static qint64 salesIn(cloud::Cloud& c) {
        auto* embedded = dynamic_cast<cloud::EmbeddedCloud*>(&c);
        return embedded ? embedded->embeddedDocuments()
                              .queryTrusted(cloud::Query::collectionGroup(QStringLiteral("sales")))
                              .size()
                        : -1;
    }
    QTemporaryDir dir;
};

// The store cut to 60 % of its size with 3,000 sales: told before any work,
// with the file and where it is kept; no store is there to take a sale while
// the shop decides; what is read back is counted on screen and is what the
// new store holds.
TEST_F(DamagedFilesStart, ACutStoreIsToldAndWhatIsReadBackCounted) {
    test::writeShopStore(storeFile());
    ASSERT_TRUE(test::cutFile(storeFile(), 0.6));
    const QByteArray damaged = test::fileBytes(storeFile());
    QString aside;
    QString countsShown;
    DialogScript script({
        {QStringLiteral("damagedStoreDialog"),
         [&](QDialog& d) {
             const auto& l = AppLocalizations::lookup(QStringLiteral("en"));
             EXPECT_EQ(DialogScript::textOf(d, QStringLiteral("damagedStoreDialogTitle")), l.text("damagedStoreTitle"));
             const QString body = DialogScript::textOf(d, QStringLiteral("damagedStoreDialogBody"));
             EXPECT_TRUE(body.contains(storeFile())) << body.toStdString();
             EXPECT_TRUE(body.contains(QStringLiteral("cut short"))) << body.toStdString();
             aside = DialogScript::textOf(d, QStringLiteral("damagedStoreDialogPath"));
             EXPECT_TRUE(aside.startsWith(storeFile() + QStringLiteral(".corrupt-"))) << aside.toStdString();
             // Before the answer: nothing set aside, no store to write into, and
             // a first use does not make one either.
             EXPECT_TRUE(storeAsides().isEmpty());
             EXPECT_EQ(test::fileBytes(storeFile()), damaged);
             EXPECT_FALSE(cloud::Cloud::hasInstance());
             EXPECT_THROW((void)cloud::Cloud::instance(), cloud::CloudException);
             DialogScript::press(d, "damagedStoreRecover");
         }},
        {QStringLiteral("storeRecoveredDialog"),
         [&](QDialog& d) {
             EXPECT_EQ(DialogScript::textOf(d, QStringLiteral("storeRecoveredDialogPath")), aside);
             countsShown = DialogScript::textOf(d, QStringLiteral("storeRecoveredDialogMore"));
             DialogScript::press(d, "storeRecoveredContinue");
         }},
    });
    EXPECT_TRUE(start(script));
    ASSERT_TRUE(cloud::Cloud::hasInstance());
    const qint64 sales = salesIn(cloud::Cloud::instance());
    EXPECT_GT(sales, 1000);
    EXPECT_LT(sales, 3000);
    EXPECT_TRUE(countsShown.contains(QStringLiteral("%1 sales").arg(sales))) << countsShown.toStdString();
    for (const char* kind : {"shop", "router", "member"})
        EXPECT_TRUE(countsShown.contains(QLatin1String(kind))) << countsShown.toStdString();
    EXPECT_EQ(test::fileBytes(aside), damaged) << "the damaged bytes were not kept as they were";
}

// Starting empty is the shop's own choice, told as such: the damaged file kept.
TEST_F(DamagedFilesStart, StartingEmptyIsTheShopsChoice) {
    test::writeShopStore(storeFile(), {1, 1, 100});
    ASSERT_TRUE(test::cutFile(storeFile(), 0.6));
    const QByteArray damaged = test::fileBytes(storeFile());
    DialogScript script(
        {{QStringLiteral("damagedStoreDialog"), [](QDialog& d) { DialogScript::press(d, "damagedStoreStartEmpty"); }}});
    EXPECT_TRUE(start(script));
    EXPECT_EQ(salesIn(cloud::Cloud::instance()), 0);
    ASSERT_EQ(storeAsides().size(), 1);
    EXPECT_EQ(test::fileBytes(QFileInfo(storeFile()).absolutePath() + QLatin1Char('/') + storeAsides().front()),
              damaged);
}

const char* const kLockChildEnv = "QM_STORE_LOCK_CHILD";

// Run by AStoreLockedByAnotherProcessIsToldNotReplaced: holds the store's write
// lock in a transaction of its own until it is ended.
TEST(DamagedFilesStartChild, HoldsTheStoresLock) {
    const QString file = qEnvironmentVariable(kLockChildEnv);
    if (file.isEmpty()) GTEST_SKIP() << "run by DamagedFilesStart.AStoreLockedByAnotherProcessIsToldNotReplaced";
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        db.setDatabaseName(file);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE meta SET value = value + 1")));
        QFile held(file + QStringLiteral(".held"));
        ASSERT_TRUE(held.open(QIODevice::WriteOnly));
        held.close();
        // Until the test ends this process.
        for (;;) QThread::sleep(1);
    }
}

// A store another process holds locked is told as that, in the shop's
// language: nothing set aside, no store made; once the lock is gone, trying
// again opens the store with everything in it.
TEST_F(DamagedFilesStart, AStoreLockedByAnotherProcessIsToldNotReplaced) {
    test::writeShopStore(storeFile(), {1, 1, 100});
    writeLanguage(QStringLiteral("my"));
    QProcess holder;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kLockChildEnv), storeFile());
    holder.setProcessEnvironment(env);
    holder.setProcessChannelMode(QProcess::MergedChannels);
    holder.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=DamagedFilesStartChild.HoldsTheStoresLock")});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(qm::test::spinUntil([] { return QFileInfo::exists(storeFile() + QStringLiteral(".held")); },
                                    std::chrono::seconds(60)))
        << holder.readAll().toStdString();
    int asked = 0;
    DialogScript script(
        {{QStringLiteral("storeUnavailableDialog"), [&](QDialog& d) {
              ++asked;
              const auto& my = AppLocalizations::lookup(QStringLiteral("my"));
              EXPECT_EQ(DialogScript::textOf(d, QStringLiteral("storeUnavailableDialogTitle")),
                        my.text("storeUnavailableTitle"));
              const QString why = DialogScript::textOf(d, QStringLiteral("storeUnavailableDialogReason"));
              EXPECT_TRUE(why.contains(QStringLiteral("locked"))) << why.toStdString();
              EXPECT_EQ(DialogScript::textOf(d, QStringLiteral("storeUnavailableDialogPath")), storeFile());
              EXPECT_TRUE(storeAsides().isEmpty()) << "a store only locked was set aside";
              EXPECT_FALSE(cloud::Cloud::hasInstance());
              holder.kill();
              holder.waitForFinished();
              DialogScript::press(d, "storeUnavailableRetry");
          }}});
    EXPECT_TRUE(start(script));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(storeAsides().isEmpty());
    EXPECT_EQ(salesIn(cloud::Cloud::instance()), 100);
}

// A store that cannot be read (as root a file's mode does not stop a read: a
// folder stands in its place) is told, kept as it is, and opened once it
// reads again.
TEST_F(DamagedFilesStart, AStoreThatCannotBeReadIsToldAndOpenedOnceItReads) {
    test::writeShopStore(storeFile(), {1, 1, 100});
    const QString kept = dir.filePath(QStringLiteral("kept.sqlite"));
    ASSERT_TRUE(QFile::rename(storeFile(), kept));
    ASSERT_TRUE(QDir().mkpath(storeFile() + QStringLiteral("/in-the-way")));
    DialogScript script({{QStringLiteral("storeUnavailableDialog"), [&](QDialog& d) {
                              EXPECT_TRUE(storeAsides().isEmpty());
                              EXPECT_TRUE(QFileInfo(storeFile()).isDir()) << "what stood there was replaced";
                              EXPECT_FALSE(cloud::Cloud::hasInstance());
                              // The shop puts the file back, then tries again.
                              QDir(storeFile()).removeRecursively();
                              QFile::rename(kept, storeFile());
                              DialogScript::press(d, "storeUnavailableRetry");
                          }}});
    EXPECT_TRUE(start(script));
    EXPECT_EQ(salesIn(cloud::Cloud::instance()), 100);
}

// A settings file cut short: told, with where its bytes are kept; the
// settings read back are in use (here the language).
TEST_F(DamagedFilesStart, ACutSettingsFileIsToldAndItsSettingsKept) {
    {
        PreferencesStore store(prefsFile());
        run(store.setBool(SharedPrefsService::kIsLogin, false));
        run(store.setString(SharedPrefsService::kLang, QStringLiteral("my")));
        run(store.setString(SharedPrefsService::kShopDocId, QStringLiteral("shop-7")));
    }
    const QByteArray whole = test::fileBytes(prefsFile());
    const QByteArray cut = whole.left(whole.indexOf("shopDocId"));
    QFile f(prefsFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(cut);
    f.close();
    DialogScript script({{QStringLiteral("damagedSettingsDialog"), [&](QDialog& d) {
                              const auto& my = AppLocalizations::lookup(QStringLiteral("my"));
                              EXPECT_EQ(DialogScript::textOf(d, QStringLiteral("damagedSettingsDialogTitle")),
                                        my.text("damagedSettingsTitle"));
                              ASSERT_EQ(prefsAsides().size(), 1);
                              EXPECT_EQ(DialogScript::textOf(d, QStringLiteral("damagedSettingsDialogPath")),
                                        dir.filePath(prefsAsides().front()));
                              DialogScript::press(d, "damagedSettingsContinue");
                          }}});
    EXPECT_TRUE(start(script));
    EXPECT_EQ(test::fileBytes(dir.filePath(prefsAsides().front())), cut);
    EXPECT_EQ(SharedPrefsService::lang(), QStringLiteral("my"));
    EXPECT_EQ(AppLocalizations::current().localeName(), QStringLiteral("my"));
}

// A settings file that cannot be read: told; going on, every save is refused
// and the file stays as it was; trying again once it reads takes its settings.
TEST_F(DamagedFilesStart, AnUnreadableSettingsFileIsToldAndNeverWritten) {
    writeLanguage(QStringLiteral("my"));
    const QString kept = dir.filePath(QStringLiteral("kept.json"));
    ASSERT_TRUE(QFile::rename(prefsFile(), kept));
    ASSERT_TRUE(QDir().mkdir(prefsFile()));
    {
        DialogScript script({{QStringLiteral("unreadableSettingsDialog"), [&](QDialog& d) {
                                  EXPECT_EQ(DialogScript::textOf(d, QStringLiteral("unreadableSettingsDialogPath")),
                                            prefsFile());
                                  DialogScript::press(d, "unreadableSettingsGoOn");
                              }}});
        EXPECT_TRUE(start(script));
        EXPECT_THROW(run(SharedPrefsService::setLogin(true)), AppException);
        EXPECT_TRUE(QFileInfo(prefsFile()).isDir());
        EXPECT_TRUE(prefsAsides().isEmpty());
    }
    SharedPrefsService::resetForTests();
    cloud::Cloud::resetInstance();
    DialogScript again({{QStringLiteral("unreadableSettingsDialog"), [&](QDialog& d) {
                             QDir().rmdir(prefsFile());
                             QFile::rename(kept, prefsFile());
                             DialogScript::press(d, "unreadableSettingsRetry");
                         }}});
    EXPECT_TRUE(start(again));
    EXPECT_TRUE(SharedPrefsService::store().writable());
    EXPECT_EQ(SharedPrefsService::lang(), QStringLiteral("my"));
}

} // namespace
} // namespace qm::damaged_files_start_tests

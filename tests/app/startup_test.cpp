/*
 * Runs the program's start-up inside the test process and checks what it leaves behind: diagnostic
 * lines, log files, preferences, file permissions, the active language and the cloud store. The
 * tests share one fixture that points the support directory at a temporary one and resets the
 * process-wide preferences and log around each test. Some call a single AppStartup helper, others
 * run appMain or AppStartup::initialize through run() and then inspect disk and global state.
 * Where a test needs earlier state, it writes that first and resets the in-memory preferences, so
 * that start-up has to read it back from disk.
 */
#include "app/app_main.h"
#include "app/my_app.h"
#include "app/routes/app_router.h"
#include "core/desktop/shell/desktop_shell.h"
#include "app/startup/app_startup.h"
#include "core/services/log/desktop_log.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/app_paths.h"
#include "core/utils/async.h"
#include "l10n/app_localizations.h"
#include "platform/cloud/cloud.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/credentials/credential_store.h"
#include "tests/support/private_modes.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

using qm::SharedPrefsService;
using qm::test::run;

namespace {

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before anything opens a file, so that paths resolved later fall inside the temporary
        // directory.
        qm::AppPaths::setAppSupportDirOverride(dir.path());
        SharedPrefsService::resetForTests();
        qm::DesktopLog::resetForTests();
    }
    void TearDown() override {
        SharedPrefsService::resetForTests();
        qm::DesktopLog::resetForTests();
        qm::AppPaths::setAppSupportDirOverride(QString());
        // StoredLanguageIsActiveAtStart switches this process-wide controller to "my"; going back
        // to English keeps that language out of later tests.
        qm::LocaleController::instance().setLocale(QStringLiteral("en"));
    }
    // Being a member, the directory still exists while TearDown closes the log and preferences,
    // and is removed after that.
    QTemporaryDir dir;
};

} // namespace

TEST_F(StartupTest, RelaunchStateLine) {
    run(SharedPrefsService::initWith(QDir(dir.path()).filePath(QStringLiteral("p.json")),
                                     std::make_shared<qm::InMemoryCredentialStore>()));
    EXPECT_EQ(
        qm::AppStartup::relaunchStateLine(QString()),
        QStringLiteral("AppStartup: relaunch state — firebase user: <none> | prefs isLogin=false shopDocId=<null> "
                       "router=<none>"));
    run(SharedPrefsService::setLogin(true));
    run(SharedPrefsService::setShopDocId(QStringLiteral("s1")));
    // The line shows the map's name and not its id: r1 with Tower ends in router=Tower.
    run(SharedPrefsService::setRouterMap(
        QJsonObject{{QStringLiteral("id"), QStringLiteral("r1")}, {QStringLiteral("name"), QStringLiteral("Tower")}}));
    EXPECT_EQ(qm::AppStartup::relaunchStateLine(QStringLiteral("u9")),
              QStringLiteral(
                  "AppStartup: relaunch state — firebase user: u9 | prefs isLogin=true shopDocId=s1 router=Tower"));
}

TEST_F(StartupTest, SqliteProbeUsesTheNativeLibrary) {
    const QString line = qm::AppStartup::sqliteProbeLine();
    EXPECT_TRUE(line.startsWith(QStringLiteral("AppStartup: SQLite now uses the native library")))
        << line.toStdString();
    // The pattern is anchored at the end, so the line must close with a three-part version: 3.45.1
    // passes, 3.45 does not.
    EXPECT_TRUE(line.contains(QRegularExpression(QStringLiteral("3\\.\\d+\\.\\d+$"))));
}

TEST_F(StartupTest, AppMainOpensTheLogLoadsPreferencesAndShowsTheApp) {
    QWidget view;
    bool shown = false;
    run(qm::appMain({QStringLiteral("--x")}, &view, [&] { shown = true; }));
    EXPECT_TRUE(shown);
    EXPECT_EQ(qm::moduleArguments(), QStringList{QStringLiteral("--x")});
    EXPECT_NE(view.findChild<qm::MyApp*>(), nullptr);
    QFile log(QDir(dir.path()).filePath(QStringLiteral("logs/quillmeade.log")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // Read through a second handle while the session is still running, so the line must already
    // have reached the disk.
    EXPECT_TRUE(log.readAll().contains("--- session start "));
    EXPECT_TRUE(SharedPrefsService::isOpen());

    // Signed in with a router, the dashboard is the desktop shell.
    qm::AppRouter::instance().setSessionProbe([] { return std::make_pair(true, true); });
    qm::AppRouter::instance().go(QStringLiteral("/dashboard"));
    QWidget* dashboard = qm::AppRouter::instance().currentPage();
    // The page may be the shell itself or a widget wrapping it; a null page fails the check
    // instead of crashing.
    EXPECT_TRUE(dashboard && (qobject_cast<qm::DesktopShell*>(dashboard) || dashboard->findChild<qm::DesktopShell*>()));
    // The router is a singleton that outlives the test, so the made-up session is taken out again.
    qm::AppRouter::instance().setSessionProbe(nullptr);
}

TEST_F(StartupTest, UncaughtErrorsReachTheConsoleAndTheLogWithSecretsHidden) {
    qm::AppStartup::installErrorHooks();
    qm::DesktopLog::initIn(QDir(dir.path()).filePath(QStringLiteral("logs")));
    // Capturing has to start before the report, and GetCapturedStdout below ends it.
    testing::internal::CaptureStdout();
    // The password is one word of a bracketed command followed by an error text. Hiding must stop
    // at the bracket: =password=Hunter-42] becomes =password=<hidden>].
    qm::reportAsyncError(qm::AppStartup::kAsyncTag,
                         QStringLiteral("Command: [/user/set, =password=Hunter-42]\nReturned an error: [[!trap]]"));
    const QString console = QString::fromStdString(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(console.contains(QLatin1String("UNCAUGHT (ASYNC): Command: [/user/set, =password=<hidden>]")))
        << console.toStdString();
    EXPECT_FALSE(console.contains(QLatin1String("Hunter-42")));
    QFile log(qm::DesktopLog::filePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    EXPECT_TRUE(logged.contains("=password=<hidden>"));
    EXPECT_FALSE(logged.contains("Hunter-42"));
}

TEST_F(StartupTest, StoredLanguageIsActiveAtStart) {
    // The language must be in the file that start-up itself opens, hence this name.
    run(SharedPrefsService::initWith(QDir(dir.path()).filePath(QStringLiteral("shared_preferences.json")),
                                     std::make_shared<qm::InMemoryCredentialStore>()));
    run(SharedPrefsService::setLang(QStringLiteral("my")));
    // Drops the loaded preferences, so that appMain can learn "my" only from the file.
    SharedPrefsService::resetForTests();
    QWidget view;
    run(qm::appMain({}, &view, nullptr));
    EXPECT_EQ(qm::AppLocalizations::current().localeName(), QStringLiteral("my"));
    // The toolkit's own texts follow: a text field's edit menu.
    QLineEdit field;
    // The caller owns the menu that Qt creates here.
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    ASSERT_FALSE(menu->actions().isEmpty());
    // Qt puts the shortcut after a tab in the action's text, so only the part before the tab is
    // compared.
    EXPECT_EQ(menu->actions().first()->text().section(QLatin1Char('\t'), 0, 0), QStringLiteral("နောက်ပြန်ရန်"));
}

TEST_F(StartupTest, FilesAnOlderBuildLeftOpenArePrivateAfterOneStart) {
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    qm::AppPaths::setDatabasesDirOverride(QDir(dir.path()).filePath(QStringLiteral("databases")));
    const QString support = dir.path();
    const QString databases = qm::AppPaths::databasesDir();
    const QString sheets = QDir(home.path()).filePath(QStringLiteral("Downloads/Quillmeade_Vouchers"));
    // With this mask new files get 0666 less 022, so 0644, and directories 0755. Under a stricter
    // inherited mask they would start private and the test would prove nothing.
    const mode_t old = ::umask(022);
    for (const QString& f :
         {support + QStringLiteral("/logs/add_router_trace.log"), support + QStringLiteral("/logs/quillmeade.log"),
          databases + QStringLiteral("/voucher.db"), databases + QStringLiteral("/voucher.db-journal"),
          sheets + QStringLiteral("/Vouchers_1Hour.pdf")}) {
        QDir().mkpath(QFileInfo(f).absolutePath());
        QFile out(f);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("left open");
    }
    ::umask(old);
    ASSERT_FALSE(qm::test::openEntriesUnder(databases).isEmpty()) << "the older build's files start open";

    run(qm::AppStartup::initialize());

    for (const QString& root : {support, databases, sheets})
        EXPECT_EQ(qm::test::openEntriesUnder(root), QStringList()) << root.toStdString();
    // Deleting the files would also leave no open entries, so the log's survival is checked
    // separately.
    EXPECT_TRUE(QFile::exists(support + QStringLiteral("/logs/quillmeade.log")));
    qm::AppPaths::setDatabasesDirOverride(QString());
    qputenv("HOME", oldHome);
}

// A first run has no store, so nobody stayed signed in: the start-up makes
// none, and nothing makes it until its first use, which the duties that write
// into it then follow; a later run opens it during its start-up and restores
// the member signed in before.
TEST_F(StartupTest, AFirstRunsStoreIsMadeByItsFirstUseAndALaterRunRestoresItsSignIn) {
    // An instance left by an earlier test would make the checks for a missing one fail.
    qm::cloud::Cloud::resetInstance();
    const QString store = qm::cloud::EmbeddedCloud::defaultFilePath();
    run(SharedPrefsService::initWith(QDir(dir.path()).filePath(QStringLiteral("shared_preferences.json")),
                                     std::make_shared<qm::InMemoryCredentialStore>()));
    run(qm::AppStartup::initialize());
    EXPECT_TRUE(qm::AppStartup::firstRun());
    EXPECT_FALSE(qm::cloud::Cloud::hasInstance());
    EXPECT_FALSE(QFileInfo::exists(store));

    int duties = 0;
    bool storeOpenWhenRun = false;
    // Registered while no store exists. The flag records whether the store was open at the moment
    // the duty ran, which a later look could not tell.
    qm::AppStartup::whenCloudOpens([&] {
        ++duties;
        storeOpenWhenRun = qm::cloud::Cloud::hasInstance() && QFileInfo::exists(store);
    });
    // The condition is never met, so the event loop turns for the full 50 ms and a duty queued too
    // early would show up.
    qm::test::spinUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(duties, 0);
    EXPECT_FALSE(qm::cloud::Cloud::hasInstance());
    EXPECT_FALSE(QFileInfo::exists(store));

    // The first use: the duties run after it, on the event loop, once.
    EXPECT_NE(dynamic_cast<qm::cloud::EmbeddedCloud*>(&qm::cloud::Cloud::instance()), nullptr);
    // The event loop has not turned since the first use, so a count of 0 shows that the duty is
    // not called from inside instance().
    EXPECT_EQ(duties, 0);
    EXPECT_TRUE(qm::test::spinUntil([&] { return duties > 0; }, std::chrono::seconds(5)));
    (void)qm::cloud::Cloud::instance();
    // After a second use, another 50 ms gives a repeated duty time to run; the count must stay at
    // 1.
    qm::test::spinUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(duties, 1);
    EXPECT_TRUE(storeOpenWhenRun);
    EXPECT_FALSE(qm::AppStartup::firstRun());
    qm::cloud::Cloud::resetInstance();

    // An earlier run's store with a member signed in.
    QString uid;
    {
        // The block closes this store before start-up opens the same file; only the uid is kept
        // for the comparison.
        qm::cloud::EmbeddedCloud earlier(qm::cloud::EmbeddedCloud::Options{store, nullptr, 1000});
        uid = run(earlier.accounts().signUp(QStringLiteral("owner@shop.test"), QStringLiteral("pass-word"))).uid;
    }
    SharedPrefsService::resetForTests();
    run(qm::AppStartup::initialize());
    EXPECT_FALSE(qm::AppStartup::firstRun());
    // Must come before the call to instance() below, which would make an instance itself and hide
    // that start-up had not opened one.
    ASSERT_TRUE(qm::cloud::Cloud::hasInstance());
    const auto restored = qm::cloud::Cloud::instance().accounts().currentUser();
    EXPECT_TRUE(restored.has_value() && restored->uid == uid);
    qm::cloud::Cloud::resetInstance();
}

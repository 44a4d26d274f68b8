#include "core/services/log/desktop_log.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/app_exception.h"
#include "platform/credentials/credential_store.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using qm::SharedPrefsService;
using qm::test::run;

namespace {

class SharedPrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SharedPrefsService::resetForTests();
        qm::DesktopLog::resetForTests();
        qm::DesktopLog::initIn(QDir(dir.path()).filePath(QStringLiteral("logs")));
        creds = std::make_shared<qm::InMemoryCredentialStore>();
        open();
    }
    void TearDown() override {
        SharedPrefsService::resetForTests();
        qm::DesktopLog::resetForTests();
    }
    void open() { run(SharedPrefsService::initWith(prefsPath(), creds)); }
    QString prefsPath() const { return QDir(dir.path()).filePath(QStringLiteral("shared_preferences.json")); }
    QString fileText() const {
        QFile f(prefsPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString logText() const {
        QFile f(qm::DesktopLog::filePath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    void writeFile(const QByteArray& bytes) const {
        QFile f(prefsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Runs `f` while the file cannot be replaced (a folder stands in its place).
    void whileUnwritable(const std::function<void()>& f) const {
        const QString kept = prefsPath() + QStringLiteral(".kept");
        ASSERT_TRUE(QFile::rename(prefsPath(), kept));
        ASSERT_TRUE(QDir().mkdir(prefsPath()));
        f();
        ASSERT_TRUE(QDir().rmdir(prefsPath()));
        ASSERT_TRUE(QFile::rename(kept, prefsPath()));
    }
    static QJsonObject router(const QString& id) {
        return QJsonObject{{QStringLiteral("id"), id},
                           {QStringLiteral("name"), QStringLiteral("Main shop")},
                           {QStringLiteral("username"), QStringLiteral("admin")},
                           {QStringLiteral("password"), QStringLiteral("S3cret-pass")},
                           {QStringLiteral("private_key"), QStringLiteral("cHJpdmF0ZS1rZXktdmFsdWU=")},
                           {QStringLiteral("mode"), QStringLiteral("local")}};
    }
    QTemporaryDir dir;
    std::shared_ptr<qm::InMemoryCredentialStore> creds;
};

} // namespace

TEST_F(SharedPrefsTest, AFreshStoreHoldsNothing) {
    EXPECT_FALSE(SharedPrefsService::isLogin());
    EXPECT_FALSE(SharedPrefsService::shopDocId());
    EXPECT_FALSE(SharedPrefsService::routerMap());
    EXPECT_FALSE(SharedPrefsService::lang());
    EXPECT_FALSE(SharedPrefsService::entryChecked(QStringLiteral("r1")));
}

TEST_F(SharedPrefsTest, SessionKeysSurviveAReopen) {
    run(SharedPrefsService::setLogin(true));
    run(SharedPrefsService::setShopDocId(QStringLiteral("shop-7")));
    run(SharedPrefsService::setLang(QStringLiteral("my")));
    run(SharedPrefsService::setEntryChecked(QStringLiteral("r1"), QStringLiteral("1.9.3+37")));
    open();
    EXPECT_TRUE(SharedPrefsService::isLogin());
    EXPECT_EQ(SharedPrefsService::shopDocId(), QStringLiteral("shop-7"));
    EXPECT_EQ(SharedPrefsService::lang(), QStringLiteral("my"));
    EXPECT_EQ(SharedPrefsService::store().getString(QStringLiteral("entry_checked_r1")), QStringLiteral("1.9.3+37"));
    run(SharedPrefsService::setShopDocId(QString()));
    EXPECT_EQ(SharedPrefsService::shopDocId(), QString());
    run(SharedPrefsService::clearEntryChecked(QStringLiteral("nobody")));
}

TEST_F(SharedPrefsTest, ValuesKeepTheirKind) {
    auto& store = SharedPrefsService::store();
    const qint64 big = 9'007'199'254'740'993LL; // past a double's exact range
    run(store.setInt(QStringLiteral("n"), big));
    run(store.setDouble(QStringLiteral("d"), 2.0));
    run(store.setBool(QStringLiteral("b"), false));
    run(store.setString(QStringLiteral("s"), QStringLiteral("2")));
    run(store.setStringList(QStringLiteral("l"), {QStringLiteral("a"), QStringLiteral("b")}));
    open();
    auto& reopened = SharedPrefsService::store();
    EXPECT_EQ(reopened.getInt(QStringLiteral("n")), big);
    EXPECT_EQ(reopened.getDouble(QStringLiteral("d")), 2.0);
    EXPECT_FALSE(reopened.getInt(QStringLiteral("d")));
    EXPECT_EQ(reopened.getBool(QStringLiteral("b")), false);
    EXPECT_FALSE(reopened.getInt(QStringLiteral("s")));
    EXPECT_EQ(reopened.getStringList(QStringLiteral("l")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(SharedPrefsTest, TheFileIsReplacedWholeAndNoTemporaryStaysBehind) {
    run(SharedPrefsService::setLogin(true));
    run(SharedPrefsService::setLang(QStringLiteral("en")));
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    EXPECT_EQ(files, QStringList{QStringLiteral("shared_preferences.json")});
    EXPECT_TRUE(QJsonDocument::fromJson(fileText().toUtf8()).isObject());
}

TEST_F(SharedPrefsTest, ACorruptFileIsAnEmptyStoreWithALogLine) {
    for (const QByteArray& bytes :
         {QByteArray("{\"values\": {\"isLogin\": {\"b\": tr"), QByteArray("[1,2]"), QByteArray("\x00\xff\xfe", 3)}) {
        writeFile(bytes);
        open();
        EXPECT_FALSE(SharedPrefsService::isLogin());
        EXPECT_TRUE(SharedPrefsService::store().loadedCorrupt());
        // Its bytes are kept aside before anything replaces them.
        QFile aside(SharedPrefsService::store().opening().asidePath);
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), bytes);
        run(SharedPrefsService::setLogin(true)); // and it can be written again
        open();
        EXPECT_TRUE(SharedPrefsService::isLogin());
    }
    EXPECT_TRUE(logText().contains(QStringLiteral("[Prefs] corrupt preferences file")));
}

TEST_F(SharedPrefsTest, RouterSecretsLiveInTheCredentialStoreOnly) {
    run(SharedPrefsService::setRouterMap(router(QStringLiteral("r1"))));
    EXPECT_FALSE(fileText().contains(QStringLiteral("S3cret-pass")));
    EXPECT_FALSE(fileText().contains(QStringLiteral("cHJpdmF0ZS1rZXktdmFsdWU=")));
    EXPECT_EQ(creds->size(), 2);

    open(); // a new run reads the secrets back
    const auto r = SharedPrefsService::routerMap();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value(QStringLiteral("password")).toString(), QStringLiteral("S3cret-pass"));
    EXPECT_EQ(r->value(QStringLiteral("private_key")).toString(), QStringLiteral("cHJpdmF0ZS1rZXktdmFsdWU="));
    EXPECT_EQ(r->value(QStringLiteral("name")).toString(), QStringLiteral("Main shop"));

    run(SharedPrefsService::setRouterMap(router(QStringLiteral("r2")))); // another router: old secrets go
    EXPECT_FALSE(run(creds->read(SharedPrefsService::passwordKey(QStringLiteral("r1")))));

    run(SharedPrefsService::clearRouter());
    EXPECT_FALSE(SharedPrefsService::routerMap());
    EXPECT_EQ(creds->size(), 0);
}

// A full disk while another router is stored keeps the one the file still names
// usable at the next start, and its secrets go once the file names another.
TEST_F(SharedPrefsTest, ARouterStoreThatCannotBeWrittenKeepsTheStoredRoutersSecrets) {
    run(SharedPrefsService::setRouterMap(router(QStringLiteral("r1"))));
    QJsonObject second = router(QStringLiteral("r2"));
    second.insert(QStringLiteral("password"), QStringLiteral("other-pass"));
    whileUnwritable([&second] {
        EXPECT_THROW(run(SharedPrefsService::setRouterMap(second)), qm::AppException);
        EXPECT_EQ(SharedPrefsService::routerMap()->value(QStringLiteral("password")).toString(),
                  QStringLiteral("other-pass")); // the in-memory copy holds the last call
    });

    run(SharedPrefsService::setRouterMap(second)); // written this time: the first router's secrets go
    EXPECT_FALSE(run(creds->read(SharedPrefsService::passwordKey(QStringLiteral("r1")))));
    EXPECT_EQ(creds->size(), 2);
}

TEST_F(SharedPrefsTest, ARouterStoreThatFailsLeavesTheNextStartOnTheStoredRouter) {
    run(SharedPrefsService::setRouterMap(router(QStringLiteral("r1"))));
    whileUnwritable(
        [] { EXPECT_THROW(run(SharedPrefsService::setRouterMap(router(QStringLiteral("r2")))), qm::AppException); });

    open(); // the next start
    const auto r = SharedPrefsService::routerMap();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value(QStringLiteral("id")).toString(), QStringLiteral("r1"));
    EXPECT_EQ(r->value(QStringLiteral("password")).toString(), QStringLiteral("S3cret-pass"));
    EXPECT_EQ(r->value(QStringLiteral("private_key")).toString(), QStringLiteral("cHJpdmF0ZS1rZXktdmFsdWU="));
}

TEST_F(SharedPrefsTest, AnOlderCopyWithSecretsInItIsReadAndLosesThemAtTheNextStore) {
    const QByteArray legacy = QJsonDocument(router(QStringLiteral("r1"))).toJson(QJsonDocument::Compact);
    run(SharedPrefsService::store().setString(QStringLiteral("router"), QString::fromUtf8(legacy)));
    open();
    auto r = SharedPrefsService::routerMap();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value(QStringLiteral("password")).toString(), QStringLiteral("S3cret-pass"));
    run(SharedPrefsService::setRouterMap(*r));
    EXPECT_FALSE(fileText().contains(QStringLiteral("S3cret-pass")));
    EXPECT_EQ(SharedPrefsService::routerMap()->value(QStringLiteral("password")).toString(),
              QStringLiteral("S3cret-pass"));
}

TEST_F(SharedPrefsTest, ACorruptRouterValueIsNoRouterForCallersThatMustNotFail) {
    run(SharedPrefsService::store().setString(QStringLiteral("router"), QStringLiteral("{not json")));
    open();
    EXPECT_THROW(SharedPrefsService::routerMap(), qm::AppException);
    EXPECT_FALSE(SharedPrefsService::routerMapOrNone());
    EXPECT_TRUE(logText().contains(QStringLiteral("stored router")));
}

TEST_F(SharedPrefsTest, ClearAllRemovesEveryKeyAndTheRouterSecrets) {
    run(SharedPrefsService::setLogin(true));
    run(SharedPrefsService::setShopDocId(QStringLiteral("s")));
    run(SharedPrefsService::store().setInt(QStringLiteral("desktop_voucher_page_size"), 50));
    run(SharedPrefsService::setRouterMap(router(QStringLiteral("r1"))));
    run(SharedPrefsService::clearAll());
    EXPECT_TRUE(SharedPrefsService::store().keys().isEmpty());
    EXPECT_EQ(creds->size(), 0);
    open();
    EXPECT_TRUE(SharedPrefsService::store().keys().isEmpty());
}

// A wipe that cannot be written (a full disk) still leaves the in-memory copy
// wiped, as its last call asked; the router the file still names keeps its
// secrets for the next start, and they go with a wipe that is written.
TEST_F(SharedPrefsTest, AWipeThatCannotBeWrittenWipesTheCopyAndKeepsTheFilesRouterUsable) {
    run(SharedPrefsService::setLogin(true));
    run(SharedPrefsService::setShopDocId(QStringLiteral("s")));
    run(SharedPrefsService::setLang(QStringLiteral("my")));
    run(SharedPrefsService::setRouterMap(router(QStringLiteral("r1"))));
    whileUnwritable([] {
        EXPECT_THROW(run(SharedPrefsService::clearAll()), qm::AppException);
        EXPECT_TRUE(SharedPrefsService::store().keys().isEmpty())
            << SharedPrefsService::store().keys().join(QStringLiteral(", ")).toStdString();
        EXPECT_FALSE(SharedPrefsService::isLogin());
        EXPECT_FALSE(SharedPrefsService::shopDocId());
        EXPECT_FALSE(SharedPrefsService::routerMapOrNone());
    });
    EXPECT_EQ(creds->size(), 2);

    open(); // the next start, on the file as it was
    const auto r = SharedPrefsService::routerMap();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value(QStringLiteral("password")).toString(), QStringLiteral("S3cret-pass"));
    run(SharedPrefsService::clearAll()); // written this time
    EXPECT_EQ(creds->size(), 0);
    open();
    EXPECT_TRUE(SharedPrefsService::store().keys().isEmpty());
}

TEST_F(SharedPrefsTest, MembersFailBeforeInitExceptTheEntryCheckOnes) {
    SharedPrefsService::resetForTests();
    EXPECT_THROW(SharedPrefsService::isLogin(), qm::AppException);
    EXPECT_FALSE(SharedPrefsService::entryChecked(QStringLiteral("r1")));
    run(SharedPrefsService::setEntryChecked(QStringLiteral("r1"), QStringLiteral("x")));
    EXPECT_EQ(SharedPrefsService::entryCheckedKey(QStringLiteral(" r1 ")), QStringLiteral("entry_checked_ r1 "));
}

TEST_F(SharedPrefsTest, PreferencesAndTheLogAreTheUsersAlone) {
    // An older file left readable by everybody is narrowed at the next store.
    writeFile(QByteArray("{\"version\":1,\"values\":{}}"));
    QFile(prefsPath())
        .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                        QFileDevice::ReadGroup);
    SharedPrefsService::resetForTests();
    open();
    run(SharedPrefsService::setLogin(true));
    const auto privateOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto everyone = QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser |
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    EXPECT_EQ(QFile(prefsPath()).permissions() & ~everyone, QFileDevice::Permissions());
    EXPECT_EQ(QFile(prefsPath()).permissions() & privateOnly, privateOnly);
    qm::DesktopLog::write(QStringLiteral("a line"));
    EXPECT_EQ(QFile(qm::DesktopLog::filePath()).permissions() & ~everyone, QFileDevice::Permissions());
}

// Safety of the embedded cloud's file: concurrent opening, what counts as
// damage, triggers that survive a crash, what is kept in the clear, file modes.

#include "tests/platform/cloud/cloud_test_support.h"

#include "core/utils/app_paths.h"
#include "platform/cloud/document_model.h"
#include "platform/cloud/embedded/embedded_accounts.h"
#include "platform/cloud/embedded/embedded_database.h"
#include "platform/cloud/embedded/embedded_services.h"
#include "platform/cloud/embedded/store_key.h"
#include "platform/credentials/credential_store.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace qm::cloudtest {
namespace {

QByteArray filesOf(const QString& folder) {
    QByteArray bytes;
    for (const auto& name : QDir(folder).entryList(QDir::Files)) {
        QFile f(QDir(folder).filePath(name));
        if (f.open(QIODevice::ReadOnly)) bytes += f.readAll();
    }
    return bytes;
}

int modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 0777);
}

// Runs one test of this program as a child with `env` set to `value`.
std::unique_ptr<QProcess> startChild(const char* test, const char* env, const QString& value) {
    auto child = std::make_unique<QProcess>();
    auto e = QProcessEnvironment::systemEnvironment();
    e.insert(QString::fromLatin1(env), value);
    child->setProcessEnvironment(e);
    child->setProcessChannelMode(QProcess::MergedChannels);
    child->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + QLatin1String(test)});
    return child;
}

bool finished(QProcess& p) {
    return qm::test::spinUntil([&] { return p.state() == QProcess::NotRunning; }, std::chrono::seconds(60));
}

// --- two processes opening one new store ---

const char* const kOpenChildEnv = "QM_CLOUD_OPEN_CHILD";

TEST(EmbeddedStoreOpen, ChildOpensTheSharedStore) {
    const QString file = qEnvironmentVariable(kOpenChildEnv);
    if (file.isEmpty()) GTEST_SKIP() << "run by EmbeddedStoreOpen.ProcessesOpeningOneNewStoreAllSucceed";
    // Every child starts opening at once.
    const QString go = file + QStringLiteral(".go");
    while (!QFileInfo::exists(go)) QThread::yieldCurrentThread();
    EmbeddedCloud cloud(EmbeddedCloud::Options{file, nullptr, kTestIterations});
    cloud.embeddedDocuments().commitTrusted(WriteBatch().set(
        QStringLiteral("probe/") + QString::number(QCoreApplication::applicationPid()), {{"ok", true}}));
}

TEST(EmbeddedStoreOpen, ProcessesOpeningOneNewStoreAllSucceed) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("c.sqlite"));
    constexpr int kChildren = 4;
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < kChildren; ++i) {
        children.push_back(startChild("EmbeddedStoreOpen.ChildOpensTheSharedStore", kOpenChildEnv, file));
        ASSERT_TRUE(children.back()->waitForStarted());
    }
    QFile go(file + QStringLiteral(".go"));
    ASSERT_TRUE(go.open(QIODevice::WriteOnly));
    go.close();
    for (auto& c : children) {
        ASSERT_TRUE(finished(*c));
        EXPECT_EQ(c->exitCode(), 0) << c->readAll().toStdString();
    }
    EmbeddedCloud cloud(EmbeddedCloud::Options{file, nullptr, kTestIterations});
    EXPECT_EQ(cloud.database().schemaVersion(), EmbeddedDatabase::latestSchemaVersion());
    EXPECT_EQ(cloud.embeddedDocuments().queryTrusted(Query(QStringLiteral("probe"))).size(), kChildren);
}

// --- only proven damage sets a store aside ---

class DefaultStore : public ::testing::Test {
protected:
    QTemporaryDir dir;
    void SetUp() override {
        AppPaths::setAppSupportDirOverride(dir.path());
        Cloud::resetInstance();
    }
    void TearDown() override {
        Cloud::resetInstance();
        AppPaths::setAppSupportDirOverride(QString());
    }
    QStringList setAside() const {
        return QDir(QFileInfo(EmbeddedCloud::defaultFilePath()).absolutePath())
            .entryList({QStringLiteral("quillmeade_cloud.sqlite.corrupt-*")}, QDir::Files);
    }
};

TEST_F(DefaultStore, AStoreOfANewerProgramIsReportedNotSetAside) {
    const QString file = EmbeddedCloud::defaultFilePath();
    {
        EmbeddedCloud cloud(EmbeddedCloud::Options{file, nullptr, kTestIterations});
        cloud.embeddedDocuments().commitTrusted(WriteBatch().set(QStringLiteral("shops/S"), {{"name", "kept"}}));
        cloud.database().exec(QStringLiteral("PRAGMA user_version=99"));
    }
    EXPECT_EQ(codeOf([] { EmbeddedCloud::openDefault(); }), codes::kFailedPrecondition);
    EXPECT_TRUE(setAside().isEmpty()) << "a live store was set aside";
    EXPECT_TRUE(QFileInfo::exists(file));
}

// The open reports the damage and leaves the file as it is: only the shop's
// choice sets it aside (store_recovery_test.cpp).
TEST_F(DefaultStore, ADamagedFileIsReportedAndLeftWhereItIs) {
    const QString file = EmbeddedCloud::defaultFilePath();
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(8192, '\x33'));
    f.close();
    EXPECT_EQ(codeOf([] { EmbeddedCloud::openDefault(); }), codes::kDataLoss);
    EXPECT_EQ(codeOf([] { (void)Cloud::instance(); }), codes::kDataLoss) << "a first use made a new store unasked";
    EXPECT_TRUE(setAside().isEmpty());
    EXPECT_EQ(QFileInfo(file).size(), 8192);
    EXPECT_FALSE(Cloud::hasInstance());
}

TEST_F(DefaultStore, AFirstStartMakesThePrivateStoreTheNextStartOpens) {
    const QString file = EmbeddedCloud::defaultFilePath();
    // A key file from an earlier run keeps the credential store out of this test.
    FileStoreKey(EmbeddedCloud::keyFilePathFor(file)).key();
    ASSERT_FALSE(QFileInfo::exists(file));
    waitTask(EmbeddedCloud::installDefault());
    auto* first = dynamic_cast<EmbeddedCloud*>(&Cloud::instance());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->database().schemaVersion(), EmbeddedDatabase::latestSchemaVersion());
    EXPECT_EQ(modeOf(file), 0600);
    first->embeddedDocuments().commitTrusted(WriteBatch().set(QStringLiteral("shops/S"), {{"name", "kept"}}));
    Cloud::resetInstance();

    waitTask(EmbeddedCloud::installDefault());
    auto* next = dynamic_cast<EmbeddedCloud*>(&Cloud::instance());
    ASSERT_NE(next, nullptr);
    const auto shop = next->embeddedDocuments().readTrusted(QStringLiteral("shops/S"));
    ASSERT_TRUE(shop.has_value());
    EXPECT_EQ(shop->value(QStringLiteral("name")).toString(), QStringLiteral("kept"));
}

// Whatever way a backend arrives, what waits for it runs once, inside that
// call and with the backend in place; one already there runs it at once, and a
// reset forgets what still waits.
TEST_F(DefaultStore, WhatWaitsForABackendRunsOnceWhenOneArrives) {
    const QString file = EmbeddedCloud::defaultFilePath();
    FileStoreKey(EmbeddedCloud::keyFilePathFor(file)).key();
    FakeClock clock;
    const std::vector<std::pair<const char*, std::function<void()>>> arrivals = {
        {"a first use opens the default", [] { (void)Cloud::instance(); }},
        {"the start-up installs the default", [] { waitTask(EmbeddedCloud::installDefault()); }},
        {"a backend is set", [&clock] { Cloud::setInstance(std::make_shared<InMemoryCloud>(clock)); }},
    };
    for (const auto& [name, arrive] : arrivals) {
        SCOPED_TRACE(name);
        Cloud::resetInstance();
        int ran = 0;
        bool installedWhenRun = false;
        Cloud::whenInstalled([&] {
            ++ran;
            installedWhenRun = Cloud::hasInstance();
        });
        EXPECT_EQ(ran, 0);
        arrive();
        EXPECT_EQ(ran, 1);
        EXPECT_TRUE(installedWhenRun);
        (void)Cloud::instance();
        Cloud::setInstance(std::make_shared<InMemoryCloud>(clock));
        EXPECT_EQ(ran, 1);

        bool atOnce = false;
        Cloud::whenInstalled([&] { atOnce = true; });
        EXPECT_TRUE(atOnce);
    }

    Cloud::resetInstance();
    bool forgotten = true;
    Cloud::whenInstalled([&] { forgotten = false; });
    Cloud::resetInstance();
    Cloud::setInstance(std::make_shared<InMemoryCloud>(clock));
    EXPECT_TRUE(forgotten);
    Cloud::resetInstance();
}

TEST_F(DefaultStore, ACloudInstalledWhileTheKeyIsFetchedStaysAndNoStoreIsMade) {
    FileStoreKey(EmbeddedCloud::keyFilePathFor(EmbeddedCloud::defaultFilePath())).key();
    auto first = std::make_shared<InMemoryCloud>();
    Cloud::setInstance(first);
    waitTask(EmbeddedCloud::installDefault());
    EXPECT_EQ(&Cloud::instance(), first.get());
    EXPECT_FALSE(QFileInfo::exists(EmbeddedCloud::defaultFilePath()));
}

// --- one key for the default store ---

// A credential store on a first run: the key is missing, and the first write
// is taken only after a while (the keyring makes its collection first).
struct FirstRunKeyring {
    KeychainAnswer emptyRead = KeychainAnswer::Missing;
    KeychainAnswer writeAnswer = KeychainAnswer::Found;
    std::optional<QByteArray> entry;
    int reads = 0;
    int writes = 0;
};

QString whyOf(KeychainAnswer answer) {
    return answer == KeychainAnswer::NoService
               ? QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown: no org.freedesktop.secrets")
               : QString();
}

QCoro::Task<KeychainResult> askFirstRunKeyring(std::shared_ptr<FirstRunKeyring> ring, std::optional<QByteArray> write) {
    if (!write) {
        ++ring->reads;
        co_await YieldOnce{};
        if (ring->entry) co_return KeychainResult{KeychainAnswer::Found, *ring->entry, QString()};
        co_return KeychainResult{ring->emptyRead, QByteArray(), whyOf(ring->emptyRead)};
    }
    const bool first = ring->writes++ == 0;
    co_await QCoro::sleepFor(first ? std::chrono::milliseconds(300) : std::chrono::milliseconds(0));
    if (ring->writeAnswer == KeychainAnswer::Found) ring->entry = *write;
    co_return KeychainResult{ring->writeAnswer, QByteArray(), whyOf(ring->writeAnswer)};
}

// The sealed text of routers/r1's password as the file holds it.
QString storedPassword(EmbeddedCloud& cloud) {
    auto rows = cloud.database().exec(QStringLiteral("SELECT data FROM docs WHERE path = 'routers/r1'"));
    if (!rows.next()) return QString();
    return model::decode(rows.value(0).toByteArray()).value(QStringLiteral("password")).toString();
}

// The default store installed, then the cloud the start-up's next step reaches.
QCoro::Task<Cloud*> installDefaultThenUse(KeychainCall keychain) {
    auto install = EmbeddedCloud::installDefault(std::move(keychain));
    co_await std::move(install);
    co_return &Cloud::instance();
}

TEST_F(DefaultStore, AFirstUseWhileTheKeyIsFetchedOpensTheStoreWithTheOneKeyKept) {
    struct Case {
        const char* name;
        KeychainAnswer emptyRead;
        KeychainAnswer writeAnswer;
        int useAfterWrites; // the first use comes once this many writes have started
        bool keyFile;
    };
    const Case cases[] = {
        {"first use while the key is read", KeychainAnswer::Missing, KeychainAnswer::Found, 0, false},
        {"first use while the key is written", KeychainAnswer::Missing, KeychainAnswer::Found, 1, false},
        {"no credential store: the key file", KeychainAnswer::NoService, KeychainAnswer::Found, 0, true},
        {"the write finds no credential store: the key file", KeychainAnswer::Missing, KeychainAnswer::NoService, 1,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        AppPaths::setAppSupportDirOverride(caseDir.path());
        Cloud::resetInstance();
        auto ring = std::make_shared<FirstRunKeyring>();
        ring->emptyRead = c.emptyRead;
        ring->writeAnswer = c.writeAnswer;
        const KeychainCall keyring = [ring](QString, QString, std::optional<QByteArray> write) {
            return askFirstRunKeyring(ring, std::move(write));
        };
        const QString keyFile = EmbeddedCloud::keyFilePathFor(EmbeddedCloud::defaultFilePath());

        auto install = installDefaultThenUse(keyring);
        ASSERT_TRUE(qm::test::spinUntil([&] { return ring->writes >= c.useAfterWrites; }));
        auto* firstUse = dynamic_cast<EmbeddedCloud*>(&Cloud::instance());
        ASSERT_NE(firstUse, nullptr);
        EXPECT_EQ(waitTask(std::move(install)), firstUse) << "the start-up and the first use reach one store";
        EXPECT_EQ(&Cloud::instance(), firstUse);
        EXPECT_EQ(ring->reads, 1) << "the first use waits for the fetch under way";
        EXPECT_EQ(ring->writes, c.emptyRead == KeychainAnswer::Missing ? 1 : 0);

        firstUse->embeddedDocuments().commitTrusted(
            WriteBatch().set(QStringLiteral("routers/r1"), {{"shop_id", "S"}, {"password", "Router-Pass-4242"}}));
        ASSERT_EQ(QFileInfo::exists(keyFile), c.keyFile);
        EXPECT_EQ(ring->entry.has_value(), !c.keyFile);
        const QByteArray kept =
            c.keyFile ? FileStoreKey(keyFile).key() : QByteArray::fromBase64(ring->entry.value_or(""));
        EXPECT_EQ(SecretBox(kept).open(storedPassword(*firstUse)), QStringLiteral("Router-Pass-4242"))
            << "the store is sealed with the key kept";

        // The next run opens the store with the key kept.
        Cloud::resetInstance();
        waitTask(EmbeddedCloud::installDefault(keyring));
        auto* next = dynamic_cast<EmbeddedCloud*>(&Cloud::instance());
        ASSERT_NE(next, nullptr);
        const auto router = next->embeddedDocuments().readTrusted(QStringLiteral("routers/r1"));
        ASSERT_TRUE(router.has_value());
        EXPECT_EQ(router->value(QStringLiteral("password")).toString(), QStringLiteral("Router-Pass-4242"));
        Cloud::resetInstance();
    }
}

// --- the router triggers land with their commit ---

const char* const kRouterChildEnv = "QM_CLOUD_ROUTER_CHILD";

TEST(EmbeddedRouterTriggers, ChildAddsARouterAndIsKilled) {
    const QString file = qEnvironmentVariable(kRouterChildEnv);
    if (file.isEmpty()) GTEST_SKIP() << "run by EmbeddedRouterTriggers.AKilledWriterLeavesTheRouterWhole";
    EmbeddedCloud cloud(EmbeddedCloud::Options{file, nullptr, kTestIterations});
    const auto user = waitTask(cloud.accounts().signUp(QStringLiteral("o@shop.test"), QStringLiteral("secret-1")));
    waitTask(cloud.documents().set(QStringLiteral("shops/S"),
                                   {{"owner_id", user.uid}, {"allowed_users", QVariantList{user.uid}}}));
    // No event-loop turn between the commit and the kill.
    cloud.embeddedDocuments().commitSync(
        WriteBatch()
            .set(QStringLiteral("routers/r1"),
                 {{"shop_id", "S"}, {"serial_number", "hx 42"}, {"allowed_ip", "0.0.0.0"}})
            .ops(),
        nullptr, false);
    std::raise(SIGKILL);
}

TEST(EmbeddedRouterTriggers, AKilledWriterLeavesTheRouterWhole) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("c.sqlite"));
    auto child = startChild("EmbeddedRouterTriggers.ChildAddsARouterAndIsKilled", kRouterChildEnv, file);
    ASSERT_TRUE(child->waitForStarted());
    ASSERT_TRUE(finished(*child));
    ASSERT_EQ(child->exitStatus(), QProcess::CrashExit) << child->readAll().toStdString();

    EmbeddedCloud cloud(EmbeddedCloud::Options{file, nullptr, kTestIterations});
    auto& docs = cloud.embeddedDocuments();
    const auto router = docs.readTrusted(QStringLiteral("routers/r1"));
    ASSERT_TRUE(router);
    EXPECT_EQ(router->value(QStringLiteral("allowed_ip")).toString(), "10.0.0.2/32");
    EXPECT_EQ(router->value(QStringLiteral("remote_ip")).toString(), "10.0.0.2");
    const auto serial = docs.readTrusted(QStringLiteral("router_serials/HX_42"));
    ASSERT_TRUE(serial);
    EXPECT_EQ(serial->value(QStringLiteral("router_id")).toString(), "r1");
}

TEST(EmbeddedRouterTriggers, AnOlderStoreIsRepairedAtOpen) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("c.sqlite"));
    {
        EmbeddedCloud cloud(EmbeddedCloud::Options{file, nullptr, kTestIterations});
        auto& db = cloud.database();
        // As an older program left it: a router without its address or serial
        // entry, and an address still held by a router that is gone.
        db.exec(QStringLiteral("INSERT INTO docs(path, collection, id, data, version, updated_ms) "
                               "VALUES('routers/old', 'routers', 'old', ?, 1, 0)"),
                {model::encode({{"shop_id", "S"}, {"serial_number", "AB-1"}})});
        db.exec(QStringLiteral("INSERT INTO tunnel_addresses(address, router_id) VALUES(?, 'gone')"),
                {qint64(EmbeddedFunctions::firstTunnelAddress())});
    }
    EmbeddedCloud cloud(EmbeddedCloud::Options{file, nullptr, kTestIterations});
    auto& docs = cloud.embeddedDocuments();
    EXPECT_EQ(docs.readTrusted(QStringLiteral("routers/old"))->value(QStringLiteral("allowed_ip")).toString(),
              "10.0.0.2/32")
        << "the address of the router that is gone was freed first";
    ASSERT_TRUE(docs.readTrusted(QStringLiteral("router_serials/AB-1")));
}

// --- what the file keeps ---

class EmbeddedSecrets : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FakeClock clock;
    QString file() const { return dir.filePath(QStringLiteral("c.sqlite")); }
    std::shared_ptr<EmbeddedCloud> open(const QString& path) {
        return std::make_shared<EmbeddedCloud>(EmbeddedCloud::Options{path, &clock, kTestIterations});
    }
    void addRouter(EmbeddedCloud& cloud) {
        const auto user =
            waitTask(cloud.accounts().signUp(QStringLiteral("owner@shop.test"), QStringLiteral("secret-1")));
        waitTask(cloud.documents().set(QStringLiteral("shops/S"),
                                       {{"owner_id", user.uid}, {"allowed_users", QVariantList{user.uid}}}));
        waitTask(cloud.documents().set(QStringLiteral("routers/r1"), {{"shop_id", "S"},
                                                                      {"name", "Front"},
                                                                      {"password", "Router-Pass-9911"},
                                                                      {"private_key", "PRIVATE-KEY-7733"}}));
    }
};

TEST_F(EmbeddedSecrets, RouterSecretsAreSealedAndNeverIndexed) {
    auto cloud = open(file());
    addRouter(*cloud);
    auto& docs = cloud->documents();
    const auto back = waitTask(docs.get(QStringLiteral("routers/r1")));
    EXPECT_EQ(back.data.value("password").toString(), "Router-Pass-9911");
    EXPECT_EQ(back.data.value("private_key").toString(), "PRIVATE-KEY-7733");
    EXPECT_EQ(waitTask(docs.query(Query(QStringLiteral("routers")).whereEqual("password", "Router-Pass-9911"))).size(),
              1)
        << "a query on a secret still answers, without an index";
    auto indexed = cloud->database().exec(
        QStringLiteral("SELECT count(*) FROM doc_fields WHERE field IN ('password', 'private_key')"));
    ASSERT_TRUE(indexed.next());
    EXPECT_EQ(indexed.value(0).toInt(), 0);
    const QString token = waitTask(cloud->accounts().idToken());
    cloud.reset();

    const QByteArray bytes = filesOf(dir.path());
    EXPECT_FALSE(bytes.contains("Router-Pass-9911"));
    EXPECT_FALSE(bytes.contains("PRIVATE-KEY-7733"));
    EXPECT_FALSE(bytes.contains(token.toLatin1())) << "the session token is kept only as its digest";
    for (const QString& f : {file(), file() + "-wal", file() + "-shm", EmbeddedCloud::keyFilePathFor(file())}) {
        if (QFileInfo::exists(f)) {
            EXPECT_EQ(modeOf(f), 0600) << f.toStdString();
        }
    }
    EXPECT_TRUE(QFileInfo::exists(EmbeddedCloud::keyFilePathFor(file())));

    // The session comes back, with a new token; the secrets open again.
    cloud = open(file());
    ASSERT_TRUE(cloud->accounts().currentUser());
    EXPECT_NE(waitTask(cloud->accounts().idToken()), token);
    EXPECT_EQ(waitTask(cloud->documents().get(QStringLiteral("routers/r1"))).data.value("password").toString(),
              "Router-Pass-9911");
}

TEST_F(EmbeddedSecrets, WithoutItsKeyASecretReadsAsAbsentAndStaysStored) {
    {
        auto cloud = open(file());
        addRouter(*cloud);
    }
    QTemporaryDir other;
    const QString moved = other.filePath(QStringLiteral("c.sqlite"));
    ASSERT_TRUE(QFile::copy(file(), moved));
    for (const char* s : {"-wal", "-shm"}) QFile::copy(file() + QLatin1String(s), moved + QLatin1String(s));
    {
        auto cloud = open(moved); // a new key file is made there
        const auto doc = cloud->embeddedDocuments().readTrusted(QStringLiteral("routers/r1"));
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->value("name").toString(), "Front");
        EXPECT_FALSE(doc->contains("password"));
    }
    ASSERT_TRUE(QFile::remove(EmbeddedCloud::keyFilePathFor(moved)));
    ASSERT_TRUE(QFile::copy(EmbeddedCloud::keyFilePathFor(file()), EmbeddedCloud::keyFilePathFor(moved)));
    auto cloud = open(moved);
    EXPECT_EQ(cloud->embeddedDocuments().readTrusted(QStringLiteral("routers/r1"))->value("password").toString(),
              "Router-Pass-9911");
}

TEST_F(EmbeddedSecrets, SecretsAnOlderStoreKeptInTheClearAreSealedAtOpen) {
    {
        auto cloud = open(file());
        cloud->database().exec(QStringLiteral("INSERT INTO docs(path, collection, id, data, version, updated_ms) "
                                              "VALUES('routers/r9', 'routers', 'r9', ?, 1, 0)"),
                               {model::encode({{"shop_id", "S"}, {"password", "Clear-Old-5150"}})});
        cloud->database().exec(QStringLiteral("INSERT INTO doc_fields(collection, field, kind, vkey, path) "
                                              "VALUES('routers', 'password', 0, 'sClear-Old-5150', 'routers/r9')"));
    }
    {
        auto cloud = open(file());
        EXPECT_EQ(cloud->embeddedDocuments().readTrusted(QStringLiteral("routers/r9"))->value("password").toString(),
                  "Clear-Old-5150");
    }
    EXPECT_FALSE(filesOf(dir.path()).contains("Clear-Old-5150"));
}

TEST(SecretBoxTest, SealedTextsOpenOnlyWithTheirKeyAndUntouched) {
    const SecretBox box(QByteArray(32, 'k'));
    const SecretBox other(QByteArray(32, 'j'));
    const QString sealed = box.seal(QStringLiteral("pässwörd ၁၂"));
    EXPECT_TRUE(SecretBox::looksSealed(sealed));
    EXPECT_NE(sealed, box.seal(QStringLiteral("pässwörd ၁၂"))) << "a fresh nonce each time";
    EXPECT_EQ(box.open(sealed), QStringLiteral("pässwörd ၁၂"));
    EXPECT_FALSE(other.open(sealed));
    QString tampered = sealed;
    tampered[tampered.size() - 3] =
        tampered[tampered.size() - 3] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    EXPECT_FALSE(box.open(tampered));
    EXPECT_EQ(box.open(box.seal(QString())), QString());
}

TEST(KeychainErrors, OnlyAnAbsentServiceMeansMemoryOnlySecrets) {
    struct Case {
        QKeychain::Error error;
        const char* text;
        bool missing;
    };
    const Case cases[] = {
        {QKeychain::NoBackendAvailable, "", true},
        {QKeychain::NotImplemented, "", true},
        {QKeychain::OtherError,
         "org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.secrets was not provided by any .service "
         "files",
         true},
        {QKeychain::OtherError, "Cannot autolaunch D-Bus without X11 $DISPLAY", true},
        {QKeychain::OtherError, "Cannot create an item in a locked collection", false},
        {QKeychain::OtherError, "Prompt dismissed", false},
        {QKeychain::AccessDenied, "org.freedesktop.DBus.Error.ServiceUnknown", false},
        {QKeychain::AccessDeniedByUser, "", false},
        {QKeychain::CouldNotDeleteEntry, "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keychainServiceMissing(c.error, QString::fromUtf8(c.text)), c.missing) << c.text;
    }
}

// Sets or clears environment variables until the end of its scope.
class EnvScope {
public:
    void set(const char* name, const QByteArray& value) {
        keep(name);
        qputenv(name, value);
    }
    void clear(const char* name) {
        keep(name);
        qunsetenv(name);
    }
    ~EnvScope() {
        for (const auto& [name, value] : saved_) {
            if (value)
                qputenv(name.c_str(), *value);
            else
                qunsetenv(name.c_str());
        }
    }

private:
    void keep(const char* name) {
        if (saved_.count(name)) return;
        saved_[name] = qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
    }
    std::map<std::string, std::optional<QByteArray>> saved_;
};

TEST(KeychainReach, OnlyASessionBusOrADisplayToStartOneReachesTheService) {
    QTemporaryDir runtime;
    QTemporaryDir withBus;
    QFile socket(QDir(withBus.path()).filePath(QStringLiteral("bus")));
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    socket.close();
    struct Case {
        const char* name;
        const char* busAddress;
        QString runtimeDir;
        const char* display;
        bool reachable;
    };
    const Case cases[] = {
        {"bus address", "unix:path=/run/user/1000/bus", runtime.path(), nullptr, true},
        {"bus socket in the runtime folder", nullptr, withBus.path(), nullptr, true},
        {"X display to start a bus from", nullptr, runtime.path(), ":0", true},
        {"runtime folder without a bus", nullptr, runtime.path(), nullptr, false},
        {"nothing at all", nullptr, QString(), nullptr, false},
    };
    for (const auto& c : cases) {
        EnvScope env;
        c.busAddress ? env.set("DBUS_SESSION_BUS_ADDRESS", c.busAddress) : env.clear("DBUS_SESSION_BUS_ADDRESS");
        c.runtimeDir.isEmpty() ? env.clear("XDG_RUNTIME_DIR") : env.set("XDG_RUNTIME_DIR", c.runtimeDir.toLocal8Bit());
        c.display ? env.set("DISPLAY", c.display) : env.clear("DISPLAY");
        EXPECT_EQ(credentialServiceReachable(), c.reachable) << c.name;
    }
}

TEST(KeychainReach, WithoutABusTheStoreKeyGoesToItsPrivateFile) {
    QTemporaryDir runtime;
    QTemporaryDir dir;
    EnvScope env;
    env.clear("DBUS_SESSION_BUS_ADDRESS");
    env.clear("DISPLAY");
    env.set("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const QString file = dir.filePath(QStringLiteral("store.key"));
    KeychainStoreKey key(QStringLiteral("Quillmeade-test"), QStringLiteral("store-key"), file);
    waitTask(key.fetch());
    EXPECT_TRUE(key.usedFallbackFile());
    EXPECT_EQ(key.key().size(), 32);
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(FileStoreKey(file).key(), key.key());
}

} // namespace
} // namespace qm::cloudtest

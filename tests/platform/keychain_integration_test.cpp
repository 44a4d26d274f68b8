#include "platform/cloud/embedded/store_key.h"
#include "platform/credentials/credential_store.h"
#include "tests/support/test_support.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using qm::test::run;

// Runs against the real Secret Service under tests/support/with_keyring.sh.
TEST(KeychainIntegration, StoresReadsAndRemovesInTheRealStore) {
    if (qEnvironmentVariable("QM_REAL_KEYCHAIN") != QLatin1String("1")) GTEST_SKIP() << "needs a keyring session";
    qm::KeychainCredentialStore store(QStringLiteral("Quillmeade-test"));
    const QString key = QStringLiteral("router/r1/password");
    run(store.write(key, QStringLiteral("p@ss word")));
    EXPECT_FALSE(store.usingMemoryFallback()) << "no Secret Service answered";
    EXPECT_EQ(run(store.read(key)), QStringLiteral("p@ss word"));
    run(store.remove(key));
    EXPECT_FALSE(run(store.read(key)));
    run(store.remove(key)); // removing a missing entry is fine
}

TEST(CredentialStore, FallsBackToMemoryWithoutAService) {
    if (qEnvironmentVariable("QM_REAL_KEYCHAIN") == QLatin1String("1")) GTEST_SKIP();
    // No D-Bus session here: the store keeps the secret for this run only.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qm::KeychainCredentialStore store(QStringLiteral("Quillmeade-test"));
    run(store.write(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_TRUE(store.usingMemoryFallback());
    EXPECT_EQ(run(store.read(QStringLiteral("k"))), QStringLiteral("v"));
    run(store.remove(QStringLiteral("k")));
    EXPECT_FALSE(run(store.read(QStringLiteral("k"))));
}

TEST(KeychainIntegration, TheCloudStoreKeyLivesInTheCredentialStore) {
    if (qEnvironmentVariable("QM_REAL_KEYCHAIN") != QLatin1String("1")) GTEST_SKIP() << "needs a keyring session";
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("store.key"));
    qm::cloud::KeychainStoreKey first(QStringLiteral("Quillmeade-test"), QStringLiteral("store-key"), file);
    const QByteArray key = first.key();
    EXPECT_EQ(key.size(), 32);
    EXPECT_FALSE(first.usedFallbackFile());
    EXPECT_FALSE(QFileInfo::exists(file)) << "no key file while a credential store answers";
    qm::cloud::KeychainStoreKey again(QStringLiteral("Quillmeade-test"), QStringLiteral("store-key"), file);
    EXPECT_EQ(again.key(), key) << "the same key in the next run";
}

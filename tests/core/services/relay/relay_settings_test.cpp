#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/relay/enrolment_settings.h"
#include "core/services/relay/relay_settings.h"
#include "platform/credentials/credential_store.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qm;

TEST(RelaySettingsTest, BuildDefaultUnlessTheStoreHoldsAnAddress) {
    SharedPrefsService::resetForTests();
    EXPECT_FALSE(RelaySettings::buildDefault().isEmpty());
    EXPECT_EQ(RelaySettings::baseAddress(), RelaySettings::buildDefault());

    QTemporaryDir dir;
    test::run(SharedPrefsService::initWith(QDir(dir.path()).filePath(QStringLiteral("prefs.json")),
                                           std::make_shared<InMemoryCredentialStore>()));
    EXPECT_EQ(RelaySettings::baseAddress(), RelaySettings::buildDefault());
    const struct {
        const char* stored;
        const char* used;
    } cases[] = {
        {" http://relay.example:3000 ", "http://relay.example:3000"},
        {"https://10.1.2.3:3000/", "https://10.1.2.3:3000/"},
        {"   ", nullptr},
        {"relay.example:3000", nullptr},
        {"file:///etc/passwd", nullptr},
    };
    for (const auto& c : cases) {
        test::run(
            SharedPrefsService::store().setString(RelaySettings::kRelayBaseAddressKey, QString::fromLatin1(c.stored)));
        EXPECT_EQ(RelaySettings::baseAddress(), c.used ? QString::fromLatin1(c.used) : RelaySettings::buildDefault())
            << c.stored;
    }
    SharedPrefsService::resetForTests();
}

// The relay's address inside the tunnel is read the same way by the enrolment
// as by every other reader: a stored IPv4 address, else the default.
TEST(RelaySettingsTest, TheTunnelAddressIsAStoredIpv4AddressForEveryReader) {
    QTemporaryDir dir;
    test::run(SharedPrefsService::initWith(QDir(dir.path()).filePath(QStringLiteral("prefs.json")),
                                           std::make_shared<InMemoryCredentialStore>()));
    const struct {
        const char* stored;
        const char* used;
    } cases[] = {
        {" 10.0.4.1 ", "10.0.4.1"},
        {"10.0.0.1\" ; /system reset-configuration", "10.0.0.1"},
        {"relay.example", "10.0.0.1"},
        {"10.0.4", "10.0.0.1"},
        {"fd00::1", "10.0.0.1"},
    };
    for (const auto& c : cases) {
        test::run(
            SharedPrefsService::store().setString(RelaySettings::kRelayTunnelAddressKey, QString::fromLatin1(c.stored)));
        EXPECT_EQ(RelaySettings::tunnelAddress(), QString::fromLatin1(c.used)) << c.stored;
        EXPECT_EQ(EnrolmentSettings::current().relayTunnelAddress, QString::fromLatin1(c.used)) << c.stored;
    }
    SharedPrefsService::resetForTests();
}

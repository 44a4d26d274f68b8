#include "core/services/prefs/shared_prefs_service.h"
#include "core/services/router/internet_probe_settings.h"
#include "platform/credentials/credential_store.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qm;

TEST(InternetProbeSettingsTest, TodaysHostsUnlessTheStoreHoldsTwoOthers) {
    SharedPrefsService::resetForTests();
    const QStringList defaults{QStringLiteral("1.1.1.1"), QStringLiteral("8.8.8.8")};
    EXPECT_EQ(InternetProbeSettings::hosts(), defaults);

    QTemporaryDir dir;
    test::run(SharedPrefsService::initWith(QDir(dir.path()).filePath(QStringLiteral("prefs.json")),
                                           std::make_shared<InMemoryCredentialStore>()));
    EXPECT_EQ(InternetProbeSettings::hosts(), defaults);
    const struct {
        QStringList stored;
        QStringList used;
    } cases[] = {
        {{QStringLiteral(" 127.0.0.2 "), QStringLiteral("probe.example")},
         {QStringLiteral("127.0.0.2"), QStringLiteral("probe.example")}},
        {{QStringLiteral("127.0.0.2")}, defaults},
        {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, defaults},
        {{QStringLiteral("  "), QStringLiteral("127.0.0.3")}, defaults},
        {{QStringLiteral("bad host"), QStringLiteral("127.0.0.3")}, defaults},
    };
    for (const auto& c : cases) {
        test::run(SharedPrefsService::store().setStringList(InternetProbeSettings::kHostsKey, c.stored));
        EXPECT_EQ(InternetProbeSettings::hosts(), c.used) << c.stored.join(QLatin1Char('|')).toStdString();
    }
    SharedPrefsService::resetForTests();
}

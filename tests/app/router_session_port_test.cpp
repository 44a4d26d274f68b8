#include "app/registry/router_session_port.h"
#include "tests/support/fake_clock.h"
#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/clock.h"
#include "features/router/viewmodel/router_view_model.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "platform/credentials/credential_store.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(RouterSessionPort, ShowsTheRestoredSelectionToTheShopSession) {
    QTemporaryDir dir;
    qm::SharedPrefsService::resetForTests();
    qm::test::run(qm::SharedPrefsService::initWith(QDir(dir.path()).filePath(QStringLiteral("p.json")),
                                                   std::make_shared<qm::InMemoryCredentialStore>()));
    qm::FakeClock clock;
    qm::cloud::InMemoryCloud cloud(clock);
    {
        qm::RouterSessionPort empty(cloud.documents(), clock);
        EXPECT_FALSE(empty.hasChannel());
        EXPECT_TRUE(empty.selectedRouterId().isEmpty());
        EXPECT_FALSE(empty.selectedRouterShopName());
    }
    qm::test::run(
        qm::SharedPrefsService::setRouterMap(QJsonObject{{QStringLiteral("id"), QStringLiteral("r1")},
                                                         {QStringLiteral("name"), QStringLiteral("Tower")},
                                                         {QStringLiteral("shop_name"), QStringLiteral("Golden")},
                                                         {QStringLiteral("router_ip"), QStringLiteral("127.0.0.1")},
                                                         {QStringLiteral("mode"), QStringLiteral("local")}}));
    qm::RouterSessionPort port(cloud.documents(), clock);
    EXPECT_EQ(port.selectedRouterId(), QStringLiteral("r1"));
    EXPECT_EQ(port.selectedRouterShopName(), QStringLiteral("Golden"));
    qm::SharedPrefsService::resetForTests();
}

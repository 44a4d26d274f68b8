#include "app/registry/app_registry.h"
#include "app/registry/router_session_port.h"
#include "features/router/viewmodel/router_view_model.h"
#include "tests/features/auth/auth_test_fixture.h"
#include "tests/features/settings/settings_test_fixture.h"

#include <QJsonObject>

namespace qm::settings_registry_tests {
namespace {

class SettingsRegistryTest : public qm::authtest::AuthFixtureBase {
protected:
    void SetUp() override {
        AuthFixtureBase::SetUp();
        cloud::Cloud::setInstance(mem);
    }
    AppRegistry::RouterSessionFactory realSession() {
        return [this](SaleTrackingSource& saleTracking) {
            return std::make_unique<RouterSessionPort>(mem->documents(), clock, 8728, &saleTracking);
        };
    }
    std::shared_ptr<cloud::InMemoryCloud> mem = std::make_shared<cloud::InMemoryCloud>(clock);
};

TEST_F(SettingsRegistryTest, FlagViewModelsAreMadeOnFirstUseOverTheRouterSessionAndLoadAtOnce) {
    const RouterModel r1 = qm::settingstest::routerRecord(QStringLiteral("r1"));
    qm::authtest::run(SharedPrefsService::setRouterMap(QJsonObject::fromVariantMap(r1.toLocalMap())));
    mem->memoryDocuments().serverSet(QStringLiteral("routers/r1"), {{SaleTrackingViewModel::kField, true},
                                                                    {TrafficTrackingViewModel::kField, false}});
    AppRegistry registry(clock, realSession());
    registry.build();
    EXPECT_EQ(registry.made().size(), 7);
    ASSERT_NE(registry.routerSession(), nullptr);

    auto& sale = registry.saleTrackingViewModel();
    EXPECT_EQ(registry.made().last(), QStringLiteral("SaleTrackingViewModel"));
    auto& traffic = registry.trafficTrackingViewModel();
    EXPECT_EQ(registry.made().last(), QStringLiteral("TrafficTrackingViewModel"));
    EXPECT_EQ(registry.made().size(), 9);
    EXPECT_EQ(&registry.saleTrackingViewModel(), &sale);
    EXPECT_EQ(&sale.routerViewModel(), registry.routerSession());
    EXPECT_EQ(&traffic.routerViewModel(), registry.routerSession());
    EXPECT_EQ(traffic.fieldName(), QStringLiteral("traffic_tracking_enabled"));
    EXPECT_THROW(registry.placeholder(QStringLiteral("SaleTrackingViewModel")), AppException);
    EXPECT_THROW(registry.placeholder(QStringLiteral("TrafficTrackingViewModel")), AppException);

    // Both loads started when they were made.
    for (int i = 0; i < 20; ++i) qm::test::drainEvents();
    ASSERT_TRUE(sale.known() && traffic.known());
    EXPECT_TRUE(sale.enabled());
    EXPECT_TRUE(traffic.off());
    // The sale-tracking view model is the router session's sale-tracking source.
    EXPECT_EQ(qm::authtest::run(registry.routerSession()->salePushFlag()), std::optional<bool>(true));
}

TEST_F(SettingsRegistryTest, WithoutARouterViewModelTheFlagEntriesAreRefused) {
    AppRegistry registry(clock);
    registry.build();
    EXPECT_EQ(registry.routerSession(), nullptr);
    EXPECT_THROW(registry.saleTrackingViewModel(), AppException);
    EXPECT_THROW(registry.trafficTrackingViewModel(), AppException);
    EXPECT_EQ(registry.made().size(), 7);
}

} // namespace
} // namespace qm::settings_registry_tests

#include "app/app_main.h"
#include "app/registry/app_registry.h"
#include "features/diagnose/viewmodel/diagnose_view_model.h"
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
    ASSERT_NE(registry.entries().find<RouterViewModel>(), nullptr);

    auto& sale = registry.routerFlags().saleTracking();
    EXPECT_EQ(registry.made().last(), QStringLiteral("SaleTrackingViewModel"));
    auto& traffic = registry.routerFlags().trafficTracking();
    EXPECT_EQ(registry.made().last(), QStringLiteral("TrafficTrackingViewModel"));
    EXPECT_EQ(registry.made().size(), 9);
    EXPECT_EQ(&registry.routerFlags().saleTracking(), &sale);
    EXPECT_EQ(&sale.selection(), &registry.entries().find<RouterViewModel>()->selection());
    EXPECT_EQ(&traffic.selection(), &registry.entries().find<RouterViewModel>()->selection());
    EXPECT_EQ(traffic.fieldName(), QStringLiteral("traffic_tracking_enabled"));

    // Both loads started when they were made.
    for (int i = 0; i < 20; ++i) qm::test::drainEvents();
    ASSERT_TRUE(sale.known() && traffic.known());
    EXPECT_TRUE(sale.enabled());
    EXPECT_TRUE(traffic.off());
    // The sale-tracking view model is the router session's sale-tracking source.
    EXPECT_EQ(qm::authtest::run(registry.entries().find<RouterViewModel>()->salePushFlag()), std::optional<bool>(true));
}

TEST_F(SettingsRegistryTest, WithoutARouterViewModelTheFlagEntriesAreRefused) {
    AppRegistry registry(clock);
    registry.build();
    EXPECT_EQ(registry.entries().find<RouterViewModel>(), nullptr);
    EXPECT_THROW(registry.routerFlags().saleTracking(), AppException);
    EXPECT_THROW(registry.routerFlags().trafficTracking(), AppException);
    EXPECT_EQ(registry.made().size(), 7);
}

// The registry's diagnostics model is the app-wide one: full, over the app's
// router session, kept when the features register again, and following whether
// the member holds "router.admin" (the undo and the lockout switch are theirs).
TEST_F(SettingsRegistryTest, TheDiagnosticsModelIsOneForTheRunAndFollowsTheMembersStanding) {
    AppRegistry registry(clock, realSession());
    registry.build();
    (void)railPanels(registry);
    auto* entry = registry.entries().find<std::shared_ptr<DiagnoseViewModel>>();
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(*entry);
    std::shared_ptr<DiagnoseViewModel> model = *entry;
    EXPECT_EQ(registry.made().count(QStringLiteral("DiagnoseViewModel")), 1);
    EXPECT_FALSE(model->lean());

    (void)railPanels(registry);
    EXPECT_EQ(*registry.entries().find<std::shared_ptr<DiagnoseViewModel>>(), model) << "kept, not made again";
    EXPECT_EQ(registry.made().count(QStringLiteral("DiagnoseViewModel")), 1);

    EXPECT_FALSE(model->mayAdmin()) << "nobody signed in";
    registry.scopes().shop.current = {ShopPermission::routerAdmin};
    EXPECT_TRUE(model->mayAdmin());
    registry.scopes().reset();
    EXPECT_FALSE(model->mayAdmin());
}

// Every run the router session makes through its checker (the dashboard's
// entry run, enrolment and VLAN migration, the sale-tracking upgrade) keeps
// its undo record in the app's store, lean or full.
TEST_F(SettingsRegistryTest, EveryCheckerTheSessionMakesKeepsAnUndoRecord) {
    AppRegistry registry(clock, realSession());
    registry.build();
    (void)railPanels(registry);
    auto* port = dynamic_cast<RouterSessionPort*>(&registry.routerPort());
    ASSERT_NE(port, nullptr);
    const auto& factory = port->session().checkerFactory();
    ASSERT_TRUE(factory);
    for (const bool lean : {true, false}) {
        auto engine = std::dynamic_pointer_cast<DiagnoseEngine>(factory(std::nullopt, lean));
        ASSERT_TRUE(engine) << "lean " << lean;
        EXPECT_TRUE(engine->keepsUndo()) << "lean " << lean;
    }
}

} // namespace
} // namespace qm::settings_registry_tests

/*
 * Builds the app registry over an in-memory cloud and checks which router interfaces its entries
 * hand out. With a session factory, the test starts from the registered RouterViewModel and
 * compares the addresses of its session and selection with what each lookup returns, so a second
 * instance would fail even if it behaved the same. Without a factory, the same lookups must give
 * null.
 */
#include "app/registry/app_registry.h"
#include "app/registry/router_session_port.h"
#include "core/services/router/router_session_control.h"
#include "core/services/router/router_upgrade_records.h"
#include "features/router/api/router_view_model_faces.h"
#include "features/router/viewmodel/router_view_model.h"
#include "tests/features/auth/auth_test_fixture.h"
#include "tests/features/settings/settings_test_fixture.h"

#include <QJsonObject>

namespace qm::router_faces_registry_tests {
namespace {

class RouterFacesRegistryTest : public qm::authtest::AuthFixtureBase {
protected:
    // The base set-up runs first, so the cloud instance installed here is the one in place when a
    // test builds its registry.
    void SetUp() override {
        AuthFixtureBase::SetUp();
        cloud::Cloud::setInstance(mem);
    }
    // The returned factory captures this fixture and reads its cloud and clock when called, so it
    // must not be called after the fixture is gone.
    AppRegistry::RouterSessionFactory realSession() {
        return [this](SaleTrackingSource& saleTracking) {
            return std::make_unique<RouterSessionPort>(mem->documents(), clock, 8728, &saleTracking);
        };
    }
    std::shared_ptr<cloud::InMemoryCloud> mem = std::make_shared<cloud::InMemoryCloud>(clock);
};

// Every face the features take is the app's one router session or the router
// feature's faces over its view model, never a second session.
TEST_F(RouterFacesRegistryTest, TheFacesLentToTheFeaturesAreTheOneRouterSession) {
    const RouterModel r1 = qm::settingstest::routerRecord(QStringLiteral("r1"));
    // The router map is saved before the registry is built; no test line selects a router, so the
    // isSelected check on r1 rests on this record.
    qm::authtest::run(SharedPrefsService::setRouterMap(QJsonObject::fromVariantMap(r1.toLocalMap())));
    AppRegistry registry(clock, realSession());
    registry.build();
    RouterViewModel* vm = registry.entries().find<RouterViewModel>();
    ASSERT_NE(vm, nullptr);
    RouterSession& session = vm->session();
    FeatureEntries& e = registry.entries();
    EXPECT_EQ(e.find<SelectedRouter>(), &vm->selection());
    // The cast yields the session's own base subobject, whose address can differ from that of the
    // whole object.
    EXPECT_EQ(e.find<RouterSessionControl>(), static_cast<RouterSessionControl*>(&session));
    EXPECT_EQ(e.find<RouterUpgradeRecords>(), static_cast<RouterUpgradeRecords*>(&session));
    ASSERT_NE(e.find<SelectedRouter>(), nullptr);
    EXPECT_TRUE(e.get<SelectedRouter>().isSelected(QStringLiteral("r1")));

    // One face is looked up and cast to its concrete class; the lookups after it must then lead to
    // that same object.
    auto* faces = dynamic_cast<RouterViewModelFaces*>(e.find<PlanSaleForm>());
    ASSERT_NE(faces, nullptr);
    EXPECT_EQ(&faces->selection(), &vm->selection());
    EXPECT_EQ(e.find<RouterTunnelCheck>(), static_cast<RouterTunnelCheck*>(faces));
    EXPECT_EQ(e.find<RouterUpToDateRuns>(), static_cast<RouterUpToDateRuns*>(faces));
    EXPECT_EQ(e.find<RouterPointNames>(), static_cast<RouterPointNames*>(faces));
    EXPECT_EQ(e.find<RouterOpener>(), static_cast<RouterOpener*>(faces));
    // No checker until diagnostics registers one.
    EXPECT_FALSE(faces->hasChecker());
    EXPECT_EQ(faces->makeRun(std::nullopt, true), nullptr);
}

TEST_F(RouterFacesRegistryTest, WithoutARouterSessionNoFaceIsLent) {
    AppRegistry registry(clock);
    registry.build();
    FeatureEntries& e = registry.entries();
    EXPECT_EQ(e.find<SelectedRouter>(), nullptr);
    EXPECT_EQ(e.find<RouterSessionControl>(), nullptr);
    EXPECT_EQ(e.find<RouterUpgradeRecords>(), nullptr);
    EXPECT_EQ(e.find<PlanSaleForm>(), nullptr);
    EXPECT_EQ(e.find<RouterTunnelCheck>(), nullptr);
    EXPECT_EQ(e.find<RouterUpToDateRuns>(), nullptr);
    EXPECT_EQ(e.find<RouterPointNames>(), nullptr);
    EXPECT_EQ(e.find<RouterOpener>(), nullptr);
}

} // namespace
} // namespace qm::router_faces_registry_tests

#include "app/registry/app_registry.h"
#include "features/admin/admin_feature.h"
#include "features/admin/viewmodel/admin_users_view_model.h"
#include "features/lan/lan_feature.h"
#include "features/lan/rented_ports_feature.h"
#include "features/lan/viewmodel/rented_ports_view_model.h"
#include "features/network/network_feature.h"
#include "features/network/viewmodel/hotspot_servers_view_model.h"
#include "app/registry/router_session_port.h"
#include "tests/features/auth/auth_test_fixture.h"
#include "tests/support/test_support.h"

namespace qm::registry_tests {
using qm::authtest::run;

namespace {

class AppRegistryTest : public qm::authtest::AuthFixtureBase {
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

TEST_F(AppRegistryTest, StartMakesExactlyTheEagerInstancesInOrder) {
    AppRegistry registry(clock);
    registry.build();
    EXPECT_EQ(registry.made(), (QStringList{QStringLiteral("RouterRepository"), QStringLiteral("RouterViewModel"),
                                            QStringLiteral("HomeViewModel"), QStringLiteral("AuthService"),
                                            QStringLiteral("FirestoreService"), QStringLiteral("AuthRepository"),
                                            QStringLiteral("AuthViewModel")}));
    EXPECT_TRUE(registry.memberSession().onShopSelected != nullptr);
    registry.build();
    EXPECT_EQ(registry.made().size(), 7);
    EXPECT_EQ(AppRegistry::entryNames().size(), 41);
    QStringList names = AppRegistry::entryNames();
    EXPECT_EQ(names.removeDuplicates(), 0);
}

TEST_F(AppRegistryTest, FollowingEntriesMakeWhatTheyFollowOnceAndKeepInstances) {
    AppRegistry registry(clock, realSession());
    registry.build();
    const qsizetype eager = registry.made().size();
    FeatureContext ctx = registry.featureContext();
    lan_feature::registerLanManagement(ctx);
    network_feature::registerFeature(ctx);
    auto& servers = ctx.entries->get<HotspotServersViewModel>();
    EXPECT_EQ(registry.made().mid(eager),
              (QStringList{QStringLiteral("LanManagementViewModel"), QStringLiteral("HotspotServersViewModel")}));
    EXPECT_EQ(&ctx.entries->get<HotspotServersViewModel>(), &servers);
    lan_feature::registerRentedPorts(ctx);
    ctx.entries->get<RentedPortsViewModel>();
    EXPECT_EQ(registry.made().mid(eager),
              (QStringList{QStringLiteral("LanManagementViewModel"), QStringLiteral("HotspotServersViewModel"),
                           QStringLiteral("RentedPortsViewModel")}));
    EXPECT_EQ(registry.made().count(QStringLiteral("LanManagementViewModel")), 1);
}

TEST_F(AppRegistryTest, ChosenShopIsAdoptedByTheShopSession) {
    mem->memoryDocuments().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("name"), QStringLiteral("Shop S")}});
    AppRegistry registry(clock);
    registry.build();
    qm::authtest::run(dynamic_cast<AuthViewModel&>(registry.memberSession()).selectShop(QStringLiteral("S")));
    EXPECT_EQ(registry.shopSession().model().shopName, QStringLiteral("Shop S"));
}

// The members list follows the session: a notification of the signed-in
// session runs `initialize` again on the one instance, which then lists the
// device's shop.
TEST_F(AppRegistryTest, ASessionNotificationInitialisesTheSameMembersListAgain) {
    mem->memoryDocuments().serverSet(
        QStringLiteral("shops/S/users/u1"),
        {{QStringLiteral("email"), QStringLiteral("aye@shop.mm")}, {QStringLiteral("role"), QStringLiteral("user")}});
    AppRegistry registry(clock);
    registry.build();
    FeatureContext ctx = registry.featureContext();
    admin_feature::registerFeature(ctx);
    AdminUsersViewModel& members = ctx.entries->get<AdminUsersViewModel>();
    ASSERT_TRUE(qm::test::spinUntil([&] { return members.error().has_value(); }));
    EXPECT_EQ(*members.error(), QStringLiteral("Shop not found"));
    run(SharedPrefsService::setShopDocId(QStringLiteral("S")));
    emit registry.memberSession().changed();
    ASSERT_TRUE(qm::test::spinUntil([&] { return members.memberDocs() && members.memberDocs()->size() == 1; }));
    EXPECT_FALSE(members.error().has_value());
    EXPECT_EQ(&ctx.entries->get<AdminUsersViewModel>(), &members);
}

} // namespace
} // namespace qm::registry_tests

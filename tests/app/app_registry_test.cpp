#include "app/registry/app_registry.h"
#include "features/lan/lan_feature.h"
#include "features/lan/rented_ports_feature.h"
#include "features/lan/viewmodel/rented_ports_view_model.h"
#include "tests/features/auth/auth_test_fixture.h"

namespace qm::registry_tests {
using qm::authtest::run;

namespace {

class AppRegistryTest : public qm::authtest::AuthFixtureBase {
protected:
    void SetUp() override {
        AuthFixtureBase::SetUp();
        cloud::Cloud::setInstance(mem);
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
    EXPECT_TRUE(registry.authViewModel().onShopSelected != nullptr);
    registry.build();
    EXPECT_EQ(registry.made().size(), 7);
    EXPECT_EQ(AppRegistry::entryNames().size(), 41);
    QStringList names = AppRegistry::entryNames();
    EXPECT_EQ(names.removeDuplicates(), 0);
}

TEST_F(AppRegistryTest, FollowingEntriesMakeWhatTheyFollowOnceAndKeepInstances) {
    AppRegistry registry(clock);
    registry.build();
    FeatureContext ctx = registry.featureContext();
    lan_feature::registerLanManagement(ctx);
    auto& servers = registry.placeholder(QStringLiteral("HotspotServersViewModel"));
    const QStringList tail = registry.made().mid(7);
    EXPECT_EQ(tail, (QStringList{QStringLiteral("LanManagementViewModel"), QStringLiteral("HotspotServersViewModel")}));
    EXPECT_EQ(&registry.placeholder(QStringLiteral("HotspotServersViewModel")), &servers);
    lan_feature::registerRentedPorts(ctx);
    ctx.entries->get<RentedPortsViewModel>();
    EXPECT_EQ(registry.made().mid(7), (QStringList{QStringLiteral("LanManagementViewModel"),
                                                   QStringLiteral("HotspotServersViewModel"),
                                                   QStringLiteral("RentedPortsViewModel")}));
    EXPECT_EQ(registry.made().count(QStringLiteral("LanManagementViewModel")), 1);
    EXPECT_THROW(registry.placeholder(QStringLiteral("RentedPortsViewModel")), AppException);
    EXPECT_THROW(registry.placeholder(QStringLiteral("AuthViewModel")), AppException);
    EXPECT_THROW(registry.placeholder(QStringLiteral("NoSuchViewModel")), AppException);
}

TEST_F(AppRegistryTest, ChosenShopIsAdoptedByTheShopSession) {
    mem->memoryDocuments().serverSet(QStringLiteral("shops/S"), {{QStringLiteral("name"), QStringLiteral("Shop S")}});
    AppRegistry registry(clock);
    registry.build();
    qm::authtest::run(registry.authViewModel().selectShop(QStringLiteral("S")));
    EXPECT_EQ(registry.homeViewModel().model().shopName, QStringLiteral("Shop S"));
}

} // namespace
} // namespace qm::registry_tests

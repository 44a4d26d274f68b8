// After a theme upload the plans' on-login scripts are refreshed on the router
// the upload went to, over two simulated routers.
#include "core/scripts/plans/onlogin_script.h"
#include "core/services/router/router_repository.h"
#include "features/router/viewmodel/router_view_model.h"
#include "tests/support/cloud/in_memory_cloud.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_connectivity.h"
#include "tests/support/memory_device_copy.h"
#include "tests/support/opening_router_sim.h"
#include "tests/support/task_outcome.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace qm::theme_profile_scripts_tests {
namespace {

const QString kPlan = QStringLiteral("Day_1024:1:0:1:0:0:500:1:0:0:0:0");
const QString kProfiles = QStringLiteral("/ip/hotspot/user/profile");

// A plan profile whose on-login script is of an older version.
QString addOldPlan(sim::SimRouter& router) {
    auto params = onLoginParamsFromPlanName(kPlan, QStringLiteral("10.99.0.1"));
    QString script = buildOnLoginScript(*params);
    script.replace(QString::fromLatin1(kOnLoginVersion), QStringLiteral("qm-onlogin-v9"));
    return router.addItem(kProfiles, {{"name", kPlan}, {"on-login", script}});
}

QString scriptOf(const sim::SimRouter& router, const QString& id) {
    return router.item(kProfiles, id)->value(QStringLiteral("on-login"));
}

class ThemeProfileScripts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(selected.ok);
        // The other router answers on the same API port at another loopback address.
        other.server = std::make_unique<sim::RouterSimServer>(other.router, clock);
        other.server->setCredentials(test::kSimUser, test::kSimPassword);
        ASSERT_TRUE(other.server->listen(QHostAddress(QStringLiteral("127.0.0.2")), selected.server->port()));
        RouterSessionSeams seams;
        seams.clock = &clock;
        seams.apiPort = selected.server->port();
        seams.deviceCopy = copy;
        seams.connectivity = &online;
        seams.interfaces = &noInterfaces;
        seams.relayBaseAddress = [] { return QStringLiteral("http://127.0.0.1:9"); };
        vm = std::make_unique<RouterViewModel>(repo, std::move(seams));
        auto out = test::capture(vm->selectRouter(record(QStringLiteral("r1"), QStringLiteral("127.0.0.1/24"))));
        ASSERT_TRUE(test::spinUntil([&] { return out->done; }));
        ASSERT_TRUE(out->value.value_or(false)) << out->errorText().toStdString();
    }

    RouterModel record(const QString& id, const QString& address) {
        const QVariantMap m{{QStringLiteral("shop_id"), QStringLiteral("shop1")},
                            {QStringLiteral("name"), QStringLiteral("Hall ") + id},
                            {QStringLiteral("router_ip"), address},
                            {QStringLiteral("username"), test::kSimUser},
                            {QStringLiteral("password"), test::kSimPassword},
                            {QStringLiteral("serial_number"), QStringLiteral("ABCD-1234_4C5E0C112233")},
                            {QStringLiteral("created_at"), QStringLiteral("2026-01-02T03:04:05.000")}};
        cloud.memoryDocuments().serverSet(QStringLiteral("routers/") + id, m);
        RouterModel r = RouterModel::fromMap(id, m, clock.now());
        r.mode = ChannelMode::local;
        return r;
    }

    int refreshOn(RouterModel r) {
        auto out = test::capture(vm->refreshProfileScriptsOn(std::move(r)));
        EXPECT_TRUE(test::spinUntil([&] { return out->done; }));
        EXPECT_FALSE(out->error) << out->errorText().toStdString();
        return out->value.value_or(-1);
    }

    FakeClock clock;
    test::FixedConnectivity online;
    test::FixedInterfaces noInterfaces;
    cloud::InMemoryCloud cloud{clock};
    RouterRepository repo{cloud.documents(), clock, [] { return std::optional<QString>(QStringLiteral("shop1")); }};
    std::shared_ptr<test::MemoryDeviceCopy> copy = std::make_shared<test::MemoryDeviceCopy>();
    test::OpeningRouterSim selected{clock};
    struct {
        sim::SimRouter router;
        std::unique_ptr<sim::RouterSimServer> server;
    } other;
    std::unique_ptr<RouterViewModel> vm;
};

TEST_F(ThemeProfileScripts, TheRouterUploadedToIsRefreshedAndTheSelectedOneOnlyWhenItIsThatRouter) {
    const QString here = addOldPlan(selected.router);
    const QString there = addOldPlan(other.router);
    selected.server->clearReceived();

    // Uploaded to another router than the selected one: a channel of its own, closed after.
    EXPECT_EQ(refreshOn(record(QStringLiteral("r2"), QStringLiteral("127.0.0.2/24"))), 1);
    EXPECT_TRUE(scriptOf(other.router, there).contains(QString::fromLatin1(kOnLoginVersion)));
    EXPECT_TRUE(scriptOf(selected.router, here).contains(QStringLiteral("qm-onlogin-v9")));
    EXPECT_EQ(selected.server->countReceived(kProfiles + QStringLiteral("/set")), 0);
    EXPECT_TRUE(test::spinUntil([&] { return other.server->activeSessions() == 0; }))
        << "the short-lived channel is closed";
    EXPECT_EQ(vm->selectedRouter()->id, QStringLiteral("r1")) << "the selection stays";

    // Uploaded to the selected router: through its own channel.
    const int otherSets = other.server->countReceived(kProfiles + QStringLiteral("/set"));
    EXPECT_EQ(refreshOn(record(QStringLiteral("r1"), QStringLiteral("127.0.0.1/24"))), 1);
    EXPECT_TRUE(scriptOf(selected.router, here).contains(QString::fromLatin1(kOnLoginVersion)));
    EXPECT_EQ(other.server->countReceived(kProfiles + QStringLiteral("/set")), otherSets);
}

} // namespace
} // namespace qm::theme_profile_scripts_tests

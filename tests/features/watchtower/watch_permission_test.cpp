// A watch action after the member lost "router.admin" on the embedded cloud, its rules in force.

#include "core/services/membership/membership_scopes.h"
#include "features/auth/model/member_standing.h"
#include "platform/cloud/document_model.h"
#include "platform/cloud/embedded/embedded_cloud.h"
#include "platform/cloud/embedded/embedded_document_store.h"
#include "tests/features/watchtower/watch_sim_fixture.h"

#include <QTemporaryDir>

namespace qm::watch_permission_tests {
namespace {

using namespace std::chrono_literals;

// Follows a permission from the cloud to the router: the member's document is watched, each
// snapshot refills the scopes, and the view model asks those scopes before it acts. SetUp() must
// first create the accounts and the document and wait for a snapshot, and only then build the view
// model that depends on them. The test then withdraws and returns the permission while holding on
// to the same targets.
const QString kShop = QStringLiteral("S");

class WatchPermission : public test::WatchSim {
protected:
    void SetUp() override {
        // The cloud runs on the fixture's fake clock and keeps its data in the temporary
        // directory.
        cloud = std::make_shared<cloud::EmbeddedCloud>(
            cloud::EmbeddedCloud::Options{dir.filePath(QStringLiteral("c.sqlite")), &clock, 1000});
        const QString owner =
            test::run(cloud->accounts().signUp(QStringLiteral("owner@shop.test"), QStringLiteral("pass-word"))).uid;
        // The owner signs out before the member signs up, so from here on the cloud's documents
        // are reached as the member.
        test::run(cloud->accounts().signOut());
        member =
            test::run(cloud->accounts().signUp(QStringLiteral("admin@shop.test"), QStringLiteral("pass-word"))).uid;
        cloud::WriteBatch b;
        b.set(QStringLiteral("shops/") + kShop,
              {{QStringLiteral("owner_id"), owner}, {QStringLiteral("allowed_users"), QVariantList{owner, member}}});
        b.set(memberPath(), {{QStringLiteral("role"), QStringLiteral("user")},
                             {QStringLiteral("email"), QStringLiteral("admin@shop.test")},
                             {QStringLiteral("permissions"), QVariantList{QStringLiteral("router.admin")}}});
        // Committed through the embedded store and not through cloud->documents(), where the
        // member's own attempt to write permissions is refused, as the test shows.
        cloud->embeddedDocuments().commitTrusted(b);
        // The member's own document, read as the member under the rules, fills the scopes as the session does.
        watchMember = cloud->documents().listen(
            memberPath(),
            [this](const cloud::DocumentSnapshot& snap) {
                // The counter lets a test wait for the next snapshot after a change, since the
                // listener answers later and not within the commit.
                ++snapshots;
                MemberStanding::publishToScopes(MemberStanding::resolve(snap.data, false), scopes);
            },
            [this](const cloud::CloudException&) { ++listenErrors; });
        // The scopes are filled by the listener alone, so they can be asked only once a snapshot
        // has come in.
        ASSERT_TRUE(test::spinUntil([&] { return snapshots > 0; }));
        ASSERT_TRUE(scopes.can(ShopPermission::routerAdmin));

        start({});
        // The app's question: the scopes the session fills.
        watch.reset();
        selection.channel = [this] { return channel; };
        WatchTowerDeps deps;
        deps.selection = &selection;
        // Asked when it is needed and not stored as an answer, so a permission withdrawn later
        // reaches a view model that already exists.
        deps.mayAdmin = [this] { return scopes.can(ShopPermission::routerAdmin); };
        deps.clock = &clock;
        watch = std::make_unique<WatchTowerViewModel>(std::move(deps));
        finish(watch->refresh());
    }

    void TearDown() override {
        // The listener's callbacks write to members of this fixture, so it is let go before the
        // rest is torn down.
        watchMember.reset();
        WatchSim::TearDown();
    }

    QString memberPath() const { return QStringLiteral("shops/") + kShop + QStringLiteral("/users/") + member; }

    // Declared before the cloud and so destroyed after it; the directory with the database file
    // outlasts this fixture's hold on the cloud.
    QTemporaryDir dir;
    std::shared_ptr<cloud::EmbeddedCloud> cloud;
    QString member;
    MembershipScopes scopes;
    std::unique_ptr<cloud::ListenerRegistration> watchMember;
    int snapshots = 0;
    int listenErrors = 0;
};

TEST_F(WatchPermission, APanelLeftOpenAfterTheOwnerWithdrewRouterAdminChangesNothing) {
    const QString id = router.items("/ip/hotspot").first().value(".id");
    router.updateItem("/ip/hotspot", id, {{"disabled", "true"}});
    finish(watch->refresh());
    // Taken while the member still has the permission, like a panel left open; both calls of act()
    // below use these same targets.
    const QList<WatchTarget> targets = findingOf(WatchRule::hotspotOff).targets;
    ASSERT_EQ(targets.size(), 1);

    // The owner takes the permission away from another device; the member's watch hears it.
    const int before = snapshots;
    cloud->embeddedDocuments().commitTrusted(
        cloud::WriteBatch().update(memberPath(), {{QStringLiteral("permissions"), QVariantList{}}}));
    // Waits for a snapshot newer than the count noted before the commit; without it the scopes
    // could still hold the old permission.
    ASSERT_TRUE(test::spinUntil([&] { return snapshots > before; }));
    EXPECT_EQ(listenErrors, 0);
    EXPECT_FALSE(scopes.can(ShopPermission::routerAdmin));
    // The member cannot give it back to itself either.
    EXPECT_ANY_THROW(
        test::run(cloud->documents().update(memberPath(), {{"permissions", QVariantList{"router.admin"}}})));

    server->clearReceived();
    // Neither done nor failed: the refusal comes before any target is tried, and the router
    // receives no sentence.
    EXPECT_EQ(finish(watch->act(WatchRule::hotspotOff, shown(targets))), (WatchActionResult{0, 0}));
    EXPECT_EQ(sentences(), 0);
    // Still the "true" this test wrote itself. After the permitted action the value is "no", so
    // the two states cannot be confused.
    EXPECT_EQ(router.item("/ip/hotspot", id)->value("disabled"), "true");

    // Given back, the same targets act.
    const int again = snapshots;
    cloud->embeddedDocuments().commitTrusted(cloud::WriteBatch().update(
        memberPath(), {{QStringLiteral("permissions"), QVariantList{QStringLiteral("router.admin")}}}));
    ASSERT_TRUE(test::spinUntil([&] { return snapshots > again; }));
    EXPECT_EQ(finish(watch->act(WatchRule::hotspotOff, shown(targets))), (WatchActionResult{1, 0}));
    EXPECT_EQ(router.item("/ip/hotspot", id)->value("disabled"), "no");
}

} // namespace
} // namespace qm::watch_permission_tests

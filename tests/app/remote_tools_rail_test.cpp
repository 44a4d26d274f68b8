// Who is offered the remote tools: on the embedded cloud with its access
// rules, a staff member without router administration sees both entries.
#include "app/registry/auth_rail_visibility.h"
#include "core/desktop/shell/nav_item.h"
#include "tests/features/auth/auth_test_fixture.h"

namespace qm::remote_tools_rail_tests {
using qm::authtest::run;

namespace {

// Handling one event can post others, so the queue is drained twenty times. The count is fixed:
// work that needs more rounds is not waited for.
void settleEvents() {
    for (int i = 0; i < 20; ++i) qm::test::drainEvents();
}

// An empty PanelRegistry goes in, so the ids, kept in rail order, depend only on buildRailItems
// and the visibility passed.
QStringList railIds(const RailVisibility& m) {
    QStringList out;
    for (const NavItem& i : buildRailItems(m, PanelRegistry())) out << i.id;
    return out;
}

class RemoteToolsRail : public qm::authtest::EmbeddedAuthFixture {};

TEST_F(RemoteToolsRail, EveryMemberSeesWinboxTheTerminalAndDiagnostics) {
    // Declared outside the block because the owner's view model ends with it, while the member's
    // login still needs the shop id.
    QString shop;
    {
        AuthViewModel owner(repo, clock);
        settleEvents();
        ASSERT_TRUE(run(
            owner.signUp(QStringLiteral("Owner"), QStringLiteral("owner@example.com"), QStringLiteral("secret-1"))));
        settleEvents();
        shop = shopPref();
        AuthRailVisibility ownerRail(owner);
        EXPECT_TRUE(railIds(ownerRail).contains(QStringLiteral("winbox")));
        EXPECT_TRUE(railIds(ownerRail).contains(QStringLiteral("terminal")));

        // The invitation is stored twice under one email, in the shop's list and as a pending user
        // document. These writes go unchecked, so a failed one would surface only at a later
        // assertion.
        run(cloud->documents().update(
            QStringLiteral("shops/") + shop,
            {{QStringLiteral("pending_invites"), QVariantList{QStringLiteral("staff@example.com")}}}));
        // The two permissions granted cover vouchers and sales, so the remote entries expected
        // below cannot come from a router permission.
        run(cloud->documents().set(QStringLiteral("shops/") + shop + QStringLiteral("/users/invite-1"),
                                   {{QStringLiteral("email"), QStringLiteral("staff@example.com")},
                                    {QStringLiteral("status"), QStringLiteral("pending")},
                                    {QStringLiteral("role"), QStringLiteral("user")},
                                    {QStringLiteral("name"), QStringLiteral("Staff")},
                                    {QStringLiteral("permissions"),
                                     QVariantList{QStringLiteral("voucher.print"), QStringLiteral("sales.view")}}}));
        run(cloud->accounts().createAccount(QStringLiteral("staff@example.com"), QStringLiteral("secret-2")));
        run(owner.logout());
    }
    // Put back before the member's view model is built, so its login does not depend on what the
    // owner's logout left in the preferences.
    run(SharedPrefsService::setShopDocId(shop));
    AuthViewModel member(repo, clock);
    settleEvents();
    ASSERT_EQ(run(member.login(QStringLiteral("staff@example.com"), QStringLiteral("secret-2"))).status,
              LoginOutcome::Status::success);
    settleEvents();
    AuthRailVisibility staffRail(member);
    const QStringList ids = railIds(staffRail);
    EXPECT_TRUE(ids.contains(QStringLiteral("dashboard")));
    EXPECT_TRUE(ids.contains(QStringLiteral("winbox")));
    EXPECT_TRUE(ids.contains(QStringLiteral("terminal")));
    EXPECT_TRUE(ids.contains(QStringLiteral("diagnostics")));
    // The counter-check: a rail that simply showed everything would pass the four expectations
    // above but fail here.
    EXPECT_FALSE(ids.contains(QStringLiteral("admin.routerPassword")));
}

} // namespace
} // namespace qm::remote_tools_rail_tests

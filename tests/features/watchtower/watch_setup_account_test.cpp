// The hotspot user the basic set-up makes for this computer's own login is
// neither an account made by hand nor a voucher on the router.

#include "core/scripts/vlan_basic_setup_script.h"
#include "features/vouchers/model/voucher_counts.h"
#include "features/watchtower/model/watch_rules.h"
#include "tools/routersim/script/ros_script_interpreter.h"
#include "tools/routersim/sim_enrolment.h"
#include "tools/routersim/sim_router.h"

#include <gtest/gtest.h>

#include <memory>

namespace qm::watch_setup_account_test {
namespace {

// A reset router after the basic set-up script ran.
std::unique_ptr<sim::SimRouter> setUpRouter() {
    auto router = std::make_unique<sim::SimRouter>();
    sim::applyFactoryPreset(*router);
    VlanSetupSettings setup;
    setup.adminPassword = QStringLiteral("S3cret-pass");
    setup.hotspotAdminPassword = setup.adminPassword;
    sim::RosScriptInterpreter interp(*router);
    // The function returns a value, so a fatal ASSERT cannot be used here. A failed script run is
    // recorded and the router still comes back, which is why callers check for the login
    // themselves.
    EXPECT_TRUE(interp.run(buildVlanBasicSetupScript(setup)).ok());
    return router;
}

// Copies the simulator's user table into the row type the rules and the voucher count take, field
// by field under the router's own keys.
RouterRows usersOf(const sim::SimRouter& router) {
    RouterRows rows;
    for (const sim::SimItem& item : router.items(QStringLiteral("/ip/hotspot/user"))) {
        QVariantMap m;
        for (auto it = item.cbegin(); it != item.cend(); ++it) m.insert(it.key(), it.value());
        rows << RouterRow(std::move(m));
    }
    return rows;
}

WatchFinding watchedOn(const sim::SimRouter& router) {
    WatchTables t;
    // Only the users table is filled, so the finding can rest on nothing but the accounts.
    t.users = usersOf(router);
    return watchUnmanagedAccount(t);
}

// A row can drop out at two steps: fromRow may give nothing for it, or classifyVouchers may leave
// it out of the total.
qint64 vouchersCountedOn(const sim::SimRouter& router) {
    QList<BucketVoucher> rows;
    for (const RouterRow& row : usersOf(router))
        if (const auto v = BucketVoucher::fromRow(row)) rows << *v;
    return classifyVouchers(rows).total;
}

TEST(BasicSetupHotspotLogin, IsNeitherFlaggedNorCountedAsAVoucher) {
    const auto router = setUpRouter();
    const auto admin =
        router->findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), QStringLiteral("admin"));
    // Without this check the test could pass on an empty user table, which holds nothing to flag
    // or count.
    ASSERT_TRUE(admin) << "the set-up makes its hotspot login";
    EXPECT_EQ(watchedOn(*router).severity, WatchSeverity::clean);
    EXPECT_EQ(vouchersCountedOn(*router), 0);
}

// What the shop makes beside it still shows: a hand-made account is flagged
// and counted, a voucher counted; the set-up's login, changed to another
// profile, is the shop's own account.
TEST(BasicSetupHotspotLogin, AccountsAndVouchersBesideItStillShow) {
    struct Case {
        const char* name;
        const char* profile;
        const char* comment;
        bool flagged;
        qint64 counted;
    };
    // The first row alters the set-up's own login, the others add an account beside it. "Admin"
    // differs from that login only in case and must still be flagged. A count of 1 in the added
    // rows means the new account counts and the untouched login does not.
    const Case cases[] = {
        {"admin", "Day_0:1:0:1:0:0:1000", "", true, 1},
        {"boss", "default", "", true, 1},
        {"Admin", "default", "", true, 1},
        {"v100", "Day_0:1:0:1:0:0:1000", "printed", false, 1},
    };
    // Each case gets a fresh router, so an account added by one case cannot raise the next one's
    // count.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " on " + c.profile);
        const auto router = setUpRouter();
        const auto admin =
            router->findItem(QStringLiteral("/ip/hotspot/user"), QStringLiteral("name"), QStringLiteral("admin"));
        ASSERT_TRUE(admin);
        const sim::SimItem fields{{QStringLiteral("profile"), QString::fromLatin1(c.profile)},
                                  {QStringLiteral("comment"), QString::fromLatin1(c.comment)}};
        // The login is changed in place under its own id; adding a second "admin" would leave the
        // original row there.
        if (QLatin1String(c.name) == QLatin1String("admin")) {
            router->updateItem(QStringLiteral("/ip/hotspot/user"), admin->value(QStringLiteral(".id")), fields);
        } else {
            sim::SimItem added = fields;
            added.insert(QStringLiteral("name"), QString::fromLatin1(c.name));
            router->addItem(QStringLiteral("/ip/hotspot/user"), added);
        }
        const WatchFinding f = watchedOn(*router);
        EXPECT_EQ(f.severity == WatchSeverity::serious, c.flagged);
        if (c.flagged) {
            // Exactly one target also shows that the set-up's login is not listed next to the
            // added account, and it guards the at(0) below.
            ASSERT_EQ(f.targets.size(), 1);
            EXPECT_EQ(f.targets.at(0).name, QString::fromLatin1(c.name));
        }
        EXPECT_EQ(vouchersCountedOn(*router), c.counted);
    }
}

} // namespace
} // namespace qm::watch_setup_account_test

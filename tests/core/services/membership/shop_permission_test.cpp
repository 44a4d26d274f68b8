#include "core/services/membership/shop_permission.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using P = ShopPermission;

QStringList wires(const ShopPermissionSet& set) {
    QStringList out;
    for (auto p : set) out << wire(p);
    return out;
}

TEST(ShopPermissionRules, ResolveFromTheMemberDocumentFields) {
    const QStringList all17 = [] {
        QStringList l;
        for (auto p : allShopPermissions()) l << wire(p);
        return l;
    }();
    ASSERT_EQ(all17.size(), 17);
    const QStringList defaults = {"voucher.create", "voucher.print", "sales.view"};
    struct Case {
        const char* what;
        bool banned;
        bool owner;
        QString role;
        QVariant stored;
        QStringList permissions;
        bool hiddenAll;
        bool admin;
    };
    const QVariantList mixed = {" voucher.print ", "VOUCHER.CREATE", "no.such", QVariant()};
    const std::vector<Case> cases = {
        {"no permission list: the three defaults", false, false, "user", QVariant(), defaults, false, false},
        {"not a list: the defaults", false, false, "user", QVariant("voucher.delete"), defaults, false, false},
        {"an empty list: none", false, false, "user", QVariantList{}, {}, false, false},
        {"trimmed exact names only", false, false, "user", mixed, {"voucher.print"}, false, false},
        {"irregular wire names",
         false,
         false,
         "user",
         QVariantList{"users.activeView", "wifidoor.use", "users.activeview"},
         {"users.activeView", "wifidoor.use"},
         false,
         false},
        {"owner with role user and an empty list: all 17", false, true, "user", QVariantList{}, all17, false, true},
        {"admin in capitals with blanks", false, false, "  ADMIN ", QVariantList{}, all17, false, true},
        {"disabled in capitals", false, false, " Disabled", QVariantList{"voucher.create"}, {}, true, false},
        {"banned owner", true, true, "admin", QVariant(), {}, true, false},
        {"disabled owner", false, true, "disabled", QVariant(), {}, true, false},
        {"banned admin", true, false, "admin", QVariant(), {}, true, false},
    };
    for (const auto& c : cases) {
        const auto stored = parseStoredPermissions(c.stored);
        EXPECT_EQ(wires(resolveShopPermissions(c.banned, c.owner, c.role, stored)), c.permissions) << c.what;
        const auto hidden = resolveHiddenScreens(c.banned, c.owner, c.role, {QStringLiteral("vouchers.virtual")});
        if (c.hiddenAll) {
            EXPECT_EQ(hidden, ShopScreenSet{ShopScreen::virtualVouchers}) << c.what;
        }
        EXPECT_EQ(isShopAdmin(c.banned, c.owner, c.role), c.admin) << c.what;
    }
    EXPECT_EQ(parseStoredPermissions(mixed), (QStringList{" voucher.print ", "VOUCHER.CREATE", "no.such"}));
}

TEST(ShopPermissionRules, HiddenScreens) {
    const QVariant stored = QVariantList{" vouchers.virtual ", "", QVariant(), "other"};
    EXPECT_EQ(parseHiddenScreens(stored), (QStringList{"vouchers.virtual", "other"}));
    EXPECT_TRUE(parseHiddenScreens(QVariant("vouchers.virtual")).isEmpty());
    EXPECT_EQ(resolveHiddenScreens(false, false, "user", parseHiddenScreens(stored)),
              ShopScreenSet{ShopScreen::virtualVouchers});
    EXPECT_TRUE(resolveHiddenScreens(false, false, "admin", parseHiddenScreens(stored)).empty());
    EXPECT_TRUE(resolveHiddenScreens(false, true, "user", parseHiddenScreens(stored)).empty());
    EXPECT_TRUE(resolveHiddenScreens(false, false, "user", {"Vouchers.Virtual"}).empty());
}

TEST(ShopPermissionRules, GroupsInDialogOrderCoverEveryPermissionOnce) {
    std::vector<P> seen;
    for (auto g : shopPermissionGroups()) {
        for (auto p : groupMembers(g)) {
            EXPECT_EQ(groupOf(p), g) << wire(p).toStdString();
            seen.push_back(p);
        }
    }
    EXPECT_EQ(seen.size(), 17u);
    EXPECT_EQ(ShopPermissionSet(seen.begin(), seen.end()).size(), 17u);
    EXPECT_EQ(groupMembers(ShopPermissionGroup::vouchers).back(), P::voucherDelete);
    EXPECT_EQ(groupMembers(ShopPermissionGroup::users).back(), P::accountsManage);
}

TEST(ShopPermissionScopeTest, StartsWithTheDefaultsAndResets) {
    ShopPermissionScope scope;
    EXPECT_TRUE(scope.can(P::voucherCreate));
    EXPECT_FALSE(scope.can(P::routerAdmin));
    EXPECT_FALSE(scope.shopAdmin);
    EXPECT_FALSE(scope.isHidden(ShopScreen::virtualVouchers));
    EXPECT_EQ(scope.current, signedOutStanding().current);
    scope.current = {};
    scope.hidden = {ShopScreen::virtualVouchers};
    scope.shopAdmin = true;
    EXPECT_FALSE(scope.can(P::voucherCreate));
    EXPECT_TRUE(scope.isHidden(ShopScreen::virtualVouchers));
    scope.reset();
    EXPECT_EQ(scope.current, defaultShopPermissions()) << "sign-out gives the defaults, not nothing";
    EXPECT_FALSE(scope.shopAdmin);
    EXPECT_TRUE(scope.hidden.empty());
}

TEST(ShopPermissionRules, RefusalText) {
    EXPECT_EQ(shopPermissionDenied(P::routerAdmin),
              "Your account does not have permission to do this (router.admin). Ask a shop admin.");
}

} // namespace
} // namespace qm

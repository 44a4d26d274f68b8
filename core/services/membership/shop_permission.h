#pragma once

// The permissions and hideable screens of shop members, the rules that turn a
// member document into the member's effective standing, and the scope object
// that holds one member's standing. The session fills the app's scope; everybody
// else only reads it (UI thread only; each value is replaced whole).

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <set>
#include <vector>

namespace qm {

// Declaration order is the order of every permission set.
enum class ShopPermission {
    voucherCreate,
    voucherPrint,
    voucherBrowse,
    voucherDelete,
    voucherCheck,
    voucherRenew,
    voucherExtend,
    activeUsersView,
    usersManage,
    wifiDoorUse,
    salesView,
    plansManage,
    pppoeManage,
    themeEdit,
    settingsAccess,
    routerAdmin,
    accountsManage,
};

enum class ShopPermissionGroup { vouchers, users, sales, routerAndSettings };

enum class ShopScreen { virtualVouchers };

using ShopPermissionSet = std::set<ShopPermission>;
using ShopScreenSet = std::set<ShopScreen>;

// The wire name stored in member documents ("voucher.create", "users.activeView", ...).
QString wire(ShopPermission permission);
// "vouchers.virtual"
QString wire(ShopScreen screen);

const std::vector<ShopPermission>& allShopPermissions();
const std::vector<ShopScreen>& allShopScreens();
ShopPermissionGroup groupOf(ShopPermission permission);
// The groups in display order, and each group's members in display order.
const std::vector<ShopPermissionGroup>& shopPermissionGroups();
const std::vector<ShopPermission>& groupMembers(ShopPermissionGroup group);

// {voucherCreate, voucherPrint, salesView}
ShopPermissionSet defaultShopPermissions();

// None when the value is not a list; else the text of every non-null element, untrimmed.
std::optional<QStringList> parseStoredPermissions(const QVariant& value);
ShopPermissionSet resolveShopPermissions(bool banned, bool owner, const QString& role,
                                         const std::optional<QStringList>& stored);
// An empty list when the value is not a list; else the trimmed, non-empty texts.
QStringList parseHiddenScreens(const QVariant& value);
ShopScreenSet resolveHiddenScreens(bool banned, bool owner, const QString& role, const QStringList& stored);
bool isShopAdmin(bool banned, bool owner, const QString& role);

// "Your account does not have permission to do this (<wire>). Ask a shop admin."
QString shopPermissionDenied(ShopPermission permission);

// One member's permissions and hidden screens; made as the standing of nobody signed in.
class ShopPermissionScope {
public:
    ShopPermissionSet current = defaultShopPermissions();
    bool shopAdmin = false;
    ShopScreenSet hidden{};

    bool can(ShopPermission permission) const { return current.count(permission) > 0; }
    bool isHidden(ShopScreen screen) const { return hidden.count(screen) > 0; }
    // Back to the standing of nobody signed in (sign-out).
    void reset();
};

// The standing of nobody signed in, never changed: what a reader given no scope reads.
const ShopPermissionScope& signedOutStanding();

} // namespace qm

/*
 * Turns a member's ban, owner flag, role and stored lists into the permissions they hold and the
 * screens hidden from them. Raw document values go through the parse functions first and then the
 * resolve functions, where a ban or the disabled role wins over owner and admin. Stored texts are
 * matched by walking the full enum lists and comparing wire names, so the wire, list and group
 * tables have to grow together when a permission is added. The scope object starts from the
 * default permissions and returns to them on reset.
 */
#include "core/services/membership/shop_permission.h"

namespace qm {

namespace {

// Roles compare without regard to case or outer spaces: " Admin " becomes "admin".
QString normalRole(const QString& role) { return role.trimmed().toLower(); }

// Tests the held type itself, not whether the value could be converted, so a lone string is not
// taken for a list of one.
bool isListValue(const QVariant& v) {
    return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
}

} // namespace

// These texts are compared with stored member documents; changing one makes permissions already
// stored under the old text resolve to nothing.
QString wire(ShopPermission p) {
    switch (p) {
    case ShopPermission::voucherCreate: return QStringLiteral("voucher.create");
    case ShopPermission::voucherPrint: return QStringLiteral("voucher.print");
    case ShopPermission::voucherBrowse: return QStringLiteral("voucher.browse");
    case ShopPermission::voucherDelete: return QStringLiteral("voucher.delete");
    case ShopPermission::voucherCheck: return QStringLiteral("voucher.check");
    case ShopPermission::voucherRenew: return QStringLiteral("voucher.renew");
    case ShopPermission::voucherExtend: return QStringLiteral("voucher.extend");
    case ShopPermission::activeUsersView: return QStringLiteral("users.activeView");
    case ShopPermission::usersManage: return QStringLiteral("users.manage");
    case ShopPermission::wifiDoorUse: return QStringLiteral("wifidoor.use");
    case ShopPermission::salesView: return QStringLiteral("sales.view");
    case ShopPermission::plansManage: return QStringLiteral("plans.manage");
    case ShopPermission::pppoeManage: return QStringLiteral("pppoe.manage");
    case ShopPermission::themeEdit: return QStringLiteral("theme.edit");
    case ShopPermission::settingsAccess: return QStringLiteral("settings.access");
    case ShopPermission::routerAdmin: return QStringLiteral("router.admin");
    case ShopPermission::accountsManage: return QStringLiteral("accounts.manage");
    }
    // Reached only by a value outside the enum. With no default case, compilers can warn when a
    // new enumerator has no text.
    return {};
}

QString wire(ShopScreen s) {
    switch (s) {
    case ShopScreen::virtualVouchers: return QStringLiteral("vouchers.virtual");
    }
    return {};
}

const std::vector<ShopPermission>& allShopPermissions() {
    // Built once on first use and kept for the whole run, so the iterators and references callers
    // take stay valid.
    static const std::vector<ShopPermission> all = [] {
        std::vector<ShopPermission> v;
        // Relies on the enumerators counting up from 0 without gaps and on accountsManage being
        // the last one (0 to 16, 17 entries). A permission declared after it would be left out,
        // and then neither admins nor stored lists could yield it.
        for (int i = 0; i <= static_cast<int>(ShopPermission::accountsManage); ++i)
            v.push_back(static_cast<ShopPermission>(i));
        return v;
    }();
    return all;
}

const std::vector<ShopScreen>& allShopScreens() {
    static const std::vector<ShopScreen> all = {ShopScreen::virtualVouchers};
    return all;
}

// Has to agree with groupMembers, which holds the same grouping the other way round; nothing ties
// the two together but care.
ShopPermissionGroup groupOf(ShopPermission p) {
    switch (p) {
    case ShopPermission::voucherCreate:
    case ShopPermission::voucherPrint:
    case ShopPermission::voucherBrowse:
    case ShopPermission::voucherDelete:
    case ShopPermission::voucherCheck:
    case ShopPermission::voucherRenew:
    case ShopPermission::voucherExtend: return ShopPermissionGroup::vouchers;
    case ShopPermission::activeUsersView:
    case ShopPermission::usersManage:
    case ShopPermission::wifiDoorUse:
    case ShopPermission::accountsManage: return ShopPermissionGroup::users;
    case ShopPermission::salesView: return ShopPermissionGroup::sales;
    case ShopPermission::plansManage:
    case ShopPermission::pppoeManage:
    case ShopPermission::themeEdit:
    case ShopPermission::settingsAccess:
    case ShopPermission::routerAdmin: return ShopPermissionGroup::routerAndSettings;
    }
    return ShopPermissionGroup::vouchers;
}

const std::vector<ShopPermissionGroup>& shopPermissionGroups() {
    static const std::vector<ShopPermissionGroup> groups = {ShopPermissionGroup::vouchers, ShopPermissionGroup::users,
                                                            ShopPermissionGroup::sales,
                                                            ShopPermissionGroup::routerAndSettings};
    return groups;
}

const std::vector<ShopPermission>& groupMembers(ShopPermissionGroup group) {
    using P = ShopPermission;
    // Display order differs from declaration order here: voucherDelete is fourth in the enum but
    // shown last.
    static const std::vector<P> vouchers = {P::voucherCreate, P::voucherPrint,  P::voucherBrowse, P::voucherCheck,
                                            P::voucherRenew,  P::voucherExtend, P::voucherDelete};
    static const std::vector<P> users = {P::activeUsersView, P::wifiDoorUse, P::usersManage, P::accountsManage};
    static const std::vector<P> sales = {P::salesView};
    static const std::vector<P> router = {P::plansManage, P::pppoeManage, P::themeEdit, P::settingsAccess,
                                          P::routerAdmin};
    switch (group) {
    case ShopPermissionGroup::vouchers: return vouchers;
    case ShopPermissionGroup::users: return users;
    case ShopPermissionGroup::sales: return sales;
    case ShopPermissionGroup::routerAndSettings: return router;
    }
    return vouchers;
}

// Serves both members whose document has no permission list and the standing of nobody signed in.
ShopPermissionSet defaultShopPermissions() {
    return {ShopPermission::voucherCreate, ShopPermission::voucherPrint, ShopPermission::salesView};
}

// None and an empty list mean different things later: none gives the default permissions, an empty
// list gives no permissions at all.
std::optional<QStringList> parseStoredPermissions(const QVariant& value) {
    if (!isListValue(value)) return std::nullopt;
    QStringList out;
    for (const auto& e : value.toList()) {
        if (!e.isValid() || e.isNull()) continue;
        out.append(e.toString());
    }
    return out;
}

// The checks run from strongest to weakest: ban or disabled role, then owner or admin, then the
// stored list. A banned owner therefore ends with nothing, and an admin's stored list is not
// looked at.
ShopPermissionSet resolveShopPermissions(bool banned, bool owner, const QString& role,
                                         const std::optional<QStringList>& stored) {
    const QString r = normalRole(role);
    if (banned || r == QLatin1String("disabled")) return {};
    if (owner || r == QLatin1String("admin"))
        return ShopPermissionSet(allShopPermissions().begin(), allShopPermissions().end());
    if (!stored) return defaultShopPermissions();
    ShopPermissionSet out;
    // Unknown texts are dropped and repeats collapse in the set. For example, " voucher.print "
    // and "voucher.fly" give just voucherPrint. Case matters here, unlike in roles, so
    // "Voucher.Print" matches nothing.
    for (const auto& text : *stored) {
        const QString t = text.trimmed();
        for (auto p : allShopPermissions()) {
            if (wire(p) == t) {
                out.insert(p);
                break;
            }
        }
    }
    return out;
}

// Unlike parseStoredPermissions, a value that is not a list and an empty list give the same
// answer, since in both cases nothing was chosen to be hidden.
QStringList parseHiddenScreens(const QVariant& value) {
    QStringList out;
    if (!isListValue(value)) return out;
    for (const auto& e : value.toList()) {
        if (!e.isValid() || e.isNull()) continue;
        const QString t = e.toString().trimmed();
        if (!t.isEmpty()) out.append(t);
    }
    return out;
}

// Follows the same order as resolveShopPermissions with the result turned round: a banned or
// disabled member has every screen hidden, an owner or admin has none.
ShopScreenSet resolveHiddenScreens(bool banned, bool owner, const QString& role, const QStringList& stored) {
    const QString r = normalRole(role);
    if (banned || r == QLatin1String("disabled"))
        return ShopScreenSet(allShopScreens().begin(), allShopScreens().end());
    if (owner || r == QLatin1String("admin")) return {};
    ShopScreenSet out;
    for (const auto& text : stored) {
        const QString t = text.trimmed();
        for (auto s : allShopScreens()) {
            if (wire(s) == t) out.insert(s);
        }
    }
    return out;
}

// Must keep the same ban, owner and role tests as the two resolvers, or a member could count as an
// admin without holding the admin's permissions.
bool isShopAdmin(bool banned, bool owner, const QString& role) {
    const QString r = normalRole(role);
    if (banned || r == QLatin1String("disabled")) return false;
    return owner || r == QLatin1String("admin");
}

QString shopPermissionDenied(ShopPermission permission) {
    return QStringLiteral("Your account does not have permission to do this (") + wire(permission) +
           QStringLiteral("). Ask a shop admin.");
}

// Repeats the initial values of the members in the class, so a change to one must be made to the
// other; otherwise a scope after sign-out would differ from signedOutStanding.
void ShopPermissionScope::reset() {
    current = defaultShopPermissions();
    shopAdmin = false;
    hidden = {};
}

// The object lives until the program ends, so a reader may keep its address, as VoucherOwnership
// does when it is given no standing.
const ShopPermissionScope& signedOutStanding() {
    static const ShopPermissionScope standing;
    return standing;
}

} // namespace qm

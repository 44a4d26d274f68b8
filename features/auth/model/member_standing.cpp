#include "features/auth/model/member_standing.h"

#include "core/services/membership/membership_scopes.h"
#include "core/services/membership/plan_access.h"
#include "core/services/membership/shop_permission.h"

#include <QVariantList>

namespace qm {

const QStringList& MemberStanding::allPermissions() {
    static const QStringList all = [] {
        QStringList l;
        for (const auto p : allShopPermissions()) l << wire(p);
        return l;
    }();
    return all;
}

QSet<QString> MemberStanding::defaultPermissions() {
    return {QStringLiteral("voucher.create"), QStringLiteral("voucher.print"), QStringLiteral("sales.view")};
}

const QStringList& MemberStanding::allScreens() {
    static const QStringList all = [] {
        QStringList l;
        for (const auto sc : allShopScreens()) l << wire(sc);
        return l;
    }();
    return all;
}

MemberStanding MemberStanding::signedOut() {
    MemberStanding s;
    s.permissions = defaultPermissions();
    return s;
}

bool MemberStanding::bannedIn(const QVariantMap& doc) {
    QVariant v = doc.value(QStringLiteral("is_banned"));
    if (v.isNull()) v = doc.value(QStringLiteral("isBanned"));
    return v.typeId() == QMetaType::Bool && v.toBool();
}

MemberStanding MemberStanding::resolve(const QVariantMap& doc, bool owner) {
    MemberStanding s;
    const QVariant roleValue = doc.value(QStringLiteral("role"));
    s.role = roleValue.isNull() ? QStringLiteral("user") : roleValue.toString();
    s.banned = bannedIn(doc);
    for (const auto p : resolveShopPermissions(s.banned, owner, s.role,
                                               parseStoredPermissions(doc.value(QStringLiteral("permissions")))))
        s.permissions.insert(wire(p));
    s.admin = isShopAdmin(s.banned, owner, s.role);
    for (const auto sc :
         resolveHiddenScreens(s.banned, owner, s.role, parseHiddenScreens(doc.value(QStringLiteral("hidden_screens")))))
        s.hidden.insert(wire(sc));
    for (const auto& [router, plans] :
         resolveBlockedPlans(s.banned, owner, doc.value(QStringLiteral("blocked_plans")), s.role)) {
        QSet<QString> set;
        for (const auto& plan : plans) set.insert(plan);
        s.blocked.insert(router, set);
    }
    s.credit = resolveVoucherCredit(s.banned, owner, s.role, doc.value(QStringLiteral("voucher_credit")));
    return s;
}

void MemberStanding::publishToScopes(const MemberStanding& s, MembershipScopes& scopes) {
    ShopPermissionSet permissions;
    for (const auto p : allShopPermissions())
        if (s.permissions.contains(wire(p))) permissions.insert(p);
    ShopScreenSet hidden;
    for (const auto sc : allShopScreens())
        if (s.hidden.contains(wire(sc))) hidden.insert(sc);
    BlockedPlans blocked;
    for (auto it = s.blocked.begin(); it != s.blocked.end(); ++it)
        blocked[it.key()] = std::set<QString>(it.value().begin(), it.value().end());
    scopes.shop.current = permissions;
    scopes.shop.shopAdmin = s.admin;
    scopes.shop.hidden = hidden;
    scopes.plans.blocked = blocked;
    scopes.voucherCredit.credit = s.credit;
}

} // namespace qm

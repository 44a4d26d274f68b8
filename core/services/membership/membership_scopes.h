#pragma once

// The signed-in member's standing as one object: permissions and hidden
// screens, blocked plans and the voucher allowance. The app keeps one, which the
// session fills and the screens read through their feature context; a test
// makes its own. UI thread only.

#include "core/services/membership/plan_access.h"
#include "core/services/membership/shop_permission.h"

namespace qm {

struct MembershipScopes {
    ShopPermissionScope shop;
    PlanAccessScope plans;
    VoucherCreditScope voucherCredit;

    bool can(ShopPermission permission) const { return shop.can(permission); }
    // Whether the profile's plan may be sold on the router, with `shop.shopAdmin` as the unrestricted flag.
    bool allowsProfile(const QString& routerId, const QString& profileName) const {
        return PlanAccess::allowsProfile(plans.blocked, shop.shopAdmin, profileName, routerId);
    }
    // Back to the standing of nobody signed in.
    void reset() {
        shop.reset();
        plans.reset();
        voucherCredit.reset();
    }
};

// The standing of nobody signed in, never changed: what a reader given no scopes reads.
inline const MembershipScopes& signedOutScopes() {
    static const MembershipScopes scopes;
    return scopes;
}

} // namespace qm

#pragma once

// The process-wide membership scopes (the signed-in member's permissions,
// hidden screens, blocked plans and voucher allowance) at one moment. test_main
// takes them before every test and puts them back after it, so no test sees
// what an earlier one or its sign-in left there.

#include "core/services/membership/plan_access.h"
#include "core/services/membership/shop_permission.h"

namespace qm::test {

struct MembershipScopes {
    ShopPermissionSet permissions = ShopPermissionScope::current;
    bool shopAdmin = ShopPermissionScope::shopAdmin;
    ShopScreenSet hidden = ShopPermissionScope::hidden;
    BlockedPlans blocked = PlanAccessScope::blocked;
    std::optional<qint64> credit = VoucherCreditScope::credit;

    void restore() const {
        ShopPermissionScope::current = permissions;
        ShopPermissionScope::shopAdmin = shopAdmin;
        ShopPermissionScope::hidden = hidden;
        PlanAccessScope::blocked = blocked;
        VoucherCreditScope::credit = credit;
    }
};

} // namespace qm::test

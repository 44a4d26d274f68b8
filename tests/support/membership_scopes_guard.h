#pragma once

// The process-wide membership scopes (the signed-in member's permissions,
// hidden screens, blocked plans and voucher allowance), saved when the guard
// is made and put back when it goes. test_main holds one around every test, so
// no test sees what an earlier one or its sign-in left there.

#include "core/services/membership/plan_access.h"
#include "core/services/membership/shop_permission.h"

namespace qm::test {

class MembershipScopesGuard {
public:
    MembershipScopesGuard()
        : permissions_(ShopPermissionScope::current), shopAdmin_(ShopPermissionScope::shopAdmin),
          hidden_(ShopPermissionScope::hidden), blocked_(PlanAccessScope::blocked),
          credit_(VoucherCreditScope::credit) {}
    ~MembershipScopesGuard() {
        ShopPermissionScope::current = permissions_;
        ShopPermissionScope::shopAdmin = shopAdmin_;
        ShopPermissionScope::hidden = hidden_;
        PlanAccessScope::blocked = blocked_;
        VoucherCreditScope::credit = credit_;
    }
    MembershipScopesGuard(const MembershipScopesGuard&) = delete;
    MembershipScopesGuard& operator=(const MembershipScopesGuard&) = delete;

private:
    ShopPermissionSet permissions_;
    bool shopAdmin_;
    ShopScreenSet hidden_;
    BlockedPlans blocked_;
    std::optional<qint64> credit_;
};

} // namespace qm::test

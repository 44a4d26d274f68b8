#pragma once

// The faces a screen over the selected router's voucher users takes: the
// router, the selection it follows, the clock, sale tracking and the member's
// standing.

#include "core/services/membership/shop_permission.h"
#include "core/services/membership/voucher_ownership.h"
#include "core/services/router/router_channel.h"

#include <functional>

namespace qm {

class Clock;
struct MembershipScopes;
class SalesPort;
class SelectedRouter;

struct RouterScreenDeps {
    RouterBinder router;
    SelectedRouter* selection = nullptr; // what was read of the old router goes when it moves
    Clock* clock = nullptr;              // Clock::system() when null
    SalesPort* sales = nullptr;          // none: sale tracking reads as unknown
    VoucherOwnership ownership;          // admin test, stored router, e-mail, batch creators
    std::function<bool(ShopPermission)> can = [](ShopPermission p) { return signedOutStanding().can(p); };
};

// Fills the router, selection, sale tracking and standing from the router
// session and the member's scopes (which outlive the screen).
void fillRouterScreenDeps(RouterScreenDeps& deps, SelectedRouter& router, const MembershipScopes& scopes,
                          SalesPort* sales);

// A screen's deps with those filled, the rest as they default.
template <class Deps>
Deps routerScreenDeps(SelectedRouter& router, const MembershipScopes& scopes, SalesPort* sales) {
    Deps deps;
    fillRouterScreenDeps(deps, router, scopes, sales);
    return deps;
}

} // namespace qm

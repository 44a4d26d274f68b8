/*
 * Ties a screen's deps to the selected router and the member's scopes by pointer, so each
 * permission check asks the scopes when it is made.
 */
#include "core/services/membership/router_screen_deps.h"

#include "core/services/membership/membership_scopes.h"

namespace qm {

void fillRouterScreenDeps(RouterScreenDeps& deps, SelectedRouter& router, const MembershipScopes& scopes,
                          SalesPort* sales) {
    deps.router = routerBinderOf(router);
    deps.selection = &router;
    deps.sales = sales;
    deps.can = [s = &scopes](ShopPermission p) { return s->can(p); };
    deps.ownership = VoucherOwnership(nullptr, &scopes.shop);
}

} // namespace qm

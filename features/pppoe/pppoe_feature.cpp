#include "features/pppoe/pppoe_feature.h"

#include "core/desktop/shell/feature_context.h"
#include "core/services/membership/membership_scopes.h"
#include "core/services/router/router_session.h"
#include "core/utils/app_exception.h"
#include "core/utils/clock.h"
#include "platform/cloud/cloud.h"
#include "features/pppoe/service/pppoe_sale_service.h"
#include "features/pppoe/service/subscriber_directory_service.h"
#include "features/pppoe/viewmodel/pppoe_plan_view_model.h"
#include "features/pppoe/viewmodel/pppoe_sales_view_model.h"
#include "features/pppoe/viewmodel/pppoe_subscriber_view_model.h"

namespace qm::pppoe_feature {

namespace {

RouterSession& sessionFor(FeatureEntries* e, const char* typeName) {
    RouterSession* session = e->find<RouterSession>();
    if (!session) throw AppException(QStringLiteral("No router session for ") + QString::fromLatin1(typeName));
    return *session;
}

} // namespace

// The subscribers, plans and payments over the router session, the payments and
// customer details kept in their own databases. No page or panel of their own
// yet: the dashboard shows them.
void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    const std::function<cloud::Cloud&()> cloud = ctx.app.cloud;
    const std::function<cloud::DocumentStore&()> documents = [cloud]() -> cloud::DocumentStore& {
        return cloud ? cloud().documents() : cloud::Cloud::instance().documents();
    };
    e->own<PppoeSaleService>(QString(),
                             [e, documents] { return std::make_unique<PppoeSaleService>(documents, e->get<Clock>()); });
    e->own<SubscriberDirectoryService>(
        QString(), [e, documents] { return std::make_unique<SubscriberDirectoryService>(documents, e->get<Clock>()); });
    MembershipScopes* scopes = ctx.app.scopes;
    e->own<PppoeSubscriberViewModel>(QStringLiteral("PppoeSubscriberViewModel"), [e, scopes, cloud] {
        RouterSession* router = &sessionFor(e, "PppoeSubscriberViewModel");
        PppoeSubscriberDeps deps;
        deps.channel = [router] { return router->channel(); };
        deps.clock = &e->get<Clock>();
        deps.routerId = [router] { return router->selectedRouter() ? router->selectedRouter()->id : QString(); };
        deps.directory = &e->get<SubscriberDirectoryService>();
        deps.sales = &e->get<PppoeSaleService>();
        deps.can = [scopes](ShopPermission p) { return scopes && scopes->can(p); };
        deps.operatorEmail = [cloud]() -> std::optional<QString> {
            try {
                const auto user = (cloud ? cloud() : cloud::Cloud::instance()).accounts().currentUser();
                if (user && !user->email.isEmpty()) return user->email;
            } catch (...) {
                // No cloud: the payment is recorded without a seller.
            }
            return std::nullopt;
        };
        return std::make_unique<PppoeSubscriberViewModel>(std::move(deps));
    });
    e->own<PppoePlanViewModel>(QStringLiteral("PppoePlanViewModel"), [e, scopes] {
        RouterSession* router = &sessionFor(e, "PppoePlanViewModel");
        PppoePlanDeps deps;
        deps.channel = [router] { return router->channel(); };
        deps.can = [scopes](ShopPermission p) { return scopes && scopes->can(p); };
        return std::make_unique<PppoePlanViewModel>(std::move(deps));
    });
    e->own<PppoeSalesViewModel>(QStringLiteral("PppoeSalesViewModel"), [e] {
        RouterSession* router = &sessionFor(e, "PppoeSalesViewModel");
        PppoeSalesDeps deps;
        deps.store = &e->get<PppoeSaleService>();
        deps.routerId = [router] { return router->selectedRouter() ? router->selectedRouter()->id : QString(); };
        deps.routerName = [router] { return router->selectedRouter() ? router->selectedRouter()->name : QString(); };
        deps.clock = &e->get<Clock>();
        return std::make_unique<PppoeSalesViewModel>(std::move(deps));
    });
}

} // namespace qm::pppoe_feature

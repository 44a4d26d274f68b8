#include "features/pppoe/pppoe_feature.h"

#include "core/desktop/shell/feature_context.h"
#include "core/services/router/router_session.h"
#include "core/utils/app_exception.h"
#include "core/utils/clock.h"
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

// The subscribers and payments over the router session (the payments with no
// store of their own yet: every period reads empty). No page or panel of their
// own yet: the dashboard shows them.
void registerFeature(FeatureContext& ctx) {
    FeatureEntries* e = ctx.entries;
    e->own<PppoeSubscriberViewModel>(QStringLiteral("PppoeSubscriberViewModel"), [e] {
        RouterSession* router = &sessionFor(e, "PppoeSubscriberViewModel");
        PppoeSubscriberDeps deps;
        deps.channel = [router] { return router->channel(); };
        deps.clock = &e->get<Clock>();
        return std::make_unique<PppoeSubscriberViewModel>(std::move(deps));
    });
    e->own<PppoeSalesViewModel>(QStringLiteral("PppoeSalesViewModel"), [e] {
        RouterSession* router = &sessionFor(e, "PppoeSalesViewModel");
        PppoeSalesDeps deps;
        deps.routerId = [router] { return router->selectedRouter() ? router->selectedRouter()->id : QString(); };
        deps.routerName = [router] { return router->selectedRouter() ? router->selectedRouter()->name : QString(); };
        deps.clock = &e->get<Clock>();
        return std::make_unique<PppoeSalesViewModel>(std::move(deps));
    });
}

} // namespace qm::pppoe_feature

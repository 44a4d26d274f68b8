/*
 * Runs the audit and the sweep on one bound router and turns the service's results into the home
 * feature's own types. Each call builds its own service over the router's channel and keeps no
 * result. Without a router the audit answers with an error text, while the sweep throws.
 */
#include "features/home/service/hotspot_vpn_firewall.h"

#include "core/services/enforcement/hotspot_firewall_service.h"
#include "core/utils/app_exception.h"

namespace qm {

HotspotVpnFirewall::HotspotVpnFirewall(std::optional<BoundRouter> router) : router_(std::move(router)) {
    // An unbound handle is dropped here, so both calls need to test only for an empty one.
    if (router_ && !router_->isBound()) router_.reset();
}

QCoro::Task<VpnAudit> HotspotVpnFirewall::audit() {
    VpnAudit out;
    if (!router_) {
        out.errorText = QStringLiteral("Router not ready yet");
        co_return out;
    }
    // The handle's channel stays alive while the audit runs.
    const BoundRouter router = *router_;
    HotspotFirewallService service(routerCommandsOf(router.channel()));
    const FirewallAudit a = co_await service.audit();
    out.errorText = a.error;
    out.secure = a.secure();
    out.present = a.present;
    out.expected = a.expected;
    out.legacy = a.legacy;
    out.retired = a.retired;
    out.scoped = a.establishedScoped;
    out.ordered = a.ordered;
    out.routerId = router.id();
    co_return out;
}

QCoro::Task<RetiredSweep> HotspotVpnFirewall::sweepRetired() {
    if (!router_) throw AppException(QStringLiteral("Router not ready yet"));
    const BoundRouter router = *router_;
    // Checked before the sweep, which changes the router; the audit does without this check.
    router.ensureCurrent();
    HotspotFirewallService service(routerCommandsOf(router.channel()));
    const RetiredSweepResult r = co_await service.sweepRetired();
    // Only the number of failures is passed on.
    co_return RetiredSweep{r.removed, int(r.failures.size())};
}

} // namespace qm

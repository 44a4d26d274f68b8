#include "features/home/service/hotspot_vpn_firewall.h"

#include "core/services/enforcement/hotspot_firewall_service.h"
#include "core/utils/app_exception.h"

namespace qm {

HotspotVpnFirewall::HotspotVpnFirewall(std::shared_ptr<CommandExecutorService> channel)
    : channel_(std::move(channel)) {}

QCoro::Task<VpnAudit> HotspotVpnFirewall::audit() {
    VpnAudit out;
    if (!channel_) {
        out.errorText = QStringLiteral("Router not ready yet");
        co_return out;
    }
    const std::shared_ptr<CommandExecutorService> channel = channel_;
    HotspotFirewallService service(routerCommandsOf(*channel));
    const FirewallAudit a = co_await service.audit();
    out.errorText = a.error;
    out.secure = a.secure();
    out.present = a.present;
    out.expected = a.expected;
    out.legacy = a.legacy;
    out.retired = a.retired;
    co_return out;
}

QCoro::Task<RetiredSweep> HotspotVpnFirewall::sweepRetired() {
    if (!channel_) throw AppException(QStringLiteral("Router not ready yet"));
    const std::shared_ptr<CommandExecutorService> channel = channel_;
    HotspotFirewallService service(routerCommandsOf(*channel));
    const RetiredSweepResult r = co_await service.sweepRetired();
    co_return RetiredSweep{r.removed, int(r.failures.size())};
}

} // namespace qm

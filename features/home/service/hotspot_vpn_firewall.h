#pragma once

#include "features/home/viewmodel/home_view_model.h"

#include <memory>

namespace qm {

class CommandExecutorService;

// The dashboard's firewall seam over the hotspot firewall service of one
// router's channel (kept alive while the seam lives; none: not ready).
class HotspotVpnFirewall final : public VpnFirewall {
public:
    explicit HotspotVpnFirewall(std::shared_ptr<CommandExecutorService> channel);
    QCoro::Task<VpnAudit> audit() override;
    QCoro::Task<RetiredSweep> sweepRetired() override;

private:
    std::shared_ptr<CommandExecutorService> channel_;
};

} // namespace qm

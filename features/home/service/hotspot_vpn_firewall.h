#pragma once

#include "core/services/router/bound_router.h"
#include "features/home/viewmodel/home_view_model.h"

#include <optional>

namespace qm {

// The dashboard's firewall seam over the hotspot firewall service of one
// router, the one its handle is bound to (none: not ready). Once another
// router is selected, what it sends is refused.
class HotspotVpnFirewall final : public VpnFirewall {
public:
    explicit HotspotVpnFirewall(std::optional<BoundRouter> router);
    QCoro::Task<VpnAudit> audit() override;
    QCoro::Task<RetiredSweep> sweepRetired() override;

private:
    std::optional<BoundRouter> router_;
};

} // namespace qm

#pragma once

// The hotspot servers' view of LAN management: its ports, the VLAN roles they
// can take and its one role change.

#include "features/network/service/hotspot_port_roles.h"

namespace qm {

class LanPorts;

class LanHotspotPortRoles : public HotspotPortRoles {
public:
    explicit LanHotspotPortRoles(LanPorts& lan) : lan_(lan) {}

    QCoro::Task<bool> refresh() override;
    QList<QPair<QString, std::optional<HotspotPortRole>>> ports() const override;
    QList<HotspotPortRole> roleOptions() const override;
    QCoro::Task<bool> setRole(QString port, HotspotPortRole role) override;
    std::optional<QString> errorText() const override;

private:
    LanPorts& lan_;
};

} // namespace qm

#include "features/network/service/lan_hotspot_port_roles.h"

#include "core/routeros/command_executor.h"
#include "features/lan/api/lan_ports.h"

namespace qm {

namespace {

HotspotPortRole portRoleFrom(const PortRoleOption& option) {
    return HotspotPortRole{option.vlanId, option.interfaceName, option.kind == PortRoleKind::hotspot, option.label,
                           option.kind};
}

// Only a role on a VLAN interface of the layout is one a port can be moved to.
std::optional<HotspotPortRole> hotspotRoleOf(const PortRoleOption& option) {
    if (option.vlanId < 0 || option.interfaceName.isEmpty()) return std::nullopt;
    return portRoleFrom(option);
}

} // namespace

QCoro::Task<bool> LanHotspotPortRoles::refresh() {
    co_await lan_.fetchLanData(true, std::nullopt);
    co_return !lan_.errorText().has_value();
}

QList<QPair<QString, std::optional<HotspotPortRole>>> LanHotspotPortRoles::ports() const {
    QList<QPair<QString, std::optional<HotspotPortRole>>> out;
    const auto& roles = lan_.portRoles();
    for (const RouterRow& row : lan_.ports()) {
        const QString name = rowText(row, QStringLiteral("name"));
        const auto role = roles.constFind(name);
        out.append({name, role == roles.constEnd() ? std::nullopt : std::optional(portRoleFrom(*role))});
    }
    return out;
}

QList<HotspotPortRole> LanHotspotPortRoles::roleOptions() const {
    QList<HotspotPortRole> out;
    for (const PortRoleOption& option : lan_.roleOptions())
        if (const auto role = hotspotRoleOf(option)) out.append(*role);
    return out;
}

QCoro::Task<bool> LanHotspotPortRoles::setRole(QString port, HotspotPortRole role) {
    for (const PortRoleOption& option : lan_.roleOptions())
        if (option.vlanId == role.vlanId && option.interfaceName == role.interfaceName)
            co_return co_await lan_.setRole(std::move(port), option, std::nullopt);
    co_return false;
}

std::optional<QString> LanHotspotPortRoles::errorText() const { return lan_.errorText(); }

} // namespace qm

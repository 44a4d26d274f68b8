#include "core/routeros/menus/interface_menus.h"

namespace qm {

InterfaceEntry InterfaceEntry::from(const RouterRow& row) {
    InterfaceEntry out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.name = rowText(row, QStringLiteral("name"));
    out.type = rowText(row, QStringLiteral("type"));
    out.comment = rowText(row, QStringLiteral("comment"));
    out.macAddress = rowText(row, QStringLiteral("mac-address"));
    out.running = rowText(row, QStringLiteral("running"));
    out.disabled = rowText(row, QStringLiteral("disabled"));
    return out;
}

BridgePort BridgePort::from(const RouterRow& row) {
    BridgePort out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.interface = rowText(row, QStringLiteral("interface"));
    out.bridge = rowText(row, QStringLiteral("bridge"));
    out.pvid = rowText(row, QStringLiteral("pvid"));
    out.comment = rowText(row, QStringLiteral("comment"));
    out.disabled = rowText(row, QStringLiteral("disabled"));
    return out;
}

BridgeVlan BridgeVlan::from(const RouterRow& row) {
    BridgeVlan out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.bridge = rowText(row, QStringLiteral("bridge"));
    out.vlanIds = rowText(row, QStringLiteral("vlan-ids"));
    out.tagged = rowText(row, QStringLiteral("tagged"));
    out.untagged = rowText(row, QStringLiteral("untagged"));
    out.comment = rowText(row, QStringLiteral("comment"));
    return out;
}

VlanInterface VlanInterface::from(const RouterRow& row) {
    VlanInterface out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.name = rowText(row, QStringLiteral("name"));
    out.vlanId = rowText(row, QStringLiteral("vlan-id"));
    out.interface = rowText(row, QStringLiteral("interface"));
    out.comment = rowText(row, QStringLiteral("comment"));
    out.disabled = rowText(row, QStringLiteral("disabled"));
    return out;
}

InterfaceList InterfaceList::from(const RouterRow& row) {
    InterfaceList out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.name = rowText(row, QStringLiteral("name"));
    out.comment = rowText(row, QStringLiteral("comment"));
    return out;
}

InterfaceListMember InterfaceListMember::from(const RouterRow& row) {
    InterfaceListMember out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.list = rowText(row, QStringLiteral("list"));
    out.interface = rowText(row, QStringLiteral("interface"));
    out.comment = rowText(row, QStringLiteral("comment"));
    out.disabled = rowText(row, QStringLiteral("disabled"));
    return out;
}

} // namespace qm

#include "core/routeros/menus/firewall_menus.h"

namespace qm {

FirewallRule FirewallRule::from(const RouterRow& row) {
    FirewallRule out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.chain = rowText(row, QStringLiteral("chain"));
    out.action = rowText(row, QStringLiteral("action"));
    out.comment = rowText(row, QStringLiteral("comment"));
    out.disabled = rowText(row, QStringLiteral("disabled"));
    return out;
}

AddressListEntry AddressListEntry::from(const RouterRow& row) {
    AddressListEntry out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.list = rowText(row, QStringLiteral("list"));
    out.address = rowText(row, QStringLiteral("address"));
    out.timeout = rowText(row, QStringLiteral("timeout"));
    out.comment = rowText(row, QStringLiteral("comment"));
    out.disabled = rowText(row, QStringLiteral("disabled"));
    return out;
}

} // namespace qm

#include "core/routeros/menus/ip_menus.h"

namespace qm {

IpAddress IpAddress::from(const RouterRow& row) {
    IpAddress out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.address = rowText(row, QStringLiteral("address"));
    out.network = rowText(row, QStringLiteral("network"));
    out.interface = rowText(row, QStringLiteral("interface"));
    out.comment = rowText(row, QStringLiteral("comment"));
    out.disabled = rowText(row, QStringLiteral("disabled"));
    return out;
}

IpPool IpPool::from(const RouterRow& row) {
    IpPool out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.name = rowText(row, QStringLiteral("name"));
    out.ranges = rowText(row, QStringLiteral("ranges"));
    out.nextPool = rowText(row, QStringLiteral("next-pool"));
    return out;
}

DhcpLease DhcpLease::from(const RouterRow& row) {
    DhcpLease out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.address = rowText(row, QStringLiteral("address"));
    out.macAddress = rowText(row, QStringLiteral("mac-address"));
    out.hostName = rowText(row, QStringLiteral("host-name"));
    out.server = rowText(row, QStringLiteral("server"));
    out.status = rowText(row, QStringLiteral("status"));
    out.comment = rowText(row, QStringLiteral("comment"));
    return out;
}

} // namespace qm

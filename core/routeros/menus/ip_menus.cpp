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

DhcpServer DhcpServer::from(const RouterRow& row) {
    DhcpServer out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.name = rowText(row, QStringLiteral("name"));
    out.interface = rowText(row, QStringLiteral("interface"));
    out.addressPool = rowText(row, QStringLiteral("address-pool"));
    out.comment = rowText(row, QStringLiteral("comment"));
    out.disabled = rowText(row, QStringLiteral("disabled"));
    return out;
}

DhcpNetwork DhcpNetwork::from(const RouterRow& row) {
    DhcpNetwork out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.address = rowText(row, QStringLiteral("address"));
    out.gateway = rowText(row, QStringLiteral("gateway"));
    out.dnsServer = rowText(row, QStringLiteral("dns-server"));
    out.comment = rowText(row, QStringLiteral("comment"));
    return out;
}

IpRoute IpRoute::from(const RouterRow& row) {
    IpRoute out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.dstAddress = rowText(row, QStringLiteral("dst-address"));
    out.gateway = rowText(row, QStringLiteral("gateway"));
    out.immediateGw = rowText(row, QStringLiteral("immediate-gw"));
    out.active = rowText(row, QStringLiteral("active"));
    out.disabled = rowText(row, QStringLiteral("disabled"));
    return out;
}

DnsStaticEntry DnsStaticEntry::from(const RouterRow& row) {
    DnsStaticEntry out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.name = rowText(row, QStringLiteral("name"));
    out.address = rowText(row, QStringLiteral("address"));
    out.comment = rowText(row, QStringLiteral("comment"));
    return out;
}

ArpEntry ArpEntry::from(const RouterRow& row) {
    ArpEntry out;
    out.id = rowText(row, QStringLiteral(".id"));
    out.address = rowText(row, QStringLiteral("address"));
    out.macAddress = rowText(row, QStringLiteral("mac-address"));
    out.interface = rowText(row, QStringLiteral("interface"));
    return out;
}

} // namespace qm

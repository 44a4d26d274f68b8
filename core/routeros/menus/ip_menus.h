#pragma once

#include "core/routeros/menus/router_menu.h"

namespace qm {

// IP menus: addresses, pools and DHCP leases.

// A row of /ip/address.
struct IpAddress {
    QString id;
    QString address;
    QString network;
    QString interface;
    QString comment;
    QString disabled;
    static IpAddress from(const RouterRow& row);
};

// /ip/address
class IpAddresses : public TypedMenu<IpAddress> {
public:
    static constexpr const char* kPath = "/ip/address";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit IpAddresses(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /ip/pool.
struct IpPool {
    QString id;
    QString name;
    QString ranges;
    QString nextPool;
    static IpPool from(const RouterRow& row);
};

// /ip/pool
class IpPools : public TypedMenu<IpPool> {
public:
    static constexpr const char* kPath = "/ip/pool";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit IpPools(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /ip/dhcp-server/lease.
struct DhcpLease {
    QString id;
    QString address;
    QString macAddress;
    QString hostName;
    QString server;
    QString status;
    QString comment;
    static DhcpLease from(const RouterRow& row);
};

// /ip/dhcp-server/lease
class DhcpLeases : public TypedMenu<DhcpLease> {
public:
    static constexpr const char* kPath = "/ip/dhcp-server/lease";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit DhcpLeases(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /ip/dhcp-server.
struct DhcpServer {
    QString id;
    QString name;
    QString interface;
    QString addressPool;
    QString comment;
    QString disabled;
    static DhcpServer from(const RouterRow& row);
};

// /ip/dhcp-server
class DhcpServers : public TypedMenu<DhcpServer> {
public:
    static constexpr const char* kPath = "/ip/dhcp-server";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit DhcpServers(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /ip/dhcp-server/network.
struct DhcpNetwork {
    QString id;
    QString address;
    QString gateway;
    QString dnsServer;
    QString comment;
    static DhcpNetwork from(const RouterRow& row);
};

// /ip/dhcp-server/network
class DhcpNetworks : public TypedMenu<DhcpNetwork> {
public:
    static constexpr const char* kPath = "/ip/dhcp-server/network";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit DhcpNetworks(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /ip/route.
struct IpRoute {
    QString id;
    QString dstAddress;
    QString gateway;
    QString immediateGw;
    QString active;
    QString disabled;
    static IpRoute from(const RouterRow& row);
};

// /ip/route
class IpRoutes : public TypedMenu<IpRoute> {
public:
    static constexpr const char* kPath = "/ip/route";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit IpRoutes(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /ip/dns/static.
struct DnsStaticEntry {
    QString id;
    QString name;
    QString address;
    QString comment;
    static DnsStaticEntry from(const RouterRow& row);
};

// /ip/dns/static
class DnsStatic : public TypedMenu<DnsStaticEntry> {
public:
    static constexpr const char* kPath = "/ip/dns/static";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit DnsStatic(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /ip/arp.
struct ArpEntry {
    QString id;
    QString address;
    QString macAddress;
    QString interface;
    static ArpEntry from(const RouterRow& row);
};

// /ip/arp
class IpArp : public TypedMenu<ArpEntry> {
public:
    static constexpr const char* kPath = "/ip/arp";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit IpArp(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

} // namespace qm

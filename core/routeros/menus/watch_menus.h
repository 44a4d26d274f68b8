#pragma once

#include "core/routeros/menus/router_menu.h"

namespace qm {

// Menus the watch tower reads and writes: the connection-tracking table, the
// walled garden and IPv6 addresses. Their rows are read as they come.

// /ip/firewall/connection (read only)
class FirewallConnections : public RouterMenu {
public:
    static constexpr const char* kPath = "/ip/firewall/connection";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit FirewallConnections(CommandExecutorService& channel) : RouterMenu(channel, QString::fromLatin1(kPath)) {}
};

// /ip/hotspot/walled-garden
class HotspotWalledGarden : public RouterMenu {
public:
    static constexpr const char* kPath = "/ip/hotspot/walled-garden";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit HotspotWalledGarden(CommandExecutorService& channel) : RouterMenu(channel, QString::fromLatin1(kPath)) {}
};

// /ip/hotspot/walled-garden/ip
class HotspotWalledGardenIp : public RouterMenu {
public:
    static constexpr const char* kPath = "/ip/hotspot/walled-garden/ip";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit HotspotWalledGardenIp(CommandExecutorService& channel) : RouterMenu(channel, QString::fromLatin1(kPath)) {}
};

// /ipv6/address
class Ipv6Addresses : public RouterMenu {
public:
    static constexpr const char* kPath = "/ipv6/address";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit Ipv6Addresses(CommandExecutorService& channel) : RouterMenu(channel, QString::fromLatin1(kPath)) {}
};

} // namespace qm

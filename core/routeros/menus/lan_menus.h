#pragma once

// The menus the LAN layout and its migration read besides the interface ones:
// bridges, the two wireless stacks, PPPoE servers and the device mode.

#include "core/routeros/menus/router_menu.h"

namespace qm {

class Bridges : public RouterMenu {
public:
    static constexpr const char* kPath = "/interface/bridge";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit Bridges(CommandExecutorService& channel) : RouterMenu(channel, QString::fromLatin1(kPath)) {}
};

// The RouterOS 6 and early 7 wireless package.
class WirelessInterfaces : public RouterMenu {
public:
    static constexpr const char* kPath = "/interface/wireless";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit WirelessInterfaces(CommandExecutorService& channel) : RouterMenu(channel, QString::fromLatin1(kPath)) {}
};

// The RouterOS 7 wifi package.
class WifiInterfaces : public RouterMenu {
public:
    static constexpr const char* kPath = "/interface/wifi";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit WifiInterfaces(CommandExecutorService& channel) : RouterMenu(channel, QString::fromLatin1(kPath)) {}
};

class PppoeServers : public RouterMenu {
public:
    static constexpr const char* kPath = "/interface/pppoe-server/server";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit PppoeServers(CommandExecutorService& channel) : RouterMenu(channel, QString::fromLatin1(kPath)) {}
};

class DeviceMode : public RouterMenu {
public:
    static constexpr const char* kPath = "/system/device-mode";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit DeviceMode(CommandExecutorService& channel) : RouterMenu(channel, QString::fromLatin1(kPath)) {}
};

} // namespace qm

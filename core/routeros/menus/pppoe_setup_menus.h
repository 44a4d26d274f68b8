#pragma once

#include "core/routeros/menus/router_menu.h"

namespace qm {

// The menus the PPPoE set-up reads besides the common ones: the PPPoE servers
// and the router's NTP client. Their rows are read by key (rowText).

// /interface/pppoe-server/server
class PppoeServers : public RouterMenu {
public:
    static constexpr const char* kPath = "/interface/pppoe-server/server";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit PppoeServers(CommandExecutorService& channel) : RouterMenu(channel, QString::fromLatin1(kPath)) {}
};

// /system/ntp/client (a settings menu)
class NtpClient : public RouterMenu {
public:
    static constexpr const char* kPath = "/system/ntp/client";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit NtpClient(CommandExecutorService& channel) : RouterMenu(channel, QString::fromLatin1(kPath)) {}
};

} // namespace qm

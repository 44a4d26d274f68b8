#pragma once

// The menus the LAN layout and its migration read besides the interface ones:
// bridges and the device mode (the wireless stacks are in wireless_menus.h,
// the PPPoE servers in pppoe_setup_menus.h).

#include "core/routeros/menus/pppoe_setup_menus.h"
#include "core/routeros/menus/router_menu.h"
#include "core/routeros/menus/wireless_menus.h"

namespace qm {

class Bridges : public RouterMenu {
public:
    static constexpr const char* kPath = "/interface/bridge";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit Bridges(CommandExecutorService& channel) : RouterMenu(channel, QString::fromLatin1(kPath)) {}
};

class DeviceMode : public RouterMenu {
public:
    static constexpr const char* kPath = "/system/device-mode";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit DeviceMode(CommandExecutorService& channel) : RouterMenu(channel, QString::fromLatin1(kPath)) {}
};

} // namespace qm

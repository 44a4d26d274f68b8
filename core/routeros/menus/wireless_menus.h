#pragma once

#include "core/routeros/menus/router_menu.h"

namespace qm {

// The router's own wireless: the older wireless package and the newer wifi package.

// /interface/wireless
class WirelessInterfaces : public RouterMenu {
public:
    static constexpr const char* kPath = "/interface/wireless";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit WirelessInterfaces(CommandExecutorService& channel) : RouterMenu(channel, QString::fromLatin1(kPath)) {}
};

// /interface/wireless/security-profiles
class WirelessSecurityProfiles {
public:
    static constexpr const char* kPath = "/interface/wireless/security-profiles";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    // A set that names the profile by "=numbers=" (its name), then the attributes.
    static QStringList setByName(const QString& profile, const MenuAttributes& attributes);
};

// /interface/wifi
class WifiInterfaces : public RouterMenu {
public:
    static constexpr const char* kPath = "/interface/wifi";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit WifiInterfaces(CommandExecutorService& channel) : RouterMenu(channel, QString::fromLatin1(kPath)) {}
};

} // namespace qm

namespace qm {

// /interface/wireless/registration-table: clients on the older stack's radios.
class WirelessRegistrations {
public:
    static constexpr const char* kPath = "/interface/wireless/registration-table";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
};

// /interface/wifi/registration-table: clients on the newer stack's radios.
class WifiRegistrations {
public:
    static constexpr const char* kPath = "/interface/wifi/registration-table";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
};

// /interface/bridge/host: which port a MAC address was last seen on.
class BridgeHosts {
public:
    static constexpr const char* kPath = "/interface/bridge/host";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
};

// /ip/neighbor: devices found by discovery, by port.
class IpNeighbors {
public:
    static constexpr const char* kPath = "/ip/neighbor";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
};

// /ping: one echo to an address.
struct RouterPing {
    static QStringList words(const QString& address, int count);
};

} // namespace qm

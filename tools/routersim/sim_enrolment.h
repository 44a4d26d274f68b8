#pragma once

#include <QString>

namespace qm::sim {

class SimRouter;

// What a router fresh from a factory reset holds, as far as enrolment and
// set-up read and write it.
struct FactoryPreset {
    QString identity = QStringLiteral("MikroTik");
    QString version = QStringLiteral("7.16.2 (stable)");
    QString board = QStringLiteral("hAP ax2");
    QString softwareId = QStringLiteral("ABCD-1234");
    QString ether1Mac = QStringLiteral("48:8F:5A:01:02:03");
    QString routerboardSerial = QStringLiteral("HE10ABC123");
    QString deviceMode = QStringLiteral("advanced"); // empty: no device-mode menu (RouterOS 6)
    bool wireless = false;                           // a "/interface/wireless" menu with one interface
    int ethernetPorts = 5;
};

// Defines the menus enrolment uses and fills them as a reset router has them.
void applyFactoryPreset(SimRouter& router, const FactoryPreset& preset = {});

// The factory preset for the menus the router does not hold yet (a state file
// keeps what it holds), with the preset's behaviour on all of them.
void applyFactoryPresetWhereMissing(SimRouter& router, const FactoryPreset& preset = {});

// The menus a RouterOS 7 router has that the basic set-up's layout writes
// (bridges, VLANs, pools, DHCP, hotspot, PPP, queues), with their default
// profiles; menus already there stay. Part of the factory preset.
void defineLayoutMenus(SimRouter& router);

// Firewall rules that name an existing out-interface again stop being invalid.
void installFirewallValidity(SimRouter& router);

// WireGuard menus whose interfaces show the public key of their private key.
void installWireGuard(SimRouter& router);

} // namespace qm::sim

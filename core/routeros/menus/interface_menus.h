#pragma once

#include "core/routeros/menus/router_menu.h"

namespace qm {

// Interface menus: interfaces, bridge ports and bridge VLANs.

// A row of /interface.
struct InterfaceEntry {
    QString id;
    QString name;
    QString type;
    QString comment;
    QString macAddress;
    QString running;
    QString disabled;
    static InterfaceEntry from(const RouterRow& row);
};

// /interface
class Interfaces : public TypedMenu<InterfaceEntry> {
public:
    static constexpr const char* kPath = "/interface";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit Interfaces(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /interface/bridge/port.
struct BridgePort {
    QString id;
    QString interface;
    QString bridge;
    QString pvid;
    QString comment;
    QString disabled;
    static BridgePort from(const RouterRow& row);
};

// /interface/bridge/port
class BridgePorts : public TypedMenu<BridgePort> {
public:
    static constexpr const char* kPath = "/interface/bridge/port";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit BridgePorts(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /interface/bridge/vlan.
struct BridgeVlan {
    QString id;
    QString bridge;
    QString vlanIds;
    QString tagged;
    QString untagged;
    QString comment;
    static BridgeVlan from(const RouterRow& row);
};

// /interface/bridge/vlan
class BridgeVlans : public TypedMenu<BridgeVlan> {
public:
    static constexpr const char* kPath = "/interface/bridge/vlan";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit BridgeVlans(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /interface/vlan.
struct VlanInterface {
    QString id;
    QString name;
    QString vlanId;
    QString interface;
    QString comment;
    QString disabled;
    static VlanInterface from(const RouterRow& row);
};

// /interface/vlan
class VlanInterfaces : public TypedMenu<VlanInterface> {
public:
    static constexpr const char* kPath = "/interface/vlan";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit VlanInterfaces(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /interface/list.
struct InterfaceList {
    QString id;
    QString name;
    QString comment;
    static InterfaceList from(const RouterRow& row);
};

// /interface/list
class InterfaceLists : public TypedMenu<InterfaceList> {
public:
    static constexpr const char* kPath = "/interface/list";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit InterfaceLists(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /interface/list/member.
struct InterfaceListMember {
    QString id;
    QString list;
    QString interface;
    QString comment;
    QString disabled;
    static InterfaceListMember from(const RouterRow& row);
};

// /interface/list/member
class InterfaceListMembers : public TypedMenu<InterfaceListMember> {
public:
    static constexpr const char* kPath = "/interface/list/member";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit InterfaceListMembers(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

} // namespace qm

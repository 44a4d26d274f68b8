#pragma once

#include "core/routeros/menus/router_menu.h"

namespace qm {

// Firewall menus: filter, NAT, mangle and address lists.

// A row of /ip/firewall/filter.
struct FirewallRule {
    QString id;
    QString chain;
    QString action;
    QString comment;
    QString disabled;
    static FirewallRule from(const RouterRow& row);
};

// /ip/firewall/filter
class FirewallFilter : public TypedMenu<FirewallRule> {
public:
    static constexpr const char* kPath = "/ip/firewall/filter";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit FirewallFilter(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// /ip/firewall/nat
class FirewallNat : public TypedMenu<FirewallRule> {
public:
    static constexpr const char* kPath = "/ip/firewall/nat";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit FirewallNat(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// /ip/firewall/mangle
class FirewallMangle : public TypedMenu<FirewallRule> {
public:
    static constexpr const char* kPath = "/ip/firewall/mangle";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit FirewallMangle(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /ip/firewall/address-list.
struct AddressListEntry {
    QString id;
    QString list;
    QString address;
    QString timeout;
    QString comment;
    QString disabled;
    static AddressListEntry from(const RouterRow& row);
};

// /ip/firewall/address-list
class AddressLists : public TypedMenu<AddressListEntry> {
public:
    static constexpr const char* kPath = "/ip/firewall/address-list";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit AddressLists(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

} // namespace qm

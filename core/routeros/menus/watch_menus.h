#pragma once

#include "core/routeros/api_client.h"
#include "core/routeros/menus/router_menu.h"
#include "core/routeros/trap_reason.h"
#include "core/utils/app_exception.h"

#include <QStringList>

#include <exception>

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

    // Whether the router's refusal of `sent` (a read of this menu) says it has
    // no IPv6: no such command, or its own words say "not found" or name IPv6.
    // The sent sentence, which a failure text repeats, does not count.
    static bool refusalSaysNoIpv6(const std::exception_ptr& error, const QStringList& sent) {
        if (!error || failureKindOf(error) != FailureKind::routerTrap) return false;
        if (trapReasonOf(error) == TrapReason::noSuchCommand) return true;
        QString words;
        try {
            std::rethrow_exception(error);
        } catch (const RouterTrapException& e) {
            words = e.routerMessage().isEmpty() ? e.message() : e.routerMessage();
        } catch (const AppException& e) {
            words = e.message();
        } catch (...) {
            return false;
        }
        words = words.toLower();
        for (const QString& word : sent) words.remove(word.toLower());
        return words.contains(QLatin1String("not found")) || words.contains(QLatin1String("ipv6"));
    }
};

} // namespace qm

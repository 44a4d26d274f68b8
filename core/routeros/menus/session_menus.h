#pragma once

#include "core/routeros/menus/router_menu.h"

namespace qm {

// Menus of the router's own services and who uses them. Read only here.

// /user/active
class UserActive : public RouterMenu {
public:
    static constexpr const char* kPath = "/user/active";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit UserActive(CommandExecutorService& channel) : RouterMenu(channel, QString::fromLatin1(kPath)) {}
};

// /ip/service
class IpServices : public RouterMenu {
public:
    static constexpr const char* kPath = "/ip/service";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit IpServices(CommandExecutorService& channel) : RouterMenu(channel, QString::fromLatin1(kPath)) {}
};

} // namespace qm

#pragma once

#include "core/routeros/menus/router_menu.h"

namespace qm {

// PPP menus: secrets, sessions and profiles.

// A row of /ppp/secret.
struct PppSecret {
    QString id;
    QString name;
    QString service;
    QString profile;
    QString comment;
    QString disabled;
    static PppSecret from(const RouterRow& row);
};

// /ppp/secret
class PppSecrets : public TypedMenu<PppSecret> {
public:
    static constexpr const char* kPath = "/ppp/secret";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit PppSecrets(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /ppp/active.
struct PppSession {
    QString id;
    QString name;
    QString service;
    QString address;
    QString callerId;
    QString uptime;
    static PppSession from(const RouterRow& row);
};

// /ppp/active
class PppActive : public TypedMenu<PppSession> {
public:
    static constexpr const char* kPath = "/ppp/active";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit PppActive(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /ppp/profile.
struct PppProfile {
    QString id;
    QString name;
    QString rateLimit;
    QString localAddress;
    QString remoteAddress;
    static PppProfile from(const RouterRow& row);
};

// /ppp/profile
class PppProfiles : public TypedMenu<PppProfile> {
public:
    static constexpr const char* kPath = "/ppp/profile";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit PppProfiles(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

} // namespace qm

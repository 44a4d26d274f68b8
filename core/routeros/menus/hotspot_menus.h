#pragma once

#include "core/routeros/menus/router_menu.h"

namespace qm {

// Hotspot menus: users, sessions, user profiles, IP bindings, hosts, servers, server profiles, cookies.

// A row of /ip/hotspot/user.
struct HotspotUser {
    QString id;
    QString name;
    QString profile;
    QString comment;
    QString limitUptime;
    QString uptime;
    QString bytesIn;
    QString bytesOut;
    QString disabled;
    static HotspotUser from(const RouterRow& row);
};

// /ip/hotspot/user
class HotspotUsers : public TypedMenu<HotspotUser> {
public:
    static constexpr const char* kPath = "/ip/hotspot/user";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit HotspotUsers(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /ip/hotspot/active.
struct HotspotSession {
    QString id;
    QString user;
    QString address;
    QString macAddress;
    QString uptime;
    QString bytesIn;
    QString bytesOut;
    QString server;
    static HotspotSession from(const RouterRow& row);
};

// /ip/hotspot/active
class HotspotActive : public TypedMenu<HotspotSession> {
public:
    static constexpr const char* kPath = "/ip/hotspot/active";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit HotspotActive(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /ip/hotspot/user/profile.
struct HotspotUserProfile {
    QString id;
    QString name;
    QString rateLimit;
    QString sharedUsers;
    QString onLogin;
    QString addressList;
    static HotspotUserProfile from(const RouterRow& row);
};

// /ip/hotspot/user/profile
class HotspotProfiles : public TypedMenu<HotspotUserProfile> {
public:
    static constexpr const char* kPath = "/ip/hotspot/user/profile";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit HotspotProfiles(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /ip/hotspot/ip-binding.
struct HotspotIpBinding {
    QString id;
    QString macAddress;
    QString address;
    QString toAddress;
    QString type;
    QString comment;
    QString disabled;
    static HotspotIpBinding from(const RouterRow& row);
};

// /ip/hotspot/ip-binding
class HotspotIpBindings : public TypedMenu<HotspotIpBinding> {
public:
    static constexpr const char* kPath = "/ip/hotspot/ip-binding";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit HotspotIpBindings(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /ip/hotspot/host.
struct HotspotHost {
    QString id;
    QString macAddress;
    QString address;
    QString toAddress;
    QString server;
    QString authorized;
    QString bypassed;
    static HotspotHost from(const RouterRow& row);
};

// /ip/hotspot/host
class HotspotHosts : public TypedMenu<HotspotHost> {
public:
    static constexpr const char* kPath = "/ip/hotspot/host";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit HotspotHosts(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /ip/hotspot (a hotspot server).
struct HotspotServer {
    QString id;
    QString name;
    QString interface;
    QString profile;
    QString addressPool;
    static HotspotServer from(const RouterRow& row);
};

// /ip/hotspot
class HotspotServers : public TypedMenu<HotspotServer> {
public:
    static constexpr const char* kPath = "/ip/hotspot";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit HotspotServers(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /ip/hotspot/profile (a server profile).
struct HotspotServerProfile {
    QString id;
    QString name;
    QString loginBy;
    QString htmlDirectory;
    static HotspotServerProfile from(const RouterRow& row);
};

// /ip/hotspot/profile
class HotspotServerProfiles : public TypedMenu<HotspotServerProfile> {
public:
    static constexpr const char* kPath = "/ip/hotspot/profile";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit HotspotServerProfiles(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

// A row of /ip/hotspot/cookie.
struct HotspotCookie {
    QString id;
    QString user;
    QString macAddress;
    QString expiresIn;
    static HotspotCookie from(const RouterRow& row);
};

// /ip/hotspot/cookie
class HotspotCookies : public TypedMenu<HotspotCookie> {
public:
    static constexpr const char* kPath = "/ip/hotspot/cookie";
    static MenuSentences sentences() { return MenuSentences(QString::fromLatin1(kPath)); }
    explicit HotspotCookies(CommandExecutorService& channel) : TypedMenu(channel, QString::fromLatin1(kPath)) {}
};

} // namespace qm

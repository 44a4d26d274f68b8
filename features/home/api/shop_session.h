#pragma once

// The session of the selected shop as other features see it: which shop is
// open and its name, the dashboard start, the display language, and the
// router session it stands on. The home feature's view model is one.

#include "features/home/model/home_model.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class SharedPrefs;
namespace cloud {
class Cloud;
}

// What the shop session needs of the router session.
class ShopRouterPort {
public:
    virtual ~ShopRouterPort() = default;
    virtual QCoro::Task<bool> checkConnection() = 0;
    virtual QCoro::Task<> clearSelectedRouter() = 0;
    virtual bool hasChannel() const = 0;
    virtual QString selectedRouterId() const = 0;
    virtual std::optional<QString> selectedRouterShopName() const = 0;
    // Runs `onChange` whenever the router session changes, while `context` lives
    // (default: the session announces nothing).
    virtual void watchChanges(QObject* /*context*/, std::function<void()> /*onChange*/) {}
};

// The result of a hotspot firewall audit.
struct VpnAudit {
    std::optional<QString> errorText;
    bool secure = false;
    int present = 0;
    int expected = 0;
    int legacy = 0;
    int retired = 0;
    // The router the audit read; empty when the firewall names none.
    QString routerId;
    // The scope and order judgements; none when the audit could not tell.
    std::optional<bool> scoped;
    std::optional<bool> ordered;
};

struct RetiredSweep {
    int removed = 0;
    int failed = 0;
};

// The hotspot firewall service over one router (the one selected when it was made).
class VpnFirewall {
public:
    virtual ~VpnFirewall() = default;
    virtual QCoro::Task<VpnAudit> audit() = 0;
    virtual QCoro::Task<RetiredSweep> sweepRetired() = 0;
};

class ShopSession : public QObject {
    Q_OBJECT
public:
    using FirewallFactory = std::function<std::unique_ptr<VpnFirewall>()>;
    using PermissionCheck = std::function<bool(const QString& wire)>;

    using QObject::QObject;
    ~ShopSession() override = default;

    virtual const HomeModel& model() const = 0;
    virtual const std::optional<QString>& startError() const = 0;
    virtual const std::optional<QString>& startedShopId() const = 0;
    virtual int startCount() const = 0;
    virtual bool disposed() const = 0;

    virtual QCoro::Task<> init(bool forceRefresh = false) = 0;
    virtual QCoro::Task<> adoptShop(QString shopId) = 0;
    virtual QCoro::Task<> logout() = 0;
    virtual void stopDashboard() = 0;
    virtual void switchLanguage(const QString& code) = 0;
    virtual QCoro::Task<> checkVpnBlockedStatus() = 0;
    virtual QString displayShopName() const = 0;
    // `displayShopName`, and `render` with it again whenever the session or the
    // selected router changes, for as long as `screen` lives. Call once per screen.
    virtual QString watchDisplayShopName(QObject* screen, std::function<void(const QString&)> render) = 0;

    // Seams set by the app.
    FirewallFactory firewallFactory;
    PermissionCheck can;
    std::function<void()> goToLogin;

    // The app's shop session over `router`; keeps the shop and the language in
    // `prefs`, reads the shop from `cloud` (as installed at the time of the call).
    static std::unique_ptr<ShopSession> make(ShopRouterPort& router, Clock& clock, SharedPrefs& prefs,
                                             std::function<cloud::Cloud&()> cloud);

signals:
    void changed();
};

} // namespace qm

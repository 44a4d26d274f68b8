#pragma once

// The session of the selected shop: which shop is open, its name, the
// display language, the dashboard start and the VPN audit.

#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/clock.h"
#include "features/home/model/home_model.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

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

class HomeViewModel : public QObject {
    Q_OBJECT
public:
    using FirewallFactory = std::function<std::unique_ptr<VpnFirewall>()>;
    using PermissionCheck = std::function<bool(const QString& wire)>;
    static const QString kShopNotFound;
    static const QString kCheckConnection;

    // Keeps the shop and the language in `prefs` (which outlives it); reads the
    // shop from `cloud` (the app's cloud as installed at the time of the call).
    HomeViewModel(ShopRouterPort& router, Clock& clock, SharedPrefs& prefs, std::function<cloud::Cloud&()> cloud,
                  QObject* parent = nullptr);

    const HomeModel& model() const { return model_; }
    VpnState vpnState() const { return vpnState_; }
    const std::optional<VpnAudit>& lastFirewallAudit() const { return lastAudit_; }
    const std::optional<QString>& startError() const { return startError_; }
    const std::optional<QString>& startedShopId() const { return startedShopId_; }
    int startCount() const { return startCount_; }

    QCoro::Task<> init(bool forceRefresh = false);
    QCoro::Task<> adoptShop(QString shopId);
    QCoro::Task<> logout();
    void stopDashboard();
    void switchLanguage(const QString& code);
    QCoro::Task<> checkVpnBlockedStatus();
    QString displayShopName() const;
    // `displayShopName`, and `render` with it again whenever the session or the
    // selected router changes, for as long as `screen` lives. Call once per screen.
    QString watchDisplayShopName(QObject* screen, std::function<void(const QString&)> render);
    // Ends the view model: no change is announced any more.
    void dispose();
    bool disposed() const { return disposed_; }

    // Seams set by the registry.
    FirewallFactory firewallFactory;
    PermissionCheck can;
    std::function<void()> goToLogin;

signals:
    void changed();

private:
    QCoro::Task<> removeRetiredRules();
    void safeNotify();

    ShopRouterPort& router_;
    Clock& clock_;
    SharedPrefs& prefs_;
    std::function<cloud::Cloud&()> cloud_;
    HomeModel model_;
    VpnState vpnState_ = VpnState::Checking;
    std::optional<VpnAudit> lastAudit_;
    std::optional<QString> startError_;
    std::optional<QString> startedShopId_;
    int startCount_ = 0;
    // The firewall of the last audit: its router is the one a sweep goes to.
    std::shared_ptr<VpnFirewall> audited_;
    QSet<QString> sweptRouters_;
    bool disposed_ = false;
};

} // namespace qm

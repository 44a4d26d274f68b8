#pragma once

// The session of the selected shop: which shop is open, its name, the
// display language, the dashboard start and the VPN audit.

#include "core/services/prefs/shared_prefs_service.h"
#include "core/utils/clock.h"
#include "features/home/api/shop_session.h"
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

class HomeViewModel : public ShopSession {
    Q_OBJECT
public:
    static const QString kShopNotFound;
    static const QString kCheckConnection;

    // Keeps the shop and the language in `prefs` (which outlives it); reads the
    // shop from `cloud` (the app's cloud as installed at the time of the call).
    HomeViewModel(ShopRouterPort& router, Clock& clock, SharedPrefs& prefs, std::function<cloud::Cloud&()> cloud,
                  QObject* parent = nullptr);

    const HomeModel& model() const override { return model_; }
    VpnState vpnState() const { return vpnState_; }
    const std::optional<VpnAudit>& lastFirewallAudit() const { return lastAudit_; }
    const std::optional<QString>& startError() const override { return startError_; }
    const std::optional<QString>& startedShopId() const override { return startedShopId_; }
    int startCount() const override { return startCount_; }

    QCoro::Task<> init(bool forceRefresh = false) override;
    QCoro::Task<> adoptShop(QString shopId) override;
    QCoro::Task<> logout() override;
    void stopDashboard() override;
    void switchLanguage(const QString& code) override;
    QCoro::Task<> checkVpnBlockedStatus() override;
    QString displayShopName() const override;
    // `displayShopName`, and `render` with it again whenever the session or the
    // selected router changes, for as long as `screen` lives. Call once per screen.
    QString watchDisplayShopName(QObject* screen, std::function<void(const QString&)> render) override;
    // Ends the view model: no change is announced any more.
    void dispose();
    bool disposed() const override { return disposed_; }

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
    // The router selected when that start ran.
    QString startedRouterId_;
    int startCount_ = 0;
    // The firewall of the last audit: its router is the one a sweep goes to.
    std::shared_ptr<VpnFirewall> audited_;
    QSet<QString> sweptRouters_;
    // Counts adoptions and sign-outs: an adoption's read is kept only while it is the last.
    quint64 shopTurn_ = 0;
    bool disposed_ = false;
};

} // namespace qm

#pragma once

#include "features/settings/api/tracking_flag.h"
#include "core/services/upgrade/upgrade_writing.h"
#include "platform/cloud/cloud_types.h"

// Per-router boolean flags kept in the router's cloud document: read with a
// five-minute cache, written optimistically, plus the remote-readiness answer
// (whether the router's end of the relay tunnel is complete).

#include "core/services/router/router_session.h"
#include "core/services/router/router_upgrade_records.h"
#include "core/services/upgrade/up_to_date_result.h"
#include "features/router/api/plan_sale_form.h"
#include "features/router/api/router_tunnel_check.h"

#include <QCoroTask>
#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class RouterViewModelFaces;
namespace cloud {
class DocumentStore;
}

namespace detail {
// The end of one flag read; loads of the same router wait for it.
class FlagReadDone final : public QObject {
    Q_OBJECT
public:
    bool done() const { return done_; }
    void finish() {
        if (done_) return;
        done_ = true;
        emit finished();
    }

signals:
    void finished();

private:
    bool done_ = false;
};
} // namespace detail

// What the flag view models use of the router feature.
struct RouterFlagFaces {
    SelectedRouter* selection = nullptr;
    RouterTunnelCheck* tunnel = nullptr;
    // Sale tracking only: the plans' sale form and the upgrade hold.
    PlanSaleForm* plans = nullptr;
    RouterUpgradeRecords* records = nullptr;
    // Sale tracking only: Upgrade and Repair of the selected router, counted
    // in the writing (none: an upgrade never finishes).
    std::function<QCoro::Task<UpToDateResult>(UpgradeWriting writing)> fullUpgrade;

    // Every face but the upgrade, of one router feature.
    static RouterFlagFaces of(RouterViewModelFaces& faces);
};

class RouterFlagViewModel : public TrackingFlag {
    Q_OBJECT
public:
    using ReadFlag = std::function<QCoro::Task<bool>(QString routerId)>;
    using WriteFlag = std::function<QCoro::Task<>(QString routerId, bool value)>;
    // What is missing or disabled of the selected router's tunnel end; empty when complete.
    using TunnelEndCheck = std::function<QCoro::Task<QStringList>()>;

    static constexpr std::chrono::milliseconds kCacheFor{300'000};
    static const QString kRoutersCollection;

    // `tag` prefixes the log lines (the class name). The flag is read from and
    // written to `store`; the tunnel check is the faces' `checkWireGuard` of
    // the selected router.
    RouterFlagViewModel(RouterFlagFaces router, QString fieldName, QString tag, cloud::DocumentStore& store,
                        Clock& clock, QObject* parent = nullptr);
    ~RouterFlagViewModel() override;

    SelectedRouter& selection() const { return *router_.selection; }
    const RouterFlagFaces& faces() const { return router_; }
    const QString& fieldName() const { return fieldName_; }
    const QString& tag() const { return tag_; }
    bool enabled() const override { return enabled_; }
    bool loading() const override { return loading_; }
    bool saving() const override { return saving_; }
    bool loadFailed() const override { return loadFailed_; }
    const std::optional<QString>& writeError() const override { return writeError_; }
    const std::optional<QString>& loadedFor() const { return loadedFor_; }
    const std::optional<QDateTime>& loadedAt() const { return loadedAt_; }
    const std::optional<QString>& pendingFor() const { return pendingFor_; }
    const std::optional<QString>& seenRouterId() const { return seenRouterId_; }
    const std::optional<bool>& remoteReady() const override { return remoteReady_; }
    const std::optional<QString>& remoteCheckedFor() const { return remoteCheckedFor_; }
    bool checkingRemote() const { return checkingRemote_; }
    // The selected router's id; none when no router is selected.
    std::optional<QString> routerId() const;

    // Brings `enabled` up to date for the selected router; never throws.
    QCoro::Task<> load(bool force = false);
    // Writes the flag of the selected router; never throws (see writeError).
    QCoro::Task<> setEnabled(bool value);
    // The router a confirmed change is about: the one selected at the press.
    struct FlagRouter {
        QString id;
        QString name;
    };
    std::optional<FlagRouter> flagRouter() const;
    // setEnabled while `router` is still the selected one; once another is
    // selected nothing is written and writeError says so.
    QCoro::Task<> setEnabledOn(FlagRouter router, bool value);
    // Checks the selected router's tunnel end; never throws.
    QCoro::Task<> checkRemoteReady();
    // True only when no read runs, the last read did not fail and the value
    // belongs to the selected router.
    bool known() const override;
    virtual void dispose();
    bool disposed() const { return disposed_; }

    ReadFlag readFlag;
    WriteFlag writeFlag;
    // The read after a write whose reply failed (lost or late): what the server holds.
    ReadFlag readBackFlag;
    TunnelEndCheck tunnelCheck;

    // The flag from `routers/<id>`: false for a missing document or any value but the boolean true.
    static QCoro::Task<bool> readFromCloud(cloud::DocumentStore* store, QString field, QString routerId,
                                           cloud::Source source = cloud::Source::Default);
    // Writes the one field into the existing document; a deleted router's
    // document is never created again (fails with kRouterGoneText).
    static QCoro::Task<> writeToCloud(cloud::DocumentStore* store, QString field, QString routerId, bool value);
    static const QString kRouterGoneText;

private:
    void onRouterChanged();
    QCoro::Task<> runRead(QString id, std::shared_ptr<detail::FlagReadDone> done);
    void notify() { emit changed(); }

    RouterFlagFaces router_;
    QString fieldName_;
    QString tag_;
    Clock& clock_;
    QMetaObject::Connection subscription_;
    bool enabled_ = false;
    bool loading_ = false;
    bool saving_ = false;
    bool loadFailed_ = false;
    // Counts the writes begun: a read that a write began after tells what the cloud held before it.
    quint64 writesBegun_ = 0;
    std::optional<QString> writeError_;
    std::optional<QString> loadedFor_;
    std::optional<QDateTime> loadedAt_;
    std::shared_ptr<detail::FlagReadDone> pendingLoad_;
    std::optional<QString> pendingFor_;
    std::optional<QString> seenRouterId_;
    std::optional<bool> remoteReady_;
    std::optional<QString> remoteCheckedFor_;
    bool checkingRemote_ = false;
    bool disposed_ = false;
};

// Data usage tracking ("traffic_tracking_enabled").
class TrafficTrackingViewModel final : public RouterFlagViewModel {
    Q_OBJECT
public:
    static const QString kField;
    TrafficTrackingViewModel(RouterFlagFaces router, cloud::DocumentStore& store, Clock& clock,
                             QObject* parent = nullptr);
    // Known to be off; an unknown value never counts as off.
    bool off() const { return known() && !enabled(); }
};

namespace sale_tracking_switch {
// The run of `fullUpgrade` counted in `writing` (none: a run that never finishes).
std::function<QCoro::Task<UpToDateResult>()>
upgradeIn(std::function<QCoro::Task<UpToDateResult>(UpgradeWriting)> fullUpgrade, UpgradeWriting writing);
// Whether an Upgrade and Repair of the register runs.
std::function<bool()> upgradeRunning(UpgradeWriting writing);
} // namespace sale_tracking_switch

// The end of the held-router sale-tracking flow. A declined flow ends with
// nothing switched, nothing queued and no problem.
struct HeldSwitchEnd {
    bool switched = false;
    bool queued = false;
    std::optional<QString> problem;
};

namespace seams {
// The held-router sale-tracking flow of the sale-tracking panel (traffic): asks
// whether to upgrade the router first, then switches.
inline const QString kAskHeldSaleSwitch = QStringLiteral("askHeldSaleSwitch");
using AskHeldSaleSwitch = QCoro::Task<HeldSwitchEnd>(QWidget* context, bool value);
} // namespace seams

// Sale tracking ("sale_tracking_enabled"); what the router session asks of the
// sale-tracking flag. Switching it also rewrites the plans' on-login scripts
// into the sale or no-sale form; a router held at its previous setup is
// upgraded first (sale_tracking_switch.cpp).
class SaleTrackingViewModel final : public RouterFlagViewModel, public SaleTrackingSource {
    Q_OBJECT
public:
    static const QString kField;
    static constexpr std::chrono::seconds kSwitchWait{15};
    SaleTrackingViewModel(RouterFlagFaces router, cloud::DocumentStore& store, Clock& clock, QObject* parent = nullptr);
    ~SaleTrackingViewModel() override { *alive_ = false; }
    // The flag of the selected router when it is known after a (cached) load; else none.
    QCoro::Task<std::optional<bool>> knownFlag();
    // None once disposed.
    QCoro::Task<std::optional<bool>> saleTrackingFlag() override;

    // Switches a router that is not held: the flag, then (not awaited) the
    // plans' on-login scripts. A held router is only noted (see held()).
    QCoro::Task<> setEnabled(bool value);
    // Whether the selected router is held at its previous setup.
    QCoro::Task<bool> isHeld();
    // Upgrade and Repair of the held router, then the switch; the problem or none.
    QCoro::Task<std::optional<QString>> upgradeAndSwitch(bool value);
    // Rewrites the plans' on-login scripts into the flag's form again.
    QCoro::Task<> retryRewrite();
    static std::optional<QString> upgradeProblem(const std::optional<UpToDateResult>& result,
                                                 const std::optional<QString>& error);

    bool held() const { return held_; }
    bool switchTimedOut() const { return switchTimedOut_; }
    // Why the last rewrite of the on-login scripts failed; none when it did not,
    // or when it failed on a router that is no longer selected.
    const std::optional<QString>& rewriteError() const {
        return routerId() == rewriteErrorFor_ ? rewriteError_ : kNoRewriteError;
    }

    // Seams (set to the faces' own by the constructor).
    std::function<QCoro::Task<int>(bool salePush)> rewritePlans;
    std::function<QCoro::Task<std::optional<UpgradeHold>>()> readHold;
    std::function<QCoro::Task<>(std::optional<UpgradeHold>)> putHold;
    // Upgrade and Repair of the selected router.
    std::function<QCoro::Task<UpToDateResult>()> runUpgrade;
    // Whether any Upgrade and Repair or undo runs (unset: none).
    std::function<bool()> upgradeBusy;
    // Upgrade and Repair counted in the app's register (the constructor's is its own).
    void useWriting(UpgradeWriting writing);

private:
    QCoro::Task<> rewrite(QString routerId, bool value);
    QCoro::Task<std::optional<QString>> upgrade();

    Clock& switchClock_;
    bool held_ = false;
    bool switchTimedOut_ = false;
    static inline const std::optional<QString> kNoRewriteError;
    std::optional<QString> rewriteError_;
    // The router the rewrite error is of.
    std::optional<QString> rewriteErrorFor_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace qm

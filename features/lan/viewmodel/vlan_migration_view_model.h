#pragma once

// The Network Layout screens' state over the VLAN migration of the selected
// router: the preflight's findings and plan, the run's steps and outcome and
// the security-rule re-apply afterwards. The router work is
// VlanMigrationService's, over the router a preflight or a press started on.

#include "core/scripts/uplink_overlap.h"
#include "core/scripts/vlan_migration_plan.h"
#include "core/services/membership/shop_permission.h"
#include "core/services/router/bound_router.h"
#include "core/services/router/router_model.h"
#include "core/services/upgrade/upgrade_writing.h"
#include "features/lan/model/vlan_migration_rules.h"

#include <QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace qm {

class Clock;
class RouterSession;
class SelectedRouter;

struct VlanMigrationDeps {
    Clock* clock = nullptr; // Clock::system() when null
    // The shop's router selection; none: no router is selected.
    SelectedRouter* selection = nullptr;
    // Connects `heard` to the session's changes (an opened router's channel comes with one); a reload
    // after a switch waits for it. None: the reload waits for the next check.
    std::function<QMetaObject::Connection(QObject* receiver, std::function<void()> heard)> onSessionChange;
    std::function<bool(ShopPermission)> can;
    // The up-to-date check and repair of the migrated router after a migration; gives its summary.
    std::function<QCoro::Task<QString>(RouterModel router)> bringUpToDate;
    // The DNS servers a router without any gets from the rule set.
    std::function<QString()> upstreamDnsServers;
    // A fresh password for one run's backup (random, never shown).
    std::function<QString()> backupPassword;
    // The app's register of router changes under way: a run waits for none and counts as one
    // until its rollback is disarmed or reported, so no entry check writes to the router meanwhile.
    UpgradeWriting writing;
};

// What the migration flow asks the one who started it.
struct VlanMigrationAsks {
    // Whether to go on although the internet line overlaps the planned networks; without it the flow stops there.
    std::function<QCoro::Task<bool>(QList<UplinkOverlap> overlaps, QString suggested)> overlap;
    // Whether to run the migration now.
    std::function<QCoro::Task<bool>()> confirm;
};

// How the migration flow ended: not run (a question said no), verified, or failed with `error()`.
enum class VlanMigrationEnd { notRun, verified, failed };

class VlanMigrationViewModel : public QObject {
    Q_OBJECT
public:
    explicit VlanMigrationViewModel(VlanMigrationDeps deps, QObject* parent = nullptr);
    ~VlanMigrationViewModel() override;

    // Over the app's router session.
    static VlanMigrationDeps depsOf(RouterSession& session, std::function<bool(ShopPermission)> can,
                                    std::function<QCoro::Task<QString>(RouterModel)> bringUpToDate);

    bool busy() const { return busy_; }
    const std::optional<QString>& step() const { return step_; }
    const std::optional<QString>& error() const { return error_; }
    const QList<MigrationIssue>& issues() const { return issues_; }
    QList<MigrationIssue> blockers() const;
    QList<MigrationIssue> warnings() const;
    const std::optional<VlanMigrationPlan>& plan() const { return plan_; }
    const std::optional<MigrationSnapshot>& snapshot() const { return snapshot_; }
    // Of the router selected now.
    bool migrated() const;
    bool alreadyMigrated() const;
    const QList<UplinkOverlap>& overlaps() const { return overlaps_; }
    const QString& suggestedRange() const { return suggestedRange_; }
    bool securityOk() const { return securityOk_; }
    bool securityBusy() const { return securityBusy_; }
    const std::optional<QString>& securityError() const { return securityError_; }
    // The rollback delay the router is armed with.
    int rollbackMinutes() const;
    bool mayMigrate() const { return plan_ && blockers().isEmpty(); }

    // True when the findings hold no blocker; false at once while busy.
    QCoro::Task<bool> preflight();
    // Runs `preflight` on its own, as the screens start it; nothing once this model is gone.
    void startPreflight();
    // True when the new layout verified and the rollback was disarmed; on the router selected now.
    QCoro::Task<bool> migrate();
    QCoro::Task<bool> reapplySecurityRules();
    // The flow both screens start: the overlap question, the confirmation, then the run on the
    // router selected at the press.
    QCoro::Task<VlanMigrationEnd> runMigration(VlanMigrationAsks asks);

signals:
    void changed();

private:
    void notify() { emit changed(); }
    void setStep(const QString& text);
    bool finishPreflight();
    bool finishMigrate(bool result);
    QString routerId() const;
    std::optional<BoundRouter> bind() const;
    // The selection moved: drop what was read from the router left, and read the new one.
    void onSwitched();
    void resetRouterState();
    void tryReload();
    QCoro::Task<bool> run(std::optional<BoundRouter> bound);
    QCoro::Task<> afterMigration(BoundRouter router, std::optional<RouterModel> record, int switches);
    QCoro::Task<bool> applySecurityRules(BoundRouter router, bool blockSharing);

    VlanMigrationDeps deps_;
    Clock& clock_;
    bool busy_ = false;
    bool migrating_ = false;
    std::optional<QString> step_;
    std::optional<QString> error_;
    QList<MigrationIssue> issues_;
    std::optional<VlanMigrationPlan> plan_;
    std::optional<MigrationSnapshot> snapshot_;
    // The router the plan, `migrated` and `alreadyMigrated` were found on.
    QString planRouter_;
    QString planRouterName_;
    QString migratedRouter_;
    QString alreadyRouter_;
    // The router whose plan a switch dropped: a press of it is refused with the switch's text.
    std::optional<QString> switchedFrom_;
    // Bumped by each preflight and switch: work of an older one leaves the state alone.
    int generation_ = 0;
    // Bumped by each switch: the after-work of a migration stops with it (a check does not).
    int switches_ = 0;
    // A screen asked for a preflight: a switch reads the new router.
    bool loaded_ = false;
    bool reloadPending_ = false;
    // The selection moved during a run: the state is dropped when it ends.
    bool switchedDuringRun_ = false;
    // The migrated router, for the security rules' retry.
    std::optional<BoundRouter> migratedOn_;
    std::optional<RouterModel> migratedRecord_;
    bool migrated_ = false;
    bool alreadyMigrated_ = false;
    QList<UplinkOverlap> overlaps_;
    QString suggestedRange_;
    bool securityOk_ = false;
    bool securityBusy_ = false;
    std::optional<QString> securityError_;
};

} // namespace qm

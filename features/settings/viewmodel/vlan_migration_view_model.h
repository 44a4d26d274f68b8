#pragma once

// The VLAN migration of the selected router: the preflight (reads, findings,
// the plan and the before-state), the run with its router-side rollback, the
// verification, the disarm and the security-rule re-apply afterwards.

#include "core/routeros/command_executor.h"
#include "core/scripts/uplink_overlap.h"
#include "core/scripts/vlan_migration_plan.h"
#include "core/services/membership/shop_permission.h"
#include "core/services/router/router_model.h"
#include "features/settings/lan/vlan_migration_rules.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class Clock;
class CommandExecutorService;
class RouterSession;
struct FirewallApplyResult;

struct VlanMigrationDeps {
    Clock* clock = nullptr; // Clock::system() when null
    // The selected router's command channel; none when no router is selected.
    std::function<std::shared_ptr<CommandExecutorService>()> channel;
    // The selected router's record; none when no router is selected.
    std::function<std::optional<RouterModel>()> selectedRouter;
    std::function<bool(ShopPermission)> can;
    // The up-to-date check and repair after a migration; gives its summary.
    std::function<QCoro::Task<QString>()> bringUpToDate;
    // The DNS servers a router without any gets from the rule set.
    std::function<QString()> upstreamDnsServers;
    // A fresh password for one run's backup (random, never shown).
    std::function<QString()> backupPassword;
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
    static constexpr std::chrono::milliseconds kReadDeadline{12'000};
    static constexpr std::chrono::milliseconds kCheckDeadline{15'000};
    static constexpr std::chrono::milliseconds kScriptAddDeadline{20'000};
    static constexpr std::chrono::milliseconds kScriptRunDeadline{45'000};
    static constexpr std::chrono::milliseconds kScriptRemoveDeadline{10'000};
    static constexpr std::chrono::milliseconds kSettleWait{12'000};

    explicit VlanMigrationViewModel(VlanMigrationDeps deps, QObject* parent = nullptr);
    ~VlanMigrationViewModel() override;

    // Over the app's router session.
    static VlanMigrationDeps depsOf(RouterSession& session, std::function<bool(ShopPermission)> can,
                                    std::function<QCoro::Task<QString>()> bringUpToDate);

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
    // True when the new layout verified and the rollback was disarmed.
    QCoro::Task<bool> migrate();
    QCoro::Task<bool> reapplySecurityRules();
    // The flow both screens start: the overlap question, the confirmation, then `migrate`.
    QCoro::Task<VlanMigrationEnd> runMigration(VlanMigrationAsks asks);

signals:
    void changed();

private:
    void notify() { emit changed(); }
    void setStep(const QString& text);
    bool finishPreflight();
    bool finishMigrate(bool result);
    QString routerId() const;
    std::shared_ptr<CommandExecutorService> router() const;
    QCoro::Task<RouterRows> list(QStringList words, bool gate = true);
    QCoro::Task<qint64> count(QStringList words);
    QCoro::Task<> runScript(QString name, QString source);
    QCoro::Task<> removeScript(QString name);
    QCoro::Task<> removeScheduler();
    // One verification check's reads within 15 s; a failure is its problem.
    QCoro::Task<std::optional<RouterRows>> checkRows(QString label, QStringList words, QStringList* problems);
    QCoro::Task<std::optional<qint64>> checkCount(QString label, QStringList words, QStringList* problems);
    QCoro::Task<QStringList> verify(VlanMigrationPlan plan, MigrationSnapshot snapshot);
    QCoro::Task<> afterMigration();

    VlanMigrationDeps deps_;
    Clock& clock_;
    bool busy_ = false;
    std::optional<QString> step_;
    std::optional<QString> error_;
    QList<MigrationIssue> issues_;
    std::optional<VlanMigrationPlan> plan_;
    std::optional<MigrationSnapshot> snapshot_;
    // The router the plan, `migrated` and `alreadyMigrated` were found on.
    QString planRouter_;
    QString migratedRouter_;
    QString alreadyRouter_;
    bool migrated_ = false;
    bool alreadyMigrated_ = false;
    QList<UplinkOverlap> overlaps_;
    QString suggestedRange_;
    bool securityOk_ = false;
    bool securityBusy_ = false;
    std::optional<QString> securityError_;
};

} // namespace qm

#pragma once

// The router side of the VLAN migration over one router: the preflight reads
// and their findings, the run (payload, arm, unblock, migration, settle,
// verification, disarm) and the security rules afterwards. Every sentence goes
// through the handle it is made with; once another router is selected the run
// stops at its next step and says what is left on its own router.

#include "core/routeros/command_executor.h"
#include "core/scripts/uplink_overlap.h"
#include "core/scripts/vlan_migration_plan.h"
#include "core/services/router/bound_router.h"
#include "core/utils/outcome.h"
#include "features/lan/model/vlan_migration_rules.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

#include <chrono>
#include <functional>
#include <optional>

namespace qm {

class Clock;
struct FirewallApplyResult;

// What the service tells while it works.
struct VlanMigrationProgress {
    std::function<void(const QString&)> step;
    // The preflight's findings once the router checks are judged.
    std::function<void(const QList<MigrationIssue>&)> findings;
};

struct VlanPreflight {
    QList<MigrationIssue> issues;
    std::optional<VlanMigrationPlan> plan;
    std::optional<MigrationSnapshot> snapshot;
    bool alreadyMigrated = false;
    // None when the internet line could not be read.
    std::optional<QList<UplinkOverlap>> overlaps;
    QString suggestedRange;
};

enum class VlanRunEnd {
    verified,
    // Too close to midnight: nothing was sent after the clock read.
    notStarted,
    failed,
    unverified,
    // Another router was selected during the run.
    stopped,
};

struct VlanMigrationRun {
    VlanRunEnd end = VlanRunEnd::failed;
    // What the shop is told when the run did not verify; it names what is left on the router.
    QString text;
    // The midnight blocker, or the verification's problems as blockers.
    QList<MigrationIssue> issues;
};

class VlanMigrationService {
public:
    static constexpr std::chrono::milliseconds kReadDeadline{12'000};
    static constexpr std::chrono::milliseconds kCheckDeadline{15'000};
    static constexpr std::chrono::milliseconds kScriptAddDeadline{20'000};
    static constexpr std::chrono::milliseconds kScriptRunDeadline{45'000};
    static constexpr std::chrono::milliseconds kScriptRemoveDeadline{10'000};
    static constexpr std::chrono::milliseconds kSettleWait{12'000};
    // The rollback the arm script schedules: router clock time plus ten minutes.
    static constexpr int kRollbackMinutes = 10;
    // After a write whose reply did not come, how long the rollback's state is read for.
    static constexpr std::chrono::milliseconds kArmReadWindow{90'000};
    static constexpr std::chrono::milliseconds kArmReadRetry{5'000};

    VlanMigrationService(BoundRouter router, Clock& clock);

    const BoundRouter& router() const { return router_; }

    // The reads, the findings, the plan and the before-state. A failure ends
    // it; the findings given so far stand.
    QCoro::Task<Outcome<VlanPreflight>> preflight(VlanMigrationProgress progress);
    // The whole run on this router; never throws.
    QCoro::Task<VlanMigrationRun> migrate(VlanMigrationPlan plan, MigrationSnapshot snapshot, QString backupPassword,
                                          VlanMigrationProgress progress);
    // The hotspot firewall rule set for the new interfaces.
    QCoro::Task<Outcome<FirewallApplyResult>> applySecurityRules(bool blockRouterSharing, QString upstreamDnsServers,
                                                                 std::function<void(const QString&)> progress);

private:
    // The rollback scheduler as the router holds it.
    struct ArmState {
        bool armed = false;
        std::optional<QTime> fireAt;
    };
    // A read tried again while the router restarts; none when it did not answer within the window.
    QCoro::Task<std::optional<RouterRows>> readWithinWindow(QStringList words, QString what);
    // None when the router did not answer within the read window.
    QCoro::Task<std::optional<ArmState>> readArmState();
    // Whether the router holds the migrated layout (QM_Bridge filtering VLANs, the
    // old hotspot bridge gone); none when it did not answer within the read window.
    QCoro::Task<std::optional<bool>> holdsNewLayout(VlanMigrationPlan plan);
    // Runs the disarm; when its reply does not come, its failure goes to `failed`
    // and the router's state is read back (none: not answered).
    QCoro::Task<std::optional<ArmState>> disarm(std::exception_ptr* failed);
    QCoro::Task<RouterRows> list(QStringList words, bool gate = true);
    QCoro::Task<qint64> count(QStringList words);
    QCoro::Task<> runScript(QString name, QString source);
    QCoro::Task<> removeScript(QString name);
    QCoro::Task<> removeScheduler();
    // One verification check's reads within 15 s; a failure is its problem.
    QCoro::Task<std::optional<RouterRows>> checkRows(QString label, QStringList words, QStringList* problems);
    QCoro::Task<std::optional<qint64>> checkCount(QString label, QStringList words, QStringList* problems);
    QCoro::Task<QStringList> verify(VlanMigrationPlan plan, MigrationSnapshot snapshot);

    BoundRouter router_;
    Clock& clock_;
};

} // namespace qm

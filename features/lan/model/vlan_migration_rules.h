#pragma once

// The VLAN migration's judgements: the preflight's findings and plan from the
// tables it read, and the verification's problems from the tables after the
// change. No I/O.

#include "core/routeros/command_executor.h"
#include "core/scripts/vlan_migration_plan.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

enum class IssueLevel { blocker, warning };

struct MigrationIssue {
    IssueLevel level = IssueLevel::blocker;
    QString text;

    // "BLOCKER: ..." or "WARNING: ...".
    QString toString() const;
    bool operator==(const MigrationIssue&) const = default;
};

// The before-state the verification compares against.
struct MigrationSnapshot {
    qint64 hotspotUsers = 0;
    qint64 pppSecrets = 0;
    qint64 hotspotProfiles = 0;
    std::optional<QString> hotspotAddress;
};

// What the preflight read, in its order.
struct PreflightReads {
    RouterRows bridges;
    RouterRows hotspots;
    RouterRows bridgePorts;
    QStringList wireless;
    RouterRows secondaryAddresses;
    RouterRows vlans;
    RouterRows pppoeServers;
    RouterRows scripts;
    RouterRows schedulers;
    RouterRows clock;
    RouterRows resource;
    // None when the device-mode table could not be read.
    std::optional<RouterRows> deviceMode;
    bool localChannel = false;
};

// The findings of the checks up to the plan, and the plan when they got that far.
struct PreflightJudgement {
    QList<MigrationIssue> issues;
    std::optional<VlanMigrationPlan> plan;
    bool alreadyMigrated = false;
    // The checks stopped before the plan (the reads after it are not needed).
    bool stopped = false;
};

// Checks 1 to 7: the bridges, the hotspot server and the ports to move. The
// secondary bridge's name is known once they pass (the address read needs it).
PreflightJudgement judgeBridges(const PreflightReads& reads);
// Checks 8 to 16 on a judgement that did not stop.
void judgeRouter(PreflightJudgement& judgement, const PreflightReads& reads);

// 23:45 to 23:59, or a time that does not begin "HH:MM".
bool nearMidnight(const QString& time);
// The blocker for a device-mode row; none when it is acceptable.
std::optional<QString> deviceModeBlockerText(const RouterRow& row);
// "Router clock is ..." when near midnight; none otherwise.
std::optional<QString> midnightBlockerText(const QString& time);

// A bridge or port name of the plan that the channel's guard would rewrite in
// the migration script, named with its first such character; none when all
// reach the router unchanged.
std::optional<QString> unsendableNameText(const VlanMigrationPlan& plan);

// The port checks over the bridge port and bridge VLAN rows of QM_Bridge.
QStringList migrationPortProblems(const VlanMigrationPlan& plan, const RouterRows& ports, const RouterRows& vlans);

} // namespace qm

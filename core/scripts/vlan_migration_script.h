#pragma once

#include "core/scripts/vlan_migration_plan.h"

#include <QString>

namespace qm {

inline constexpr const char* kRollbackScheduler = "qm_rollback";
inline constexpr const char* kRollbackExecScript = "qm_rollback_exec";
inline constexpr const char* kRollbackBackupFile = "qm_pre_vlan.backup";

// The arm: saves the backup "qm_pre_vlan" encrypted with the given one-off password
// (never unencrypted), checks it and the restore script, and schedules a one-shot
// restore 10 minutes later. The plan is not read. Throws std::invalid_argument for
// an empty password.
QString buildRollbackArmScript(const VlanMigrationPlan& plan, const QString& backupPassword);

// The restore script "qm_rollback_exec": loads that backup with the same password.
QString buildRollbackPayloadScript(const QString& backupPassword);

// The migration itself, one command per line.
QString buildVlanMigrationScript(const VlanMigrationPlan& plan);

} // namespace qm

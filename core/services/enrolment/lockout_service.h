#pragma once

#include "core/routeros/check_reads.h"
#include "core/scripts/lockout_script.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace qm {

enum class LockoutPartState { current, wrong, missing };
QString lockoutPartStateName(LockoutPartState s);

// One old ip-binding lock row to retire.
struct LockoutLeftoverRow {
    QString bindingId;
    QString mac;
    QString recordIdToReplace;
    std::optional<LockoutState> carry;
    bool retireFirst = false;
};

// What the lockout pieces on a router are, judged against the wanted state.
struct LockoutAudit {
    LockoutPartState script = LockoutPartState::missing;
    LockoutPartState scheduler = LockoutPartState::missing;
    LockoutPartState buffer = LockoutPartState::missing;
    LockoutPartState rule = LockoutPartState::missing;
    LockoutPartState raw = LockoutPartState::missing;
    LockoutPartState httpsRaw = LockoutPartState::missing;
    QString scriptId, schedulerId, bufferId, ruleId, rawId, httpsRawId;
    QStringList leftoverRuleIds;
    QStringList leftoverActionIds;
    QList<LockoutLeftoverRow> leftoverRows;
    int locked = 0;
    bool off = false;
    QList<QStringList> removals;
    std::optional<QString> error;

    bool healthy() const;
    bool needsInstall() const { return !error && !healthy(); }
    bool hasLeftovers() const {
        return !leftoverRuleIds.isEmpty() || !leftoverActionIds.isEmpty() || !leftoverRows.isEmpty();
    }
    QStringList toFix() const;
    QString toString() const;
};

struct LockoutInstallResult {
    int written = 0;
    QStringList failures;
    std::optional<QString> error;
    // The first read or command that failed, as it failed.
    std::exception_ptr firstFailure;
    bool ok() const { return !error && failures.isEmpty(); }
    std::optional<QString> problem() const;
    QString toString() const;
};

// The rows of the lockout reads.
struct LockoutReading {
    RouterRows scripts, schedulers, actions, logRules, raw, records, bindings, lockList, files;
};

// Puts the hotspot login lockout on a router, keeps it current, or takes every
// piece of it off.
class LockoutService {
public:
    static constexpr std::chrono::milliseconds kDeadline{12'000};

    LockoutService(RouterCommandFn commands, bool wanted);

    QCoro::Task<LockoutAudit> audit(CheckReads* reads = nullptr);
    QCoro::Task<LockoutInstallResult> install();

    static LockoutAudit evaluate(const LockoutReading& reading, bool wanted);
    static QList<QStringList> plan(const LockoutAudit& audit);

private:
    // One read, plan and send of every write it needs.
    QCoro::Task<LockoutInstallResult> installPass();
    QCoro::Task<LockoutReading> read(CheckReads* reads);
    QCoro::Task<RouterRows> readTable(QStringList words, bool countFirst, CheckReads* reads);

    RouterCommandFn commands_;
    bool wanted_;
};

} // namespace qm

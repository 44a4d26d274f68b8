/*
 * Declares how usage counter rules in the router's mangle table are judged and repaired. The
 * static functions take plain rows, so they can be called without a router, while audit and
 * install are the coroutines that work through the stored command function. An audit carries one
 * status per judged rule together with the ids of retired rows, and plan takes that audit and the
 * mangle rows to give command sentences.
 */
#pragma once

#include "core/routeros/check_reads.h"
#include "core/scripts/counter_rules.h"
#include "core/services/enforcement/counter_plan.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

using UsageCounterState = CounterState;

using UsageCounterStatus = CounterStatus<UsageCounterRule>;

struct UsageCountersAudit {
    QList<UsageCounterStatus> statuses;
    QStringList retiredIds;
    bool hasWan = false;
    bool hasHotspot = false;
    QStringList pendingOnWan;
    QStringList hotspotOutside;
    std::optional<QString> error;

    // An audit that holds an error or no statuses is neither healthy nor in need of an install.
    // The two answers are therefore not opposites, and a caller must not derive one by negating
    // the other.
    bool needsInstall() const { return !error && !statuses.isEmpty() && rulesNeedWork(); }
    bool healthy() const { return !error && !statuses.isEmpty() && !rulesNeedWork(); }
    bool allTen() const;
    bool waitingOnWan() const;
    QStringList invalid() const;
    QStringList toFix() const;
    QString toString() const;

private:
    bool rulesNeedWork() const;
};

struct UsageCountersInstallResult {
    int added = 0;
    int removed = 0;
    QStringList failures;
    bool waitingOnWan = false;
    std::optional<QString> error;

    // A failure of a single sentence lands in failures and a failure of the whole install in
    // error; either one makes this false.
    bool ok() const { return !error && failures.isEmpty(); }
    std::optional<QString> problem() const;
    QString summary() const;
    QString toString() const { return QStringLiteral("UsageCountersInstallResult(") + summary() + QLatin1Char(')'); }
};

// The ten usage counter rules in the mangle table: audited, then installed one
// sentence at a time.
class UsageCountersService {
public:
    explicit UsageCountersService(RouterCommandFn commands) : commands_(std::move(commands)) {}
    // Never throws.
    QCoro::Task<UsageCountersAudit> audit(CheckReads* reads = nullptr);
    // Reads afresh and writes only what that reading found wrong; never throws.
    QCoro::Task<UsageCountersInstallResult> install();

    static UsageCountersAudit evaluate(const RouterRows& mangle, bool hasHotspot, const QStringList& hotspotOutside,
                                       bool hasWan);
    static QStringList hotspotOutsideOf(const RouterRows& hotspotServers, const RouterRows& members);
    static QList<QStringList> plan(const RouterRows& mangle, const UsageCountersAudit& audit);

private:
    struct Reading {
        RouterRows mangle;
        bool hasWan = false;
        bool hasHotspot = false;
        QStringList hotspotOutside;
    };
    QCoro::Task<Reading> read(CheckReads* reads);
    RouterCommandFn commands_;
};

} // namespace qm

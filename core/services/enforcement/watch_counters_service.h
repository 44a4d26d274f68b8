#pragma once

#include "core/routeros/check_reads.h"
#include "core/scripts/counter_rules.h"
#include "core/scripts/qm_wan_list.h"
#include "core/services/enforcement/counter_plan.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

using WatchCounterState = CounterState;

// "dns", "out" or "log".
QString watchCounterName(WatchCounter counter);

using WatchCounterStatus = CounterStatus<WatchCounterRule>;

struct WatchCountersAudit {
    QList<WatchCounterStatus> statuses;
    QStringList retiredIds;
    bool hasWan = false;
    std::optional<QmWanAudit> qmWan;
    std::optional<QmWanTables> qmWanTables;
    std::optional<QString> qmWanError;
    std::optional<QString> error;

    bool rulesStale() const { return !error && !statuses.isEmpty() && rulesNeedWork(); }
    bool qmWanStale() const { return !error && qmWan && qmWan->needsWrite(); }
    bool needsInstall() const { return !error && !statuses.isEmpty() && (rulesNeedWork() || qmWanStale()); }
    bool qmWanWillHaveMember() const;
    QStringList invalid() const;
    QStringList toFix() const;
    QString toString() const;

private:
    bool rulesNeedWork() const;
};

struct WatchCountersInstallResult {
    int added = 0;
    int removed = 0;
    QStringList failures;   // the uplink list's first, then the counters'
    bool noWan = false;     // QM_WAN has no member after the install: only the dns rule
    QStringList wanAdded;   // interfaces added to QM_WAN
    QStringList wanRemoved; // interfaces removed from QM_WAN
    std::optional<QString> error;

    bool ok() const { return !error && failures.isEmpty(); }
    std::optional<QString> problem() const {
        if (error) return error;
        if (!failures.isEmpty()) return failures.join(QStringLiteral("; "));
        return std::nullopt;
    }
    QString summary() const;
    QString toString() const { return QStringLiteral("WatchCountersInstallResult(") + summary() + QLatin1Char(')'); }
};

// The watch-tower counters on one router: the uplink list QM_WAN kept to the
// router's internet lines, then the three counter rows.
class WatchCountersService {
public:
    static constexpr std::chrono::milliseconds kDeadline{12'000};

    explicit WatchCountersService(RouterCommandFn commands);
    // Never throws: a failed reading is the audit's error.
    QCoro::Task<WatchCountersAudit> audit(CheckReads* reads = nullptr);
    // Never throws: a failure that stops it is the result's error.
    QCoro::Task<WatchCountersInstallResult> install();

    static WatchCountersAudit evaluate(const RouterRows& mangle, bool hasWan,
                                       std::optional<QmWanAudit> qmWan = std::nullopt,
                                       std::optional<QmWanTables> qmWanTables = std::nullopt,
                                       std::optional<QString> qmWanError = std::nullopt);
    static QList<QStringList> plan(const RouterRows& mangle, const WatchCountersAudit& audit);

private:
    struct Reading {
        RouterRows mangle;
        RouterRows members;
        bool hasWan = false;
        std::optional<QmWanTables> tables;
        std::optional<QString> tablesError;
    };
    QCoro::Task<Reading> read(CheckReads* reads);
    QCoro::Task<RouterRows> fetch(CheckReads* reads, QStringList words, QStringList sharedKey);
    RouterCommandFn commands_;
};

} // namespace qm

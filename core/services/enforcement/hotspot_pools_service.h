#pragma once

#include "core/routeros/check_reads.h"
#include "core/scripts/hotspot_pools_judge.h"
#include "core/scripts/lease_idle_queue_judges.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

struct HotspotPoolsAudit {
    QList<PoolFault> faults;
    std::optional<QString> error;

    bool needsFix() const { return !error && !faults.isEmpty(); }
    QString toString() const;
};

// Address pools that could hand out one of the router's own addresses,
// narrowed so those addresses are cut out.
class HotspotPoolsService {
public:
    explicit HotspotPoolsService(RouterCommandFn commands) : commands_(std::move(commands)) {}
    // Never throws: a failed read is the audit's error.
    QCoro::Task<HotspotPoolsAudit> audit(CheckReads* reads = nullptr);
    // None when nothing was wrong or everything was fixed, else what was not.
    QCoro::Task<std::optional<QString>> fix();

private:
    RouterCommandFn commands_;
};

struct HotspotIdleAudit {
    QList<HotspotIdleServer> servers;
    std::optional<QString> error;

    // The servers without an idle time-out.
    QStringList toSet() const;
    bool needsInstall() const { return !error && !toSet().isEmpty(); }
    QString toString() const;
};

// The program's hotspot servers given an idle time-out of 5 minutes.
class HotspotIdleService {
public:
    explicit HotspotIdleService(RouterCommandFn commands) : commands_(std::move(commands)) {}
    QCoro::Task<HotspotIdleAudit> audit(CheckReads* reads = nullptr);
    QCoro::Task<std::optional<QString>> install();

private:
    RouterCommandFn commands_;
};

} // namespace qm

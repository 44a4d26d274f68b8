#pragma once

#include "core/routeros/check_reads.h"
#include "core/scripts/lease_idle_queue_judges.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

// The name of a queue-type judgement ("routerDefault").
QString customerQueueStateName(CustomerQueueState state);
// The name of a lease-script judgement ("olderStamp").
QString leaseScriptStateName(LeaseScriptState state);

struct CustomerQueueAudit {
    std::optional<CustomerQueueReading> reading;
    std::optional<QString> error;

    bool needsInstall() const { return !error && reading && reading->state == CustomerQueueState::routerDefault; }
    QString toString() const;
};

// The queue type "default-small" turned from the router's own pfifo of 10 into
// SFQ; a kind the owner chose is left alone.
class CustomerQueueService {
public:
    explicit CustomerQueueService(RouterCommandFn commands) : commands_(std::move(commands)) {}
    // With `reads`, a plain read of the check run (not shared). Never throws.
    QCoro::Task<CustomerQueueAudit> audit(CheckReads* reads = nullptr);
    QCoro::Task<std::optional<QString>> install();

private:
    RouterCommandFn commands_;
};

struct LeaseScriptAudit {
    QList<LeaseScriptServer> servers;
    std::optional<QString> error;

    // Servers whose script is empty, an older stamp or the owner's own of the same job.
    QStringList toWrite() const;
    QStringList foreign() const;
    bool needsInstall() const { return !error && !toWrite().isEmpty(); }
    QString toString() const;
};

// The lease script written into every DHCP server of a hotspot interface.
class LeaseScriptService {
public:
    explicit LeaseScriptService(RouterCommandFn commands) : commands_(std::move(commands)) {}
    QCoro::Task<LeaseScriptAudit> audit(CheckReads* reads = nullptr);
    QCoro::Task<std::optional<QString>> install();

private:
    RouterCommandFn commands_;
};

} // namespace qm

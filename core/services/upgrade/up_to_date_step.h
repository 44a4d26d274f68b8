#pragma once

#include <QList>
#include <QString>

namespace qm {

// The repair steps of an up-to-date run, in the order they are listed and
// written. `checking` and `rechecking` only mark progress.
enum class UpToDateStep {
    checking,
    script,
    coreScheduler,
    autoDelete,
    pppoe,
    policies,
    orphans,
    tunnel,
    plans,
    firewall,
    subscriberPage,
    watchCounters,
    usageCounters,
    lockout,
    portLimit,
    customerQueues,
    hotspotIdle,
    leaseScript,
    hotspotPools,
    loginMethods,
    theme,
    voucherExpiry,
    clock,
    rechecking,
};

enum class UpToDateKind { upgrade, repair };

constexpr int kUpToDateStepCount = 24;

UpToDateKind upToDateKind(UpToDateStep step);
// Whether the unattended runs may write the step.
bool upToDateLight(UpToDateStep step);
// The steps that are not light, in order.
QList<UpToDateStep> upToDateHeavy();
// The value name used in logs and summaries.
QString upToDateStepValueName(UpToDateStep step);

} // namespace qm

#pragma once

// What one check run found on a router, and the judgements made of it: the
// rows' colours, the repair steps due and what only the user can solve. Pure
// functions of the fields; the view model fills them as its steps run.

#include "core/scripts/auto_delete_script.h"
#include "core/scripts/status_page_rules.h"
#include "core/scripts/uplink_overlap.h"
#include "core/services/clock/clock_model.h"
#include "core/services/enforcement/customer_queue_service.h"
#include "core/services/enforcement/hotspot_firewall_service.h"
#include "core/services/enforcement/hotspot_pools_service.h"
#include "core/services/enforcement/usage_counters_service.h"
#include "core/services/enforcement/watch_counters_service.h"
#include "core/services/enrolment/lockout_service.h"
#include "core/services/router/api_sessions.h"
#include "core/services/upgrade/up_to_date_step.h"
#include "features/diagnose/model/diagnose_need.h"
#include "features/diagnose/model/script_pair_health.h"
#include "features/lan/api/port_limit_service.h"
#include "features/lan/api/rented_network_service.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

enum class ThemeRowState { unknown, current, stale, needsEditor, notOurs };
QString toString(ThemeRowState state);

struct DiagnoseFindings {
    DiagnoseFindings();

    bool lean = false;
    bool checked = false;
    bool scriptsReadFailed = false;
    std::optional<QString> runError;
    // The last press ended because the router stopped answering (runError says so).
    bool stoppedAnswering = false;
    // The check after the last undo got no answer from the router: what is left to do is not known.
    bool undoUnanswered = false;

    ScriptPairHealth corePair;
    ScriptPairHealth autoDeletePair;
    ScriptPairHealth pppoePair;

    // Clock.
    std::optional<ClockReading> clockReading;
    bool clockSetByHand = false;
    bool clockJustFixed = false;
    // Vouchers the last clock fix could not move (a note of the last press).
    int vouchersNotMoved = 0;

    // Scripts and schedulers.
    bool forcedAutoDeleteScript = false;
    std::optional<QString> forcedAutoDeleteSchedulerId;
    bool forcedAutoDeleteSchedulerEnabled = false;
    bool firewallRewriteUnfinished = false;
    bool keepaliveScheduler = false;
    std::optional<QString> keepaliveSchedulerId;
    std::optional<AutoDeleteMigration> autoDeleteMigration;
    AutoDeleteMode autoDeleteMode = AutoDeleteMode::forced;
    QStringList orphanSchedulers;
    QMap<QString, QString> orphanTargets;
    bool wipeScheduled = false;
    bool wipeDisabled = false;
    bool wipeScript = false;
    std::optional<QString> wipeScriptComment;
    QString wipeAtText;
    std::optional<QDateTime> wipeAt;

    // Plans and tunnel.
    QStringList staleProfiles;
    std::optional<QString> plansError;
    QStringList tunnelFindings;
    std::optional<QString> tunnelError;

    // Login methods and pages.
    std::optional<bool> loginMethodsOk;
    std::optional<QString> loginMethodsError;
    ThemeRowState themeState = ThemeRowState::unknown;
    QStringList themeForeignDirs;
    std::optional<QString> themeError;
    std::optional<QString> themeMarker;
    bool themeWorthTrying = false;

    // The audits of the other areas; none when not read.
    std::optional<FirewallAudit> firewall;
    std::optional<ApiSessions> apiSessions;
    std::optional<WatchCountersAudit> watchCounters;
    QList<QmNetwork> qmNetworks;
    QList<UplinkOverlap> uplinkOverlaps;
    std::optional<QString> internetLineError;
    bool internetLineChecked = false;
    std::optional<UsageCountersAudit> usageCounters;
    std::optional<LockoutAudit> lockout;
    bool lockoutSwitchOn = true;
    std::optional<RentAudit> rent;
    std::optional<PortLimitAudit> portLimit;
    QStringList rentNatUncovered;
    std::optional<CustomerQueueAudit> customerQueues;
    std::optional<HotspotIdleAudit> hotspotIdle;
    std::optional<StatusPageAudit> subscriberPage;
    std::optional<LeaseScriptAudit> leaseScript;
    std::optional<HotspotPoolsAudit> hotspotPools;

    // The three pairs in their order.
    QList<const ScriptPairHealth*> pairs() const { return {&corePair, &autoDeletePair, &pppoePair}; }

    // Clock.
    std::optional<qint64> skewSeconds() const;
    bool clockTimeOk() const;
    bool clockRightByItself() const;
    bool clockHealthy() const;
    bool clockUnread() const;
    bool clockFixBlockedByWipe() const;
    bool clockNeedsFix() const;
    std::optional<QString> clockDetail() const;
    std::optional<QString> clockSetByHandInfo() const;

    // Voucher wipe.
    bool wipeDateReadable() const { return !wipeScheduled || wipeAt.has_value(); }
    bool voucherExpiryScriptCurrent() const;
    bool voucherExpiryUpgradeable() const;
    bool voucherExpiryHealthy() const;
    std::optional<QString> voucherExpiryDetail() const;
    std::optional<QString> voucherExpiryInfo() const;

    // Script pairs.
    bool autoDeleteScriptDue() const;
    bool autoDeleteSchedulerDue() const;
    bool autoDeleteUpgradeOnly() const;
    bool autoCleanupHealthy() const;
    bool profilesHealthy() const { return staleProfiles.isEmpty() && !plansError; }

    // Firewall.
    bool firewallStale() const;
    bool firewallHealthy() const;
    bool firewallOff() const;
    std::optional<QString> firewallDetail() const;

    // Counters and the internet line.
    bool watchCountersStale() const;
    bool watchCountersNeutral() const;
    QStringList watchCountersInvalid() const;
    bool watchCountersAmber() const;
    bool qmWanNeutral() const;
    bool qmWanAmber() const;
    bool internetLineRed() const { return !uplinkOverlaps.isEmpty(); }
    bool usageCountersStale() const;
    bool usageCountersNeutral() const;
    QStringList usageCountersInvalid() const;
    bool usageCountersAmber() const;

    // The other audits.
    bool lockoutStale() const;
    bool lockoutNeutral() const;
    bool lockoutAmber() const;
    bool portLimitStale() const;
    bool portLimitNeutral() const;
    bool rentNatNote() const;
    bool portLimitAmber() const;
    QStringList portLimitToFix() const;
    bool customerQueuesStale() const;
    bool customerQueuesNeutral() const;
    bool customerQueuesAmber() const;
    bool hotspotIdleStale() const;
    bool hotspotIdleNeutral() const;
    bool hotspotIdleAmber() const;
    bool subscriberPageStale() const;
    bool subscriberPageNeutral() const;
    bool subscriberPageAmber() const;
    bool subscriberPageUnsupported() const;
    bool leaseScriptStale() const;
    bool leaseScriptNeutral() const;
    bool leaseScriptAmber() const;
    bool hotspotPoolsNeutral() const;
    bool hotspotPoolsRed() const;
    bool hasWireGuard() const;
    bool appConnectionsWarning() const;

    // The repair steps due now, in the step order.
    QList<UpToDateStep> due() const;
    // What only the user can solve, in its fixed order.
    QList<DiagnoseNeed> needsYou() const;
    bool allGood() const { return due().isEmpty() && needsYou().isEmpty(); }
    bool checkTrustworthy() const;
    bool dueIsRepairOnly() const;
};

// The span of a clock skew: "10m" below an hour, else "1h02m".
QString diagnoseSkewSpan(qint64 seconds);

} // namespace qm

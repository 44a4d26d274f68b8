#pragma once

// The step writers of Upgrade & Repair: each puts one due step right on the
// router the findings were read from, through that router's handle only. A
// refusal because another router was selected stops the step where it is,
// whatever the step would otherwise keep as a note.

#include "core/services/clock/router_clock_service.h"
#include "core/services/diagnose/diagnose_checker.h"
#include "core/services/router/bound_router.h"
#include "core/services/router/router_model.h"
#include "core/services/upgrade/up_to_date_step.h"
#include "core/utils/auto_delete_interval.h"
#include "core/utils/clock.h"
#include "features/diagnose/model/diagnose_findings.h"
#include "features/diagnose/model/diagnose_press_notes.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace qm {

// The router's own switches the writers follow.
struct DiagnoseRepairFlags {
    bool lockoutEnabled = true;
    bool statusPage = false;
    bool blockRouterSharing = false;
    AutoDeleteInterval keep = AutoDeleteInterval::kDefault;
    // The router's record (the tunnel's key and address); none when it is not known.
    std::optional<RouterModel> record;
};

class DiagnoseRepair {
public:
    // `notes` is where the writers leave what the screens show; shared with the caller.
    DiagnoseRepair(BoundRouter router, DiagnoseFindings findings, DiagnoseRepairFlags flags, Clock& clock,
                   std::shared_ptr<DiagnosePressNotes> notes);

    const BoundRouter& router() const { return router_; }
    // Whether `step` is written here (plans and the login page are not).
    static bool writes(UpToDateStep step);
    // Writes `step`; throws its refusal. The repair lives until the write ends.
    static QCoro::Task<> write(std::shared_ptr<DiagnoseRepair> repair, UpToDateStep step);
    // The firewall writer alone.
    static QCoro::Task<> writeFirewall(std::shared_ptr<DiagnoseRepair> repair);

    // After the clock step: what the fix did (none when it did not run).
    const std::optional<ClockFixResult>& clockFix() const { return clockFix_; }
    // After the auto-delete step: the kept time written, when it differs from the router's record.
    const std::optional<AutoDeleteInterval>& keepWritten() const { return keepWritten_; }

private:
    QCoro::Task<RouterRows> send(QStringList words);
    QCoro::Task<> writeStep(UpToDateStep step);
    QCoro::Task<> repairScheduler();
    QCoro::Task<> writeAutoDelete();
    QCoro::Task<> reinstallPppoe();
    QCoro::Task<> applyPolicies();
    QCoro::Task<> removeOrphans();
    QCoro::Task<> applyLoginMethods();
    QCoro::Task<> fixClock();
    QCoro::Task<> applyFirewallRules();
    QCoro::Task<> repairTunnel();
    QCoro::Task<> installSubscriberPage();
    QCoro::Task<> repairRentedPorts();
    QCoro::Task<> reinstallVoucherExpiry();

    BoundRouter router_;
    DiagnoseFindings f_;
    DiagnoseRepairFlags flags_;
    Clock* clock_;
    std::shared_ptr<DiagnosePressNotes> notes_;
    std::optional<ClockFixResult> clockFix_;
    std::optional<AutoDeleteInterval> keepWritten_;
};

} // namespace qm

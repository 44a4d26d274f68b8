#pragma once

// What the up-to-date runs and the dashboard-entry upgrade take of the
// diagnostics view model: it reads the router, says which repair steps are
// due and writes them. The diagnostics implement it; tests script it.

#include "core/services/upgrade/up_to_date_result.h"
#include "core/utils/auto_delete_interval.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

#include "core/scripts/auto_delete_script.h"
#include "core/scripts/uplink_overlap.h"
#include "core/services/diagnose/diagnose_internet_line_text.h"

namespace qm {

class AppLocalizations;

// A step's write failure as the checker recorded it (its text already redacted).
using StepFailures = QList<QPair<UpToDateStep, QString>>;

class DiagnoseChecker {
public:
    static constexpr std::chrono::milliseconds kDefaultReadDeadline{30'000};
    static constexpr std::chrono::milliseconds kStepWriteLimit{90'000};

    virtual ~DiagnoseChecker() = default;

    // A lean checker leaves out the remote-tunnel, API-session and pool reads.
    virtual bool lean() const = 0;

    // Reads the router and fills the findings; takes the read deadline and the
    // re-check flag when it starts (before it first waits).
    virtual QCoro::Task<> runDiagnostics(bool recheck) = 0;
    virtual std::chrono::milliseconds readDeadline() const = 0;
    virtual void setReadDeadline(std::chrono::milliseconds deadline) = 0;
    // Called with (reads finished, reads expected) after every read. The token
    // removes the hook only while it is still the one installed.
    using ReadProgress = std::function<void(int finished, int expected)>;
    virtual int installReadProgress(ReadProgress hook) = 0;
    virtual void removeReadProgress(int token) = 0;
    virtual int readsAnswered() const = 0;
    // Why the last run could not read the router.
    virtual std::optional<QString> errorText() const = 0;

    // The due steps in the enumeration's order.
    virtual QList<UpToDateStep> due() const = 0;
    virtual bool allGood() const = 0;
    virtual bool checkTrustworthy() const = 0;

    // Writes `steps` (the model's due ones when none) that are not skipped,
    // inside the model's undo record; reports each step before its write,
    // gives each write 90 s (a time-out stops the run) and records other
    // failures in failures(). Gives the steps written.
    using StepProgress = std::function<void(UpToDateProgress)>;
    virtual QCoro::Task<QList<UpToDateStep>> applyDue(StepProgress progress, QSet<UpToDateStep> skip,
                                                      std::optional<QList<UpToDateStep>> steps) = 0;
    virtual StepFailures failures() const = 0;
    // The failed steps whose reply was lost or late: their writes may have landed.
    virtual QList<UpToDateStep> unansweredSteps() const { return {}; }
    // Waits, up to `limit`, for the router to answer a cheap read; true once it
    // did, false when it never did or the checker cannot tell.
    virtual QCoro::Task<bool> awaitAnswering(std::chrono::milliseconds limit) {
        (void)limit;
        co_return false;
    }
    // One line per step that did not read back after its write.
    virtual QStringList didNotStickLines(const QList<UpToDateStep>& steps) const = 0;

    virtual void markWriting() = 0;
    // Not busy, no current step.
    virtual void markIdle() = 0;
    // The running check's further reads fail at once.
    virtual void abandonCheck() = 0;

    virtual QList<UplinkOverlap> uplinkOverlaps() const = 0;
    virtual std::optional<AutoDeleteMigration> autoDeleteMigration() const = 0;
    virtual bool autoDeleteChanges() const = 0;
    // The auto-delete interval to keep.
    virtual AutoDeleteInterval keep() const = 0;
    virtual bool voucherCheckCutsOverdue() const = 0;
    virtual bool voucherCheckCutsUsedData() const = 0;
};

// "Upgrade & Repair could not finish: <step> - <text>; ...".
QString upgradeFailureText(const StepFailures& failures);

} // namespace qm

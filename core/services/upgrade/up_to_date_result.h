#pragma once

// What an up-to-date run reports: where it stands while it runs, and what it
// found, wrote, was refused and left due when it ends.

#include "core/services/upgrade/up_to_date_step.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace qm {

// A step of a run; during the two checks `done` and `total` count the reads.
struct UpToDateProgress {
    UpToDateStep step = UpToDateStep::checking;
    std::optional<int> done;
    std::optional<int> total;

    // "plans", or "checking 7/23" ("?" for an unknown total).
    QString text() const;
    bool operator==(const UpToDateProgress&) const = default;
};

enum class UpToDateOutcome { current, updated, checkFailed, held, failed };

struct UpToDateResult {
    UpToDateOutcome outcome = UpToDateOutcome::current;
    // The checker's judgement after the run; none from a lean checker.
    std::optional<bool> allGood;
    bool timedOut = false;
    bool recheckUnfinished = false;
    QList<UpToDateStep> stale;
    QList<UpToDateStep> written;
    QList<UpToDateStep> stillDue;
    QList<UpToDateStep> refused;
    QStringList notes;
    std::optional<UpToDateStep> stoppedAt;
    std::optional<QString> detail;

    // Nothing was due; nothing written.
    static UpToDateResult nothingToDo() { return {}; }

    // One line for logs (English only).
    QString summary() const;
    // The steps a run should not try again this session, first seen first.
    QList<UpToDateStep> unfinished() const;
    // What Upgrade & Repair still owes.
    QList<UpToDateStep> owed() const;
};

// Value names joined by ", ", "nothing" for none.
QString upToDateStepList(const QList<UpToDateStep>& steps);

} // namespace qm

#pragma once

// The dashboard-entry upgrade: each dashboard start checks the selected router
// once per application version and, when the member may change the router,
// writes the light due steps at once, inside bounds a silent router cannot
// stretch (20 s without an answered read, 90 s in all). Notes and the update
// dialog go to a notes receiver (the entry gate).

#include "core/services/diagnose/diagnose_checker.h"
#include "core/services/router/router_session_control.h"
#include "core/services/router/router_upgrade_records.h"
#include "core/services/router/selected_router.h"
#include "core/services/upgrade/router_up_to_date.h"
#include "core/services/upgrade/up_to_date_texts.h"
#include "core/services/upgrade/upgrade_writing.h"
#include "features/router/api/router_up_to_date_runs.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class RouterViewModelFaces;

// What the entry check uses of the router session and the router feature.
struct AutoUpgradeRouter {
    SelectedRouter* selection = nullptr;
    RouterSessionControl* session = nullptr;
    RouterUpgradeRecords* records = nullptr;
    RouterUpToDateRuns* runs = nullptr;
    // The app's register of router changes under way (Upgrade & Repair, Undo, the VLAN
    // migration): the entry check starts none while one runs, and counts as one itself.
    // None: only this check's own run holds it back.
    const UpgradeWriting* writing = nullptr;

    // All four of one router feature.
    static AutoUpgradeRouter of(RouterViewModelFaces& faces);
    // All four of the entries lent to the features; none when one is missing.
    bool complete() const { return selection && session && records && runs; }
};

enum class AutoUpgradeOutcome {
    noRouter,
    alreadyCurrent,
    checkedThisBuild,
    running,
    busy,
    current,
    heldBack,
    held,
    staffNote,
    updated,
    failed,
    unverified,
    checkFailed,
    checkTimedOut,
};

// What the update dialog tells while steps are written.
using AutoUpgradeNotices = UpToDateNotices;

// Where a run stands, for the covers that show it.
class UpToDateProgressHolder : public QObject {
    Q_OBJECT
public:
    const UpToDateProgress& value() const { return value_; }
    void set(const UpToDateProgress& p) {
        if (p == value_) return;
        value_ = p;
        emit changed();
    }

signals:
    void changed();

private:
    UpToDateProgress value_;
};

// The entry gate's side of a run.
class AutoUpgradeNotes {
public:
    virtual ~AutoUpgradeNotes() = default;
    virtual void showCheckTimedOut() = 0;
    virtual void showFailed() = 0;
    virtual void showUnverified() = 0;
    virtual void showStaffNote() = 0;
    virtual void showHeld() = 0;
    virtual void showProgress(std::shared_ptr<UpToDateProgressHolder> progress, AutoUpgradeNotices notices) = 0;
    virtual void hideProgress() = 0;
};

class RouterAutoUpgrade {
public:
    static constexpr std::chrono::milliseconds kProgressDelay{1'000};
    static constexpr std::chrono::milliseconds kQuietLimit{20'000};
    static constexpr std::chrono::milliseconds kOverallLimit{90'000};
    static constexpr std::chrono::milliseconds kReadDeadline{9'000};

    using MayChange = std::function<bool()>;
    using Factory = std::function<std::unique_ptr<RouterUpToDate>()>;

    // `factory` makes the run (the router feature's lean checker when unset).
    RouterAutoUpgrade(MayChange mayChange, AutoUpgradeRouter routers, Factory factory = {});

    bool wouldCheck() const;
    // `notes` is told while `notesAlive` lives. Never fails.
    QCoro::Task<AutoUpgradeOutcome> onDashboardEntry(AutoUpgradeNotes* notes, QObject* notesAlive);

    std::shared_ptr<UpToDateProgressHolder> progress() const;
    const QList<UplinkOverlap>& uplinkOverlaps() const;
    // Whether an entry check runs anywhere in the process.
    static bool entryCheckRunning();

    struct State;

private:
    std::shared_ptr<State> s_;
};

// "entry check skipped" and the like, for logs and tests.
QString autoUpgradeOutcomeName(AutoUpgradeOutcome outcome);

} // namespace qm

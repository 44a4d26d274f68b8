#pragma once

// The plans' work on one router: the hotspot user profiles, the hotspot
// servers, the plan's voucher counts and the temporary scripts that restamp
// or delete a plan's vouchers. Every sentence goes through the handle it was
// made with, so a plan read on one router is only ever changed on that one.

#include "core/routeros/menus/guarded_set.h"
#include "core/scripts/plans/plan_name.h"
#include "core/services/router/bound_router.h"
#include "core/utils/outcome.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace qm {

// A plan's router id and display name, as the name check reads them.
struct PlanIdName {
    QString id;
    QString displayName;
};

class PlanRouterService {
public:
    static constexpr std::chrono::milliseconds kCountBound{3'000};
    static constexpr std::chrono::milliseconds kRowsBound{10'000};

    explicit PlanRouterService(BoundRouter router) : router_(std::move(router)) {}
    const BoundRouter& router() const { return router_; }

    // Every profile in the router's order (count first, then the rows).
    QCoro::Task<Outcome<QList<Profile>>> readPlans() const;
    // The profiles and the hotspot servers' names as the plan pickers read
    // them: each read falls back to the rows when its count fails (logged).
    QCoro::Task<Outcome<QList<Profile>>> readPickerPlans() const;
    QCoro::Task<Outcome<QStringList>> readServerNames() const;
    // The ids and display names of every profile.
    QCoro::Task<Outcome<QList<PlanIdName>>> readPlanNames() const;
    // The on-login script of the profile with that id; none when there is no such profile.
    QCoro::Task<Outcome<std::optional<QString>>> readOnLogin(QString id) const;
    // The profile with that id as the router holds it; none when there is no such profile.
    QCoro::Task<Outcome<std::optional<RouterRow>>> readPlan(QString id) const;

    // `attributes` are the plan's "=key=value" words.
    QCoro::Task<Outcome<void>> addPlan(QStringList attributes) const;
    QCoro::Task<Outcome<void>> setPlan(QString id, QStringList attributes) const;
    // The plan's change, written only while the profile still holds what the
    // form was opened on (its name, speed and shared users); `holds` judges a
    // profile read back after a run whose answer did not come.
    QCoro::Task<Outcome<GuardedSetEnd>> setPlanOver(Profile opened, PlanRouterData data,
                                                    std::function<bool(const RouterRow&)> holds) const;
    QCoro::Task<Outcome<void>> removePlan(QString id) const;
    // How many profiles have that full name (none when unread).
    QCoro::Task<Outcome<std::optional<qint64>>> countPlansNamed(QString fullName) const;

    // The plan's hotspot users, or only its unused ones (comment "new"); none when unread.
    QCoro::Task<Outcome<std::optional<qint64>>> countVouchers(QString fullName, bool unusedOnly) const;

    // Runs `source` as the script `name` and removes it. Failures of the add or
    // run are given; the removal's is logged only.
    QCoro::Task<Outcome<void>> runScript(QString name, QString source) const;
    // Removes a script of that name when one is there (an older build's leftover).
    QCoro::Task<Outcome<void>> removeLeftoverScript(QString name) const;

private:
    QCoro::Task<RouterRows> rowsWithFallback(QString command, QString proplist) const;

    BoundRouter router_;
};

} // namespace qm

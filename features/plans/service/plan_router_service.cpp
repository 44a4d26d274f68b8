#include "features/plans/service/plan_router_service.h"

#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/routeros/router_error_text.h"
#include "core/utils/failure_text.h"
#include "core/utils/outcome_task.h"
#include "features/plans/plans_log.h"

namespace qm {

namespace plan_router_service_detail {
namespace {

void note(const QString& line) { qCDebug(lcPlans).noquote() << line; }

QString summaryOf(const std::exception_ptr& e) { return routerErrorSummary(failureText(e)); }

// A first row's "ret" as a whole number, or none.
std::optional<qint64> firstRet(const RouterRows& rows) {
    if (rows.isEmpty() || !rows.first().contains(QStringLiteral("ret"))) return std::nullopt;
    bool ok = false;
    const qint64 n = rowText(rows.first(), QStringLiteral("ret")).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

QString profilePrint() { return HotspotProfiles::sentences().command(QStringLiteral("print")); }

QCoro::Task<QList<Profile>> plans(BoundRouter router) {
    QList<Profile> out;
    const QStringList count{profilePrint(), QStringLiteral("=count-only=")};
    const RouterRows counted = co_await router.execute(count);
    if (firstRet(counted).value_or(0) >= 1) {
        const QStringList read{profilePrint(), QStringLiteral("=.proplist=.id,name,shared-users,rate-limit")};
        const RouterRows rows = co_await router.execute(read);
        for (const RouterRow& row : rows) out << Profile::fromRow(row);
    }
    co_return out;
}

QCoro::Task<QList<PlanIdName>> planNames(BoundRouter router) {
    QList<PlanIdName> out;
    const QStringList count{profilePrint(), QStringLiteral("=count-only=")};
    const RouterRows counted = co_await router.execute(count);
    if (CommandExecutorService::countFrom(counted) != 0) {
        const QStringList rowsWords{profilePrint(), QStringLiteral("=.proplist=.id,name")};
        const RouterRows rows = co_await router.execute(rowsWords);
        for (const RouterRow& row : rows)
            out.append({rowText(row, QStringLiteral(".id")), planDisplayNameOf(rowText(row, QStringLiteral("name")))});
    }
    co_return out;
}

QCoro::Task<std::optional<RouterRow>> planRow(BoundRouter router, QString id) {
    const QStringList words{profilePrint(), QStringLiteral("?.id=") + id};
    const RouterRows rows = co_await router.execute(words);
    if (rows.isEmpty()) co_return std::nullopt;
    co_return rows.first();
}

QCoro::Task<std::optional<QString>> onLogin(BoundRouter router, QString id) {
    const std::optional<RouterRow> row = co_await planRow(std::move(router), std::move(id));
    if (!row) co_return std::nullopt;
    co_return rowText(*row, QStringLiteral("on-login"));
}

QCoro::Task<> send(BoundRouter router, QStringList words) { co_await router.execute(words); }

QCoro::Task<GuardedSetEnd> setOver(BoundRouter router, Profile opened, PlanRouterData data,
                                   std::function<bool(const RouterRow&)> holds) {
    router.ensureCurrent();
    GuardedSet set;
    set.path = QString::fromLatin1(HotspotProfiles::kPath);
    set.id = opened.id;
    const MenuAttributes shown{{QStringLiteral("name"), opened.fullName.value_or(QString())},
                               {QStringLiteral("rate-limit"), opened.rateLimit.value_or(QString())},
                               {QStringLiteral("shared-users"), opened.sharedUsers.value_or(QString())}};
    set.asOpened = [shown](const RouterRow& row) { return rowHolds(row, shown); };
    set.compared = {QStringLiteral("name"), QStringLiteral("rate-limit"), QStringLiteral("shared-users")};
    set.written = data.entries();
    set.holdsWrite = std::move(holds);
    // Once its script is added the change is finished on the router, another router selected meanwhile or not.
    const BoundRouter finishing = router.finishing();
    co_return co_await runGuardedSet(router.channel(), QStringLiteral("qm_plan_set"), std::move(set),
                                     &finishing.channel());
}

QCoro::Task<std::optional<qint64>> count(BoundRouter router, QStringList words) {
    const RouterRows rows = co_await router.execute(words);
    co_return CommandExecutorService::countFrom(rows);
}

QCoro::Task<> addAndRun(BoundRouter router, QString name, QString source) {
    const QStringList add{Scripts::sentences().command(QStringLiteral("add")), QStringLiteral("=name=") + name,
                          QStringLiteral("=source=") + source};
    co_await router.execute(add);
    const QStringList run{Scripts::sentences().command(QStringLiteral("run")), QStringLiteral("=number=") + name};
    co_await router.execute(run);
}

QStringList scriptRemoveWords(const QString& name) {
    return {Scripts::sentences().command(QStringLiteral("remove")), QStringLiteral("=numbers=") + name};
}

QCoro::Task<> removeIfThere(BoundRouter router, QString name) {
    const QStringList countWords{Scripts::sentences().command(QStringLiteral("print")), QStringLiteral("?name=") + name,
                                 QStringLiteral("=count-only=")};
    const RouterRows counted = co_await router.execute(countWords);
    if (CommandExecutorService::countFrom(counted) != 0) co_await router.execute(scriptRemoveWords(name));
}

} // namespace
} // namespace plan_router_service_detail

QCoro::Task<Outcome<QList<Profile>>> PlanRouterService::readPlans() const {
    co_return co_await outcomeOf(plan_router_service_detail::plans(router_));
}

QCoro::Task<RouterRows> PlanRouterService::rowsWithFallback(QString command, QString proplist) const {
    const BoundRouter router = router_;
    std::optional<QString> failure;
    try {
        const QStringList count{command, QStringLiteral("=count-only=")};
        const RouterRows counted = co_await router.execute(count, kCountBound);
        // A relay may answer the count with the rows themselves.
        if (!counted.isEmpty() &&
            (counted.first().contains(QStringLiteral(".id")) || counted.first().contains(QStringLiteral("name"))))
            co_return counted;
        const std::optional<qint64> n = plan_router_service_detail::firstRet(counted);
        if (n && *n != 0) {
            const QStringList read{command, proplist};
            const RouterRows rows = co_await router.execute(read, kRowsBound);
            co_return rows;
        }
        co_return RouterRows{};
    } catch (...) {
        // A switch stops the read; any other failure is logged and the rows are read instead.
        if (isRouterSwitched(std::current_exception())) throw;
        failure = plan_router_service_detail::summaryOf(std::current_exception());
    }
    plan_router_service_detail::note(
        QStringLiteral("[Profile] count of %1 failed, reading the rows: %2").arg(command, *failure));
    try {
        const QStringList read{command, proplist};
        const RouterRows rows = co_await router.execute(read, kRowsBound);
        co_return rows;
    } catch (...) {
        // A switch stops the read; else neither read answered: no rows, and the log says why.
        if (isRouterSwitched(std::current_exception())) throw;
        plan_router_service_detail::note(
            QStringLiteral("[Profile] rows of %1 not read: %2")
                .arg(command, plan_router_service_detail::summaryOf(std::current_exception())));
    }
    co_return RouterRows{};
}

QCoro::Task<Outcome<QList<Profile>>> PlanRouterService::readPickerPlans() const {
    try {
        QList<Profile> out;
        const RouterRows rows = co_await rowsWithFallback(
            plan_router_service_detail::profilePrint(), QStringLiteral("=.proplist=.id,name,shared-users,rate-limit"));
        for (const RouterRow& row : rows) out << Profile::fromRow(row);
        co_return out;
    } catch (...) {
        // A switch stopped the read: its refusal is the outcome.
        co_return failureOf(std::current_exception());
    }
}

QCoro::Task<Outcome<QStringList>> PlanRouterService::readServerNames() const {
    try {
        QStringList out;
        const RouterRows rows = co_await rowsWithFallback(HotspotServers::sentences().command(QStringLiteral("print")),
                                                          QStringLiteral("=.proplist=name"));
        for (const RouterRow& row : rows) out << rowText(row, QStringLiteral("name"));
        co_return out;
    } catch (...) {
        // A switch stopped the read: its refusal is the outcome.
        co_return failureOf(std::current_exception());
    }
}

QCoro::Task<Outcome<QList<PlanIdName>>> PlanRouterService::readPlanNames() const {
    co_return co_await outcomeOf(plan_router_service_detail::planNames(router_));
}

QCoro::Task<Outcome<std::optional<QString>>> PlanRouterService::readOnLogin(QString id) const {
    co_return co_await outcomeOf(plan_router_service_detail::onLogin(router_, std::move(id)));
}

QCoro::Task<Outcome<std::optional<RouterRow>>> PlanRouterService::readPlan(QString id) const {
    co_return co_await outcomeOf(plan_router_service_detail::planRow(router_, std::move(id)));
}

QCoro::Task<Outcome<void>> PlanRouterService::addPlan(QStringList attributes) const {
    QStringList words{HotspotProfiles::sentences().command(QStringLiteral("add"))};
    words << attributes;
    co_return co_await outcomeOf(plan_router_service_detail::send(router_, std::move(words)));
}

QCoro::Task<Outcome<void>> PlanRouterService::setPlan(QString id, QStringList attributes) const {
    QStringList words{HotspotProfiles::sentences().command(QStringLiteral("set")), QStringLiteral("=.id=") + id};
    words << attributes;
    co_return co_await outcomeOf(plan_router_service_detail::send(router_, std::move(words)));
}

QCoro::Task<Outcome<GuardedSetEnd>> PlanRouterService::setPlanOver(Profile opened, PlanRouterData data,
                                                                   std::function<bool(const RouterRow&)> holds) const {
    co_return co_await outcomeOf(
        plan_router_service_detail::setOver(router_, std::move(opened), std::move(data), std::move(holds)));
}

QCoro::Task<Outcome<void>> PlanRouterService::removePlan(QString id) const {
    QStringList words{HotspotProfiles::sentences().command(QStringLiteral("remove")), QStringLiteral("=.id=") + id};
    co_return co_await outcomeOf(plan_router_service_detail::send(router_, std::move(words)));
}

QCoro::Task<Outcome<std::optional<qint64>>> PlanRouterService::countPlansNamed(QString fullName) const {
    QStringList words{plan_router_service_detail::profilePrint(), QStringLiteral("?name=") + fullName,
                      QStringLiteral("=count-only=")};
    co_return co_await outcomeOf(plan_router_service_detail::count(router_, std::move(words)));
}

QCoro::Task<Outcome<std::optional<qint64>>> PlanRouterService::countVouchers(QString fullName, bool unusedOnly) const {
    QStringList words{HotspotUsers::sentences().command(QStringLiteral("print"))};
    if (unusedOnly) words << QStringLiteral("?comment=new");
    words << QStringLiteral("?profile=") + fullName << QStringLiteral("=count-only=");
    co_return co_await outcomeOf(plan_router_service_detail::count(router_, std::move(words)));
}

QCoro::Task<Outcome<void>> PlanRouterService::runScript(QString name, QString source) const {
    const Outcome<void> ran = co_await outcomeOf(plan_router_service_detail::addAndRun(router_, name, source));
    // Removed after a failed add or run too; a script left behind is removed by the next run.
    const QStringList remove = plan_router_service_detail::scriptRemoveWords(name);
    if (const Outcome<void> removed = co_await outcomeOf(plan_router_service_detail::send(router_, remove)); !removed)
        plan_router_service_detail::note(QStringLiteral("[Profile] script %1 not removed: %2")
                                             .arg(name, routerErrorSummary(removed.failure().text)));
    co_return ran;
}

QCoro::Task<Outcome<void>> PlanRouterService::removeLeftoverScript(QString name) const {
    co_return co_await outcomeOf(plan_router_service_detail::removeIfThere(router_, std::move(name)));
}

} // namespace qm

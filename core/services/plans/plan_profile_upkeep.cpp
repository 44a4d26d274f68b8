/*
 * Finds hotspot user profiles whose on-login script or session fields differ from what their plan
 * name calls for, and rewrites them over the router's command channel. A rewriting pass prints all
 * profiles, collects the ids that need work, then reads each one again just before writing it.
 * Profiles whose name does not parse as a plan are left alone. The refresh and the stale search
 * judge by the same fault test, while the sale push switch looks at the script alone.
 */
#include "core/services/plans/plan_profile_upkeep.h"

#include "core/routeros/check_reads.h"
#include "core/routeros/command_executor_service.h"
#include "core/scripts/plans/onlogin_script.h"
#include "core/scripts/plans/plan_session.h"
#include "core/utils/failure_text.h"

#include <QLoggingCategory>

namespace qm {

Q_LOGGING_CATEGORY(lcPlanUpkeep, "qm.plans")

namespace plan_upkeep_detail {
namespace {

QStringList profilePrint() { return {QStringLiteral("/ip/hotspot/user/profile/print")}; }

// The profile with that id as the router holds it now (none when gone or unread,
// logged): a plan edited since the first read is rewritten from its new name.
QCoro::Task<std::optional<RouterRow>> rowNow(std::shared_ptr<CommandExecutorService> channel, QString id) {
    try {
        // The "?.id=" word is a RouterOS API query that limits the print to the row with this id,
        // so at most the first row matters.
        const QStringList words{QStringLiteral("/ip/hotspot/user/profile/print"), QStringLiteral("?.id=") + id};
        const RouterRows rows = co_await channel->execute(words);
        if (!rows.isEmpty()) co_return rows.first();
    } catch (...) {
        // An unread plan is left as it is, as a failed write is.
        qCDebug(lcPlanUpkeep).noquote() << "[Router] could not read back plan " + id + ": " +
                                               failureText(std::current_exception());
    }
    co_return std::nullopt;
}

} // namespace
} // namespace plan_upkeep_detail

bool salePushFormMatches(const QString& script, std::optional<bool> flag) {
    return !flag || *flag == onLoginSalePushOf(script);
}

QStringList planProfileFaults(const RouterRow& row, std::optional<bool> flag) {
    QStringList out;
    const QString script = rowText(row, QStringLiteral("on-login"));
    // One entry stands for a wrong version, a wrong form or both, since a single script rewrite
    // settles them together.
    if (onLoginVersionOf(script) != QLatin1String(kOnLoginVersion) || !salePushFormMatches(script, flag))
        out << QStringLiteral("on-login");
    out << planSessionFaults(row);
    return out;
}

// Works in two passes: the first picks the ids to rewrite from one full print, the second handles
// them one by one. The channel is held by shared pointer, so it stays alive while the coroutine is
// suspended.
QCoro::Task<int> refreshPlanProfileScripts(std::shared_ptr<CommandExecutorService> channel, SalePushFlagFn flag,
                                           QString relayAddress, PlanProgressFn onProgress) {
    if (!channel) co_return 0;
    const QStringList read = plan_upkeep_detail::profilePrint();
    // Outside the try blocks on purpose of the contract: when this print fails the caller gets the
    // exception, not a count of 0.
    const RouterRows rows = co_await channel->execute(read);
    std::optional<bool> known;
    // Asked once, so both passes judge by the same answer. With no flag function it stays none,
    // and then either script form is accepted.
    if (flag) known = co_await flag();
    QStringList pending;
    for (const RouterRow& row : rows) {
        const QString id = rowText(row, QStringLiteral(".id"));
        if (id.isEmpty() || !onLoginParamsFromPlanName(rowText(row, QStringLiteral("name")), relayAddress) ||
            planProfileFaults(row, known).isEmpty())
            continue;
        // Only the id is kept, because it still finds the profile after a rename, while the name
        // and script may be out of date by the time the plan's turn comes.
        pending << id;
    }
    int rewritten = 0;
    for (int i = 0; i < pending.size(); ++i) {
        const QString& id = pending.at(i);
        // Reported before the work on each plan, counting from 1: three pending plans give 1/3,
        // 2/3, 3/3, including plans that are then skipped or fail.
        if (onProgress) onProgress(i + 1, static_cast<int>(pending.size()));
        // Judged again on the row as it is now: the shop may have edited the plan meanwhile.
        const std::optional<RouterRow> row = co_await plan_upkeep_detail::rowNow(channel, id);
        if (!row) continue;
        const QString name = rowText(*row, QStringLiteral("name"));
        auto params = onLoginParamsFromPlanName(name, relayAddress);
        // In the meantime the profile may have been renamed to something that is no plan, or
        // already put right; both are skipped and not counted.
        if (!params || planProfileFaults(*row, known).isEmpty()) continue;
        // Without a known flag a plan keeps the form it has.
        params->salePush = known.value_or(onLoginSalePushOf(rowText(*row, QStringLiteral("on-login"))));
        // The script and the session fields go in one set command, so they are not split between
        // two writes of which one might fail.
        QStringList words{QStringLiteral("/ip/hotspot/user/profile/set"), QStringLiteral("=.id=") + id,
                          QStringLiteral("=on-login=") + buildOnLoginScript(*params),
                          QStringLiteral("=session-timeout=0s")};
        // The expected values follow the name just read back, so a plan renamed since the first
        // print gets the fields of its new name.
        for (const PlanSessionField& f : planSessionFields(name))
            words << QLatin1Char('=') + f.name + QLatin1Char('=') + f.expected;
        try {
            co_await channel->execute(words);
            // Counted after execute has returned without throwing. A failure is caught inside the
            // loop, so the plans after it still get their turn.
            ++rewritten;
            qCDebug(lcPlanUpkeep).noquote() << "[Router] refreshed on-login for " + name;
        } catch (...) {
            qCDebug(lcPlanUpkeep).noquote()
                << "[Router] could not refresh on-login for " + name + ": " + failureText(std::current_exception());
        }
    }
    co_return rewritten;
}

QCoro::Task<StalePlanProfiles> findStalePlanProfiles(std::shared_ptr<CommandExecutorService> channel,
                                                     SalePushFlagFn flag, CheckReads* reads) {
    StalePlanProfiles out;
    // Applies even when `reads` is given: without a channel the answer is empty and nothing is
    // read.
    if (!channel) co_return out;
    const QStringList read = plan_upkeep_detail::profilePrint();
    RouterRows rows;
    if (reads)
        rows = co_await reads->run(read);
    else
        rows = co_await channel->execute(read);
    std::optional<bool> known;
    if (flag) known = co_await flag();
    for (const RouterRow& row : rows) {
        const QString name = rowText(row, QStringLiteral("name"));
        // The parsed parameters are dropped; the call serves here to tell plans from other
        // profiles, hence the empty relay address.
        if (!onLoginParamsFromPlanName(name, QString())) continue;
        const QStringList faults = planProfileFaults(row, known);
        if (faults.isEmpty()) continue;
        out.names << name;
        // The map sorts by name, so the separate list is what keeps the router's order.
        out.faults.insert(name, faults);
    }
    co_return out;
}

// Differs from refreshPlanProfileScripts in taking the wanted form as a plain value and in
// ignoring drifted session fields, both when choosing plans and when writing them.
QCoro::Task<int> applyPlanSalePushForm(std::shared_ptr<CommandExecutorService> channel, bool salePush,
                                       QString relayAddress) {
    if (!channel) co_return 0;
    const QStringList read = plan_upkeep_detail::profilePrint();
    const RouterRows rows = co_await channel->execute(read);
    // Version and form must both match. With salePush false, a script of the current version in
    // the sale form is still rewritten. The same test serves the first print and the later read,
    // so the two cannot disagree on what is current.
    const auto current = [salePush](const QString& script) {
        return onLoginVersionOf(script) == QLatin1String(kOnLoginVersion) && onLoginSalePushOf(script) == salePush;
    };
    QStringList pending;
    for (const RouterRow& row : rows) {
        const QString id = rowText(row, QStringLiteral(".id"));
        if (id.isEmpty() || !onLoginParamsFromPlanName(rowText(row, QStringLiteral("name")), relayAddress) ||
            current(rowText(row, QStringLiteral("on-login"))))
            continue;
        pending << id;
    }
    int rewritten = 0;
    for (const QString& id : pending) {
        // Judged again on the row as it is now: the shop may have edited the plan meanwhile.
        const std::optional<RouterRow> row = co_await plan_upkeep_detail::rowNow(channel, id);
        // The plan is gone or could not be read back; it is passed over and the loop goes on.
        if (!row) continue;
        const QString name = rowText(*row, QStringLiteral("name"));
        auto params = onLoginParamsFromPlanName(name, relayAddress);
        if (!params || current(rowText(*row, QStringLiteral("on-login")))) continue;
        // Set after parsing, so the requested form decides, whatever form the plan's present
        // script has.
        params->salePush = salePush;
        const QStringList words{QStringLiteral("/ip/hotspot/user/profile/set"), QStringLiteral("=.id=") + id,
                                QStringLiteral("=on-login=") + buildOnLoginScript(*params)};
        try {
            co_await channel->execute(words);
            ++rewritten;
        } catch (...) {
            qCDebug(lcPlanUpkeep).noquote()
                << "[Router] could not set the sale push for " + name + ": " + failureText(std::current_exception());
        }
    }
    // Logged even when nothing was rewritten; plans that failed or were skipped are not in the
    // number.
    qCDebug(lcPlanUpkeep).noquote() << QStringLiteral("[Router] sale push %1: %2 plan(s) rewritten")
                                           .arg(salePush ? QStringLiteral("on") : QStringLiteral("off"))
                                           .arg(rewritten);
    co_return rewritten;
}

} // namespace qm

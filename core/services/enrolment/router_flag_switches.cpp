/*
 * Carries a switch pressed in the app through to the cloud record, the session's copy and, for the
 * lockout and router sharing, the router itself. Each of those switches has its own busy flag,
 * which turns away a second press while the first runs, and its own message, cleared at the start
 * and filled when something goes wrong. The lockout and status page writes go on after a timeout
 * because the store still holds them. The object may be destroyed during any wait, so a QPointer
 * is tested before members are touched again.
 */
#include "core/services/enrolment/router_flag_switches.h"

#include "core/routeros/check_reads.h"
#include "core/routeros/command_executor_service.h"
#include "core/routeros/lost_reply.h"
#include "core/services/enforcement/hotspot_firewall_service.h"
#include "core/services/enrolment/enrolment_log.h"
#include "core/services/enrolment/lockout_service.h"
#include "core/services/router/router_repository.h"
#include "core/services/router/router_session.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/redact.h"
#include "l10n/app_localizations.h"

#include <QPointer>

namespace qm::router_flag_switches_detail {
namespace {

// Rethrowing is the way to look inside an exception_ptr, so the pointer must not be null; callers
// test that first. Anything that is not an AppException of the timeout kind counts as a real
// failure.
bool timedOut(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const AppException& a) {
        return a.kind() == FailureKind::timeout;
    } catch (...) {
        return false;
    }
}

// Keeps the services alive in the coroutine's frame for the whole run.
QCoro::Task<LockoutInstallResult> installLockout(RouterCommandFn commands, bool wanted) {
    LockoutService service(std::move(commands), wanted);
    LockoutInstallResult r = co_await service.install();
    // A write whose reply was lost or late may have landed: the router is read
    // again before the shop is told it did not take the setting.
    if (!r.error && !r.failures.isEmpty() && writeMayHaveLanded(r.firstFailure)) {
        // The audit compares the router with the wanted state, so it can confirm switching the
        // lockout off as well as on. An unhealthy audit leaves the original failures in place.
        const LockoutAudit a = co_await service.audit();
        if (a.healthy()) {
            qCDebug(lcEnrolment).noquote()
                << "[Lockout] the router holds the lockout as wanted after: " + r.failures.join(QStringLiteral("; "));
            // The list and the first failure are cleared together, so the result no longer carries
            // a trace of the lost reply.
            r.failures.clear();
            r.firstFailure = nullptr;
        }
    }
    co_return r;
}

// The arguments are taken by value, so the coroutine's frame owns them, and the service built from
// them, until the wait ends.
QCoro::Task<bool> convergeSharing(RouterCommandFn commands, QString dns, bool block) {
    HotspotFirewallService fw(std::move(commands), std::move(dns));
    const bool done = co_await fw.convergeRouterSharing(block);
    co_return done;
}

// The whole set through its script, then the rules the router did not take.
QCoro::Task<FirewallApplyResult> applyFirewall(RouterCommandFn commands, QString dns, bool block) {
    HotspotFirewallService fw(std::move(commands), std::move(dns));
    co_await fw.runRuleScript(block);
    FirewallApplyResult r;
    // The outcome rests on reading the rules back, not on what the script run reported: an empty
    // list means that none is missing.
    r.failures = co_await fw.missingRules(block);
    co_return r;
}

} // namespace
} // namespace qm::router_flag_switches_detail

namespace qm {

using namespace router_flag_switches_detail;

// With no function given, a fixed pair of DNS servers is used. The function is called again for
// each router write, so a changed setting is picked up without rebuilding this object.
RouterFlagSwitches::RouterFlagSwitches(RouterSession& session, RouterRepository& repository, Clock& clock,
                                       std::function<QString()> upstreamDns, QObject* parent)
    : QObject(parent), session_(session), repository_(repository), clock_(clock),
      upstreamDns_(upstreamDns ? std::move(upstreamDns) : [] { return QStringLiteral("1.1.1.1,9.9.9.9"); }) {}

// Saves with a deadline, updates the session, then installs on the router. A false answer with no
// problem text and no flag set means that the press was not taken up at all: no router was
// selected, or another lockout switch was running.
QCoro::Task<bool> RouterFlagSwitches::setLockoutEnabled(bool enabled) {
    const auto selected = session_.selectedRouter();
    if (!selected || lockoutBusy_) co_return false;
    QPointer<RouterFlagSwitches> self(this);
    // The id is kept from the moment of the press, because the selection can change during the
    // waits below; the later steps write to this id or compare against it.
    const QString id = selected->id;
    lockoutBusy_ = true;
    lockoutProblem_.reset();
    lockoutSaveFailed_ = false;
    lockoutOtherRouter_ = false;
    notify();
    std::exception_ptr failure;
    try {
        co_await withDeadline(clock_, kQueuedWrite, repository_.updateLockoutEnabled(id, enabled),
                              QStringLiteral("lockout switch"));
    } catch (...) {
        failure = std::current_exception();
    }
    // This test must come before the failure is handled, since both branches of that handling may
    // write members.
    if (!self) co_return false;
    if (failure) {
        // A timeout is not an error here: the write stays queued, and the session and the router
        // are still brought into line. Another failure ends the switch before either is touched.
        if (timedOut(failure)) {
            qCDebug(lcEnrolment).noquote() << "[Lockout] the switch is queued in the store";
        } else {
            lockoutSaveFailed_ = true;
            lockoutProblem_ = redactSecrets(exceptionText(failure), {selected->password});
            lockoutBusy_ = false;
            notify();
            co_return false;
        }
    }
    bool answer = false;
    try {
        RouterModel::Changes c;
        c.lockoutEnabled = enabled;
        co_await session_.rememberOn(id, c);
        if (!self) co_return false;
        // The selection and the connection are checked separately. The user may have moved to
        // another router, or the same router may be selected while the open channel belongs to a
        // different one; in both cases nothing is sent.
        const auto now = session_.selectedRouter();
        // The router the switch was pressed for, or nothing.
        const std::optional<BoundRouter> bound = session_.bind();
        if (!now || now->id != id) {
            lockoutOtherRouter_ = true;
        } else if (!bound || !bound->holds(id)) {
            lockoutProblem_ = QStringLiteral("no connection to this router");
        } else {
            const LockoutInstallResult r = co_await installLockout(routerCommandsOf(bound->channel()), enabled);
            if (!self) co_return false;
            lockoutProblem_ = r.problem();
            answer = r.ok();
        }
    } catch (...) {
        if (!self) co_return false;
        // The text is shown and logged, so the router's password is taken out of it first.
        lockoutProblem_ = redactSecrets(exceptionText(std::current_exception()), {selected->password});
        qCDebug(lcEnrolment).noquote() << "[Lockout] switch: " + *lockoutProblem_;
        answer = false;
    }
    lockoutBusy_ = false;
    notify();
    co_return answer;
}

// The other-router case has to be tested first: it sets only its flag and leaves the problem text
// empty, so the next line would otherwise report nothing.
std::optional<QString> RouterFlagSwitches::lockoutSwitchProblem(const AppLocalizations& l10n) const {
    if (lockoutOtherRouter_) return l10n.text("lockoutSwitchOtherRouter");
    if (!lockoutProblem_) return std::nullopt;
    if (lockoutSaveFailed_) return l10n.format("lockoutSwitchNotSaved", {*lockoutProblem_});
    return l10n.format("lockoutSwitchNotTaken", {*lockoutProblem_});
}

// The cloud save has no deadline of its own here, and a failed save goes to the handler at the
// end, so the "Saved, but" messages can appear only after the record was written.
QCoro::Task<bool> RouterFlagSwitches::setBlockRouterSharing(bool block) {
    const auto selected = session_.selectedRouter();
    if (!selected || sharingBusy_) co_return false;
    QPointer<RouterFlagSwitches> self(this);
    const QString id = selected->id;
    sharingBusy_ = true;
    sharingMessage_.reset();
    notify();
    bool answer = true;
    try {
        co_await repository_.updateRouterSharing(id, block);
        if (!self) co_return false;
        RouterModel::Changes c;
        c.blockRouterSharing = block;
        co_await session_.rememberOn(id, c);
        if (!self) co_return false;
        const auto now = session_.selectedRouter();
        // The router the switch was pressed for, or nothing.
        const std::optional<BoundRouter> bound = session_.bind();
        if (!now || now->id != id) {
            sharingMessage_ = QStringLiteral(
                "Saved, but another router was selected, so the rules were not changed. They change the next "
                "time that router is updated.");
            answer = false;
        } else if (!bound || !bound->holds(id)) {
            sharingMessage_ = QStringLiteral(
                "Saved, but there is no connection to this router — it will be applied the next time the rules "
                "are written.");
            answer = false;
        } else {
            const RouterCommandFn commands = routerCommandsOf(bound->channel());
            // Convergence is tried first, and the whole rule script runs only when it answers
            // false. An exception from it skips the script and ends in the handler.
            const bool converged = co_await convergeSharing(commands, upstreamDns_(), block);
            if (!self) co_return false;
            if (!converged) {
                const FirewallApplyResult r = co_await applyFirewall(commands, upstreamDns_(), block);
                if (!self) co_return false;
                if (!r.failures.isEmpty()) {
                    // At most three rules are named to keep the message short: with five missing,
                    // the first three appear and the answer is still false.
                    sharingMessage_ = QStringLiteral("Saved, but the router did not take every rule:\n• ") +
                                      r.failures.mid(0, 3).join(QStringLiteral("\n• "));
                    answer = false;
                }
            }
        }
    } catch (...) {
        if (!self) co_return false;
        const QString e = redactSecrets(exceptionText(std::current_exception()), {selected->password});
        sharingMessage_ = QStringLiteral("Could not change the router-sharing setting: ") + e;
        qCDebug(lcEnrolment).noquote() << "[RouterSharing] " + e;
        answer = false;
    }
    sharingBusy_ = false;
    notify();
    co_return answer;
}

QCoro::Task<bool> RouterFlagSwitches::setAutoDeleteInterval(AutoDeleteInterval interval) {
    const auto selected = session_.selectedRouter();
    if (!selected || autoDeleteBusy_) co_return false;
    // Choosing the interval already in force counts as success, with no write and no signal.
    // Seconds are compared, so two intervals of equal length are the same.
    if (selected->autoDeleteInterval.seconds() == interval.seconds()) co_return true;
    QPointer<RouterFlagSwitches> self(this);
    const QString id = selected->id;
    autoDeleteBusy_ = true;
    autoDeleteProblem_.reset();
    notify();
    bool answer = true;
    try {
        co_await repository_.updateAutoDeleteInterval(id, interval);
        if (!self) co_return false;
        RouterModel::Changes c;
        c.autoDeleteInterval = interval;
        co_await session_.rememberOn(id, c);
    } catch (...) {
        if (!self) co_return false;
        const QString e = exceptionText(std::current_exception());
        autoDeleteProblem_ = QStringLiteral("Could not save the cleanup schedule: ") + e;
        qCDebug(lcEnrolment).noquote() << "[AutoDelete] " + e;
        answer = false;
    }
    // Covers the path on which the session update finished normally; the handler has its own test
    // for the failing path.
    if (!self) co_return false;
    autoDeleteBusy_ = false;
    notify();
    co_return answer;
}

// Keeps no busy flag and emits no signal: the caller learns of a failure only through the
// exception.
QCoro::Task<> RouterFlagSwitches::recordStatusPage(QString routerId, std::optional<QString> contact, bool enabled) {
    QPointer<RouterFlagSwitches> self(this);
    std::exception_ptr failure;
    try {
        co_await withDeadline(clock_, kQueuedWrite, repository_.updateStatusPage(routerId, contact, enabled),
                              QStringLiteral("status page switch"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Rethrown before the object is tested, so the caller hears of a failed save even when
        // this object is already gone.
        if (!timedOut(failure)) std::rethrow_exception(failure);
        qCDebug(lcEnrolment).noquote() << "[StatusPage] the switch is queued in the store";
    }
    if (!self) co_return;
    RouterModel::Changes c;
    c.statusPage = enabled;
    // The contact in the change set is filled only when one was given and survives cleaning;
    // otherwise just the on/off state is passed to the session.
    if (contact) {
        if (const auto cleaned = RouterModel::cleanShopName(*contact)) c.statusPageContact = *cleaned;
    }
    co_await session_.rememberOn(routerId, c);
}

} // namespace qm

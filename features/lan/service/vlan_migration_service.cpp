/*
 * Moves a router from its bridge layout to a VLAN layout while a rollback armed on the router
 * itself can undo the change. The preflight reads and judges the router and returns a plan, a
 * snapshot and a list of issues; the migration takes that plan and snapshot, arms the rollback,
 * changes the layout through router scripts, verifies the result and disarms the rollback once
 * nothing is wrong. A router switch is kept apart from other failures throughout: it passes
 * through handlers that would otherwise log, retry or report an error. Because a lost reply does
 * not show that a command had no effect, doubtful steps are settled by reading the router again.
 */
#include "features/lan/service/vlan_migration_service.h"

#include "core/routeros/check_reads.h"
#include "core/routeros/command_executor_service.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/interface_menus.h"
#include "core/routeros/menus/ip_menus.h"
#include "core/routeros/menus/lan_menus.h"
#include "core/routeros/menus/ppp_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/scripts/lan_firewall_unblock.h"
#include "core/scripts/router_artefacts.h"
#include "core/scripts/vlan_migration_script.h"
#include "core/services/enforcement/hotspot_firewall_service.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/outcome_task.h"
#include "core/utils/redact.h"
#include "features/lan/lan_log.h"

#include <QTime>

namespace qm {

namespace vlan_migration_service_detail {
namespace {

void logLine(const QString& text) { qCDebug(lcLan).noquote() << QStringLiteral("[VlanMigration] ") + text; }

// No rows and a row with an empty value both give empty text, so callers test the text and not the
// rows.
QString first(const RouterRows& rows, const QString& key) {
    return rows.isEmpty() ? QString() : rowText(rows.first(), key);
}

// The scheduler is removed first because it is what fires the rollback. The script and the backup
// file are leftovers by then, so their removals are wrapped in on-error and cannot stop the
// disarm.
QString disarmText() {
    return QStringLiteral("/system scheduler remove [find name=\"qm_rollback\"];\n"
                          ":do { /system script remove [find name=\"qm_rollback_exec\"] } on-error={};\n"
                          ":do { /file remove [find name=\"qm_pre_vlan.backup\"] } on-error={};\n"
                          ":log warning \"Quillmeade: VLAN migration verified, rollback disarmed\";\n");
}

QStringList namesOf(const RouterRows& rows) {
    QStringList out;
    for (const RouterRow& row : rows) out << rowText(row, QStringLiteral("name"));
    return out;
}

WanRows wanRowsOf(const RouterRows& rows) {
    WanRows out;
    for (const RouterRow& row : rows) out << row.toMap();
    return out;
}

// Inside a catch: a refusal after a switch is never a reading that may fail quietly.
void rethrowIfSwitched() {
    // The bare throw passes on the exception being handled with its type intact. When this
    // returns, the caller's handler goes on with a failure that is not a switch.
    if (isRouterSwitched(std::current_exception())) throw;
}

// How far a run got on its router.
enum class Reached { untouched, armed, changing, verified };

// When the armed rollback fires, as the router's clock will show it.
QString fireText(const std::optional<QTime>& fireAt) {
    // Without a router clock reading there is no time of day to name, so the text falls back to
    // the length of the countdown.
    if (!fireAt)
        return QStringLiteral("within ") + QString::number(VlanMigrationService::kRollbackMinutes) +
               QStringLiteral(" minutes");
    // Seconds are dropped, so 14:05:50 is shown as 14:05. That is one reason the text says
    // "about".
    return QStringLiteral("at about ") + fireAt->toString(QStringLiteral("HH:mm")) + QStringLiteral(" router time");
}

// What a run stopped by a switch left on its router.
QString leftOn(const QString& name, Reached reached, const std::optional<QTime>& fireAt) {
    const QString fires = fireText(fireAt);
    // Each stage needs its own wording, because it decides whether the user must expect a restart
    // and whether the layout was touched.
    switch (reached) {
    case Reached::untouched:
        return QStringLiteral("No rollback is armed on ") + name + QStringLiteral(" and its layout was not changed.");
    case Reached::armed:
        return QStringLiteral("The layout of ") + name +
               QStringLiteral(" was not changed, but its rollback is armed: ") + fires + QLatin1Char(' ') + name +
               QStringLiteral(" restores its backup and restarts.");
    case Reached::changing:
        return QStringLiteral("The change of ") + name +
               QStringLiteral(" to the VLAN layout was not verified. Its rollback is armed: ") + fires +
               QLatin1Char(' ') + name + QStringLiteral(" restores its earlier configuration and restarts.");
    case Reached::verified:
        return name + QStringLiteral(" was migrated and verified, but its rollback was not disarmed: ") + fires +
               QLatin1Char(' ') + name + QStringLiteral(" restores its earlier configuration and restarts.");
    }
    // Each enumerator returns above; this line only gives the function a value on the remaining
    // path. A new stage needs its own case, or its text would be empty.
    return {};
}

} // namespace
} // namespace vlan_migration_service_detail

// The retry waits, the check deadlines and the elapsed times below are measured with this clock,
// not with the router's clock.
VlanMigrationService::VlanMigrationService(BoundRouter router, Clock& clock)
    : router_(std::move(router)), clock_(clock) {}

// With the gate on, a print is preceded by a count of the same rows, and a count of zero returns
// an empty list without sending the print. Other commands, and calls with the gate off, go out
// directly.
QCoro::Task<RouterRows> VlanMigrationService::list(QStringList words, bool gate) {
    if (gate && words.value(0).endsWith(QLatin1String("/print"))) {
        // The count keeps the command and its "?" filters and drops the rest, such as the list of
        // wanted fields. From "/x/print", "=.proplist=name", "?name=a" it sends "/x/print",
        // "?name=a" and the count word.
        QStringList query{words.value(0)};
        for (const QString& w : words.mid(1))
            if (w.startsWith(QLatin1Char('?'))) query << w;
        // The count and the print are two commands, so the rows may change between them. A count
        // above zero does not promise that the print returns rows.
        if (co_await count(query) == 0) co_return RouterRows{};
    }
    RouterRows rows = co_await router_.execute(std::move(words), kReadDeadline);
    co_return rows;
}

// Asks the router to count instead of sending the rows. If the reply carries no count that can be
// read, the number of rows received is used.
QCoro::Task<qint64> VlanMigrationService::count(QStringList words) {
    words << QStringLiteral("=count-only=");
    const RouterRows rows = co_await router_.execute(std::move(words), kReadDeadline);
    co_return CommandExecutorService::countFrom(rows).value_or(rows.size());
}

// Reads in stages, from the bridges to the internet line, and hands interim findings to the
// progress callback. Wireless, device-mode and internet line readings may fail without ending the
// run; a failure of another read, or a switch anywhere, turns the whole outcome into a Failure.
// Blockers are ordinary issues in a successful outcome.
QCoro::Task<Outcome<VlanPreflight>> VlanMigrationService::preflight(VlanMigrationProgress progress) {
    using namespace vlan_migration_service_detail;
    VlanPreflight out;
    try {
        PreflightReads reads;
        reads.localChannel = router_.mode() == ChannelMode::local;
        const QStringList words1 = Bridges::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("vlan-filtering")}));
        reads.bridges = co_await list(words1);
        const QStringList words2 = HotspotServers::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("interface"), QStringLiteral("disabled")}));
        reads.hotspots = co_await list(words2);
        const QStringList words3 = BridgePorts::sentences().printWords(MenuQuery{}.only(
            {QStringLiteral(".id"), QStringLiteral("interface"), QStringLiteral("bridge"), QStringLiteral("pvid")}));
        reads.bridgePorts = co_await list(words3);
        // Two wireless menus are tried and the names from both are gathered. If one cannot be
        // read, its names are left out and the preflight goes on.
        for (const MenuSentences& wireless : {WirelessInterfaces::sentences(), WifiInterfaces::sentences()}) {
            try {
                const QStringList words4 = wireless.printWords(MenuQuery{}.only({QStringLiteral("name")}));
                const RouterRows rows = co_await list(words4);
                reads.wireless << namesOf(rows);
            } catch (...) {
                rethrowIfSwitched();
            }
        }
        // The bridges are judged before anything else is read, since a stop here makes the later
        // reads pointless. The outcome then carries issues and the alreadyMigrated flag, but no
        // plan is copied into it.
        PreflightJudgement judged = judgeBridges(reads);
        if (judged.stopped) {
            out.issues = judged.issues;
            out.alreadyMigrated = judged.alreadyMigrated;
            co_return out;
        }
        // Found before the later reads: a failure of one of them keeps these.
        if (progress.findings) progress.findings(judged.issues);
        // From here on judged.plan is dereferenced without a check, so judgeBridges must have set
        // a plan whenever it did not stop.
        if (judged.plan->secondaryBridge) {
            const QStringList words5 = IpAddresses::sentences().printWords(
                MenuQuery{}
                    .where(QStringLiteral("interface"), *judged.plan->secondaryBridge)
                    .only({QStringLiteral("address"), QStringLiteral("network")}));
            reads.secondaryAddresses = co_await list(words5);
        }
        const QStringList words6 = VlanInterfaces::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("interface")}));
        reads.vlans = co_await list(words6);
        const QStringList words7 = PppoeServers::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("service-name"), QStringLiteral("interface")}));
        reads.pppoeServers = co_await list(words7);
        const QStringList words8 = Scripts::sentences().printWords(MenuQuery{}.only({QStringLiteral("name")}));
        reads.scripts = co_await list(words8);
        const QStringList words9 = Scheduler::sentences().printWords(MenuQuery{}.only({QStringLiteral("name")}));
        reads.schedulers = co_await list(words9);
        const QStringList words10 =
            SystemClockMenu::sentences().printWords(MenuQuery{}.only({QStringLiteral("time"), QStringLiteral("date")}));
        // The clock and the system resource are single records in RouterOS and not lists of items,
        // so both are read with the count gate off.
        reads.clock = co_await list(words10, false);
        const QStringList words11 = SystemResource::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("free-hdd-space"), QStringLiteral("version")}));
        reads.resource = co_await list(words11, false);
        // This reading is optional. On failure reads.deviceMode stays as it was, and judgeRouter
        // works with that.
        try {
            reads.deviceMode = co_await router_.execute(DeviceMode::sentences().printWords(), kReadDeadline);
        } catch (...) {
            rethrowIfSwitched();
            logLine(QStringLiteral("device-mode not read: ") + redactSecrets(failureText(std::current_exception())));
        }
        judgeRouter(judged, reads);
        // The list is replaced, not appended to: judged.issues already holds the bridge findings,
        // so appending would show them twice.
        out.issues = judged.issues;
        if (progress.findings) progress.findings(out.issues);

        if (progress.step) progress.step(QStringLiteral("Counting users and secrets..."));
        // These numbers are the baseline that verification compares against. The migration counts
        // again just before it starts, so here they serve mainly as part of the returned snapshot.
        MigrationSnapshot snapshot;
        snapshot.hotspotUsers = co_await count(HotspotUsers::sentences().printWords());
        snapshot.pppSecrets = co_await count(PppSecrets::sentences().printWords());
        snapshot.hotspotProfiles = co_await count(HotspotProfiles::sentences().printWords());
        const QStringList words12 =
            IpAddresses::sentences().printWords(MenuQuery{}
                                                    .where(QStringLiteral("interface"), judged.plan->hotspotBridge)
                                                    .only({QStringLiteral("address")}));
        const RouterRows hotspotAddress = co_await list(words12);
        const QString address = first(hotspotAddress, QStringLiteral("address"));
        // An empty address leaves the optional unset, and the test below relies on that to raise
        // the blocker.
        if (!address.isEmpty()) snapshot.hotspotAddress = address;
        out.snapshot = snapshot;
        if (!snapshot.hotspotAddress)
            out.issues << MigrationIssue{IssueLevel::blocker,
                                         QStringLiteral("No IP address found on \"") + judged.plan->hotspotBridge +
                                             QStringLiteral("\". Cannot migrate a hotspot with no address.")};
        // The plan is returned even when there are blockers, so having a plan does not mean that
        // the migration may start; the issues must be looked at too.
        out.plan = judged.plan;
        if (progress.findings) progress.findings(out.issues);

        // The comparison with the internet line is extra information. If it fails, the plan, the
        // snapshot and the issues found so far are still returned.
        try {
            // The reader is a named local so that it outlives the suspended readUplinkTables call
            // that uses it. It captures this, so the service must stay alive until the preflight
            // ends.
            const UplinkTableRead read = [this](QStringList words) -> QCoro::Task<WanRows> {
                const RouterRows rows = co_await list(std::move(words));
                co_return vlan_migration_service_detail::wanRowsOf(rows);
            };
            const UplinkTables tables = co_await readUplinkTables(read);
            const QList<QmNetwork> planned = plannedMigrationNetworks(*out.plan, snapshot.hotspotAddress);
            out.overlaps = uplinkOverlaps(tables.addresses, tables.routes, planned, tables.interfaces, tables.members);
            out.suggestedRange = uplinkSuggestedRange(planned);
        } catch (...) {
            rethrowIfSwitched();
            logLine(QStringLiteral("internet line not read: ") + redactSecrets(failureText(std::current_exception())));
        }
    } catch (...) {
        // A router switch ends here as well, so the caller receives it as a Failure and not as an
        // exception.
        co_return failureOf(std::current_exception());
    }
    co_return out;
}

// Ignores every failure, since the script not being there is the normal case before an add. That
// includes a refusal after a switch, so callers cannot learn of a switch from this call and depend
// on their next command or ensureCurrent.
QCoro::Task<> VlanMigrationService::removeScript(QString name) {
    try {
        const QStringList words13 =
            Scripts::sentences().words(QStringLiteral("remove"), {{QStringLiteral("numbers"), name}});
        co_await router_.execute(words13, kScriptRemoveDeadline);
    } catch (...) {}
}

// Works like removeScript for the rollback's scheduler. As errors are swallowed, returning does
// not prove that the scheduler is gone; readArmState is the way to find out.
QCoro::Task<> VlanMigrationService::removeScheduler() {
    try {
        const QStringList words14 = Scheduler::sentences().words(
            QStringLiteral("remove"), {{QStringLiteral("numbers"), QString::fromLatin1(kRollbackScheduler)}});
        co_await router_.execute(words14, kScriptRemoveDeadline);
    } catch (...) {}
}

// Stores the source as a named script on the router, runs it and removes it again, whether or not
// the run worked. The source may contain a password, which is a further reason not to leave it
// behind. A failed add ends the call before anything runs.
QCoro::Task<> VlanMigrationService::runScript(QString name, QString source) {
    // Clears a script of the same name left by an earlier run, because RouterOS refuses to add a
    // second one under that name.
    co_await removeScript(name);
    const QStringList add =
        Scripts::sentences().addWords({{QStringLiteral("name"), name},
                                       {QStringLiteral("source"), source},
                                       {QStringLiteral("policy"), QString::fromLatin1(kRouterScriptPolicy)}});
    co_await router_.execute(add, kScriptAddDeadline);
    // The failure is kept aside because C++ does not allow co_await inside a catch handler, and
    // the script still has to be removed before the failure is passed on.
    std::exception_ptr failure;
    try {
        const QStringList words15 =
            Scripts::sentences().words(QStringLiteral("run"), {{QStringLiteral("number"), name}});
        co_await router_.execute(words15, kScriptRunDeadline);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await removeScript(name);
    if (!failure) co_return;
    // A timeout is replaced by one that names the script; other failures go on unchanged. A
    // timeout says only that no completion was seen: the script may still have run, and callers
    // must allow for that.
    if (failureKindOf(failure) == FailureKind::timeout)
        throw TimeoutException(
            timeoutText(kScriptRunDeadline, QStringLiteral("script \"") + name +
                                                QStringLiteral("\" did not report completion within 45s")));
    std::rethrow_exception(failure);
}

// Repeats a read until the router answers or the window closes. No value means that no answer
// came, while an empty list is a real answer saying there are no such rows; callers depend on the
// difference.
QCoro::Task<std::optional<RouterRows>> VlanMigrationService::readWithinWindow(QStringList words, QString what) {
    using namespace vlan_migration_service_detail;
    // The window test below counts the next pause as well, so no retry is started that would begin
    // after the window. If the window were 60 s and the pause 5 s, a failure at 54 s would be
    // retried and one at 56 s would give up.
    const std::chrono::milliseconds from = clock_.monotonic();
    while (true) {
        try {
            RouterRows rows = co_await list(words);
            co_return rows;
        } catch (...) {
            // Retrying cannot help after a switch, so that one failure leaves the loop at once.
            rethrowIfSwitched();
            logLine(what + QStringLiteral(" not read: ") + failureText(std::current_exception()));
        }
        // A restarting router answers again after a while.
        if (clock_.monotonic() - from + kArmReadRetry > kArmReadWindow) co_return std::nullopt;
        co_await delay(clock_, kArmReadRetry);
    }
}

// Looks for the rollback's scheduler. No value means that the router did not answer; otherwise
// armed tells whether the scheduler exists, and fireAt is set only when its start time can be
// read.
QCoro::Task<std::optional<VlanMigrationService::ArmState>> VlanMigrationService::readArmState() {
    using namespace vlan_migration_service_detail;
    const QStringList words =
        Scheduler::sentences().printWords(MenuQuery{}
                                              .where(QStringLiteral("name"), QString::fromLatin1(kRollbackScheduler))
                                              .only({QStringLiteral("start-time")}));
    const std::optional<RouterRows> rows = co_await readWithinWindow(words, QStringLiteral("rollback state"));
    if (!rows) co_return std::nullopt;
    ArmState state;
    state.armed = !rows->isEmpty();
    // Only a start time such as "14:05:00" parses. With no row or another form the time is invalid
    // and fireAt stays empty, but armed keeps its value.
    const QTime at =
        QTime::fromString(first(*rows, QStringLiteral("start-time")).trimmed(), QStringLiteral("HH:mm:ss"));
    if (at.isValid()) state.fireAt = at;
    co_return state;
}

// True needs both the plan's old hotspot bridge to be gone and QM_Bridge to have VLAN filtering
// on. No value means that the router did not answer within the window.
QCoro::Task<std::optional<bool>> VlanMigrationService::holdsNewLayout(VlanMigrationPlan plan) {
    using namespace vlan_migration_service_detail;
    const QStringList words =
        Bridges::sentences().printWords(MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("vlan-filtering")}));
    const std::optional<RouterRows> rows = co_await readWithinWindow(words, QStringLiteral("layout after the disarm"));
    if (!rows) co_return std::nullopt;
    // Starting from false makes a router without QM_Bridge count as not being on the new layout.
    bool filtering = false;
    for (const RouterRow& row : *rows) {
        const QString name = rowText(row, QStringLiteral("name"));
        // The old bridge decides at once, wherever it stands in the list: even with a filtering
        // QM_Bridge beside it the answer is false. An empty name in the plan is skipped, so it
        // cannot match a row without a name.
        if (!plan.hotspotBridge.isEmpty() && name == plan.hotspotBridge) co_return false;
        if (name == QLatin1String("QM_Bridge"))
            filtering = rowText(row, QStringLiteral("vlan-filtering")) == QLatin1String("true");
    }
    co_return filtering;
}

// Runs the disarm script and, if that fails, asks the router whether the scheduler is still there.
// The result is the state found, or no value when the router stays silent. The script's failure is
// stored through the pointer, which must not be null; after a clean run it is left untouched. A
// switch is thrown instead.
QCoro::Task<std::optional<VlanMigrationService::ArmState>> VlanMigrationService::disarm(std::exception_ptr* failed) {
    std::exception_ptr failure;
    try {
        co_await runScript(QStringLiteral("qm_disarm_rollback"), vlan_migration_service_detail::disarmText());
        co_return ArmState{};
    } catch (...) {
        failure = std::current_exception();
    }
    // The check stands outside the handler because the state read that follows needs co_await. A
    // switched router must not be asked for its state, so the failure leaves here.
    if (isRouterSwitched(failure)) std::rethrow_exception(failure);
    *failed = failure;
    // The disarm may have run with its reply lost: the scheduler tells.
    std::optional<ArmState> state = co_await readArmState();
    co_return state;
}

// Goes through refusals, clock and counts, arming, firewall rules, layout change, verification and
// disarm, in that order. Failures are caught and told through the run's end and text, so the
// caller judges by those. The code after the large try works out what the router still holds and
// words the result.
QCoro::Task<VlanMigrationRun> VlanMigrationService::migrate(VlanMigrationPlan plan, MigrationSnapshot snapshot,
                                                            QString password, VlanMigrationProgress progress) {
    using namespace vlan_migration_service_detail;
    const auto step = [&progress](const QString& text) {
        if (progress.step) progress.step(text);
    };
    const QString minutes = QString::number(kRollbackMinutes);
    // Raised only after a stage is known to be done or may have taken effect, while the two flags
    // below are set before the command goes out. Together they tell "confirmed" from "possibly
    // landed".
    Reached reached = Reached::untouched;
    // Whether a write of the run may have armed the rollback (its reply may be lost).
    bool armSent = false;
    // Whether a write of the run may have changed the router beyond the arm.
    bool changeSent = false;
    std::optional<QTime> routerTime;
    std::chrono::milliseconds clockReadAt{0};
    std::optional<QTime> fireAt;
    QStringList problems;
    std::exception_ptr failure;
    // What the router holds of the rollback after a failure, when read.
    std::optional<ArmState> left;
    // Whether the router holds the new layout after the disarm; none when not read.
    std::optional<bool> layoutAfter;
    // Names that cannot be sent are refused before the first command, which is what makes the
    // "nothing was changed" text true.
    if (const std::optional<QString> refused = unsendableNameText(plan)) {
        VlanMigrationRun run;
        run.end = VlanRunEnd::notStarted;
        run.issues << MigrationIssue{IssueLevel::blocker, *refused};
        run.text = *refused + QStringLiteral("\n\nNo rollback is armed and nothing was changed on the router.");
        co_return run;
    }
    try {
        // The confirmation may come long after the preflight: the clock again.
        const QStringList words16 =
            SystemClockMenu::sentences().printWords(MenuQuery{}.only({QStringLiteral("time"), QStringLiteral("date")}));
        const RouterRows clock = co_await list(words16, false);
        const QString time = first(clock, QStringLiteral("time")).trimmed();
        // The check uses the fresh clock reading and comes before any write, so this end can also
        // state that nothing was changed.
        if (const std::optional<QString> late = midnightBlockerText(time)) {
            VlanMigrationRun run;
            run.end = VlanRunEnd::notStarted;
            run.issues << MigrationIssue{IssueLevel::blocker, *late};
            run.text = *late + QStringLiteral("\n\nNo rollback is armed and nothing was changed on the router.");
            co_return run;
        }
        routerTime = QTime::fromString(time, QStringLiteral("HH:mm:ss"));
        // A time that does not parse is dropped and the run goes on. Messages then say "within" a
        // number of minutes instead of naming a time.
        if (!routerTime->isValid()) routerTime.reset();
        // Taken together with the router's time, so that time passed since can be added later
        // without asking the router again.
        clockReadAt = clock_.monotonic();
        // The counts too: since the preflight the router's own scripts (the voucher
        // expiry) and the shop may have changed them, which the migration did not.
        snapshot.hotspotUsers = co_await count(HotspotUsers::sentences().printWords());
        snapshot.pppSecrets = co_await count(PppSecrets::sentences().printWords());
        // The hotspot address is not read again: verification compares against the one the
        // preflight found.
        snapshot.hotspotProfiles = co_await count(HotspotProfiles::sentences().printWords());
        // The backup comes first, so that a rollback brings the firewall rules back too.
        router_.ensureCurrent();
        step(QStringLiteral("Installing the rollback payload..."));
        co_await removeScript(QString::fromLatin1(kRollbackExecScript));
        // An earlier run's scheduler may be left: its state is read after a failure.
        armSent = true;
        co_await removeScheduler();
        // The payload script is stored before the arming script runs, so what the rollback needs
        // is already on the router when the countdown begins.
        const QStringList payload =
            Scripts::sentences().addWords({{QStringLiteral("name"), QString::fromLatin1(kRollbackExecScript)},
                                           {QStringLiteral("source"), buildRollbackPayloadScript(password)},
                                           {QStringLiteral("policy"), QString::fromLatin1(kRouterScriptPolicy)}});
        co_await router_.execute(payload);
        router_.ensureCurrent();
        step(QStringLiteral("Saving backup and arming ") + minutes + QStringLiteral("-minute rollback..."));
        // If this fails, reached stays at untouched although the rollback may be armed. The
        // armSent flag then makes the code after the try ask the router.
        co_await runScript(QStringLiteral("qm_arm_rollback"), buildRollbackArmScript(plan, password));
        reached = Reached::armed;
        // Adds the time passed since the clock was read, then the countdown. With 14:00:00 read,
        // 20 s passed and a countdown of 10 minutes this gives 14:10:20. It is an estimate taken
        // after the arming; QTime wraps past midnight.
        if (routerTime)
            fireAt = routerTime->addMSecs(static_cast<int>((clock_.monotonic() - clockReadAt).count()))
                         .addSecs(kRollbackMinutes * 60);
        router_.ensureCurrent();
        step(QStringLiteral("Removing interface-pinned firewall rules..."));
        // Set before the call, because a script whose reply is lost may have changed the router.
        // From here on a failure no longer leads to an automatic disarm.
        changeSent = true;
        co_await runScript(QStringLiteral("qm_pre_migrate_unblock"), buildFirewallUnblockScript());
        router_.ensureCurrent();
        step(QStringLiteral("Migrating to VLAN layout..."));
        // Unlike the scripts before it, this one may fail without ending the run: changing the
        // bridges can cut the connection that carries the reply. Verification decides whether the
        // change worked.
        try {
            co_await runScript(QStringLiteral("quillmeade_vlan_migrate"), buildVlanMigrationScript(plan));
        } catch (...) {
            // A refused script never reached the router: its layout is as it was.
            rethrowIfSwitched();
            logLine(QStringLiteral("migration call returned an error (may be an expected disconnect): ") +
                    failureText(std::current_exception(), {password}));
        }
        // Set after an error too, since the script may have run in part or in full.
        reached = Reached::changing;
        router_.ensureCurrent();
        step(QStringLiteral("Waiting for the router to settle..."));
        co_await delay(clock_, kSettleWait);
        // The user may have switched routers during the wait, and the verification must not go to
        // another router.
        router_.ensureCurrent();
        step(QStringLiteral("Verifying..."));
        problems = co_await verify(plan, snapshot);
        // With problems found, the rollback is left armed on purpose so that the router undoes the
        // change by itself.
        if (problems.isEmpty()) {
            // Set before the disarm, so that a failure from here on is told as a verified layout
            // with a rollback in doubt, and the recovery below does not repeat the state read that
            // disarm has made.
            reached = Reached::verified;
            router_.ensureCurrent();
            step(QStringLiteral("Disarming rollback..."));
            std::exception_ptr unsure;
            const std::optional<ArmState> disarmed = co_await disarm(&unsure);
            // Both conditions can arise only after the disarm script failed, and disarm stores
            // that failure before it reads the state, so unsure is set when it is rethrown here.
            if (!disarmed || disarmed->armed) {
                left = disarmed;
                std::rethrow_exception(unsure);
            }
            if (unsure) logLine(QStringLiteral("disarm reply lost, qm_rollback is gone"));
            // A rollback that ran before the disarm (the router's clock jumped, or it
            // restarted) also leaves no scheduler: the layout the router holds tells.
            std::exception_ptr readStopped;
            try {
                layoutAfter = co_await holdsNewLayout(plan);
            } catch (...) {
                readStopped = std::current_exception();
            }
            // A switch stops the read after a disarm that went through: told as disarmed.
            if (readStopped && !isRouterSwitched(readStopped)) std::rethrow_exception(readStopped);
            // Without this value the empty layoutAfter would be reported below as a migration that
            // was not confirmed.
            if (readStopped) layoutAfter = true;
        }
    } catch (...) {
        // Kept for the code below, which has to wait for more router reads and cannot do so inside
        // a handler.
        failure = std::current_exception();
    }
    VlanMigrationRun run;
    bool known = true;
    // Covers failures after the first arming write and before a successful verification. A switch
    // is left out because that router can no longer be asked, and a run that sent no write has
    // nothing to look up.
    if (failure && !isRouterSwitched(failure) && armSent && reached != Reached::verified) {
        // A write whose reply was lost or late may have landed: the router tells what it holds.
        try {
            left = co_await readArmState();
            // Nothing beyond the arm went out: an armed rollback is taken back.
            std::exception_ptr unsure;
            // If the disarm fails as well, left becomes the state read afterwards, or no value
            // when the router does not answer.
            if (left && left->armed && !changeSent) left = co_await disarm(&unsure);
        } catch (...) {
            // When the lookup itself fails, the state counts as unknown, which the message below
            // says instead of guessing.
            left.reset();
        }
        known = left.has_value();
    } else if (failure && !isRouterSwitched(failure) && reached == Reached::verified) {
        // Here left was filled from the disarm's own state read; if that had no answer, the
        // rollback's state is unknown.
        known = left.has_value();
    }
    // Handled before other failures, because the text has to name the router that was left and say
    // what remains on it, using the stage reached and not a fresh read.
    if (failure && isRouterSwitched(failure)) {
        run.end = VlanRunEnd::stopped;
        run.text = router_.switchedText() + QStringLiteral("\n\n") + leftOn(router_.name(), reached, fireAt);
        logLine(run.text);
        co_return run;
    }
    if (failure) {
        run.end = VlanRunEnd::failed;
        // When the state is known but left is empty, no arming write was sent and reached is still
        // untouched, so the result is false.
        const bool armed = known ? (left ? left->armed : reached != Reached::untouched) : false;
        // The start time read from the router is preferred to the estimate made during the run.
        const std::optional<QTime> fires = left && left->fireAt ? left->fireAt : fireAt;
        QString state;
        if (!known)
            state = QStringLiteral("The router did not answer, so whether its rollback is armed is not known. If it "
                                   "is, the router restores itself and reboots within ") +
                    minutes + QStringLiteral(" minutes.");
        else if (armed)
            state = QStringLiteral("The rollback is still armed \u2014 the router will restore itself and reboot ") +
                    fireText(fires) + QLatin1Char('.');
        else
            state = QStringLiteral("No rollback is armed \u2014 the router's layout was not changed.");
        run.text =
            QStringLiteral("Migration failed: ") + failureText(failure, {password}) + QStringLiteral("\n\n") + state;
        logLine(run.text);
        co_return run;
    }
    // Reached only without a failure. The joined text is for the message, and each problem is also
    // added as a blocker of its own.
    if (!problems.isEmpty()) {
        run.end = VlanRunEnd::unverified;
        run.text = QStringLiteral("Verification failed \u2014 the router will restore itself and reboot within ") +
                   minutes + QStringLiteral(" minutes.\n\n") + problems.join(QLatin1Char('\n'));
        for (const QString& p : problems) run.issues << MigrationIssue{IssueLevel::blocker, p};
        logLine(run.text);
        co_return run;
    }
    // True is the only value that passes; false and no value both end as failed.
    if (layoutAfter != std::optional<bool>(true)) {
        run.end = VlanRunEnd::failed;
        // This tests whether there is a value, not whether it is true. A value here can only be
        // false, which means the router answered and is not on the new layout.
        if (layoutAfter)
            run.text = QStringLiteral("Migration rolled back: ") + router_.name() +
                       QStringLiteral(" is on its old layout. Its rollback restored the earlier configuration before "
                                      "it was disarmed (its clock jumped, or it restarted). Check the router again "
                                      "before migrating.");
        else
            run.text = QStringLiteral("Migration not confirmed: the layout was verified and the rollback disarmed, "
                                      "but ") +
                       router_.name() +
                       QStringLiteral(" did not answer afterwards, so whether its rollback ran first is not known. "
                                      "Check the router again once it answers.");
        logLine(run.text);
        co_return run;
    }
    run.end = VlanRunEnd::verified;
    co_return run;
}

// Turns a failed read into a line in problems and returns no value, so a check that could not be
// made keeps the rollback armed just like a check that failed. Only a switch is thrown. The
// pointer is used after suspension, so the list must live until the call is awaited to its end.
QCoro::Task<std::optional<RouterRows>> VlanMigrationService::checkRows(QString label, QStringList words,
                                                                       QStringList* problems) {
    try {
        // One deadline covers the count and the print that list may send, so the two together
        // cannot take longer than a single check is allowed.
        RouterRows rows = co_await withDeadline(clock_, kCheckDeadline, list(words));
        co_return rows;
    } catch (...) {
        vlan_migration_service_detail::rethrowIfSwitched();
        *problems << QStringLiteral("Could not check ") + label + QStringLiteral(": ") +
                         failureText(std::current_exception());
    }
    co_return std::nullopt;
}

// The counterpart of checkRows for a number. Zero is a valid answer and differs from no value,
// which means that the count failed and was noted.
QCoro::Task<std::optional<qint64>> VlanMigrationService::checkCount(QString label, QStringList words,
                                                                    QStringList* problems) {
    try {
        const qint64 n = co_await withDeadline(clock_, kCheckDeadline, count(words));
        co_return n;
    } catch (...) {
        vlan_migration_service_detail::rethrowIfSwitched();
        *problems << QStringLiteral("Could not check ") + label + QStringLiteral(": ") +
                         failureText(std::current_exception());
    }
    co_return std::nullopt;
}

// Compares the router with the plan and the snapshot and gathers problems instead of stopping at
// the first, so the user sees them together. An empty list is what lets the migration disarm its
// rollback, so a check added here can also cause a rollback.
QCoro::Task<QStringList> VlanMigrationService::verify(VlanMigrationPlan plan, MigrationSnapshot snapshot) {
    using namespace vlan_migration_service_detail;
    QStringList problems;
    const QStringList check1 =
        Bridges::sentences().printWords(MenuQuery{}
                                            .where(QStringLiteral("name"), QStringLiteral("QM_Bridge"))
                                            .only({QStringLiteral("name"), QStringLiteral("vlan-filtering")}));
    std::optional<RouterRows> rows = co_await checkRows(QStringLiteral("the new bridge"), check1, &problems);
    // With no value the problem is already in the list, so the judgement is skipped; the checks
    // below follow the same pattern.
    if (rows) {
        if (rows->isEmpty())
            problems << QStringLiteral("QM_Bridge was not created.");
        else if (rowText(rows->first(), QStringLiteral("vlan-filtering")) != QLatin1String("true"))
            problems << QStringLiteral("vlan-filtering is off \u2014 the migration did not reach the final step.");
    }
    const QStringList check2 = VlanInterfaces::sentences().printWords(
        MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("vlan-id"), QStringLiteral("interface")}));
    rows = co_await checkRows(QStringLiteral("the VLAN interfaces"), check2, &problems);
    if (rows) {
        const QStringList names = namesOf(*rows);
        for (const char* name : {"vlan_hotspot", "vlan_pppoe", "vlan_mgmt"})
            if (!names.contains(QLatin1String(name)))
                problems << QStringLiteral("VLAN interface ") + QLatin1String(name) + QStringLiteral(" is missing.");
    }
    const QStringList check3 =
        IpAddresses::sentences().printWords(MenuQuery{}
                                                .where(QStringLiteral("interface"), QStringLiteral("vlan_hotspot"))
                                                .only({QStringLiteral("address")}));
    rows = co_await checkRows(QStringLiteral("the hotspot address"), check3, &problems);
    if (rows) {
        const QString address = first(*rows, QStringLiteral("address"));
        if (address.isEmpty())
            problems << QStringLiteral("No address on vlan_hotspot.");
        else if (address != snapshot.hotspotAddress.value_or(QString()))
            problems << QStringLiteral("Hotspot address changed: was ") + snapshot.hotspotAddress.value_or(QString()) +
                            QStringLiteral(", now ") + address + QLatin1Char('.');
    }
    const QStringList check4 = HotspotServers::sentences().printWords(
        MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("interface"), QStringLiteral("disabled")}));
    rows = co_await checkRows(QStringLiteral("the hotspot server"), check4, &problems);
    if (rows) {
        if (rows->isEmpty()) {
            problems << QStringLiteral("The hotspot server disappeared.");
        } else {
            const QString bound = rowText(rows->first(), QStringLiteral("interface"));
            // Binding and disabled state are tested separately, so one server can add two
            // problems.
            if (bound != QLatin1String("vlan_hotspot"))
                problems << QStringLiteral("Hotspot is still bound to ") + bound + QLatin1Char('.');
            if (rowText(rows->first(), QStringLiteral("disabled")) == QLatin1String("true"))
                problems << QStringLiteral("The hotspot server is disabled.");
        }
    }
    // The label goes into the "Could not check" text and the name into the "changed" text, which
    // is why each entry carries both.
    struct Counted {
        const char* label;
        QStringList words;
        qint64 before;
        const char* name;
    };
    const QList<Counted> counted{
        {"hotspot users", HotspotUsers::sentences().printWords(), snapshot.hotspotUsers, "Hotspot users"},
        {"PPPoE secrets", PppSecrets::sentences().printWords(), snapshot.pppSecrets, "PPPoE secrets"},
        {"hotspot profiles", HotspotProfiles::sentences().printWords(), snapshot.hotspotProfiles, "Hotspot plans"}};
    for (const Counted& c : counted) {
        const std::optional<qint64> n = co_await checkCount(QString::fromLatin1(c.label), c.words, &problems);
        // Any difference counts, growth as well as loss: 120 before and 121 now is a problem. That
        // is why the migration counts again right before it starts.
        if (n && *n != c.before)
            problems << QString::fromLatin1(c.name) + QStringLiteral(" changed: ") + QString::number(c.before) +
                            QStringLiteral(" before, ") + QString::number(*n) + QStringLiteral(" now.");
    }
    const QStringList check5 = Bridges::sentences().printWords(MenuQuery{}.only({QStringLiteral("name")}));
    rows = co_await checkRows(QStringLiteral("the old bridges"), check5, &problems);
    if (rows && namesOf(*rows).contains(plan.hotspotBridge))
        problems << QStringLiteral("Old bridge \"") + plan.hotspotBridge + QStringLiteral("\" still exists.");
    const QStringList check6 = BridgePorts::sentences().printWords(
        MenuQuery{}
            .where(QStringLiteral("bridge"), QStringLiteral("QM_Bridge"))
            .only({QStringLiteral("interface"), QStringLiteral("pvid"), QStringLiteral("frame-types")}));
    // Kept in a variable of its own, because the ports are judged together with the VLAN table
    // read next.
    const std::optional<RouterRows> ports = co_await checkRows(QStringLiteral("the bridge ports"), check6, &problems);
    const QStringList check7 =
        BridgeVlans::sentences().printWords(MenuQuery{}
                                                .where(QStringLiteral("bridge"), QStringLiteral("QM_Bridge"))
                                                .only({QStringLiteral("vlan-ids"), QStringLiteral("untagged")}));
    const std::optional<RouterRows> vlans =
        co_await checkRows(QStringLiteral("the bridge VLAN table"), check7, &problems);
    // Both tables are needed for this judgement. If either was not read, its failure is already a
    // problem, so skipping the comparison cannot make the migration pass.
    if (ports && vlans) problems << migrationPortProblems(plan, *ports, *vlans);
    const QStringList check8 = InterfaceListMembers::sentences().printWords(
        MenuQuery{}.where(QStringLiteral("list"), QStringLiteral("LAN")).only({QStringLiteral("interface")}));
    rows = co_await checkRows(QStringLiteral("the LAN interface list"), check8, &problems);
    if (rows) {
        bool found = false;
        for (const RouterRow& row : *rows)
            if (rowText(row, QStringLiteral("interface")) == QLatin1String("vlan_hotspot")) found = true;
        if (!found)
            problems << QStringLiteral(
                "vlan_hotspot is not in the LAN list \u2014 MAC-Winbox rescue would be unavailable.");
    }
    co_return problems;
}

// Applies the hotspot firewall rules on the bound router. Rules that the router did not accept
// come back inside the result, so a successful outcome still needs its ok() checked; exceptions
// and a switch come back as a Failure.
QCoro::Task<Outcome<FirewallApplyResult>>
VlanMigrationService::applySecurityRules(bool blockRouterSharing, QString upstreamDnsServers,
                                         std::function<void(const QString&)> progress) {
    try {
        // Stands inside the try, so a switch made before the call is returned as a Failure too.
        router_.ensureCurrent();
        HotspotFirewallService service(routerCommandsOf(router_.channel()), upstreamDnsServers);
        FirewallApplyResult applied = co_await service.apply(blockRouterSharing, progress);
        // Rules refused after a switch are not the router's answer.
        if (!applied.ok() && !router_.isCurrent())
            co_return Failure{FailureKind::routerSwitched, router_.switchedText()};
        co_return applied;
    } catch (...) {
        co_return failureOf(std::current_exception());
    }
}

} // namespace qm

/*
 * Moves a router's hotspot and PPPoE onto a VLAN-filtered bridge, with a timed rollback on the
 * router as the safety net. The preflight reads the router, leaves its findings in issues_, and
 * stores a plan and a snapshot tied to one router id; migrate() refuses to run without them.
 * Migrating arms the rollback, runs the scripts, compares the router with the snapshot and disarms
 * only when nothing is wrong. A verified migration then starts a detached follow-up that reapplies
 * the firewall rules. The coroutines can outlive the view model, so they hold a QPointer and test
 * it after waits before touching members.
 */
#include "features/settings/viewmodel/vlan_migration_view_model.h"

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
#include "core/services/router/router_session.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "features/settings/service/migration_backup_password.h"
#include "features/settings/settings_log.h"

#include <QPointer>

namespace qm {

namespace vlan_migration_detail {
namespace {

// The rollback the arm script schedules: router clock time plus ten minutes.
constexpr int kRollbackMinutes = 10;

void logLine(const QString& text) { qCDebug(lcSettings).noquote() << QStringLiteral("[VlanMigration] ") + text; }

// An empty result covers both no rows and a first row without text under this key, so callers need
// only one isEmpty() test.
QString first(const RouterRows& rows, const QString& key) {
    return rows.isEmpty() ? QString() : rowText(rows.first(), key);
}

// The scheduler entry goes first: once it is gone the timed rollback can no longer fire, even if a
// later line fails. The other two removals swallow their errors, so a script or backup file that
// cannot be removed does not stop the rest. The names must match those the arming step creates on
// the router.
QString disarmText() {
    return QStringLiteral("/system scheduler remove [find name=\"qm_rollback\"];\n"
                          ":do { /system script remove [find name=\"qm_rollback_exec\"] } on-error={};\n"
                          ":do { /file remove [find name=\"qm_pre_vlan.backup\"] } on-error={};\n"
                          ":log warning \"Quillmeade: VLAN migration verified, rollback disarmed\";\n");
}

QString again() {
    return QStringLiteral(
        "The migration itself is finished and verified. Press Retry, or use Block VPN on the Home screen.");
}

// Thrown by alive() to unwind a coroutine whose view model was destroyed during a wait. It has its
// own type so that handlers can tell it from a router failure and return without writing to
// members that no longer exist.
class Gone : public AppException {
public:
    Gone() : AppException(QStringLiteral("Network Layout closed"), FailureKind::superseded) {}
};

// Call this straight after a co_await and before the next use of a member. Keep it outside any try
// block whose catch (...) swallows errors, or the coroutine would run on with a dead object.
void alive(const QPointer<VlanMigrationViewModel>& self) {
    if (!self) throw Gone();
}

// Rows of the reads that may fail without stopping the preflight.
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

} // namespace
} // namespace vlan_migration_detail

// clock_ reads deps_ and not the parameter, which has been moved from by then. This depends on
// deps_ being declared before clock_ in the class, since members are initialised in declaration
// order.
VlanMigrationViewModel::VlanMigrationViewModel(VlanMigrationDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : Clock::system()) {
    if (!deps_.backupPassword) deps_.backupPassword = [] { return migrationBackupPassword(); };
}

VlanMigrationViewModel::~VlanMigrationViewModel() = default;

// The channel and router lookups hold a QPointer to the session, so after it is destroyed they
// answer "none" instead of reaching into it. backupPassword and upstreamDnsServers stay unset
// here: the constructor fills in the first, and reapplySecurityRules() falls back to fixed servers
// for the second.
VlanMigrationDeps VlanMigrationViewModel::depsOf(RouterSession& session, std::function<bool(ShopPermission)> can,
                                                 std::function<QCoro::Task<QString>()> bringUpToDate) {
    VlanMigrationDeps deps;
    deps.clock = &session.clock();
    QPointer<RouterSession> guard(&session);
    deps.channel = [guard]() -> std::shared_ptr<CommandExecutorService> { return guard ? guard->channel() : nullptr; };
    deps.selectedRouter = [guard]() -> std::optional<RouterModel> {
        return guard ? guard->selectedRouter() : std::nullopt;
    };
    deps.can = std::move(can);
    deps.bringUpToDate = std::move(bringUpToDate);
    return deps;
}

// Keeps the order of issues_. An empty result is what finishPreflight() reports as success.
QList<MigrationIssue> VlanMigrationViewModel::blockers() const {
    QList<MigrationIssue> out;
    for (const MigrationIssue& i : issues_)
        if (i.level == IssueLevel::blocker) out << i;
    return out;
}

QList<MigrationIssue> VlanMigrationViewModel::warnings() const {
    QList<MigrationIssue> out;
    for (const MigrationIssue& i : issues_)
        if (i.level == IssueLevel::warning) out << i;
    return out;
}

// The flag counts only for the router it was set on. Selecting another router turns the answer to
// false, and selecting the first one again brings it back.
bool VlanMigrationViewModel::migrated() const { return migrated_ && migratedRouter_ == routerId(); }
bool VlanMigrationViewModel::alreadyMigrated() const { return alreadyMigrated_ && alreadyRouter_ == routerId(); }
int VlanMigrationViewModel::rollbackMinutes() const { return vlan_migration_detail::kRollbackMinutes; }

QString VlanMigrationViewModel::routerId() const {
    const std::optional<RouterModel> r = deps_.selectedRouter ? deps_.selectedRouter() : std::nullopt;
    return r ? r->id : QString();
}

// Looked up afresh for each operation instead of being stored. Callers keep the shared_ptr in a
// local so the channel stays alive across their waits. With no channel it throws, which the
// callers' handlers turn into a message.
std::shared_ptr<CommandExecutorService> VlanMigrationViewModel::router() const {
    std::shared_ptr<CommandExecutorService> ch = deps_.channel ? deps_.channel() : nullptr;
    if (!ch) throw AppException(QStringLiteral("No router selected."), FailureKind::unavailable);
    return ch;
}

void VlanMigrationViewModel::setStep(const QString& text) {
    step_ = text;
    vlan_migration_detail::logLine(text);
    notify();
}

// With the gate on, a print command is preceded by a count over the same menu, and a count of zero
// gives an empty list without sending the print. Only the command and its "?" filter words go into
// that count; the others, such as the wanted fields, are left out. The count and the print each
// have their own read deadline. The clock and resource reads, which describe the router itself and
// not a table, pass false.
QCoro::Task<RouterRows> VlanMigrationViewModel::list(QStringList words, bool gate) {
    std::shared_ptr<CommandExecutorService> ch = router();
    if (gate && words.value(0).endsWith(QLatin1String("/print"))) {
        QStringList query{words.value(0)};
        for (const QString& w : words.mid(1))
            if (w.startsWith(QLatin1Char('?'))) query << w;
        if (co_await count(query) == 0) co_return RouterRows{};
    }
    RouterRows rows = co_await ch->execute(std::move(words), kReadDeadline);
    co_return rows;
}

// Asks the router for a number instead of the rows. If the reply holds no count that can be read,
// the number of rows received is used instead.
QCoro::Task<qint64> VlanMigrationViewModel::count(QStringList words) {
    std::shared_ptr<CommandExecutorService> ch = router();
    words << QStringLiteral("=count-only=");
    const RouterRows rows = co_await ch->execute(std::move(words), kReadDeadline);
    co_return CommandExecutorService::countFrom(rows).value_or(rows.size());
}

// Shared ending of the preflight paths that still have an object to report to. issues_ must be
// complete before this is called, because the returned verdict is taken from it.
bool VlanMigrationViewModel::finishPreflight() {
    busy_ = false;
    step_.reset();
    notify();
    return blockers().isEmpty();
}

bool VlanMigrationViewModel::finishMigrate(bool result) {
    busy_ = false;
    step_.reset();
    notify();
    return result;
}

// Reads the router without changing it and returns true when no blocker was found. Results of an
// earlier run are cleared before the first wait, so migrate() cannot pick up an old plan while
// this one is running or after it fails. A call made while another run is busy returns false and
// leaves everything as it was.
QCoro::Task<bool> VlanMigrationViewModel::preflight() {
    using namespace vlan_migration_detail;
    if (busy_) co_return false;
    QPointer<VlanMigrationViewModel> self(this);
    busy_ = true;
    error_.reset();
    issues_.clear();
    plan_.reset();
    snapshot_.reset();
    alreadyMigrated_ = false;
    overlaps_.clear();
    notify();
    // Taken before the first wait, because the user may select another router while the reads run.
    // migrate() compares planRouter_ with the selection at that moment and refuses if they differ.
    const QString onRouter = routerId();
    planRouter_ = onRouter;
    setStep(QStringLiteral("Reading router configuration..."));
    try {
        std::shared_ptr<CommandExecutorService> ch = router();
        PreflightReads reads;
        reads.localChannel = ch->mode() == ChannelMode::local;
        const QStringList words1 = Bridges::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("vlan-filtering")}));
        reads.bridges = co_await list(words1);
        alive(self);
        const QStringList words2 = HotspotServers::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("interface"), QStringLiteral("disabled")}));
        reads.hotspots = co_await list(words2);
        alive(self);
        const QStringList words3 = BridgePorts::sentences().printWords(MenuQuery{}.only(
            {QStringLiteral(".id"), QStringLiteral("interface"), QStringLiteral("bridge"), QStringLiteral("pvid")}));
        reads.bridgePorts = co_await list(words3);
        alive(self);
        // Both wireless menus are tried, and an error from either is ignored, since a router may
        // not have that menu. Names from whichever answers are gathered in one list. alive() sits
        // after the catch so that its exception is not swallowed with the read errors.
        for (const MenuSentences& wireless : {WirelessInterfaces::sentences(), WifiInterfaces::sentences()}) {
            try {
                const QStringList words4 = wireless.printWords(MenuQuery{}.only({QStringLiteral("name")}));
                const RouterRows rows = co_await list(words4);
                reads.wireless << namesOf(rows);
            } catch (...) {}
            alive(self);
        }
        PreflightJudgement judged = judgeBridges(reads);
        // The bridge layout alone can settle the matter, for example when the router is already
        // migrated. The remaining reads are then skipped and plan_ stays empty, which also keeps
        // migrate() from running.
        if (judged.stopped) {
            issues_ = judged.issues;
            if (judged.alreadyMigrated) {
                alreadyMigrated_ = true;
                alreadyRouter_ = onRouter;
            }
            co_return finishPreflight();
        }
        if (judged.plan->secondaryBridge) {
            const QStringList words5 = IpAddresses::sentences().printWords(
                MenuQuery{}
                    .where(QStringLiteral("interface"), *judged.plan->secondaryBridge)
                    .only({QStringLiteral("address"), QStringLiteral("network")}));
            reads.secondaryAddresses = co_await list(words5);
            alive(self);
        }
        const QStringList words6 = VlanInterfaces::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("interface")}));
        reads.vlans = co_await list(words6);
        alive(self);
        const QStringList words7 = PppoeServers::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("service-name"), QStringLiteral("interface")}));
        reads.pppoeServers = co_await list(words7);
        alive(self);
        const QStringList words8 = Scripts::sentences().printWords(MenuQuery{}.only({QStringLiteral("name")}));
        reads.scripts = co_await list(words8);
        alive(self);
        const QStringList words9 = Scheduler::sentences().printWords(MenuQuery{}.only({QStringLiteral("name")}));
        reads.schedulers = co_await list(words9);
        alive(self);
        const QStringList words10 =
            SystemClockMenu::sentences().printWords(MenuQuery{}.only({QStringLiteral("time"), QStringLiteral("date")}));
        reads.clock = co_await list(words10, false);
        alive(self);
        const QStringList words11 = SystemResource::sentences().printWords(
            MenuQuery{}.only({QStringLiteral("free-hdd-space"), QStringLiteral("version")}));
        reads.resource = co_await list(words11, false);
        alive(self);
        // This read is optional: a failure is logged with secrets redacted, and reads.deviceMode
        // keeps its initial value for the judgement below.
        try {
            reads.deviceMode = co_await ch->execute(DeviceMode::sentences().printWords(), kReadDeadline);
        } catch (...) {
            logLine(QStringLiteral("device-mode not read: ") + redactSecrets(failureText(std::current_exception())));
        }
        alive(self);
        // Adds to the same judgement that judgeBridges() began, so issues_ then holds the findings
        // of both. They are published before the counting starts, so the user sees them without
        // waiting for it.
        judgeRouter(judged, reads);
        issues_ = judged.issues;
        notify();

        setStep(QStringLiteral("Counting users and secrets..."));
        // The state before the migration. verify() compares these counts and the hotspot address
        // with what the router reports afterwards, so they must be read before anything is
        // changed.
        MigrationSnapshot snapshot;
        snapshot.hotspotUsers = co_await count(HotspotUsers::sentences().printWords());
        alive(self);
        snapshot.pppSecrets = co_await count(PppSecrets::sentences().printWords());
        alive(self);
        snapshot.hotspotProfiles = co_await count(HotspotProfiles::sentences().printWords());
        alive(self);
        const QStringList words12 =
            IpAddresses::sentences().printWords(MenuQuery{}
                                                    .where(QStringLiteral("interface"), judged.plan->hotspotBridge)
                                                    .only({QStringLiteral("address")}));
        const RouterRows hotspotAddress = co_await list(words12);
        alive(self);
        const QString address = first(hotspotAddress, QStringLiteral("address"));
        if (!address.isEmpty()) snapshot.hotspotAddress = address;
        snapshot_ = snapshot;
        // An unset address is a blocker here because verify() later compares the address on the
        // new interface with this one.
        if (!snapshot.hotspotAddress)
            issues_ << MigrationIssue{IssueLevel::blocker,
                                      QStringLiteral("No IP address found on \"") + judged.plan->hotspotBridge +
                                          QStringLiteral("\". Cannot migrate a hotspot with no address.")};
        // Stored only after the snapshot is in place. A failure in any of the reads above
        // therefore leaves plan_ empty, and migrate() answers that the preflight must be run
        // first.
        plan_ = judged.plan;
        notify();

        // The comparison with the internet line is extra information. If its reads fail, the
        // failure is logged, overlaps_ stays empty and the preflight keeps its result;
        // runMigration() then asks no overlap question.
        try {
            QList<WanRows> replies;
            for (const QStringList& sentence : uplinkTableSentences()) {
                const RouterRows rows = co_await list(sentence);
                alive(self);
                replies << wanRowsOf(rows);
            }
            const UplinkTables tables = uplinkTablesFrom(replies);
            const QList<QmNetwork> planned = plannedMigrationNetworks(*plan_, snapshot.hotspotAddress);
            overlaps_ = uplinkOverlaps(tables.addresses, tables.routes, planned, tables.interfaces, tables.members);
            suggestedRange_ = uplinkSuggestedRange(planned);
        } catch (const Gone&) {
            throw;
        } catch (...) {
            logLine(QStringLiteral("internet line not read: ") + redactSecrets(failureText(std::current_exception())));
        }
    } catch (const Gone&) {
        co_return false;
    } catch (...) {
        // The text is made before self is tested, as it needs only the exception. Recording the
        // failure as a blocker as well as in error_ makes finishPreflight() return false.
        const QString text = QStringLiteral("Preflight failed: ") + failureText(std::current_exception());
        if (!self) co_return false;
        error_ = text;
        issues_ << MigrationIssue{IssueLevel::blocker, text};
    }
    if (!self) co_return false;
    co_return finishPreflight();
}

// Errors are ignored because the script is often not there, and a script that could not be removed
// must not hide the result of the step around it. The name is taken by value so that it lives in
// the coroutine across the wait.
QCoro::Task<> VlanMigrationViewModel::removeScript(QString name) {
    try {
        std::shared_ptr<CommandExecutorService> ch = router();
        const QStringList words13 =
            Scripts::sentences().words(QStringLiteral("remove"), {{QStringLiteral("numbers"), name}});
        co_await ch->execute(words13, kScriptRemoveDeadline);
    } catch (...) {}
}

QCoro::Task<> VlanMigrationViewModel::removeScheduler() {
    try {
        std::shared_ptr<CommandExecutorService> ch = router();
        const QStringList words14 = Scheduler::sentences().words(
            QStringLiteral("remove"), {{QStringLiteral("numbers"), QString::fromLatin1(kRollbackScheduler)}});
        co_await ch->execute(words14, kScriptRemoveDeadline);
    } catch (...) {}
}

// Runs source as a temporary script on the router: remove any leftover of that name, add, run,
// remove again. The first removal matters because RouterOS refuses a second script with the same
// name. An error from adding goes straight to the caller, while an error from running is held back
// until the script has been removed.
QCoro::Task<> VlanMigrationViewModel::runScript(QString name, QString source) {
    co_await removeScript(name);
    std::shared_ptr<CommandExecutorService> ch = router();
    const QStringList add =
        Scripts::sentences().addWords({{QStringLiteral("name"), name},
                                       {QStringLiteral("source"), source},
                                       {QStringLiteral("policy"), QString::fromLatin1(kRouterScriptPolicy)}});
    co_await ch->execute(add, kScriptAddDeadline);
    // C++ does not allow co_await inside a catch handler, so the exception is kept here and the
    // clean-up is awaited after the block.
    std::exception_ptr failure;
    try {
        const QStringList words15 =
            Scripts::sentences().words(QStringLiteral("run"), {{QStringLiteral("number"), name}});
        co_await ch->execute(words15, kScriptRunDeadline);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await removeScript(name);
    if (!failure) co_return;
    // A timeout is replaced by one that names the script, so the message shows which step gave no
    // reply. Other failures are passed on unchanged.
    if (failureKindOf(failure) == FailureKind::timeout)
        throw TimeoutException(
            timeoutText(kScriptRunDeadline, QStringLiteral("script \"") + name +
                                                QStringLiteral("\" did not report completion within 45s")));
    std::rethrow_exception(failure);
}

// Returns true only when the checks found no problem and the rollback was disarmed. A false result
// with the object still alive usually comes with error_ set; a call made while another run is busy
// changes nothing.
QCoro::Task<bool> VlanMigrationViewModel::migrate() {
    using namespace vlan_migration_detail;
    QPointer<VlanMigrationViewModel> self(this);
    if (busy_) co_return false;
    if (!plan_ || !snapshot_ || planRouter_ != routerId()) {
        error_ = QStringLiteral("Run preflight first.");
        notify();
        co_return false;
    }
    // Checked here, next to the work itself, so it holds however migrate() was reached. Having no
    // permission callback counts as a refusal.
    if (!deps_.can || !deps_.can(ShopPermission::routerAdmin)) {
        error_ = shopPermissionDenied(ShopPermission::routerAdmin);
        notify();
        co_return false;
    }
    // The steps below work from local copies, so what verify() compares against is the same plan
    // and snapshot the scripts were built from.
    const VlanMigrationPlan plan = *plan_;
    const MigrationSnapshot snapshot = *snapshot_;
    const QString onRouter = routerId();
    busy_ = true;
    error_.reset();
    migrated_ = false;
    notify();
    // Fetched once, because the rollback payload and the script that arms it must be built with
    // the same password.
    const QString password = deps_.backupPassword();
    const QString minutes = QString::number(rollbackMinutes());
    // Chooses the closing words of the failure message: before it is set the user is told that the
    // layout was not changed, afterwards that the router will restore itself.
    bool armed = false;
    QStringList problems;
    std::exception_ptr failure;
    try {
        // The confirmation may come long after the preflight: the clock again.
        std::shared_ptr<CommandExecutorService> ch = router();
        const QStringList words16 =
            SystemClockMenu::sentences().printWords(MenuQuery{}.only({QStringLiteral("time"), QStringLiteral("date")}));
        const RouterRows clock = co_await list(words16, false);
        alive(self);
        // The rollback time is the router's clock plus ten minutes, which can cross midnight:
        // 23:55 gives 00:05 on the next day. midnightBlockerText() decides from the time whether
        // it is too late. Stopping here comes before the first write, so the message can say that
        // nothing was changed.
        if (const std::optional<QString> late = midnightBlockerText(first(clock, QStringLiteral("time")))) {
            issues_ << MigrationIssue{IssueLevel::blocker, *late};
            error_ = *late + QStringLiteral("\n\nNo rollback is armed and nothing was changed on the router.");
            co_return finishMigrate(false);
        }
        // The backup comes first, so that a rollback brings the firewall rules back too.
        setStep(QStringLiteral("Installing the rollback payload..."));
        // Leftovers of an earlier attempt are cleared first. An old payload would make the add
        // below fail on its name, and an old scheduler entry could fire during this run.
        co_await removeScript(QString::fromLatin1(kRollbackExecScript));
        alive(self);
        co_await removeScheduler();
        alive(self);
        const QStringList payload =
            Scripts::sentences().addWords({{QStringLiteral("name"), QString::fromLatin1(kRollbackExecScript)},
                                           {QStringLiteral("source"), buildRollbackPayloadScript(password)},
                                           {QStringLiteral("policy"), QString::fromLatin1(kRouterScriptPolicy)}});
        // Added directly and not through runScript(), which would run the payload at once and then
        // delete it. It has to stay on the router until the rollback fires or is disarmed.
        co_await ch->execute(payload);
        alive(self);
        setStep(QStringLiteral("Saving backup and arming ") + minutes + QStringLiteral("-minute rollback..."));
        co_await runScript(QStringLiteral("qm_arm_rollback"), buildRollbackArmScript(plan, password));
        alive(self);
        // Set only once the arming script has returned without an error. The steps that change the
        // firewall and the layout come after this point, so the rollback covers them.
        armed = true;
        setStep(QStringLiteral("Removing interface-pinned firewall rules..."));
        co_await runScript(QStringLiteral("qm_pre_migrate_unblock"), buildFirewallUnblockScript());
        alive(self);
        setStep(QStringLiteral("Migrating to VLAN layout..."));
        // Moving ports and addresses can cut the connection this call runs over, so an error here
        // does not mean the migration failed. It is logged, and verify() decides from the state of
        // the router.
        try {
            co_await runScript(QStringLiteral("quillmeade_vlan_migrate"), buildVlanMigrationScript(plan));
        } catch (...) {
            logLine(QStringLiteral("migration call returned an error (may be an expected disconnect): ") +
                    failureText(std::current_exception(), {password}));
        }
        alive(self);
        setStep(QStringLiteral("Waiting for the router to settle..."));
        co_await delay(clock_, kSettleWait);
        alive(self);
        setStep(QStringLiteral("Verifying..."));
        // Any problem skips the disarm below, so the rollback stays scheduled and the router goes
        // back to its old layout by itself.
        problems = co_await verify(plan, snapshot);
        alive(self);
        if (problems.isEmpty()) {
            setStep(QStringLiteral("Disarming rollback..."));
            std::exception_ptr disarm;
            try {
                co_await runScript(QStringLiteral("qm_disarm_rollback"), disarmText());
            } catch (...) {
                disarm = std::current_exception();
            }
            alive(self);
            if (disarm) {
                // The disarm may have run with its reply lost: the scheduler tells.
                qint64 left = 1;
                try {
                    const QStringList words17 = Scheduler::sentences().printWords(
                        MenuQuery{}.where(QStringLiteral("name"), QString::fromLatin1(kRollbackScheduler)));
                    left = co_await count(words17);
                } catch (...) {}
                alive(self);
                if (left != 0) std::rethrow_exception(disarm);
                logLine(QStringLiteral("disarm reply lost, qm_rollback is gone"));
            }
        }
    } catch (const Gone&) {
        co_return false;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return false;
    if (failure) {
        const QString text = failureText(failure, {password});
        error_ = QStringLiteral("Migration failed: ") + text + QStringLiteral("\n\n") +
                 (armed ? QStringLiteral("The rollback is still armed \u2014 the router will restore itself and reboot "
                                         "within ") +
                              minutes + QStringLiteral(" minutes.")
                        : QStringLiteral("No rollback is armed \u2014 the router's layout was not changed."));
        logLine(*error_);
        co_return finishMigrate(false);
    }
    if (!problems.isEmpty()) {
        error_ = QStringLiteral("Verification failed \u2014 the router will restore itself and reboot within ") +
                 minutes + QStringLiteral(" minutes.\n\n") + problems.join(QLatin1Char('\n'));
        // The preflight findings no longer describe the router, so they are replaced by the
        // verification problems, one blocker for each.
        issues_.clear();
        for (const QString& p : problems) issues_ << MigrationIssue{IssueLevel::blocker, p};
        logLine(*error_);
        co_return finishMigrate(false);
    }
    migrated_ = true;
    migratedRouter_ = onRouter;
    finishMigrate(true);
    // Busy is cleared and the result set before this starts. It is detached so the caller gets the
    // verified result without waiting, and a failure in the follow-up does not undo it.
    detach(afterMigration(), QStringLiteral("VlanMigrationViewModel"));
    co_return true;
}

// Turns a failed or late read into a line in problems, so that one lost reply does not end the
// verification. nullopt means the router could not be asked, while an empty list means it answered
// with no rows; verify() treats the two differently. The list behind problems must outlive the
// call, which it does because verify() awaits it directly.
QCoro::Task<std::optional<RouterRows>> VlanMigrationViewModel::checkRows(QString label, QStringList words,
                                                                         QStringList* problems) {
    try {
        RouterRows rows = co_await withDeadline(clock_, kCheckDeadline, list(words));
        co_return rows;
    } catch (...) {
        *problems << QStringLiteral("Could not check ") + label + QStringLiteral(": ") +
                         failureText(std::current_exception());
    }
    co_return std::nullopt;
}

// Works like checkRows() for a number: nullopt means that the count was not obtained and the
// reason is already in problems, so the caller must not compare it.
QCoro::Task<std::optional<qint64>> VlanMigrationViewModel::checkCount(QString label, QStringList words,
                                                                      QStringList* problems) {
    try {
        const qint64 n = co_await withDeadline(clock_, kCheckDeadline, count(words));
        co_return n;
    } catch (...) {
        *problems << QStringLiteral("Could not check ") + label + QStringLiteral(": ") +
                         failureText(std::current_exception());
    }
    co_return std::nullopt;
}

// Only reads, and collects every problem it finds instead of stopping at the first, so the user
// gets the whole list. A check that could not be made also counts as a problem and so keeps the
// rollback armed.
QCoro::Task<QStringList> VlanMigrationViewModel::verify(VlanMigrationPlan plan, MigrationSnapshot snapshot) {
    using namespace vlan_migration_detail;
    QPointer<VlanMigrationViewModel> self(this);
    QStringList problems;
    const QStringList check1 =
        Bridges::sentences().printWords(MenuQuery{}
                                            .where(QStringLiteral("name"), QStringLiteral("QM_Bridge"))
                                            .only({QStringLiteral("name"), QStringLiteral("vlan-filtering")}));
    std::optional<RouterRows> rows = co_await checkRows(QStringLiteral("the new bridge"), check1, &problems);
    alive(self);
    if (rows) {
        if (rows->isEmpty())
            problems << QStringLiteral("QM_Bridge was not created.");
        else if (rowText(rows->first(), QStringLiteral("vlan-filtering")) != QLatin1String("true"))
            problems << QStringLiteral("vlan-filtering is off \u2014 the migration did not reach the final step.");
    }
    const QStringList check2 = VlanInterfaces::sentences().printWords(
        MenuQuery{}.only({QStringLiteral("name"), QStringLiteral("vlan-id"), QStringLiteral("interface")}));
    rows = co_await checkRows(QStringLiteral("the VLAN interfaces"), check2, &problems);
    alive(self);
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
    alive(self);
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
    alive(self);
    if (rows) {
        if (rows->isEmpty()) {
            problems << QStringLiteral("The hotspot server disappeared.");
        } else {
            const QString bound = rowText(rows->first(), QStringLiteral("interface"));
            if (bound != QLatin1String("vlan_hotspot"))
                problems << QStringLiteral("Hotspot is still bound to ") + bound + QLatin1Char('.');
            if (rowText(rows->first(), QStringLiteral("disabled")) == QLatin1String("true"))
                problems << QStringLiteral("The hotspot server is disabled.");
        }
    }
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
    // Any difference is a problem, more as well as fewer. With 120 hotspot users in the snapshot
    // and 118 on the router, the line reads "Hotspot users changed: 120 before, 118 now."
    for (const Counted& c : counted) {
        const std::optional<qint64> n = co_await checkCount(QString::fromLatin1(c.label), c.words, &problems);
        alive(self);
        if (n && *n != c.before)
            problems << QString::fromLatin1(c.name) + QStringLiteral(" changed: ") + QString::number(c.before) +
                            QStringLiteral(" before, ") + QString::number(*n) + QStringLiteral(" now.");
    }
    const QStringList check5 = Bridges::sentences().printWords(MenuQuery{}.only({QStringLiteral("name")}));
    rows = co_await checkRows(QStringLiteral("the old bridges"), check5, &problems);
    alive(self);
    if (rows && namesOf(*rows).contains(plan.hotspotBridge))
        problems << QStringLiteral("Old bridge \"") + plan.hotspotBridge + QStringLiteral("\" still exists.");
    const QStringList check6 = BridgePorts::sentences().printWords(
        MenuQuery{}
            .where(QStringLiteral("bridge"), QStringLiteral("QM_Bridge"))
            .only({QStringLiteral("interface"), QStringLiteral("pvid"), QStringLiteral("frame-types")}));
    const std::optional<RouterRows> ports = co_await checkRows(QStringLiteral("the bridge ports"), check6, &problems);
    alive(self);
    const QStringList check7 =
        BridgeVlans::sentences().printWords(MenuQuery{}
                                                .where(QStringLiteral("bridge"), QStringLiteral("QM_Bridge"))
                                                .only({QStringLiteral("vlan-ids"), QStringLiteral("untagged")}));
    const std::optional<RouterRows> vlans =
        co_await checkRows(QStringLiteral("the bridge VLAN table"), check7, &problems);
    alive(self);
    // The port check needs both tables. If either could not be read, checkRows() has already noted
    // it, and judging half the data would only add misleading lines.
    if (ports && vlans) problems << migrationPortProblems(plan, *ports, *vlans);
    const QStringList check8 = InterfaceListMembers::sentences().printWords(
        MenuQuery{}.where(QStringLiteral("list"), QStringLiteral("LAN")).only({QStringLiteral("interface")}));
    rows = co_await checkRows(QStringLiteral("the LAN interface list"), check8, &problems);
    alive(self);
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

// The firewall rules go first, and the update follows whether or not they went in, since the
// result is not looked at.
QCoro::Task<> VlanMigrationViewModel::afterMigration() {
    QPointer<VlanMigrationViewModel> self(this);
    co_await reapplySecurityRules();
    if (!self || !deps_.bringUpToDate) co_return;
    // A local copy keeps the callable alive while its coroutine runs, even if the view model and
    // its deps_ are destroyed meanwhile. Nothing after the wait touches a member, so no further
    // test of self is needed.
    std::function<QCoro::Task<QString>()> upToDate = deps_.bringUpToDate;
    const QString summary = co_await upToDate();
    vlan_migration_detail::logLine(QStringLiteral("up to date: ") + summary);
}

// Uses its own busy flag and error, apart from those of the migration, so it can be run again
// later without disturbing the migration result. Returns true only when the service reports
// success for the whole set of rules.
QCoro::Task<bool> VlanMigrationViewModel::reapplySecurityRules() {
    using namespace vlan_migration_detail;
    if (securityBusy_) co_return false;
    QPointer<VlanMigrationViewModel> self(this);
    securityBusy_ = true;
    securityError_.reset();
    notify();
    bool result = false;
    try {
        std::shared_ptr<CommandExecutorService> ch = router();
        const std::optional<RouterModel> record = deps_.selectedRouter ? deps_.selectedRouter() : std::nullopt;
        const bool blockSharing = record && record->blockRouterSharing;
        HotspotFirewallService service(routerCommandsOf(*ch), deps_.upstreamDnsServers
                                                                  ? deps_.upstreamDnsServers()
                                                                  : QStringLiteral("1.1.1.1,9.9.9.9"));
        // The service may report progress after the view model is gone, so the callback holds the
        // QPointer and not this.
        const HotspotFirewallService::Progress progress = [self](const QString& text) {
            if (!self) return;
            self->step_ = text;
            self->notify();
        };
        const FirewallApplyResult applied = co_await service.apply(blockSharing, progress);
        if (!self) co_return false;
        securityOk_ = applied.ok();
        // Rules that were already present count as applied: 3 added and 5 already there with 10
        // expected reads "Applied 8 of 10 rules", followed by the failures.
        if (!applied.ok())
            securityError_ = QStringLiteral("Applied ") + QString::number(applied.added + applied.already) +
                             QStringLiteral(" of ") + QString::number(applied.expected) +
                             QStringLiteral(" rules. These did not go in:\n") +
                             applied.failures.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + again();
        logLine(QStringLiteral("security rules: ") + applied.summary());
        result = applied.ok();
    } catch (...) {
        const QString text = failureText(std::current_exception());
        if (!self) co_return false;
        logLine(QStringLiteral("security rules not reapplied: ") + text);
        securityOk_ = false;
        securityError_ =
            QStringLiteral("Security rules were not reapplied: ") + text + QStringLiteral("\n\n") + again();
    }
    if (!self) co_return false;
    securityBusy_ = false;
    step_.reset();
    notify();
    co_return result;
}

// Puts the questions to the user and then migrates. asks.confirm must be set, while a missing
// asks.overlap counts as a refusal when the preflight found overlaps. Declining gives notRun; once
// migrate() has been called, a false from it gives failed, even when it refused before touching
// the router.
QCoro::Task<VlanMigrationEnd> VlanMigrationViewModel::runMigration(VlanMigrationAsks asks) {
    QPointer<VlanMigrationViewModel> self(this);
    if (!overlaps_.isEmpty()) {
        if (!asks.overlap) co_return VlanMigrationEnd::notRun;
        const bool go = co_await asks.overlap(overlaps_, suggestedRange_);
        if (!self || !go) co_return VlanMigrationEnd::notRun;
    }
    const bool confirmed = co_await asks.confirm();
    if (!self || !confirmed) co_return VlanMigrationEnd::notRun;
    const bool ok = co_await migrate();
    co_return ok ? VlanMigrationEnd::verified : VlanMigrationEnd::failed;
}

void VlanMigrationViewModel::startPreflight() {
    // The lambda takes the pointer as a parameter and captures nothing. Parameters are copied into
    // the coroutine, while captures belong to the temporary lambda object, which is destroyed when
    // this statement ends.
    detach(
        [](QPointer<VlanMigrationViewModel> vm) -> QCoro::Task<> {
            if (vm) co_await vm->preflight();
        }(QPointer<VlanMigrationViewModel>(this)),
        QStringLiteral("vlan"));
}

} // namespace qm

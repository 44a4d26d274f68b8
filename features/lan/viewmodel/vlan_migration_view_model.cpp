#include "features/lan/viewmodel/vlan_migration_view_model.h"

#include "core/services/enforcement/hotspot_firewall_service.h"
#include "core/services/router/router_session.h"
#include "core/services/router/selected_router.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "features/lan/service/migration_backup_password.h"
#include "features/lan/service/vlan_migration_service.h"
#include "features/lan/lan_log.h"

#include <QPointer>

namespace qm {

namespace vlan_migration_detail {
namespace {

void logLine(const QString& text) { qCDebug(lcLan).noquote() << QStringLiteral("[VlanMigration] ") + text; }

QString again() {
    return QStringLiteral(
        "The migration itself is finished and verified. Press Retry, or use Block VPN on the Home screen.");
}

// A verified run whose security rules a switch kept from going in.
QString securityNotReapplied(const QString& name) {
    return routerSwitchedText(name) + QStringLiteral("\n\n") + name +
           QStringLiteral(" was migrated and verified, and its rollback disarmed, but its security rules were not "
                          "reapplied: select ") +
           name + QStringLiteral(" again and use Block VPN on the Home screen.");
}

} // namespace
} // namespace vlan_migration_detail

VlanMigrationViewModel::VlanMigrationViewModel(VlanMigrationDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : Clock::system()) {
    if (!deps_.backupPassword) deps_.backupPassword = [] { return migrationBackupPassword(); };
    if (deps_.selection) connect(deps_.selection, &SelectedRouter::switched, this, [this] { onSwitched(); });
    if (deps_.onSessionChange) deps_.onSessionChange(this, [this] { tryReload(); });
}

VlanMigrationViewModel::~VlanMigrationViewModel() = default;

VlanMigrationDeps VlanMigrationViewModel::depsOf(RouterSession& session, std::function<bool(ShopPermission)> can,
                                                 std::function<QCoro::Task<QString>(RouterModel)> bringUpToDate) {
    VlanMigrationDeps deps;
    deps.clock = &session.clock();
    deps.selection = &session;
    QPointer<RouterSession> guard(&session);
    deps.onSessionChange = [guard](QObject* receiver, std::function<void()> heard) {
        return guard ? connect(guard.data(), &RouterSession::changed, receiver, std::move(heard))
                     : QMetaObject::Connection();
    };
    deps.can = std::move(can);
    deps.bringUpToDate = std::move(bringUpToDate);
    return deps;
}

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

bool VlanMigrationViewModel::migrated() const { return migrated_ && migratedRouter_ == routerId(); }
bool VlanMigrationViewModel::alreadyMigrated() const { return alreadyMigrated_ && alreadyRouter_ == routerId(); }
int VlanMigrationViewModel::rollbackMinutes() const { return VlanMigrationService::kRollbackMinutes; }

QString VlanMigrationViewModel::routerId() const {
    const std::optional<QString> id = deps_.selection ? deps_.selection->selectedId() : std::nullopt;
    return id.value_or(QString());
}

std::optional<BoundRouter> VlanMigrationViewModel::bind() const {
    return deps_.selection ? deps_.selection->bind() : std::nullopt;
}

void VlanMigrationViewModel::setStep(const QString& text) {
    step_ = text;
    vlan_migration_detail::logLine(text);
    notify();
}

bool VlanMigrationViewModel::finishPreflight() {
    busy_ = false;
    step_.reset();
    notify();
    return blockers().isEmpty();
}

bool VlanMigrationViewModel::finishMigrate(bool result) {
    busy_ = false;
    migrating_ = false;
    step_.reset();
    notify();
    return result;
}

void VlanMigrationViewModel::resetRouterState() {
    ++generation_;
    ++switches_;
    busy_ = false;
    step_.reset();
    error_.reset();
    issues_.clear();
    plan_.reset();
    snapshot_.reset();
    migrated_ = false;
    alreadyMigrated_ = false;
    overlaps_.clear();
    suggestedRange_.clear();
    securityOk_ = false;
    securityBusy_ = false;
    securityError_.reset();
    migratedOn_.reset();
    migratedRecord_.reset();
}

void VlanMigrationViewModel::onSwitched() {
    // A run stops at its next step and reports on its own router; its state goes when it ends.
    if (migrating_) {
        switchedDuringRun_ = true;
        return;
    }
    if ((plan_ || busy_) && !planRouterName_.isEmpty()) switchedFrom_ = planRouterName_;
    // The security rules' refusal then says what is left on the migrated router, until the shop checks again.
    const bool afterWork = securityBusy_;
    resetRouterState();
    notify();
    if (loaded_ && !afterWork) {
        reloadPending_ = true;
        tryReload();
    }
}

void VlanMigrationViewModel::tryReload() {
    if (!reloadPending_ || busy_ || !bind()) return;
    reloadPending_ = false;
    startPreflight();
}

QCoro::Task<bool> VlanMigrationViewModel::preflight() {
    if (busy_) co_return false;
    QPointer<VlanMigrationViewModel> self(this);
    const int generation = ++generation_;
    loaded_ = true;
    busy_ = true;
    error_.reset();
    issues_.clear();
    plan_.reset();
    snapshot_.reset();
    alreadyMigrated_ = false;
    overlaps_.clear();
    notify();
    const std::optional<BoundRouter> bound = bind();
    planRouter_ = bound ? bound->id() : routerId();
    planRouterName_ = bound ? bound->name() : QString();
    setStep(QStringLiteral("Reading router configuration..."));
    if (!bound) {
        // A router still opening reads once its channel is in.
        if (deps_.selection && deps_.selection->selectedId()) reloadPending_ = true;
        const QString text = QStringLiteral("Preflight failed: No router selected.");
        error_ = text;
        issues_ << MigrationIssue{IssueLevel::blocker, text};
        co_return finishPreflight();
    }
    const auto current = [self, generation] { return self && self->generation_ == generation; };
    VlanMigrationProgress progress;
    progress.step = [self, current](const QString& text) {
        if (current()) self->setStep(text);
    };
    progress.findings = [self, current](const QList<MigrationIssue>& findings) {
        if (!current()) return;
        self->issues_ = findings;
        self->notify();
    };
    VlanMigrationService service(*bound, clock_);
    const Outcome<VlanPreflight> read = co_await service.preflight(progress);
    // A switch or a newer check took over the screen.
    if (!current()) co_return false;
    if (!read) {
        const QString text = QStringLiteral("Preflight failed: ") + read.failure().text;
        error_ = text;
        issues_ << MigrationIssue{IssueLevel::blocker, text};
        co_return finishPreflight();
    }
    const VlanPreflight& found = read.value();
    issues_ = found.issues;
    if (found.alreadyMigrated) {
        alreadyMigrated_ = true;
        alreadyRouter_ = bound->id();
    }
    snapshot_ = found.snapshot;
    plan_ = found.plan;
    if (plan_) switchedFrom_.reset();
    if (found.overlaps) {
        overlaps_ = *found.overlaps;
        suggestedRange_ = found.suggestedRange;
    }
    co_return finishPreflight();
}

QCoro::Task<bool> VlanMigrationViewModel::migrate() { return run(bind()); }

QCoro::Task<bool> VlanMigrationViewModel::run(std::optional<BoundRouter> bound) {
    using namespace vlan_migration_detail;
    QPointer<VlanMigrationViewModel> self(this);
    if (migrating_) co_return false;
    if (!plan_ || !snapshot_ || !bound || !bound->holds(planRouter_)) {
        // A press on a router left behind, or on a plan a switch dropped.
        if (bound && !bound->isCurrent())
            error_ = bound->switchedText();
        else if (switchedFrom_)
            error_ = routerSwitchedText(*switchedFrom_);
        else
            error_ = QStringLiteral("Run preflight first.");
        notify();
        co_return false;
    }
    if (busy_) co_return false;
    if (!deps_.can || !deps_.can(ShopPermission::routerAdmin)) {
        error_ = shopPermissionDenied(ShopPermission::routerAdmin);
        notify();
        co_return false;
    }
    if (deps_.writing.any()) {
        error_ = UpgradeWriting::busyRefusal();
        notify();
        co_return false;
    }
    const VlanMigrationPlan plan = *plan_;
    const MigrationSnapshot snapshot = *snapshot_;
    const BoundRouter router = *bound;
    const std::optional<RouterModel> record =
        deps_.selection && deps_.selection->isSelected(router.id()) ? deps_.selection->selectedRouter() : std::nullopt;
    busy_ = true;
    migrating_ = true;
    switchedDuringRun_ = false;
    error_.reset();
    migrated_ = false;
    notify();
    const QString password = deps_.backupPassword();
    VlanMigrationProgress progress;
    progress.step = [self](const QString& text) {
        if (self) self->setStep(text);
    };
    VlanMigrationService service(router, clock_);
    UpgradeWriting writing = deps_.writing;
    writing.begin();
    const VlanMigrationRun ran = co_await service.migrate(plan, snapshot, password, progress);
    writing.end();
    if (!self) co_return ran.end == VlanRunEnd::verified;
    const bool verified = ran.end == VlanRunEnd::verified;
    switch (ran.end) {
    case VlanRunEnd::verified:
        migrated_ = true;
        migratedRouter_ = router.id();
        migratedOn_ = router;
        migratedRecord_ = record;
        break;
    case VlanRunEnd::notStarted:
        issues_ << ran.issues;
        error_ = ran.text;
        break;
    case VlanRunEnd::unverified:
        issues_ = ran.issues;
        error_ = ran.text;
        break;
    case VlanRunEnd::failed:
    case VlanRunEnd::stopped: error_ = ran.text; break;
    }
    if (switchedDuringRun_) {
        // The screen now shows another router: what was read here goes, the run's text stays
        // until the shop checks again.
        switchedDuringRun_ = false;
        const std::optional<QString> text = verified ? securityNotReapplied(router.name()) : error_;
        switchedFrom_ = router.name();
        resetRouterState();
        error_ = text;
        migrating_ = false;
        notify();
        co_return verified;
    }
    finishMigrate(verified);
    if (verified) detach(afterMigration(router, record, switches_), QStringLiteral("VlanMigrationViewModel"));
    co_return verified;
}

QCoro::Task<> VlanMigrationViewModel::afterMigration(BoundRouter router, std::optional<RouterModel> record,
                                                     int switches) {
    QPointer<VlanMigrationViewModel> self(this);
    co_await applySecurityRules(router, record && record->blockRouterSharing);
    if (!self || switches != switches_ || !record || !deps_.bringUpToDate) co_return;
    std::function<QCoro::Task<QString>(RouterModel)> upToDate = deps_.bringUpToDate;
    const QString summary = co_await upToDate(*record);
    vlan_migration_detail::logLine(QStringLiteral("up to date: ") + summary);
}

QCoro::Task<bool> VlanMigrationViewModel::reapplySecurityRules() {
    if (securityBusy_) co_return false;
    if (!migratedOn_ || !migrated()) {
        securityError_ = migratedOn_ ? migratedOn_->switchedText()
                                     : QStringLiteral("Security rules were not reapplied: No router selected.");
        notify();
        co_return false;
    }
    const BoundRouter router = *migratedOn_;
    const bool blockSharing = migratedRecord_ && migratedRecord_->blockRouterSharing;
    co_return co_await applySecurityRules(router, blockSharing);
}

QCoro::Task<bool> VlanMigrationViewModel::applySecurityRules(BoundRouter router, bool blockSharing) {
    using namespace vlan_migration_detail;
    if (securityBusy_) co_return false;
    QPointer<VlanMigrationViewModel> self(this);
    const int switches = switches_;
    securityBusy_ = true;
    securityError_.reset();
    notify();
    const auto current = [self, switches] { return self && self->switches_ == switches; };
    const auto progress = [self, current](const QString& text) {
        if (!current()) return;
        self->step_ = text;
        self->notify();
    };
    VlanMigrationService service(router, clock_);
    const QString dns = deps_.upstreamDnsServers ? deps_.upstreamDnsServers() : QStringLiteral("1.1.1.1,9.9.9.9");
    const Outcome<FirewallApplyResult> applied = co_await service.applySecurityRules(blockSharing, dns, progress);
    bool result = false;
    if (applied) {
        const FirewallApplyResult& done = applied.value();
        logLine(QStringLiteral("security rules: ") + done.summary());
        result = done.ok();
        if (!current()) co_return result;
        securityOk_ = done.ok();
        if (!done.ok())
            securityError_ = QStringLiteral("Applied ") + QString::number(done.added + done.already) +
                             QStringLiteral(" of ") + QString::number(done.expected) +
                             QStringLiteral(" rules. These did not go in:\n") + done.failures.join(QLatin1Char('\n')) +
                             QStringLiteral("\n\n") + again();
    } else {
        const QString text = applied.failure().text;
        logLine(QStringLiteral("security rules not reapplied: ") + text);
        if (!current()) {
            // The screen shows another router now; the text says what is left on this one.
            if (self && applied.failure().kind == FailureKind::routerSwitched) {
                self->error_ = securityNotReapplied(router.name());
                self->notify();
            }
            co_return false;
        }
        securityOk_ = false;
        securityError_ =
            QStringLiteral("Security rules were not reapplied: ") + text + QStringLiteral("\n\n") + again();
    }
    securityBusy_ = false;
    step_.reset();
    notify();
    co_return result;
}

QCoro::Task<VlanMigrationEnd> VlanMigrationViewModel::runMigration(VlanMigrationAsks asks) {
    QPointer<VlanMigrationViewModel> self(this);
    // The press names the router: the questions may be answered after the shop selected another.
    const std::optional<BoundRouter> bound = bind();
    if (!overlaps_.isEmpty()) {
        if (!asks.overlap) co_return VlanMigrationEnd::notRun;
        const bool go = co_await asks.overlap(overlaps_, suggestedRange_);
        if (!self || !go) co_return VlanMigrationEnd::notRun;
    }
    const bool confirmed = co_await asks.confirm();
    if (!self || !confirmed) co_return VlanMigrationEnd::notRun;
    const bool ok = co_await run(bound);
    co_return ok ? VlanMigrationEnd::verified : VlanMigrationEnd::failed;
}

void VlanMigrationViewModel::startPreflight() {
    detach(
        [](QPointer<VlanMigrationViewModel> vm) -> QCoro::Task<> {
            if (vm) co_await vm->preflight();
        }(QPointer<VlanMigrationViewModel>(this)),
        QStringLiteral("vlan"));
}

} // namespace qm

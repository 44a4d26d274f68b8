#include "features/users/viewmodel/expired_users_view_model.h"

#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/routeros/check_reads.h"
#include "core/routeros/command_executor_service.h"
#include "core/scripts/router_artefacts.h"
#include "core/services/enrolment/script_installer.h"
#include "core/services/router/selected_router.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/outcome_task.h"
#include "core/utils/redact.h"
#include "core/vouchers/voucher_bucket.h"
#include "features/router/viewmodel/router_view_model.h"
#include "features/users/model/auto_delete_labels.h"
#include "features/users/users_log.h"
#include "l10n/app_localizations.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QSet>

namespace qm {

namespace expired_users_detail {
namespace {

const QString kAutoDelete = QLatin1String(kAutoDeleteScriptName);
const QString kScheduler = QString::fromLatin1(Scheduler::kPath);
const QString kScript = QString::fromLatin1(Scripts::kPath);

void logLine(const QString& text) { qCDebug(lcUsers).noquote() << text; }

class UnknownSales final : public SalesPort {
public:
    QCoro::Task<SaleTracking> trackingState(QString) override { co_return SaleTracking::unknown; }
    QCoro::Task<Outcome<void>> recordBatch(SaleBatchRecord) override {
        co_return Outcome<void>(Failure{FailureKind::general, QStringLiteral("no sales records")});
    }
};

bool rowEnabled(const RouterRow& row) {
    const QVariant v = row.value(QStringLiteral("disabled"));
    if (v.typeId() == QMetaType::Bool) return !v.toBool();
    return v.toString() == QLatin1String("false");
}

QSet<QString> policySet(const QString& text) {
    QSet<QString> out;
    for (const QString& p : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) out.insert(p.trimmed());
    return out;
}

QString twoWords(const QStringList& words) {
    return words.size() < 2 ? QString() : words.at(0) + QLatin1Char(' ') + words.at(1);
}

} // namespace
} // namespace expired_users_detail

ExpiredUsersViewModel::ExpiredUsersViewModel(RouterViewModel& router, const MembershipScopes& scopes, SalesPort* sales,
                                             QObject* parent)
    : ExpiredUsersViewModel(
          [&router, &scopes, sales] {
              ExpiredUsersDeps d;
              d.router = routerBinderOf(router.selection());
              d.selection = &router.selection();
              d.sales = sales;
              d.can = [s = &scopes](ShopPermission p) { return s->can(p); };
              d.ownership = VoucherOwnership(nullptr, &scopes.shop);
              RouterViewModel* r = &router;
              d.keep = [r] {
                  const auto& selected = r->selectedRouter();
                  return selected ? selected->autoDeleteInterval : AutoDeleteInterval::kDefault;
              };
              d.setKeep = [r](AutoDeleteInterval interval) { return r->setAutoDeleteInterval(interval); };
              d.keepSaveError = [r] { return r->autoDeleteSaveError(); };
              return d;
          }(),
          parent) {}

ExpiredUsersViewModel::ExpiredUsersViewModel(ExpiredUsersDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : Clock::system()) {
    if (!deps_.sales) {
        noSales_ = std::make_unique<expired_users_detail::UnknownSales>();
        deps_.sales = noSales_.get();
    }
    onRouterSwitched(deps_.selection, this, [this] { resetForSwitch(); });
}

ExpiredUsersViewModel::~ExpiredUsersViewModel() = default;

std::optional<BoundRouter> ExpiredUsersViewModel::screenRouter() {
    if (!router_ && deps_.router) router_ = deps_.router();
    return router_;
}

void ExpiredUsersViewModel::resetForSwitch() {
    ++generation_;
    left_ = router_;
    users_.clear();
    error_.reset();
    keepError_.reset();
    scopeFailed_ = false;
    autoDeleteEnabled_ = false;
    legacyScheduler_ = false;
    mode_.reset();
    loading_ = false;
    toggling_ = false;
    notify();
    detach(initialize(), QStringLiteral("ExpiredUsers"));
}

AutoDeleteInterval ExpiredUsersViewModel::keep() const {
    return deps_.keep ? deps_.keep() : AutoDeleteInterval::kDefault;
}

QString ExpiredUsersViewModel::routerId() const {
    if (router_) return router_->id();
    return deps_.ownership.selectedRouterId ? deps_.ownership.selectedRouterId() : QString();
}

bool ExpiredUsersViewModel::refused(ShopPermission permission) {
    if (deps_.can(permission)) return false;
    error_ = shopPermissionDenied(permission);
    notify();
    return true;
}

// A view model gone meanwhile gets empty rows: its callers stop at their own check.
QCoro::Task<RouterRows> ExpiredUsersViewModel::safeExecute(QStringList words) {
    const std::optional<BoundRouter> router = screenRouter();
    if (!router) throw AppException(kNoRouter);
    const auto ch = router->sharedChannel();
    QPointer<ExpiredUsersViewModel> self(this);
    expired_users_detail::logLine(QStringLiteral("[ROUTER CALL START] ") + expired_users_detail::twoWords(words));
    QElapsedTimer timer;
    timer.start();
    if (CommandExecutorService::isWriteCommand(words)) {
        // A write is sent once: a repeat could apply it twice.
        RouterRows rows = co_await ch->execute(words);
        expired_users_detail::logLine(QStringLiteral("[ROUTER CALL SUCCESS] (%1ms) ").arg(timer.elapsed()) +
                                      words.value(0));
        co_return rows;
    }
    try {
        RouterRows rows = co_await withDeadline(clock_, kFirstWait, ch->execute(words), QStringLiteral("router call"));
        expired_users_detail::logLine(QStringLiteral("[ROUTER CALL SUCCESS] (%1ms) ").arg(timer.elapsed()) +
                                      words.value(0));
        co_return rows;
    } catch (...) {
        // The first call after a quiet while may hang; it is tried once more below.
        expired_users_detail::logLine(QStringLiteral("[FIRST CALL HANG] Socket waking up. Retrying instantly..."));
    }
    if (!self) co_return RouterRows{};
    // Once more on the same router, never on one selected since.
    const auto again = ch;
    try {
        RouterRows rows =
            co_await withDeadline(clock_, kRepeatWait, again->execute(words), QStringLiteral("router call"));
        expired_users_detail::logLine(QStringLiteral("[RETRY SUCCESS] (%1ms) ").arg(timer.elapsed()) + words.value(0));
        co_return rows;
    } catch (...) {
        // Logged with its time and passed on to the caller.
        expired_users_detail::logLine(QStringLiteral("[ROUTER CALL FAILED] (%1ms) ").arg(timer.elapsed()) +
                                      words.value(0) + QStringLiteral(" | Error: ") +
                                      failureText(std::current_exception()));
        throw;
    }
}

QCoro::Task<RouterRows> ExpiredUsersViewModel::safeFindItem(QString menu, QString name, const char* props,
                                                            bool strict) {
    QPointer<ExpiredUsersViewModel> self(this);
    try {
        const MenuSentences sentences(menu);
        const QStringList count = sentences.countWords(MenuQuery{}.where(QStringLiteral("name"), name));
        const RouterRows c = co_await safeExecute(count);
        if (!self) co_return RouterRows{};
        if (c.isEmpty() || !c.first().contains(QStringLiteral("ret"))) co_return RouterRows{};
        bool ok = false;
        const qint64 n = rowText(c.first(), QStringLiteral("ret")).trimmed().toLongLong(&ok);
        if (!ok || n == 0) co_return RouterRows{};
        const QStringList rowsWords = sentences.printWords(
            MenuQuery{}.where(QStringLiteral("name"), name).only(QString::fromLatin1(props).split(QLatin1Char(','))));
        const RouterRows rows = co_await safeExecute(rowsWords);
        if (!rows.isEmpty() && rows.first().contains(QStringLiteral(".id"))) co_return RouterRows{rows.first()};
        co_return RouterRows{};
    } catch (...) {
        // A name not found is no row; a strict caller gets the failure.
        expired_users_detail::logLine(QStringLiteral("[DEBUG] Safe find failed for ") + name + QStringLiteral(": ") +
                                      failureText(std::current_exception()));
        if (strict) throw;
    }
    co_return RouterRows{};
}

void ExpiredUsersViewModel::startScreen() {
    ownerSession_ = std::make_shared<BatchOwnerSession>();
    const bool admin = deps_.ownership.isAdmin ? deps_.ownership.isAdmin() : false;
    if (!admin) {
        users_.clear();
        scopeFailed_ = false;
    }
}

QCoro::Task<> ExpiredUsersViewModel::initialize() {
    const std::optional<BoundRouter> bound = deps_.router ? deps_.router() : std::nullopt;
    if (!bound) co_return;
    router_ = bound;
    // The view model can be gone when a reply resumes this, or another router
    // selected: nothing is touched then.
    QPointer<ExpiredUsersViewModel> self(this);
    const quint64 generation = generation_;
    const auto current = [&self, generation] { return self && self->generation_ == generation; };
    loading_ = true;
    notify();
    try {
        const QStringList words1 = SystemResource::sentences().printWords();
        co_await safeExecute(words1);
    } catch (...) {
        // Only wakes the connection; the reads below say what failed.
    }
    if (!current()) co_return;
    co_await checkAutoDeleteStatus();
    if (!current()) co_return;
    co_await readUsers();
    if (!current()) co_return;
    loading_ = false;
    notify();
}

QCoro::Task<> ExpiredUsersViewModel::fetchUsers() {
    if (loading_) co_return;
    const std::optional<BoundRouter> bound = deps_.router ? deps_.router() : std::nullopt;
    if (!bound) co_return;
    router_ = bound;
    QPointer<ExpiredUsersViewModel> self(this);
    const quint64 generation = generation_;
    loading_ = true;
    notify();
    co_await readUsers();
    if (!self || generation_ != generation) co_return;
    loading_ = false;
    notify();
}

QCoro::Task<> ExpiredUsersViewModel::readUsers() {
    QPointer<ExpiredUsersViewModel> self(this);
    const quint64 generation = generation_;
    const auto current = [&self, generation] { return self && self->generation_ == generation; };
    error_.reset();
    scopeFailed_ = false;
    const QString rid = routerId();
    const bool admin = deps_.ownership.isAdmin ? deps_.ownership.isAdmin() : false;
    if (admin) {
        scope_ = VoucherScope::everything;
    } else {
        SaleTracking t = SaleTracking::unknown;
        try {
            t = co_await deps_.sales->trackingState(rid);
        } catch (...) {
            // An unread switch is "unknown"; the scope decides on that.
        }
        if (!current()) co_return;
        scope_ = t == SaleTracking::on    ? VoucherScope::mine
                 : t == SaleTracking::off ? VoucherScope::everything
                                          : VoucherScope::blocked;
    }
    if (scope_ == VoucherScope::blocked) {
        users_.clear();
        scopeFailed_ = true;
        co_return;
    }
    const std::optional<BoundRouter> router = screenRouter();
    const auto ch = router ? router->sharedChannel() : nullptr;
    try {
        if (!ch) throw AppException(kNoRouter);
        const QStringList words2 =
            HotspotUsers::sentences().countWords(MenuQuery{}.where(QStringLiteral("disabled"), QStringLiteral("yes")));
        const RouterRows c = co_await ch->execute(words2, kListDeadline);
        if (!current()) co_return;
        const std::optional<qint64> count = CommandExecutorService::countFrom(c);
        if (count && *count == 0) {
            users_.clear();
            co_return;
        }
        const QString props = scope_ == VoucherScope::mine ? QStringLiteral(".id,name,comment,email")
                                                           : QStringLiteral(".id,name,comment");
        QList<ExpiredUser> ordered;
        QHash<QString, qsizetype> at;
        const auto started = clock_.monotonic();
        for (int pass = 0; pass < 3; ++pass) {
            const QStringList words3 =
                HotspotUsers::sentences().printWords(MenuQuery{}
                                                         .where(QStringLiteral("disabled"), QStringLiteral("yes"))
                                                         .only(props.split(QLatin1Char(','))));
            const RouterRows rows = co_await ch->execute(words3, kListDeadline);
            if (!current()) co_return;
            int added = 0;
            for (const RouterRow& r : rows) {
                const ExpiredUser u = ExpiredUser::fromJson(r);
                if (u.id.isEmpty() || u.name.isEmpty()) continue;
                if (const auto it = at.constFind(u.id); it != at.cend()) {
                    ordered[*it] = u;
                } else {
                    at.insert(u.id, ordered.size());
                    ordered << u;
                    ++added;
                }
            }
            if (!count || ordered.size() >= *count || added == 0 || clock_.monotonic() - started > kListDeadline) break;
        }
        if (scope_ == VoucherScope::mine) {
            ordered = co_await keepOwn(rid, ordered);
            if (!current()) co_return;
        }
        users_ = ordered;
    } catch (...) {
        // The load's end: the seller's list closes, the admin's shows the error.
        if (!current()) co_return;
        expired_users_detail::logLine(QStringLiteral("Fetch Error: ") + failureText(std::current_exception()));
        if (scope_ == VoucherScope::mine) {
            users_.clear();
            scopeFailed_ = true;
        } else {
            error_ = failureText(std::current_exception());
        }
    }
}

QCoro::Task<QList<ExpiredUser>> ExpiredUsersViewModel::keepOwn(QString rid, QList<ExpiredUser> list) {
    QStringList ids;
    for (const ExpiredUser& u : list)
        if (const auto b = batchIdFromEmail(u.email); b && !ids.contains(*b)) ids << *b;
    const auto session = ownerSession_; // kept alive through the wait
    const QSet<QString> own = co_await deps_.ownership.ownBatches(rid, ids, session.get());
    QList<ExpiredUser> out;
    for (const ExpiredUser& u : list)
        if (const auto b = batchIdFromEmail(u.email); b && own.contains(*b)) out << u;
    co_return out;
}

QCoro::Task<> ExpiredUsersViewModel::checkAutoDeleteStatus() {
    if (!screenRouter()) co_return;
    QPointer<ExpiredUsersViewModel> self(this);
    const quint64 generation = generation_;
    const auto current = [&self, generation] { return self && self->generation_ == generation; };
    try {
        const RouterRows main =
            co_await safeFindItem(expired_users_detail::kScheduler, expired_users_detail::kAutoDelete);
        if (!current()) co_return;
        const RouterRows legacy = co_await safeFindItem(expired_users_detail::kScheduler, kLegacyScheduler);
        if (!current()) co_return;
        legacyScheduler_ = !legacy.isEmpty();
        const auto m = co_await readMode();
        if (!current()) co_return;
        if (m) mode_ = m;
        autoDeleteEnabled_ = (!main.isEmpty() && expired_users_detail::rowEnabled(main.first())) ||
                             (!legacy.isEmpty() && expired_users_detail::rowEnabled(legacy.first()));
        notify();
    } catch (...) {
        // The switch keeps its last state; the log says why.
        expired_users_detail::logLine(QStringLiteral("Check Status Error: ") + failureText(std::current_exception()));
    }
}

QCoro::Task<std::optional<AutoDeleteMode>> ExpiredUsersViewModel::readMode() {
    try {
        co_return co_await readModeOrThrow();
    } catch (...) {
        // An unread mode is none; the screen shows the switch without it.
    }
    co_return std::nullopt;
}

QCoro::Task<AutoDeleteMode> ExpiredUsersViewModel::readModeOrThrow() {
    QPointer<ExpiredUsersViewModel> self(this);
    const RouterRows row = co_await safeFindItem(expired_users_detail::kScript, expired_users_detail::kAutoDelete,
                                                 "name,.id,comment", true);
    if (!self || row.isEmpty()) co_return AutoDeleteMode::forced;
    const QString comment = rowText(row.first(), QStringLiteral("comment"));
    static const QStringList known{"ad-v5", "ad-v5-forced-t", "ad-v3", "ad-v4", "ad-v1", "ad-v2", "ad-v5-forced"};
    if (known.contains(comment.trimmed())) co_return autoDeleteModeOf(comment, std::nullopt);
    const RouterRows withSource = co_await safeFindItem(expired_users_detail::kScript,
                                                        expired_users_detail::kAutoDelete, "name,.id,source", true);
    std::optional<QString> source;
    if (!withSource.isEmpty()) source = rowText(withSource.first(), QStringLiteral("source"));
    co_return autoDeleteModeOf(comment, source);
}

QCoro::Task<> ExpiredUsersViewModel::disableScheduler(QString name) {
    QPointer<ExpiredUsersViewModel> self(this);
    const RouterRows row = co_await safeFindItem(expired_users_detail::kScheduler, name);
    if (!self) co_return;
    const QString id = row.isEmpty() ? QString() : rowText(row.first(), QStringLiteral(".id"));
    if (!id.isEmpty()) {
        const QStringList cmd1 = Scheduler::sentences().words(QStringLiteral("disable"), {{QStringLiteral(".id"), id}});
        co_await safeExecute(cmd1);
    } else {
        expired_users_detail::logLine(QStringLiteral("[DEBUG] Scheduler ") + name +
                                      QStringLiteral(" doesn't exist, instantly skipping disable."));
    }
}

RouterCommandFn ExpiredUsersViewModel::pairWriter() {
    const std::optional<BoundRouter> router = screenRouter();
    return [router](QStringList words, std::chrono::milliseconds) -> QCoro::Task<RouterRows> {
        if (!router) throw AppException(kNoRouter);
        co_return co_await router->execute(words, kPairDeadline);
    };
}

QCoro::Task<> ExpiredUsersViewModel::writePairAndEnable() {
    QPointer<ExpiredUsersViewModel> self(this);
    const RouterRows script = co_await safeFindItem(expired_users_detail::kScript, expired_users_detail::kAutoDelete);
    if (!self) co_return;
    const RouterRows scheduler =
        co_await safeFindItem(expired_users_detail::kScheduler, expired_users_detail::kAutoDelete);
    if (!self) co_return;
    AutoDeletePairWriter writer(pairWriter());
    std::optional<QString> scriptId;
    if (!script.isEmpty()) scriptId = rowText(script.first(), QStringLiteral(".id"));
    const AutoDeleteMode mode = mode_.value_or(AutoDeleteMode::forced);
    const AutoDeleteInterval interval = keep();
    co_await writer.writeScript(mode, interval, !script.isEmpty(), scriptId);
    if (!self) co_return;
    AutoDeletePairWriter::SchedulerFlags flags;
    flags.enable = true;
    if (!scheduler.isEmpty()) flags.id = rowText(scheduler.first(), QStringLiteral(".id"));
    co_await writer.writeScheduler(!scheduler.isEmpty(), flags);
}

QCoro::Task<> ExpiredUsersViewModel::writeScriptOnly() {
    QPointer<ExpiredUsersViewModel> self(this);
    const RouterRows script = co_await safeFindItem(expired_users_detail::kScript, expired_users_detail::kAutoDelete);
    if (!self) co_return;
    AutoDeletePairWriter writer(pairWriter());
    std::optional<QString> scriptId;
    if (!script.isEmpty()) scriptId = rowText(script.first(), QStringLiteral(".id"));
    const AutoDeleteMode mode = mode_.value_or(AutoDeleteMode::forced);
    const AutoDeleteInterval interval = keep();
    co_await writer.writeScript(mode, interval, !script.isEmpty(), scriptId);
}

QCoro::Task<> ExpiredUsersViewModel::applySchedulerConfiguration() {
    expired_users_detail::logLine(QStringLiteral("[DEBUG] Starting Configuration Apply. Auto: ") +
                                  (autoDeleteEnabled_ ? QStringLiteral("true") : QStringLiteral("false")));
    QPointer<ExpiredUsersViewModel> self(this);
    QElapsedTimer timer;
    timer.start();
    co_await disableScheduler(kLegacyScheduler);
    if (!self) co_return;
    if (autoDeleteEnabled_)
        co_await writePairAndEnable();
    else
        co_await disableScheduler(expired_users_detail::kAutoDelete);
    expired_users_detail::logLine(
        QStringLiteral("[DEBUG] Configuration Apply Finished! Total Time: %1ms").arg(timer.elapsed()));
}

QCoro::Task<> ExpiredUsersViewModel::rewritePairEnabled() {
    QPointer<ExpiredUsersViewModel> self(this);
    co_await disableScheduler(kLegacyScheduler);
    if (!self) co_return;
    co_await writePairAndEnable();
}

QCoro::Task<bool> ExpiredUsersViewModel::runToggle(BusyAction action, QString failurePrefix) {
    QPointer<ExpiredUsersViewModel> self(this);
    toggling_ = true;
    notify();
    try {
        co_await action();
        if (!self) co_return false;
        toggling_ = false;
        notify();
        co_return true;
    } catch (...) {
        // The toggle's end: its failure becomes the screen's error with its prefix.
        if (!self) co_return false;
        error_ = failurePrefix + failureText(std::current_exception());
    }
    co_await checkAutoDeleteStatus();
    if (!self) co_return false;
    toggling_ = false;
    notify();
    co_return false;
}

QCoro::Task<bool> ExpiredUsersViewModel::setAutoDeleteEnabled(bool enabled) {
    if (toggling_) co_return false;
    if (refused(ShopPermission::routerAdmin)) co_return false;
    BusyAction action = [this, enabled] {
        autoDeleteEnabled_ = enabled;
        return applySchedulerConfiguration();
    };
    const QString prefix = QStringLiteral("Failed to toggle: ");
    co_return co_await runToggle(std::move(action), prefix);
}

QCoro::Task<bool> ExpiredUsersViewModel::setForced(bool forced) {
    const AutoDeleteMode target = forced ? AutoDeleteMode::forced : AutoDeleteMode::keep;
    if (toggling_ || savingKeep_) co_return false;
    if (target == mode_.value_or(AutoDeleteMode::forced)) co_return true;
    if (refused(ShopPermission::routerAdmin)) co_return false;
    mode_ = target;
    BusyAction action = [this] { return autoDeleteEnabled_ ? rewritePairEnabled() : writeScriptOnly(); };
    const QString prefix = QStringLiteral("Failed to change auto-delete: ");
    co_return co_await runToggle(std::move(action), prefix);
}

QCoro::Task<bool> ExpiredUsersViewModel::changeKeep(AutoDeleteInterval interval) {
    if (savingKeep_ || toggling_) co_return false;
    if (interval.seconds() == keep().seconds()) co_return true;
    if (refused(ShopPermission::routerAdmin)) co_return false;
    QPointer<ExpiredUsersViewModel> self(this);
    savingKeep_ = true;
    keepError_.reset();
    notify();
    bool saved = false;
    try {
        if (deps_.setKeep) saved = co_await deps_.setKeep(interval);
    } catch (...) {
        // Only to end the saving state; the caller gets the failure.
        if (!self) co_return false;
        savingKeep_ = false;
        notify();
        throw;
    }
    if (!self) co_return false;
    if (!saved) {
        keepError_ = deps_.keepSaveError ? deps_.keepSaveError() : std::nullopt;
        savingKeep_ = false;
        notify();
        co_return false;
    }
    if (autoDeleteEnabled_ && mode_ == AutoDeleteMode::keep) {
        // Rewrites the script with the new keep time.
        bool ok = false;
        try {
            ok = co_await setAutoDeleteEnabled(true);
        } catch (...) {
            // Only to end the saving state; the caller gets the failure.
            if (!self) co_return false;
            savingKeep_ = false;
            notify();
            throw;
        }
        if (!self) co_return false;
        savingKeep_ = false;
        notify();
        co_return ok;
    }
    savingKeep_ = false;
    notify();
    co_return true;
}

QCoro::Task<bool> ExpiredUsersViewModel::applyChoice(AutoDeleteChoice choice) {
    if (choice.mode == AutoDeleteMode::forced) co_return co_await setForced(true);
    const AutoDeleteInterval interval = choice.interval.value_or(keep());
    if (mode_ == AutoDeleteMode::keep) co_return co_await changeKeep(interval);
    QPointer<ExpiredUsersViewModel> self(this);
    if (!co_await changeKeep(interval) || !self) co_return false;
    co_return co_await setForced(false);
}

QCoro::Task<> ExpiredUsersViewModel::runLoading(BusyAction action, BusyRun run) {
    QPointer<ExpiredUsersViewModel> self(this);
    loading_ = true;
    notify();
    try {
        co_await action();
    } catch (...) {
        // The action's end: its failure becomes the screen's error.
        if (!self) co_return;
        error_ = failureText(std::current_exception());
        loading_ = false;
        notify();
        throw;
    }
    if (!self) co_return;
    if (run.readUsers) {
        co_await readUsers();
        if (!self) co_return;
    }
    loading_ = false;
    notify();
}

QCoro::Task<> ExpiredUsersViewModel::removeUser(QString id, QString listedOn) {
    if (const std::optional<QString> stale = staleRowRefusal(listedOn, router_, left_)) {
        error_ = stale;
        notify();
        co_return;
    }
    bool listed = false;
    for (const ExpiredUser& u : users_) listed = listed || u.id == id;
    if (!listed) co_return;
    if (refused(ShopPermission::voucherDelete)) co_return;
    BusyAction action = [this, id] { return removeListedUser(id); };
    BusyRun run;
    co_await runLoading(std::move(action), std::move(run));
}

QCoro::Task<> ExpiredUsersViewModel::removeListedUser(QString id) {
    QPointer<ExpiredUsersViewModel> self(this);
    const QStringList words4 = HotspotUsers::sentences().removeWords(id);
    co_await safeExecute(words4);
    if (!self) co_return;
    users_.removeIf([&id](const ExpiredUser& u) { return u.id == id; });
}

QCoro::Task<> ExpiredUsersViewModel::deleteAllUsers() {
    if (scope_ != VoucherScope::everything) co_return;
    if (refused(ShopPermission::voucherDelete)) co_return;
    BusyAction action = [this] { return runDeleteAllScript(); };
    BusyRun run{true};
    co_await runLoading(std::move(action), std::move(run));
}

QCoro::Task<> ExpiredUsersViewModel::runDeleteAllScript() {
    QPointer<ExpiredUsersViewModel> self(this);
    const RouterRows script =
        co_await safeFindItem(expired_users_detail::kScript, kDeleteAllScript, "name,.id,source,policy");
    if (!self) co_return;
    if (script.isEmpty()) {
        const QStringList add = Scripts::sentences().addWords({{QStringLiteral("name"), kDeleteAllScript},
                                                               {QStringLiteral("policy"), kDeleteAllPolicy},
                                                               {QStringLiteral("source"), kDeleteAllSource}});
        co_await safeExecute(add);
        if (!self) co_return;
    } else if (rowText(script.first(), QStringLiteral("source")) != kDeleteAllSource ||
               expired_users_detail::policySet(rowText(script.first(), QStringLiteral("policy"))) !=
                   expired_users_detail::policySet(kDeleteAllPolicy)) {
        // Only this text may run under our name.
        const QStringList set = Scripts::sentences().setWords(
            rowText(script.first(), QStringLiteral(".id")),
            {{QStringLiteral("policy"), kDeleteAllPolicy}, {QStringLiteral("source"), kDeleteAllSource}});
        co_await safeExecute(set);
        if (!self) co_return;
    }
    const QStringList words7 =
        Scripts::sentences().words(QStringLiteral("run"), {{QStringLiteral("number"), kDeleteAllScript}});
    co_await safeExecute(words7);
}

void ExpiredUsersViewModel::notify() {
    Seen now{users_, scope_,     scopeFailed_,       loading_,         toggling_, savingKeep_,
             error_, keepError_, autoDeleteEnabled_, legacyScheduler_, mode_,     keep()};
    const bool rows = now.users != seen_.users || now.scope != seen_.scope || now.scopeFailed != seen_.scopeFailed;
    const bool busy =
        now.loading != seen_.loading || now.toggling != seen_.toggling || now.savingKeep != seen_.savingKeep;
    const bool error = now.error != seen_.error || now.keepError != seen_.keepError;
    const bool autoDelete =
        now.enabled != seen_.enabled || now.legacy != seen_.legacy || now.mode != seen_.mode || now.keep != seen_.keep;
    seen_ = std::move(now);
    if (rows) emit rowsChanged();
    if (busy) emit busyChanged();
    if (error) emit errorChanged();
    if (autoDelete) emit autoDeleteChanged();
}

AutoDeleteQuestion ExpiredUsersViewModel::enableQuestion() const {
    const auto& l10n = AppLocalizations::current();
    const QString body =
        isForced() ? l10n.text("expiredEnableForced")
                   : l10n.format("expiredEnableKeep", {autoDeleteIntervalLabel(l10n, atLeastMinimum(keep()))});
    return {QStringLiteral("expiredEnable"), l10n.text("expiredEnableTitle"), body, l10n.text("expiredCancel"),
            l10n.text("expiredYesEnable")};
}

AutoDeleteQuestion ExpiredUsersViewModel::forcedQuestion() {
    const auto& l10n = AppLocalizations::current();
    return {QStringLiteral("expiredForcedConfirm"), l10n.text("expiredForced"), l10n.text("expiredEnableForced"),
            l10n.text("expiredCancel"), l10n.text("expiredYesEnable")};
}

bool ExpiredUsersViewModel::choiceKeepsMethod(const AutoDeleteChoice& choice, AutoDeleteMode mode,
                                              AutoDeleteInterval keep) {
    if (choice.mode != mode) return false;
    return mode == AutoDeleteMode::forced || choice.interval == keep;
}

QString ExpiredUsersViewModel::choiceOutcomeText(bool ok, const AutoDeleteChoice& choice,
                                                 AutoDeleteInterval keep) const {
    const auto& l10n = AppLocalizations::current();
    if (!ok) return keepError().value_or(l10n.text("expiredSaveFailed"));
    if (choice.mode == AutoDeleteMode::forced) return l10n.text("expiredNowForced");
    return l10n.format("expiredNowKeep",
                       {autoDeleteIntervalLabel(l10n, atLeastMinimum(choice.interval.value_or(keep)))});
}

QCoro::Task<std::optional<bool>> ExpiredUsersViewModel::switchAutoDelete(bool on, AutoDeleteAsk ask) {
    QPointer<ExpiredUsersViewModel> self(this);
    if (on) {
        const bool yes = co_await ask(enableQuestion());
        if (!self || !yes) co_return std::nullopt;
    }
    const bool ok = co_await setAutoDeleteEnabled(on);
    co_return ok;
}

QCoro::Task<std::optional<ExpiredUsersViewModel::MethodOutcome>>
ExpiredUsersViewModel::chooseMethod(AutoDeleteChoice choice, AutoDeleteMode mode, AutoDeleteInterval keep,
                                    AutoDeleteAsk ask) {
    QPointer<ExpiredUsersViewModel> self(this);
    if (choiceKeepsMethod(choice, mode, keep)) co_return std::nullopt;
    if (choice.mode == AutoDeleteMode::forced) {
        const bool yes = co_await ask(forcedQuestion());
        if (!self || !yes) co_return std::nullopt;
    }
    const bool ok = co_await applyChoice(choice);
    if (!self) co_return std::nullopt;
    co_return MethodOutcome{ok, choiceOutcomeText(ok, choice, keep)};
}

QCoro::Task<std::optional<ExpiredUsersViewModel::MethodOutcome>> ExpiredUsersViewModel::pickMethod(AutoDeletePick pick,
                                                                                                   AutoDeleteAsk ask) {
    QPointer<ExpiredUsersViewModel> self(this);
    const AutoDeleteMode mode = mode_.value_or(AutoDeleteMode::forced);
    const AutoDeleteInterval before = keep();
    const std::optional<AutoDeleteChoice> choice = co_await pick(mode, before);
    if (!self || !choice) co_return std::nullopt;
    const std::optional<MethodOutcome> outcome = co_await chooseMethod(*choice, mode, before, std::move(ask));
    co_return outcome;
}

AutoDeleteQuestion ExpiredUsersViewModel::deleteOneQuestion(const ExpiredUser& user) {
    const auto& l10n = AppLocalizations::current();
    return {QStringLiteral("expiredDeleteOne"), l10n.text("expiredDeleteOneTitle"),
            l10n.format("expiredDeleteOneBody", {user.name}), l10n.text("expiredCancel"), l10n.text("expiredDelete")};
}

QCoro::Task<std::optional<bool>> ExpiredUsersViewModel::confirmDeleteAll(AutoDeleteQuestion question,
                                                                         AutoDeleteAsk ask) {
    QPointer<ExpiredUsersViewModel> self(this);
    const bool yes = co_await ask(std::move(question));
    if (!self || !yes) co_return std::nullopt;
    const Outcome<void> done = co_await outcomeOf(deleteAllUsers());
    if (!self) co_return std::nullopt;
    co_return done.ok() && !error_;
}

QCoro::Task<std::optional<bool>> ExpiredUsersViewModel::confirmDeleteOne(ExpiredUser user, AutoDeleteAsk ask) {
    QPointer<ExpiredUsersViewModel> self(this);
    // The router the voucher was listed on, before the question: a switch meanwhile refuses the delete.
    const QString listedOn = router_ ? router_->id() : QString();
    const bool yes = co_await ask(deleteOneQuestion(user));
    if (!self || !yes) co_return std::nullopt;
    const Outcome<void> done = co_await outcomeOf(removeUser(user.id, listedOn));
    if (!self) co_return std::nullopt;
    co_return done.ok() && !error_;
}

} // namespace qm

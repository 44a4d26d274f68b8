/*
 * Keeps the state behind a screen of expired vouchers: reads them from the router, narrows them to
 * what the member may see, deletes them, and changes the router's automatic cleanup. Reads go
 * through initialize() or fetchUsers() into readUsers(), deletes through runLoading(), and cleanup
 * changes through runToggle(); these set a busy flag, wait, and report through notify(), which
 * emits signals for the parts that changed. Every wait may outlive the view model or a router
 * switch, so the coroutines hold a QPointer to themselves and many also compare generation_, which
 * resetForSwitch() bumps. Inner steps throw their failures, and the wrappers turn them into the
 * error text on screen.
 */
#include "features/users/viewmodel/expired_users_view_model.h"

#include "core/services/router/selected_router.h"
#include "core/services/sales/sales_port.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/outcome_task.h"
#include "core/utils/redact.h"
#include "core/vouchers/voucher_bucket.h"
#include "features/users/model/auto_delete_labels.h"
#include "features/users/service/expired_users_service.h"
#include "features/users/users_log.h"
#include "l10n/app_localizations.h"

#include <QPointer>
#include <QSet>

namespace qm {

namespace expired_users_detail {
namespace {

void logLine(const QString& text) { qCDebug(lcUsers).noquote() << text; }

// A failed step of an action, passed on as the exception the action's envelope reads.
[[noreturn]] void fail(const Failure& failure) { throw AppException(failure.text, failure.kind); }

} // namespace
} // namespace expired_users_detail

// clock_ is built from deps_, not from the moved-from parameter, so deps_ has to stay declared
// before clock_ in the class: members are initialised in declaration order.
ExpiredUsersViewModel::ExpiredUsersViewModel(ExpiredUsersDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : Clock::system()) {
    if (!deps_.sales) {
        noSales_ = std::make_unique<UnknownSalesPort>();
        deps_.sales = noSales_.get();
    }
    onRouterSwitched(deps_.selection, this, [this] { resetForSwitch(); });
    // The new router is open: the screen is read (unless a read runs already).
    if (deps_.selection)
        connect(deps_.selection, &SelectedRouter::opened, this, [this] {
            // On a switch resetForSwitch() has already called initialize(), which may be waiting
            // on the same router now; loading_ tells that and prevents a second read beside it.
            if (!loading_) detach(initialize(), QStringLiteral("ExpiredUsers"));
        });
}

ExpiredUsersViewModel::~ExpiredUsersViewModel() = default;

// Binds the selected router on first use and then sticks to it, so later writes go to the router
// the rows came from even if the selection has moved on. Outside this method, router_ is replaced
// by initialize() and fetchUsers().
std::optional<BoundRouter> ExpiredUsersViewModel::screenRouter() {
    if (!router_ && deps_.router) router_ = deps_.router();
    return router_;
}

void ExpiredUsersViewModel::resetForSwitch() {
    // Bumped before anything else, so that a coroutine still waiting on the old router finds its
    // saved number outdated and drops its reply instead of writing into the cleared state.
    ++generation_;
    left_ = router_;
    users_.clear();
    error_.reset();
    keepError_.reset();
    scopeFailed_ = false;
    autoDeleteEnabled_ = false;
    legacyScheduler_ = false;
    mode_.reset();
    // The old read no longer clears this flag once its generation is outdated, so it has to be
    // cleared here; otherwise the opened handler and fetchUsers() would go on seeing a read in
    // progress.
    loading_ = false;
    toggling_ = false;
    notify();
    // When deps_.router has no handle yet, initialize() returns without setting loading_, and the
    // opened signal connected in the constructor starts the read later.
    detach(initialize(), QStringLiteral("ExpiredUsers"));
}

AutoDeleteInterval ExpiredUsersViewModel::keep() const {
    return deps_.keep ? deps_.keep() : AutoDeleteInterval::kDefault;
}

// Prefers the router the screen is bound to over the selected one, so that ownership and sales
// lookups match the rows being read. Empty when neither is known.
QString ExpiredUsersViewModel::routerId() const {
    if (router_) return router_->id();
    return deps_.ownership.selectedRouterId ? deps_.ownership.selectedRouterId() : QString();
}

// True means stop: the denial is already in error_ and announced, so the caller just returns.
// Callers ask this after their checks for nothing to do, so a request that changes nothing shows
// no denial.
bool ExpiredUsersViewModel::refused(ShopPermission permission) {
    if (deps_.can(permission)) return false;
    error_ = shopPermissionDenied(permission);
    notify();
    return true;
}

// Begins a fresh ownership session and, for anyone but an admin, empties the list so that rows
// from an earlier visit are not shown before ownership is checked again. A keepOwn() still waiting
// holds its own reference to the previous session. It starts no read; initialize() or fetchUsers()
// does that.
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
    // Tests self first, because generation_ belongs to an object that may have been destroyed
    // during the wait. The lambda refers to a local of this coroutine, so it must not be handed to
    // anything that outlives it.
    const auto current = [&self, generation] { return self && self->generation_ == generation; };
    loading_ = true;
    notify();
    // Only wakes the connection; the reads below say what failed.
    co_await expired_users_service::wake(*bound, clock_);
    // Leaves loading_ alone: after a switch the flag belongs to the new router's read.
    if (!current()) co_return;
    co_await checkAutoDeleteStatus();
    if (!current()) co_return;
    co_await readUsers();
    if (!current()) co_return;
    loading_ = false;
    notify();
}

QCoro::Task<> ExpiredUsersViewModel::fetchUsers() {
    // One read at a time: a refresh asked for while a load or a delete is running is dropped, not
    // queued.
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

// Decides the scope first, then reads and filters. It leaves loading_ and notify() to its callers,
// which hold the flag across the whole load. Errors from the router read end here as state and are
// not thrown on.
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
        // Fails closed for sellers: with tracking on they get their own batches, with tracking off
        // everything, and when the lookup threw, t is still unknown and the list is blocked.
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
    try {
        if (!router) throw AppException(kNoRouter);
        const Outcome<QList<ExpiredUser>> read =
            co_await expired_users_service::readExpired(*router, clock_, scope_ == VoucherScope::mine);
        // Checked before the outcome is looked at, so a late failure from the previous router does
        // not become the new router's error.
        if (!current()) co_return;
        if (!read) expired_users_detail::fail(read.failure());
        QList<ExpiredUser> ordered = read.value();
        if (scope_ == VoucherScope::mine) {
            ordered = co_await keepOwn(rid, ordered);
            if (!current()) co_return;
        }
        // Assigned only after filtering has finished, so users_ never holds a seller's unfiltered
        // rows, not even during the ownership wait.
        users_ = ordered;
    } catch (...) {
        // The load's end: the seller's list closes, the admin's shows the error.
        if (!current()) co_return;
        expired_users_detail::logLine(QStringLiteral("Fetch Error: ") + failureText(std::current_exception()));
        // A narrowed list is emptied because its ownership could not be confirmed. In the
        // everything scope the rows already shown stay, with the error beside them.
        if (scope_ == VoucherScope::mine) {
            users_.clear();
            scopeFailed_ = true;
        } else {
            error_ = failureText(std::current_exception());
        }
    }
}

// Collects the distinct batch ids, asks for ownership once for all of them, then filters in the
// original order. If the emails give batches A, A, B and none, ids is [A, B]; with only A owned,
// the first two rows remain. A voucher without a batch id is dropped, since nothing ties it to the
// member. The parameters are copies because they must survive the wait.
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
    const std::optional<BoundRouter> router = screenRouter();
    if (!router) co_return;
    QPointer<ExpiredUsersViewModel> self(this);
    const quint64 generation = generation_;
    const Outcome<AutoDeleteStatus> status = co_await expired_users_service::readAutoDelete(*router, clock_);
    if (!self || self->generation_ != generation) co_return;
    if (!status) {
        // The switch keeps its last state; the log says why.
        expired_users_detail::logLine(QStringLiteral("Check Status Error: ") + status.failure().text);
        co_return;
    }
    legacyScheduler_ = status.value().legacyScheduler;
    // A reply without a mode keeps the one known so far; clearing it would make isForced() answer
    // true.
    if (status.value().mode) mode_ = status.value().mode;
    autoDeleteEnabled_ = status.value().enabled;
    notify();
}

// Throws on failure, which runToggle() relies on. An unset mode is sent as forced, matching
// isForced(). The mode and interval are copied before the wait and no member is touched after it,
// so no check that the view model still lives is needed here.
QCoro::Task<> ExpiredUsersViewModel::sendAutoDelete(bool enabled, bool scriptOnly) {
    const std::optional<BoundRouter> router = screenRouter();
    if (!router) throw AppException(kNoRouter);
    const AutoDeleteMode mode = mode_.value_or(AutoDeleteMode::forced);
    const AutoDeleteInterval interval = keep();
    Outcome<void> done;
    if (scriptOnly)
        done = co_await expired_users_service::writeScript(*router, clock_, mode, interval);
    else
        done = co_await expired_users_service::applyAutoDelete(*router, clock_, enabled, mode, interval);
    if (!done) expired_users_detail::fail(done.failure());
}

// Holds toggling_ from before the action until it succeeds or, after a failure, until the router's
// real state has been read again. Returns true on success and false otherwise; the failure goes
// into error_ instead of being thrown. The action is taken by value so that its captures last
// through the wait.
QCoro::Task<bool> ExpiredUsersViewModel::runToggle(BusyAction action, QString failurePrefix) {
    QPointer<ExpiredUsersViewModel> self(this);
    // What the switch showed before: kept when the read after a failure fails too.
    const bool enabledBefore = autoDeleteEnabled_;
    // A new press tells only its own outcome.
    error_.reset();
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
        autoDeleteEnabled_ = enabledBefore;
    }
    // Placed after the handler because C++ does not allow co_await inside a catch block. The old
    // switch value is already restored, so a successful read corrects it and a failed one leaves
    // it.
    co_await checkAutoDeleteStatus();
    if (!self) co_return false;
    toggling_ = false;
    notify();
    co_return false;
}

QCoro::Task<bool> ExpiredUsersViewModel::setAutoDeleteEnabled(bool enabled) {
    // Looks at toggling_ but not savingKeep_, because changeKeep() calls this while its own saving
    // flag is set; refusing then would block its rewrite of the script.
    if (toggling_) co_return false;
    if (refused(ShopPermission::routerAdmin)) co_return false;
    BusyAction action = [this, enabled] {
        // Set inside the action, not before runToggle(): that method notes the old value first,
        // and setting it earlier would make a failure restore the new value instead.
        autoDeleteEnabled_ = enabled;
        return sendAutoDelete(enabled, false);
    };
    const QString prefix = QStringLiteral("Failed to toggle: ");
    co_return co_await runToggle(std::move(action), prefix);
}

QCoro::Task<bool> ExpiredUsersViewModel::setForced(bool forced) {
    const AutoDeleteMode target = forced ? AutoDeleteMode::forced : AutoDeleteMode::keep;
    if (toggling_ || savingKeep_) co_return false;
    // An unset mode counts as forced, so asking for forced then succeeds without a router write.
    if (target == mode_.value_or(AutoDeleteMode::forced)) co_return true;
    if (refused(ShopPermission::routerAdmin)) co_return false;
    // sendAutoDelete() reads mode_, so the new mode has to be in place before the action runs.
    mode_ = target;
    // With auto-delete on this becomes sendAutoDelete(true, false) and the full setup is applied
    // again in the new mode. With it off it becomes sendAutoDelete(false, true): just the script
    // is written and the cleanup stays off.
    BusyAction action = [this] { return sendAutoDelete(autoDeleteEnabled_, !autoDeleteEnabled_); };
    const QString prefix = QStringLiteral("Failed to change auto-delete: ");
    co_return co_await runToggle(std::move(action), prefix);
}

// Stores the interval first and then, if needed, sends it to the router. The order matters because
// sendAutoDelete() asks keep() for the value. savingKeep_ covers both steps and is cleared on each
// way out while the view model lives, by keepStep() when a step throws.
QCoro::Task<bool> ExpiredUsersViewModel::changeKeep(AutoDeleteInterval interval) {
    if (savingKeep_ || toggling_) co_return false;
    // Compared in seconds: with 90 minutes stored, a choice of 5400 seconds returns true with
    // nothing saved, so applyChoice() can still go on to change the mode.
    if (interval.seconds() == keep().seconds()) co_return true;
    if (refused(ShopPermission::routerAdmin)) co_return false;
    QPointer<ExpiredUsersViewModel> self(this);
    savingKeep_ = true;
    keepError_.reset();
    notify();
    bool saved = false;
    // Without a setKeep function saved stays false, and the change is reported as failed.
    if (deps_.setKeep) {
        // Named first: g++ 12 destroys a temporary made inside a co_await expression twice.
        std::function<QCoro::Task<bool>()> save = [this, interval] { return deps_.setKeep(interval); };
        saved = co_await keepStep(std::move(save));
    }
    if (!self) co_return false;
    if (!saved) {
        keepError_ = deps_.keepSaveError ? deps_.keepSaveError() : std::nullopt;
        savingKeep_ = false;
        notify();
        co_return false;
    }
    // While the cleanup is off or in forced mode the interval is just stored; the next
    // sendAutoDelete() picks it up through keep().
    if (autoDeleteEnabled_ && mode_ == AutoDeleteMode::keep) {
        // Rewrites the script with the new keep time.
        std::function<QCoro::Task<bool>()> rewrite = [this] { return setAutoDeleteEnabled(true); };
        // The interval is already stored at this point and is not rolled back, so false here
        // concerns the router write alone.
        const bool ok = co_await keepStep(std::move(rewrite));
        if (!self) co_return false;
        savingKeep_ = false;
        notify();
        co_return ok;
    }
    savingKeep_ = false;
    notify();
    co_return true;
}

// The step is taken by value, so the closure and what it captured stay in this coroutine's frame
// until the step has finished.
QCoro::Task<bool> ExpiredUsersViewModel::keepStep(std::function<QCoro::Task<bool>()> step) {
    QPointer<ExpiredUsersViewModel> self(this);
    try {
        const bool ok = co_await step();
        co_return ok;
    } catch (...) {
        // Only to end the saving state; the caller gets the failure.
        if (!self) co_return false;
        savingKeep_ = false;
        notify();
        throw;
    }
}

// Turns one dialog choice into the fewest writes. Already in keep mode, changeKeep() alone is
// enough, since it rewrites the script when the cleanup is on. Coming from forced or an unset
// mode, changeKeep() only stores the interval and setForced(false) then writes mode and interval
// together. If storing fails, the mode is not changed.
QCoro::Task<bool> ExpiredUsersViewModel::applyChoice(AutoDeleteChoice choice) {
    if (choice.mode == AutoDeleteMode::forced) co_return co_await setForced(true);
    const AutoDeleteInterval interval = choice.interval.value_or(keep());
    if (mode_ == AutoDeleteMode::keep) co_return co_await changeKeep(interval);
    QPointer<ExpiredUsersViewModel> self(this);
    // These run one after the other because setForced() refuses while savingKeep_ is set.
    if (!co_await changeKeep(interval) || !self) co_return false;
    co_return co_await setForced(false);
}

// Unlike runToggle(), this both shows a failure in error_ and throws it on, so a caller that wants
// a plain result has to wrap it, as deleteOne() and confirmDeleteAll() do with outcomeOf().
QCoro::Task<> ExpiredUsersViewModel::runLoading(BusyAction action, BusyRun run) {
    QPointer<ExpiredUsersViewModel> self(this);
    const quint64 generation = generation_;
    loading_ = true;
    notify();
    try {
        co_await action();
    } catch (...) {
        // The action's end: its failure becomes the screen's error.
        if (!self) co_return;
        error_ = failureText(std::current_exception());
        // After a switch the new router's read owns the busy line.
        if (generation_ == generation) loading_ = false;
        notify();
        throw;
    }
    if (!self) co_return;
    // After a switch resetForSwitch() has started the new router's load, so neither a second read
    // nor the busy flag is this coroutine's business any more.
    if (generation_ != generation) co_return;
    if (run.readUsers) {
        co_await readUsers();
        if (!self) co_return;
    }
    loading_ = false;
    notify();
}

QCoro::Task<> ExpiredUsersViewModel::removeUser(QString id, QString listedOn) {
    if (staleScreen(listedOn)) co_return;
    bool listed = false;
    // users_ is already narrowed to what the member may see, so requiring the id to be in it keeps
    // a seller from deleting someone else's voucher by id.
    for (const ExpiredUser& u : users_) listed = listed || u.id == id;
    if (!listed) co_return;
    if (refused(ShopPermission::voucherDelete)) co_return;
    BusyAction action = [this, id] { return removeListedUser(id); };
    // Default options, so no new read follows: removeListedUser() takes the single row out of
    // users_ itself.
    BusyRun run;
    co_await runLoading(std::move(action), std::move(run));
}

QCoro::Task<> ExpiredUsersViewModel::removeListedUser(QString id) {
    const std::optional<BoundRouter> router = screenRouter();
    if (!router) throw AppException(kNoRouter);
    QPointer<ExpiredUsersViewModel> self(this);
    const quint64 generation = generation_;
    const Outcome<void> removed = co_await expired_users_service::removeUser(*router, clock_, id);
    // Thrown without touching a member, so it is fine even when the view model is gone;
    // runLoading() checks that before storing the text.
    if (!removed) expired_users_detail::fail(removed.failure());
    // Another router's list is shown by now: its voucher of the same id stays.
    if (!self || generation_ != generation) co_return;
    users_.removeIf([&id](const ExpiredUser& u) { return u.id == id; });
}

// Takes the router id noted before a question or on listing a row, and compares it with the
// current and the last left router. Callers must note that id before their first wait, otherwise a
// switch during the wait goes unnoticed.
bool ExpiredUsersViewModel::staleScreen(const QString& readOn) {
    const std::optional<QString> stale = staleRowRefusal(readOn, router_, left_);
    if (!stale) return false;
    error_ = stale;
    notify();
    return true;
}

QString ExpiredUsersViewModel::screenRouterId() const { return router_ ? router_->id() : QString(); }

QCoro::Task<> ExpiredUsersViewModel::deleteAllUsers(QString listedOn) {
    if (staleScreen(listedOn)) co_return;
    // The script gets no list of ids and is not limited to the rows on screen, so it must not run
    // for a member who sees only their own batches.
    if (scope_ != VoucherScope::everything) co_return;
    if (refused(ShopPermission::voucherDelete)) co_return;
    BusyAction action = [this] { return runDeleteAllScript(); };
    // The script does not say which vouchers went, so the list has to be read again.
    BusyRun run{true};
    co_await runLoading(std::move(action), std::move(run));
}

QCoro::Task<> ExpiredUsersViewModel::runDeleteAllScript() {
    const std::optional<BoundRouter> router = screenRouter();
    if (!router) throw AppException(kNoRouter);
    const Outcome<void> ran = co_await expired_users_service::deleteAllExpired(*router, clock_);
    if (!ran) expired_users_detail::fail(ran.failure());
}

// Compares a snapshot of the state with the previous one and emits one signal per changed group,
// so callers may call it freely after any change. keep() comes from deps_, so an interval changed
// elsewhere is noticed at the next call. The very first call emits autoDeleteChanged, as
// seen_.keep is still empty.
void ExpiredUsersViewModel::notify() {
    // Filled by position, so the order must match the fields of Seen; swapping two of the bools
    // would still compile and raise the wrong signal.
    Seen now{users_, scope_,     scopeFailed_,       loading_,         toggling_, savingKeep_,
             error_, keepError_, autoDeleteEnabled_, legacyScheduler_, mode_,     keep()};
    const bool rows = now.users != seen_.users || now.scope != seen_.scope || now.scopeFailed != seen_.scopeFailed;
    const bool busy =
        now.loading != seen_.loading || now.toggling != seen_.toggling || now.savingKeep != seen_.savingKeep;
    const bool error = now.error != seen_.error || now.keepError != seen_.keepError;
    const bool autoDelete =
        now.enabled != seen_.enabled || now.legacy != seen_.legacy || now.mode != seen_.mode || now.keep != seen_.keep;
    // Stored before emitting, so a slot that leads back into notify() compares with the new state
    // and does not emit the same change again. The flags above are worked out first because now is
    // moved from here.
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

// Forced mode ignores the interval. A keep choice without an interval counts as a change here even
// when the mode is already keep; applyChoice() then fills in keep(), and changeKeep() finds it
// equal and returns true without saving.
bool ExpiredUsersViewModel::choiceKeepsMethod(const AutoDeleteChoice& choice, AutoDeleteMode mode,
                                              AutoDeleteInterval keep) {
    if (choice.mode != mode) return false;
    return mode == AutoDeleteMode::forced || choice.interval == keep;
}

// A failure prefers the stored save error and falls back to a general text. On success a choice
// without an interval is described with the keep value from before the dialog.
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
    // The router the switch was read from, before the question: a switch meanwhile refuses the change.
    const QString readOn = screenRouterId();
    if (on) {
        const bool yes = co_await ask(enableQuestion());
        if (!self || !yes) co_return std::nullopt;
    }
    // A refusal for a switched router is false, not none: the user did agree, and error_ says why
    // nothing was changed.
    if (staleScreen(readOn)) co_return false;
    const bool ok = co_await setAutoDeleteEnabled(on);
    co_return ok;
}

QCoro::Task<std::optional<ExpiredUsersViewModel::MethodOutcome>>
ExpiredUsersViewModel::chooseMethod(AutoDeleteChoice choice, AutoDeleteMode mode, AutoDeleteInterval keep,
                                    AutoDeleteAsk ask) {
    QPointer<ExpiredUsersViewModel> self(this);
    // Comes before the question, so picking the current method again asks nothing and writes
    // nothing.
    if (choiceKeepsMethod(choice, mode, keep)) co_return std::nullopt;
    const QString readOn = screenRouterId();
    if (choice.mode == AutoDeleteMode::forced) {
        const bool yes = co_await ask(forcedQuestion());
        if (!self || !yes) co_return std::nullopt;
    }
    // staleScreen() has just set error_, so the message carries the refusal text.
    if (staleScreen(readOn)) co_return MethodOutcome{false, error_.value_or(QString())};
    const bool ok = co_await applyChoice(choice);
    if (!self) co_return std::nullopt;
    co_return MethodOutcome{ok, choiceOutcomeText(ok, choice, keep)};
}

QCoro::Task<std::optional<ExpiredUsersViewModel::MethodOutcome>> ExpiredUsersViewModel::pickMethod(AutoDeletePick pick,
                                                                                                   AutoDeleteAsk ask) {
    QPointer<ExpiredUsersViewModel> self(this);
    const AutoDeleteMode mode = mode_.value_or(AutoDeleteMode::forced);
    const AutoDeleteInterval before = keep();
    // The router the method was read from, before the dialog: a switch meanwhile refuses the choice.
    const QString readOn = screenRouterId();
    const std::optional<AutoDeleteChoice> choice = co_await pick(mode, before);
    if (!self || !choice) co_return std::nullopt;
    // Has to be checked here: chooseMethod() notes the router id anew after the dialog has closed
    // and would miss a switch made while it was open. A choice that changes nothing skips the
    // check, so it raises no error and ends as none.
    if (!choiceKeepsMethod(*choice, mode, before) && staleScreen(readOn))
        co_return MethodOutcome{false, error_.value_or(QString())};
    const std::optional<MethodOutcome> outcome = co_await chooseMethod(*choice, mode, before, std::move(ask));
    co_return outcome;
}

QCoro::Task<std::optional<bool>> ExpiredUsersViewModel::confirmDeleteAll(AutoDeleteQuestion question,
                                                                         AutoDeleteAsk ask) {
    QPointer<ExpiredUsersViewModel> self(this);
    // The router the list was read from, before the question: a switch meanwhile refuses the delete.
    const QString listedOn = screenRouterId();
    const bool yes = co_await ask(std::move(question));
    if (!self || !yes) co_return std::nullopt;
    const Outcome<void> done = co_await outcomeOf(deleteAllUsers(listedOn));
    if (!self) co_return std::nullopt;
    // A refused permission or a switched router makes deleteAllUsers() return normally with only
    // error_ set, so ok() alone would report success. A failed read after the script also shows up
    // here through error_.
    co_return done.ok() && !error_;
}

// The voucher is taken by value because removeListedUser() erases its row from users_, which would
// leave a reference into that list dangling.
QCoro::Task<bool> ExpiredUsersViewModel::deleteOne(ExpiredUser user) {
    QPointer<ExpiredUsersViewModel> self(this);
    // The router the voucher was listed on: a switch meanwhile refuses the delete.
    const QString listedOn = screenRouterId();
    const Outcome<void> done = co_await outcomeOf(removeUser(user.id, listedOn));
    if (!self) co_return false;
    co_return done.ok() && !error_;
}

} // namespace qm

/*
 * Keeps a router's active sessions as two lists: allUsers as read, and scopedUsers, the part the
 * signed-in person may see. fetchActiveUsers fills the first, applyScope derives the second from
 * sale tracking, admin rights and batch ownership, and activeUsers() applies the port filter on
 * the way out. Screen state lives in shown_, and notify() turns its changes into signals. The kick
 * actions pass refused and staleRow, then run inside runBusy, which turns exceptions into error
 * text. Around waits, a QPointer detects a destroyed object and generation_ a router switch.
 */
#include "features/users/viewmodel/active_users_view_model.h"

#include "core/scripts/port_labels.h"
#include "core/services/router/selected_router.h"
#include "core/services/sales/sales_port.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"
#include "core/utils/failure_text.h"
#include "core/utils/redact.h"
#include "core/vouchers/voucher_bucket.h"
#include "features/users/service/active_sessions_service.h"
#include "features/users/users_log.h"

#include <QPointer>
#include <QSet>

namespace qm {

namespace active_users_detail {
namespace {

// noquote() writes the text bare; otherwise qCDebug puts a QString in quotes and escapes it.
void logLine(const QString& text) { qCDebug(lcUsers).noquote() << text; }

// A failed step of an action, passed on as the exception the action's envelope reads.
[[noreturn]] void fail(const Failure& failure) { throw AppException(failure.text, failure.kind); }

// Trims, lower-cases and turns blank into nullopt, so setCreatorFilter takes " ANN " and "ann" as
// the same filter and "  " as no filter.
std::optional<QString> normalisedEmail(const std::optional<QString>& e) {
    if (!e) return std::nullopt;
    const QString t = e->trimmed().toLower();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

// Keeps the first occurrence of a name, in list order, and skips empty ones: a, b, a and "" give
// a, b. A user with two sessions is thus asked about once.
QStringList uniqueNames(const QList<ActiveUser>& sessions) {
    QStringList out;
    QSet<QString> seen;
    for (const ActiveUser& s : sessions) {
        if (s.user.isEmpty() || seen.contains(s.user)) continue;
        seen.insert(s.user);
        out << s.user;
    }
    return out;
}

QStringList sessionIds(const QList<ActiveUser>& sessions) {
    QStringList out;
    for (const ActiveUser& s : sessions)
        if (!s.id.isEmpty()) out << s.id;
    return out;
}

} // namespace
} // namespace active_users_detail

ActiveUsersViewModel::ActiveUsersViewModel(SelectedRouter& router, const MembershipScopes& scopes, SalesPort* sales,
                                           QObject* parent)
    : ActiveUsersViewModel(routerScreenDeps<ActiveUsersDeps>(router, scopes, sales), parent) {}

// clock_ is read from deps_, not from the parameter, which has been moved from by then. The body
// fills in a missing sales port and comment writer, so the methods can use both without a null
// check.
ActiveUsersViewModel::ActiveUsersViewModel(ActiveUsersDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)), clock_(deps_.clock ? *deps_.clock : Clock::system()) {
    if (!deps_.sales) {
        // noSales_ owns the fallback port, while deps_.sales is a plain pointer to it.
        noSales_ = std::make_unique<UnknownSalesPort>();
        deps_.sales = noSales_.get();
    }
    if (!deps_.setComment) {
        // The permission check is copied into the lambda instead of capturing this, so the stored
        // function does not depend on the view model's lifetime.
        const std::function<bool(ShopPermission)> can = deps_.can;
        deps_.setComment = [can](BoundRouter router, QString port, QString name) {
            return active_sessions_service::setPortName(std::move(router), std::move(port), std::move(name), can);
        };
    }
    onRouterSwitched(deps_.selection, this, [this] { resetForSwitch(); });
    // The new router is open: its list is read (unless a read runs already).
    if (deps_.selection)
        connect(deps_.selection, &SelectedRouter::opened, this, [this] {
            if (!shown_.loading) detach(fetchActiveUsers(), QStringLiteral("ActiveUsers"));
        });
}

// Drops what belonged to the router being left, tells the screen, and starts a read for the new
// one. If the new router is not available yet that read returns at once, and the opened signal
// starts another.
void ActiveUsersViewModel::resetForSwitch() {
    // Raised first: a read still waiting compares its saved number with this one, so a read begun
    // at 4 finds 5 when it resumes and leaves the new state alone.
    ++generation_;
    // Must come before the fetch below, which overwrites router_: left_ keeps the router that the
    // old rows came from for staleRowRefusal.
    left_ = router_;
    shown_.allUsers.clear();
    shown_.scopedUsers.clear();
    shown_.portNames.clear();
    batchOfUser_.clear();
    shown_.creatorFilter.reset();
    shown_.portFilter.reset();
    shown_.error.reset();
    shown_.notice.reset();
    shown_.progress.reset();
    // The read being abandoned may have left loading set. Without this reset fetchActiveUsers
    // would stop at its loading check and the new list would not be read.
    shown_.loading = false;
    notify();
    detach(fetchActiveUsers(), QStringLiteral("ActiveUsers"));
}

ActiveUsersViewModel::~ActiveUsersViewModel() = default;

// The list's own router: once another is selected its channel refuses, naming
// it. Before any list, the selected router now.
BoundRouter ActiveUsersViewModel::requireRouter() const {
    const std::optional<BoundRouter> router = router_ ? router_ : deps_.router ? deps_.router() : std::nullopt;
    if (!router) throw AppException(kNoChannel);
    return *router;
}

// Follows the router of the list and not the current selection, so cache keys match the rows on
// screen. Before the first read it falls back to the selected id, or to an empty string if there
// is no callback.
QString ActiveUsersViewModel::routerId() const {
    if (router_) return router_->id();
    return deps_.ownership.selectedRouterId ? deps_.ownership.selectedRouterId() : QString();
}

// Joins router id and name with a line break, so the same code on routers r1 and r2 has two
// entries. creatorOfBatch uses the same form with a batch id as the second part; the places that
// join the key by hand must stay in step with this.
QString ActiveUsersViewModel::batchKey(const QString& name) const { return routerId() + QLatin1Char('\n') + name; }

// Gives nullopt both for a name not read yet and for one read and found without a batch. Code that
// must tell these apart asks batchOfUser_.contains(), as endAllSessionsAndVouchers does.
std::optional<QString> ActiveUsersViewModel::batchOf(const QString& name) const {
    return batchOfUser_.value(batchKey(name));
}

std::optional<QString> ActiveUsersViewModel::signedInEmail() const {
    return deps_.ownership.signedInEmail ? deps_.ownership.signedInEmail() : std::nullopt;
}

// The port filter is applied here and scopedUsers stays whole, so setting or clearing that filter
// needs no router read.
QList<ActiveUser> ActiveUsersViewModel::activeUsers() const {
    if (!shown_.portFilter) return shown_.scopedUsers;
    QList<ActiveUser> out;
    for (const ActiveUser& u : shown_.scopedUsers)
        if (u.port == *shown_.portFilter) out << u;
    return out;
}

bool ActiveUsersViewModel::showingOwnOnly() const {
    return shown_.scope == VoucherScope::mine &&
           (!shown_.creatorFilter || isOwnBatch(shown_.creatorFilter, signedInEmail()));
}

// Goes from user to batch, then from batch to creator. A creator that was not fetched yet comes
// out of value() as an empty string and ends as nullopt, the same as a blank one.
std::optional<QString> ActiveUsersViewModel::creatorOf(const QString& user) const {
    const auto batch = batchOf(user);
    if (!batch) return std::nullopt;
    const QString c = shown_.creatorOfBatch.value(routerId() + QLatin1Char('\n') + *batch).trimmed().toLower();
    if (c.isEmpty()) return std::nullopt;
    return c;
}

std::optional<QString> ActiveUsersViewModel::portNameOf(const QString& port) const {
    const auto it = shown_.portNames.constFind(port);
    if (it == shown_.portNames.cend()) return std::nullopt;
    return *it;
}

// Begins a visit with a new ownership session and no filters. It neither reads nor notifies, so
// the rows stay as they are until the next fetch.
void ActiveUsersViewModel::startScreen() {
    ownerSession_ = std::make_shared<BatchOwnerSession>();
    shown_.creatorFilter.reset();
    shown_.portFilter.reset();
    // A code may have been reused for another batch since the last visit.
    batchOfUser_.clear();
}

// Reads the sessions, narrows them through applyScope, and ends with either rows or an error. With
// no router, or while loading is set, it returns at once and changes nothing. After a switch it
// leaves without clearing loading, because that flag then belongs to the newer read.
QCoro::Task<> ActiveUsersViewModel::fetchActiveUsers() {
    const std::optional<BoundRouter> bound = deps_.router ? deps_.router() : std::nullopt;
    if (!bound || shown_.loading) co_return;
    const BoundRouter router = *bound;
    // The view model can be gone when a reply resumes this, or another router
    // selected: nothing is touched then.
    QPointer<ActiveUsersViewModel> self(this);
    const quint64 generation = generation_;
    // Captures the local QPointer by reference, which works because both live in this coroutine's
    // frame. self is tested first, so generation_ is not read from a destroyed object.
    const auto current = [&self, generation] { return self && self->generation_ == generation; };
    // Set before the wait, so that routerId() and the cache keys built in applyScope name the
    // router being read.
    router_ = bound;
    shown_.loading = true;
    shown_.error.reset();
    shown_.scopeFailed = false;
    notify();
    try {
        const Outcome<ActiveSessionsRead> read = co_await active_sessions_service::readSessions(router);
        if (!current()) co_return;
        // The throw lands in the catch below, so a failed outcome and an exception end the same
        // way: error text and empty lists.
        if (!read) active_users_detail::fail(read.failure());
        shown_.allUsers = read.value().sessions;
        // With no sessions there is nothing to label, and the port names from the previous read
        // are kept.
        if (!shown_.allUsers.isEmpty()) {
            shown_.portNames = read.value().portNames;
            if (read.value().portsUnnamed && !portsWarned_) {
                portsWarned_ = true;
                active_users_detail::logLine(*read.value().portsUnnamed);
            }
        }
        co_await applyScope(router);
        if (!current()) co_return;
        dropStalePortFilter();
    } catch (...) {
        // The load's end: no channel or a failed read becomes the screen's error.
        if (!current()) co_return;
        const QString text = failureText(std::current_exception());
        shown_.error = text;
        active_users_detail::logLine(QStringLiteral("Fetch Active Users Error: ") + text);
        shown_.allUsers.clear();
        shown_.scopedUsers.clear();
    }
    shown_.loading = false;
    notify();
}

// allUsers is kept, so a later applyScope can try again without another session read. scopeFailed
// tells this empty list from one that simply has no sessions.
void ActiveUsersViewModel::closeForOwnership() {
    shown_.scopedUsers.clear();
    shown_.scopeFailed = true;
}

// Settles the scope first and looks up batch owners just for scope mine; the other two scopes are
// done without asking. The router is taken by value because it is used after a wait.
QCoro::Task<> ActiveUsersViewModel::applyScope(BoundRouter router) {
    QPointer<ActiveUsersViewModel> self(this);
    // Another router selected meanwhile: its own read sets the scope.
    const quint64 generation = generation_;
    const auto current = [&self, generation] { return self && self->generation_ == generation; };
    shown_.scopeFailed = false;
    shown_.shopAdmin = deps_.ownership.isAdmin ? deps_.ownership.isAdmin() : false;
    const QString rid = routerId();
    SaleTracking tracking = SaleTracking::unknown;
    try {
        tracking = co_await deps_.sales->trackingState(rid);
    } catch (...) {
        // An unread switch is "unknown"; the scope decides on that.
        tracking = SaleTracking::unknown;
    }
    if (!current()) co_return;
    shown_.saleTracking = tracking;
    // An admin sees everything unless tracking is on and a creator is picked. A seller sees their
    // own rows with tracking on, everything with it off, and nothing while it is unknown. A failed
    // tracking read therefore leaves an admin the full list and blocks a seller's.
    if (shown_.shopAdmin)
        shown_.scope = shown_.saleTracking == SaleTracking::on && shown_.creatorFilter ? VoucherScope::mine
                                                                                       : VoucherScope::everything;
    else
        shown_.scope = shown_.saleTracking == SaleTracking::on    ? VoucherScope::mine
                       : shown_.saleTracking == SaleTracking::off ? VoucherScope::everything
                                                                  : VoucherScope::blocked;
    if (shown_.scope == VoucherScope::everything) {
        shown_.scopedUsers = shown_.allUsers;
        co_return;
    }
    if (shown_.scope == VoucherScope::blocked) {
        closeForOwnership();
        co_return;
    }
    try {
        const QStringList names = active_users_detail::uniqueNames(shown_.allUsers);
        co_await learnBatches(router, names);
        if (!current()) co_return;
        QStringList ids;
        // Batches are gathered without repeats: two users in b1 and one in b2 make two ids. Names
        // without a batch add nothing.
        for (const QString& n : names)
            if (const auto b = batchOf(n); b && !ids.contains(*b)) ids << *b;
        // An admin's rows are matched to the picked creator, which scope mine requires for an
        // admin; a seller's rows go by the signed-in email, whatever the filter holds.
        const std::optional<QString> email = shown_.shopAdmin ? shown_.creatorFilter : signedInEmail();
        const auto session = ownerSession_; // kept alive through the wait
        const QSet<QString> own = co_await deps_.ownership.batchesOf(rid, ids, session.get(), email);
        if (!current()) co_return;
        // If own holds b1, a session in b1 stays and one in b2 goes. A session without a batch
        // goes too, since no owner can be shown for it.
        QList<ActiveUser> out;
        for (const ActiveUser& u : shown_.allUsers)
            if (const auto b = batchOf(u.user); b && own.contains(*b)) out << u;
        shown_.scopedUsers = out;
    } catch (...) {
        // An unchecked owner closes the list to the seller rather than show others' users.
        if (!current()) co_return;
        active_users_detail::logLine(QStringLiteral("Active users ownership filter failed: ") +
                                     failureText(std::current_exception()));
        closeForOwnership();
    }
}

// Fills batchOfUser_ for the names it lacks. A cached name, with or without a batch, is not asked
// again, so a caller that wants a fresh answer removes the entry first. A failed read throws and
// leaves the cache as it was.
QCoro::Task<> ActiveUsersViewModel::learnBatches(BoundRouter router, QStringList names) {
    QStringList todo;
    QSet<QString> seen;
    for (const QString& n : names) {
        if (n.isEmpty() || seen.contains(n) || batchOfUser_.contains(batchKey(n))) continue;
        seen.insert(n);
        todo << n;
    }
    if (todo.isEmpty()) co_return;
    // Taken before the wait, so the answers are filed under the router that was asked, even if
    // routerId() has moved on by then.
    const QString rid = routerId();
    QPointer<ActiveUsersViewModel> self(this);
    const Outcome<QHash<QString, std::optional<QString>>> found =
        co_await active_sessions_service::readBatches(router, todo);
    if (!self) co_return;
    if (!found) active_users_detail::fail(found.failure());
    for (auto it = found.value().cbegin(); it != found.value().cend(); ++it)
        batchOfUser_.insert(rid + QLatin1Char('\n') + it.key(), it.value());
}

// Clears a filter whose port portCounts() no longer lists, so the view is not held to a port that
// has gone. It does not notify; both callers do so soon after.
void ActiveUsersViewModel::dropStalePortFilter() {
    if (!shown_.portFilter) return;
    for (const ActivePortCount& c : portCounts())
        if (c.port == *shown_.portFilter) return;
    shown_.portFilter.reset();
}

// Applies the scope again to the sessions already read, without a new session read. The same
// filter, or a call while loading is set, is ignored without a word, so a creator picked during a
// load is not remembered.
QCoro::Task<> ActiveUsersViewModel::setCreatorFilter(std::optional<QString> email) {
    const auto e = active_users_detail::normalisedEmail(email);
    if (e == shown_.creatorFilter || shown_.loading) co_return;
    shown_.creatorFilter = e;
    QPointer<ActiveUsersViewModel> self(this);
    shown_.loading = true;
    notify();
    try {
        const BoundRouter router = requireRouter();
        co_await applyScope(router);
        if (!self) co_return;
        dropStalePortFilter();
    } catch (...) {
        // The refresh's end: the state is reset and the failure passed on to the caller.
        if (!self) co_return;
        shown_.loading = false;
        notify();
        throw;
    }
    shown_.loading = false;
    notify();
}

void ActiveUsersViewModel::setPortFilter(std::optional<QString> port) {
    if (port == shown_.portFilter) return;
    shown_.portFilter = std::move(port);
    notify();
}

// Refusals and failures are thrown to the caller, not put into shown_.error as the kick actions
// do. setComment gets the name as given, while the screen shows the form cleanPortComment returns.
QCoro::Task<> ActiveUsersViewModel::setPortName(QString port, QString name, QString listedOn) {
    if (const std::optional<QString> stale = staleRowRefusal(listedOn, router_, left_))
        throw AppException(*stale, FailureKind::routerSwitched);
    const BoundRouter router = requireRouter();
    QPointer<ActiveUsersViewModel> self(this);
    const quint64 generation = generation_;
    const Outcome<void> written = co_await deps_.setComment(router, port, name);
    if (!written) active_users_detail::fail(written.failure());
    // Another router's list is shown by now: its port of the same name keeps its own name.
    if (!self || generation_ != generation) co_return;
    const QString cleaned = cleanPortComment(name);
    QHash<QString, QString> names = shown_.portNames;
    // A name that is empty after cleaning removes the entry, so portNameOf gives nullopt for the
    // port and not an empty label.
    if (cleaned.isEmpty())
        names.remove(port);
    else
        names.insert(port, cleaned);
    shown_.portNames = names;
    notify();
}

// Counts over allUsers, not over the scoped rows. learnBatches leads from users to batches,
// creatorsOf from batches to creators, and countSessionsByCreator joins the two. If the view model
// is gone after a wait, the result is an empty list.
QCoro::Task<QList<ActiveCreatorCount>> ActiveUsersViewModel::creatorCounts() {
    const BoundRouter router = requireRouter();
    QPointer<ActiveUsersViewModel> self(this);
    const QStringList names = active_users_detail::uniqueNames(shown_.allUsers);
    co_await learnBatches(router, names);
    if (!self) co_return QList<ActiveCreatorCount>{};
    QStringList ids;
    QHash<QString, std::optional<QString>> batches;
    for (const QString& n : names) {
        const auto b = batchOf(n);
        // Users without a batch are stored as nullopt, so the counting function is told about them
        // as well.
        batches.insert(n, b);
        if (b && !ids.contains(*b)) ids << *b;
    }
    const QString rid = routerId();
    const auto session = ownerSession_; // kept alive through the wait
    const QMap<QString, QString> creators = co_await deps_.ownership.creatorsOf(rid, ids, session.get());
    if (!self) co_return QList<ActiveCreatorCount>{};
    QHash<QString, QString> byBatch;
    for (auto it = creators.cbegin(); it != creators.cend(); ++it) {
        shown_.creatorOfBatch.insert(rid + QLatin1Char('\n') + it.key(), it.value());
        byBatch.insert(it.key(), it.value());
    }
    co_return countSessionsByCreator(shown_.allUsers, batches, byBatch);
}

// Asks just for batches that creatorOfBatch lacks: with b1 known and users in b1 and b2, the
// request holds b2. A batch that the answer leaves out is not stored, so the next call asks for it
// again.
QCoro::Task<> ActiveUsersViewModel::resolveCreators(QStringList names) {
    QPointer<ActiveUsersViewModel> self(this);
    try {
        const BoundRouter router = requireRouter();
        co_await learnBatches(router, names);
        if (!self) co_return;
        const QString rid = routerId();
        QStringList ids;
        for (const QString& n : names) {
            const auto b = batchOf(n);
            if (b && !ids.contains(*b) && !shown_.creatorOfBatch.contains(rid + QLatin1Char('\n') + *b)) ids << *b;
        }
        if (ids.isEmpty()) co_return;
        const auto session = ownerSession_; // kept alive through the wait
        const QMap<QString, QString> creators = co_await deps_.ownership.creatorsOf(rid, ids, session.get());
        if (!self) co_return;
        for (auto it = creators.cbegin(); it != creators.cend(); ++it)
            shown_.creatorOfBatch.insert(rid + QLatin1Char('\n') + it.key(), it.value());
        notify();
    } catch (...) {
        // The creators are extra columns; the list shows without them.
        active_users_detail::logLine(QStringLiteral("Active users creator lookup failed: ") +
                                     failureText(std::current_exception()));
    }
}

// Reports the first missing permission: with usersManage held and voucherDelete not, the error
// speaks of voucherDelete. Error and signal are handled here, so callers simply return on true.
bool ActiveUsersViewModel::refused(std::initializer_list<ShopPermission> permissions) {
    for (ShopPermission p : permissions) {
        if (!deps_.can(p)) {
            shown_.error = shopPermissionDenied(p);
            shown_.notice.reset();
            notify();
            return true;
        }
    }
    return false;
}

// The row must leave both lists. scopedUsers is what the screen reads, but applyScope rebuilds it
// from allUsers, so a row left there would come back with the next creator filter.
void ActiveUsersViewModel::removeSession(const QString& id) {
    auto drop = [&id](QList<ActiveUser>& list) { list.removeIf([&id](const ActiveUser& u) { return u.id == id; }); };
    drop(shown_.scopedUsers);
    drop(shown_.allUsers);
}

// Sets loading around an action and turns what it throws into shown_.error, so callers get no
// exception from it. action is a by-value parameter and stays in this coroutine's frame during the
// wait, together with what its lambda captured.
QCoro::Task<> ActiveUsersViewModel::runBusy(BusyAction action, BusyRun run) {
    QPointer<ActiveUsersViewModel> self(this);
    const quint64 generation = generation_;
    shown_.loading = true;
    shown_.error.reset();
    shown_.notice.reset();
    // An action without an opening text leaves progress untouched; kickAndRemoveAll does this and
    // sets its texts step by step.
    if (run.progress) shown_.progress = run.progress;
    notify();
    try {
        co_await action();
    } catch (...) {
        // The action's end: its failure becomes the screen's error with the action's prefix.
        if (self) {
            shown_.error = run.failurePrefix + failureText(std::current_exception());
            shown_.notice.reset();
        }
    }
    if (!self) co_return;
    // After a switch the new router's read owns the busy line.
    if (generation_ == generation) {
        if (run.endsProgress) shown_.progress.reset();
        shown_.loading = false;
    }
    notify();
}

// The same check as in setPortName, but a refusal goes to shown_.error instead of being thrown.
bool ActiveUsersViewModel::staleRow(const QString& listedOn) {
    const std::optional<QString> refusal = staleRowRefusal(listedOn, router_, left_);
    if (!refusal) return false;
    shown_.error = refusal;
    shown_.notice.reset();
    notify();
    return true;
}

// Permission is checked before the stale row, and || stops at the first refusal, so one of the two
// messages is set and not both.
QCoro::Task<> ActiveUsersViewModel::kick(QString sessionId, QString listedOn) {
    if (refused({ShopPermission::usersManage}) || staleRow(listedOn)) co_return;
    BusyAction action = [this, sessionId] { return endSession(sessionId); };
    BusyRun busy;
    co_await runBusy(std::move(action), std::move(busy));
}

QCoro::Task<> ActiveUsersViewModel::endSession(QString sessionId) {
    const BoundRouter router = requireRouter();
    QPointer<ActiveUsersViewModel> self(this);
    const quint64 generation = generation_;
    const Outcome<void> ended = co_await active_sessions_service::endSession(router, sessionId);
    if (!self) co_return;
    if (!ended) active_users_detail::fail(ended.failure());
    // Another router's list is shown by now: its session of the same id stays.
    if (generation_ != generation) co_return;
    removeSession(sessionId);
}

QCoro::Task<> ActiveUsersViewModel::kickAndRemove(QString sessionId, QString user, QString listedOn) {
    if (refused({ShopPermission::usersManage, ShopPermission::voucherDelete}) || staleRow(listedOn)) co_return;
    BusyAction action = [this, sessionId, user] { return endSessionAndVoucher(sessionId, user); };
    BusyRun busy;
    co_await runBusy(std::move(action), std::move(busy));
}

QCoro::Task<> ActiveUsersViewModel::endSessionAndVoucher(QString sessionId, QString user) {
    const BoundRouter router = requireRouter();
    QPointer<ActiveUsersViewModel> self(this);
    const quint64 generation = generation_;
    const Outcome<bool> ended = co_await active_sessions_service::endSessionAndVoucher(router, sessionId, user);
    if (!self) co_return;
    if (!ended) active_users_detail::fail(ended.failure());
    if (generation_ != generation) co_return;
    // A true value means the name was no voucher: its session ended and the account stayed.
    // runBusy clears the notice before the action starts and not after a success, so this text
    // remains on screen.
    if (ended.value())
        shown_.notice = user + QStringLiteral(" is not a voucher: it was logged out and the account was kept.");
    removeSession(sessionId);
}

QCoro::Task<> ActiveUsersViewModel::kickAll(QString listedOn) {
    if (refused({ShopPermission::usersManage}) || staleRow(listedOn)) co_return;
    if (shown_.scopedUsers.isEmpty()) co_return;
    // endAllSessions takes its ids from allUsers, which can hold more than the rows on screen, so
    // a narrowed view is refused instead of ending sessions the user cannot see.
    if (isNarrowed()) {
        shown_.error = kNarrowedRefusal;
        notify();
        co_return;
    }
    BusyAction action = [this] { return endAllSessions(); };
    // The values are the failure prefix, the opening progress text, and whether runBusy clears the
    // progress at the end.
    BusyRun busy{QStringLiteral("Kick all failed: "), QStringLiteral("Ending all sessions..."), true};
    co_await runBusy(std::move(action), std::move(busy));
}

QCoro::Task<> ActiveUsersViewModel::endAllSessions() {
    const BoundRouter router = requireRouter();
    QPointer<ActiveUsersViewModel> self(this);
    const QString script = tempScriptName();
    const QStringList listed = active_users_detail::sessionIds(shown_.allUsers);
    const quint64 generation = generation_;
    const Outcome<void> ended = co_await active_sessions_service::endAllSessions(router, script, listed);
    if (!self) co_return;
    if (!ended) active_users_detail::fail(ended.failure());
    if (generation_ != generation) co_return;
    shown_.scopedUsers.clear();
    shown_.allUsers.clear();
}

QCoro::Task<> ActiveUsersViewModel::kickAndRemoveAll(QString listedOn) {
    if (refused({ShopPermission::usersManage, ShopPermission::voucherDelete}) || staleRow(listedOn)) co_return;
    if (shown_.scopedUsers.isEmpty()) co_return;
    if (isNarrowed()) {
        shown_.error = kNarrowedRefusal;
        notify();
        co_return;
    }
    BusyAction action = [this] { return endAllSessionsAndVouchers(); };
    BusyRun busy{QStringLiteral("Kick & remove all failed: "), std::nullopt, true};
    co_await runBusy(std::move(action), std::move(busy));
}

// Works in three steps on the router: read the batch markers, end the sessions, remove the
// vouchers. A failure throws and skips the later steps, so no voucher is removed if ending the
// sessions failed.
QCoro::Task<> ActiveUsersViewModel::endAllSessionsAndVouchers() {
    const BoundRouter router = requireRouter();
    QPointer<ActiveUsersViewModel> self(this);
    const QStringList names = active_users_detail::uniqueNames(shown_.scopedUsers);
    const quint64 generation = generation_;
    // Fresh batch markers: only vouchers are removed.
    for (const QString& n : names) batchOfUser_.remove(batchKey(n));
    co_await learnBatches(router, names);
    if (!self) co_return;
    QStringList vouchers;
    int accounts = 0;
    // Say a has batch b1, b was read without a batch, and c is missing from the answer: vouchers
    // gets a, accounts becomes 1, and c counts as neither, so it is not removed.
    for (const QString& n : names) {
        const QString key = batchKey(n);
        if (!batchOfUser_.contains(key)) continue;
        if (batchOfUser_.value(key))
            vouchers << n;
        else
            ++accounts;
    }
    shown_.progress = QStringLiteral("Ending all sessions...");
    notify();
    const QString endScript = tempScriptName();
    const QStringList listed = active_users_detail::sessionIds(shown_.allUsers);
    const Outcome<void> ended = co_await active_sessions_service::endAllSessions(router, endScript, listed);
    if (!self) co_return;
    if (!ended) active_users_detail::fail(ended.failure());
    // If no name carries a batch there is nothing to remove, and the second script is not run.
    if (!vouchers.isEmpty()) {
        shown_.progress = QStringLiteral("Removing %1 vouchers...").arg(vouchers.size());
        notify();
        const QString removeScript = tempScriptName();
        const Outcome<void> removed = co_await active_sessions_service::removeVouchers(router, removeScript, vouchers);
        if (!self) co_return;
        if (!removed) active_users_detail::fail(removed.failure());
    }
    if (generation_ != generation) co_return;
    shown_.scopedUsers.clear();
    shown_.allUsers.clear();
    if (accounts > 0) shown_.notice = QStringLiteral("%1 hand-made account(s) were logged out and kept.").arg(accounts);
}

// Made from clock_ in milliseconds: at 5000 the name is qm_active_5000.
QString ActiveUsersViewModel::tempScriptName() const {
    return QStringLiteral("qm_active_") + QString::number(clock_.now().toMSecsSinceEpoch());
}

// Compares shown_ with the copy from the last call and emits one signal for each group of fields
// that differs. A value set and put back between two calls raises nothing, and several changes
// made before one call are announced together.
void ActiveUsersViewModel::notify() {
    const Shown& now = shown_;
    const bool rows = now.allUsers != seen_.allUsers || now.scopedUsers != seen_.scopedUsers ||
                      now.creatorOfBatch != seen_.creatorOfBatch || now.portNames != seen_.portNames;
    const bool busy = now.loading != seen_.loading;
    const bool error = now.error != seen_.error || now.notice != seen_.notice;
    const bool progress = now.progress != seen_.progress;
    const bool filter = now.creatorFilter != seen_.creatorFilter || now.portFilter != seen_.portFilter ||
                        now.saleTracking != seen_.saleTracking || now.shopAdmin != seen_.shopAdmin ||
                        now.scope != seen_.scope || now.scopeFailed != seen_.scopeFailed;
    // Comes after the comparisons, which need the old copy, and before the emits: a slot that
    // leads back into notify() then compares with this state and does not repeat the same signals.
    seen_ = shown_;
    if (rows) emit rowsChanged();
    if (busy) emit busyChanged();
    if (error) emit errorChanged();
    if (progress) emit progressChanged();
    if (filter) emit filterChanged();
}

} // namespace qm

/*
 * Carries out one watch action on a list of targets by sending RouterOS sentences through a single
 * router handle. runAll takes the targets in turn, and run builds the sentence for the action
 * together with a read-back that can tell whether a write landed when its reply was lost.
 * Unlocking a device takes several steps in a fixed order, some of which must succeed while others
 * may fail. The session list and the router's clock are read at first need and then kept in the
 * object, so one actor serves one run.
 */
#include "features/watchtower/service/watch_actor.h"

#include "core/routeros/lost_reply.h"
#include "core/routeros/menus/firewall_menus.h"
#include "core/routeros/menus/hotspot_menus.h"
#include "core/routeros/menus/ip_menus.h"
#include "core/routeros/menus/system_menus.h"
#include "core/routeros/menus/watch_menus.h"
#include "core/routeros/trap_reason.h"
#include "core/scripts/lockout_script.h"
#include "core/utils/app_exception.h"
#include "core/utils/async.h"
#include "core/utils/failure_text.h"
#include "features/watchtower/model/watch_rules.h"
#include "features/watchtower/watchtower_log.h"

#include <algorithm>

namespace qm {

namespace watch_actor_detail {
namespace {

const QString kRecordPrefix = QStringLiteral("qm-lk-v6 ");
// The text stops right after the v, so bindings with any version number match, while the record
// prefix above accepts v6 alone.
const QString kBindingPrefix = QStringLiteral("QM lockout [qm-lk-v");

// Stops a blank id before a sentence is built around it; in runAll the throw counts against this
// target alone.
void needId(const WatchTarget& t) {
    if (t.id.trimmed().isEmpty()) throw AppException(QStringLiteral("no id"), FailureKind::invalidInput);
}

QString idOf(const RouterRow& row) { return strOf(row, QStringLiteral(".id")); }

// The MAC a record names: the 17 characters after its prefix, as the lockout rule reads them.
QString recordMacOf(const QString& comment) {
    const QString c = comment.trimmed();
    // The prefix is 9 characters long and a MAC 17, so a comment under 26 characters cannot hold
    // both. "qm-lk-v6 aa:bb:cc:dd:ee:ff" has exactly 26 and gives AA:BB:CC:DD:EE:FF.
    if (!c.startsWith(kRecordPrefix) || c.size() < 26) return {};
    return c.mid(kRecordPrefix.size(), 17).toUpper();
}

// The file name carries the MAC in upper case without colons: directory "hotspot" and
// aa:bb:cc:dd:ee:ff give "hotspot/qm-lock-AABBCCDDEEFF.txt".
QString lockFileOf(const QString& directory, const QString& mac) {
    return directory + QStringLiteral("/qm-lock-") + mac.toUpper().remove(QLatin1Char(':')) + QStringLiteral(".txt");
}

// A failure that is ignored elsewhere still ends the run when the router was left.
void passOnSwitch(const std::exception_ptr& error) {
    if (isRouterSwitched(error)) std::rethrow_exception(error);
}

// A read-back after a lost reply, through the run's handle and within its deadline.
QCoro::Task<RouterRows> readBack(BoundRouter router, Clock* clock, QStringList words) {
    // The parameters are taken by value because a coroutine frame copies values but keeps a
    // reference as it is, and that reference could dangle after the first suspension.
    co_return co_await withDeadline(*clock, WatchActor::kActionDeadline,
                                    router.execute(std::move(words), WatchActor::kActionDeadline));
}

// Whether row `id` of `menu` is gone.
QCoro::Task<bool> rowGone(BoundRouter router, Clock* clock, MenuSentences menu, QString id) {
    const QStringList words = menu.countWords(MenuQuery().where(QStringLiteral(".id"), id));
    const std::optional<qint64> left = CommandExecutorService::countFrom(co_await readBack(router, clock, words));
    // A reply without a readable count proves nothing, so it gives false and the write's own
    // failure stands.
    co_return left.has_value() && *left == 0;
}

// Whether row `id` of `menu` is there with "disabled" as `disabled`.
QCoro::Task<bool> rowDisabledIs(BoundRouter router, Clock* clock, MenuSentences menu, QString id, bool disabled) {
    const QStringList words = menu.printWords(MenuQuery().where(QStringLiteral(".id"), id).only({".id", "disabled"}));
    const RouterRows rows = co_await readBack(router, clock, words);
    // Exactly one row must come back. A row that has vanished gives false here, even though it is
    // no longer enabled either.
    co_return rows.size() == 1 && flagOf(rows.first(), QStringLiteral("disabled")) == disabled;
}

// Whether the lock records hold `comment` at `address`.
QCoro::Task<bool> recordHeld(BoundRouter router, Clock* clock, QString address, QString comment) {
    const QStringList words =
        AddressLists::sentences().printWords(MenuQuery()
                                                 .where(QStringLiteral("list"), QString::fromLatin1(kLockoutRecordList))
                                                 .where(QStringLiteral("address"), address)
                                                 .only({".id", "comment"}));
    const RouterRows rows = co_await readBack(router, clock, words);
    // The whole comment is compared, so another record at the same address does not pass for the
    // one just written.
    co_return std::any_of(rows.cbegin(), rows.cend(),
                          [&comment](const RouterRow& r) { return strOf(r, QStringLiteral("comment")) == comment; });
}

} // namespace
} // namespace watch_actor_detail

// The clock is kept by reference and its address goes into the read-back closures, so it has to
// outlive the actor and those closures.
WatchActor::WatchActor(BoundRouter router, Clock& clock) : router_(std::move(router)), clock_(clock) {}

// The counts need not add up to the number of targets. Of five targets with three done, one failed
// and one that no longer needed the action, the result is done 3 and failed 1.
QCoro::Task<WatchActionResult> WatchActor::runAll(WatchAction action, QList<WatchTarget> targets) {
    WatchActionResult result;
    for (const WatchTarget& target : targets) {
        try {
            // A target boundary: nothing of the run goes out once the shop left the router.
            router_.ensureCurrent();
            const bool done = co_await run(action, target);
            // A target that no longer needed the action counts neither way.
            if (done) ++result.done;
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // Tested before the failure count, so the target in hand when the router was left is
            // not reported as failed. The counts reached so far are kept beside the refusal's
            // text.
            if (isRouterSwitched(error)) {
                result.stopped = router_.switchedText();
                break;
            }
            // Each target fails alone; only the counts reach the user.
            ++result.failed;
            qCDebug(lcWatchTower).noquote() << "[Watch] " + target.toString() + ": " + failureText(error);
        }
    }
    co_return result;
}

QCoro::Task<RouterRows> WatchActor::write(QStringList words) {
    const BoundRouter router = router_;
    co_return co_await withDeadline(clock_, kActionDeadline, router.execute(std::move(words), kActionDeadline));
}

QCoro::Task<> WatchActor::writeJudged(QStringList words, std::function<QCoro::Task<bool>()> landed) {
    // The captures of a coroutine lambda live in the closure object and not in the coroutine's
    // frame, so the closure has to exist until the coroutine it started has ended. As a named
    // local it outlives the await below.
    const std::function<QCoro::Task<>()> send = [this, words]() -> QCoro::Task<> { co_await write(words); };
    // The qm:: qualifier selects the free function; without it the name would find this member,
    // which takes other arguments. A failure that stands is thrown from here, and a returned text
    // means the read-back found the write applied.
    const std::optional<QString> lost = co_await qm::writeJudged(send, std::move(landed));
    if (lost) qCDebug(lcWatchTower).noquote() << "[Watch] reply lost; the router holds the write: " + *lost;
}

QCoro::Task<> WatchActor::writeUnlessGone(QStringList words, std::function<QCoro::Task<bool>()> landed) {
    try {
        // A lost reply is settled first by the read-back. What still throws is then sorted by its
        // trap reason: "no such item" ends quietly as success, and everything else, a router
        // switch included, goes on to the caller.
        co_await writeJudged(std::move(words), std::move(landed));
    } catch (...) {
        // Ended, expired or auto-deleted on the router since the pass read it.
        if (trapReasonOf(std::current_exception()) != TrapReason::noSuchItem) throw;
    }
}

// The returned lambda is a plain function that starts rowGone. Since rowGone takes its arguments
// by value, its frame owns copies and does not depend on the closure while it is suspended. The
// router handle is copied too, so the check does not go through the actor.
std::function<QCoro::Task<bool>()> WatchActor::goneCheck(MenuSentences menu, QString id) const {
    return [router = router_, clock = &clock_, menu = std::move(menu), id = std::move(id)] {
        return watch_actor_detail::rowGone(router, clock, menu, id);
    };
}

// The wanted state travels with the row: turning a server on asks for false, disabling an address
// or a voucher asks for true.
std::function<QCoro::Task<bool>()> WatchActor::disabledCheck(MenuSentences menu, QString id, bool disabled) const {
    return [router = router_, clock = &clock_, menu = std::move(menu), id = std::move(id), disabled] {
        return watch_actor_detail::rowDisabledIs(router, clock, menu, id, disabled);
    };
}

// Sends the sentence twice: first with a count, then, unless the count is zero, with the wanted
// fields. The fields ".id" and "comment" become "=.proplist=.id,comment". The caller's sentence
// must not carry a proplist of its own.
QCoro::Task<RouterRows> WatchActor::idsOf(QStringList sentence, QStringList fields) {
    QStringList countWords = sentence;
    countWords << QString::fromLatin1("=count-only=");
    const RouterRows counted = co_await write(countWords);
    // A reply without a readable count compares unequal to 0, so the rows are then read instead of
    // being taken for none.
    if (CommandExecutorService::countFrom(counted) == 0) co_return RouterRows();
    QStringList rowWords = sentence;
    rowWords << QString::fromLatin1("=.proplist=") + fields.join(QLatin1Char(','));
    const RouterRows rows = co_await write(rowWords);
    co_return rows;
}

QCoro::Task<> WatchActor::endSessionsOf(QString name) {
    // An empty name would match sessions whose user is empty, so it ends nothing.
    if (name.isEmpty()) co_return;
    // The first call loads the list and later targets of the run reuse it; a session opened after
    // that read is not seen. A failure of this read reaches the caller, unlike the removals below.
    if (!sessions_) {
        const QStringList words = HotspotActive::sentences().printWords(MenuQuery().only({".id", "user"}));
        sessions_ = co_await write(words);
    }
    const RouterRows rows = *sessions_;
    for (const RouterRow& row : rows) {
        if (strOf(row, QStringLiteral("user")) != name || watch_actor_detail::idOf(row).isEmpty()) continue;
        const QStringList words = HotspotActive::sentences().removeWords(watch_actor_detail::idOf(row));
        try {
            co_await write(words);
        } catch (...) {
            // A session that ended meanwhile is what was wanted.
            watch_actor_detail::passOnSwitch(std::current_exception());
        }
    }
}

// A failure other than a missing row goes on to the caller and fails the target, in contrast to
// the clean-up in unlockParts.
QCoro::Task<> WatchActor::removeRow(QString id) {
    const QStringList words = HotspotIpBindings::sentences().removeWords(id);
    try {
        const std::function<QCoro::Task<bool>()> gone = goneCheck(HotspotIpBindings::sentences(), id);
        co_await writeJudged(words, gone);
    } catch (...) {
        // A row already gone counts as removed.
        if (trapReasonOf(std::current_exception()) != TrapReason::noSuchItem) throw;
    }
}

// Finds the device's bindings by MAC and removes those whose comment marks them as lockout rows.
// The router can filter on the exact MAC, but the comment prefix is tested here.
QCoro::Task<> WatchActor::removeOldLockRows(QString mac) {
    if (mac.isEmpty()) co_return;
    const QStringList sentence =
        HotspotIpBindings::sentences().printWords(MenuQuery().where(QStringLiteral("mac-address"), mac));
    const QStringList fields{QStringLiteral(".id"), QStringLiteral("comment")};
    const RouterRows rows = co_await idsOf(sentence, fields);
    for (const RouterRow& row : rows) {
        if (watch_actor_detail::idOf(row).isEmpty()) continue;
        // A binding of the same MAC made for another purpose has a different comment and must
        // stay.
        if (!strOf(row, QStringLiteral("comment")).startsWith(watch_actor_detail::kBindingPrefix)) continue;
        co_await removeRow(watch_actor_detail::idOf(row));
    }
}

// Clears what a lock leaves beside its record, in two independent parts: the lock file in each
// hotspot directory, then the device's entries in the lock list. It runs last in unlock, because
// nothing in it can fail the target except a router switch.
QCoro::Task<> WatchActor::unlockParts(QString mac) {
    if (mac.isEmpty()) co_return;
    // Every failure in here is ignored: the lock ends with its record either way.
    try {
        const QStringList words = HotspotServerProfiles::sentences().printWords(MenuQuery().only({"html-directory"}));
        const RouterRows profiles = co_await write(words);
        QStringList dirs;
        for (const RouterRow& row : profiles) {
            const QString dir = strOf(row, QStringLiteral("html-directory"));
            // Profiles may share a directory; two that both use "hotspot" cause one file lookup
            // instead of two.
            if (!dir.isEmpty() && !dirs.contains(dir)) dirs << dir;
        }
        for (const QString& dir : dirs) {
            try {
                const QStringList find = Files::sentences().printWords(
                    MenuQuery().where(QStringLiteral("name"), watch_actor_detail::lockFileOf(dir, mac)));
                const RouterRows files = co_await idsOf(find);
                for (const RouterRow& row : files) {
                    if (watch_actor_detail::idOf(row).isEmpty()) continue;
                    const QStringList remove = Files::sentences().removeWords(watch_actor_detail::idOf(row));
                    co_await write(remove);
                }
            } catch (...) {
                // One directory's failure does not stop the next.
                watch_actor_detail::passOnSwitch(std::current_exception());
            }
        }
    } catch (...) {
        watch_actor_detail::passOnSwitch(std::current_exception());
    }
    // A separate try block, so the list entries are still looked for when the file part failed.
    // They are found by the comment built from the MAC, not by address.
    try {
        const QStringList find = AddressLists::sentences().printWords(
            MenuQuery()
                .where(QStringLiteral("list"), QString::fromLatin1(kLockoutLockList))
                .where(QStringLiteral("comment"), lockoutListComment(mac)));
        const RouterRows rows = co_await idsOf(find);
        for (const RouterRow& row : rows) {
            if (watch_actor_detail::idOf(row).isEmpty()) continue;
            const QStringList remove = AddressLists::sentences().removeWords(watch_actor_detail::idOf(row));
            co_await write(remove);
        }
    } catch (...) {
        watch_actor_detail::passOnSwitch(std::current_exception());
    }
}

QCoro::Task<bool> WatchActor::stillOverdue(QString id) {
    const QStringList userWords = HotspotUsers::sentences().printWords(
        MenuQuery().where(QStringLiteral(".id"), id).only({".id", "comment", "disabled"}));
    const RouterRows users = co_await write(userWords);
    // A voucher gone meanwhile is left to the disable, which finds it gone.
    if (users.isEmpty()) co_return true;
    // The clock is read once per run: a voucher only grows more overdue meanwhile.
    if (!routerNow_) {
        const QStringList clockWords = SystemClockMenu::sentences().printWords(MenuQuery().only({"time", "date"}));
        const RouterRows clock = co_await write(clockWords);
        // An empty reply is passed on as no row. If no time results, the throw below fails the
        // target rather than guessing that it is overdue, and since routerNow_ stays empty, the
        // next voucher asks for the clock again.
        routerNow_ = routerNowOf(clock.isEmpty() ? std::nullopt : std::optional<RouterRow>(clock.first()));
        if (!routerNow_)
            throw AppException(QStringLiteral("the router's clock could not be read"), FailureKind::general);
    }
    co_return watchOverdue(users.first(), *routerNow_);
}

// Needs a MAC that is not empty, which unlock checks before calling. Records counting 2 and 5
// lockouts are both removed and give 5; no records give 0.
QCoro::Task<std::int64_t> WatchActor::removeRecordsOf(QString mac) {
    // Every record of the device, short ones too, so that the new one can be added.
    const QStringList find =
        AddressLists::sentences().printWords(MenuQuery()
                                                 .where(QStringLiteral("list"), QString::fromLatin1(kLockoutRecordList))
                                                 .where(QStringLiteral("address"), lockoutRecordAddress(mac)));
    const QStringList fields{QStringLiteral(".id"), QStringLiteral("comment")};
    const RouterRows rows = co_await idsOf(find, fields);
    std::int64_t lockouts = 0;
    for (const RouterRow& row : rows) {
        const QString comment = strOf(row, QStringLiteral("comment"));
        // The MAC inside the comment decides, not the address the query matched. A comment that
        // names no MAC reads as empty, so with an empty MAC such foreign rows would match and be
        // removed.
        if (watch_actor_detail::idOf(row).isEmpty() || watch_actor_detail::recordMacOf(comment) != mac.toUpper())
            continue;
        // A record that cannot be parsed adds nothing to the count but is removed all the same.
        if (const std::optional<LockoutState> old = LockoutState::parse(comment); old)
            lockouts = std::max(lockouts, old->lockouts);
        const QStringList remove = AddressLists::sentences().removeWords(watch_actor_detail::idOf(row));
        const std::function<QCoro::Task<bool>()> gone =
            goneCheck(AddressLists::sentences(), watch_actor_detail::idOf(row));
        // A failure that stands leaves this function at once, so unlock adds no new record while
        // an old one could not be removed.
        co_await writeJudged(remove, gone);
    }
    co_return lockouts;
}

// Replaces a lock with a record of the unlocked state that keeps the lockout count. The old record
// goes first, then the new one is added, then old binding rows are removed and last the files and
// list entries. A target is either such a record or an old binding, and the two differ in which
// failures count.
QCoro::Task<> WatchActor::unlock(WatchTarget target) {
    // Parsed before anything is written, so a target that is not a lockout row leaves the router
    // unchanged.
    std::optional<LockoutState> state = lockoutUnlocked(target.extra);
    if (!state) throw AppException(QStringLiteral("not a lockout row"), FailureKind::invalidInput);
    const QString mac = target.mac;
    const bool record = target.kind == WatchTargetKind::lockoutRecord;
    // An old binding with a MAC folds the device's records from the start. A record target
    // normally removes just its own row and folds only when that row turns out to be gone.
    bool fold = !record && !mac.isEmpty();
    if (record) {
        const QStringList remove = AddressLists::sentences().removeWords(target.id);
        const std::function<QCoro::Task<bool>()> gone = goneCheck(AddressLists::sentences(), target.id);
        try {
            co_await writeJudged(remove, gone);
        } catch (...) {
            // The router's lockout run wrote the record anew since the pass (a lock
            // that ended, or another): the device's present records are folded instead.
            if (mac.isEmpty() || trapReasonOf(std::current_exception()) != TrapReason::noSuchItem) throw;
            // Only a flag is set here because C++ does not allow co_await inside a catch handler;
            // the reads follow after it.
            fold = true;
        }
    }
    if (fold) {
        const std::int64_t before = co_await removeRecordsOf(mac);
        // The higher count wins: with 2 in the target and 4 in the removed records, the new record
        // says 4, so an unlock does not lower the device's history.
        if (before > state->lockouts) state->lockouts = before;
    }
    const QString address = lockoutRecordAddress(mac);
    const QString comment = state->toRecord(mac);
    // The timeout makes the router drop the record by itself after eight days.
    const QStringList add =
        AddressLists::sentences().addWords({{QStringLiteral("list"), QString::fromLatin1(kLockoutRecordList)},
                                            {QStringLiteral("address"), address},
                                            {QStringLiteral("timeout"), QStringLiteral("8d")},
                                            {QStringLiteral("comment"), comment}});
    const std::function<QCoro::Task<bool>()> held = [router = router_, clock = &clock_, address, comment] {
        return watch_actor_detail::recordHeld(router, clock, address, comment);
    };
    try {
        co_await writeJudged(add, held);
    } catch (...) {
        // For a record target the failed add fails the target, and the clean-up below is not
        // reached. For an old binding only a router switch does that.
        if (record) throw;
        watch_actor_detail::passOnSwitch(std::current_exception());
        // The old binding still goes; the device is unlocked without a record.
        qCDebug(lcWatchTower).noquote() << "[Watch] record not written for " + mac + ": " +
                                               failureText(std::current_exception());
    }
    // A record target names no binding, so old lock rows are searched by MAC. A binding target is
    // itself the row to remove.
    if (record)
        co_await removeOldLockRows(mac);
    else
        co_await removeRow(target.id);
    co_await unlockParts(mac);
}

// Cases that need a single write fill words and landed and break to the shared send at the end;
// both must be set together. Cases with their own sequence return from inside the switch.
QCoro::Task<bool> WatchActor::run(WatchAction action, WatchTarget target) {
    // Ending a session is exempt because its target may name a user instead of a session id.
    if (action != WatchAction::endSession) watch_actor_detail::needId(target);
    const QString id = target.id;
    QStringList words;
    std::function<QCoro::Task<bool>()> landed;
    switch (action) {
    case WatchAction::turnOn:
        words = HotspotServers::sentences().setWords(id, {{QStringLiteral("disabled"), QStringLiteral("no")}});
        landed = disabledCheck(HotspotServers::sentences(), id, false);
        break;
    case WatchAction::removeEntry: {
        // The menu follows the target's kind, since an id belongs to one menu: gardenIp goes to
        // the IP walled garden, every other kind to the plain one.
        const MenuSentences menu = target.kind == WatchTargetKind::gardenIp ? HotspotWalledGardenIp::sentences()
                                                                            : HotspotWalledGarden::sentences();
        words = menu.removeWords(id);
        landed = goneCheck(menu, id);
        break;
    }
    case WatchAction::disableAddress:
        words = Ipv6Addresses::sentences().setWords(id, {{QStringLiteral("disabled"), QStringLiteral("yes")}});
        landed = disabledCheck(Ipv6Addresses::sentences(), id, true);
        break;
    case WatchAction::deleteAccount:
        // Runs before the account is removed, so if the session list cannot be read, the throw
        // leaves the account in place.
        co_await endSessionsOf(target.name);
        words = HotspotUsers::sentences().removeWords(id);
        landed = goneCheck(HotspotUsers::sentences(), id);
        break;
    case WatchAction::disableVoucher: {
        // Extended, renewed or enabled on another device since the pass: a voucher
        // no longer overdue is left as it is.
        const bool overdue = co_await stillOverdue(id);
        if (!overdue) {
            qCInfo(lcWatchTower).noquote() << "[Watch] " + target.name + " is no longer overdue; not disabled";
            co_return false;
        }
        const QStringList disable =
            HotspotUsers::sentences().setWords(id, {{QStringLiteral("disabled"), QStringLiteral("yes")}});
        const std::function<QCoro::Task<bool>()> disabled = disabledCheck(HotspotUsers::sentences(), id, true);
        // The voucher is disabled before its sessions end, so the user cannot log in again between
        // the two steps. If the voucher is already gone, its sessions are still ended.
        co_await writeUnlessGone(disable, disabled);
        co_await endSessionsOf(target.name);
        co_return true;
    }
    case WatchAction::endSession:
        // With an id just that session is removed. Without one, the sessions listed under the
        // user's name are ended instead.
        if (!id.isEmpty()) {
            words = HotspotActive::sentences().removeWords(id);
            landed = goneCheck(HotspotActive::sentences(), id);
            break;
        }
        // A target that names no session and no user would end nothing.
        if (target.name.isEmpty()) throw AppException(QStringLiteral("no id or name"), FailureKind::invalidInput);
        co_await endSessionsOf(target.name);
        co_return true;
    case WatchAction::removeVvip:
        words = HotspotIpBindings::sentences().removeWords(id);
        landed = goneCheck(HotspotIpBindings::sentences(), id);
        break;
    case WatchAction::unlock: co_await unlock(target); co_return true;
    }
    // Only a hotspot server that is gone leaves undone what was asked.
    if (action == WatchAction::turnOn)
        co_await writeJudged(words, landed);
    else
        co_await writeUnlessGone(words, landed);
    co_return true;
}

} // namespace qm
